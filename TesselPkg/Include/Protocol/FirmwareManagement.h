// Firmware management protocol (UEFI 2.x): the updatable firmware images of
// a device, described by a list of image descriptors.
#pragma once

#include <Uefi.h>

#define EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID \
  { 0x86C77A67, 0x0B97, 0x4633, { 0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7 } }
inline constexpr EFI_GUID gEfiFirmwareManagementProtocolGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;

// Bits shared by AttributesSupported and AttributesSetting. A setting bit means something only
// when the same supported bit is set. With supported 0x5 and setting 0x1 the image is updatable
// and needs no authentication, while whether it needs a reset is unknown, not "no".
#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE 0x0000000000000001ull
#define IMAGE_ATTRIBUTE_RESET_REQUIRED 0x0000000000000002ull
#define IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED 0x0000000000000004ull
#define IMAGE_ATTRIBUTE_IN_USE 0x0000000000000008ull
#define IMAGE_ATTRIBUTE_UEFI_IMAGE 0x0000000000000010ull
#define IMAGE_ATTRIBUTE_DEPENDENCY 0x0000000000000020ull

// The newest layout described here. A device may report an older DescriptorVersion, and then the
// later fields must not be read.
#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION 4

typedef struct {
  // Variable tail with no stored length; sizeof gives 1, so it says nothing about the expression's
  // extent.
  UINT8 Dependencies[1];
} EFI_FIRMWARE_IMAGE_DEP;

// One descriptor; the fields a version adds are marked. Descriptors follow
// each other DescriptorSize bytes apart, which may exceed this size.
typedef struct {
  // The number that GetImage, SetImage and CheckImage take to pick the image. It counts from 1, so
  // it is not the descriptor's position in the list.
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  // Size of the image in bytes, which gives the buffer size for GetImage.
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  // Version 2 and later.
  UINT32 LowestSupportedImageVersion;
  // Version 3 and later.
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  // Version 4 and later.
  EFI_FIRMWARE_IMAGE_DEP *Dependencies;
} EFI_FIRMWARE_IMAGE_DESCRIPTOR;
// The byte-sized index is followed by 3 bytes of padding, as the GUID is aligned to 4.
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId, 4, 4);
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId, 24, 24);
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, VersionName, 48, 40);
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, AttributesSupported, 64, 48);
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Compatibilities, 80, 64);
// A version 1 descriptor ends here, at 88 on 64-bit. If DescriptorSize is 88, reading this field
// would return the start of the next descriptor, or run past the buffer on the last one.
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion, 88, 72);
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptStatus, 96, 80);
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance, 104, 88);
// Version 3 ends at 112 on 64-bit, so the same trap applies to this pointer, with worse results
// once it is followed.
EFI_LAYOUT(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Dependencies, 112, 96);

typedef struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// Completion is a percentage from 1 to 100. The callback is passed to SetImage, which calls it
// during the update.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS)(UINTN Completion);

// EFI_BUFFER_TOO_SMALL with *ImageInfoSize set when ImageInfo is too small.
// *PackageVersionName is a pool string the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
    UINT32 *DescriptorVersion, UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
    CHAR16 **PackageVersionName);
// *ImageSize is the buffer size going in and the image size coming out; a buffer that is too small
// gives EFI_BUFFER_TOO_SMALL with the size needed.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                      UINT8 ImageIndex, VOID *Image,
                                                                      UINTN *ImageSize);
// Progress may be NULL. On failure *AbortReason may point to a pool string, which the caller
// frees.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, const VOID *Image, UINTN ImageSize,
    const VOID *VendorCode, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason);
// EFI_SUCCESS says that the check ran, not that the image fits; the verdict is in *ImageUpdatable.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This,
                                                                        UINT8 ImageIndex, const VOID *Image,
                                                                        UINTN ImageSize, UINT32 *ImageUpdatable);
// PackageVersionNameMaxLen counts characters including the terminator, not bytes. The attribute
// pair is read as for images, setting bits through supported bits.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion, CHAR16 **PackageVersionName,
    UINT32 *PackageVersionNameMaxLen, UINT64 *AttributesSupported, UINT64 *AttributesSetting);
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO)(
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, const VOID *Image, UINTN ImageSize, const VOID *VendorCode,
    UINT32 PackageVersion, const CHAR16 *PackageVersionName);

struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE GetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO SetPackageInfo;
};
EFI_SIZE(EFI_FIRMWARE_MANAGEMENT_PROTOCOL, 48, 24);
