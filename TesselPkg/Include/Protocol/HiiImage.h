// HII image protocol (UEFI 2.x): images of the image packages in the HII
// database. The host platform only installs it so that it can be located.
#pragma once

#include <Protocol/HiiFont.h>

// Declares storage and drawing calls for images kept in package lists. NewImage yields an image
// id, and that id together with the same package list handle is what GetImage, SetImage and
// DrawImageId take. DrawImage skips the database and takes the image itself. EFI_IMAGE_OUTPUT
// comes from the font header, so both protocols draw into the same kind of target.
#define EFI_HII_IMAGE_PROTOCOL_GUID \
  { 0x31A6406A, 0x6BDF, 0x4E46, { 0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20 } }
inline constexpr EFI_GUID gEfiHiiImageProtocolGuid = EFI_HII_IMAGE_PROTOCOL_GUID;

typedef struct _EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;
typedef UINT32 EFI_HII_DRAW_FLAGS;
// Source image, incomplete here, so a caller needs a full definition from elsewhere before it can
// create one for GetImage to fill.
typedef struct _EFI_IMAGE_INPUT EFI_IMAGE_INPUT;

// ImageId is an output; Image is const and only read.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This,
                                              EFI_HII_HANDLE PackageList, EFI_IMAGE_ID *ImageId,
                                              const EFI_IMAGE_INPUT *Image);
// Image is not const here because it receives the result.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This,
                                              EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                              EFI_IMAGE_INPUT *Image);
// ImageId is passed by value, so replacing an image cannot give it a new id.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This,
                                              EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                              const EFI_IMAGE_INPUT *Image);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE)(const EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                               const EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt,
                                               UINTN BltX, UINTN BltY);
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(const EFI_HII_IMAGE_PROTOCOL *This,
                                                  EFI_HII_DRAW_FLAGS Flags, EFI_HII_HANDLE PackageList,
                                                  EFI_IMAGE_ID ImageId, EFI_IMAGE_OUTPUT **Blt,
                                                  UINTN BltX, UINTN BltY);

struct _EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE NewImage;
  EFI_HII_GET_IMAGE GetImage;
  EFI_HII_SET_IMAGE SetImage;
  EFI_HII_DRAW_IMAGE DrawImage;
  EFI_HII_DRAW_IMAGE_ID DrawImageId;
};
// Five pointers, 5 * 8 = 40 or 5 * 4 = 20 bytes.
EFI_SIZE(EFI_HII_IMAGE_PROTOCOL, 40, 20);
