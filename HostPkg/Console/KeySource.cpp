/*
 * Hands keys to the console whenever it asks, either from a parsed script or from the bytes of a
 * descriptor. The script side walks Items_ with Next_ and holds back at a delay until enough
 * outputs, stalls or waits have been counted. Its pointer reports go to a queue of their own,
 * which counts as unread input until TakePointer empties it. The descriptor side reads bytes into
 * the decoder, settles a sequence that stays incomplete, and then takes finished keys out. On both
 * sides Wait only says whether asking again is worthwhile, and Arrive does the handing over.
 */
#include "KeySource.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace Host::Console {

namespace {
constexpr size_t kReadChunk = 256;

UINT64 RealNowNs() {
  return (UINT64)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ToPollMs(UINT64 TimeoutNs) {
  if (TimeoutNs == kForever) {
    return -1;
  }
  // Rounds up, so a wait of 1 ns becomes 1 ms and not a poll that returns at once, while 0 stays
  // 0. The cap of a minute means a long wait can return early, and the caller has to ask again.
  UINT64 Ms = (TimeoutNs + 999'999) / 1'000'000;
  return Ms > 60'000 ? 60'000 : (int)Ms;
}
}  // namespace

// ---------------------------------------------------------------------------
// Scripted keys
// ---------------------------------------------------------------------------
ScriptSource::ScriptSource(std::vector<ScriptItem> Items, std::function<UINT64()> StallCount,
                           std::function<UINT64()> VirtualNow)
    : Items_(std::move(Items)), StallCount_(std::move(StallCount)),
      VirtualNow_(std::move(VirtualNow)) {
  StartDelay();
}

// Only while a delay runs: steps count nothing else.
void ScriptSource::NoteVirtualTime() {
  if (!VirtualNow_ || !Delaying_) {
    return;
  }
  UINT64 Now = VirtualNow_();
  if (Now == SeenNow_) {
    return;
  }
  UINT64 Stalls = StallCount_ ? StallCount_() : 0;
  // A stall moves the virtual clock too, and is counted as a stall.
  if (Stalls == SeenStalls_) {
    // One step for a change of the clock, however far it moved.
    Steps_++;
  }
  SeenNow_ = Now;
  SeenStalls_ = Stalls;
}

void ScriptSource::Append(const std::vector<ScriptItem> &Items) {
  Items_.insert(Items_.end(), Items.begin(), Items.end());
  StartDelay();
}

void ScriptSource::StartDelay() {
  // Has to run whenever Next_ moves or items are added, because Deliver does not test for a delay
  // and would pass on its empty key. While Delaying_ is set, Items_[Next_] is that delay. A call
  // during a running delay changes nothing.
  if (Delaying_ || Next_ >= Items_.size() || !Items_[Next_].IsDelay) {
    return;
  }
  Delaying_ = true;
  Released_ = false;
  // The counters are never reset; a delay is measured as the difference from these starting
  // values.
  StepsAtStart_ = Steps_;
  StallsAtStart_ = StallCount_ ? StallCount_() : 0;
  SeenNow_ = VirtualNow_ ? VirtualNow_() : 0;
  SeenStalls_ = StallsAtStart_;
}

bool ScriptSource::DelayOver() const {
  if (Released_) {
    return true;
  }
  UINT64 Stalls = (StallCount_ ? StallCount_() : 0) - StallsAtStart_;
  // With After at 3, one output and two stalls since the start give 1 + 2 and end the delay. A
  // count of 0 is over at the first look.
  return (Steps_ - StepsAtStart_) + Stalls >= Items_[Next_].After;
}

void ScriptSource::Deliver(std::vector<EFI_KEY_DATA> &Out) {
  // A snapshot right after a delay waits for the next quiet poll.
  if (Items_[Next_].IsSnap) {
    return;
  }
  if (Items_[Next_].IsPointer) {
    Pointer_.push_back(Items_[Next_]);
  } else {
    Out.push_back(Items_[Next_].Key);
  }
  Next_++;
  StartDelay();
}

bool ScriptSource::TakePointer(ScriptItem &Report) {
  if (Pointer_.empty()) {
    return false;
  }
  Report = Pointer_.front();
  Pointer_.pop_front();
  return true;
}

void ScriptSource::Arrive(Arrival Point, bool QueueEmpty, std::vector<EFI_KEY_DATA> &Out) {
  // Comes before the delay is tested, so that virtual time passed since the last look already
  // counts.
  NoteVirtualTime();
  // A pointer report not yet read is unread input as a key is.
  QueueEmpty = QueueEmpty && Pointer_.empty();
  if (Point == Arrival::Output) {
    Steps_++;
  }
  // Delays in a row each wait their own count, from the end of the one
  // before.
  while (Delaying_) {
    if (!DelayOver()) {
      return;
    }
    Delaying_ = false;
    Next_++;
    StartDelay();
    // The item after a delay is delivered at any kind of arrival, even with keys unread. The
    // return keeps it to one item per call.
    if (!Delaying_ && Next_ < Items_.size()) {
      Deliver(Out);
      return;
    }
  }
  if (Point == Arrival::Poll && QueueEmpty) {
    // Snapshots in a row all run in this one quiet poll, and a key right behind them is delivered
    // in the same call. A delay behind them starts now and holds back the rest.
    while (Next_ < Items_.size() && Items_[Next_].IsSnap) {
      if (SnapHook_) {
        SnapHook_();
      }
      Next_++;
      StartDelay();
      if (Delaying_) {
        return;
      }
    }
  }
  if (Point == Arrival::Poll && QueueEmpty && Next_ < Items_.size()) {
    Deliver(Out);
  }
}

bool ScriptSource::Wait(UINT64 TimeoutNs) {
  if (Ended()) {
    return false;
  }
  NoteVirtualTime();
  if (!Delaying_ || DelayOver() || TimeoutNs == 0) {
    return true;
  }
  if (TimeoutNs == kForever) {
    // Makes DelayOver true at the next Arrive. StartDelay clears it again, so one endless wait
    // releases one delay.
    Released_ = true;
    return true;
  }
  // Nothing of the script can come sooner; the time that passes counts as
  // one step of the delay, as a stall would.
  std::this_thread::sleep_for(std::chrono::nanoseconds(TimeoutNs));
  Steps_++;
  return true;
}

bool ScriptSource::Ended() const {
  if (!Pointer_.empty()) {
    return false;
  }
  for (size_t I = Next_; I < Items_.size(); I++) {
    // Delays at the tail bring nothing and do not keep the script alive, but a snapshot still to
    // be run does.
    if (!Items_[I].IsDelay) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bytes from a descriptor
// ---------------------------------------------------------------------------
ByteSource::ByteSource(int Fd, Kind SourceKind, std::function<void()> OnQuit)
    : Fd_(Fd), Kind_(SourceKind), OnQuit_(std::move(OnQuit)) {}

bool ByteSource::Read(int TimeoutMs) {
  if (Closed_) {
    return false;
  }
  pollfd Poll = {Fd_, POLLIN, 0};
  int Ready = poll(&Poll, 1, TimeoutMs);
  if (Ready < 0) {
    if (errno != EINTR) {
      Closed_ = true;
    }
    return false;
  }
  if (Ready == 0) {
    return false;
  }
  // The descriptor is not open. Without closing the source, poll would report this at once on
  // every later call.
  if (Poll.revents & POLLNVAL) {
    Closed_ = true;
    return false;
  }
  UINT8 Buffer[kReadChunk];
  ssize_t Count = read(Fd_, Buffer, sizeof(Buffer));
  if (Count < 0) {
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      Closed_ = true;
    }
    return false;
  }
  if (Count == 0) {
    Closed_ = true;
    // The flush can complete keys although false is returned, so callers look for keys after a
    // failed Read too.
    Decoder_.Flush();
    return false;
  }
  Decoder_.Feed(Buffer, (size_t)Count, RealNowNs());
  return true;
}

void ByteSource::SettleEscape() {
  // Also covers a source closed by an error, where Read itself did not flush.
  if (Closed_) {
    Decoder_.Flush();
  } else {
    Decoder_.Settle(RealNowNs());
  }
}

bool ByteSource::Take(EFI_KEY_DATA &Key) {
  if (!Decoder_.Next(Key)) {
    return false;
  }
  // KeyForCharacter leaves 0x1C as a plain character, since its Ctrl range ends at 0x1A. The key
  // is still handed on after the callback.
  if (Kind_ == Kind::Terminal && Key.Key.ScanCode == SCAN_NULL && Key.Key.UnicodeChar == 0x1C &&
      OnQuit_) {
    OnQuit_();
  }
  return true;
}

void ByteSource::Arrive(Arrival Point, bool QueueEmpty, std::vector<EFI_KEY_DATA> &Out) {
  EFI_KEY_DATA Key;
  if (Kind_ == Kind::Terminal) {
    // Bounded, so a terminal pasting without end cannot hold the console.
    for (int I = 0; I < 64 && Read(0); I++) {
    }
    SettleEscape();
    while (Take(Key)) {
      Out.push_back(Key);
    }
    return;
  }
  if (Point != Arrival::Poll || !QueueEmpty) {
    return;
  }
  // Stops reading once a key is complete. Further keys decoded from the same chunk stay in the
  // decoder for later polls.
  while (!Decoder_.HasKey() && Read(0)) {
  }
  SettleEscape();
  if (Take(Key)) {
    Out.push_back(Key);
  }
}

bool ByteSource::Wait(UINT64 TimeoutNs) {
  if (Decoder_.HasKey()) {
    return true;
  }
  if (!Closed_) {
    UINT64 Timeout = TimeoutNs;
    if (Decoder_.HoldsPartial()) {
      UINT64 Now = RealNowNs();
      // Shortens the wait to the moment the held bytes are due. With an ESC held for 4 ms and a
      // timeout of one second, the poll lasts about 6 ms and the Esc key then comes out.
      UINT64 Left = Now >= Decoder_.SettleAt() ? 0 : Decoder_.SettleAt() - Now;
      Timeout = Left < Timeout ? Left : Timeout;
    }
    Read(ToPollMs(Timeout));
    SettleEscape();
  }
  return !Ended();
}

bool ByteSource::Ended() const {
  return Closed_ && !Decoder_.HasKey() && !Decoder_.HoldsPartial();
}

}  // namespace Host::Console
