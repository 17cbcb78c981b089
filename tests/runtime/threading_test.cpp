// Events, waits, the hand-over queue, the message target and the thread class.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/lasterror.h"
#include "runtime/messagequeue.h"
#include "runtime/messagetarget.h"
#include "runtime/thread.h"

using namespace rtl;

namespace {

// Reads the CPU time used by the calling thread alone, not the process, so a worker can measure
// its own cost while other threads run. For example, 1 s and 250000000 ns give 1000 + 250 = 1250
// ms.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A thread whose body is a function.
class FnThread : public TThread {
 public:
  explicit FnThread(std::function<void(FnThread&)> body) : body_(std::move(body)) {}
  // Ends the thread before body_ and the test locals it captured are destroyed.
  // NeverStartedThreadEndsWithoutRunning relies on this ending a thread that was never started
  // without running its body.
  ~FnThread() override { TerminateAndWait(); }
  using TThread::Synchronize;

 protected:
  // Runs on the new thread and passes the object itself, so a body can poll Terminated and call
  // Synchronize.
  void Execute() override { body_(*this); }

 private:
  std::function<void(FnThread&)> body_;
};

}  // namespace

// Every event is created set. A zero-timeout wait succeeds on both kinds, but only the
// manual-reset event stays set afterwards, because the wait itself clears an auto-reset event.
// Reset then makes the next zero-timeout wait time out on both kinds.
TEST(Event, ResetModes) {
  struct Case {
    bool manual;
    bool stillSetAfterWait;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    auto e = CreateEvent(c.manual, true);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(e->IsSet(), c.stillSetAfterWait) << "manual=" << c.manual;
    e->Reset();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  }
}

// b and c are both set, yet the wait returns WAIT_OBJECT_0 + 1, the lowest signalled index. Once
// all three are clear, a 50 ms wait must not return before 50 ms have passed on the monotonic
// clock.
TEST(Event, WaitReturnsFirstSignalledAndTimesOutNoEarlier) {
  auto a = CreateEvent(true, false), b = CreateEvent(true, true), c = CreateEvent(true, true);
  EventHandle list[] = {a, b, c};
  EXPECT_EQ(WaitForMultipleObjects(list, 0), WAIT_OBJECT_0 + 1);
  b->Reset();
  c->Reset();
  uint64_t t0 = MonotonicMs();
  EXPECT_EQ(WaitForMultipleObjects(list, 50), WAIT_TIMEOUT);
  EXPECT_GE(MonotonicMs() - t0, 50u);
}

// The null entry fails the whole wait even though the first handle is set. Clearing the last error
// first shows that ERROR_INVALID_HANDLE comes from this call.
TEST(Event, EmptyHandleFailsTheWait) {
  EventHandle list[] = {CreateEvent(true, true), nullptr};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(list, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// One Set on an auto-reset event lets exactly one waiter through, even if it comes before either
// thread waits. The other waiter runs out its 2000 ms, so this test takes about two seconds.
TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  auto e = CreateEvent(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++released;
    });
  e->Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 1);
}

TEST(Event, BlockedWaitUsesNoCpu) {
  auto e = CreateEvent(true, false);
  double cpu = -1;
  std::thread t([&] {
    double c0 = ThreadCpuMs();
    WaitForSingleObject(e, 400);
    cpu = ThreadCpuMs() - c0;
  });
  t.join();
  // A polling wait would burn most of the 400 ms.
  EXPECT_LT(cpu, 40.0);
}

// Current() is the queue of the test's own thread, so items posted from another thread run here,
// inside ProcessPending, in the order they were posted. Each of the three Posts calls the wake-up
// once and sets WorkEvent. A run that serves items clears the event and returns true; an empty run
// returns false. The wake-up is removed at the end because it captures a local counter by
// reference.
TEST(MessageQueue, PostRunsOnOwnerInOrderAndWakesUp) {
  auto q = TMessageQueue::Current();
  std::atomic<int> wakeups{0};
  q->SetWakeup([&] { ++wakeups; });
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) q->Post([&seen, i] { seen.push_back(i); });
  });
  poster.join();
  EXPECT_TRUE(q->WorkEvent().IsSet());
  EXPECT_TRUE(q->ProcessPending());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(wakeups.load(), 3);
  EXPECT_FALSE(q->WorkEvent().IsSet());
  EXPECT_FALSE(q->ProcessPending());
  q->SetWakeup(nullptr);
}

// An item that raises ends the run. What the batch still held goes back, in order, and the
// wake-up is called for it as for a Post, so a message loop comes back to serve it.
TEST(MessageQueue, ItemsLeftByARaisingItemAreQueuedAgainAndWakeTheLoop) {
  // Trace of the first case: 0 runs, the raising item ends the run, and 2 and 3 are queued again
  // with one wake-up. The next run then gives 0, 2, 3. When the raising item is last, nothing is
  // left, so there is no wake-up and WorkEvent stays clear.
  constexpr int kRaise = -1;
  struct Case {
    const char* name;
    std::vector<int> items;  // kRaise: the item raises
    std::vector<int> firstRun;
    int wakeups;  // by the raising run
  };
  const std::vector<Case> cases = {
      {"items after it", {0, kRaise, 2, 3}, {0}, 1},
      {"raising first", {kRaise, 1}, {}, 1},
      {"raising last", {0, 1, kRaise}, {0, 1}, 0},
  };
  auto q = TMessageQueue::Current();
  std::atomic<int> wakeups{0};
  q->SetWakeup([&] { ++wakeups; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> seen;
    for (int item : c.items) {
      q->Post([&seen, item] {
        if (item == kRaise) throw std::runtime_error("item failed");
        seen.push_back(item);
      });
    }
    // Taken per case because the counter keeps growing across cases, and each Post adds to it as
    // well.
    const int before = wakeups.load();
    EXPECT_THROW(q->ProcessPending(), std::runtime_error);
    EXPECT_EQ(seen, c.firstRun);
    EXPECT_EQ(wakeups.load() - before, c.wakeups);
    EXPECT_EQ(q->WorkEvent().IsSet(), c.wakeups > 0);
    // The next run serves the rest in order and needs no further wake-up.
    q->ProcessPending();
    std::vector<int> all;
    for (int item : c.items)
      if (item != kRaise) all.push_back(item);
    EXPECT_EQ(seen, all);
    EXPECT_EQ(wakeups.load() - before, c.wakeups);
    EXPECT_FALSE(q->WorkEvent().IsSet());
  }
  q->SetWakeup(nullptr);
}

// Send blocks the sending thread until the owner runs the item, then raises the item's exception
// again in the sender. The owner serves its queue through WaitServing, 20 ms at a time, until the
// sender reports the catch.
TEST(MessageQueue, SendCarriesTheExceptionBack) {
  auto q = TMessageQueue::Current();
  std::atomic<bool> caught{false};
  std::thread sender([&] {
    try {
      q->Send([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  // Nobody sets this event; it only gives WaitServing something to wait on, so each call returns
  // after its timeout.
  auto never = CreateEvent(true, false);
  while (!caught) q->WaitServing(*never, 20);
  sender.join();
  EXPECT_TRUE(caught);
}

// The thread is created suspended: 30 ms later its body still has not run. WaitFor blocks the
// creator, but it has to serve the body's Synchronize or neither side could go on. The hand-over
// running on the owner's thread id shows where it was served. The inner scope destroys the thread
// before the checks.
TEST(Thread, SuspendedUntilStartAndSynchronizeServedWhileWaitingForIt) {
  std::atomic<bool> ran{false};
  bool handedOver = false;
  auto owner = std::this_thread::get_id();
  std::thread::id ranOn;
  {
    FnThread t([&](FnThread& self) {
      ran = true;
      // The creator is blocked in WaitFor: the hand-over must still be served.
      self.Synchronize([&] {
        handedOver = true;
        ranOn = std::this_thread::get_id();
      });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran.load()) << "ran before Start";
    t.Start();
    t.WaitFor();
  }
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(handedOver);
  EXPECT_EQ(ranOn, owner);
}

TEST(Thread, NeverStartedThreadEndsWithoutRunning) {
  std::atomic<bool> ran{false};
  { FnThread t([&](FnThread&) { ran = true; }); }
  EXPECT_FALSE(ran.load());
}

// An exception thrown by the body does not leave the worker thread. The thread still ends as
// finished, and the exception is kept for FatalException.
TEST(Thread, ExceptionEndsBodyAndIsKept) {
  FnThread t([](FnThread&) { throw std::runtime_error("out"); });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.FatalException() != nullptr);
}

// Waiting for started makes sure Terminate comes while the body is already looping, so the body
// ends only because it sees Terminated() turn true.
TEST(Thread, TerminateIsSeenByTheBody) {
  auto started = CreateEvent(true, false);
  FnThread t([&](FnThread& self) {
    started->Set();
    while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  t.Start();
  WaitForSingleObject(started, INFINITE);
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

// The procedure runs on the owner's thread, and InSendMessage reports a send from another thread.
// ReplyMessage hands 7 + (WM_USER + 1) to the sender at once. The procedure then waits up to 200 ×
// 5 ms = 1 s to see the sender already free, and its later return of 999 is not what the sender
// gets.
TEST(MessageTarget, SentFromAnotherThreadRunsOnOwnerAndReplyReleasesEarly) {
  auto owner = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> senderReleased{false};
  bool inSendDuringProc = false, releasedBeforeProcEnded = false;
  TMessageTarget target([&](uint32_t msg, uintptr_t w, intptr_t) -> intptr_t {
    ranOn = std::this_thread::get_id();
    inSendDuringProc = InSendMessage();
    ReplyMessage(static_cast<intptr_t>(msg + w));
    // The sender is free now, before this procedure ends.
    for (int i = 0; i < 200 && !senderReleased; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    releasedBeforeProcEnded = senderReleased.load();
    return 999;
  });
  intptr_t reply = -1;
  std::thread sender([&] {
    reply = SendMessage(target, WM_USER + 1, 7, 0);
    senderReleased = true;
  });
  auto q = TMessageQueue::Current();
  auto never = CreateEvent(true, false);
  while (!senderReleased) q->WaitServing(*never, 20);
  sender.join();
  EXPECT_EQ(ranOn, owner);
  EXPECT_TRUE(inSendDuringProc);
  EXPECT_TRUE(releasedBeforeProcEnded);
  EXPECT_EQ(reply, static_cast<intptr_t>(WM_USER + 1 + 7));
}

// A send from the owner's own thread calls the procedure directly, so InSendMessage is false.
// inSend starts true, which shows the procedure actually ran and overwrote it.
TEST(MessageTarget, DirectCallOnOwnerIsNotAnInterThreadSend) {
  bool inSend = true;
  TMessageTarget target([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    inSend = InSendMessage();
    return 5;
  });
  EXPECT_EQ(SendMessage(target, 1, 0, 0), 5);
  EXPECT_FALSE(inSend);
}

// The sender blocks in SendMessage while its message waits in the owner's queue, which WorkEvent
// being set shows. Destroying the target without serving the queue must release the sender with a
// reply of 0.
TEST(MessageTarget, DestroyedTargetReleasesWaitingSender) {
  auto target = std::make_unique<TMessageTarget>([](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
  std::atomic<bool> done{false};
  intptr_t reply = -1;
  std::thread sender([&] {
    reply = SendMessage(*target, 1, 0, 0);
    done = true;
  });
  // Let the message get queued, then destroy the target without serving the queue.
  while (!TMessageQueue::Current()->WorkEvent().IsSet()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The queued item stays in the queue; the ProcessPending at the end drains it once the target is
  // gone.
  target.reset();
  sender.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(reply, 0);
  TMessageQueue::Current()->ProcessPending();  // the stale item runs nothing
}
