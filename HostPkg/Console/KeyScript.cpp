// The key script language of the runner's --keys.
#include "Keys.h"

#include <Host/Console.h>

#include <cstdio>

namespace Host::Console {

namespace {

// The digit string is cut off at ten characters before it is summed, so the sum can pass this
// limit and still be compared with it.
constexpr UINT64 kMaxAfter = 1000000000;
// The longest name accepted. The collecting loop runs while the size is at most this, which leaves
// one more read for the closing brace after a name of exactly 24 characters.
constexpr size_t kMaxName = 24;

struct NamedKey {
  const char *Name;
  UINT16 ScanCode;
};
constexpr NamedKey kNamedKeys[] = {
    {"up", SCAN_UP},        {"down", SCAN_DOWN},     {"right", SCAN_RIGHT},
    {"left", SCAN_LEFT},    {"home", SCAN_HOME},     {"end", SCAN_END},
    {"ins", SCAN_INSERT},   {"del", SCAN_DELETE},    {"pgup", SCAN_PAGE_UP},
    {"pgdn", SCAN_PAGE_DOWN}, {"esc", SCAN_ESC},     {"f1", SCAN_F1},
    {"f2", SCAN_F2},        {"f3", SCAN_F3},         {"f4", SCAN_F4},
    {"f5", SCAN_F5},        {"f6", SCAN_F6},         {"f7", SCAN_F7},
    {"f8", SCAN_F8},        {"f9", SCAN_F9},         {"f10", SCAN_F10},
    {"f11", SCAN_F11},      {"f12", SCAN_F12},
};

// Reads the script one character at a time, counting characters from 1 so
// an error can point at what the user typed.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view Text) : Text_(Text) {}

  bool AtEnd() const { return Offset_ >= Text_.size(); }
  size_t Position() const { return Position_; }

  // The next character; false for malformed UTF-8.
  bool Take(UINT32 &Code) {
    // Needs at least one byte left, so callers test AtEnd first.
    UINT8 Lead = (UINT8)Text_[Offset_];
    size_t Length = Lead < 0x80 ? 1 : (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3
                                  : (Lead & 0xF8) == 0xF0 ? 4 : 0;
    // Length stays 0 for a stray continuation byte (0x80 to 0xBF) and for 0xF8 and above. The
    // second test catches a character cut off by the end of the text.
    if (Length == 0 || Length > Text_.size() - Offset_) {
      return false;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three
    // or four bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    Code = Length == 1 ? Lead : Lead & (0x7F >> Length);
    for (size_t I = 1; I < Length; I++) {
      UINT8 Next = (UINT8)Text_[Offset_ + I];
      if ((Next & 0xC0) != 0x80) {
        return false;
      }
      Code = (Code << 6) | (Next & 0x3F);
    }
    static constexpr UINT32 kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The minimum for each length rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (Code < kMinimum[Length] || (Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) {
      return false;
    }
    // Both counters move only on success, so after a failure Position() + 1 still names the
    // character that could not be read. Offset_ counts bytes and Position_ counts characters.
    Offset_ += Length;
    Position_++;
    return true;
  }

 private:
  std::string_view Text_;
  size_t Offset_ = 0;
  size_t Position_ = 0;
};

// Returns false so that a parser can report and leave in one statement.
bool Fail(std::string &Problem, size_t Position, const std::string &What) {
  Problem = "key script, position " + std::to_string(Position) + ": " + What;
  return false;
}

std::string Printable(UINT32 Code) {
  if (Code >= 0x20 && Code < 0x7F) {
    return std::string(1, (char)Code);
  }
  char Text[16];
  std::snprintf(Text, sizeof(Text), "U+%04X", (unsigned)Code);
  return Text;
}

ScriptItem KeyItem(const EFI_KEY_DATA &Key) { return ScriptItem{Key, false, 0}; }

// "DX DY L R" of \{pointer DX DY L R}: movements within +-9999 (the whole name fits the
// 24 characters a braced name may have), buttons
// 0 or 1.
bool ParsePointer(const std::string &Text, size_t Position, std::vector<ScriptItem> &Items,
                  std::string &Problem) {
  const std::string Usage = "\\{pointer DX DY L R} needs two movements of -9999 to 9999 "
                            "and two buttons of 0 or 1";
  INT64 Values[4] = {};
  size_t At = 0;
  for (int Index = 0; Index < 4; Index++) {
    if (Index > 0) {
      if (At >= Text.size() || Text[At] != ' ') {
        return Fail(Problem, Position, Usage);
      }
      At++;
    }
    // A minus sign is taken only for the two movements. Before a button it stays unread, so no
    // digit is found there and the usage error follows.
    bool Negative = At < Text.size() && Text[At] == '-' && Index < 2;
    At += Negative ? 1 : 0;
    size_t Start = At;
    INT64 Value = 0;
    // Five digits are enough to see that a movement is too large, and they keep Value small. With
    // a sixth digit the loop stops early, and the range test or the separator test then refuses
    // the text. Leading zeros count as digits, so 00012 is read as 12.
    while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9' && At - Start < 5) {
      Value = Value * 10 + (Text[At] - '0');
      At++;
    }
    if (At == Start || Value > (Index < 2 ? 9999 : 1)) {
      return Fail(Problem, Position, Usage);
    }
    Values[Index] = Negative ? -Value : Value;
  }
  if (At != Text.size()) {
    return Fail(Problem, Position, Usage);
  }
  ScriptItem Report{{}, false, 0};
  Report.IsPointer = true;
  Report.PointerX = (INT32)Values[0];
  Report.PointerY = (INT32)Values[1];
  Report.PointerLeft = Values[2] != 0;
  Report.PointerRight = Values[3] != 0;
  Items.push_back(Report);
  return true;
}

// The name inside \{...}: a key name, after:N, snap or a pointer report.
bool ParseBraced(const std::string &Name, size_t Position, std::vector<ScriptItem> &Items,
                 std::string &Problem) {
  // ParseKeyScript has already lowered ASCII letters, so the comparisons here need only lower
  // case, and \{UP} finds "up".
  if (Name.rfind("after:", 0) == 0) {
    std::string Digits = Name.substr(6);
    if (Digits.empty() || Digits.size() > 10) {
      return Fail(Problem, Position, "\\{after:N} needs a count of 0 to 1000000000");
    }
    UINT64 Count = 0;
    for (char C : Digits) {
      if (C < '0' || C > '9') {
        return Fail(Problem, Position, "\\{after:N} needs a count of 0 to 1000000000");
      }
      // Ten digits give at most 9999999999, so this cannot overflow 64 bits.
      Count = Count * 10 + (UINT64)(C - '0');
    }
    if (Count > kMaxAfter) {
      return Fail(Problem, Position, "\\{after:N} needs a count of 0 to 1000000000");
    }
    Items.push_back(ScriptItem{{}, true, Count});
    return true;
  }
  if (Name.rfind("pointer ", 0) == 0) {
    return ParsePointer(Name.substr(8), Position, Items, Problem);
  }
  if (Name == "snap") {
    ScriptItem Snap{{}, false, 0};
    Snap.IsSnap = true;
    Items.push_back(Snap);
    return true;
  }
  // Modifiers before a letter: the shift states a terminal cannot send.
  static constexpr struct {
    const char *Prefix;
    UINT32 Shift;
    bool Upper;
  } kModified[] = {
      {"ctrl+shift+", EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED, true},
      {"shift+", EFI_LEFT_SHIFT_PRESSED, true},
      {"alt+", EFI_LEFT_ALT_PRESSED, false},
  };
  for (const auto &Modified : kModified) {
    std::string Prefix = Modified.Prefix;
    // Exactly one letter must follow the prefix. "ctrl+shift+c" gives C with both shift bits and
    // "alt+x" keeps the small x, while "shift+up" matches nothing here and ends as an unknown
    // name.
    if (Name.rfind(Prefix, 0) == 0 && Name.size() == Prefix.size() + 1 && Name.back() >= 'a' && Name.back() <= 'z') {
      CHAR16 Letter = (CHAR16)(Modified.Upper ? Name.back() - 'a' + 'A' : Name.back());
      Items.push_back(KeyItem(MakeKey(SCAN_NULL, Letter, Modified.Shift)));
      return true;
    }
  }
  for (const NamedKey &Key : kNamedKeys) {
    if (Name == Key.Name) {
      Items.push_back(KeyItem(MakeKey(Key.ScanCode, CHAR_NULL)));
      return true;
    }
  }
  return Fail(Problem, Position, "unknown key name \\{" + Name + "}");
}

}  // namespace

bool ParseKeyScript(std::string_view Script, std::vector<ScriptItem> &Items,
                    std::string &Problem) {
  // Items are gathered aside, so a script that fails halfway leaves the caller's Items as they
  // were. On success they replace the old contents.
  std::vector<ScriptItem> Parsed;
  ScriptReader Reader(Script);
  UINT32 Code = 0;
  while (!Reader.AtEnd()) {
    // Where the construct starts, counted from 1. Errors about a whole escape or a whole braced
    // name point here.
    size_t Position = Reader.Position() + 1;
    if (!Reader.Take(Code)) {
      return Fail(Problem, Position, "malformed UTF-8");
    }
    if (Code > 0xFFFF) {
      return Fail(Problem, Position, Printable(Code) + " is outside the 16-bit range of keys");
    }
    if (Code == '^') {
      if (Reader.AtEnd() || !Reader.Take(Code) ||
          !((Code >= 'a' && Code <= 'z') || (Code >= 'A' && Code <= 'Z'))) {
        return Fail(Problem, Position, "^ must be followed by a letter (\\^ is the character ^)");
      }
      // Setting bit 0x20 lowers the letter (0x43 becomes 0x63), so ^C and ^c are the same key.
      CHAR16 Letter = (CHAR16)(Code | 0x20);
      Parsed.push_back(KeyItem(MakeKey(SCAN_NULL, Letter, EFI_LEFT_CONTROL_PRESSED)));
      continue;
    }
    if (Code != '\\') {
      Parsed.push_back(KeyItem(KeyForCharacter(Code)));
      continue;
    }
    if (Reader.AtEnd()) {
      return Fail(Problem, Position, "\\ at the end of the script");
    }
    if (!Reader.Take(Code)) {
      return Fail(Problem, Position + 1, "malformed UTF-8");
    }
    switch (Code) {
      // Inside the switch, continue goes on with the outer loop. Only the opening brace breaks out
      // and reaches the name reading below.
      case 'r': case 'n': Parsed.push_back(KeyItem(KeyForCharacter(0x0D))); continue;
      case 't': Parsed.push_back(KeyItem(KeyForCharacter(0x09))); continue;
      case 'b': Parsed.push_back(KeyItem(KeyForCharacter(0x08))); continue;
      case 'e': Parsed.push_back(KeyItem(KeyForCharacter(0x1B))); continue;
      case '\\': case '^': Parsed.push_back(KeyItem(KeyForCharacter(Code))); continue;
      case '{': break;
      default: return Fail(Problem, Position, "unknown escape \\" + Printable(Code));
    }
    std::string Name;
    bool Closed = false;
    while (!Reader.AtEnd() && Name.size() <= kMaxName) {
      if (!Reader.Take(Code)) {
        // Points at the bad character within the name, not at the backslash that began it.
        return Fail(Problem, Reader.Position() + 1, "malformed UTF-8");
      }
      if (Code == '}') {
        Closed = true;
        break;
      }
      // A character outside ASCII becomes '?', which no accepted name contains, so it ends as an
      // error. It takes one place in the length limit, however many bytes it had.
      Name.push_back(Code < 0x80 ? (char)(Code >= 'A' && Code <= 'Z' ? Code | 0x20 : Code) : '?');
    }
    if (!Closed) {
      return Fail(Problem, Position, "\\{ without a closing } nearby");
    }
    if (!ParseBraced(Name, Position, Parsed, Problem)) {
      return false;
    }
  }
  Items = std::move(Parsed);
  return true;
}

}  // namespace Host::Console
