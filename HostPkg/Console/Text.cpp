#include "Text.h"

#include <cstddef>

namespace Host::Console {

bool CanShow(CHAR16 Char) {
  if (Char < 0x20 || (Char >= 0x7F && Char <= 0x9F)) {
    return false;
  }
  if (Char >= 0xD800 && Char <= 0xF8FF) {  // surrogates, then private use
    return false;
  }
  return Char != 0xFFFE && Char != 0xFFFF;
}

namespace {

struct Range {
  CHAR16 First;
  CHAR16 Last;
};

// The characters of the 16-bit range whose East Asian width is Wide or
// Fullwidth, in order: Hangul leading consonants, the emoji that show as
// pictures by default, the CJK radicals, punctuation, kana, ideographs and
// the hexagrams among them, Yi, Hangul syllables, compatibility ideographs
// (with the places the standard keeps for more), vertical and small forms,
// and the fullwidth forms. The few combining marks among them are left out:
// a terminal puts them on the character before. Ambiguous characters are
// narrow, as outside East Asian settings.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x2E99}, {0x2E9B, 0x2EF3}, {0x2F00, 0x2FD5}, {0x2FF0, 0x2FFF}, {0x3000, 0x3029},
    {0x302E, 0x303E}, {0x3041, 0x3096}, {0x309B, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E}, {0x3190, 0x31E5},
    {0x31EF, 0x321E}, {0x3220, 0x3247}, {0x3250, 0xA48C}, {0xA490, 0xA4C6},
    {0xA960, 0xA97C}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE52},
    {0xFE54, 0xFE66}, {0xFE68, 0xFE6B}, {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6},
};

constexpr bool Ordered() {
  for (size_t I = 0; I < sizeof(kWide) / sizeof(kWide[0]); I++) {
    if (kWide[I].First > kWide[I].Last || (I > 0 && kWide[I - 1].Last >= kWide[I].First)) {
      return false;
    }
  }
  return true;
}
static_assert(Ordered(), "the search needs ordered ranges that do not overlap");

}  // namespace

bool IsWide(CHAR16 Char) {
  size_t Low = 0;
  size_t High = sizeof(kWide) / sizeof(kWide[0]);
  while (Low < High) {
    size_t Middle = (Low + High) / 2;
    if (Char < kWide[Middle].First) {
      High = Middle;
    } else if (Char > kWide[Middle].Last) {
      Low = Middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

void AppendUtf8(std::string &Out, UINT32 Code) {
  if ((Code >= 0xD800 && Code <= 0xDFFF) || Code > 0x10FFFF) {
    Code = 0xFFFD;
  }
  if (Code < 0x80) {
    Out.push_back((char)Code);
  } else if (Code < 0x800) {
    Out.push_back((char)(0xC0 | (Code >> 6)));
    Out.push_back((char)(0x80 | (Code & 0x3F)));
  } else if (Code < 0x10000) {
    Out.push_back((char)(0xE0 | (Code >> 12)));
    Out.push_back((char)(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back((char)(0x80 | (Code & 0x3F)));
  } else {
    Out.push_back((char)(0xF0 | (Code >> 18)));
    Out.push_back((char)(0x80 | ((Code >> 12) & 0x3F)));
    Out.push_back((char)(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back((char)(0x80 | (Code & 0x3F)));
  }
}

}  // namespace Host::Console
