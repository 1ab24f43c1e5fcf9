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

// Writes all Size bytes of Data to the open file, however the file system
// splits them; EFI_VOLUME_FULL when a write takes nothing.
EFI_STATUS Debug1WriteAll(SHELL_FILE_HANDLE Handle, const VOID *Data, UINTN Size);

// Where Debug1WriteNewFile failed.
enum class Debug1WriteStep { Open, Write };

// Opens (creating when missing) the file Name for writing, cuts it to
// nothing and writes Data, so no byte of an older, longer file stays behind
// the new end. On failure *Step tells the open from the writes.
EFI_STATUS Debug1WriteNewFile(const CHAR16 *Name, const VOID *Data, UINTN Size, Debug1WriteStep *Step);

// Where Debug1ReplaceFile failed.
enum class Debug1ReplaceStep { Directory, Create, Write, Replace };

// Writes the bytes Write gives into the open new file.
typedef EFI_STATUS (*DEBUG1_WRITE_BODY)(SHELL_FILE_HANDLE Handle, VOID *Context);

// Saves a file so that a failure never loses the old one: Write fills a new
// file beside Name, and only once that is whole is the old file (if any)
// deleted and the new one given its name, with the old file's attributes
// less the read-only bit. On failure the new file is gone, the old one is
// as it was, and *Step tells where it failed (Directory: Name is one;
// Create: the old file cannot be opened for writing or the new one not
// made). Should the rename fail after the old file went, the text stays
// under its temporary name rather than be lost.
EFI_STATUS Debug1ReplaceFile(const CHAR16 *Name, DEBUG1_WRITE_BODY Write, VOID *Context, Debug1ReplaceStep *Step);
