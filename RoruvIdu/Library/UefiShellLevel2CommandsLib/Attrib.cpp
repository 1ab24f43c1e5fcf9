// attrib [+a|-a] [+s|-s] [+h|-h] [+r|-r] [file...] [directory...]
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>

namespace {

// Shows or changes the attributes of the files that the command's words match. The handler turns
// the options into a mask of bits to add and one to remove. With both masks empty it lists the
// matches of each word, otherwise it changes them. Both paths open the matches as a list, walk it
// and close it again, and both report a failure as a status that the handler keeps over later
// successes.
const SHELL_OPTION_SPEC kAttribOptions[] = {{u"-a", OptionFlag}, {u"+a", OptionFlag}, {u"-s", OptionFlag},
                                            {u"+s", OptionFlag}, {u"-h", OptionFlag}, {u"+h", OptionFlag},
                                            {u"-r", OptionFlag}, {u"+r", OptionFlag}, {NULL, OptionKindEnd}};

// Ties the two spellings of one attribute to its bit in the file information.
struct AttribFlag {
  const CHAR16 *Add;
  const CHAR16 *Remove;
  UINT64 Bit;
};

// Each spelling here must also stand in kAttribOptions, since that table tells the parser which
// options exist. A new attribute needs both.
constexpr AttribFlag kFlags[] = {{u"+a", u"-a", EFI_FILE_ARCHIVE},
                                 {u"+s", u"-s", EFI_FILE_SYSTEM},
                                 {u"+h", u"-h", EFI_FILE_HIDDEN},
                                 {u"+r", u"-r", EFI_FILE_READ_ONLY}};

// Lists the attributes of Word's matches.
SHELL_STATUS AttribShow(const CHAR16 *Word) {
  EFI_SHELL_FILE_INFO *List = NULL;
  // A successful open that yields no list is treated like a failed one, so the loop below can rely
  // on List.
  if (EFI_ERROR(ShellGlobOpen(Word, EFI_FILE_MODE_READ, &List)) || List == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle, u"attrib", Word);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
    // A break leaves the loop and not the function, so the list is still closed below.
    if (ShellBreakRequested()) {
      Status = SHELL_ABORTED;
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    // An entry without information counts as having no attributes and prints five blanks before
    // its name.
    const UINT64 A = Entry->Info != NULL ? Entry->Info->Attribute : 0;
    ShellPrintHiiAt(-1, -1, NULL, STR_ATTRIB_OUTPUT_LINE, gShellLevel2HiiHandle, (A & EFI_FILE_DIRECTORY) ? u'D' : u' ',
                    (A & EFI_FILE_ARCHIVE) ? u'A' : u' ', (A & EFI_FILE_SYSTEM) ? u'S' : u' ',
                    (A & EFI_FILE_HIDDEN) ? u'H' : u' ', (A & EFI_FILE_READ_ONLY) ? u'R' : u' ', Entry->FileName);
  }
  // A failed close is reported when nothing went wrong before, so it does not replace
  // SHELL_ABORTED.
  if (EFI_ERROR(ShellGlobClose(&List)) && Status == SHELL_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_CLOSE_FAIL, gShellLevel2HiiHandle, u"attrib", Word);
    Status = SHELL_NOT_FOUND;
  }
  return Status;
}

// Changes the attributes of Word's matches; every match is tried.
SHELL_STATUS AttribChange(const CHAR16 *Word, UINT64 Add, UINT64 Remove) {
  EFI_SHELL_FILE_INFO *List = NULL;
  if (EFI_ERROR(ShellGlobOpen(Word, EFI_FILE_MODE_READ, &List)) || List == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellLevel2HiiHandle, u"attrib", Word);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    // Dot names and matches that have no open handle are passed over without an error.
    if (Level2IsDotName(Entry->FileName) || Entry->Handle == NULL) {
      continue;
    }
    EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo(Entry->Handle);
    // Missing information becomes an error here, which skips both changes below and ends in the
    // same message as a refused change.
    EFI_STATUS Set = Info == NULL ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    // Read-only goes alone first, so the second change is allowed.
    if (!EFI_ERROR(Set) && (Remove & EFI_FILE_READ_ONLY) != 0 && (Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      Info->Attribute &= ~(UINT64)EFI_FILE_READ_ONLY;
      Set = gEfiShellProtocol->SetFileInfo(Entry->Handle, Info);
    }
    if (!EFI_ERROR(Set)) {
      // Bits are removed first and added after. With +h -r and attributes 0x21 (archive and
      // read-only), the step above has written 0x20 and this one writes 0x22. The handler has made
      // sure that no bit is in both masks.
      Info->Attribute = (Info->Attribute & ~Remove) | Add;
      Set = gEfiShellProtocol->SetFileInfo(Entry->Handle, Info);
    }
    // The failure is noted and the loop goes on, so one refused file does not keep the others from
    // being changed. A later success does not clear the status.
    if (EFI_ERROR(Set)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_ATTRIB_ACCESS_ERR, gShellLevel2HiiHandle, u"attrib", Word);
      Status = SHELL_ACCESS_DENIED;
    }
    if (Info != NULL) {
      PoolFree(Info);
    }
  }
  if (EFI_ERROR(ShellGlobClose(&List)) && Status == SHELL_SUCCESS) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_CLOSE_FAIL, gShellLevel2HiiHandle, u"attrib", Word);
    Status = SHELL_NOT_FOUND;
  }
  return Status;
}

}  // namespace

// On a failed parse, Level2Parse supplies the status to return. Past that point every path runs to
// the end, where the package is freed.
SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"attrib", kAttribOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINT64 Add = 0;
  UINT64 Remove = 0;
  for (const AttribFlag &Flag : kFlags) {
    Add |= ShellArgsHasFlag(Package, Flag.Add) ? Flag.Bit : 0;
    Remove |= ShellArgsHasFlag(Package, Flag.Remove) ? Flag.Bit : 0;
  }
  // Position 0 is not a file word, so files start at 1 and a count below 2 means none was given.
  const UINTN Count = ShellArgsPositionalCount(Package);
  if (Add == 0 && Remove == 0) {
    // Without a file word the listing covers everything "*" matches, and the loop below then has
    // nothing to do.
    if (Count < 2) {
      Status = AttribShow(u"*");
    }
    for (UINTN Index = 1; Index < Count && Status != SHELL_ABORTED; Index++) {
      const SHELL_STATUS Shown = AttribShow(ShellArgsPositional(Package, Index));
      Status = Shown != SHELL_SUCCESS ? Shown : Status;
    }
  } else if ((Add & Remove) != 0) {
    // Asking to set and clear the same bit, as in +a -a, is refused before any file is opened. A
    // pair such as +a -h shares no bit and passes.
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_CON, gShellLevel2HiiHandle, u"attrib");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Count < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"attrib");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    for (UINTN Index = 1; Index < Count; Index++) {
      const SHELL_STATUS Changed = AttribChange(ShellArgsPositional(Package, Index), Add, Remove);
      Status = Changed != SHELL_SUCCESS ? Changed : Status;
    }
  }
  ShellArgsFree(Package);
  return Status;
}
