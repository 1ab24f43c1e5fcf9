// A driver-model driver for tests of loading and connecting. The entry only
// installs the binding; Start takes a block device by driver and says so on
// the console, naming the medium by its MediaId, so a test sees exactly
// which controllers a connect reached.
#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DriverBinding.h>

namespace {

EFI_SYSTEM_TABLE *gSt;
EFI_GUID gBlockIoGuid = gEfiBlockIoProtocolGuid;
EFI_GUID gBindingGuid = gEfiDriverBindingProtocolGuid;

void Print(const CHAR16 *Text) { gSt->ConOut->OutputString(gSt->ConOut, (CHAR16 *)Text); }

// Fills the buffer from the end, as the lowest digit comes first: 305 stores 5, 0, then 3, and
// prints from the 3. The do loop makes 0 print as one digit. The largest value needs 10 digits and
// a terminator, which fit in 12.
void PrintDecimal(UINT32 Value) {
  CHAR16 Digits[12];
  UINTN Index = ARRAY_SIZE(Digits) - 1;
  Digits[Index] = 0;
  do {
    Digits[--Index] = (CHAR16)(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0 && Index > 0);
  Print(&Digits[Index]);
}

// The open is exclusive among drivers, so it fails if another driver holds the disk or this one
// has already started on it. Each close must name the same agent and controller as here.
EFI_STATUS OpenBlockIo(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  return gSt->BootServices->OpenProtocol(Controller, &gBlockIoGuid, (VOID **)BlockIo, This->DriverBindingHandle,
                                         Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                   EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(This, Controller, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Releases the trial open so that BindingStart can take the protocol itself.
  gSt->BootServices->CloseProtocol(Controller, &gBlockIoGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// The protocol stays open until BindingStop. Meanwhile a repeated connect is turned away by
// BindingSupported, so the message appears once per start. A failed open prints nothing.
EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenBlockIo(This, Controller, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Print(u"LoadBinding: started on the block device of medium ");
  PrintDecimal(BlockIo->Media->MediaId);
  Print(u"\r\n");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                              EFI_HANDLE *Children) {
  return gSt->BootServices->CloseProtocol(Controller, &gBlockIoGuid, This->DriverBindingHandle, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL gBinding = {BindingSupported, BindingStart, BindingStop, 0x10, nullptr, nullptr};

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  // Both handles are set before the install, since OpenBlockIo uses the binding handle as its
  // agent once a connect arrives.
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  // ImageHandle is not null, so the binding is added to the image's own handle and no new one is
  // created. The null pointer ends the argument list.
  return SystemTable->BootServices->InstallMultipleProtocolInterfaces(&ImageHandle, &gBindingGuid, &gBinding,
                                                                      (VOID *)nullptr);
}
