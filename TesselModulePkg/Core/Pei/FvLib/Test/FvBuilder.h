// Builds firmware volumes, files and sections as byte arrays for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "PeiFvLib.h"

namespace FvTest {

using Bytes = std::vector<uint8_t>;

// Assembles synthetic firmware volumes from the inside out as flat byte vectors: section bytes
// become a file's data, and described files are laid behind a volume header. Sizes and checksums
// are computed from finished contents, so an inner part must be complete before the outer one is
// built. Each stage returns its own vector, which a caller can nest further or patch byte by byte
// to break one field. No stage validates what it is given, so layouts that a walker has to refuse
// can be built as well.
inline EFI_GUID MakeGuid(uint8_t Tag) {
  EFI_GUID G = {0x11223344u + Tag, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, Tag}};
  return G;
}

inline void Append(Bytes &Out, const void *Data, size_t Size) {
  const auto *P = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), P, P + Size);
}

inline void Align(Bytes &Out, size_t To, uint8_t Fill) {
  while (Out.size() % To != 0) {
    Out.push_back(Fill);
  }
}

// A section with a 4-byte header, or the 8-byte one when Large.
inline Bytes Section(uint8_t Type, const Bytes &Data, bool Large = false) {
  Bytes Out;
  uint32_t Size = static_cast<uint32_t>(Data.size() + (Large ? 8 : 4));
  // 0xFFFFFF in the 24-bit field tells a reader to take the 32-bit size behind it. Either size
  // counts its own header: one data byte gives 5, or 9 when Large.
  uint32_t Small = Large ? 0xFFFFFF : Size;
  Out = {uint8_t(Small), uint8_t(Small >> 8), uint8_t(Small >> 16), Type};
  if (Large) {
    Append(Out, &Size, 4);
  }
  Append(Out, Data.data(), Data.size());
  return Out;
}

// Concatenates sections with the 4-byte alignment between them.
inline Bytes Sections(std::initializer_list<Bytes> List) {
  Bytes Out;
  for (const Bytes &S : List) {
    Align(Out, 4, 0);
    Append(Out, S.data(), S.size());
  }
  return Out;
}

inline Bytes GuidedSection(const EFI_GUID &Definition, uint16_t Attributes, const Bytes &Inner) {
  Bytes Data;
  Append(Data, &Definition, sizeof(Definition));
  // Counted from the section's start: the 4-byte common header that Section adds, the 16-byte GUID
  // and two 16-bit fields, so 24.
  uint16_t DataOffset = sizeof(EFI_GUID_DEFINED_SECTION);
  Append(Data, &DataOffset, 2);
  Append(Data, &Attributes, 2);
  Append(Data, Inner.data(), Inner.size());
  return Section(EFI_SECTION_GUID_DEFINED, Data);
}

struct FileLayout {
  EFI_GUID Name;
  uint8_t Type;
  Bytes Data;
  uint8_t Attributes = 0;
  uint8_t State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  bool Large = false;
};

inline Bytes File(const FileLayout &Layout, bool ErasePolarity) {
  uint32_t HeaderSize = Layout.Large ? 32 : 24;
  uint64_t Size = HeaderSize + Layout.Data.size();
  Bytes Out(HeaderSize, 0);
  std::memcpy(Out.data(), &Layout.Name, 16);
  Out[18] = Layout.Type;
  Out[19] = uint8_t(Layout.Attributes | (Layout.Large ? FFS_ATTRIB_LARGE_FILE : 0));
  if (Layout.Large) {
    std::memcpy(Out.data() + 24, &Size, 8);
  } else {
    Out[20] = uint8_t(Size);
    Out[21] = uint8_t(Size >> 8);
    Out[22] = uint8_t(Size >> 16);
  }
  // Summed while both checksum bytes and the state byte are still 0, so the header adds up to zero
  // only with the file checksum and state taken as 0. Filling bytes 17 or 23 earlier would spoil
  // that.
  uint8_t Sum = 0;
  for (uint8_t B : Out) {
    Sum = uint8_t(Sum + B);
  }
  Out[16] = uint8_t(-Sum);
  if (Layout.Attributes & FFS_ATTRIB_CHECKSUM) {
    uint8_t D = 0;
    for (uint8_t B : Layout.Data) {
      D = uint8_t(D + B);
    }
    Out[17] = uint8_t(-D);
  } else {
    Out[17] = FFS_FIXED_CHECKSUM;
  }
  // Under this polarity erased bits read as 1, so a state bit counts as set when it is stored as
  // 0: 0x07 becomes 0xF8.
  Out[23] = ErasePolarity ? uint8_t(~Layout.State) : Layout.State;
  Append(Out, Layout.Data.data(), Layout.Data.size());
  return Out;
}

struct VolumeLayout {
  bool Ffs3 = false;
  bool ErasePolarity = false;
  bool ExtHeader = false;
  EFI_GUID FvName = MakeGuid(0xF0);
  uint32_t Attributes = EFI_FVB2_MEMORY_MAPPED;
  uint32_t Length = 0x1000;
  // A used-size entry in the extended header (which ExtHeader must ask for);
  // UsedSize 0 stands for where the last file ends.
  bool UsedSizeEntry = false;
  uint32_t UsedSize = 0;
};

inline Bytes Volume(const VolumeLayout &Layout, const std::vector<FileLayout> &Files) {
  const uint8_t Erase = Layout.ErasePolarity ? 0xFF : 0x00;
  Bytes Out(72, 0);
  EFI_GUID Fs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID, Fs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
  auto *H = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Out.data());
  H->FileSystemGuid = Layout.Ffs3 ? Fs3 : Fs2;
  H->FvLength = Layout.Length;
  H->Signature = EFI_FVH_SIGNATURE;
  H->Attributes = Layout.Attributes | (Layout.ErasePolarity ? EFI_FVB2_ERASE_POLARITY : 0);
  H->HeaderLength = 72;
  H->Revision = EFI_FVH_REVISION;
  H->BlockMap[0] = {Layout.Length / 0x100, 0x100};
  // BlockMap[1] stays the zero terminator.
  if (Layout.ExtHeader) {
    H->ExtHeaderOffset = 72;
    EFI_FIRMWARE_VOLUME_EXT_HEADER Ext = {Layout.FvName, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
    if (Layout.UsedSizeEntry) {
      Ext.ExtHeaderSize += sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE);
    }
    Append(Out, &Ext, sizeof(Ext));
    if (Layout.UsedSizeEntry) {
      EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE Used = {
          {sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE), EFI_FV_EXT_TYPE_USED_SIZE_TYPE}, Layout.UsedSize};
      Append(Out, &Used, sizeof(Used));
    }
  }
  uint16_t Sum = 0;
  for (size_t I = 0; I < 72; I += 2) {
    Sum = uint16_t(Sum + (Out[I] | (Out[I + 1] << 8)));
  }
  // The header is looked up again because the appends may have moved the storage and left H
  // dangling. The sum covers the 72 header bytes, not the extended header.
  reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Out.data())->Checksum = uint16_t(-Sum);
  for (const FileLayout &F : Files) {
    Align(Out, 8, Erase);
    Bytes B = File(F, Layout.ErasePolarity);
    Append(Out, B.data(), B.size());
  }
  // Filled in once the files are placed but before the erase fill, so it records the end of the
  // last file and not Length.
  if (Layout.ExtHeader && Layout.UsedSizeEntry && Layout.UsedSize == 0) {
    uint32_t Used = static_cast<uint32_t>(Out.size());
    std::memcpy(Out.data() + 72 + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) + 4, &Used, 4);
  }
  // Free space takes the erase value. Length must cover the contents, since a smaller one would
  // cut off their tail.
  Out.resize(Layout.Length, Erase);
  return Out;
}

} // namespace FvTest
