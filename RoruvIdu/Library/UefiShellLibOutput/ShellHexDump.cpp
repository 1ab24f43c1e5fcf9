// Rows of bytes in hexadecimal and as characters.
#include "ShellOutputInternal.h"

namespace {

// Cuts a byte range into rows, turns each into a hexadecimal and a character column, and prints
// them behind a running offset.
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Each byte owns three places in Hex, so 0x4A at index 2 fills places 6 to 8 with "4A ". A full
// row ends at place 48, the last one the array has.
VOID ShellHexDumpRow(const UINT8 *Bytes, UINTN Count, UINT8 HighestShown, CHAR8 Hex[SHELL_HEX_DUMP_ROW_BYTES * 3 + 1],
                     CHAR8 Text[SHELL_HEX_DUMP_ROW_BYTES + 1]) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT8 Byte = Bytes[Index];
    Hex[Index * 3] = kHexDigits[Byte >> 4];
    Hex[Index * 3 + 1] = kHexDigits[Byte & 0xF];
    Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
    Text[Index] = Byte >= 0x20 && Byte <= HighestShown ? static_cast<CHAR8>(Byte) : '.';
  }
  Hex[Count * 3] = '\0';
  Text[Count] = '\0';
}

VOID ShellHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  if (Bytes == NULL) {
    return;
  }
  CHAR8 Hex[SHELL_HEX_DUMP_ROW_BYTES * 3 + 1];
  CHAR8 Text[SHELL_HEX_DUMP_ROW_BYTES + 1];
  for (UINTN Start = 0; Start < DataSize; Start += SHELL_HEX_DUMP_ROW_BYTES) {
    // The last row may be short: 20 bytes give rows of 16 and 4.
    const UINTN Count = DataSize - Start < SHELL_HEX_DUMP_ROW_BYTES ? DataSize - Start : SHELL_HEX_DUMP_ROW_BYTES;
    ShellHexDumpRow(Bytes + Start, Count, 0x7E, Hex, Text);
    // The offset column is 32 bits wide whatever the build.
    ShellPrintAt(-1, -1, u"%*a%08X: %-48a *%a*\r\n", Indent, "", static_cast<UINT32>(Offset + Start), Hex, Text);
  }
}
