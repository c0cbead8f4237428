#include "TerminalSignalWatch.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace {
sigset_t terminalSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void TerminalSignalWatch::holdFromChildren() {
  sigset_t set = terminalSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<TerminalSignalWatch> TerminalSignalWatch::create(std::function<void()> heard) {
  sigset_t set = terminalSignals();
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return nullptr;
  return std::unique_ptr<TerminalSignalWatch>(new TerminalSignalWatch(std::move(fd), std::move(heard)));
}

TerminalSignalWatch::TerminalSignalWatch(UniqueFd fd, std::function<void()> heard)
    : fd_(std::move(fd)), heard_(std::move(heard)) {
  source_ = g_unix_fd_add(fd_.get(), G_IO_IN, readable, this);
}

TerminalSignalWatch::~TerminalSignalWatch() {
  if (source_) g_source_remove(source_);
}

gboolean TerminalSignalWatch::readable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<TerminalSignalWatch*>(data);
  signalfd_siginfo info;
  ssize_t n;
  while ((n = ::read(fd, &info, sizeof info)) == static_cast<ssize_t>(sizeof info)) {
    if (self->heard_) self->heard_();
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    self->source_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}
