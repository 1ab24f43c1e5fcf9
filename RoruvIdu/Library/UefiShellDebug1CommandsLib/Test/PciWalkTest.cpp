// The walks behind pci -i on laid-out configuration spaces: lists that
// loop or run off the space must end, and what they give must be inside.
#include <PciWalk.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Lays out zeroed 4 KiB configuration spaces by hand and holds the results of the walks against
// tables of expected values. The builders write into one Space and return it, so a table row
// chains a whole capability list in one expression. Each row owns its bytes, and the walks see
// just a pointer to them.
struct Space {
  std::vector<UINT8> Bytes = std::vector<UINT8>(PCI_EXPRESS_CONFIG_SIZE, 0);
  Space &Put(UINTN At, UINT32 Value, UINTN Size) {
    for (UINTN I = 0; I < Size; I++) {
      Bytes[At + I] = (UINT8)(Value >> (8 * I));
    }
    return *this;
  }
  // A header with the capabilities-list bit and a first pointer.
  static Space WithList(UINT8 First, UINT8 HeaderType = 0) {
    Space S;
    S.Put(6, 0x10, 2);
    S.Bytes[0x0E] = HeaderType;
    // Type 3 falls to offset 0x34 like type 0, so its row has a valid pointer and a match at 0x40;
    // the header type alone must make the answer 0.
    S.Bytes[HeaderType == 2 ? 0x14 : 0x34] = First;
    return S;
  }
  Space &Cap(UINT8 At, UINT8 Id, UINT8 Next) {
    Bytes[At] = Id;
    Bytes[At + 1] = Next;
    return *this;
  }
  Space &Ext(UINT16 At, UINT16 Id, UINT16 Next, UINT8 Version = 1) {
    // Next goes to bits 20 to 31, the version to bits 16 to 19 and the id below: Ext(0x100, 1,
    // 0x150) stores 0x15010001, in memory 01 00 01 15.
    return Put(At, ((UINT32)Next << 20) | ((UINT32)Version << 16) | Id, 4);
  }
};

TEST(PciWalkTest, CapabilityListsEnd) {
  struct Case {
    const char *Name;
    Space S;
    UINT8 Want;
  } Cases[] = {
      {"found second", Space::WithList(0x40).Cap(0x40, 0x05, 0x60).Cap(0x60, 0x10, 0), 0x60},
      {"two-entry loop without it", Space::WithList(0x40).Cap(0x40, 0x05, 0x50).Cap(0x50, 0x11, 0x40), 0},
      {"self loop", Space::WithList(0x40).Cap(0x40, 0x05, 0x40), 0},
      {"unaligned pointer", Space::WithList(0x40).Cap(0x40, 0x05, 0x62).Cap(0x62, 0x10, 0), 0},
      {"pointer into the header", Space::WithList(0x40).Cap(0x40, 0x05, 0x20), 0},
      {"at the very top", Space::WithList(0xFC).Cap(0xFC, 0x10, 0), 0xFC},
      {"no list bit", Space().Cap(0x40, 0x10, 0), 0},
      {"CardBus pointer at 0x14", Space::WithList(0x80, 2).Cap(0x80, 0x10, 0), 0x80},
      {"reserved header type", Space::WithList(0x40, 3).Cap(0x40, 0x10, 0), 0},
  };
  // Each row looks for id 0x10. The loop rows do not hold it, so the walk has to notice the loop
  // to return at all.
  for (Case &C : Cases) {
    EXPECT_EQ(C.Want, PciFindCapability(C.S.Bytes.data(), 0x10)) << C.Name;
  }
}

TEST(PciWalkTest, ExtendedListsEnd) {
  UINT16 Offsets[PCI_EXPRESS_CONFIG_SIZE / 4];
  struct Case {
    const char *Name;
    Space S;
    std::vector<UINT16> Want;
  } Cases[] = {
      {"chain", Space().Ext(0x100, 1, 0x150).Ext(0x150, 0x0D, 0x180).Ext(0x180, 0x17, 0), {0x100, 0x150, 0x180}},
      {"loop back to the first", Space().Ext(0x100, 3, 0x200).Ext(0x200, 0x0B, 0x100), {0x100, 0x200}},
      {"points at itself", Space().Ext(0x100, 3, 0x100), {0x100}},
      {"next below the space", Space().Ext(0x100, 3, 0x0F0), {0x100}},
      {"next past 0xFFC", Space().Ext(0x100, 3, 0xFFD), {0x100}},
      {"empty first dword", Space(), {}},
      {"version 0", Space().Ext(0x100, 1, 0, 0), {}},
      {"last dword of the space", Space().Ext(0x100, 1, 0xFFC).Ext(0xFFC, 0x18, 0), {0x100, 0xFFC}},
  };
  // Offsets keeps entries from the row before, so the comparison takes just the first Count of
  // them.
  for (Case &C : Cases) {
    UINTN Count = PciExtendedCapabilities(C.S.Bytes.data(), Offsets, PCI_EXPRESS_CONFIG_SIZE / 4);
    EXPECT_EQ(C.Want, std::vector<UINT16>(Offsets, Offsets + Count)) << C.Name;
  }
}

TEST(PciWalkTest, DumpSizesStayInTheSpace) {
  struct Case {
    const char *Name;
    Space S;
    UINT16 At;
    UINTN Want;
  } Cases[] = {
      {"AER", Space().Ext(0x100, 1, 0), 0x100, 0x48},
      {"AER near the end", Space().Ext(0xFE0, 1, 0), 0xFE0, 0x20},
      {"vendor length from the data", Space().Ext(0x100, 0x0B, 0).Put(0x104, 0x01800001, 4), 0x100, 0x18},
      {"vendor claiming 0xFFF bytes", Space().Ext(0x800, 0x0B, 0).Put(0x804, 0xFFF00001, 4), 0x800, 0x800},
      {"TPH table of 2047 entries", Space().Ext(0x100, 0x17, 0).Put(0x104, 0x07FF0000, 4), 0x100, 0xF00},
      {"ACS with its vector", Space().Ext(0x100, 0x0D, 0).Put(0x104, 0x20, 2), 0x100, 0x28},
      {"VC with 7 items", Space().Ext(0x100, 2, 0).Put(0x104, 7, 4), 0x100, 0x1C + 12 * 7},
      {"link declaration, 255 entries, at the end", Space().Ext(0xF00, 5, 0).Put(0xF04, 0xFF00, 4), 0xF00, 0x100},
      {"unknown id", Space().Ext(0x100, 0x7F, 0), 0x100, 0},
  };
  // Sizes are cut at the end of the space: at 0xFE0 only 0x1000 - 0xFE0 = 0x20 bytes remain of the
  // 0x48. The vendor length sits in the top 12 bits of its dword, so 0x01800001 gives 0x18.
  for (Case &C : Cases) {
    EXPECT_EQ(C.Want, PciExtendedCapabilitySize(C.S.Bytes.data(), C.At, 0)) << C.Name;
  }
  Space Secondary = Space().Ext(0x100, 0x19, 0);
  // This size depends on the link width passed in: two bytes for each of 16 lanes after 0x0C, 0x2C
  // in all.
  EXPECT_EQ(0x0Cu + 2 * 16, PciExtendedCapabilitySize(Secondary.Bytes.data(), 0x100, 16));
}

}  // namespace
