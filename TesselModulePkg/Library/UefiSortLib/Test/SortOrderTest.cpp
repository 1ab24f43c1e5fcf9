// The device-path and no-case orders over stand-in collation and to-text
// protocols, reached through a copy of the boot services whose
// LocateProtocol finds only what the test offers.
#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/UnicodeCollation.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../UefiSortLibInternal.h"
#include "DebugLibInternal.h"

namespace {

// Checks how device paths and strings are ordered when the collation and path-to-text protocols
// are replaced by fakes. The fixture points gBS at a copy of the host boot services whose
// LocateProtocol is FakeLocateProtocol, so the two offer flags decide what the library can find.
// gPathTexts supplies the text of each path by address, and gStriCollCalls shows whether a
// comparison reached the collation at all. SetUp resets this shared state and makes the library
// forget protocols it found earlier.
bool gOfferCollation = true;
bool gOfferPathToText = true;
UINTN gStriCollCalls = 0;
std::map<const EFI_DEVICE_PATH_PROTOCOL *, std::u16string> gPathTexts;  // absent: no text

// Folds ASCII letters and leaves other characters as they are: 'a' (97) becomes 'A' (65).
char16_t Fold(char16_t C) { return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C; }

// Stops at the first difference or at the end of Str1. "abc" against "abcd" ends on 0 - 'D', which
// is -68, so a prefix orders before the longer string.
INTN EFIAPI FakeStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str1, CHAR16 *Str2) {
  gStriCollCalls++;
  while (*Str1 != 0 && Fold(*Str1) == Fold(*Str2)) {
    Str1++;
    Str2++;
  }
  return static_cast<INTN>(Fold(*Str1)) - static_cast<INTN>(Fold(*Str2));
}

EFI_UNICODE_COLLATION_PROTOCOL gCollation = {FakeStriColl, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             const_cast<CHAR8 *>("en")};

// The text comes from the pool, as a caller of the real protocol expects, and the caller has to
// free it; TearDown counts what is left. The size includes the terminator.
CHAR16 *EFIAPI FakePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  EXPECT_FALSE(DisplayOnly);
  EXPECT_FALSE(AllowShortcuts);
  auto Found = gPathTexts.find(Path);
  if (Found == gPathTexts.end()) {
    return nullptr;
  }
  VOID *Text = nullptr;
  UINTN Size = (Found->second.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Host::BootServices()->AllocatePool(EfiBootServicesData, Size, &Text))) {
    return nullptr;
  }
  std::memcpy(Text, Found->second.c_str(), Size);
  return static_cast<CHAR16 *>(Text);
}

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gPathToText = {nullptr, FakePathToText};

EFI_STATUS EFIAPI FakeLocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  if (gOfferCollation && *Protocol == gEfiUnicodeCollation2ProtocolGuid) {
    *Interface = &gCollation;
    return EFI_SUCCESS;
  }
  if (gOfferPathToText && *Protocol == gEfiDevicePathToTextProtocolGuid) {
    *Interface = &gPathToText;
    return EFI_SUCCESS;
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_BOOT_SERVICES gServices;

// Any four bytes serve as a path: the stand-in only looks at the address.
EFI_DEVICE_PATH_PROTOCOL gPaths[4] = {};

class SortOrderTest : public ::testing::Test {
 protected:
  // The order matters: the platform must be started before its boot services are copied, and the
  // pool count is taken last so that it covers the test body alone.
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    DebugPortForgetProbe();
    // With this policy a failed assertion is recorded and the code runs on, so tests can check
    // both the result and the message.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gServices = *Host::BootServices();
    gServices.LocateProtocol = FakeLocateProtocol;
    gBS = &gServices;
    gOfferCollation = gOfferPathToText = true;
    gStriCollCalls = 0;
    gPathTexts = {{&gPaths[0], u"PciRoot(0x0)/Pci(0x1F,0x2)"},
                  {&gPaths[1], u"pciroot(0x0)/Pci(0x1,0x0)"},
                  {&gPaths[2], u"Fv(A)/FvFile(B)"}};
    SortLibForgetProtocols();
    Outstanding = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    // Counted before the reset, while the blocks of the test are still on record.
    EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding) << "pool left allocated";
    gBS = nullptr;
    Host::ResetPlatform();
  }

  // Strips the line end and the part up to "): ", leaving the asserted expression.
  static std::vector<std::string> AssertionTexts() {
    std::vector<std::string> Texts;
    for (std::string Line : Host::Machine::Assertions()) {
      Line.erase(Line.find_last_not_of("\r\n") + 1);
      Texts.push_back(Line.substr(Line.find("): ") + 3));
    }
    return Texts;
  }

  size_t Outstanding = 0;
};

// The order function takes the addresses of two array elements, as a sort passes them, and the
// elements are themselves pointers.
INTN Order(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  return DevicePathOrder(&First, &Second);
}

// The collation result is a difference of characters, so just its sign is compared.
int Sign(INTN Value) { return (Value > 0) - (Value < 0); }

TEST_F(SortOrderTest, DevicePathOrderRules) {
  EXPECT_EQ(Order(nullptr, &gPaths[0]), -1);
  EXPECT_EQ(Order(&gPaths[0], nullptr), 1);
  EXPECT_EQ(Order(nullptr, nullptr), 0);
  EXPECT_EQ(gStriCollCalls, 0u);

  // Case does not count: "PciRoot(0x0)/Pci(0x1F..." after "pciroot(0x0)/Pci(0x1,...".
  EXPECT_EQ(Sign(Order(&gPaths[0], &gPaths[1])), 1);
  // 'F' (70) comes before 'P' (80).
  EXPECT_EQ(Sign(Order(&gPaths[2], &gPaths[0])), -1);
  EXPECT_EQ(Order(&gPaths[2], &gPaths[2]), 0);

  // A path without text orders first; the first path's text is looked at first.
  EXPECT_EQ(Order(&gPaths[3], &gPaths[0]), -1);
  EXPECT_EQ(Order(&gPaths[0], &gPaths[3]), 1);
  EXPECT_EQ(Order(&gPaths[3], &gPaths[3]), -1);
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(SortOrderTest, SortBufferOrdersPathsByText) {
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths = {&gPaths[0], nullptr, &gPaths[2], &gPaths[1], nullptr};
  SortBuffer(Paths.data(), Paths.size());
  // Null entries come first, then "Fv", then the two PCI paths, where ',' (44) after "0x1" puts
  // the second path before the one with 'F' (70).
  EXPECT_EQ(Paths, (std::vector<EFI_DEVICE_PATH_PROTOCOL *>{nullptr, nullptr, &gPaths[2], &gPaths[1],
                                                            &gPaths[0]}));
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(SortOrderTest, SortBufferWithoutScratchSortsNothing) {
  std::vector<EFI_DEVICE_PATH_PROTOCOL *> Paths = {&gPaths[0], &gPaths[2]};
  // The expected message is the one QuickSortRange asserts for a null scratch buffer. The two
  // paths are given in the wrong order, so a sort that ran would have swapped them.
  Host::Memory::FailAllocation(1);
  SortBuffer(Paths.data(), Paths.size());
  EXPECT_EQ(Paths[0], &gPaths[0]);
  EXPECT_EQ(AssertionTexts(), std::vector<std::string>{"Buffer != ((void *) 0)"});
}

TEST_F(SortOrderTest, NoCaseOrder) {
  const CHAR16 *Upper = u"ABC";
  const CHAR16 *Lower = u"abc";
  const CHAR16 *Longer = u"abcd";
  EXPECT_EQ(StrOrderNoCase(&Upper, &Lower), 0);
  EXPECT_LT(StrOrderNoCase(&Lower, &Longer), 0);

  std::vector<const CHAR16 *> Names = {u"zeta", u"Alpha", u"beta", u"ALPHA"};
  const CHAR16 *Scratch = nullptr;
  QuickSortRange(Names.data(), Names.size(), sizeof(Names[0]), StrOrderNoCase, &Scratch);
  // The first two places are not checked: "Alpha" and "ALPHA" compare equal, and the sort does not
  // promise to keep equal elements in their original order.
  EXPECT_EQ(std::u16string(Names[2]), u"beta");
  EXPECT_EQ(std::u16string(Names[3]), u"zeta");
}

TEST_F(SortOrderTest, MissingCollationIsAnAssertionNotAFault) {
  gOfferCollation = false;
  const CHAR16 *A = u"a";
  const CHAR16 *B = u"b";
  EXPECT_EQ(StrOrderNoCase(&A, &B), 0);
  EXPECT_EQ(Order(&gPaths[0], &gPaths[1]), 0);
  // One assertion for each of the two comparisons, both of which answer 0.
  EXPECT_EQ(AssertionTexts(), (std::vector<std::string>{"!EFI_ERROR (Status)", "!EFI_ERROR (Status)"}));
  // Found once offered, and kept.
  gOfferCollation = true;
  EXPECT_EQ(StrOrderNoCase(&A, &B), -1);
  gOfferCollation = false;
  // The offer is withdrawn again, so this result can come just from the pointer kept by the
  // previous call.
  EXPECT_EQ(StrOrderNoCase(&A, &B), -1);
}

TEST_F(SortOrderTest, MissingPathToTextOrdersLikeMissingTexts) {
  gOfferPathToText = false;
  // Neither path has a text now, and since the first is looked at first the answer is -1 before
  // any collation.
  EXPECT_EQ(Order(&gPaths[0], &gPaths[1]), -1);
  EXPECT_EQ(gStriCollCalls, 0u);
}

}  // namespace
