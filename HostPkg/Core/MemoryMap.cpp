// GetMemoryMap: the live allocations and the conventional range, as page
// descriptors in address order.
//
// Pool blocks share host pages, so each is widened to the pages it touches;
// where blocks of different types share a page the first one keeps it. The
// map never has two descriptors over the same page.
#include "CoreInternal.h"

#include <algorithm>

namespace Host {
namespace Core {
namespace {

struct PageSpan {
  UINT64 Start;  // page aligned
  UINT64 End;    // page aligned, exclusive
  UINT32 Type;
};

UINT64 PageFloor(UINT64 Address) { return Address & ~static_cast<UINT64>(EFI_PAGE_MASK); }
UINT64 PageCeil(UINT64 Address) {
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
  MemoryConventionalRange(ConvStart, ConvBytes);

  for (const MemoryRange &Range : MemoryLiveRanges()) {
    UINT64 Bytes = Range.Bytes == 0 ? 1 : Range.Bytes;
    Spans.push_back({PageFloor(Range.Start), PageCeil(Range.Start + Bytes), Range.Type});
    if (ConvBytes != 0 && Range.Pages && Range.Start >= ConvStart &&
        Range.Start < ConvStart + ConvBytes) {
      Carved.emplace_back(Range.Start, Range.Start + Range.Bytes);
    }
  }
  // What is left of the conventional range is free memory.
  std::sort(Carved.begin(), Carved.end());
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

  std::sort(Spans.begin(), Spans.end(), [](const PageSpan &A, const PageSpan &B) {
    return A.Start != B.Start ? A.Start < B.Start : A.End > B.End;
  });
  std::vector<PageSpan> Merged;
  for (PageSpan Span : Spans) {
    if (!Merged.empty()) {
      PageSpan &Last = Merged.back();
      if (Span.Start <= Last.End && Span.Type == Last.Type) {
        Last.End = std::max(Last.End, Span.End);
        continue;
      }
      if (Span.Start < Last.End) {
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

}  // namespace
}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                               UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map = Core::MemoryMapBuild();
  UINTN Needed = static_cast<UINTN>(Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR));
  // The descriptor size is reported even to a caller that only measures.
  if (DescriptorSize != nullptr) {
    *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr ||
      DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(MemoryMap, Map.data(), Needed);
  *MemoryMapSize = Needed;
  *MapKey = Core::MemoryMapKey();
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host
