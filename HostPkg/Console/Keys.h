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

// Turns bytes from a terminal or a stream into keys. UTF-8 characters and
// control codes as KeyForCharacter; CR LF is one Enter. ESC starts a VT
// sequence (CSI and SS3 forms with xterm modifiers, the Linux console's F1-F5);
// ESC with another character is Alt with it. Unknown sequences are dropped.
// A lone ESC cannot be told from the start of a sequence until a pause, so
// the caller calls Flush when no byte came for a while.
class KeyDecoder {
 public:
  void Feed(const UINT8 *Bytes, size_t Length);
  // The next decoded key, if one is complete.
  bool Next(EFI_KEY_DATA &Key);
  bool HasKey() const { return !Keys_.empty(); }
  // Bytes held back waiting for the rest of a sequence or character.
  bool HoldsPartial() const { return !Pending_.empty(); }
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
};

}  // namespace Host::Console
