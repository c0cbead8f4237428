// The watch over the engine's processes: which it ends, and that it ends a process of ours whose
// name is the engine's before it holds much past its bound, whatever pace it fills memory at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/CpuTimeAlarm.h"
#include "platform/WebProcessMemory.h"

namespace {

constexpr std::size_t MB = std::size_t(1) << 20;

// A page is allowed 100 MB and what it was given; one 400 MB past that is ended, and while all
// are 500 MB past theirs together, the one furthest past its own, never an honest page.
TEST(WebProcessMemory, EndsOnlyWhoseCodeGrewPastWhatItsPageWasGiven) {
  const WebProcessMemory::Bounds within{100 * MB, 400 * MB, 500 * MB};
  struct Case {
    const char* what;
    std::vector<WebProcessMemory::Sample> samples;
    std::vector<pid_t> ended;
  };
  std::vector<WebProcessMemory::Sample> tenHonest;
  for (pid_t pid = 1; pid <= 10; ++pid) tenHonest.push_back({pid, 95 * MB, 0});
  tenHonest.push_back({11, 900 * MB, 850 * MB});
  const Case cases[] = {
      {"none", {}, {}},
      {"all within their allowances", {{1, 90 * MB}, {2, 300 * MB, 250 * MB}}, {}},
      {"one just at its bound", {{1, 500 * MB}}, {}},
      {"one past its own bound", {{1, 501 * MB}, {2, 100 * MB}}, {1}},
      {"a big design's page, given what it holds", {{1, 1300 * MB, 900 * MB}}, {}},
      {"the same page past what it was given by more", {{1, 1401 * MB, 900 * MB}}, {1}},
      {"ten honest pages and a big one, however many", tenHonest, {}},
      {"two past their own", {{1, 900 * MB}, {2, 600 * MB}, {3, 10 * MB}}, {1, 2}},
      {"together past: whose code grew goes, not the largest",
       {{1, 700 * MB, 650 * MB}, {2, 450 * MB}, {3, 300 * MB}}, {2}},
      {"code spread over two pages beside an honest one",
       {{1, 390 * MB}, {2, 380 * MB}, {3, 328 * MB, 300 * MB}}, {1}},
      {"together far past: the furthest until the rest fit",
       {{1, 400 * MB}, {2, 450 * MB}, {3, 420 * MB}, {4, 50 * MB}}, {2, 3}},
      {"past its own, the rest then fit", {{1, 700 * MB}, {2, 300 * MB}, {3, 290 * MB}}, {1}},
  };
  for (const auto& c : cases) {
    auto ended = WebProcessMemory::toEnd(c.samples, within);
    EXPECT_EQ(ended, c.ended) << c.what;
  }
}

TEST(WebProcessMemory, ReadsOftenOnlyNearABound) {
  using std::chrono::milliseconds;
  const WebProcessMemory::Bounds within{100 * MB, 400 * MB, 500 * MB};
  struct Case {
    const char* what;
    std::vector<WebProcessMemory::Sample> samples;
    milliseconds wait;
  };
  const Case cases[] = {
      {"none: the bound together is all the room", {}, milliseconds(50)},
      {"small pages at rest", {{1, 60 * MB}, {2, 30 * MB}}, milliseconds(44)},
      {"a big page at rest within what it was given", {{1, 900 * MB, 850 * MB}}, milliseconds(45)},
      {"one near its own bound", {{1, 480 * MB}, {2, 30 * MB}}, milliseconds(5)},
      {"near the bound together", {{1, 300 * MB}, {2, 300 * MB}, {3, 150 * MB}}, milliseconds(5)},
      {"one past its own", {{1, 600 * MB}}, WebProcessMemory::readEvery},
      {"together past", {{1, 450 * MB}, {2, 450 * MB}}, WebProcessMemory::readEvery},
      {"room for 20 ms", {{1, 300 * MB}, {2, 200 * MB}}, milliseconds(20)},
  };
  for (const auto& c : cases) EXPECT_EQ(WebProcessMemory::readAgainIn(c.samples, within), c.wait) << c.what;
  // However small the pages, never less often than this.
  EXPECT_EQ(WebProcessMemory::readAgainIn({{1, MB}}, {8000 * MB, 8000 * MB, 8000 * MB}),
            WebProcessMemory::readAtLeastEvery);
}

// Where the system rings once a process has run a while, each may run as long as it could not reach
// its own bound, nor its even share of the room together, at 10 MB a millisecond of running.
TEST(WebProcessMemory, LetsAProcessRunOnlyAsLongAsItCouldNotReachABound) {
  using std::chrono::microseconds;
  const WebProcessMemory::Bounds within{100 * MB, 400 * MB, 500 * MB};
  struct Case {
    const char* what;
    std::vector<WebProcessMemory::Sample> samples;
    std::vector<microseconds> runs;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one small page at rest: its own bound is nearer", {{1, 60 * MB}}, {microseconds(44000)}},
      {"two small pages: each half the room together", {{1, 60 * MB}, {2, 30 * MB}}, {microseconds(25000), microseconds(25000)}},
      {"four at rest: a quarter each", {{1, 60 * MB}, {2, 60 * MB}, {3, 60 * MB}, {4, 60 * MB}},
       {microseconds(12500), microseconds(12500), microseconds(12500), microseconds(12500)}},
      {"a big page within what it was given", {{1, 900 * MB, 850 * MB}}, {microseconds(45000)}},
      {"one near its own bound: the one beside it has half of what is left together",
       {{1, 480 * MB}, {2, 30 * MB}}, {microseconds(2000), microseconds(6000)}},
      {"one past its own: read as soon as it runs", {{1, 600 * MB}}, {microseconds(0)}},
      {"together past", {{1, 450 * MB}, {2, 450 * MB}}, {microseconds(0), microseconds(0)}},
  };
  for (const auto& c : cases) EXPECT_EQ(WebProcessMemory::runBeforeReading(c.samples, within), c.runs) << c.what;
}

// A process's alarm rings once it has run the time set, not while it sleeps, and never once it
// has ended.
TEST(CpuTimeAlarm, RingsOnceTheProcessHasRunItsTime) {
  const int signal = SIGRTMIN + 6;
  sigset_t rings;
  sigemptyset(&rings);
  sigaddset(&rings, signal);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &rings, nullptr), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    char byte;
    (void)!::read(go[0], &byte, 1);
    for (;;) {
    }
  }
  ASSERT_GT(child, 0);
  // However the test ends, the child goes with it.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  auto alarm = CpuTimeAlarm::forProcess(child, signal, pid_t(::syscall(SYS_gettid)));
  ASSERT_TRUE(alarm);
  alarm->ringAfter(std::chrono::milliseconds(50));
  auto rang = [&](double seconds) {
    struct timespec wait = {time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    return ::sigtimedwait(&rings, nullptr, &wait) == signal;
  };
  EXPECT_FALSE(rang(0.3)) << "rang while the process slept";
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  EXPECT_TRUE(rang(60)) << "did not ring as the process ran";
  clockid_t clock;
  struct timespec ran = {};
  ASSERT_EQ(::clock_getcpuclockid(child, &clock), 0);
  ::clock_gettime(clock, &ran);
  EXPECT_GE(ran.tv_sec * 1000 + ran.tv_nsec / 1000000, 50) << "ms run when it rang";
  alarm->ringAfter(std::chrono::milliseconds(50));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  reap.pid = 0;
  EXPECT_FALSE(rang(0.3)) << "rang for a process that has ended";
  ::close(go[0]);
  ::close(go[1]);
  ::pthread_sigmask(SIG_UNBLOCK, &rings, nullptr);
}

// What each view's page was given is its process's: a view whose page moved to another process
// takes its allowance along, and a view that is gone leaves none.
TEST(WebProcessMemory, AProcessIsAllowedWhatItsViewsWereGiven) {
  struct Step {
    const char* what;
    std::function<void()> act;
    std::size_t first, second;
  };
  const Step steps[] = {
      {"two views in one process", [] { WebProcessMemory::allow(1, 4201, 10 * MB), WebProcessMemory::allow(2, 4201, 5 * MB); },
       15 * MB, 0},
      {"one gives more", [] { WebProcessMemory::allow(2, 4201, 7 * MB); }, 17 * MB, 0},
      {"one's page in another process", [] { WebProcessMemory::allow(1, 4202, 10 * MB); }, 7 * MB, 10 * MB},
      {"one gone", [] { WebProcessMemory::forget(2); }, 0, 10 * MB},
      {"the other gone", [] { WebProcessMemory::forget(1); }, 0, 0},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(WebProcessMemory::allowedTo(4201), step.first) << step.what;
    EXPECT_EQ(WebProcessMemory::allowedTo(4202), step.second) << step.what;
  }
}

TEST(WebProcessMemory, ReadsWhatAProcessAloneHolds) {
  auto before = WebProcessMemory::heldBy(::getpid());
  ASSERT_TRUE(before);
  const std::size_t size = 64 * MB;
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  std::memset(block, 1, size);
  auto after = WebProcessMemory::heldBy(::getpid());
  ::munmap(block, size);
  ASSERT_TRUE(after);
  EXPECT_GE(*after, *before + size - 4 * MB);
  EXPECT_FALSE(WebProcessMemory::heldBy(0x7ffffff0));
}

// A child named as the engine's processes are fills memory, 16 MB at a time as fast as it can,
// up to 3 GB, at once or after resting longer than the watch leaves a resting process unread: the
// watch ends it with SIGKILL before it holds a gigabyte; a child of another name is left alone.
TEST(WebProcessMemory, EndsAnEngineProcessOfOursAsItPassesItsBound) {
  WebProcessMemory::start();
  int report[2];
  ASSERT_EQ(::pipe2(report, O_NONBLOCK), 0);
  auto filler = [&](const char* name, std::chrono::milliseconds rest) {
    WebProcessMemory::lookSoon();  // as the engine announces each web process it starts
    pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_NAME, name);
    ::close(report[0]);
    std::this_thread::sleep_for(rest);
    const std::size_t step = 16 * MB;
    for (std::size_t held = 0; held < 3072 * MB; held += step) {
      void* block = ::mmap(nullptr, step, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) ::_exit(2);
      std::memset(block, 1, step);
      std::uint32_t megabytes = std::uint32_t((held + step) / MB);
      if (::write(report[1], &megabytes, sizeof megabytes) != sizeof megabytes) ::_exit(3);
      // Left alone, it stops of itself well past the bound.
      if (std::strncmp(name, "WebKit", 6) != 0 && held + step > 600 * MB) ::_exit(0);
    }
    ::_exit(0);
  };
  const auto restLong = 3 * WebProcessMemory::readIdleEvery;
  for (auto [name, rest] : {std::pair{"WebKitWebProces", std::chrono::milliseconds(0)}, std::pair{"WebKitWebProces", restLong},
                            std::pair{"NotTheEngine", std::chrono::milliseconds(0)}}) {
    SCOPED_TRACE(std::string(name) + " resting " + std::to_string(rest.count()) + " ms");
    const auto endedBefore = WebProcessMemory::endings();
    pid_t child = filler(name, rest);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Every report the child wrote is in the pipe by now: the largest is the most it held.
    std::uint32_t most = 0, megabytes = 0;
    while (::read(report[0], &megabytes, sizeof megabytes) == sizeof megabytes) most = std::max(most, megabytes);
    if (std::strncmp(name, "WebKit", 6) == 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "it ran to its end, holding " << most << " MB";
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      // What a page may add to korvel's processes summed, whatever pace it fills memory at.
      EXPECT_LT(most, 1024u) << "MB held before it was ended";
      EXPECT_GT(WebProcessMemory::endings(), endedBefore);
      EXPECT_TRUE(WebProcessMemory::ended(child));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      // Ended of itself seconds after the watch ended the other: not one the watch ended.
      EXPECT_FALSE(WebProcessMemory::ended(child));
    }
  }
  ::close(report[0]);
  ::close(report[1]);
}

// The processes under us, whichever of our threads started them and through a process of
// another name (a sandbox's launcher): every one is found, and the engine's by their name.
TEST(WebProcessMemory, FindsItsDescendantsFromEveryThreadAndThroughOtherProcesses) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A process named `name` that starts `children` of its own, tells it is up, and waits to go.
  auto start = [&](const char* name, std::vector<const char*> children) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_NAME, name);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const char* child : children)
      if (::fork() == 0) {
        ::prctl(PR_SET_NAME, child);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
      }
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  };
  std::vector<pid_t> ours;
  ours.push_back(start("EngineNetwork", {}));
  ours.push_back(start("Launcher", {"EngineWeb", "Helper"}));
  // The other thread lives until the walk is done: a child's PR_SET_PDEATHSIG follows the thread
  // that started it, and the kernel lists the child among that thread's children.
  std::promise<pid_t> startedThere;
  std::promise<void> walked;
  std::thread other([&] {
    startedThere.set_value(start("EngineWeb", {}));
    walked.get_future().wait();
  });
  ours.push_back(startedThere.get_future().get());
  struct Join {
    std::thread& thread;
    std::promise<void>& done;
    ~Join() {
      done.set_value();
      thread.join();
    }
  } join{other, walked};
  // Named apart from the engine's, which the watch of the test above would end for what they
  // share with this process; each says it is up within a bound, or the test fails.
  char byte;
  for (int i = 0; i < 5; ++i) {
    pollfd up{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&up, 1, 60000), 1) << "a process did not come up";
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  }

  auto all = WebProcessMemory::descendants(::getpid());
  auto engine = WebProcessMemory::descendantsNamed(::getpid(), "Engine");
  for (pid_t pid : ours) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(all.size(), 5u);
  for (pid_t pid : ours) EXPECT_NE(std::find(all.begin(), all.end(), pid), all.end()) << pid;
  EXPECT_EQ(engine.size(), 3u);
  EXPECT_NE(std::find(engine.begin(), engine.end(), ours[0]), engine.end());
  EXPECT_NE(std::find(engine.begin(), engine.end(), ours[2]), engine.end());
  EXPECT_EQ(std::find(engine.begin(), engine.end(), ours[1]), engine.end()) << "the launcher";
}

}  // namespace
