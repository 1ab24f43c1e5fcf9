// The image the image-service tests load: built as a PE32+ and a PE32 image
// (with real base relocations) and as a host shared object, as an
// application and as a driver. What it does is chosen by a command in its
// load options; called with no system table it only answers whether its
// relocated pointer reaches its own global.
#include <Uefi.h>
#include <Protocol/LoadedImage.h>

#include "ImageFixtureCommand.h"

namespace {

UINT32 gValue = kFixtureValue;
// Initialised data holding an address: right only after base relocation.
UINT32 *volatile gPointer = &gValue;
// Counts the starts of this copy of the image.
UINT32 gStarts;
EFI_SYSTEM_TABLE *gSt;
EFI_HANDLE gImage;
EFI_STATUS gUnloadStatus;

EFI_STATUS EFIAPI FixtureUnload(EFI_HANDLE ImageHandle) { return gUnloadStatus; }

// Runs at TPL_CALLBACK, and leaves the image from there.
VOID EFIAPI FixtureExitNotify(EFI_EVENT Event, VOID *Context) {
  gSt->BootServices->CloseEvent(Event);
  gSt->BootServices->Exit(gImage, *(EFI_STATUS *)Context, 0, nullptr);
}

// Exits from a few frames down, so Exit must unwind them.
__attribute__((noinline)) EFI_STATUS FixtureExitDeep(UINT32 Depth, EFI_STATUS Status) {
  if (Depth > 0) {
    return FixtureExitDeep(Depth - 1, Status) + 1;
  }
  CHAR16 *Data = nullptr;
  gSt->BootServices->AllocatePool(EfiBootServicesData, sizeof(kFixtureExitData), (VOID **)&Data);
  for (UINTN I = 0; I < sizeof(kFixtureExitData) / sizeof(CHAR16); I++) {
    Data[I] = kFixtureExitData[I];
  }
  gSt->BootServices->Exit(gImage, Status, sizeof(kFixtureExitData), Data);
  return EFI_ABORTED;  // Exit does not return to a running image
}

}  // namespace

#if defined(TESSEL_HOST_ENTRY)
#if defined(FIXTURE_DRIVER)
extern "C" __attribute__((visibility("default"))) const UINT16 _ModuleSubsystem = 11;
#endif
extern "C" __attribute__((visibility("default")))
#else
extern "C"
#endif
EFI_STATUS EFIAPI
_ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == nullptr) {
    return (UINTN)gPointer == (UINTN)&gValue ? *gPointer : kFixtureBadRelocation;
  }
  gSt = SystemTable;
  gImage = ImageHandle;
  gStarts++;

  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_GUID LoadedGuid = gEfiLoadedImageProtocolGuid;
  if (EFI_ERROR(
          SystemTable->BootServices->HandleProtocol(ImageHandle, &LoadedGuid, (VOID **)&Loaded))) {
    return EFI_LOAD_ERROR;
  }
  FixtureCommand Command = {};
  if (Loaded->LoadOptionsSize >= sizeof(Command)) {
    Command = *(const FixtureCommand *)Loaded->LoadOptions;
  }
  switch (Command.Op) {
    case FixtureOp::Return: return Command.Status + (gStarts - 1) * kFixtureSharedGlobals;
    case FixtureOp::ExitDeep: return FixtureExitDeep(3, Command.Status);
    case FixtureOp::StartOther: {
      UINTN Size = 0;
      CHAR16 *Data = nullptr;
      EFI_STATUS Status = SystemTable->BootServices->StartImage(Command.Other, &Size, &Data);
      if (Data != nullptr) {
        SystemTable->BootServices->FreePool(Data);
      }
      // The parent is still the running image after its child exited.
      return Status == Command.Status ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
    case FixtureOp::ExitOther:
      return SystemTable->BootServices->Exit(Command.Other, EFI_SUCCESS, 0, nullptr);
    case FixtureOp::StayWithUnload:
      gUnloadStatus = Command.UnloadStatus;
      Loaded->Unload = FixtureUnload;
      return Command.Status;
    case FixtureOp::ExitFromNotify: {
      static EFI_STATUS ExitStatus;
      ExitStatus = Command.Status;
      EFI_EVENT Event = nullptr;
      if (EFI_ERROR(SystemTable->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                           FixtureExitNotify, &ExitStatus,
                                                           &Event))) {
        return EFI_DEVICE_ERROR;
      }
      SystemTable->BootServices->SignalEvent(Event);
      return EFI_ABORTED;  // the notify function never returns here
    }
    case FixtureOp::None: break;
  }
  return EFI_SUCCESS;
}
