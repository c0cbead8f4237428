#pragma once
// Memory as the person's machine pays it: the proportional set size (each shared page counted
// once) summed over this process and every process it started, their children included (web
// processes, the project server), and its peak over a stretch, sampled beside the caller.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WebProcessMemory.h"

namespace testenv {

// The start of a file under /proc; empty once its process has gone (a read then fails, which a
// stream would throw for).
inline std::string procText(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while (text.size() < (std::size_t(1) << 16) && (got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, std::size_t(got));
  ::close(fd);
  return text;
}

// This process and all its descendants.
inline std::vector<pid_t> processTree(pid_t root = ::getpid()) {
  std::vector<pid_t> tree{root};
  auto below = WebProcessMemory::descendants(root);
  tree.insert(tree.end(), below.begin(), below.end());
  return tree;
}

// Bytes: the proportional set size of one process, 0 once it has gone.
inline std::size_t processPss(pid_t pid) {
  std::string text = procText("/proc/" + std::to_string(pid) + "/smaps_rollup");
  auto at = text.find("\nPss:");
  return at == std::string::npos ? 0 : std::size_t(std::atoll(text.c_str() + at + 5)) << 10;
}

// A process's name as the system shows it ("WebKitWebProces", "node").
inline std::string processName(pid_t pid) {
  std::string name = procText("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Bytes, summed over the tree.
inline std::size_t treePss(pid_t root = ::getpid()) {
  std::size_t total = 0;
  for (pid_t pid : processTree(root)) total += processPss(pid);
  return total;
}

// Runs `sample` every `every` beside the caller, from construction to stop(). Made last in its
// owner, so that it starts once the rest is made and stops before the rest goes.
class Sampler {
 public:
  Sampler(std::chrono::milliseconds every, std::function<void()> sample)
      : thread_([this, every, sample = std::move(sample)] {
          while (!stop_) {
            sample();
            std::this_thread::sleep_for(every);
          }
        }) {}
  ~Sampler() { stop(); }
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  void stop() {
    if (!stop_.exchange(true)) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The highest treePss seen from construction to stop(), the level at construction, and what each
// process of the tree held at that peak ("WebKitWebProces 412 MB, ...": which one to look at when
// the sum is too high).
class PeakPss {
 public:
  PeakPss() : start_(treePss()), peak_(start_), sampler_(std::chrono::milliseconds(50), [this] {
      std::size_t total = 0;
      std::string parts;
      for (pid_t pid : processTree()) {
        std::size_t pss = processPss(pid);
        if (pss == 0) continue;
        total += pss;
        if (pss >= (std::size_t(8) << 20))
          parts += (parts.empty() ? "" : ", ") + processName(pid) + " " + std::to_string(pss >> 20) + " MB";
      }
      if (total > peak_) {
        std::lock_guard lock(mutex_);
        peak_ = total;
        atPeak_ = std::move(parts);
      }
    }) {}
  std::size_t stop() {
    sampler_.stop();
    return peak_;
  }
  // Past the level at construction.
  std::size_t growth() const { return peak_ > start_ ? peak_ - start_ : 0; }
  std::size_t start() const { return start_; }
  std::string atPeak() const {
    std::lock_guard lock(mutex_);
    return atPeak_;
  }

 private:
  std::size_t start_;
  std::atomic<std::size_t> peak_;
  mutable std::mutex mutex_;
  std::string atPeak_;
  Sampler sampler_;
};

// The resident size of this process (the one that hosts the views) at its highest since made,
// sampled beside the main loop (which a flood may stall). With a `ceiling`, growth past it over
// the start stops the process at once, lest a flood that is not bounded take the machine with it.
class ResidentPeak {
 public:
  explicit ResidentPeak(std::size_t ceiling = 0)
      : start_(resident()), peak_(start_), sampler_(std::chrono::milliseconds(10), [this, ceiling] {
          std::size_t now = resident();
          if (now > peak_) peak_ = now;
          if (ceiling && now > start_ + ceiling) {
            fprintf(stderr, "the process grew by %zu MB, past %zu MB: stopped\n", (now - start_) >> 20,
                    ceiling >> 20);
            _exit(1);
          }
        }) {}
  std::size_t growth() const { return peak_ - start_; }

  static std::size_t resident() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      fclose(f);
    }
    return std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE));
  }

 private:
  std::size_t start_;
  std::atomic<std::size_t> peak_;
  Sampler sampler_;
};

// What each engine process held as the memory watch counts it (WebProcessMemory::heldBy) against
// what it was allowed, sampled beside the caller from construction to stop(): the most any held,
// the furthest any went past its allowance, and the most all went past theirs together.
class AllowancePeak {
 public:
  struct Seen {
    std::size_t held = 0, allowance = 0;  // at the furthest past
    long long past = 0;                   // held - allowance, negative when within it
    std::string name;                     // "WebKitNetworkPr"
  };
  AllowancePeak() : sampler_(std::chrono::milliseconds(10), [this] {
      const auto& bounds = WebProcessMemory::bounds;
      long long together = 0;
      for (pid_t pid : WebProcessMemory::descendantsNamed(::getpid(), "WebKit")) {
        auto held = WebProcessMemory::heldBy(pid);
        if (!held) continue;
        const std::size_t allowance = bounds.page + WebProcessMemory::allowedTo(pid);
        const long long past = static_cast<long long>(*held) - static_cast<long long>(allowance);
        together += std::max(0LL, past);
        std::lock_guard lock(mutex_);
        mostHeld_ = std::max(mostHeld_, *held);
        if (!furthest_.held || past > furthest_.past)
          furthest_ = {*held, allowance, past, processName(pid) + " " + std::to_string(pid)};
      }
      if (together > together_) together_ = together;
    }) {}
  void stop() { sampler_.stop(); }
  std::size_t mostHeld() const {
    std::lock_guard lock(mutex_);
    return mostHeld_;
  }
  Seen furthest() const {
    std::lock_guard lock(mutex_);
    return furthest_;
  }
  long long together() const { return together_; }
  // "the most held 812 MB; the furthest past its allowance (WebKitWebProces) held 812 MB of 924 MB
  // allowed (-112 MB); together 0 MB past theirs"
  std::string said() const {
    auto f = furthest();
    return "the most held " + std::to_string(mostHeld() >> 20) + " MB; the furthest past its allowance (" + f.name +
           ") held " + std::to_string(f.held >> 20) + " MB of " + std::to_string(f.allowance >> 20) +
           " MB allowed (" + std::to_string(f.past / (1 << 20)) + " MB); together " +
           std::to_string(together() / (1 << 20)) + " MB past theirs";
  }

 private:
  mutable std::mutex mutex_;
  std::size_t mostHeld_ = 0;
  Seen furthest_;
  std::atomic<long long> together_{0};
  Sampler sampler_;
};

}  // namespace testenv
