/*
 * Makes a POSIX timer on another process's CPU-time clock that signals one chosen thread of ours
 * when it expires. forProcess creates the timer; the object owns it, a move hands it over and
 * leaves the source empty, and destruction deletes it. ringAfter arms it once, and does nothing on
 * an emptied object.
 */
#include "platform/CpuTimeAlarm.h"

#include <algorithm>
#include <utility>

std::optional<CpuTimeAlarm> CpuTimeAlarm::forProcess(pid_t pid, int signal, pid_t thread) {
  clockid_t clock;
  if (::clock_getcpuclockid(pid, &clock) != 0) return std::nullopt;
  struct sigevent event = {};
  // SIGEV_THREAD_ID sends the signal to the thread in `_tid`, not to the process as a whole.
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event._sigev_un._tid = thread;
  timer_t timer;
  if (::timer_create(clock, &event, &timer) != 0) return std::nullopt;
  return CpuTimeAlarm(timer);
}

CpuTimeAlarm::CpuTimeAlarm(CpuTimeAlarm&& other) noexcept : timer_(std::exchange(other.timer_, std::nullopt)) {}

CpuTimeAlarm& CpuTimeAlarm::operator=(CpuTimeAlarm&& other) noexcept {
  if (this != &other) {
    if (timer_) ::timer_delete(*timer_);
    timer_ = std::exchange(other.timer_, std::nullopt);
  }
  return *this;
}

CpuTimeAlarm::~CpuTimeAlarm() {
  if (timer_) ::timer_delete(*timer_);
}

void CpuTimeAlarm::ringAfter(std::chrono::microseconds ran) {
  if (!timer_) return;
  // A zero time would disarm it: the least is a microsecond.
  const auto us = std::max<std::chrono::microseconds::rep>(ran.count(), 1);
  struct itimerspec when = {};
  // it_interval stays zero, so it rings once: 2500000 µs gives 2 s and 500000000 ns.
  when.it_value.tv_sec = time_t(us / 1000000);
  when.it_value.tv_nsec = long(us % 1000000) * 1000;
  ::timer_settime(*timer_, 0, &when, nullptr);
}
