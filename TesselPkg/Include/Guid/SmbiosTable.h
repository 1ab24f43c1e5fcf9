// The SMBIOS configuration tables and the offsets of their entry points
// (SMBIOS 2.1 32-bit and 3.0 64-bit). Entry points are read field by field
// through a checked reader, so only the offsets are fixed here.
#pragma once

#include <Uefi/UefiBaseType.h>

#define SMBIOS_TABLE_GUID \
  { 0xEB9D2D31, 0x2D88, 0x11D3, { 0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
#define SMBIOS3_TABLE_GUID \
  { 0xF2FD1544, 0x9794, 0x4A2C, { 0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94 } }

inline constexpr EFI_GUID gEfiSmbiosTableGuid = SMBIOS_TABLE_GUID;
inline constexpr EFI_GUID gEfiSmbios3TableGuid = SMBIOS3_TABLE_GUID;

// 2.1 entry point ("_SM_").
inline constexpr UINT8 kSmbios2Checksum = 0x04;
inline constexpr UINT8 kSmbios2Length = 0x05;
inline constexpr UINT8 kSmbios2Major = 0x06;
inline constexpr UINT8 kSmbios2Minor = 0x07;
inline constexpr UINT8 kSmbios2MaxStructSize = 0x08;   // UINT16
inline constexpr UINT8 kSmbios2Revision = 0x0A;
inline constexpr UINT8 kSmbios2Formatted = 0x0B;       // 5 bytes
inline constexpr UINT8 kSmbios2InterAnchor = 0x10;     // 5 bytes, "_DMI_"
inline constexpr UINT8 kSmbios2InterChecksum = 0x15;
inline constexpr UINT8 kSmbios2TableLength = 0x16;     // UINT16
inline constexpr UINT8 kSmbios2TableAddress = 0x18;    // UINT32
inline constexpr UINT8 kSmbios2Count = 0x1C;           // UINT16
inline constexpr UINT8 kSmbios2BcdRevision = 0x1E;
inline constexpr UINT8 kSmbios2EntrySize = 0x1F;

// 3.0 entry point ("_SM3_").
inline constexpr UINT8 kSmbios3Checksum = 0x05;
inline constexpr UINT8 kSmbios3Length = 0x06;
inline constexpr UINT8 kSmbios3Major = 0x07;
inline constexpr UINT8 kSmbios3Minor = 0x08;
inline constexpr UINT8 kSmbios3Docrev = 0x09;
inline constexpr UINT8 kSmbios3Revision = 0x0A;
inline constexpr UINT8 kSmbios3MaxSize = 0x0C;         // UINT32
inline constexpr UINT8 kSmbios3TableAddress = 0x10;    // UINT64
inline constexpr UINT8 kSmbios3EntrySize = 0x18;
