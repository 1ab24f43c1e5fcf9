// ConOutPrint and StrJoinFormat over a recording console and the host
// platform's pool.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <string>

#include "DebugLibInternal.h"

namespace {

using namespace Host;

struct RecordingConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  std::u16string Text;
  UINTN Calls = 0;
  // Returned by each output call. The text is recorded even when this is an error.
  EFI_STATUS Answer = EFI_SUCCESS;
};
// Points at the current fixture's console, so it is valid only between SetUp and TearDown.
RecordingConsole *gConsole;

EFI_STATUS EFIAPI RecordOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  gConsole->Calls++;
  gConsole->Text += String;
  return gConsole->Answer;
}

class UefiLibPrint : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    DebugPortForgetProbe();
    // A copy, so replacing ConOut leaves the platform's own table as it was. gST is pointed at the
    // copy once the new console is in place.
    Table = *SystemTable();
    Console.Protocol = {};
    Console.Protocol.OutputString = RecordOutputString;
    Table.ConOut = &Console.Protocol;
    gConsole = &Console;
    gST = &Table;
  }
  void TearDown() override {
    LibraryTest::TearDown();
    gConsole = nullptr;
  }

  EFI_SYSTEM_TABLE Table;
  RecordingConsole Console;
};

// Copies the text and frees the pool string. Pooled must not be null, since a std::u16string
// cannot be built from a null pointer.
std::u16string Take(CHAR16 *Pooled) {
  std::u16string Text = Pooled;
  PoolFree(Pooled);
  return Text;
}

TEST_F(UefiLibPrint, ConOutPrintFormatsOntoTheConsole) {
  // The newline goes out as a carriage return and a line feed, and both are counted: 12 characters
  // of text and 2 for the line end make 14.
  EXPECT_EQ(ConOutPrint(u"%s=%d %r\n", u"x", (UINTN)-3, (UINTN)EFI_ABORTED), 14u);
  EXPECT_EQ(Console.Text, u"x=-3 Aborted\r\n");
  EXPECT_EQ(Console.Calls, 1u);
}

TEST_F(UefiLibPrint, ConOutPrintCutsAt8000Characters) {
  // The width asks for 9000 characters. The return value is the count after the cut, matching what
  // the console received.
  EXPECT_EQ(ConOutPrint(u"%9000d", (UINTN)1), 8000u);
  EXPECT_EQ(Console.Text.size(), 8000u);
}

TEST_F(UefiLibPrint, ConOutPrintWithoutMemoryPrintsNothing) {
  Memory::FailAllocation(1);
  EXPECT_EQ(ConOutPrint(u"%s", u"lost"), 0u);
  EXPECT_EQ(Console.Calls, 0u);
  EXPECT_TRUE(Machine::Assertions().empty());
}

TEST_F(UefiLibPrint, ConOutPrintReportsAFailingConsole) {
  Console.Answer = EFI_DEVICE_ERROR;
  EXPECT_EQ(ConOutPrint(u"text"), 0u);
  // The console was called and failed, so the zero above means output that was not delivered, not
  // a call that was skipped.
  EXPECT_EQ(Console.Calls, 1u);
}

TEST_F(UefiLibPrint, ConOutPrintChecksItsArguments) {
  EXPECT_EQ(ConOutPrint(nullptr), 0u);
  // The alignment makes Odd + 1 a certain odd address, which no CHAR16 string may have.
  alignas(2) CHAR8 Odd[8] = {};
  EXPECT_EQ(ConOutPrint((const CHAR16 *)(Odd + 1)), 0u);
  Table.ConOut = nullptr;
  EXPECT_EQ(ConOutPrint(u"x"), 0u);
  std::vector<std::string> Taken = Machine::Assertions();
  // One assertion for each call above, recorded in call order.
  ASSERT_EQ(Taken.size(), 3u);
  EXPECT_NE(Taken[0].find("): Format != ((void *) 0)"), std::string::npos);
  EXPECT_NE(Taken[1].find("): ((UINTN) Format & 0x00000001) == 0"), std::string::npos);
  EXPECT_NE(Taken[2].find("): Console != ((void *) 0)"), std::string::npos);
}

TEST_F(UefiLibPrint, StrJoinFormatAppendsToACopy) {
  CHAR16 *Name = StrJoinFormat(nullptr, u"Boot%04x", (UINTN)10);
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(std::u16string(Name), u"Boot000A");
  // Many arguments: the counting pass must not use up the formatting pass's
  // list.
  CHAR16 *Joined = StrJoinFormat(Name, u" %a %d %lx %s %c", "x", (UINTN)42,
                                 (UINT64)0xABCDEF0123ULL, u"wide", (UINTN)u'!');
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Take(Joined), u"Boot000A x 42 ABCDEF0123 wide !");
  // The old string is left to the caller.
  EXPECT_EQ(Take(Name), u"Boot000A");
  // Joining two empty strings still gives an allocated empty string, which Take frees, and not
  // null.
  EXPECT_EQ(Take(StrJoinFormat(u"", u"")), u"");
}

TEST_F(UefiLibPrint, StrJoinFormatFailsCleanly) {
  Memory::FailAllocation(1);
  EXPECT_EQ(StrJoinFormat(u"abc", u"%d", (UINTN)1), nullptr);
  // A width that would wrap the size, and text past the engine's limit.
  EXPECT_EQ(StrJoinFormat(u"abc", u"%*d", MAX_UINTN / 2, (UINTN)1), nullptr);
  // 3 + 999998 = 1000001 characters, one more than the longest string that joins below.
  EXPECT_EQ(StrJoinFormat(u"abc", u"%*d", (UINTN)999998, (UINTN)1), nullptr);
  // The formatted part alone is refused at 1000000 characters, although a joined string of that
  // length is accepted below.
  EXPECT_EQ(StrJoinFormat(nullptr, u"%*d", (UINTN)1000000, (UINTN)1), nullptr);
  EXPECT_TRUE(Machine::Assertions().empty());
  // The longest string the string routines accept still joins.
  CHAR16 *Big = StrJoinFormat(u"ab", u"%*d", (UINTN)999998, (UINTN)7);
  ASSERT_NE(Big, nullptr);
  std::u16string Text = Take(Big);
  EXPECT_EQ(Text.size(), 1000000u);
  // The number is padded on the left, so the digit comes last and shows that the end of the text
  // was not cut off.
  EXPECT_EQ(Text.back(), u'7');
  EXPECT_TRUE(Machine::Assertions().empty());
}

}  // namespace
