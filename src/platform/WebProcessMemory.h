#pragma once
// Holds the engine's processes that korvel starts (every descendant of ours whose name begins
// "WebKit": the pages' web processes, the network process) to a hard bound on memory, whatever
// a page's code draws. The engine's own limit lets caches go, and its kill threshold is looked
// at once a second at most, while a page's code fills a gigabyte in less; and no kernel bound
// fits the engine (it reserves tens of gigabytes of address space it never uses, so RLIMIT_AS
// or RLIMIT_DATA refuse its start, and a cgroup of our own needs a hierarchy that a desktop
// session does not hand to an application). So a thread of ours reads what each process holds
// (its resident anonymous and shared memory: what it alone makes the machine pay) before it could
// have filled its way to a bound: before all together could have, filling at the fastest the
// machine writes memory, or before any has run long enough to, whichever is later (the system
// rings us once a process has run a while), so a page at rest costs a read a second. Each process is allowed what its pages' documents give them to draw (allow():
// their designs, the pictures handed to them, a render's pixels) over a page's own; the watch
// ends at once, with SIGKILL, one that holds far past its allowance, then the one furthest past
// its own while all together are past theirs by more than a bound. So a runaway page is ended
// however many honest ones are open, and never an honest one beside it. The engine then tells
// the views of that process (web-process-terminated), which ask ended() whether it was the one
// the watch ended.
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
  // What a process is allowed with nothing given it to draw: an empty page, the network process.
  std::size_t page = 0;
  // How far one process may hold past its allowance, and all of them together past theirs.
  std::size_t eachBeyond = 0;
  std::size_t togetherBeyond = 0;
};
// An empty editor page holds about 80 MB, a page of 40 photos 100 MB. Beyond their allowances,
// whatever their code does, all the pages hold within half a gigabyte more together, and no page
// more than 640 MB with nothing given it: with korvel's own pictures and the project server beside
// them, a gigabyte over what the honest documents need.
constexpr Bounds bounds{std::size_t(192) << 20, std::size_t(448) << 20, std::size_t(512) << 20};
// How often each process is read near its bound: at the fastest a page fills memory, it passes
// its bound by a few tens of MB before it is ended.
constexpr std::chrono::milliseconds readEvery{5};
// How often at most, far from the bounds: the reads are what the watch costs at rest.
constexpr std::chrono::milliseconds readAtLeastEvery{100};
// The fastest the engine's processes together fill memory (what the machine's memory takes to
// be written): about ten GB a second, and as much for each second a process runs.
constexpr std::size_t fastestGrowthPerMillisecond = std::size_t(10) << 20;
// What a process holds grows only as it runs (its own page faults): where the system rings us
// once a process has run for a while, one that sleeps is read this often at most, for what the
// kernel adds without its running (gathering its pages into huge ones, slowly).
constexpr std::chrono::milliseconds readIdleEvery{1000};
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
  // What its pages were given to draw, over Bounds::page.
  std::size_t allowed = 0;
};
// Which of `samples` to end: each past its allowance by more than eachBeyond, then the rest
// furthest past theirs until what is left is within togetherBeyond past its allowances.
std::vector<pid_t> toEnd(std::vector<Sample> samples, const Bounds& within);
// When to read again: no sooner than readEvery, and before any process, or all of them together,
// could reach a bound growing at the fastest; at most readAtLeastEvery.
std::chrono::milliseconds readAgainIn(const std::vector<Sample>& samples, const Bounds& within);

// How long each of `samples` may run (its CPU time, all its threads) before it is read again:
// filling memory at the fastest for each moment it runs, not as long as it would take to reach its
// own bound, or its even share of the room all have together.
std::vector<std::chrono::microseconds> runBeforeReading(const std::vector<Sample>& samples, const Bounds& within);

// The bytes a process holds that it alone makes the machine pay (resident anonymous and shared
// memory), none once it has gone.
std::optional<std::size_t> heldBy(pid_t pid);
// The processes under `root`: its children, theirs, ...
std::vector<pid_t> descendants(pid_t root);
// The processes under `root` (its children, theirs, ...) whose name begins with `prefix`.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& prefix);

// What the pages `holder` (a view) stands for were given to draw, held by the process `pid`:
// added to that process's allowance until the holder allows otherwise or is forgotten.
void allow(std::uintptr_t holder, pid_t pid, std::size_t bytes);
void forget(std::uintptr_t holder);
// What the process `pid` is allowed over Bounds::page now.
std::size_t allowedTo(pid_t pid);

// Starts the watch over this process's engine processes, once; later calls do nothing.
void start(const Bounds& within = bounds);
// The engine is about to start a process: it is looked for often for a while.
void lookSoon();
// How many processes the watch has ended so far.
std::uint64_t endings();
// Whether the watch ended the process `pid`, within endNoticedWithin before now.
bool ended(pid_t pid);

}  // namespace WebProcessMemory
