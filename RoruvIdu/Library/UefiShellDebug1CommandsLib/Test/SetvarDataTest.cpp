// The data items of setvar: each form's bytes, the precedence between
// forms, and the texts that are not valid, measured and filled alike.
#include <Host/DevicePath.h>
#include <Host/Platform.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../SetvarData.h"

namespace {

// Checks SetvarParseData in its two passes: a call with a null buffer measures the item, and a
// second call with a buffer fills it. For each test the fixture starts a fresh host platform and
// points gST and gBS at it, and at the end it requires that no pool block is left.
class SetvarDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    gST = Host::SystemTable();
    gBS = Host::BootServices();
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
  }
  void TearDown() override {
    // Checked before the resets, while the platform that counted the blocks is still up.
    EXPECT_TRUE(Host::Memory::Outstanding().empty());
    gST = nullptr;
    gBS = nullptr;
    Host::DevicePath::Reset();
    Host::ResetPlatform();
  }
};

TEST_F(SetvarDataTest, FormsGiveTheirBytes) {
  struct Case {
    const char16_t *Text;
    std::vector<UINT8> Bytes;
  } Cases[] = {
      {u"0x5", {0x05}},
      {u"0x0005", {0x05, 0x00}},
      {u"0X123", {0x23, 0x01}},
      {u"0x123456789", {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
      {u"0x", {}},
      {u"H0102", {0x01, 0x02}},
      {u"H", {}},
      {u"SAB", {'A', 'B'}},
      {u"S0x5", {'0', 'x', '5'}},
      {u"Lab", {'a', 0, 'b', 0}},
      {u"abcd", {0xAB, 0xCD}},   // bare hexadecimal bytes
      {u"", {}},                 // deletes
      {u"abc", {'a', 'b', 'c'}}, // odd: text
      {u"hello", {'h', 'e', 'l', 'l', 'o'}},
  };
  // A number's width follows its digit count, not its value: 0x5 takes one byte, 0x0005 two, and
  // the nine digits of 0x123456789 round up to eight bytes, low byte first.
  for (const Case &C : Cases) {
    // Starting at 99 exposes a call that leaves Size alone, even for the items of 0 bytes.
    UINTN Size = 99;
    ASSERT_EQ(SetvarParseData(C.Text, nullptr, &Size), EFI_SUCCESS);
    ASSERT_EQ(Size, C.Bytes.size());
    // The extra byte also keeps Out.data() from being null for an empty item, which would turn the
    // filling call into a second measurement.
    std::vector<UINT8> Out(Size + 1, 0xEE);
    ASSERT_EQ(SetvarParseData(C.Text, Out.data(), &Size), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(Out.begin(), Out.begin() + Size), C.Bytes);
    EXPECT_EQ(Out[Size], 0xEE);  // nothing past the item
  }
}

TEST_F(SetvarDataTest, InvalidNumbersAndBytes) {
  // Seventeen digits exceed eight bytes, and a capital H commits the text to hexadecimal, so
  // "Hello" fails where "hello" is plain text.
  for (const char16_t *Text : {u"0x12345678901234567", u"0x12G", u"Hello", u"H123", u"H12zz"}) {
    UINTN Size = 0;
    EXPECT_EQ(SetvarParseData(Text, nullptr, &Size), EFI_INVALID_PARAMETER);
  }
}

TEST_F(SetvarDataTest, DevicePathsFromText) {
  // ACPI PciRoot(0), PCI device 0x1F function 2, the end node.
  const std::vector<UINT8> Expected = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                                       1, 1, 6, 0, 2, 0x1F, 0x7F, 0xFF, 4, 0};
  for (const char16_t *Text : {u"PPciRoot(0x0)/Pci(0x1F,0x2)", u"--PciRoot(0x0)/Pci(0x1F,0x2)"}) {
    UINTN Size = 0;
    ASSERT_EQ(SetvarParseData(Text, nullptr, &Size), EFI_SUCCESS);
    std::vector<UINT8> Out(Size);
    ASSERT_EQ(SetvarParseData(Text, Out.data(), &Size), EFI_SUCCESS);
    EXPECT_EQ(Out, Expected);
  }
  UINTN Size = 0;
  EXPECT_EQ(SetvarParseData(u"PNoSuchNode(", nullptr, &Size), EFI_NOT_FOUND);
}

}  // namespace
