/*
 * Keeps one queue of closures per thread, owned by the thread that first asks for it. Post appends
 * an item, sets the work event and calls the wakeup hook. Send runs the item at once on the owner
 * thread; from any other thread it posts the item and blocks until it has run, rethrowing its
 * exception. The owner drains the queue with ProcessPending. WaitServing waits on an event while
 * still running posted work.
 */
#include "runtime/messagequeue.h"

#include <atomic>
#include <chrono>
#include <exception>

namespace rtl {

namespace {

// Numbers threads from 1 in the order they first call it; a thread keeps its number.
uint64_t CurrentThreadNumber() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1);
  return number;
}

}  // namespace

TMessageQueue::TMessageQueue() : owner_(CurrentThreadNumber()) {}

std::shared_ptr<TMessageQueue> TMessageQueue::Current() {
  // One queue per thread, made on that thread's first call, so its owner is that thread.
  thread_local std::shared_ptr<TMessageQueue> queue(new TMessageQueue());
  return queue;
}

bool TMessageQueue::IsOwnerThread() const { return CurrentThreadNumber() == owner_; }

void TMessageQueue::Post(std::function<void()> fn) {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(fn));
    work_.Set();
    // The hook is copied under the lock and called after the lock is released, so it runs without
    // mutex_ held.
    wakeup = wakeup_;
  }
  if (wakeup) wakeup();
}

void TMessageQueue::Send(std::function<void()> fn) {
  // On the owner thread the call runs at once, since waiting for its own queue to be served would
  // never end.
  if (IsOwnerThread()) {
    fn();
    return;
  }
  // The state is shared so that the item stays valid if this thread is released early.
  struct Call {
    std::function<void()> fn;
    std::exception_ptr error;
    TEvent done{true, false};
  };
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  Post([call] {
    try {
      call->fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    call->done.Set();
  });
  WaitForSingleObject(call->done, INFINITE);
  if (call->error) std::rethrow_exception(call->error);
}

bool TMessageQueue::ProcessPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // The whole queue is taken at once and run without the lock; items posted meanwhile wait for
    // the next call.
    batch.swap(items_);
    work_.Reset();
  }
  bool ran = false;
  while (!batch.empty()) {
    auto fn = std::move(batch.front());
    batch.pop_front();
    ran = true;
    try {
      fn();
    } catch (...) {
      // Put back what is left, in order, and wake the loop for it as a Post would; then let
      // the error reach the loop's guard.
      std::function<void()> wakeup;
      {
        std::lock_guard lock(mutex_);
        // Pushed to the front from the back, so the rest keep their order ahead of items posted
        // during the run.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) items_.push_front(std::move(*it));
        if (!items_.empty()) {
          work_.Set();
          wakeup = wakeup_;
        }
      }
      if (wakeup) wakeup();
      throw;
    }
  }
  return ran;
}

void TMessageQueue::SetWakeup(std::function<void()> wakeup) {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    wakeup_ = wakeup;
    pending = !items_.empty();
  }
  // Items posted before a hook was set are signalled as soon as one is set.
  if (pending && wakeup) wakeup();
}

uint32_t TMessageQueue::WaitServing(TEvent& event, uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  TEvent* handles[] = {&event, &work_};
  for (;;) {
    uint32_t left = INFINITE;
    if (timeoutMs != INFINITE) {
      auto now = Clock::now();
      // The time left is recomputed each pass and rounded up, so 2.3 ms left waits 3 ms rather
      // than waking early.
      left = now >= deadline ? 0
                             : static_cast<uint32_t>(
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    uint32_t r = WaitForMultipleObjects(std::span<TEvent* const>(handles), left);
    if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0;
    if (r == WAIT_OBJECT_0 + 1) {
      // Work arriving during the wait is run here, then the wait resumes.
      ProcessPending();
      continue;
    }
    // Any other result from the wait is reported as a timeout.
    return WAIT_TIMEOUT;
  }
}

}  // namespace rtl
