// type [-a|-u] file [file ...]
#include "Level3Internal.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Prints files to the console as text, either one byte per character or as little-endian 16-bit
// characters. The handler turns -a and -u into a TypeMode and passes it through Level3ForEachFile
// to TypeEntry, which refuses directories and lets TypeFile read and print in chunks. Control
// characters other than line ends come out as dots.
const SHELL_OPTION_SPEC kTypeOptions[] = {{u"-a", OptionFlag}, {u"-u", OptionFlag}, {NULL, OptionKindEnd}};
// Must stay even, so that no 16-bit character is split between two reads.
constexpr UINTN kChunk = 4096;

// Unknown means neither flag was given, and TypeFile decides from the file's first two bytes.
enum class TypeMode { Unknown, Ascii, Ucs2 };

// Previous outlives the chunk, since TypeFile keeps it for the whole file. A line feed that
// follows a carriage return is printed alone, because the return has already gone out.
VOID PrintChar(CHAR16 C, CHAR16 *Previous, BOOLEAN FirstOfChunk) {
  if (C == u'\n' && (FirstOfChunk || *Previous != u'\r')) {
    ShellPrintAt(-1, -1, u"\r\n");
  } else {
    ShellPrintAt(-1, -1, u"%c", C);
  }
  *Previous = C;
}

// Prints one file; FALSE when reading it failed.
BOOLEAN TypeFile(SHELL_FILE_HANDLE File, TypeMode Mode) {
  UINT8 *Buffer = (UINT8 *)PoolAllocZero(kChunk);
  if (Buffer == NULL) {
    return FALSE;
  }
  BOOLEAN Ok = !EFI_ERROR(ShellHandleSetPosition(File, 0));
  CHAR16 Previous = 0;
  while (Ok && !ShellBreakRequested()) {
    UINTN Size = kChunk;
    if (EFI_ERROR(ShellHandleRead(File, &Size, Buffer))) {
      Ok = FALSE;
      break;
    }
    if (Mode == TypeMode::Unknown) {
      // Mode is this call's own copy, so the guess is made once per file and never carries over to
      // the next. A file shorter than two bytes counts as Ascii.
      Mode = Size >= 2 && Buffer[0] == 0xFF && Buffer[1] == 0xFE ? TypeMode::Ucs2 : TypeMode::Ascii;
    }
    if (Mode == TypeMode::Ucs2) {
      // An odd last byte is dropped by the division: 7 bytes give 3 characters.
      UINTN Count = Size / sizeof(CHAR16);
      for (UINTN I = 0; I < Count; I++) {
        // The low byte comes first: 0x41 0x00 gives 0x0041, the letter A.
        CHAR16 C = (CHAR16)(Buffer[2 * I] | (Buffer[2 * I + 1] << 8));
        if (I == 0 && C == 0xFEFF) {
          continue;
        }
        if (C == u'\r' || C == u'\n') {
          PrintChar(C, &Previous, I == 0);
        } else {
          PrintChar(C < 0x20 ? u'.' : C, &Previous, I == 0);
        }
      }
    } else {
      for (UINTN I = 0; I < Size; I++) {
        CHAR16 C = Buffer[I];
        if (C == u'\r' || C == u'\n') {
          PrintChar(C, &Previous, I == 0);
        } else {
          PrintChar(C >= 0x20 && C <= 0x7E ? C : u'.', &Previous, I == 0);
        }
      }
    }
    // A short read marks the end of the file. A file of exactly 4096 bytes takes a second read,
    // which returns size 0 and prints nothing.
    if (Size < kChunk) {
      break;
    }
  }
  ShellPrintAt(-1, -1, u"\r\n");
  PoolFree(Buffer);
  // A break leaves Ok TRUE; Level3ForEachFile is what turns it into SHELL_ABORTED.
  return Ok;
}

SHELL_STATUS TypeEntry(EFI_SHELL_FILE_INFO *Entry, VOID *Context) {
  if (EfiFileIsDirectory((EFI_FILE_HANDLE)Entry->Handle) == EFI_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_IS_DIR, gShellLevel3HiiHandle, u"type", Entry->FileName);
    return SHELL_NOT_FOUND;
  }
  if (!TypeFile(Entry->Handle, *(const TypeMode *)Context)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ERR_FILE, gShellLevel3HiiHandle, u"type", Entry->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI TypeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"type", kTypeOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  const BOOLEAN Ascii = ShellArgsHasFlag(Package, u"-a");
  const BOOLEAN Ucs2 = ShellArgsHasFlag(Package, u"-u");
  if (Ascii && Ucs2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel3HiiHandle, u"type", u"-a & -u");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellArgsPositionalCount(Package) < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel3HiiHandle, u"type");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Mode and its address stay valid for the whole walk, which finishes before this handler
  // returns.
  const TypeMode Mode = Ascii ? TypeMode::Ascii : Ucs2 ? TypeMode::Ucs2 : TypeMode::Unknown;
  Status = Level3ForEachFile(u"type", Package, EFI_FILE_MODE_READ, STR_GEN_FILE_OPEN_FAIL, TypeEntry,
                             (VOID *)&Mode);
  ShellArgsFree(Package);
  return Status;
}
