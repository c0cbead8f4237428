/*
 * Keeps SIGHUP, SIGINT and SIGTERM blocked and brings each one to `heard` on the GLib main loop,
 * by two routes: a signalfd for signals still blocked, and a pipe that a handler fills with one
 * byte per signal caught by a thread that unblocked them. holdFromStart must run first, since it
 * blocks the signals and makes the pipe. create then opens the signalfd, and the constructor
 * watches both descriptors.
 */
#include "TerminalSignalWatch.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <atomic>
#include <cerrno>

namespace {
constexpr int heldSignals[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t terminalSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : heldSignals) sigaddset(&set, signal);
  return set;
}

// The write end of the pipe the handler reports through; its read end is for the watch.
std::atomic<int> handlerWrite{-1};
std::atomic<int> handlerRead{-1};

void passOn(int signal) {
  // The handler may interrupt code between a failing call and its errno check, and write can
  // change errno, so it is put back.
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  int fd = handlerWrite.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}
}  // namespace

void TerminalSignalWatch::holdFromStart() {
  sigset_t set = terminalSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  // A second call only blocks the signals in its own thread; the pipe and the handlers are made
  // once.
  if (handlerWrite.load() >= 0) return;
  int ends[2];
  // If the pipe can't be made, no handler is installed.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  handlerRead.store(ends[0]);
  handlerWrite.store(ends[1]);
  struct sigaction action = {};
  action.sa_handler = passOn;
  action.sa_flags = SA_RESTART;
  // Every signal is blocked while the handler runs, so it is not entered again partway through.
  sigfillset(&action.sa_mask);
  for (int signal : heldSignals) ::sigaction(signal, &action, nullptr);
}

void TerminalSignalWatch::releaseInChild() {
  // An ignored signal stays ignored across exec, a handled one does not.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      struct sigaction standard = {};
      standard.sa_handler = SIG_DFL;
      ::sigaction(signal, &standard, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::unique_ptr<TerminalSignalWatch> TerminalSignalWatch::create(std::function<void()> heard) {
  sigset_t set = terminalSignals();
  // A signalfd hears only signals that are pending because they are blocked, which is why
  // holdFromStart must have run first.
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) return nullptr;
  return std::unique_ptr<TerminalSignalWatch>(new TerminalSignalWatch(std::move(fd), std::move(heard)));
}

TerminalSignalWatch::TerminalSignalWatch(UniqueFd fd, std::function<void()> heard)
    : fd_(std::move(fd)), heard_(std::move(heard)) {
  source_ = g_unix_fd_add(fd_.get(), G_IO_IN, readable, this);
  // There is a read end only once holdFromStart made the pipe; otherwise handledSource_ stays 0
  // and the destructor skips it.
  if (int read = handlerRead.load(); read >= 0) handledSource_ = g_unix_fd_add(read, G_IO_IN, handled, this);
}

TerminalSignalWatch::~TerminalSignalWatch() {
  if (source_) g_source_remove(source_);
  if (handledSource_) g_source_remove(handledSource_);
}

gboolean TerminalSignalWatch::readable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<TerminalSignalWatch*>(data);
  signalfd_siginfo info;
  ssize_t n;
  while ((n = ::read(fd, &info, sizeof info)) == static_cast<ssize_t>(sizeof info)) {
    if (self->heard_) self->heard_();
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    // Zeroed so that the destructor does not remove a source that GLib drops on G_SOURCE_REMOVE.
    self->source_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean TerminalSignalWatch::handled(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<TerminalSignalWatch*>(data);
  unsigned char signals[64];
  ssize_t n;
  // Each byte is one caught signal, whatever its value.
  while ((n = ::read(fd, signals, sizeof signals)) > 0)
    for (ssize_t i = 0; i < n; ++i)
      if (self->heard_) self->heard_();
  // Zero means every write end is closed.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    self->handledSource_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}
