// The host file that keeps non-volatile variables between runs.
//
//   file   := header record{Count} crc
//   header := magic[8] version:u32 count:u32                      16 bytes
//   record := guid[16] attributes:u32 namesize:u32 datasize:u32   28 bytes
//             name[namesize] data[datasize]
//   crc    := u32, CRC-32 (IEEE 802.3) of every byte before it
//
// Integers are little-endian; the GUID is in its UEFI memory layout. The name
// is UCS-2 with its terminator and no other NUL. Nothing is padded, so every
// store has exactly one encoding: writing what was read gives the same bytes.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Host::Runtime {

struct StoredVariable {
  std::u16string Name;  // without the terminator
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

inline constexpr UINT8 kVariableFileMagic[8] = {0x89, 'T', 'V', 'A', 'R', '\r', '\n', 0x1A};
inline constexpr UINT32 kVariableFileVersion = 1;
inline constexpr size_t kVariableFileHeaderSize = 16;
inline constexpr size_t kVariableRecordHeaderSize = 28;
// Larger files are refused before they are read: no store gets near this.
inline constexpr size_t kVariableFileMaxSize = 64 * 1024 * 1024;
// The only attributes a stored variable may carry.
inline constexpr UINT32 kStoredAttributesMask =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

UINT32 VariableFileCrc32(const UINT8 *Data, size_t Size);

// Decodes a whole file. On failure returns false with a short reason in
// Problem (truncated, bad magic, unsupported version, CRC mismatch, or which
// record is inconsistent) and leaves Variables empty.
bool VariableFileParse(const UINT8 *Data, size_t Size, std::vector<StoredVariable> &Variables,
                       std::string &Problem);

// Encodes Variables, which must be valid stored variables (non-empty names
// without NUL, data of at least one byte, attributes within the mask).
std::vector<UINT8> VariableFileEncode(const std::vector<StoredVariable> &Variables);

}  // namespace Host::Runtime
