// The print calls: escapes after formatting, the length limit, redirection,
// failing writes and pool, HII strings, hex dumps and the replacing copy.
#include <Library/BaseLib.h>
#include <Library/HiiLib.h>

#include <string>
#include <vector>

#include "ShellOutputFixture.h"

// Shared with the fixture, whose Start empties it, so a test fills in its strings after that.
std::map<EFI_STRING_ID, std::u16string> gFakeHiiStrings;

// The HII library is not part of this test: a string table stands in.
EFI_STRING HiiFetchString(EFI_HII_HANDLE, EFI_STRING_ID StringId, const CHAR8 *) {
  // An id without an entry gives null, which is how a test asks for a missing string.
  auto Found = gFakeHiiStrings.find(StringId);
  if (Found == gFakeHiiStrings.end()) {
    return nullptr;
  }
  // The string is handed out as a pool copy with room for its terminator. The caller has to free
  // it, and the fixture's leak check at teardown fails the test if it does not.
  return static_cast<EFI_STRING>(PoolAllocCopy((Found->second.size() + 1) * sizeof(CHAR16), Found->second.c_str()));
}

namespace {

using ShellPrint = ShellOutputFixture;

// The attribute's high nibble is the background and the low one the foreground. Starting from
// 0x17, %H gives 0x1F: background 1 stays and only the foreground changes. Columns 0 to 3 hold
// "name" and column 4 the colon, so the checks on 3 and 4 pin the exact cell where %N takes
// effect.
TEST_F(ShellPrint, EscapesColourOverTheStartingBackgroundAndRestoreIt) {
  struct Case {
    const CHAR16 *Format;
    UINT8 Colour;
  };
  for (const Case &C : {Case{u"%Hname%N: text", 0x1F}, Case{u"%Ename%N: text", 0x1E},
                        Case{u"%Bname%N: text", 0x19}, Case{u"%Vname%N: text", 0x1A}}) {
    gST->ConOut->ClearScreen(gST->ConOut);
    gST->ConOut->SetAttribute(gST->ConOut, 0x17);
    EXPECT_EQ(ShellPrintAt(0, 0, C.Format), EFI_SUCCESS);
    EXPECT_EQ(Row(0), u"name: text");
    EXPECT_EQ(AttributeAt(0, 0), C.Colour);
    EXPECT_EQ(AttributeAt(3, 0), C.Colour);
    EXPECT_EQ(AttributeAt(4, 0), 0x17);
    EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x17);
  }
  // An escape left open is closed by the end of the call.
  gST->ConOut->ClearScreen(gST->ConOut);
  ShellPrintAt(0, 0, u"%Eopen");
  EXPECT_EQ(AttributeAt(0, 0), 0x1E);
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x17);
}

// Formatting folds "%%" to "%" and leaves "^%" for the later escape pass, which prints a bare
// percent. A percent that starts no known escape, as in "%Zb", is shown as it is. Argument text
// meets only the second pass: in "%%%N" the two percents stay and %N disappears.
TEST_F(ShellPrint, PercentTextsAfterFormatting) {
  struct Case {
    const CHAR16 *Format;
    const CHAR16 *Argument;
    const char16_t *Shown;
  };
  const Case Cases[] = {
      {u"100^%", nullptr, u"100%"},      {u"a%%Zb", nullptr, u"a%Zb"},     {u"end%%", nullptr, u"end%"},
      {u"^%d", nullptr, u"%d"},          {u"%s", u"x%Hy", u"xy"},          {u"%s", u"^%H", u"%H"},
      {u"%s", u"%%%N", u"%%"},           {u"[%s]", u"", u"[]"},
  };
  for (const Case &C : Cases) {
    gST->ConOut->ClearScreen(gST->ConOut);
    Host::Console::ClearTranscript(Host::Console::Screen::ConOut);
    EXPECT_EQ(ShellPrintAt(-1, -1, C.Format, C.Argument), EFI_SUCCESS);
    // The index of the failing row is printed with the mismatch.
    EXPECT_EQ(Transcript(), C.Shown) << static_cast<int>(&C - Cases);
  }
}

// Text made too long by an argument is cut and the call still succeeds, so the status does not
// tell a caller that 1001 of the 9000 characters are gone.
TEST_F(ShellPrint, OneCallFormatsAtMost7999Characters) {
  Redirected = true;
  const std::u16string Long(9000, u'x');
  EXPECT_EQ(ShellPrintAt(-1, -1, u"%s", Long.c_str()), EFI_SUCCESS);
  EXPECT_EQ(Captured, Long.substr(0, 7999));
  // The format itself must fit the work buffers: it is refused, not cut.
  Captured.clear();
  EXPECT_EQ(ShellPrintAt(-1, -1, Long.c_str()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Captured, u"");
}

// The escapes are taken out of the captured text as well, and the console's attribute stays at
// 0x07.
TEST_F(ShellPrint, RedirectedOutputGetsPlainTextAndTheConsoleTheColours) {
  Redirected = true;
  gST->ConOut->SetAttribute(gST->ConOut, 0x07);
  EXPECT_EQ(ShellPrintAt(-1, -1, u"%H%s%N: %d^%\r\n", u"ls", 50), EFI_SUCCESS);
  EXPECT_EQ(Captured, u"ls: 50%\r\n");
  EXPECT_EQ(Transcript(), u"");
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x07);
}

// After "x" at column 5 the cursor stands at column 6. With the row given as -1 the column 7 is
// ignored too, so "y" lands directly behind "x".
TEST_F(ShellPrint, PositionsTheCursorOnlyWhenBothCoordinatesAreGiven) {
  EXPECT_EQ(ShellPrintAt(5, 3, u"x"), EFI_SUCCESS);
  EXPECT_EQ(Row(3), u"     x");
  EXPECT_EQ(ShellPrintAt(7, -1, u"y"), EFI_SUCCESS);
  EXPECT_EQ(Row(3), u"     xy");
}

// Each stretch between escapes is a write of its own. With one write left "one" gets through,
// "two" fails, and "three" is not shown. The failure comes while %E is in force, so the attribute
// check shows that the error path restores it too.
TEST_F(ShellPrint, AFailingWriteEndsTheCallAndTheAttributeIsRestored) {
  gST->ConOut->SetAttribute(gST->ConOut, 0x07);
  WritesLeft = 1;
  EXPECT_EQ(ShellPrintAt(0, 0, u"one%Etwo%Nthree"), EFI_VOLUME_FULL);
  EXPECT_EQ(Row(0), u"one");
  EXPECT_EQ(gST->ConOut->Mode->Attribute, 0x07);
}

// A print needs at least two pool allocations, and failing either must leave the console
// untouched. FailAllocation(0) switches the failure off again before the next call.
TEST_F(ShellPrint, OutOfPoolPrintsNothing) {
  for (UINT64 Nth : {1, 2}) {
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(ShellPrintAt(-1, -1, u"text"), EFI_OUT_OF_RESOURCES);
    Host::Memory::FailAllocation(0);
  }
  EXPECT_EQ(Transcript(), u"");
  EXPECT_EQ(ShellPrintAt(-1, -1, nullptr), EFI_INVALID_PARAMETER);
}

// The string goes through the same formatting and escapes as a direct format, with the arguments
// filling its %s places in order. Id 8 has no entry, and nothing is written for it.
TEST_F(ShellPrint, HiiStringsAreFormatsAndAMissingOneIsADeviceError) {
  gFakeHiiStrings[7] = u"%H%s%N: bad flag - '%s'\r\n";
  Redirected = true;
  EXPECT_EQ(ShellPrintHiiAt(-1, -1, nullptr, 7, nullptr, u"ls", u"-q"), EFI_SUCCESS);
  EXPECT_EQ(Captured, u"ls: bad flag - '-q'\r\n");
  Captured.clear();
  EXPECT_EQ(ShellPrintHiiAt(-1, -1, nullptr, 8, nullptr, u"ls"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Captured, u"");
}

// File has to stay the first member, because OldWrite casts the protocol pointer back to the whole
// struct to reach Sizes.
struct OldFile {
  EFI_FILE_PROTOCOL File;
  std::vector<UINTN> Sizes;
};
OldFile Old;

EFI_STATUS EFIAPI OldWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *) {
  reinterpret_cast<OldFile *>(This)->Sizes.push_back(*Size);
  return EFI_SUCCESS;
}

// The recorded sizes tell the two encodings apart: "abcd" goes out as 4 bytes without a
// redirection and as 8, two per character, with one. The empty string adds no third entry, so it
// causes no write.
TEST_F(ShellPrint, StandardOutputUnderAnOlderShellAndUnbound) {
  Old = {};
  Old.File.Write = OldWrite;
  UINTN Redirections = 0;
  SHELL_OUTPUT_BINDING Binding = {};
  Binding.OldStdOut = &Old.File;
  Binding.OldRedirectionCount = &Redirections;
  ShellOutputBind(&Binding);
  EXPECT_EQ(ShellWriteToStdOut(u"abcd"), EFI_SUCCESS);
  Redirections = 1;
  EXPECT_EQ(ShellWriteToStdOut(u"abcd"), EFI_SUCCESS);
  EXPECT_EQ(ShellWriteToStdOut(u""), EFI_SUCCESS);
  EXPECT_EQ(Old.Sizes, (std::vector<UINTN>{4, 8}));
  EXPECT_FALSE(ShellBreakRequested());

  ShellOutputBind(nullptr);
  // Writing while unbound asserts. The Return policy lets the call come back with its status, and
  // the recorded text is what FALSE expands to.
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  EXPECT_EQ(ShellWriteToStdOut(u"x"), EFI_UNSUPPORTED);
  ASSERT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_NE(Host::Machine::Assertions()[0].find("((BOOLEAN)(0==1))"), std::string::npos);
  EXPECT_FALSE(ShellBreakRequested());
}

// CheckEvent clears a signalled event as it reports it, so a poll made of that call alone would
// see a break just once. The two polls in a row guard against this.
TEST_F(ShellPrint, BreakIsTheShellsExecutionBreakEvent) {
  EXPECT_FALSE(ShellBreakRequested());
  gBS->SignalEvent(Shell.ExecutionBreak);
  EXPECT_TRUE(ShellBreakRequested());
  // Seeing the break does not use it up: the next poll of the same line
  // (the command's next file, the script around it) sees it as well.
  EXPECT_TRUE(ShellBreakRequested());
  // The shell's own clearing before the next line is what ends it.
  EXPECT_EQ(gBS->CheckEvent(Shell.ExecutionBreak), EFI_SUCCESS);
  EXPECT_FALSE(ShellBreakRequested());
}

// The 20 bytes run from 0x3E to 0x51, which makes one full row and one of four bytes. The padding
// keeps the text column in place. 0x00 and 0x7F, put in at offsets 1 and 2, show as dots.
TEST_F(ShellPrint, HexDumpRowsStayAlignedOnAShortLastRow) {
  Redirected = true;
  std::vector<UINT8> Data;
  for (UINT8 Byte = 0x3E; Data.size() < 20; Byte++) {
    Data.push_back(Byte);
  }
  Data[1] = 0x00;
  Data[2] = 0x7F;
  ShellHexDump(2, 0x100, Data.size(), Data.data());
  EXPECT_EQ(Captured,
            u"  00000100: 3E 00 7F 41 42 43 44 45-46 47 48 49 4A 4B 4C 4D  *>..ABCDEFGHIJKLM*\r\n"
            u"  00000110: 4E 4F 50 51                                      *NOPQ*\r\n");
}

// Size counts bytes, terminator included: "axyc" needs 5 characters, so 10 bytes fit and 9 do not.
// Matching runs left to right without overlap, which turns "aaa" into "ba". With SkipAfterCaret a
// match right behind a caret is copied unchanged.
TEST_F(ShellPrint, CopyReplacing) {
  struct Case {
    const CHAR16 *Source;
    const CHAR16 *Find;
    const CHAR16 *Replace;
    BOOLEAN SkipAfterCaret;
    UINTN Size;
    EFI_STATUS Status;
    const char16_t *Result;
  };
  const Case Cases[] = {
      {u"a%Nb%N", u"%N", u"%%N", FALSE, 64, EFI_SUCCESS, u"a%%Nb%%N"},
      {u"^%N%N", u"%N", u"X", TRUE, 64, EFI_SUCCESS, u"^%NX"},
      {u"^%N%N", u"%N", u"X", FALSE, 64, EFI_SUCCESS, u"^XX"},
      {u"aaa", u"aa", u"b", FALSE, 64, EFI_SUCCESS, u"ba"},
      {u"abc", u"b", u"", FALSE, 64, EFI_SUCCESS, u"ac"},
      {u"abc", u"b", u"xy", FALSE, 10, EFI_SUCCESS, u"axyc"},  // exactly fits with the terminator
      {u"abc", u"b", u"xy", FALSE, 9, EFI_BUFFER_TOO_SMALL, nullptr},
      {u"abc", u"z", u"", FALSE, 1, EFI_BUFFER_TOO_SMALL, nullptr},
      {u"", u"b", u"x", FALSE, 64, EFI_INVALID_PARAMETER, nullptr},
      {u"abc", u"", u"x", FALSE, 64, EFI_INVALID_PARAMETER, nullptr},
      {nullptr, u"b", u"x", FALSE, 64, EFI_INVALID_PARAMETER, nullptr},
      {u"abc", nullptr, u"x", FALSE, 64, EFI_INVALID_PARAMETER, nullptr},
      {u"abc", u"b", nullptr, FALSE, 64, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const Case &C : Cases) {
    // The filler shows overruns: index (Size + 1) / 2 is the first element wholly outside the
    // size, 5 for both 9 and 10 bytes.
    std::vector<CHAR16> Destination(40, u'#');
    EXPECT_EQ(ShellCopyReplacing(C.Source, Destination.data(), C.Size, C.Find, C.Replace, C.SkipAfterCaret),
              C.Status);
    if (C.Result != nullptr) {
      EXPECT_EQ(std::u16string(Destination.data()), C.Result);
    }
    // Nothing is written past DestinationSize.
    EXPECT_EQ(Destination[(C.Size + 1) / 2], u'#');
  }
  EXPECT_EQ(ShellCopyReplacing(u"abc", nullptr, 8, u"b", u"x", FALSE), EFI_INVALID_PARAMETER);
  // The copy takes pool memory itself, so it can fail even when the destination is large enough.
  Host::Memory::FailAllocation(1);
  std::vector<CHAR16> Destination(8);
  EXPECT_EQ(ShellCopyReplacing(u"abc", Destination.data(), 16, u"b", u"x", FALSE), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
}

}  // namespace
