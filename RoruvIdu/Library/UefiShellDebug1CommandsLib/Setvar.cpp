// setvar variable [-guid guid] [-bs] [-rt] [-nv] [=data ...]
#include "Debug1Internal.h"
#include "SetvarData.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Shows or writes one UEFI variable, depending on whether data items follow its name. With a name
// alone the handler goes to SetvarDisplay. Otherwise it settles the attributes, has
// SetvarBuildData join all the items into one buffer, and hands that buffer to SetVariable in a
// single call. The repeated-flag check looks at the raw command line, while everything else works
// from the parsed package.
const SHELL_OPTION_SPEC kSetvarOptions[] = {
    {u"-guid", OptionValue}, {u"-bs", OptionFlag}, {u"-rt", OptionFlag}, {u"-nv", OptionFlag}, {NULL, OptionKindEnd},
};

// Thirty-two hex digits and four hyphens, as in the 8-4-4-4-12 form. Demanding the exact length
// rejects text with anything extra after the GUID.
constexpr UINTN kGuidTextLength = 36;
// The first flag given more than once, or NULL.
const CHAR16 *SetvarDuplicateFlag(VOID) {
  static const CHAR16 *const kFlags[] = {u"-guid", u"-bs", u"-rt", u"-nv"};
  if (gEfiShellParametersProtocol == NULL || gEfiShellParametersProtocol->Argv == NULL) {
    return NULL;
  }
  for (const CHAR16 *Flag : kFlags) {
    UINTN Seen = 0;
    // Starts at 1 to step over the command's own name.
    for (UINTN Index = 1; Index < gEfiShellParametersProtocol->Argc; Index++) {
      const CHAR16 *Word = gEfiShellParametersProtocol->Argv[Index];
      if (Word != NULL && ShellCommandStriColl(Word, Flag) == 0) {
        Seen++;
      }
    }
    if (Seen > 1) {
      return Flag;
    }
  }
  return NULL;
}

SHELL_STATUS SetvarDisplay(const CHAR16 *Name, const EFI_GUID &Guid) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // Asks with no buffer first. For a variable that has data, EFI_BUFFER_TOO_SMALL is the expected
  // answer and leaves the needed byte count in Size for the allocation and the second call.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, &Attributes, &Size, NULL);
  PoolPtr<UINT8> Data;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.Reset((UINT8 *)PoolAllocZero(Size));
    Status = Data.Get() == NULL ? EFI_OUT_OF_RESOURCES
                                : gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, &Attributes, &Size, Data.Get());
  }
  // Reached for a missing variable, for a failed allocation and for a failed second read alike;
  // all three give the same message and status.
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SETVAR_ERROR_GET, gShellDebug1HiiHandle, u"setvar", &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_SETVAR_DISPLAY, gShellDebug1HiiHandle, &Guid, Name, Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    ShellPrintAt(-1, -1, u"%02x ", (UINTN)Data.Get()[Index]);
  }
  ShellPrintAt(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

// Both passes over the data items: sizes first, then the bytes into one
// buffer. FALSE, after the message naming the item, for a bad one.
BOOLEAN SetvarBuildData(SHELL_ARG_PACKAGE *Package, PoolPtr<UINT8> &Buffer, UINTN *Total) {
  const UINTN Count = ShellArgsPositionalCount(Package);
  UINTN Sum = 0;
  // Pass 0 hands the parser a NULL output to measure, pass 1 writes at the running offset. Both
  // must visit the same items in the same order, or the bytes would not fit the buffer sized from
  // the first pass.
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    UINTN Offset = 0;
    for (UINTN Index = 2; Index < Count; Index++) {
      const CHAR16 *Word = ShellArgsPositional(Package, Index);
      if (Word[0] != u'=') {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"setvar", Word);
        return FALSE;
      }
      UINTN Size = 0;
      EFI_STATUS Status = SetvarParseData(Word + 1, Pass == 0 ? NULL : Buffer.Get() + Offset, &Size);
      // EFI_NOT_FOUND is also an error code, so a failed device path prints this message and then
      // the general one below.
      if (Status == EFI_NOT_FOUND) {
        ShellPrintHiiAt(-1, -1, NULL, STR_SETVAR_ERROR_DPFT, gShellDebug1HiiHandle, u"setvar");
      }
      // The subtraction tests whether Offset + Size would wrap without doing that addition. A
      // wrapped sum would make the buffer too small for the second pass.
      if (EFI_ERROR(Status) || Size > MAX_UINTN - Offset) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"setvar", Word + 1);
        return FALSE;
      }
      Offset += Size;
    }
    if (Pass == 0) {
      Sum = Offset;
      // A lone "=" gives a sum of 0. Allocating one byte then keeps the pointer non-NULL, so the
      // test below means out of memory and nothing else.
      Buffer.Reset((UINT8 *)PoolAllocZero(Sum == 0 ? 1 : Sum));
      if (Buffer.Get() == NULL) {
        return FALSE;
      }
    }
  }
  *Total = Sum;
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI SetvarCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"setvar", kSetvarOptions, FALSE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  if (const CHAR16 *Twice = SetvarDuplicateFlag()) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_DUPLICATE, gShellDebug1HiiHandle, u"setvar", Twice);
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Count = ShellArgsPositionalCount(Package.Get());
  if (Count < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDebug1HiiHandle, u"setvar");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellArgsPositional(Package.Get(), 1);
  // The namespace used when no -guid is given.
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  if (ShellArgsHasFlag(Package.Get(), u"-guid")) {
    const CHAR16 *Text = ShellArgsFlagValue(Package.Get(), u"-guid");
    if (Text == NULL || StrLen(Text) != kGuidTextLength || RETURN_ERROR(StrParseGuid(Text, &Guid))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"setvar", Text == NULL ? u"" : Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Count == 2) {
    return SetvarDisplay(Name, Guid);
  }
  // An existing variable keeps what it is; the flags describe a new one.
  UINT32 Attributes = 0;
  UINTN Size = 0;
  // Probes for existence only: with a zero size and no buffer, EFI_BUFFER_TOO_SMALL means the
  // variable exists and holds data. Any other error is treated as a new variable.
  EFI_STATUS Found = gRT->GetVariable((CHAR16 *)Name, &Guid, &Attributes, &Size, NULL);
  if (Found != EFI_BUFFER_TOO_SMALL && Found != EFI_SUCCESS) {
    Attributes = 0;
    if (ShellArgsHasFlag(Package.Get(), u"-bs")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (ShellArgsHasFlag(Package.Get(), u"-rt")) {
      // UEFI requires boot-service access along with runtime access, so -rt alone sets both. For
      // example, "-rt -nv" gives 4 | 2 | 1 = 7.
      Attributes |= EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (ShellArgsHasFlag(Package.Get(), u"-nv")) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
  }
  PoolPtr<UINT8> Data;
  UINTN Total = 0;
  // SetVariable runs only when the whole buffer was built. A rejected item therefore changes
  // nothing, and its own message is followed by the one below. A Total of 0, as from a lone "=",
  // asks the firmware to delete the variable.
  if (!SetvarBuildData(Package.Get(), Data, &Total) ||
      EFI_ERROR(gRT->SetVariable((CHAR16 *)Name, &Guid, Attributes, Total, Data.Get()))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_SETVAR_ERROR_SET, gShellDebug1HiiHandle, u"setvar", &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}
