// Where console keys come from: a key script, or a file descriptor read as a
// terminal or as a byte stream. The console asks its source for keys at
// every point where firmware could see a key arrive.
#pragma once

#include "Keys.h"

#include <Host/Console.h>

#include <deque>
#include <functional>
#include <vector>

namespace Host::Console {

enum class Arrival {
  Poll,    // the input was polled: ReadKeyStroke, the key event, the waiter
  Output,  // a console output happened
  Tick,    // a stall ended: only keys already due arrive
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Appends the keys that arrive at this point to Out. QueueEmpty: the
  // console holds no unread key.
  virtual void Arrive(Arrival Point, bool QueueEmpty, std::vector<EFI_KEY_DATA> &Out) = 0;
  // Blocks at most TimeoutNs of real time (0 only polls, UINT64 max is
  // forever) until a key may arrive. False when none ever can.
  virtual bool Wait(UINT64 TimeoutNs) = 0;
  // No key will ever arrive again.
  virtual bool Ended() const = 0;
  // The oldest pointer report that has arrived and not been taken.
  virtual bool TakePointer(ScriptItem &) { return false; }
  virtual bool PointerPending() const { return false; }
};

constexpr UINT64 kForever = ~0ULL;

// Scripted keys arrive as a patient typist gives them: one at a time, when
// the console is polled with nothing unread, so a program that resets its
// input or reads line by line sees them all. A delay holds the keys after
// it back until enough console outputs, stalls or timed waits have
// happened since the keys before it arrived; the key after it then arrives
// at once, unread keys or not, so a Ctrl-C lands in the middle of a command
// that never reads its input. A wait with no time limit ends a delay: then
// nothing else could.
class ScriptSource : public KeySource {
 public:
  // StallCount: the number of stalls made so far. VirtualNow: the virtual
  // clock, or 0 under real time; a timed wait then passes no real time, so
  // the clock having moved with no stall on the way counts as one.
  ScriptSource(std::vector<ScriptItem> Items, std::function<UINT64()> StallCount,
               std::function<UINT64()> VirtualNow = {});

  void Append(const std::vector<ScriptItem> &Items);
  void SetSnapHook(std::function<void()> Hook) { SnapHook_ = std::move(Hook); }

  void Arrive(Arrival Point, bool QueueEmpty, std::vector<EFI_KEY_DATA> &Out) override;
  bool Wait(UINT64 TimeoutNs) override;
  bool Ended() const override;
  bool TakePointer(ScriptItem &Report) override;
  bool PointerPending() const override { return !Pointer_.empty(); }

 private:
  void StartDelay();
  bool DelayOver() const;
  void Deliver(std::vector<EFI_KEY_DATA> &Out);
  void NoteVirtualTime();

  std::vector<ScriptItem> Items_;
  size_t Next_ = 0;
  std::function<UINT64()> StallCount_;
  std::function<UINT64()> VirtualNow_;
  std::function<void()> SnapHook_;
  std::deque<ScriptItem> Pointer_;
  UINT64 SeenNow_ = 0;
  UINT64 SeenStalls_ = 0;
  bool Delaying_ = false;
  bool Released_ = false;
  UINT64 Steps_ = 0;
  UINT64 StepsAtStart_ = 0;
  UINT64 StallsAtStart_ = 0;
};

// Bytes from a descriptor. A terminal delivers every key as soon as it is
// seen, at outputs too, as a keyboard would; a stream (a pipe, a file) gives
// one key per poll with nothing unread, like a script. A sequence still not
// whole a short pause after its ESC came is taken as the keys it holds (a
// lone ESC is the Esc key), and so is anything held at the end of input.
class ByteSource : public KeySource {
 public:
  enum class Kind { Terminal, Stream };
  // OnQuit: called for Ctrl-\ from a terminal, the runner's way out.
  ByteSource(int Fd, Kind SourceKind, std::function<void()> OnQuit = {});

  void Arrive(Arrival Point, bool QueueEmpty, std::vector<EFI_KEY_DATA> &Out) override;
  bool Wait(UINT64 TimeoutNs) override;
  bool Ended() const override;

 private:
  // Reads what is there within TimeoutMs (-1 forever); false when nothing
  // came. End of input or a hang-up closes the source.
  bool Read(int TimeoutMs);
  void SettleEscape();
  bool Take(EFI_KEY_DATA &Key);

  int Fd_;
  Kind Kind_;
  std::function<void()> OnQuit_;
  KeyDecoder Decoder_;
  bool Closed_ = false;
};

}  // namespace Host::Console
