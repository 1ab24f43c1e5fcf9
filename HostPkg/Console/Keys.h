// Keys as the console queues them, and the decoding of outside bytes into
// keys: the raw characters of a script or a terminal, and the VT sequences a
// terminal sends for its special keys.
#pragma once

#include <Host/Console.h>

#include <deque>
#include <string>

namespace Host::Console {

// A key with its shift state; the toggle state is added when it is read.
EFI_KEY_DATA MakeKey(UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 Shift = 0);

// The key for one character typed or scripted as it is: Backspace (0x08 or
// 0x7F), Tab, Enter (CR or LF, both given as CR), Esc (0x1B), Ctrl with a
// letter for the other codes 0x01..0x1A, the character itself otherwise.
EFI_KEY_DATA KeyForCharacter(UINT32 Character);

// What ReadKeyStroke of the simple text input gives for a queued key:
// Ctrl with a letter becomes its control code (Ctrl-C is 0x03).
EFI_INPUT_KEY SimpleKeyOf(const EFI_KEY_DATA &Key);

// How long the start of a key sequence or character waits for its rest.
// A terminal writes a whole sequence at once, so only a sequence cut on its
// way needs this; a person pressing Esc and then a key is far slower.
inline constexpr UINT64 kSequencePauseNs = 10'000'000;

// Turns bytes from a terminal or a stream into keys. UTF-8 characters and
// control codes as KeyForCharacter; CR LF is one Enter. ESC followed by '['
// or 'O' starts a VT sequence (CSI and SS3 forms with xterm modifiers, the
// Linux console's F1-F5); unknown sequences are dropped. ESC followed by
// anything else is the Esc key, and what follows is a key of its own.
// A lone ESC cannot be told from the start of a sequence until a pause, so
// the caller calls Settle as time goes on, or Flush at the end of input.
class KeyDecoder {
 public:
  // NowNs: when the bytes came, on the clock Settle is given.
  void Feed(const UINT8 *Bytes, size_t Length, UINT64 NowNs = 0);
  // The next decoded key, if one is complete.
  bool Next(EFI_KEY_DATA &Key);
  bool HasKey() const { return !Keys_.empty(); }
  // Bytes held back waiting for the rest of a sequence or character.
  bool HoldsPartial() const { return !Pending_.empty(); }
  // Flushes held bytes once kSequencePauseNs has passed since the first of
  // them came, however many followed: a sequence that has not come whole by
  // then is not coming.
  void Settle(UINT64 NowNs);
  // When Settle flushes what is held (while HoldsPartial).
  UINT64 SettleAt() const { return HeldSinceNs_ + kSequencePauseNs; }
  // Decides held bytes: a held ESC is the Esc key, a cut character U+FFFD.
  void Flush();

 private:
  enum class Step { Done, NeedMore };
  void Decode();
  Step DecodeEscape();
  Step DecodeUtf8();
  void Push(const EFI_KEY_DATA &Key);
  void Consume(size_t Count);

  std::string Pending_;
  std::deque<EFI_KEY_DATA> Keys_;
  bool AfterCr_ = false;
  UINT64 HeldSinceNs_ = 0;
};

}  // namespace Host::Console
