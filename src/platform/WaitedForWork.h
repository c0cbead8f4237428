#pragma once
// Work a person waits for (an export) beside work no one waits for (reduced copies of pictures):
// while any of the first is under way, the second waits before its next step, and the first waits
// for the steps already going. A thread of the lowest priority would still cost the first much of
// its time: the cores' shared caches and memory, and their other halves. Any thread.

#include <cstddef>
#include <memory>

namespace WaitedForWork {

// Under way until the last copy of what this returns is let go.
std::shared_ptr<void> begin();
// Returns once no waited-for work is under way (at once when none is); the work then goes until
// the last copy of what this returns is let go: waited-for work that begins meanwhile may wait for
// it (awaitGoing), rather than pay for both at once.
std::shared_ptr<void> giveWayThenGo();
// Returns once no work that went (giveWayThenGo) is still going; none starts while waited-for
// work is under way. Blocks: never on the main thread.
void awaitGoing();
// How many threads wait in giveWayThenGo, for tests.
std::size_t givingWay();

}  // namespace WaitedForWork
