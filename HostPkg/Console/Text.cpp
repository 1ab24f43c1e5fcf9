#include "Text.h"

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
