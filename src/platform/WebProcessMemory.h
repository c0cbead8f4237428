#pragma once
// Holds the engine's processes that korvel starts (every descendant of ours whose name begins
// "WebKit": the pages' web processes, the network process) to a hard bound on memory, whatever
// a page's code draws. The engine's own limit lets caches go, and its kill threshold is looked
// at once a second at most, while a page's code fills a gigabyte in less; and no kernel bound
// fits the engine (it reserves tens of gigabytes of address space it never uses, so RLIMIT_AS
// or RLIMIT_DATA refuse its start, and a cgroup of our own needs a hierarchy that a desktop
// session does not hand to an application). So a thread of ours reads what each process holds
// every few milliseconds (its resident anonymous and shared memory: what it alone makes the
// machine pay) and ends at once, with SIGKILL, one past its own bound, then the largest while
// all together are past theirs. The engine then tells the views of that process
// (web-process-terminated), which ask ended() whether it was the one the watch ended.
// Display-free; start() and the questions from any thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace WebProcessMemory {

struct Bounds {
  std::size_t eachProcess = 0;
  std::size_t together = 0;
};
// A page's process holds what it draws within eachProcess, and all of them together, with
// korvel's own pictures and the project server beside them, stay within a gigabyte.
constexpr Bounds bounds{std::size_t(512) << 20, std::size_t(768) << 20};
// How often each process is read near its bound: at the fastest a page fills memory, it passes
// its bound by a few tens of MB before it is ended.
constexpr std::chrono::milliseconds readEvery{5};
// How often at most, far from the bounds: the reads are what the watch costs at rest.
constexpr std::chrono::milliseconds readAtLeastEvery{100};
// The fastest the engine's processes together fill memory (what the machine's memory takes to
// be written): about ten GB a second.
constexpr std::size_t fastestGrowthPerMillisecond = std::size_t(10) << 20;
// How often our descendants are looked for once the engine is about to start a process (see
// lookSoon), for as long as it may take to start: a new process runs no page's code sooner.
constexpr std::chrono::milliseconds lookSoonEvery{100};
constexpr std::chrono::seconds lookSoonFor{10};
// How often otherwise: for a process the engine started unannounced (its network process).
constexpr std::chrono::milliseconds lookEvery{1000};
// How long the watch remembers a process it ended: the engine notices the end within
// milliseconds, and a number remembered longer might be another process's by then.
constexpr std::chrono::seconds endNoticedWithin{5};

struct Sample {
  pid_t pid = 0;
  std::size_t bytes = 0;
};
// Which of `samples` to end: each past its own bound, then the largest of the rest until what
// is left is within the bound together.
std::vector<pid_t> toEnd(std::vector<Sample> samples, const Bounds& within);
// When to read again: no sooner than readEvery, and before any process, or all of them together,
// could reach a bound growing at the fastest; at most readAtLeastEvery.
std::chrono::milliseconds readAgainIn(const std::vector<Sample>& samples, const Bounds& within);

// The bytes a process holds that it alone makes the machine pay (resident anonymous and shared
// memory), none once it has gone.
std::optional<std::size_t> heldBy(pid_t pid);
// The processes under `root`: its children, theirs, ...
std::vector<pid_t> descendants(pid_t root);
// The processes under `root` (its children, theirs, ...) whose name begins with `prefix`.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& prefix);

// Starts the watch over this process's engine processes, once; later calls do nothing.
void start(const Bounds& within = bounds);
// The engine is about to start a process: it is looked for often for a while.
void lookSoon();
// How many processes the watch has ended so far.
std::uint64_t endings();
// Whether the watch ended the process `pid`, within endNoticedWithin before now.
bool ended(pid_t pid);

}  // namespace WebProcessMemory
