// Calling the print front ends from tests and reading their output back as
// std::string.
#pragma once

#include <Base.h>
#include <Library/PrintLib.h>

#include <string>

namespace PrintTest {

inline std::string Narrow(const CHAR16 *Text, UINTN Length) {
  std::string Out;
  for (UINTN I = 0; I < Length; I++) {
    Out.push_back(Text[I] < 0x80 ? (char)Text[I] : '?');
  }
  return Out;
}

inline std::u16string Widen(const char *Text) {
  std::u16string Out;
  for (; *Text != 0; Text++) {
    Out.push_back((CHAR16)(UINT8)*Text);
  }
  return Out;
}

// ASCII format to ASCII output in a 512-byte buffer.
template <typename... Args>
std::string Ascii(const char *Format, Args... Arguments) {
  CHAR8 Buffer[512];
  UINTN Count = AsciiBufPrint(Buffer, sizeof(Buffer), Format, Arguments...);
  return std::string(Buffer, Count);
}

// Wide format to wide output in 512 characters.
template <typename... Args>
std::string Wide(const char *Format, Args... Arguments) {
  std::u16string WideFormat = Widen(Format);
  CHAR16 Buffer[512];
  UINTN Count = WideBufPrint(Buffer, sizeof(Buffer), WideFormat.c_str(), Arguments...);
  return Narrow(Buffer, Count);
}

}  // namespace PrintTest
