// openinfo Handle [-b]
// unload [-n] [-v|-verbose] Handle
#include "Driver1Internal.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Holds two shell commands that each work on a single handle: openinfo prints who has the handle's
// protocols open, and unload removes the image behind it. Each handler passes its option table and
// its run function to a shared command wrapper. Both run functions check the word count, resolve
// the handle and then call boot services, but they share no state. Openinfo only reads, while
// unload asks for consent first unless told not to.
const SHELL_OPTION_SPEC kOpeninfoOptions[] = {{NULL, OptionKindEnd}};
const SHELL_OPTION_SPEC kUnloadOptions[] = {
    {u"-n", OptionFlag}, {u"-v", OptionFlag}, {u"-verbose", OptionFlag}, {NULL, OptionKindEnd}};

// Each nine characters wide.
const CHAR16 *OpenTypeWord(UINT32 Attributes) {
  // The whole value is compared, not single bits, so driver plus exclusive (0x10 | 0x20 = 0x30)
  // needs its own case and other mixtures come out as unknown.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      return u"HandProt ";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      return u"GetProt  ";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return u"TestProt ";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return u"Child    ";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return u"Driver   ";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"Exclusive";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"DriverEx ";
    default:
      return u"Unknown  ";
  }
}

// Walks the protocols on the handle and, within each, the records of who opened it. Trouble with
// one protocol doesn't stop the rest or change the result.
SHELL_STATUS OpeninfoRun(SHELL_ARG_PACKAGE *Package) {
  UINTN Count = ShellArgsPositionalCount(Package);
  // The count includes the command name, so exactly 2 means one handle.
  if (Count > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"openinfo");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDriver1HiiHandle, u"openinfo");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = NULL;
  UINT64 Number = 0;
  if (!Driver1RequireHandle(u"openinfo", Package, 1, &Handle, &Number)) {
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_OPENINFO_HEADER_LINE, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle),
                  Handle);
  EFI_GUID **Guids = NULL;
  UINTN GuidCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Guids, &GuidCount);
  if (EFI_ERROR(Status)) {
    // The handle went away after it was looked up: say so, not stop.
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellDriver1HiiHandle, u"openinfo", u"ProtocolsPerHandle",
                    Status);
    return SHELL_SUCCESS;
  }
  // The array is the caller's to free, but the GUIDs it points to are not, so only the array is
  // owned here.
  PoolPtr<EFI_GUID *> GuidList(Guids);
  for (UINTN Index = 0; Index < GuidCount; Index++) {
    PoolPtr<CHAR16> Name(HandleDbGuidName(Guids[Index], NULL));
    if (Name.Get() == NULL) {
      // A protocol without a known name is left out entirely, its openers included.
      continue;
    }
    ShellPrintAt(-1, -1, u"%H%s%N\r\n", Name.Get());
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
    UINTN EntryCount = 0;
    Status = gBS->OpenProtocolInformation(Handle, Guids[Index], &Entries, &EntryCount);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellDriver1HiiHandle, u"openinfo",
                      u"OpenProtocolInformation", Status);
      continue;
    }
    // Owned inside the loop, so each protocol's records are freed before the next are fetched.
    PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> EntryList(Entries);
    for (UINTN Entry = 0; Entry < EntryCount; Entry++) {
      UINTN Agent = HandleDbIndexFromHandle(Entries[Entry].AgentHandle);
      UINTN Controller = HandleDbIndexFromHandle(Entries[Entry].ControllerHandle);
      const CHAR16 *DriverName = HandleDbDriverName(Entries[Entry].AgentHandle, NULL);
      // An agent without a driver name still gets its line, with empty text in that column.
      if (DriverName == NULL) {
        DriverName = u"";
      }
      // Number 0 stands for no controller, and the shorter line leaves that column without a
      // number.
      if (Controller == 0) {
        ShellPrintHiiAt(-1, -1, NULL, STR_OPENINFO_MIN_LINE, gShellDriver1HiiHandle, Agent,
                        (UINTN)Entries[Entry].OpenCount, OpenTypeWord(Entries[Entry].Attributes), DriverName);
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_OPENINFO_LINE, gShellDriver1HiiHandle, Agent, Controller,
                        (UINTN)Entries[Entry].OpenCount, OpenTypeWord(Entries[Entry].Attributes), DriverName);
      }
    }
  }
  return SHELL_SUCCESS;
}

// Resolves the handle, shows details if asked, gets consent and only then unloads, so any early
// return leaves the image loaded.
SHELL_STATUS UnloadRun(SHELL_ARG_PACKAGE *Package) {
  UINTN Count = ShellArgsPositionalCount(Package);
  if (Count > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"unload");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count <= 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellDriver1HiiHandle, u"unload");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = NULL;
  UINT64 Number = 0;
  if (!Driver1RequireHandle(u"unload", Package, 1, &Handle, &Number)) {
    return SHELL_INVALID_PARAMETER;
  }
  // The dump comes before the question so that the user can read it before answering.
  if (ShellArgsHasFlag(Package, u"-v") || ShellArgsHasFlag(Package, u"-verbose")) {
    PoolPtr<CHAR16> Dump(HandleDbProtocolDump(Handle, &gEfiLoadedImageProtocolGuid, TRUE));
    if (Dump.Get() != NULL) {
      ShellPrintAt(-1, -1, u"%s", Dump.Get());
    }
  }
  if (!ShellArgsHasFlag(Package, u"-n")) {
    ShellPrintHiiAt(-1, -1, NULL, STR_UNLOAD_CONF, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle));
    VOID *Response = NULL;
    ShellPromptAnswer(ShellPromptYesNo, NULL, &Response);
    PoolPtr<UINT32> Answer((UINT32 *)Response);
    // Anything but a clear yes, including no answer at all, leaves the image loaded and counts as
    // success, because declining is not an error.
    if (Answer.Get() == NULL || *Answer.Get() != ShellPromptResponseYes) {
      return SHELL_SUCCESS;
    }
  }
  // Taken before the unload, after which the handle may no longer exist to be looked up.
  UINTN Shown = HandleDbIndexFromHandle(Handle);
  EFI_STATUS Status = gBS->UnloadImage(Handle);
  ShellPrintHiiAt(-1, -1, NULL, STR_HANDLE_RESULT, gShellDriver1HiiHandle, u"Unload", Shown, Status);
  return Driver1StatusOf(Status);
}

}  // namespace

SHELL_STATUS EFIAPI OpeninfoCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1Command(u"openinfo", kOpeninfoOptions, OpeninfoRun);
}

SHELL_STATUS EFIAPI UnloadCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1Command(u"unload", kUnloadOptions, UnloadRun);
}
