#include "platform/WebProcessMemory.h"

#include <dirent.h>
#include <fcntl.h>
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
  std::string name;
  std::size_t most = 0;  // the most it was seen to hold
};

// How near its bound a process that ended of itself came: what to weigh the bounds against.
void noteGone(pid_t pid, const Watched& process) {
  if (process.most >= (std::size_t(64) << 20))
    RWLog(process.name + " (" + std::to_string(pid) + ") ended, having held at most " +
          std::to_string(process.most >> 20) + " MB");
}

void endProcess(pid_t pid, Watched& process, std::size_t held, const Bounds& within) {
  // Told before the signal: the engine may notice the end before this thread runs again.
  noteEnded(pid);
  ::syscall(SYS_pidfd_send_signal, process.handle.get(), SIGKILL, nullptr, 0);
  RWLog("Ended " + process.name + " (" + std::to_string(pid) + "), which held " + std::to_string(held >> 20) +
            " MB: past the " + std::to_string(within.eachProcess >> 20) + " MB a page's process may hold, or the " +
            std::to_string(within.together >> 20) + " MB they may hold together",
        3);
}

void watch(const Bounds within, const std::atomic<bool>& stop) {
  const pid_t self = ::getpid();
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
        std::string name = procText("/proc/" + std::to_string(pid) + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        watched.emplace(pid, Watched{std::move(handle), std::move(name)});
      }
    }
    std::vector<Sample> samples;
    for (auto& [pid, process] : watched)
      if (auto held = heldBy(pid)) {
        samples.push_back({pid, *held});
        process.most = std::max(process.most, *held);
      }
    for (pid_t pid : toEnd(samples, within)) {
      auto it = watched.find(pid);
      auto sample = std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.pid == pid; });
      if (it == watched.end() || sample == samples.end()) continue;
      endProcess(pid, it->second, sample->bytes, within);
      watched.erase(it);
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(readAgainIn(samples, within), lookSoonEvery));
  }
}

}  // namespace

std::vector<pid_t> toEnd(std::vector<Sample> samples, const Bounds& within) {
  std::vector<pid_t> out;
  std::size_t total = 0;
  std::vector<Sample> rest;
  for (const Sample& s : samples) {
    if (s.bytes > within.eachProcess) {
      out.push_back(s.pid);
    } else {
      total += s.bytes;
      rest.push_back(s);
    }
  }
  std::sort(rest.begin(), rest.end(), [](const Sample& a, const Sample& b) { return a.bytes > b.bytes; });
  for (const Sample& s : rest) {
    if (total <= within.together) break;
    out.push_back(s.pid);
    total -= s.bytes;
  }
  return out;
}

std::chrono::milliseconds readAgainIn(const std::vector<Sample>& samples, const Bounds& within) {
  std::size_t room = within.together, total = 0;
  for (const Sample& s : samples) {
    room = std::min(room, s.bytes < within.eachProcess ? within.eachProcess - s.bytes : 0);
    total += s.bytes;
  }
  room = std::min(room, total < within.together ? within.together - total : 0);
  auto wait = std::chrono::milliseconds(room / fastestGrowthPerMillisecond);
  return std::clamp(wait, readEvery, readAtLeastEvery);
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

// The children of `pid`, as its threads' children files name them.
void addChildren(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return;  // gone meanwhile
  while (dirent* entry = ::readdir(dir)) {
    if (std::atoi(entry->d_name) <= 0) continue;
    std::string text = procText(tasks + "/" + entry->d_name + "/children");
    for (const char* at = text.c_str(); *at;) {
      char* end = nullptr;
      long child = std::strtol(at, &end, 10);
      if (end == at) break;
      if (child > 0) out.push_back(static_cast<pid_t>(child));
      at = end;
    }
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
// (a sandbox's launcher, say), and reads no engine process's threads.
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
    addChildren(through[i], children);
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
    RWLog("The engine's processes are held to " + std::to_string(within.eachProcess >> 20) + " MB each, " +
          std::to_string(within.together >> 20) + " MB together");
    static Watch watch(within);
  });
}

void lookSoon() {
  lookSoonUntil = (Clock::now() + lookSoonFor).time_since_epoch().count();
}

std::uint64_t endings() { return endCount; }

bool ended(pid_t pid) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(endedMutex);
  return std::any_of(endedProcesses.begin(), endedProcesses.end(),
                     [&](const Ended& e) { return e.pid == pid && now - e.when <= endNoticedWithin; });
}

}  // namespace WebProcessMemory
