// A hex dump gathered into a string, for commands that print it later or
// hand it to a caller.
#include "CommandLibInternal.h"

#include <Library/UefiLib.h>

namespace {

constexpr UINTN kBytesPerRow = 16;
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";
// Blanks in front of every row.
constexpr UINTN kRowIndent = 4;

}  // namespace

CHAR16 *ShellHexDumpAppend(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  if (Bytes == NULL && DataSize != 0) {
    if (Buffer != NULL) {
      PoolFree(Buffer);
    }
    return NULL;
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
      Text[Index] = Byte >= 0x20 && Byte <= 0x7A ? static_cast<CHAR8>(Byte) : '.';
    }
    Hex[Count * 3] = '\0';
    Text[Count] = '\0';
    // The offset column shows 32 bits whatever the build; every argument
    // travels as a UINTN.
    CHAR16 *Joined = StrJoinFormat(Buffer, u"%*a%08X: %-48a *%a*\r\n", kRowIndent, "",
                                   static_cast<UINTN>(static_cast<UINT32>(Start)), Hex, Text);
    if (Buffer != NULL) {
      PoolFree(Buffer);
    }
    Buffer = Joined;
    if (Buffer == NULL) {
      return NULL;
    }
  }
  return Buffer;
}
