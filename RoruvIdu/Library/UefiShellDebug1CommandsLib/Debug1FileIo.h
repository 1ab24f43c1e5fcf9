// Whole-file reads and writes shared by the commands that take a file in
// memory and write a new one (eficompress, efidecompress, loadpcirom).
#pragma once

#include <Uefi.h>

#include <Library/ShellLib.h>

// Reads the whole of an open file into a new pool buffer (*Buffer, *Size;
// a buffer of at least one byte even for an empty file, so an empty file
// is data like any other).
//   EFI_BAD_BUFFER_SIZE   the file holds more than Limit bytes (or more
//                         than this build can address); nothing is read
//   EFI_OUT_OF_RESOURCES  no buffer
//   other errors          the size query or a read failed, or the file
//                         ended early (EFI_END_OF_FILE)
EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE Handle, UINT64 Limit, UINT8 **Buffer, UINTN *Size);

// Where Debug1WriteNewFile failed.
enum class Debug1WriteStep { Open, Write };

// Opens (creating when missing) the file Name for writing, cuts it to
// nothing and writes Data, so no byte of an older, longer file stays behind
// the new end. On failure *Step tells the open from the writes.
EFI_STATUS Debug1WriteNewFile(const CHAR16 *Name, const VOID *Data, UINTN Size, Debug1WriteStep *Step);
