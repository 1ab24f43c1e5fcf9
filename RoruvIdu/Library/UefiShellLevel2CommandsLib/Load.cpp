// load [-nc] file [file...]: loads and starts driver images, then (unless
// -nc) connects every handle so the new drivers can take their devices.
#include "Level2SystemInternal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Resolves each word to files, then loads, checks and starts each file as a driver in the order
// found. LoadCommandHandler drives the loop and LoadOneDriver does the work for one image, calling
// ConnectEverything after a successful start unless -nc was given. A failure does not stop the
// words and files that follow; it is remembered and folded into the final status.
const SHELL_OPTION_SPEC kLoadOptions[] = {{u"-nc", OptionFlag}, {NULL, OptionKindEnd}};

// Works on a snapshot of the handles. Results of the single connects are ignored, since many
// handles are no controllers and an error from them is normal. The buffer comes from boot services
// and goes back there.
VOID ConnectEverything() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], NULL, NULL, /* Recursive */ TRUE);
  }
  gBS->FreePool(Handles);
}

}  // namespace

// On success the image stays resident. PoolPtr releases the device path on each return.
EFI_STATUS LoadOneDriver(const CHAR16 *FileName, BOOLEAN Connect) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(gEfiShellProtocol->GetDevicePathFromFilePath(FileName));
  if (Path.Get() == NULL) {
    // A file the search found always has a path; should it have none, it
    // cannot be loaded either.
    ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_NOT_IMAGE, gShellLevel2HiiHandle, FileName);
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = NULL;
  // With no source buffer the firmware reads the image through the device path, and this shell
  // image becomes its parent.
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path.Get(), NULL, 0, &Image);
  if (EFI_ERROR(Status)) {
    // A refused image is still created; it must not stay loaded.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage(Image);
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_NOT_IMAGE, gShellLevel2HiiHandle, FileName);
    return Status;
  }
  EFI_GUID LoadedImageGuid = gEfiLoadedImageProtocolGuid;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->HandleProtocol(Image, &LoadedImageGuid, (VOID **)&Loaded);
  // The memory type of the code tells drivers from applications: boot and runtime drivers use
  // these two types, while an application is loaded as EfiLoaderCode.
  if (EFI_ERROR(Status) || Loaded == NULL ||
      (Loaded->ImageCodeType != EfiBootServicesCode && Loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_NOT_DRIVER, gShellLevel2HiiHandle, FileName);
    // Ends (and so unloads) the image that never ran.
    gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, NULL);
    return EFI_INVALID_PARAMETER;
  }
  // The firmware unloads a driver whose entry point returns an error, so Loaded must not be read
  // on the failure path.
  Status = gBS->StartImage(Image, NULL, NULL);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_ERROR, gShellLevel2HiiHandle, FileName, Status);
    return Status;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_LOAD_LOADED, gShellLevel2HiiHandle, FileName, (UINTN)Loaded->ImageBase, Status);
  // Connecting happens per driver, so with two files the first one is already bound to its devices
  // when the second is loaded.
  if (Connect) {
    ConnectEverything();
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI LoadCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"load", kLoadOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINTN Words = ShellArgsPositionalCount(Package);
  BOOLEAN Connect = !ShellArgsHasFlag(Package, u"-nc");
  EFI_STATUS FirstFailure = EFI_SUCCESS;
  // Word 0 is the command itself, so a bare "load" counts 1. The loop below then has nothing to do
  // and control still reaches the common cleanup.
  if (Words < 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_FEW, gShellLevel2HiiHandle, u"load");
    Status = SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; Index < Words; Index++) {
    const CHAR16 *Word = ShellArgsPositional(Package, Index);
    EFI_SHELL_FILE_INFO *List = NULL;
    EFI_STATUS Opened = ShellGlobOpen(Word, EFI_FILE_MODE_READ, &List);
    // A word without a match does not end the command: in "load a.efi missing.efi" the first
    // driver stays started and the result is SHELL_NOT_FOUND.
    if (EFI_ERROR(Opened) || List == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_NF, gShellLevel2HiiHandle, u"load", Word);
      Status = SHELL_NOT_FOUND;
      if (List != NULL) {
        ShellGlobClose(&List);
      }
      continue;
    }
    for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
      EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
      EFI_STATUS Loaded = LoadOneDriver(Entry->FullName, Connect);
      if (EFI_ERROR(Loaded) && !EFI_ERROR(FirstFailure)) {
        FirstFailure = Loaded;
      }
    }
    EFI_STATUS Closed = ShellGlobClose(&List);
    if (EFI_ERROR(Closed) && !EFI_ERROR(FirstFailure)) {
      FirstFailure = Closed;
    }
  }
  // A status set by a word wins over a driver failure. Only the fact that FirstFailure was set
  // counts here; whatever its code, the command reports SHELL_DEVICE_ERROR.
  if (Status == SHELL_SUCCESS && EFI_ERROR(FirstFailure)) {
    Status = SHELL_DEVICE_ERROR;
  }
  ShellArgsFree(Package);
  return Status;
}
