#include "platform/WaitedForWork.h"

#include <condition_variable>
#include <mutex>

namespace WaitedForWork {

namespace {

struct Record {
  std::mutex mutex;
  std::condition_variable ended;
  std::condition_variable stopped;
  std::size_t underWay = 0;
  std::size_t waiting = 0;
  std::size_t going = 0;
};

Record& record() {
  static auto* r = new Record;  // lives as long as the process: pool threads may wait at exit
  return *r;
}

// Takes back the one counted in `count` once the last copy of what this returns is let go, and
// tells `changed`.
std::shared_ptr<void> counted(Record& r, std::size_t Record::*count, std::condition_variable Record::*changed) {
  return std::shared_ptr<void>(nullptr, [&r, count, changed](void*) {
    {
      std::lock_guard lock(r.mutex);
      --(r.*count);
    }
    (r.*changed).notify_all();
  });
}

}  // namespace

std::shared_ptr<void> begin() {
  Record& r = record();
  {
    std::lock_guard lock(r.mutex);
    ++r.underWay;
  }
  return counted(r, &Record::underWay, &Record::ended);
}

std::shared_ptr<void> giveWayThenGo() {
  Record& r = record();
  {
    std::unique_lock lock(r.mutex);
    ++r.waiting;
    r.ended.wait(lock, [&] { return r.underWay == 0; });
    --r.waiting;
    ++r.going;
  }
  return counted(r, &Record::going, &Record::stopped);
}

void awaitGoing() {
  Record& r = record();
  std::unique_lock lock(r.mutex);
  r.stopped.wait(lock, [&] { return r.going == 0; });
}

std::size_t givingWay() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.waiting;
}

}  // namespace WaitedForWork
