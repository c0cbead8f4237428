#pragma once
// A signal to one of our threads once another process has run (all its threads) for a given time:
// a wait on what a process does costs nothing while it sleeps. Tied to the process, never to a
// later one that takes its number; a process that has ended never rings it.
// Display-free.

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <optional>

class CpuTimeAlarm {
 public:
  // For `pid`, signalling `signal` to the thread `thread` of ours; none where the system refuses.
  static std::optional<CpuTimeAlarm> forProcess(pid_t pid, int signal, pid_t thread);
  CpuTimeAlarm(CpuTimeAlarm&& other) noexcept;
  CpuTimeAlarm& operator=(CpuTimeAlarm&& other) noexcept;
  CpuTimeAlarm(const CpuTimeAlarm&) = delete;
  CpuTimeAlarm& operator=(const CpuTimeAlarm&) = delete;
  ~CpuTimeAlarm();

  // Rings once the process has run `ran` more from now; replaces what was set before.
  void ringAfter(std::chrono::microseconds ran);

 private:
  explicit CpuTimeAlarm(timer_t timer) : timer_(timer) {}
  std::optional<timer_t> timer_;
};
