// Rows of bytes in hexadecimal and as characters.
#include "ShellOutputInternal.h"

namespace {

constexpr UINTN kBytesPerRow = 16;
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

}  // namespace

VOID ShellHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  if (Bytes == NULL) {
    return;
  }
  // Three columns a byte and the terminator; sixteen characters and the
  // terminator.
  CHAR8 Hex[kBytesPerRow * 3 + 1];
  CHAR8 Text[kBytesPerRow + 1];
  for (UINTN Start = 0; Start < DataSize; Start += kBytesPerRow) {
    const UINTN Count = DataSize - Start < kBytesPerRow ? DataSize - Start : kBytesPerRow;
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINT8 Byte = Bytes[Start + Index];
      Hex[Index * 3] = kHexDigits[Byte >> 4];
      Hex[Index * 3 + 1] = kHexDigits[Byte & 0xF];
      Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
      Text[Index] = Byte >= 0x20 && Byte <= 0x7E ? static_cast<CHAR8>(Byte) : '.';
    }
    Hex[Count * 3] = '\0';
    Text[Count] = '\0';
    // The offset column is 32 bits wide whatever the build.
    ShellPrintAt(-1, -1, u"%*a%08X: %-48a *%a*\r\n", Indent, "", static_cast<UINT32>(Offset + Start), Hex, Text);
  }
}
