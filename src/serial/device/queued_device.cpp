// The calls of the driver model and its queues of pending transfers.
#include "serial/device/queued_device.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "runtime/lasterror.h"
#include "serial/device/dcb_check.h"

namespace comm {

namespace {

using Clock = std::chrono::steady_clock;
// The largest time point, so a deadline set to it can never be reached by the clock.
constexpr Clock::time_point kNever = Clock::time_point::max();

// These bits only widen kValidEvents so SetCommMask accepts them; nothing in this file raises
// them.
constexpr uint32_t EV_PERR = 0x0200, EV_EVENT1 = 0x0800, EV_EVENT2 = 0x1000;
// A mask with any bit outside this set makes SetCommMask fail before it takes the lock.
constexpr uint32_t kValidEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK |
                                  EV_ERR | EV_RING | EV_PERR | EV_RX80FULL | EV_EVENT1 | EV_EVENT2;
constexpr uint32_t kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// Sets the thread's last error and returns false, so each refusal can be written as return
// Fail(code).
bool Fail(uint32_t error) {
  rtl::SetLastError(error);
  return false;
}

// Runs an overlapped start on a record of its own and waits for it: the call without a record.
template <class Start>
bool RunWithOwnRecord(Device& device, uint32_t* done, Start&& start) {
  // The record lives on this stack frame, so the call must not return while it is still in flight.
  OVERLAPPED own;
  own.hEvent = rtl::CreateEvent(true, false);
  uint32_t n = 0;
  bool ok = start(&own, &n);
  // Only a pending start is waited for; an immediate success or any other failure returns as it
  // is.
  if (!ok && rtl::GetLastError() == rtl::ERROR_IO_PENDING) ok = device.GetOverlappedResult(&own, &n, true);
  // done is written even on failure; it then holds whatever n reached, possibly 0.
  if (done) *done = n;
  return ok;
}

}  // namespace

// --- Operations on the queues -----------------------------------------------------------------

void QueuedDevice::FinishRead(ReadOp& r, uint32_t error) { CompleteOperation(r.ov, error, r.got); }

// A write ended early reports the bytes already sent, not 0.
void QueuedDevice::FinishWrite(WriteOp& w, uint32_t error) { CompleteOperation(w.ov, error, w.done); }

// Reads already partly filled end with the caller's error too; their byte counts still travel in
// the record.
void QueuedDevice::AbortReads(uint32_t error) {
  for (ReadOp& r : reads_) FinishRead(r, error);
  reads_.clear();
}

void QueuedDevice::AbortWrites(uint32_t error) {
  for (WriteOp& w : writes_) FinishWrite(w, error);
  writes_.clear();
}

// The events are stored through the caller's pointer before the record completes; wait_ must be
// set, and clearing it lets a new WaitCommEvent start.
void QueuedDevice::EndWait(uint32_t error, uint32_t events) {
  *wait_->mask = events;
  CompleteOperation(wait_->ov, error, 0);
  wait_.reset();
}

// Only the front read takes bytes, so reads fill strictly in the order they were queued.
void QueuedDevice::ServeReads() {
  bool took = false;
  const Clock::time_point now = Clock::now();
  while (!reads_.empty()) {
    ReadOp& r = reads_.front();
    if (!r.active) {
      r.active = true;
      // The rule and total deadline are fixed when a read first reaches the front, so
      // SetCommTimeouts later does not change that read.
      r.rule = ReadRuleFor(timeouts_, r.count);
      // Example: a total of 500 ms gives now plus 500 ms; no total gives kNever.
      r.totalDeadline = r.rule.total ? now + *r.rule.total : kNever;
    }
    // Copies at most the bytes still missing; 0 when the queue is empty.
    size_t n = input_.Read(r.buffer + r.got, r.count - r.got);
    if (n > 0) {
      r.got += static_cast<uint32_t>(n);
      // Every read served in one pass gets the same now, taken once before the loop.
      r.lastArrival = now;
      took = true;
    }
    // Immediate ends even with 0 bytes; FirstByte ends with any byte. Example: count 10,
    // FirstByte, 3 bytes queued: got is 3 and the read is done.
    const bool done = r.got == r.count || r.rule.mode == ReadRule::Mode::Immediate ||
                      (r.rule.mode == ReadRule::Mode::FirstByte && r.got > 0);
    // While the line is up, an unfinished front read stops the loop and later reads keep waiting;
    // a lost line drains the whole queue.
    if (!done && !lost_) break;
    // Once the line is gone nothing more can come: a read ends with what the queue held.
    FinishRead(r, done || r.got > 0 ? 0 : rtl::ERROR_DEVICE_NOT_CONNECTED);
    reads_.pop_front();
  }
  // Flow, transmit and replanning are touched only when bytes actually left the input queue.
  if (took) QueueShrank();
}

// The input queue has shrunk, so input flow may turn back on, and held writes are retried.
void QueuedDevice::QueueShrank() {
  UpdateInputFlow();
  if (!WritesIdle()) TryTransmit();
  Replan();
}

// Hysteresis: flow goes off when free space falls to XoffLim or below, and back on only when the
// queue holds at most XonLim bytes and more than XoffLim are free. Example: XoffLim 512, XonLim
// 2048 gives off at 512 free, on again at 2048 queued or fewer.
void QueuedDevice::UpdateInputFlow() {
  bool on = inputFlowOn_;
  if (on && input_.Free() <= dcb_.XoffLim) {
    on = false;
  } else if (!on && input_.Size() <= dcb_.XonLim && input_.Free() > dcb_.XoffLim) {
    on = true;
  }
  if (on == inputFlowOn_) return;
  // The state is tracked in every mode, but only the handshake modes tell the backend.
  inputFlowOn_ = on;
  if (dcb_.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb_.fRtsControl == RTS_CONTROL_HANDSHAKE)
    InputFlowChanged(on);
}

void QueuedDevice::Receive(const uint8_t* data, size_t n) {
  if (n == 0) return;
  const size_t before = input_.Size();
  // The event character is searched for only while EV_RXFLAG is in the mask.
  const bool scanFlag = (mask_ & EV_RXFLAG) != 0;
  const uint8_t flag = static_cast<uint8_t>(dcb_.EvtChar);
  uint32_t events = 0;
  size_t offered = 0, queued = 0;
  // Only bytes the queue accepted are scanned; offered against queued later shows overflow.
  auto put = [&](const uint8_t* p, size_t len) {
    size_t w = input_.Write(p, len);
    offered += len;
    queued += w;
    if (scanFlag && w > 0 && std::memchr(p, flag, w)) events |= EV_RXFLAG;
  };
  // With fNull every zero byte is dropped: data is split at each NUL and the runs between are
  // queued. Example: A, 0, 0, B queues A, then B.
  if (!dcb_.fNull) {
    put(data, n);
  } else {
    const uint8_t* p = data;
    const uint8_t* end = data + n;
    while (p < end) {
      auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
      const uint8_t* stop = nul ? nul : end;
      if (stop > p) put(p, static_cast<size_t>(stop - p));
      p = nul ? nul + 1 : end;
    }
  }
  // Any byte refused by a full queue sets CE_RXOVER; dropped NULs were never offered, so they do
  // not count.
  if (queued < offered) errors_ |= CE_RXOVER;
  // Only real growth raises EV_RXCHAR, so data made only of NULs, or wholly refused, raises
  // nothing.
  if (input_.Size() > before) events |= EV_RXCHAR;
  // Dividing first keeps the product small. Example: capacity 4096 gives 409 * 8 = 3272, and the
  // event fires only on crossing that mark.
  const size_t full80 = input_.Capacity() / 10 * 8;
  if (before < full80 && input_.Size() >= full80) events |= EV_RX80FULL;
  // Events go out before reads take bytes, and flow is updated last, from what the reads left.
  RaiseEvents(events);
  ServeReads();
  UpdateInputFlow();
}

// Events outside the mask are dropped. A pending wait gets the rest at once; otherwise they gather
// in kept_ for the next WaitCommEvent.
void QueuedDevice::RaiseEvents(uint32_t events) {
  events &= mask_;
  if (events == 0) return;
  if (wait_) {
    EndWait(0, events);
  } else {
    kept_ |= events;
  }
}

// Errors gather until ClearCommError reads and clears them. CE_RXOVER alone raises no event. With
// fAbortOnError every transfer ends, and StartRefusal refuses new ones until the errors are
// cleared.
void QueuedDevice::AddErrors(uint32_t ce, bool raiseEvents) {
  if (ce == 0) return;
  errors_ |= ce;
  uint32_t events = 0;
  if (ce & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) events |= EV_ERR;
  if (ce & CE_BREAK) events |= EV_BREAK;
  if (raiseEvents) RaiseEvents(events);
  if (dcb_.fAbortOnError) {
    AbortReads(rtl::ERROR_OPERATION_ABORTED);
    AbortWrites(rtl::ERROR_OPERATION_ABORTED);
  }
}

// Repeat calls do nothing. The input queue is kept, so reads and ClearCommError can still drain
// it.
void QueuedDevice::DeviceLost() {
  if (lost_) return;
  lost_ = true;
  AbortReads(rtl::ERROR_DEVICE_NOT_CONNECTED);
  AbortWrites(rtl::ERROR_DEVICE_NOT_CONNECTED);
  if (wait_) EndWait(rtl::ERROR_DEVICE_NOT_CONNECTED, 0);
  priority_.reset();
  txActive_ = false;
  Replan();
}

// SendPriority below 0 means the line is lost, above 0 means the character went out; at 0 it stays
// held, and the loop below sends no write while it does.
void QueuedDevice::TryTransmit() {
  if (inTransmit_) {
    // Reached again from inside a transmission (the loopback receives what it sends).
    transmitAgain_ = true;
    return;
  }
  inTransmit_ = true;
  bool lost = false;
  do {
    transmitAgain_ = false;
    if (priority_ && !lost_) {
      int r = SendPriority(*priority_);
      if (r < 0) {
        lost = true;
      } else if (r > 0) {
        priority_.reset();
        txActive_ = true;
      }
    }
    while (!lost && !lost_ && !priority_ && !writes_.empty()) {
      WriteOp& w = writes_.front();
      if (!w.active) {
        w.active = true;
        // The write deadline, like a read's, is fixed when the write first reaches the front.
        auto total = WriteTotalFor(timeouts_, w.count);
        w.deadline = total ? Clock::now() + *total : kNever;
      }
      // A zero-length write completes at once.
      if (w.done < w.count) {
        OVERLAPPED* ov = w.ov;
        // Transmit can re-enter this object and end writes, so w may be stale; the record pointer
        // is used to find the write again.
        size_t n = Transmit(w.data + w.done, w.count - w.done, lost);
        if (writes_.empty() || writes_.front().ov != ov) continue;  // ended meanwhile
        WriteOp& same = writes_.front();
        same.done += static_cast<uint32_t>(n);
        if (n > 0) txActive_ = true;
        // A partly sent write stays at the front and continues on the next TryTransmit.
        if (lost || same.done < same.count) break;
      }
      FinishWrite(writes_.front(), 0);
      writes_.pop_front();
    }
  } while (transmitAgain_ && !lost && !lost_);
  inTransmit_ = false;
  if (lost) {
    DeviceLost();
    return;
  }
  if (WritesIdle()) CheckTxEmpty();
  Replan();  // output under way may need the watcher (output empty, RTS toggle, DSR hold)
}

// Fires EV_TXEMPTY once per burst: only after something was sent, with WritesIdle true and the
// line's own queue empty. Clearing txActive_ keeps it from firing twice.
void QueuedDevice::CheckTxEmpty() {
  if (!txActive_ || !WritesIdle() || lost_) return;
  if (!(mask_ & EV_TXEMPTY)) return;  // an event outside the mask is not kept anyway
  if (LineOutQueue() != 0) return;
  txActive_ = false;
  RaiseEvents(EV_TXEMPTY);
}

// Linear search; a record found here is still in flight.
bool QueuedDevice::OwnsOperation(const OVERLAPPED* ov) const {
  if (wait_ && wait_->ov == ov) return true;
  for (const ReadOp& r : reads_)
    if (r.ov == ov) return true;
  for (const WriteOp& w : writes_)
    if (w.ov == ov) return true;
  return false;
}

// Closing takes precedence over a lost line, and a lost line over abort-on-error. readable lets a
// read start on a lost line while input remains.
uint32_t QueuedDevice::StartRefusal(bool readable) const {
  if (closing_) return rtl::ERROR_INVALID_HANDLE;
  if (lost_ && !readable) return rtl::ERROR_DEVICE_NOT_CONNECTED;
  if (dcb_.fAbortOnError && errors_ != 0) return rtl::ERROR_OPERATION_ABORTED;
  return 0;
}

// A record still queued reports pending; otherwise it already completed, and its stored status and
// count become a synchronous result.
bool QueuedDevice::ResultOfStart(OVERLAPPED* ov, uint32_t* done) {
  if (OwnsOperation(ov)) {
    Replan();
    return Fail(rtl::ERROR_IO_PENDING);
  }
  const uint32_t error = ov->Internal.load(std::memory_order_relaxed);
  if (done) *done = ov->InternalHigh.load(std::memory_order_relaxed);
  return error == 0 ? true : Fail(error);
}

// --- The calls --------------------------------------------------------------------------------

bool QueuedDevice::SetupComm(uint32_t inQueue, uint32_t outQueue) {
  // Both sizes are checked against the input limit, but only the input queue is resized, to at
  // least kMinInputQueue.
  if (inQueue > kMaxInputQueue || outQueue > kMaxInputQueue) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  try {
    input_.Reserve(std::max<size_t>(kMinInputQueue, inQueue));
  } catch (const std::bad_alloc&) {
    return Fail(rtl::ERROR_NOT_ENOUGH_MEMORY);
  }
  return true;
}

bool QueuedDevice::GetCommState(DCB* dcb) {
  if (!dcb) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  *dcb = dcb_;
  return true;
}

bool QueuedDevice::SetCommState(const DCB& dcb) {
  // Checked before locking. ApplyLine gets the old DCB only once one has been set.
  if (uint32_t e = CheckDcb(dcb)) return Fail(e);
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  if (uint32_t e = ApplyLine(dcb, dcbSet_ ? &dcb_ : nullptr)) {
    if (e == rtl::ERROR_DEVICE_NOT_CONNECTED) DeviceLost();
    return Fail(e);
  }
  dcb_ = dcb;
  // The stored copy's length is set to sizeof(DCB) whatever the caller passed.
  dcb_.DCBlength = sizeof(DCB);
  dcbSet_ = true;
  if (!WritesIdle()) TryTransmit();  // a flow setting may release held output
  Replan();
  return true;
}

bool QueuedDevice::GetCommTimeouts(COMMTIMEOUTS* timeouts) {
  if (!timeouts) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  *timeouts = timeouts_;
  return true;
}

bool QueuedDevice::SetCommTimeouts(const COMMTIMEOUTS& timeouts) {
  if (!TimeoutsValid(timeouts)) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  timeouts_ = timeouts;  // for the transfers that start from now on
  return true;
}

bool QueuedDevice::GetCommMask(uint32_t* mask) {
  if (!mask) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  *mask = mask_;
  return true;
}

bool QueuedDevice::SetCommMask(uint32_t mask) {
  if (mask & ~kValidEvents) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  mask_ = mask;
  // A new mask discards kept events and ends a pending wait successfully with an empty event set.
  kept_ = 0;
  if (wait_) EndWait(0, 0);
  MaskChanged();
  Replan();
  return true;
}

bool QueuedDevice::WaitCommEvent(uint32_t* mask, OVERLAPPED* ov) {
  if (!ov) return RunWithOwnRecord(*this, nullptr, [&](OVERLAPPED* own, uint32_t*) { return WaitCommEvent(mask, own); });
  std::lock_guard lock(mu_);
  // A busy record fails plainly, leaving its status alone; later refusals go through FailStart
  // with the record.
  if (OwnsOperation(ov)) return Fail(rtl::ERROR_INVALID_PARAMETER);  // the record is busy
  if (!mask || wait_) return FailStart(ov, rtl::ERROR_INVALID_PARAMETER);
  // Kept events are handed out even on a lost line. Abort-on-error never stops a wait from
  // starting.
  if (kept_ == 0) {
    if (uint32_t e = StartRefusal(false); e && e != rtl::ERROR_OPERATION_ABORTED) return FailStart(ov, e);
  }
  if (mask_ == 0) return FailStart(ov, rtl::ERROR_INVALID_PARAMETER);
  BeginOperation(ov);
  // Kept events complete the wait at once and are cleared.
  if (kept_ != 0) {
    *mask = kept_;
    kept_ = 0;
    CompleteOperation(ov, 0, 0);
    return true;
  }
  wait_ = WaitOp{ov, mask};
  return Fail(rtl::ERROR_IO_PENDING);
}

bool QueuedDevice::ReadFile(void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* ov) {
  if (!ov)
    return RunWithOwnRecord(*this, done, [&](OVERLAPPED* own, uint32_t* n) { return ReadFile(buffer, count, n, own); });
  std::lock_guard lock(mu_);
  if (OwnsOperation(ov)) return Fail(rtl::ERROR_INVALID_PARAMETER);
  if (!buffer && count) return FailStart(ov, rtl::ERROR_INVALID_PARAMETER);
  // A read may start on a lost line while queued input remains.
  if (uint32_t e = StartRefusal(!input_.Empty())) return FailStart(ov, e);
  BeginOperation(ov);
  // Joins behind earlier reads; ServeReads may finish it at once, and ResultOfStart reports
  // completed or pending.
  ReadOp& r = reads_.emplace_back();
  r.ov = ov;
  r.buffer = static_cast<uint8_t*>(buffer);
  r.count = count;
  ServeReads();
  return ResultOfStart(ov, done);
}

bool QueuedDevice::WriteFile(const void* buffer, uint32_t count, uint32_t* done, OVERLAPPED* ov) {
  if (!ov)
    return RunWithOwnRecord(*this, done, [&](OVERLAPPED* own, uint32_t* n) { return WriteFile(buffer, count, n, own); });
  std::lock_guard lock(mu_);
  if (OwnsOperation(ov)) return Fail(rtl::ERROR_INVALID_PARAMETER);
  if (!buffer && count) return FailStart(ov, rtl::ERROR_INVALID_PARAMETER);
  if (uint32_t e = StartRefusal(false)) return FailStart(ov, e);
  BeginOperation(ov);
  WriteOp& w = writes_.emplace_back();
  w.ov = ov;
  w.data = static_cast<const uint8_t*>(buffer);
  w.count = count;
  TryTransmit();
  return ResultOfStart(ov, done);
}

bool QueuedDevice::PurgeComm(uint32_t flags) {
  if (flags & ~kPurgeFlags) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  // Aborts run before clears. Clearing the input counts a purge and calls QueueShrank, so input
  // flow can turn back on.
  if (flags & PURGE_TXABORT) AbortWrites(rtl::ERROR_OPERATION_ABORTED);
  if (flags & PURGE_RXABORT) AbortReads(rtl::ERROR_OPERATION_ABORTED);
  if (flags & PURGE_TXCLEAR) PurgeLine(PURGE_TXCLEAR);
  if (flags & PURGE_RXCLEAR) {
    input_.Clear();
    ++purges_;
    PurgeLine(PURGE_RXCLEAR);
    QueueShrank();
  }
  if (!WritesIdle()) TryTransmit();
  Replan();
  return true;
}

// Errors stay readable after a loss as long as input remains.
bool QueuedDevice::ClearCommError(uint32_t* errors, COMSTAT* stat) {
  std::lock_guard lock(mu_);
  if (lost_ && input_.Empty()) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  if (!lost_) RefreshErrors();
  if (errors) *errors = errors_;
  errors_ = 0;
  if (stat) {
    // Hold bits from LineHoldFlags: bit 0 CTS, 1 DSR, 2 RLSD, 3 XOFF hold, 4 XOFF sent.
    const uint32_t hold = lost_ ? 0 : LineHoldFlags();
    COMSTAT s{};
    s.fCtsHold = hold & 1;
    s.fDsrHold = (hold >> 1) & 1;
    s.fRlsdHold = (hold >> 2) & 1;
    s.fXoffHold = (hold >> 3) & 1;
    s.fXoffSent = (hold >> 4) & 1;
    s.fTxim = priority_ ? 1 : 0;
    s.cbInQue = static_cast<uint32_t>(input_.Size());
    uint64_t out = lost_ ? 0 : LineOutQueue();
    // Adds the unsent bytes of queued writes. Example: 100 bytes in the line's queue plus a
    // 50-byte write with 20 done gives 130.
    for (const WriteOp& w : writes_) out += w.count - w.done;
    s.cbOutQue = static_cast<uint32_t>(std::min<uint64_t>(out, UINT32_MAX));
    *stat = s;
  }
  return true;
}

bool QueuedDevice::GetCommModemStatus(uint32_t* status) {
  if (!status) return Fail(rtl::ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  // A not-connected reply from the backend marks the device lost, so every pending transfer ends.
  if (uint32_t e = ModemStatus(status)) {
    if (e == rtl::ERROR_DEVICE_NOT_CONNECTED) DeviceLost();
    return Fail(e);
  }
  return true;
}

bool QueuedDevice::EscapeCommFunction(uint32_t function) {
  switch (function) {
    // Unknown codes fail before the lock is taken.
    case SETXOFF: case SETXON: case SETRTS: case CLRRTS: case SETDTR: case CLRDTR: case SETBREAK: case CLRBREAK:
      break;
    default:
      return Fail(rtl::ERROR_INVALID_PARAMETER);
  }
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  // A line that flow control drives cannot be set by hand, as on the platform.
  if ((function == SETRTS || function == CLRRTS) &&
      (dcb_.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb_.fRtsControl == RTS_CONTROL_TOGGLE))
    return Fail(rtl::ERROR_INVALID_PARAMETER);
  if ((function == SETDTR || function == CLRDTR) && dcb_.fDtrControl == DTR_CONTROL_HANDSHAKE)
    return Fail(rtl::ERROR_INVALID_PARAMETER);
  if (uint32_t e = Escape(function)) {
    if (e == rtl::ERROR_DEVICE_NOT_CONNECTED) DeviceLost();
    return Fail(e);
  }
  if (!WritesIdle()) TryTransmit();
  Replan();
  return true;
}

bool QueuedDevice::TransmitCommChar(char c) {
  std::lock_guard lock(mu_);
  if (lost_) return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  // Only one priority character at a time.
  if (priority_) return Fail(rtl::ERROR_NOT_READY);  // the previous one has not gone out yet
  int r = SendPriority(static_cast<uint8_t>(c));
  if (r < 0) {
    DeviceLost();
    return Fail(rtl::ERROR_DEVICE_NOT_CONNECTED);
  }
  if (r > 0) {
    txActive_ = true;
    CheckTxEmpty();
  } else {
    // Held until TryTransmit can send it; no write goes out before it.
    priority_ = static_cast<uint8_t>(c);  // ahead of every pending write
  }
  Replan();
  return true;
}

// Removed without CompleteOperation, so nothing here writes the record's status. Only removing the
// front read or write restarts service, since only the front takes data.
void QueuedDevice::Cancel(OVERLAPPED* ov) {
  std::lock_guard lock(mu_);
  if (wait_ && wait_->ov == ov) wait_.reset();
  auto r = std::find_if(reads_.begin(), reads_.end(), [&](const ReadOp& op) { return op.ov == ov; });
  if (r != reads_.end()) {
    const bool front = r == reads_.begin();
    reads_.erase(r);
    if (front) ServeReads();
  }
  auto w = std::find_if(writes_.begin(), writes_.end(), [&](const WriteOp& op) { return op.ov == ov; });
  if (w != writes_.end()) {
    const bool front = w == writes_.begin();
    writes_.erase(w);
    if (front) TryTransmit();
  }
  Replan();
}

void QueuedDevice::Close() {
  {
    std::lock_guard lock(mu_);
    // closed_ makes repeat calls return; closing_ makes StartRefusal refuse new transfers.
    if (closed_) return;
    closed_ = true;
    closing_ = true;
    AbortReads(rtl::ERROR_OPERATION_ABORTED);
    AbortWrites(rtl::ERROR_OPERATION_ABORTED);
    if (wait_) EndWait(rtl::ERROR_OPERATION_ABORTED, 0);
    priority_.reset();
    Wake();
  }
  // Joined outside the lock, so the io thread can still take mu_ while it finishes; CloseLine runs
  // only after that thread is gone.
  if (io_.joinable()) io_.join();
  CloseLine();
}

}  // namespace comm
