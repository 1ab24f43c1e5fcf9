// Dumps of the loaded image protocol and of device paths.
#include "HandleDbNamesInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

namespace {

using namespace HandleDb;

// Texts longer than this show only their end.
constexpr UINTN kShortPathLimit = 30;
constexpr UINTN kShortPathTail = 28;
// Device paths from other drivers are walked at most this many nodes.
constexpr UINTN kMaxPathNodes = 512;

// The name GUID of the first firmware-volume file node of Path, or NULL.
const EFI_GUID *FvFileName(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (UINTN Count = 0; Path != NULL && Count < kMaxPathNodes; Count++) {
    if (IsDevicePathEnd(Path) || DevicePathNodeLen(Path) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return NULL;
    }
    const EFI_GUID *Name = FvFileNodeNameGuid(Path);
    if (Name != NULL) {
      return Name;
    }
    Path = StepDevicePathNode(Path);
  }
  return NULL;
}

// The user-interface section of the firmware file the image came from, as a
// terminated pool string; NULL when the image was not loaded from a
// firmware volume or the volume has no such section.
CHAR16 *ImageUiName(const EFI_LOADED_IMAGE_PROTOCOL &Image) {
  const EFI_GUID *File = FvFileName(Image.FilePath);
  if (File == NULL) {
    return NULL;
  }
  auto *Volume = (EFI_FIRMWARE_VOLUME2_PROTOCOL *)OpenForDump(Image.DeviceHandle, gEfiFirmwareVolume2ProtocolGuid);
  if (Volume == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Authentication))) {
    return NULL;
  }
  PoolPtr<CHAR16> Section((CHAR16 *)Buffer);
  if (Section.Get() == NULL) {
    return NULL;
  }
  // The section's own size bounds the name; a missing terminator is
  // supplied rather than read past.
  const UINTN Length = StrnLenS(Section.Get(), Size / sizeof(CHAR16));
  auto *Name = (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
  if (Name == NULL) {
    return NULL;
  }
  MemCopy(Name, Section.Get(), Length * sizeof(CHAR16));
  Name[Length] = u'\0';
  return Name;
}

CHAR16 *DumpPath(EFI_HANDLE Handle, const EFI_GUID &Protocol, BOOLEAN Verbose) {
  auto *Path = (EFI_DEVICE_PATH_PROTOCOL *)OpenForDump(Handle, Protocol);
  if (Path == NULL) {
    return NULL;
  }
  PoolPtr<CHAR16> Text(DevicePathAsText(Path, TRUE, TRUE));
  if (Text.Get() == NULL) {
    return NULL;
  }
  if (Verbose) {
    return AppendFormatted(NULL, STR_DP_DUMP_FULL, Text.Get());
  }
  const UINTN Length = StrLen(Text.Get());
  if (Length <= kShortPathLimit) {
    return Text.Release();
  }
  return StrJoinFormat(NULL, u"..%s", Text.Get() + Length - kShortPathTail);
}

}  // namespace

CHAR16 *EFIAPI HandleDbDumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Image = (EFI_LOADED_IMAGE_PROTOCOL *)OpenForDump(TheHandle, gEfiLoadedImageProtocolGuid);
  if (Image == NULL) {
    return NULL;
  }
  PoolPtr<CHAR16> FilePath(DevicePathAsText(Image->FilePath, TRUE, TRUE));
  if (!Verbose) {
    return FilePath.Release();
  }
  CHAR16 *Text = NULL;
  PoolPtr<CHAR16> UiName(ImageUiName(*Image));
  if (UiName.Get() != NULL) {
    Text = AppendFormatted(NULL, STR_LI_DUMP_NAME, UiName.Get());
    if (Text == NULL) {
      return NULL;
    }
  }
  const CHAR8 *PdbName = PeCoffLoaderGetPdbPath(Image->ImageBase, Image->ImageSize);
  PoolPtr<CHAR16> CodeType(HandleDbMemoryTypeName(Image->ImageCodeType));
  PoolPtr<CHAR16> DataType(HandleDbMemoryTypeName(Image->ImageDataType));
  if (CodeType.Get() == NULL || DataType.Get() == NULL) {
    PoolFree(Text);
    return NULL;
  }
  return AppendFormatted(Text, STR_LI_DUMP_MAIN, (UINTN)Image->Revision, Image->ParentHandle,
                         (VOID *)Image->SystemTable, Image->DeviceHandle,
                         FilePath.Get() != NULL ? FilePath.Get() : u"", PdbName != NULL ? PdbName : "",
                         (UINTN)Image->LoadOptionsSize, Image->LoadOptions, Image->ImageBase,
                         (UINT64)Image->ImageSize, CodeType.Get(), DataType.Get(), (VOID *)(UINTN)Image->Unload);
}

CHAR16 *EFIAPI HandleDbDumpDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpPath(TheHandle, gEfiDevicePathProtocolGuid, Verbose);
}

CHAR16 *EFIAPI HandleDbDumpImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpPath(TheHandle, gEfiLoadedImageDevicePathProtocolGuid, Verbose);
}
