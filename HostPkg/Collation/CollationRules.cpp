// Case mapping, comparison, wild cards and FAT names for English.
#include <Host/Collation.h>

namespace Host::Collation {
namespace {

// The Latin-1 letters pair up 0x20 apart, except the two signs that sit
// among them (multiplication and division) and the letters without a
// partner in the other case (sharp s, y with diaeresis).
bool IsUpperLetter(CHAR16 Char) {
  return (Char >= u'A' && Char <= u'Z') || (Char >= 0xC0 && Char <= 0xDE && Char != 0xD7);
}
bool IsLowerLetter(CHAR16 Char) {
  return (Char >= u'a' && Char <= u'z') || (Char >= 0xE0 && Char <= 0xFE && Char != 0xF7);
}

// Characters a FAT short name may not hold, beside the control characters.
bool FatForbids(CHAR16 Char) {
  for (char Forbidden : "\"*+,/:;<=>?[\\]|") {
    if (Forbidden != 0 && Char == (CHAR16)Forbidden) {
      return true;
    }
  }
  return Char < 0x20 || Char > 0xFF;
}

// Matches one character against the set that starts after the '[' at
// *Pattern; on return *Pattern is past the ']'. False for a set without
// its ']' (then *Pattern is at the NUL).
bool SetMatch(const CHAR16 *&Pattern, CHAR16 Char, bool &Matched) {
  Matched = false;
  CHAR16 Upper = ToUpper(Char);
  bool First = true;
  while (*Pattern != 0 && (*Pattern != u']' || First)) {
    CHAR16 Low = ToUpper(*Pattern);
    CHAR16 High = Low;
    if (Pattern[1] == u'-' && Pattern[2] != 0 && Pattern[2] != u']') {
      High = ToUpper(Pattern[2]);
      Pattern += 2;
    }
    if (Upper >= Low && Upper <= High) {
      Matched = true;
    }
    Pattern++;
    First = false;
  }
  if (*Pattern != u']') {
    return false;
  }
  Pattern++;
  return true;
}

}  // namespace

CHAR16 ToUpper(CHAR16 Char) { return IsLowerLetter(Char) ? (CHAR16)(Char - 0x20) : Char; }

CHAR16 ToLower(CHAR16 Char) { return IsUpperLetter(Char) ? (CHAR16)(Char + 0x20) : Char; }

INTN StriColl(const CHAR16 *First, const CHAR16 *Second) {
  // Equal characters need no case mapping; the Shell compares every command
  // word against its keywords on every line.
  while (*First != 0 && (*First == *Second || ToUpper(*First) == ToUpper(*Second))) {
    First++;
    Second++;
  }
  return (INTN)ToUpper(*First) - (INTN)ToUpper(*Second);
}

// Every token but '*' takes exactly one character, so the last '*' is the
// only point worth returning to: when a later token fails, that '*' takes
// one more character and matching resumes after it. This keeps the work
// at most the product of the two lengths whatever the pattern.
bool MetaiMatch(const CHAR16 *String, const CHAR16 *Pattern) {
  const CHAR16 *StarPattern = nullptr;
  const CHAR16 *StarString = nullptr;
  for (;;) {
    if (*Pattern == u'*') {
      while (*Pattern == u'*') {
        Pattern++;
      }
      StarPattern = Pattern;
      StarString = String;
      continue;
    }
    bool Taken = false;
    if (*String != 0) {
      const CHAR16 *Next = Pattern;
      if (*Pattern == u'?') {
        Taken = true;
        Next++;
      } else if (*Pattern == u'[') {
        Next++;
        if (!SetMatch(Next, *String, Taken)) {
          // An unterminated set can never match, from any start.
          return false;
        }
      } else if (*Pattern != 0) {
        Taken = ToUpper(*Pattern) == ToUpper(*String);
        Next++;
      }
      if (Taken) {
        Pattern = Next;
        String++;
        continue;
      }
    } else if (*Pattern == 0) {
      return true;
    }
    if (StarPattern == nullptr || *StarString == 0) {
      return false;
    }
    StarString++;
    String = StarString;
    Pattern = StarPattern;
  }
}

void FatToStr(UINTN FatSize, const CHAR8 *Fat, CHAR16 *String) {
  for (UINTN Index = 0; Index < FatSize && Fat[Index] != 0; Index++) {
    // FAT bytes above 0x7F are taken as Latin-1.
    *String++ = (CHAR16)(UINT8)Fat[Index];
  }
  *String = 0;
}

bool StrToFat(const CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  bool Substituted = false;
  for (UINTN Used = 0; *String != 0 && Used < FatSize; String++) {
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    CHAR16 Upper = ToUpper(*String);
    if (FatForbids(Upper)) {
      Fat[Used++] = '_';
      Substituted = true;
    } else {
      Fat[Used++] = (CHAR8)Upper;
    }
  }
  return Substituted;
}

}  // namespace Host::Collation
