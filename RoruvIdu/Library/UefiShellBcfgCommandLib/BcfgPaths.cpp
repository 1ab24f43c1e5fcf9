// The device paths that bcfg's options point at: a file's, the part of a
// file's from its partition on, and a handle's.
#include "BcfgInternal.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Turns what a bcfg option names into a device path: a file name, or a handle that stands for a
// driver image. A file name is globbed, must match exactly one file, and gives either its whole
// path or a copy starting at its hard-drive node. A handle number is resolved to a handle, with a
// flag telling whether drivers, parents or children are tied to it. A driver image's path is
// joined from its device's path and its file path. GlobCloser lets ScopedOwner close the glob list
// on each way out.
struct GlobCloser {
  static EFI_STATUS Close(EFI_SHELL_FILE_INFO *List) { return ShellGlobClose(&List); }
};

}  // namespace

SHELL_STATUS BcfgFilePath(const CHAR16 *FileName, BOOLEAN FromPartition, EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = NULL;
  EFI_SHELL_FILE_INFO *Found = NULL;
  EFI_STATUS Status = ShellGlobOpen(FileName, EFI_FILE_MODE_READ, &Found);
  // Takes ownership before the status is looked at, so the error returns below also close whatever
  // list the open left behind.
  ScopedOwner<EFI_SHELL_FILE_INFO *, GlobCloser> List(Found);
  if (EFI_ERROR(Status) || List.Get() == NULL || IsListEmpty(&List.Get()->Link)) {
    BcfgPrint(STR_BCFG_FILE_OPEN_FAIL, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  LIST_LINK *First = GetFirstNode(&List.Get()->Link);
  // The node after the first being the list head proves there is exactly one match. A pattern that
  // matches two files is refused rather than resolved to the first.
  if (!NodeIsListHead(&List.Get()->Link, GetNodeAfter(&List.Get()->Link, First))) {
    BcfgPrint(STR_BCFG_FILE_MANY, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_SHELL_FILE_INFO *File = BASE_CR(First, EFI_SHELL_FILE_INFO, Link);
  if (EFI_ERROR(File->Status)) {
    BcfgPrint(STR_BCFG_FILE_NOT_OPEN, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Whole(gEfiShellProtocol->GetDevicePathFromFilePath(File->FullName));
  if (Whole.Get() == NULL) {
    BcfgPrint(STR_BCFG_FILE_NO_PATH, File->FullName);
    return SHELL_UNSUPPORTED;
  }
  if (!FromPartition) {
    *Path = Whole.Release();
    return SHELL_SUCCESS;
  }
  // Only the first hard-drive node counts. For PciRoot/Pci/Sata/HD/File the clone is HD/File, a
  // separate allocation that outlives Whole, which is freed on return.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Whole.Get(); !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      *Path = DevicePathClone(Node);
      return *Path == NULL ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
    }
  }
  return SHELL_INVALID_PARAMETER;
}

// Asks up to three questions in turn, skipping the later ones once one has found a handle. A query
// that fails counts as finding nothing.
BOOLEAN BcfgHandleHasRelations(EFI_HANDLE Handle) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = NULL;
  BOOLEAN Related = FALSE;
  if (!EFI_ERROR(HandleDbRelatedHandles(NULL, Handle, RelationDriverBinding | RelationDeviceDriver, &Count, &Buffer)) &&
      Count != 0) {
    Related = TRUE;
  }
  if (Buffer != NULL) PoolFree(Buffer);
  // Cleared because the next query may be skipped, and the free after it would otherwise release
  // the same buffer twice.
  Buffer = NULL;
  Count = 0;
  if (!Related && !EFI_ERROR(HandleDbRelatedHandles(NULL, Handle, RelationParentController, &Count, &Buffer)) &&
      Count != 0) {
    Related = TRUE;
  }
  if (Buffer != NULL) PoolFree(Buffer);
  Buffer = NULL;
  Count = 0;
  if (!Related && !EFI_ERROR(HandleDbChildControllers(Handle, &Count, &Buffer)) && Count != 0) {
    Related = TRUE;
  }
  if (Buffer != NULL) PoolFree(Buffer);
  return Related;
}

// On a NULL return neither *Related nor *Own has been written, so the caller must test the handle
// before reading them.
EFI_HANDLE BcfgRequestHandle(const BcfgRequest &Request, BOOLEAN *Related, EFI_DEVICE_PATH_PROTOCOL **Own) {
  EFI_HANDLE Handle = HandleDbHandleFromIndex(Request.HandleNumber);
  if (Handle == NULL) {
    BcfgPrint(STR_BCFG_GEN_PARAM_INV, u"Handle Number");
    return NULL;
  }
  *Related = BcfgHandleHasRelations(Handle);
  *Own = HandleDevicePath(Handle);
  return Handle;
}

EFI_STATUS BcfgDriverImagePath(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  *DevicePath = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Image, gImageHandle,
                                        NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = NULL;
  Status = gBS->OpenProtocol(Image->DeviceHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&Device,
                             gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // A failure here does not return at once: the loaded-image protocol opened above still has to be
  // closed, and *DevicePath stays NULL.
  if (!EFI_ERROR(Status)) {
    *DevicePath = DevicePathJoin(Device, Image->FilePath);
    if (*DevicePath == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    gBS->CloseProtocol(Image->DeviceHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, gImageHandle, NULL);
  }
  gBS->CloseProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, gImageHandle, NULL);
  return Status;
}
