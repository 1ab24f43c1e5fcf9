// The arithmetic of the memory map, apart from hardware and services.
#include "Platform.h"

namespace {
// Computes sizes and placements for the memory map as pure functions of their arguments.
// MemDetect.cpp and the module entry supply the inputs and act on the results.
constexpr UINT64 kAddressSpace48 = 1ULL << 48;

UINT64 LargestPowerOfTwoAtMost(UINT64 Value) { return Value == 0 ? 0 : 1ULL << (63 - __builtin_clzll(Value)); }
}  // namespace

// Skips leading blanks and zeros and stops at the first non-digit. Text without digits succeeds
// with 0, which the caller takes as a request for no aperture.
BOOLEAN MachineParsePciMmio64Mb(const CHAR8 *Text, UINTN Length, UINT64 *SizeMb) {
  UINTN At = 0;
  while (At < Length && (Text[At] == ' ' || Text[At] == '\t')) {
    At++;
  }
  while (At < Length && Text[At] == '0') {
    At++;
  }
  UINT64 Value = 0;
  for (; At < Length && Text[At] >= '0' && Text[At] <= '9'; At++) {
    Value = Value * 10 + (UINT64)(Text[At] - '0');
    // An aperture of 2^28 MB is the whole 48-bit space; anything that size
    // or larger cannot be placed, and the shift by 20 would wrap.
    if (Value >= (1ULL << 28)) {
      return FALSE;
    }
  }
  *SizeMb = Value;
  return TRUE;
}

// Rounds up to whole address bits, with a minimum of 36: exactly 1 TB gives 40, and one byte more
// gives 41.
UINT8 MachineAddressWidth(UINT64 FirstNonAddress) {
  if (FirstNonAddress == 0) {
    return 36;
  }
  UINT8 Width = (UINT8)(63 - __builtin_clzll(FirstNonAddress));
  if ((FirstNonAddress & (FirstNonAddress - 1)) != 0) {
    Width++;
  }
  return Width < 36 ? 36 : Width;
}

BOOLEAN MachinePci64Aperture(UINT64 FirstNonAddress, UINT64 Size, UINT64 *Base, UINT64 *RoundedSize) {
  if (Size > kAddressSpace48 || FirstNonAddress > kAddressSpace48) {
    return FALSE;
  }
  UINT64 Rounded = (Size + SIZE_1GB_ - 1) & ~(SIZE_1GB_ - 1);
  UINT64 Start = (FirstNonAddress + SIZE_1GB_ - 1) & ~(SIZE_1GB_ - 1);
  // Aligning to the largest power of two within the size lets a BAR that large sit on its natural
  // boundary. With RAM ending at 5 GB, a 32 GB aperture starts at 32 GB. Size must not be 0 here;
  // GetFirstNonAddress returns earlier in that case.
  UINT64 Align = LargestPowerOfTwoAtMost(Rounded);
  Start = (Start + Align - 1) & ~(Align - 1);
  if (Start > kAddressSpace48 || Rounded > kAddressSpace48 - Start) {
    return FALSE;
  }
  *Base = Start;
  *RoundedSize = Rounded;
  return TRUE;
}

UINT64 MachinePeiMemoryCap(UINT8 Width) {
  UINT64 Pml4Entries;
  UINT64 PdpEntries;
  if (Width <= 39) {
    Pml4Entries = 1;
    PdpEntries = 1ULL << (Width - 30);
  } else {
    Pml4Entries = 1ULL << (Width - 39);
    PdpEntries = 512;
  }
  // Counts the page tables for an identity map with 2 MB pages, plus 64 MB of working room. Width
  // 36 needs 64 + 1 + 1 = 66 pages.
  UINT64 TotalPages = Pml4Entries * (PdpEntries + 1) + 1;
  return TotalPages * 0x1000 + 0x4000000;
}

UINT32 MachineUc32Base(UINT32 LowRamTop) {
  // Low RAM ending at 0xB0000000 leaves a gap of 0x50000000; its largest power of two is
  // 0x40000000, so the base becomes 0xC0000000.
  return (UINT32)(BASE_4GB_ - LargestPowerOfTwoAtMost(BASE_4GB_ - LowRamTop));
}

BOOLEAN MachinePermanentMemory(UINT32 LowRamTop, UINT64 Cap, UINT64 *Base, UINT64 *Length) {
  // Equals the end of the firmware volume that PublishMemoryMap reports at 0x900000 with length
  // 0xB00000, so permanent memory stays above it.
  constexpr UINT64 kBottom = 0x1400000;
  if (LowRamTop <= kBottom) {
    return FALSE;
  }
  UINT64 Size = LowRamTop - kBottom;
  if (Size > Cap) {
    Size = Cap;
  }
  *Base = LowRamTop - Size;
  *Length = Size;
  return TRUE;
}
