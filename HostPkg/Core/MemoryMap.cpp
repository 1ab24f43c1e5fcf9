// GetMemoryMap: the live allocations and the conventional range, as page
// descriptors in address order.
//
// Pool blocks share host pages, so each is widened to the pages it touches;
// where blocks of different types share a page the first one keeps it. The
// map never has two descriptors over the same page.
#include "CoreInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Host {
namespace Core {
namespace {

// GetMemoryMap answers from one of two sources: a fixed map held in gFixed, set directly or loaded
// from a text file, or else a map built afresh from the allocator's live ranges. The built map
// turns ranges into page spans, fills the unused parts of the conventional range with free memory,
// then sorts, merges and trims the spans. Both sources follow the same protocol of reporting the
// needed size first, and both take the map key from the allocator.
struct PageSpan {
  UINT64 Start;  // page aligned
  UINT64 End;    // page aligned, exclusive
  UINT32 Type;
};

UINT64 PageFloor(UINT64 Address) { return Address & ~static_cast<UINT64>(EFI_PAGE_MASK); }
UINT64 PageCeil(UINT64 Address) {
  // 0x1001 rounds up to 0x2000, while 0x2000 is already aligned and stays.
  return SaturatingAdd(Address, EFI_PAGE_MASK) & ~static_cast<UINT64>(EFI_PAGE_MASK);
}

UINT64 AttributesOf(UINT32 Type) {
  UINT64 Attributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  if (Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData) {
    Attributes |= EFI_MEMORY_RUNTIME;
  }
  return Attributes;
}

std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMapBuild() {
  std::vector<PageSpan> Spans;
  std::vector<std::pair<UINT64, UINT64>> Carved;
  UINT64 ConvStart = 0;
  UINT64 ConvBytes = 0;
  // This reserves the conventional range if that has not been tried yet. ConvBytes is 0 when the
  // reservation failed, and the free spans are then left out.
  MemoryConventionalRange(ConvStart, ConvBytes);

  for (const MemoryRange &Range : MemoryLiveRanges()) {
    // An empty pool block still occupies an address, so it counts as one byte and claims its page.
    UINT64 Bytes = Range.Bytes == 0 ? 1 : Range.Bytes;
    Spans.push_back({PageFloor(Range.Start), PageCeil(Range.Start + Bytes), Range.Type});
    if (ConvBytes != 0 && Range.Pages && Range.Start >= ConvStart &&
        Range.Start < ConvStart + ConvBytes) {
      Carved.emplace_back(Range.Start, Range.Start + Range.Bytes);
    }
  }
  // What is left of the conventional range is free memory.
  std::sort(Carved.begin(), Carved.end());
  // Cursor is the end of what has been accounted for. A range from 0x100000 to 0x500000 with
  // 0x200000 to 0x300000 carved out yields two free spans, one on each side.
  UINT64 Cursor = ConvStart;
  for (const auto &[Start, End] : Carved) {
    if (Start > Cursor) {
      Spans.push_back({Cursor, Start, EfiConventionalMemory});
    }
    Cursor = std::max(Cursor, End);
  }
  if (ConvBytes != 0 && Cursor < ConvStart + ConvBytes) {
    Spans.push_back({Cursor, ConvStart + ConvBytes, EfiConventionalMemory});
  }

  // At equal starts the longer span comes first, so the shorter one is absorbed or dropped by the
  // pass below.
  std::sort(Spans.begin(), Spans.end(), [](const PageSpan &A, const PageSpan &B) {
    return A.Start != B.Start ? A.Start < B.Start : A.End > B.End;
  });
  std::vector<PageSpan> Merged;
  // Each span is taken by value because its start may be trimmed.
  for (PageSpan Span : Spans) {
    if (!Merged.empty()) {
      PageSpan &Last = Merged.back();
      // Touching spans of one type also join, as the ends are exclusive.
      if (Span.Start <= Last.End && Span.Type == Last.Type) {
        Last.End = std::max(Last.End, Span.End);
        continue;
      }
      if (Span.Start < Last.End) {
        // After a span ending at 0x3000, one of another type from 0x2000 to 0x5000 keeps only
        // 0x3000 to 0x5000. One that ends by 0x3000 has nothing left and is dropped.
        Span.Start = Last.End;
        if (Span.Start >= Span.End) {
          continue;
        }
      }
    }
    Merged.push_back(Span);
  }

  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  Map.reserve(Merged.size());
  for (const PageSpan &Span : Merged) {
    EFI_MEMORY_DESCRIPTOR Descriptor{};
    Descriptor.Type = Span.Type;
    Descriptor.PhysicalStart = Span.Start;
    Descriptor.VirtualStart = 0;
    Descriptor.NumberOfPages = (Span.End - Span.Start) >> EFI_PAGE_SHIFT;
    Descriptor.Attribute = AttributesOf(Span.Type);
    Map.push_back(Descriptor);
  }
  return Map;
}

// Set is separate from Map so that a fixed map with no descriptors still replaces the live one.
struct FixedMap {
  bool Set = false;
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  UINTN Stride = sizeof(EFI_MEMORY_DESCRIPTOR);
  UINT32 Version = EFI_MEMORY_DESCRIPTOR_VERSION;
};
FixedMap gFixed;

bool ParseMapNumber(const std::string &Text, unsigned long long &Value) {
  // strtoull accepts a minus sign and wraps the value round, so it is refused here.
  if (Text.empty() || Text[0] == '-') {
    return false;
  }
  char *End = nullptr;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  // Base 0 lets the prefix decide: 0x10 is 16, 010 is 8 and 10 is ten.
  Value = std::strtoull(Text.c_str(), &End, 0);
  return errno == 0 && End != nullptr && *End == '\0';
}

}  // namespace

void FixedMemoryMapReset() { gFixed = FixedMap(); }

void SetFixedMemoryMap(const std::vector<EFI_MEMORY_DESCRIPTOR> &Map, UINTN Stride, UINT32 Version) {
  gFixed.Set = true;
  gFixed.Map = Map;
  gFixed.Stride = std::max<UINTN>(Stride, sizeof(EFI_MEMORY_DESCRIPTOR));
  gFixed.Version = Version;
}

// The map is installed only after the whole file has parsed, so a bad line leaves the previous one
// in force. Descriptors keep the file's order and are neither sorted nor checked for overlap.
bool LoadFixedMemoryMap(const std::string &Path, std::string &Problem) {
  std::ifstream In(Path);
  if (!In) {
    Problem = "cannot read the memory map " + Path;
    return false;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  unsigned long long Stride = sizeof(EFI_MEMORY_DESCRIPTOR);
  unsigned long long Version = EFI_MEMORY_DESCRIPTOR_VERSION;
  std::string Line;
  for (unsigned Number = 1; std::getline(In, Line); Number++) {
    // Without a '#', find returns npos and substr keeps the whole line.
    Line = Line.substr(0, Line.find('#'));
    std::istringstream Words(Line);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) {
      W.push_back(Word);
    }
    unsigned long long V[4] = {};
    bool Good = true;
    if (W.empty()) {
      continue;
    }
    if (W.size() == 2 && (W[0] == "stride" || W[0] == "version")) {
      // The value is stored before the stride check, which is harmless because a bad line returns
      // before either variable is used. If a keyword is repeated, the last one counts.
      Good = ParseMapNumber(W[1], V[0]) && V[0] <= 0xFFFFFFFFu;
      (W[0] == "stride" ? Stride : Version) = V[0];
      Good = Good && (W[0] != "stride" || (V[0] >= sizeof(EFI_MEMORY_DESCRIPTOR) && V[0] <= 4096));
    } else if (W.size() == 4) {
      for (int I = 0; I < 4 && Good; I++) {
        Good = ParseMapNumber(W[I], V[I]);
      }
      // The type field is 32 bits wide, so a larger number is refused, not cut short.
      Good = Good && V[0] <= 0xFFFFFFFFu;
      EFI_MEMORY_DESCRIPTOR D{};
      D.Type = (UINT32)V[0];
      D.PhysicalStart = V[1];
      D.NumberOfPages = V[2];
      D.Attribute = V[3];
      Map.push_back(D);
    } else {
      Good = false;
    }
    if (!Good) {
      Problem = Path + ":" + std::to_string(Number) + ": not a memory map line";
      return false;
    }
  }
  SetFixedMemoryMap(Map, (UINTN)Stride, (UINT32)Version);
  return true;
}

EFI_STATUS FixedMemoryMapGet(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                             UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  // Measured in strides, not descriptor sizes: two descriptors at stride 48 need 96 bytes.
  const UINTN Needed = static_cast<UINTN>(gFixed.Map.size() * gFixed.Stride);
  if (DescriptorSize != nullptr) {
    *DescriptorSize = gFixed.Stride;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = gFixed.Version;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  // Clears the padding after each descriptor when the stride is larger than the structure.
  std::memset(Out, 0, Needed);
  for (size_t I = 0; I < gFixed.Map.size(); I++) {
    std::memcpy(Out + I * gFixed.Stride, &gFixed.Map[I], sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  *MemoryMapSize = Needed;
  *MapKey = MemoryMapKey();
  return EFI_SUCCESS;
}

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                               UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Core::gFixed.Set) {
    return Core::FixedMemoryMapGet(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
  }
  // The build uses the host's own vectors, not AllocatePool, so it does not change the map key it
  // is about to report.
  std::vector<EFI_MEMORY_DESCRIPTOR> Map = Core::MemoryMapBuild();
  UINTN Needed = static_cast<UINTN>(Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR));
  // The descriptor size is reported even to a caller that only measures.
  if (DescriptorSize != nullptr) {
    *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  // Pool allocated for the buffer after this answer can itself add a descriptor, so the next call
  // may need more than the size given here.
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr ||
      DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Descriptors are packed here, so the stride is exactly the structure size reported above.
  std::memcpy(MemoryMap, Map.data(), Needed);
  *MemoryMapSize = Needed;
  *MapKey = Core::MemoryMapKey();
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host
