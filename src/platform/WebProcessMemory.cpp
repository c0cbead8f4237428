#include "platform/WebProcessMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/CpuTimeAlarm.h"
#include "platform/RWLog.h"
#include "platform/UniqueFd.h"

namespace WebProcessMemory {

namespace {

using Clock = std::chrono::steady_clock;

// The start of a file under /proc; empty once its process has gone.
std::string procText(const std::string& path) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[4096];
  ssize_t got;
  while (text.size() < (std::size_t(1) << 16) && (got = ::read(fd.get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, std::size_t(got));
  return text;
}

// The kB of a "Name:   123 kB" line of a status file, none when it has none.
std::optional<std::size_t> statusField(const std::string& text, const char* name) {
  auto at = text.find(std::string("\n") + name);
  if (at == std::string::npos) return std::nullopt;
  return std::size_t(std::strtoull(text.c_str() + at + 1 + std::strlen(name), nullptr, 10)) << 10;
}

std::atomic<std::uint64_t> endCount{0};
std::atomic<Clock::rep> lookSoonUntil{0};

// The processes the watch ended within endNoticedWithin, oldest first.
struct Ended {
  pid_t pid;
  Clock::time_point when;
};
std::mutex endedMutex;
std::vector<Ended> endedProcesses;

void noteEnded(pid_t pid) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(endedMutex);
  std::erase_if(endedProcesses, [&](const Ended& e) { return now - e.when > endNoticedWithin; });
  endedProcesses.push_back({pid, now});
  ++endCount;
}

struct Watched {
  UniqueFd handle;  // a pidfd: the signal reaches this process, never one that took its number
  UniqueFd pages;   // its /proc statm, read again in place
  std::string name;
  std::optional<CpuTimeAlarm> ran;  // wakes the watch once it has run long enough to need a read
  std::size_t most = 0;             // the most it was seen to hold
};

// What wakes the watch's thread: the processes' alarms, lookSoon() and the watch's end. It is
// blocked in that thread alone, and only ever sent to it.
int wakeSignal() { return SIGRTMIN + 5; }

// The watch's thread while it runs: a wake is sent only under the lock, so never to a thread
// that has ended, whose number another of ours may hold by then.
std::mutex threadMutex;
pid_t watchThread = 0;

void wakeWatch() {
  std::lock_guard<std::mutex> lock(threadMutex);
  if (watchThread) ::syscall(SYS_tgkill, ::getpid(), watchThread, wakeSignal());
}

// Sleeps up to `wait`, or until a wake; takes every wake that came meanwhile, and tells whether
// one came.
bool sleepUnlessWoken(const sigset_t& wakes, Clock::duration wait) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max<Clock::duration>(wait, {})).count();
  struct timespec until = {time_t(ns / 1000000000), long(ns % 1000000000)};
  bool woken = ::sigtimedwait(&wakes, nullptr, &until) > 0;
  const struct timespec none = {0, 0};
  while (::sigtimedwait(&wakes, nullptr, &none) > 0) woken = true;
  return woken;
}

// What a process holds at most: all it has resident (its files' pages too), from its statm, which
// costs a fifth of its status to read. Only near a bound is what it alone holds read (heldBy).
std::optional<std::size_t> residentIn(const UniqueFd& statm) {
  static const std::size_t pageSize = std::size_t(::sysconf(_SC_PAGESIZE));
  char text[128];
  ssize_t got = ::pread(statm.get(), text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  char* at = nullptr;
  std::strtoull(text, &at, 10);  // its size, then what is resident
  if (!at || *at != ' ') return std::nullopt;
  return std::size_t(std::strtoull(at, nullptr, 10)) * pageSize;
}

// What the holders allowed each process, by holder.
struct Allowance {
  pid_t pid;
  std::size_t bytes;
};
std::mutex allowedMutex;
std::map<std::uintptr_t, Allowance> allowances;

std::map<pid_t, std::size_t> allowedByProcess() {
  std::map<pid_t, std::size_t> out;
  std::lock_guard<std::mutex> lock(allowedMutex);
  for (const auto& [holder, allowance] : allowances) out[allowance.pid] += allowance.bytes;
  return out;
}

// How near its bound a process that ended of itself came: what to weigh the bounds against.
void noteGone(pid_t pid, const Watched& process) {
  if (process.most >= (std::size_t(64) << 20))
    RWLog(process.name + " (" + std::to_string(pid) + ") ended, having had at most " +
          std::to_string(process.most >> 20) + " MB resident");
}

void endProcess(pid_t pid, Watched& process, const Sample& sample, const Bounds& within) {
  // Told before the signal: the engine may notice the end before this thread runs again.
  noteEnded(pid);
  ::syscall(SYS_pidfd_send_signal, process.handle.get(), SIGKILL, nullptr, 0);
  RWLog("Ended " + process.name + " (" + std::to_string(pid) + "), which held " + std::to_string(sample.bytes >> 20) +
            " MB where its pages were allowed " + std::to_string((within.page + sample.allowed) >> 20) +
            " MB: more than " + std::to_string(within.eachBeyond >> 20) + " MB past it, or furthest past it while " +
            "all were more than " + std::to_string(within.togetherBeyond >> 20) + " MB past theirs together",
        3);
}

void watch(const Bounds within, const std::atomic<bool>& stop) {
  const pid_t self = ::getpid();
  sigset_t wakes;
  sigemptyset(&wakes);
  sigaddset(&wakes, wakeSignal());
  ::pthread_sigmask(SIG_BLOCK, &wakes, nullptr);
  const pid_t thread = pid_t(::syscall(SYS_gettid));
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    watchThread = thread;
  }
  std::map<pid_t, Watched> watched;
  auto looked = Clock::time_point();
  while (!stop) {
    const auto every = Clock::now().time_since_epoch().count() < lookSoonUntil ? Clock::duration(lookSoonEvery)
                                                                                : Clock::duration(lookEvery);
    if (Clock::now() - looked >= every) {
      looked = Clock::now();
      auto found = descendantsNamed(self, "WebKit");
      for (auto it = watched.begin(); it != watched.end();) {
        if (std::find(found.begin(), found.end(), it->first) != found.end()) {
          ++it;
          continue;
        }
        noteGone(it->first, it->second);
        it = watched.erase(it);
      }
      for (pid_t pid : found) {
        if (watched.count(pid)) continue;
        UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!handle) continue;
        UniqueFd pages(::open(("/proc/" + std::to_string(pid) + "/statm").c_str(), O_RDONLY | O_CLOEXEC));
        if (!pages) continue;
        std::string name = procText("/proc/" + std::to_string(pid) + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        watched.emplace(pid, Watched{std::move(handle), std::move(pages), std::move(name),
                                     CpuTimeAlarm::forProcess(pid, wakeSignal(), thread)});
      }
    }
    const auto allowed = allowedByProcess();
    auto allowedTo = [&](pid_t pid) {
      auto it = allowed.find(pid);
      return it == allowed.end() ? std::size_t(0) : it->second;
    };
    // At most what each holds: while none of that comes near a bound, none is read closer.
    std::vector<Sample> samples;
    for (auto& [pid, process] : watched)
      if (auto resident = residentIn(process.pages)) {
        samples.push_back({pid, *resident, allowedTo(pid)});
        process.most = std::max(process.most, *resident);
      }
    if (!toEnd(samples, within).empty()) {
      samples.clear();
      for (auto& [pid, process] : watched)
        if (auto held = heldBy(pid)) samples.push_back({pid, *held, allowedTo(pid)});
    }
    for (pid_t pid : toEnd(samples, within)) {
      auto it = watched.find(pid);
      auto sample = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.pid == pid; });
      if (it == watched.end() || sample == samples.end()) continue;
      endProcess(pid, it->second, *sample, within);
      watched.erase(it);
    }
    // Reading again once all of them together could have filled the room to a bound is always
    // enough; so is reading before any has run long enough to fill its own. The later of the two
    // is: a page at rest is read seldom, and a busy one no more often than by the clock alone.
    const auto read = Clock::now();
    const auto byClock = read + readAgainIn(samples, within);
    auto latest = std::min(byClock, looked + every);
    if (std::all_of(watched.begin(), watched.end(), [](const auto& entry) { return entry.second.ran.has_value(); })) {
      std::map<pid_t, std::chrono::microseconds> runs;
      const auto each = runBeforeReading(samples, within);
      for (std::size_t i = 0; i < samples.size(); ++i) runs[samples[i].pid] = each[i];
      // One not read this time (it was ending) rings as soon as it runs.
      for (auto& [pid, process] : watched) process.ran->ringAfter(runs.count(pid) ? runs[pid] : std::chrono::microseconds(0));
      latest = std::min(read + readIdleEvery, looked + every);
    }
    for (bool rang = false; !stop;) {
      const auto now = Clock::now();
      if (now >= latest || (rang && now >= byClock)) break;
      rang = sleepUnlessWoken(wakes, (rang ? std::min(byClock, latest) : latest) - now) || rang;
    }
  }
  std::lock_guard<std::mutex> lock(threadMutex);
  watchThread = 0;
}

}  // namespace

namespace {

std::size_t beyond(const Sample& s, const Bounds& within) {
  const std::size_t allowance = within.page + s.allowed;
  return s.bytes > allowance ? s.bytes - allowance : 0;
}

}  // namespace

std::vector<pid_t> toEnd(std::vector<Sample> samples, const Bounds& within) {
  std::vector<pid_t> out;
  std::size_t total = 0;
  std::vector<Sample> rest;
  for (const Sample& s : samples) {
    if (beyond(s, within) > within.eachBeyond) {
      out.push_back(s.pid);
    } else {
      total += beyond(s, within);
      rest.push_back(s);
    }
  }
  // Whose code grew goes first, not the largest: an honest page is never past its allowance.
  std::sort(rest.begin(), rest.end(),
            [&](const Sample& a, const Sample& b) { return beyond(a, within) > beyond(b, within); });
  for (const Sample& s : rest) {
    if (total <= within.togetherBeyond || beyond(s, within) == 0) break;
    out.push_back(s.pid);
    total -= beyond(s, within);
  }
  return out;
}

std::chrono::milliseconds readAgainIn(const std::vector<Sample>& samples, const Bounds& within) {
  std::size_t room = within.togetherBeyond, total = 0;
  for (const Sample& s : samples) {
    const std::size_t bound = within.page + s.allowed + within.eachBeyond;
    room = std::min(room, s.bytes < bound ? bound - s.bytes : 0);
    total += beyond(s, within);
  }
  room = std::min(room, total < within.togetherBeyond ? within.togetherBeyond - total : 0);
  auto wait = std::chrono::milliseconds(room / fastestGrowthPerMillisecond);
  return std::clamp(wait, readEvery, readAtLeastEvery);
}

std::vector<std::chrono::microseconds> runBeforeReading(const std::vector<Sample>& samples, const Bounds& within) {
  std::size_t total = 0;
  for (const Sample& s : samples) total += beyond(s, within);
  const std::size_t together = total < within.togetherBeyond ? within.togetherBeyond - total : 0;
  const std::size_t share = samples.empty() ? together : together / samples.size();
  std::vector<std::chrono::microseconds> runs;
  for (const Sample& s : samples) {
    const std::size_t bound = within.page + s.allowed + within.eachBeyond;
    const std::size_t room = std::min(share, s.bytes < bound ? bound - s.bytes : 0);
    runs.push_back(std::chrono::microseconds(room * 1000 / fastestGrowthPerMillisecond));
  }
  return runs;
}

std::optional<std::size_t> heldBy(pid_t pid) {
  std::string text = procText("/proc/" + std::to_string(pid) + "/status");
  auto anonymous = statusField(text, "RssAnon:");
  auto shared = statusField(text, "RssShmem:");
  if (!anonymous || !shared) return std::nullopt;
  return *anonymous + *shared;
}

namespace {

// Whether the system lists each thread's children (/proc/PID/task/TID/children).
bool childrenListed() {
  static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
  return listed;
}

// The processes a thread's children file names.
void addChildrenOf(const std::string& thread, std::vector<pid_t>& out) {
  std::string text = procText(thread + "/children");
  for (const char* at = text.c_str(); *at;) {
    char* end = nullptr;
    long child = std::strtol(at, &end, 10);
    if (end == at) break;
    if (child > 0) out.push_back(static_cast<pid_t>(child));
    at = end;
  }
}

// The children of `pid` its main thread started.
void addMainThreadChildren(pid_t pid, std::vector<pid_t>& out) {
  addChildrenOf("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid), out);
}

// The children of `pid`, as its threads' children files name them.
void addChildren(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return;  // gone meanwhile
  while (dirent* entry = ::readdir(dir)) {
    if (std::atoi(entry->d_name) > 0) addChildrenOf(tasks + "/" + entry->d_name, out);
  }
  ::closedir(dir);
}

// Every process's parent, from the whole of /proc: for a system without children files.
std::vector<pid_t> descendantsByParent(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
      // The name in parentheses may hold anything; the fields after its last ')' are plain.
      auto close = text.rfind(')');
      if (close == std::string::npos || close + 4 >= text.size()) continue;
      children.emplace(std::atoi(text.c_str() + close + 4), pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  tree.erase(tree.begin());
  return tree;
}

bool named(pid_t pid, const std::string& prefix) {
  return procText("/proc/" + std::to_string(pid) + "/comm").compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Read down from `root` alone, not across the machine: a look costs what korvel's own tree holds.
std::vector<pid_t> descendants(pid_t root) {
  if (!childrenListed()) return descendantsByParent(root);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) addChildren(tree[i], tree);
  tree.erase(tree.begin());
  return tree;
}

// The engine's processes start none of their own: the walk goes down only through the others
// (a sandbox's launcher, say), and reads no engine process's threads. Those others start theirs
// from their main thread (a launcher has no other): the project server's many threads are not read.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& prefix) {
  std::vector<pid_t> found;
  if (!childrenListed()) {
    for (pid_t pid : descendantsByParent(root))
      if (named(pid, prefix)) found.push_back(pid);
    return found;
  }
  std::vector<pid_t> through{root};
  for (std::size_t i = 0; i < through.size(); ++i) {
    std::vector<pid_t> children;
    if (i == 0) addChildren(root, children);
    else addMainThreadChildren(through[i], children);
    for (pid_t child : children) (named(child, prefix) ? found : through).push_back(child);
  }
  return found;
}

namespace {

// The thread of the watch, stopped and joined as the process ends.
class Watch {
 public:
  explicit Watch(Bounds within) : thread_([this, within] { watch(within, stop_); }) {}
  ~Watch() {
    stop_ = true;
    wakeWatch();
    thread_.join();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the flag is made
};

}  // namespace

void start(const Bounds& within) {
  static std::once_flag once;
  std::call_once(once, [within] {
    // Logged first, so that the log's own state is made before the watch, and so outlives it.
    RWLog("The engine's processes are held to what their pages were given and " +
          std::to_string(within.page >> 20) + " MB each, " + std::to_string(within.eachBeyond >> 20) +
          " MB beyond it each, " + std::to_string(within.togetherBeyond >> 20) + " MB beyond it together");
    static Watch watch(within);
  });
}

void lookSoon() {
  lookSoonUntil = (Clock::now() + lookSoonFor).time_since_epoch().count();
  wakeWatch();
}

void allow(std::uintptr_t holder, pid_t pid, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(allowedMutex);
  allowances[holder] = {pid, bytes};
}

void forget(std::uintptr_t holder) {
  std::lock_guard<std::mutex> lock(allowedMutex);
  allowances.erase(holder);
}

std::size_t allowedTo(pid_t pid) {
  auto allowed = allowedByProcess();
  auto it = allowed.find(pid);
  return it == allowed.end() ? 0 : it->second;
}

std::uint64_t endings() { return endCount; }

bool ended(pid_t pid) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(endedMutex);
  return std::any_of(endedProcesses.begin(), endedProcesses.end(),
                     [&](const Ended& e) { return e.pid == pid && now - e.when <= endNoticedWithin; });
}

}  // namespace WebProcessMemory
