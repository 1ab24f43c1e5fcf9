// Firmware volume 2 protocol (PI, volume 3): files and sections of one
// firmware volume.
#pragma once

#include <Uefi.h>

#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  { 0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A } }
inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// The widths differ on purpose of the interface: a file type is one byte and file attributes are
// four. These types are also written through pointers, so a variable of the wrong width would be
// overrun or half filled.
typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT32 EFI_FV_WRITE_POLICY;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;

// The section that holds a file's readable name as a CHAR16 string; passed to ReadSection as
// SectionType.
#define EFI_SECTION_USER_INTERFACE 0x15

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef struct {
  EFI_GUID *NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  // 32 bits wide, unlike the UINTN sizes of the read calls, so a UINTN length must fit before it
  // is stored. A size of 0 asks WriteFile to delete the file.
  UINT32 BufferSize;
} EFI_FV_WRITE_FILE_DATA;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 EFI_FV_ATTRIBUTES *FvAttributes);
// FvAttributes goes both ways: the wanted attributes in, the resulting ones out.
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                 EFI_FV_ATTRIBUTES *FvAttributes);
// A NULL Buffer asks for the size and attributes alone; a NULL *Buffer has the data allocated from
// pool for the caller to free. A caller's buffer that is too small is filled with truncated data
// and gives EFI_WARN_BUFFER_TOO_SMALL, a warning that EFI_ERROR does not catch.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                            VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                            EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
// With *Buffer NULL the volume allocates the section data from pool and the
// caller frees it.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                               EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                               UINTN *BufferSize, UINT32 *AuthenticationStatus);
// FileData is an array of NumberOfFiles elements.
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                             EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
// Walks the files until EFI_NOT_FOUND. Key keeps the position: zero it before the first call and
// leave it alone afterwards. *FileType is the filter going in (0 for all types) and the type found
// coming out, so it must be set again before each call or the walk narrows to the first type
// found.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                           UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                           UINTN BufferSize, const VOID *Buffer);

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  // Bytes the caller must allocate for the Key of GetNextFile; it differs between volumes, so it
  // cannot be a constant.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
EFI_SIZE(EFI_FIRMWARE_VOLUME2_PROTOCOL, 80, 40);
EFI_LAYOUT(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection, 24, 12);
// Six pointers and KeySize come first: 48 + 4, padded to 56, on 64-bit, and 24 + 4 = 28 on 32-bit.
EFI_LAYOUT(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle, 56, 28);
