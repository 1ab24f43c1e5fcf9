// Small PE32, PE32+ and TE images for the loader's tests, laid out from a
// description: headers, sections (by default with file offsets equal to
// their RVAs, so the file is also the memory layout), data directories, and
// helpers for relocation blocks, debug directories and resource trees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace PeTest {

using Bytes = std::vector<uint8_t>;

// Values go through memcpy because offsets need not suit the type's alignment, and keep the host's
// byte order. Nothing is bounds-checked: the buffer must already reach past the field.
inline void Put16(Bytes &B, size_t At, uint16_t V) { std::memcpy(B.data() + At, &V, 2); }
inline void Put32(Bytes &B, size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); }
inline void Put64(Bytes &B, size_t At, uint64_t V) { std::memcpy(B.data() + At, &V, 8); }
inline uint16_t Get16(const uint8_t *P) { uint16_t V; std::memcpy(&V, P, 2); return V; }
inline uint32_t Get32(const uint8_t *P) { uint32_t V; std::memcpy(&V, P, 4); return V; }
inline uint64_t Get64(const uint8_t *P) { uint64_t V; std::memcpy(&V, P, 8); return V; }

// Only lengthens: existing bytes stay and new ones are zero, so gaps between sections read as
// zero.
inline void Grow(Bytes &B, size_t Size) {
  if (B.size() < Size) {
    B.resize(Size, 0);
  }
}

// RawSize and RawOffset use -1 for "derive it", which keeps 0 usable as an explicit value. RawSize
// changes the header field and the computed image size, while Data is still copied whole.
struct SectionSpec {
  uint32_t Va = 0;
  uint32_t VirtualSize = 0;
  Bytes Data;               // SizeOfRawData = Data.size() unless RawSize is set
  int64_t RawSize = -1;
  int64_t RawOffset = -1;   // default: Va
  uint32_t Characteristics = 0x60000020;
};

struct ImageSpec {
  bool Pe64 = true;
  uint16_t Machine = 0x8664;
  uint64_t ImageBase = 0x10000000;
  uint32_t SectionAlignment = 0x1000;
  uint32_t SizeOfHeaders = 0x400;
  uint32_t SizeOfImage = 0;  // 0: the last section's end, aligned
  uint16_t Characteristics = 0x0022;
  uint16_t Subsystem = 11;
  uint32_t Entry = 0x1000;
  // Also sets the optional header's size, and so where the section table starts. Slots past 16
  // exist but stay zero.
  uint32_t NumberOfRvaAndSizes = 16;
  uint32_t Directories[16][2] = {};
  std::vector<SectionSpec> Sections;
  bool PadToImage = true;  // file as long as SizeOfImage
};

constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kDirRelocations = 5;
constexpr uint32_t kDirDebug = 6;
constexpr uint32_t kDirResources = 2;

inline uint32_t OptionalOffset() { return kPeOffset + 24; }
// With the defaults this is 0x40 + 24 + 112 + 8 * 16 = 328, leaving room for 17 section headers of
// 40 bytes below 0x400.
inline uint32_t SectionTableOffset(const ImageSpec &S) {
  return OptionalOffset() + (S.Pe64 ? 112 : 96) + 8 * S.NumberOfRvaAndSizes;
}
inline uint32_t ImageBaseOffset(const ImageSpec &S) { return OptionalOffset() + (S.Pe64 ? 24 : 28); }

// The sum is taken in 64 bits, so a V near 4 GiB does not wrap before the division. A must not be
// zero; 0x1001 aligned to 0x1000 gives 0x2000.
inline uint32_t AlignUp(uint64_t V, uint32_t A) { return static_cast<uint32_t>((V + A - 1) / A * A); }

inline uint32_t ImageSizeOf(const ImageSpec &S) {
  if (S.SizeOfImage != 0) {
    return S.SizeOfImage;
  }
  uint64_t End = S.SizeOfHeaders;
  for (const SectionSpec &Sec : S.Sections) {
    uint64_t Raw = Sec.RawSize >= 0 ? static_cast<uint64_t>(Sec.RawSize) : Sec.Data.size();
    // The longer of the two sizes counts: Va 0x1000, VirtualSize 0x10 and 0x1200 raw bytes end at
    // 0x2200, giving a 0x3000 image.
    End = std::max<uint64_t>(End, Sec.Va + std::max<uint64_t>(Sec.VirtualSize, Raw));
  }
  return AlignUp(End, S.SectionAlignment);
}

inline Bytes BuildPe(const ImageSpec &S) {
  Bytes B(S.SizeOfHeaders, 0);
  // Makes room for the section table even when SizeOfHeaders is too small for it; the header field
  // still reports the value from the description.
  Grow(B, SectionTableOffset(S) + 40 * S.Sections.size());
  Put16(B, 0, 0x5A4D);
  Put32(B, 0x3C, kPeOffset);
  Put32(B, kPeOffset, 0x00004550);
  Put16(B, kPeOffset + 4, S.Machine);
  Put16(B, kPeOffset + 6, static_cast<uint16_t>(S.Sections.size()));
  // Must agree with SectionTableOffset, since readers, ToTe included, find the section table
  // through this size.
  Put16(B, kPeOffset + 20, static_cast<uint16_t>((S.Pe64 ? 112 : 96) + 8 * S.NumberOfRvaAndSizes));
  Put16(B, kPeOffset + 22, S.Characteristics);
  uint32_t O = OptionalOffset();
  Put16(B, O, S.Pe64 ? 0x20B : 0x10B);
  Put32(B, O + 16, S.Entry);
  Put32(B, O + 20, S.Sections.empty() ? 0 : S.Sections[0].Va);
  if (S.Pe64) {
    Put64(B, O + 24, S.ImageBase);
  } else {
    Put32(B, O + 28, static_cast<uint32_t>(S.ImageBase));
  }
  Put32(B, O + 32, S.SectionAlignment);
  Put32(B, O + 36, S.SectionAlignment);
  Put32(B, O + 56, ImageSizeOf(S));
  Put32(B, O + 60, S.SizeOfHeaders);
  Put16(B, O + 68, S.Subsystem);
  // PE32+ widens four stack and heap sizes to 8 bytes, which moves the count 16 bytes further than
  // in PE32.
  uint32_t CountAt = O + (S.Pe64 ? 108 : 92);
  Put32(B, CountAt, S.NumberOfRvaAndSizes);
  for (uint32_t I = 0; I < S.NumberOfRvaAndSizes && I < 16; I++) {
    Put32(B, CountAt + 4 + 8 * I, S.Directories[I][0]);
    Put32(B, CountAt + 8 + 8 * I, S.Directories[I][1]);
  }
  uint32_t Table = SectionTableOffset(S);
  for (size_t I = 0; I < S.Sections.size(); I++) {
    const SectionSpec &Sec = S.Sections[I];
    uint32_t Raw = Sec.RawSize >= 0 ? static_cast<uint32_t>(Sec.RawSize) : static_cast<uint32_t>(Sec.Data.size());
    uint32_t Offset = Sec.RawOffset >= 0 ? static_cast<uint32_t>(Sec.RawOffset) : Sec.Va;
    size_t At = Table + 40 * I;
    std::memcpy(B.data() + At, ".sect\0\0\0", 8);
    // Overwrites the first zero after ".sect", so the names run ".sect0", ".sect1" and so on.
    B[At + 5] = static_cast<uint8_t>('0' + I);
    Put32(B, At + 8, Sec.VirtualSize);
    Put32(B, At + 12, Sec.Va);
    Put32(B, At + 16, Raw);
    Put32(B, At + 20, Raw != 0 ? Offset : 0);
    Put32(B, At + 36, Sec.Characteristics);
    if (!Sec.Data.empty()) {
      // An offset beyond the current end extends the file first; where sections overlap, the later
      // one wins.
      Grow(B, Offset + Sec.Data.size());
      std::memcpy(B.data() + Offset, Sec.Data.data(), Sec.Data.size());
    }
  }
  if (S.PadToImage) {
    Grow(B, ImageSizeOf(S));
  }
  return B;
}

// The TE form of a PE image: its headers up to the section table replaced by
// the 40-byte TE header.
inline Bytes ToTe(const Bytes &Pe) {
  uint32_t PeAt = Get32(Pe.data() + 0x3C);
  uint16_t OptSize = Get16(Pe.data() + PeAt + 20);
  uint32_t Opt = PeAt + 24;
  bool Pe64 = Get16(Pe.data() + Opt) == 0x20B;
  // Everything before the section table is dropped, 328 bytes for a default image.
  uint32_t Stripped = Opt + OptSize;
  uint32_t Dirs = Opt + (Pe64 ? 112 : 96);
  uint32_t Count = Get32(Pe.data() + Dirs - 4);
  Bytes Te(40, 0);
  Put16(Te, 0, 0x5A56);
  Put16(Te, 2, Get16(Pe.data() + PeAt + 4));
  Te[4] = static_cast<uint8_t>(Get16(Pe.data() + PeAt + 6));
  Te[5] = static_cast<uint8_t>(Get16(Pe.data() + Opt + 68));
  // Section headers keep their PE offsets, so readers must subtract this size and add 40: file
  // offset 0x1000 is found at 0xEE0.
  Put16(Te, 6, static_cast<uint16_t>(Stripped));
  Put32(Te, 8, Get32(Pe.data() + Opt + 16));
  Put32(Te, 12, Get32(Pe.data() + Opt + 20));
  Put64(Te, 16, Pe64 ? Get64(Pe.data() + Opt + 24) : Get32(Pe.data() + Opt + 28));
  // With a shorter directory list these bytes would belong to the section table, so the TE entry
  // stays zero instead.
  if (Count > kDirRelocations) {
    std::memcpy(Te.data() + 24, Pe.data() + Dirs + 8 * kDirRelocations, 8);
  }
  if (Count > kDirDebug) {
    std::memcpy(Te.data() + 32, Pe.data() + Dirs + 8 * kDirDebug, 8);
  }
  Te.insert(Te.end(), Pe.begin() + Stripped, Pe.end());
  return Te;
}

// One relocation block: its page and entries (type << 12 | offset), padded
// to a multiple of four bytes.
inline Bytes RelocBlock(uint32_t Page, const std::vector<uint16_t> &Entries) {
  // An odd count leaves one zero entry at the end, whose type 0 means no fixup. Three entries give
  // a 16-byte block, and the size field includes the 8-byte header and this padding.
  size_t Count = Entries.size() + (Entries.size() & 1);
  Bytes B(8 + 2 * Count, 0);
  Put32(B, 0, Page);
  Put32(B, 4, static_cast<uint32_t>(B.size()));
  for (size_t I = 0; I < Entries.size(); I++) {
    Put16(B, 8 + 2 * I, Entries[I]);
  }
  return B;
}

// A debug directory entry of CodeView type.
inline Bytes CodeViewEntry(uint32_t Rva, uint32_t FileOffset, uint32_t Size) {
  Bytes B(28, 0);
  Put32(B, 12, 2);
  Put32(B, 16, Size);
  Put32(B, 20, Rva);
  Put32(B, 24, FileOffset);
  return B;
}

// The 16-byte GUID and the age after the signature stay zero; the path starts at byte 24 and ends
// with a NUL.
inline Bytes RsdsRecord(const std::string &Path) {
  Bytes B(24, 0);
  std::memcpy(B.data(), "RSDS", 4);
  B.insert(B.end(), Path.begin(), Path.end());
  B.push_back(0);
  return B;
}

// To and From must be different vectors, because insert may not read from the vector it is
// growing.
inline void Append(Bytes &To, const Bytes &From) { To.insert(To.end(), From.begin(), From.end()); }

} // namespace PeTest
