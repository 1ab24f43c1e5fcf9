/*
 * Translates characters and terminal bytes into firmware key records, and reduces such a record to
 * the simple form. Feed appends bytes to Pending_, and Decode moves each complete character or
 * sequence from its front into Keys_, where Next picks them up in order. Decoding stops at an
 * incomplete unit, which stays at the front until more bytes, Settle or Flush decide it. AfterCr_
 * outlives a single Feed, so a line ending split between two reads is still one Enter.
 */
#include "Keys.h"

namespace Host::Console {

namespace {
// Counts the ESC and the bracket too. It bounds how much a sequence without a final byte can hold
// back.
constexpr size_t kMaxSequence = 32;

UINT32 ModifierShift(unsigned long Modifier) {
  // xterm sends 1 + (shift 1, alt 2, ctrl 4, meta 8).
  if (Modifier < 2 || Modifier > 16) {
    return 0;
  }
  // A modifier of 6 leaves 5, that is 1 + 4: Shift and Ctrl. A parameter that was not sent is 0
  // and gives no shift.
  unsigned long Bits = Modifier - 1;
  UINT32 Shift = 0;
  if (Bits & 1) Shift |= EFI_LEFT_SHIFT_PRESSED;
  if (Bits & 2) Shift |= EFI_LEFT_ALT_PRESSED;
  if (Bits & 4) Shift |= EFI_LEFT_CONTROL_PRESSED;
  if (Bits & 8) Shift |= EFI_LEFT_LOGO_PRESSED;
  return Shift;
}

UINT16 TildeKey(unsigned long Number) {
  switch (Number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    // The numbers skip 16 and 22, so the function keys are split into runs; 19 gives SCAN_F6 + 2,
    // which is F8.
    case 11: case 12: case 13: case 14: case 15: return (UINT16)(SCAN_F1 + (Number - 11));
    case 17: case 18: case 19: case 20: case 21: return (UINT16)(SCAN_F6 + (Number - 17));
    case 23: return SCAN_F11;
    case 24: return SCAN_F12;
    default: return SCAN_NULL;
  }
}

UINT16 LetterKey(char Final) {
  switch (Final) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return SCAN_F3;
    case 'S': return SCAN_F4;
    default: return SCAN_NULL;
  }
}
}  // namespace

EFI_KEY_DATA MakeKey(UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 Shift) {
  EFI_KEY_DATA Key = {};
  Key.Key.ScanCode = ScanCode;
  Key.Key.UnicodeChar = UnicodeChar;
  Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Shift;
  return Key;
}

EFI_KEY_DATA KeyForCharacter(UINT32 Character) {
  // These codes must be picked out first: 0x08, 0x09, 0x0A and 0x0D also lie in the Ctrl range
  // below and would otherwise come out as Ctrl with h, i, j and m.
  switch (Character) {
    case 0x08: case 0x7F: return MakeKey(SCAN_NULL, CHAR_BACKSPACE);
    case 0x09: return MakeKey(SCAN_NULL, CHAR_TAB);
    case 0x0A: case 0x0D: return MakeKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    case 0x1B: return MakeKey(SCAN_ESC, CHAR_NULL);
    default: break;
  }
  if (Character >= 0x01 && Character <= 0x1A) {
    // 0x03 becomes 'c' with Ctrl. SimpleKeyOf turns it back into 0x03.
    return MakeKey(SCAN_NULL, (CHAR16)(u'a' + Character - 1), EFI_LEFT_CONTROL_PRESSED);
  }
  // A key holds one 16-bit unit, so a character beyond that range, such as an emoji, becomes
  // U+FFFD.
  return MakeKey(SCAN_NULL, Character > 0xFFFF ? u'\uFFFD' : (CHAR16)Character);
}

EFI_INPUT_KEY SimpleKeyOf(const EFI_KEY_DATA &Key) {
  EFI_INPUT_KEY Simple = Key.Key;
  UINT32 Shift = Key.KeyState.KeyShiftState;
  bool Control = (Shift & EFI_SHIFT_STATE_VALID) &&
                 (Shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED));
  CHAR16 C = Simple.UnicodeChar;
  // Either Ctrl key counts, and letter case makes no difference: Ctrl with c or C gives 3. A key
  // with a scan code, or a character that is not a letter, passes unchanged.
  if (Control && Simple.ScanCode == SCAN_NULL) {
    if (C >= u'a' && C <= u'z') {
      Simple.UnicodeChar = (CHAR16)(C - u'a' + 1);
    } else if (C >= u'A' && C <= u'Z') {
      Simple.UnicodeChar = (CHAR16)(C - u'A' + 1);
    }
  }
  return Simple;
}

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------
void KeyDecoder::Feed(const UINT8 *Bytes, size_t Length, UINT64 NowNs) {
  Pending_.append((const char *)Bytes, Length);
  Decode();
  // What is held now may have started in these bytes.
  if (!Pending_.empty() && Pending_.size() <= Length) {
    HeldSinceNs_ = NowNs;
  }
}

void KeyDecoder::Settle(UINT64 NowNs) {
  if (HoldsPartial() && NowNs - HeldSinceNs_ >= kSequencePauseNs) {
    Flush();
  }
}

bool KeyDecoder::Next(EFI_KEY_DATA &Key) {
  if (Keys_.empty()) {
    return false;
  }
  Key = Keys_.front();
  Keys_.pop_front();
  return true;
}

void KeyDecoder::Push(const EFI_KEY_DATA &Key) { Keys_.push_back(Key); }

void KeyDecoder::Consume(size_t Count) { Pending_.erase(0, Count); }

void KeyDecoder::Flush() {
  // Gives up only the first byte and decodes the rest afresh, so a held ESC [ 1 comes out as Esc,
  // '[' and '1'. Each pass removes at least one byte, so the loop ends.
  while (!Pending_.empty()) {
    if ((UINT8)Pending_[0] == 0x1B) {
      Push(MakeKey(SCAN_ESC, CHAR_NULL));
    } else {
      Push(MakeKey(SCAN_NULL, u'\uFFFD'));
    }
    AfterCr_ = false;
    Consume(1);
    Decode();
  }
}

void KeyDecoder::Decode() {
  while (!Pending_.empty()) {
    UINT8 Byte = (UINT8)Pending_[0];
    Step Result;
    if (Byte == 0x1B) {
      Result = DecodeEscape();
    } else if (Byte >= 0x80) {
      Result = DecodeUtf8();
    } else {
      bool Lf = Byte == 0x0A;
      // Only the LF directly after a CR is swallowed. It clears the flag itself, so CR LF LF gives
      // two Enters.
      if (!(Lf && AfterCr_)) {
        Push(KeyForCharacter(Byte));
      }
      AfterCr_ = Byte == 0x0D;
      Consume(1);
      Result = Step::Done;
    }
    if (Result == Step::NeedMore) {
      return;
    }
  }
}

KeyDecoder::Step KeyDecoder::DecodeUtf8() {
  UINT8 Lead = (UINT8)Pending_[0];
  size_t Length = 0;
  UINT32 Code = 0;
  if ((Lead & 0xE0) == 0xC0) {
    Length = 2;
    Code = Lead & 0x1F;
  } else if ((Lead & 0xF0) == 0xE0) {
    Length = 3;
    Code = Lead & 0x0F;
  } else if ((Lead & 0xF8) == 0xF0) {
    Length = 4;
    Code = Lead & 0x07;
  }
  AfterCr_ = false;
  if (Length == 0) {
    Push(MakeKey(SCAN_NULL, u'\uFFFD'));
    Consume(1);
    return Step::Done;
  }
  for (size_t I = 1; I < Length; I++) {
    if (I >= Pending_.size()) {
      return Step::NeedMore;
    }
    UINT8 Next = (UINT8)Pending_[I];
    // The byte that breaks the character is not consumed, since it may begin something valid: E2
    // 82 41 gives one U+FFFD and then 'A'.
    if ((Next & 0xC0) != 0x80) {
      Push(MakeKey(SCAN_NULL, u'\uFFFD'));
      Consume(I);
      return Step::Done;
    }
    Code = (Code << 6) | (Next & 0x3F);
  }
  // Overlong forms and surrogate halves are not characters.
  static constexpr UINT32 kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Without the minimum, the overlong pair C0 9B would pass for an ESC.
  if (Code < kMinimum[Length] || (Code >= 0xD800 && Code <= 0xDFFF)) {
    Code = 0xFFFD;
  }
  Push(KeyForCharacter(Code));
  Consume(Length);
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::DecodeEscape() {
  AfterCr_ = false;
  if (Pending_.size() < 2) {
    return Step::NeedMore;
  }
  char Kind = Pending_[1];
  // Only the first ESC is settled, because the second may begin a sequence: ESC ESC [ A is Esc and
  // then Up.
  if (Kind == 0x1B) {
    Push(MakeKey(SCAN_ESC, CHAR_NULL));
    Consume(1);
    return Step::Done;
  }
  if (Kind == 'O') {
    if (Pending_.size() < 3) {
      return Step::NeedMore;
    }
    UINT16 Scan = LetterKey(Pending_[2]);
    // An unknown letter yields no key, but its three bytes are still consumed and do not appear as
    // typed text.
    if (Scan != SCAN_NULL) {
      Push(MakeKey(Scan, CHAR_NULL));
    }
    Consume(3);
    return Step::Done;
  }
  if (Kind != '[') {
    // Not a sequence: the ESC is a key of its own, the rest goes on. (Some
    // terminals send Alt with a key this way, but Esc typed just before a
    // key must not vanish into it.)
    Push(MakeKey(SCAN_ESC, CHAR_NULL));
    Consume(1);
    return Step::Done;
  }
  // ESC [ [ A..E: the Linux console's F1..F5.
  if (Pending_.size() >= 3 && Pending_[2] == '[') {
    if (Pending_.size() < 4) {
      return Step::NeedMore;
    }
    char Letter = Pending_[3];
    if (Letter >= 'A' && Letter <= 'E') {
      Push(MakeKey((UINT16)(SCAN_F1 + (Letter - 'A')), CHAR_NULL));
    }
    Consume(4);
    return Step::Done;
  }
  // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, one final
  // byte 0x40-0x7E.
  size_t End = 2;
  while (End < Pending_.size() && End < kMaxSequence) {
    UINT8 Byte = (UINT8)Pending_[End];
    if (Byte >= 0x40 && Byte <= 0x7E) {
      break;
    }
    if (Byte < 0x20 || Byte > 0x3F) {
      // Broken sequence: drop what came so far and decode the rest afresh.
      Consume(End);
      return Step::Done;
    }
    End++;
  }
  // No final byte within the limit: what was scanned is dropped, and decoding goes on with
  // whatever follows.
  if (End >= kMaxSequence) {
    Consume(End);
    return Step::Done;
  }
  if (End >= Pending_.size()) {
    return Step::NeedMore;
  }
  char Final = Pending_[End];
  unsigned long Params[2] = {0, 0};
  size_t Count = 0;
  for (size_t I = 2; I < End; I++) {
    char C = Pending_[I];
    if (C >= '0' && C <= '9') {
      // Keeps the first two parameters and ignores later ones. The bound stops growth at five
      // digits, so a long run of digits cannot overflow.
      if (Count < 2 && Params[Count] < 10000) {
        Params[Count] = Params[Count] * 10 + (unsigned long)(C - '0');
      }
    } else if (C == ';') {
      Count++;
    }
  }
  UINT32 Shift = ModifierShift(Params[1]);
  // ESC [ 3 ~ is looked up by its number and gives Delete. ESC [ 1 ; 5 C is looked up by its
  // letter and gives Right, with Ctrl from the second parameter.
  UINT16 Scan = Final == '~' ? TildeKey(Params[0]) : LetterKey(Final);
  if (Scan != SCAN_NULL) {
    Push(MakeKey(Scan, CHAR_NULL, Shift));
  } else if (Final == 'Z') {
    Push(MakeKey(SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED));
  }
  Consume(End + 1);
  return Step::Done;
}

}  // namespace Host::Console
