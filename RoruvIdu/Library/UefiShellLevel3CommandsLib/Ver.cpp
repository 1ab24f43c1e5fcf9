// ver [-s|-terse|-t] [-_pa]
#include "Level3Internal.h"

#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Prints the shell's version and, unless a shorter form is asked for, the supplier and firmware
// details as well. The handler parses its words, refuses positional arguments and the pairing of
// -s with either terse flag, then picks the message by flag.
const SHELL_OPTION_SPEC kVerOptions[] = {
    {u"-s", OptionFlag}, {u"-terse", OptionFlag}, {u"-t", OptionFlag}, {u"-_pa", OptionFlag}, {NULL, OptionKindEnd}};
}

SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level3Parse(u"ver", kVerOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  // The command's own name is positional word 0, so a count of 1 means no arguments.
  if (ShellArgsPositionalCount(Package) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel3HiiHandle, u"ver");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Simple = ShellArgsHasFlag(Package, u"-s");
  BOOLEAN Terse = ShellArgsHasFlag(Package, u"-terse") || ShellArgsHasFlag(Package, u"-t");
  // Version 2.2 is reported when no shell protocol is bound.
  const INT32 Major = gEfiShellProtocol != NULL ? (INT32)gEfiShellProtocol->MajorVersion : 2;
  const INT32 Minor = gEfiShellProtocol != NULL ? (INT32)gEfiShellProtocol->MinorVersion : 2;
  // Taken before anything is printed, so the version line starts at column 0 of the row the cursor
  // is on now.
  const INT32 Row = gST->ConOut->Mode->CursorRow;
  if (Simple && Terse) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY_FLAGS, gShellLevel3HiiHandle, u"ver", u"-t or -terse", u"-s");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Simple) {
    ShellPrintHiiAt(0, Row, NULL, STR_VER_OUTPUT_SIMPLE, gShellLevel3HiiHandle, Major, Minor);
  } else {
    ShellPrintHiiAt(0, Row, NULL, STR_VER_OUTPUT_SHELL, gShellLevel3HiiHandle, u"Interactive", Major, Minor);
    if (!Terse) {
      ShellPrintHiiAt(-1, -1, NULL, STR_VER_OUTPUT_SUPPLIER, gShellLevel3HiiHandle, u"Marlin");
      // The revision packs major in the upper 16 bits and minor in the lower: 0x00020046 prints as
      // 2 and 70.
      ShellPrintHiiAt(-1, -1, NULL, STR_VER_OUTPUT_UEFI, gShellLevel3HiiHandle, (INT32)(gST->Hdr.Revision >> 16),
                      (INT32)(gST->Hdr.Revision & 0xFFFF), gST->FirmwareVendor != NULL ? gST->FirmwareVendor : u"",
                      gST->FirmwareRevision);
    }
  }
  if (ShellArgsHasFlag(Package, u"-_pa")) {
    // The width of UINTN in bits, 64 on a 64-bit build and 32 on a 32-bit one.
    ShellPrintAt(-1, -1, u"%d\r\n", (INT32)(sizeof(UINTN) * 8));
  }
  ShellArgsFree(Package);
  return Status;
}
