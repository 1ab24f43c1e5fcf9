// A hex dump gathered into a string, for commands that print it later or
// hand it to a caller.
#include "CommandLibInternal.h"

#include <Library/ShellOutputLib.h>
#include <Library/UefiLib.h>

namespace {

// Blanks in front of every row.
constexpr UINTN kRowIndent = 4;

}  // namespace

CHAR16 *ShellHexDumpAppend(CHAR16 *Buffer, UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data) {
  PoolPtr<CHAR16> Owned(Buffer);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  if (Bytes == NULL && DataSize != 0) {
    return NULL;
  }
  CHAR8 Hex[SHELL_HEX_DUMP_ROW_BYTES * 3 + 1];
  CHAR8 Text[SHELL_HEX_DUMP_ROW_BYTES + 1];
  for (UINTN Start = 0; Start < DataSize; Start += SHELL_HEX_DUMP_ROW_BYTES) {
    const UINTN Count = DataSize - Start < SHELL_HEX_DUMP_ROW_BYTES ? DataSize - Start : SHELL_HEX_DUMP_ROW_BYTES;
    // Only bytes up to 'z' show as themselves here.
    ShellHexDumpRow(Bytes + Start, Count, 0x7A, Hex, Text);
    // The offset column shows 32 bits whatever the build; every argument
    // travels as a UINTN.
    Owned.Reset(StrJoinFormat(Owned.Get(), u"%*a%08X: %-48a *%a*\r\n", kRowIndent, "",
                              static_cast<UINTN>(static_cast<UINT32>(Start)), Hex, Text));
    if (Owned.Get() == NULL) {
      return NULL;
    }
  }
  return Owned.Release();
}
