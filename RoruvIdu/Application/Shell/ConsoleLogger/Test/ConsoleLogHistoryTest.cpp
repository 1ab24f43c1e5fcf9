// The history: its sizes per mode, wrapping and scrolling as the console
// does, scrolling back and drawing the screen from it, clearing, the
// members that pass through and the installation.
#include "ConsoleLogFixture.h"

namespace {

using ConsoleLogHistory = ConsoleLogTest;
using Host::Console::Screen;

// Every cell of the screen: its character, and its attribute when it shows
// more than a blank (blank cells take the colour of whichever clear or
// scroll made them, which no history records).
std::vector<std::pair<CHAR16, UINT8>> Cells(UINTN Columns, UINTN Rows) {
  std::vector<std::pair<CHAR16, UINT8>> All;
  for (UINTN Row = 0; Row < Rows; Row++) {
    for (UINTN Column = 0; Column < Columns; Column++) {
      const CHAR16 Char = Host::Console::CellChar(Screen::ConOut, Column, Row);
      All.emplace_back(Char, Char == u' ' ? 0 : Host::Console::CellAttribute(Screen::ConOut, Column, Row));
    }
  }
  return All;
}

TEST_F(ConsoleLogHistory, BuffersAreSizedForTheModeInUse) {
  EXPECT_EQ(Log->RowsPerScreen, 25u);
  EXPECT_EQ(Log->ColumnsPerScreen, 80u);
  EXPECT_EQ(Log->BufferSize, 12300u);
  EXPECT_EQ(Log->AttribSize, 24000u);
  EXPECT_EQ(Log->Signature, 0x44506F63u);
  EXPECT_EQ(Log->LoggerConOut.Mode, HostConOut->Mode);

  struct {
    UINTN Mode, Columns, Rows, BufferSize, AttribSize;
  } const Cases[] = {
      {1, 80, 50, 50 * 3 * 82 * 2, 50 * 80 * 3 * 4},
      {2, 100, 31, 31 * 3 * 102 * 2, 31 * 100 * 3 * 4},
      {0, 80, 25, 12300, 24000},
  };
  ASSERT_EQ(Print(Lines(0, 40)), EFI_SUCCESS);
  for (const auto &C : Cases) {
    ASSERT_EQ(gST->ConOut->SetMode(gST->ConOut, C.Mode), EFI_SUCCESS) << C.Mode;
    EXPECT_EQ(Log->ColumnsPerScreen, C.Columns);
    EXPECT_EQ(Log->RowsPerScreen, C.Rows);
    EXPECT_EQ(Log->BufferSize, C.BufferSize);
    EXPECT_EQ(Log->AttribSize, C.AttribSize);
    // Rebuilt empty, starting at the top of the cleared screen.
    EXPECT_EQ(Log->OriginalStartRow, 0u);
    EXPECT_EQ(Log->CurrentStartRow, 0u);
    EXPECT_EQ(Log->HistoryMode.CursorRow, 0);
    EXPECT_EQ(HistoryRow(0), u"");
    EXPECT_EQ(gST->ConOut->Mode->Mode, (INT32)C.Mode);
  }
  // A mode the console refuses leaves the history as it was.
  const CHAR16 *Before = Log->Buffer;
  EXPECT_EQ(gST->ConOut->SetMode(gST->ConOut, 9), EFI_UNSUPPORTED);
  EXPECT_EQ(Log->Buffer, Before);
}

TEST_F(ConsoleLogHistory, LongLinesWrapWhereTheConsoleWraps) {
  ASSERT_EQ(Print(std::u16string(100, u'x')), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(0), std::u16string(80, u'x'));
  EXPECT_EQ(HistoryRow(1), std::u16string(20, u'x'));
  // The two spare places of each row stay empty.
  EXPECT_EQ(Log->Buffer[80], 0);
  EXPECT_EQ(Log->Buffer[81], 0);
  EXPECT_EQ(Log->HistoryMode.CursorColumn, 20);
  EXPECT_EQ(Log->HistoryMode.CursorRow, 1);

  // A line of exactly one screen width wraps before its line end arrives,
  // on the console and in the history alike.
  ASSERT_EQ(Print(u"\r\n" + std::u16string(80, u'y') + u"\r\nz"), EFI_SUCCESS);
  EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Row, 4u);
  EXPECT_EQ(Log->HistoryMode.CursorRow, 4);
  EXPECT_EQ(HistoryRow(3), u"");
  EXPECT_EQ(HistoryRow(4), u"z");

  // Backspace and carriage return move within the row; control characters
  // the console does not show take no cell.
  ASSERT_EQ(Print(u"\rab\bc\x07" u"d"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(HistoryRow(4), u"acd");
  EXPECT_EQ(ScreenRow(4), u"acd");
}

TEST_F(ConsoleLogHistory, AFullHistoryMovesEveryRowUp) {
  ASSERT_EQ(Print(Lines(0, 74)), EFI_SUCCESS);
  EXPECT_EQ(Log->OriginalStartRow, 50u);
  EXPECT_EQ(Log->HistoryMode.CursorRow, 74);
  EXPECT_EQ(HistoryRow(0), u"line 0");
  ASSERT_EQ(Print(Lines(74, 75)), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(0), u"line 1");
  EXPECT_EQ(HistoryRow(73), u"line 74");
  EXPECT_EQ(HistoryRow(74), u"");

  ASSERT_EQ(Print(Lines(75, 80)), EFI_SUCCESS);
  EXPECT_EQ(Log->OriginalStartRow, 50u);
  EXPECT_EQ(Log->CurrentStartRow, 50u);
  EXPECT_EQ(Log->HistoryMode.CursorRow, 74);
  EXPECT_EQ(HistoryRow(0), u"line 6");
  EXPECT_EQ(HistoryRow(73), u"line 79");
  EXPECT_EQ(ScreenRow(23), u"line 79");
}

TEST_F(ConsoleLogHistory, RedrawGivesBackWhatTheScreenShowed) {
  struct {
    const char *Name;
    std::u16string Text;
  } const Cases[] = {
      {"short lines", Lines(0, 5) + u"prompt> ab\bc"},
      {"more than a screen", Lines(0, 40) + std::u16string(170, u'w')},
      {"a full history", Lines(0, 90) + u"tail"},
      {"exact widths", std::u16string(80, u'e') + u"\r\n" + std::u16string(160, u'f')},
  };
  for (const auto &C : Cases) {
    Start("");
    // Colours change in the middle of rows, so rows hold several runs.
    for (size_t At = 0; At < C.Text.size(); At += 37) {
      ASSERT_EQ(gST->ConOut->SetAttribute(gST->ConOut, 0x01 + (At / 37) % 14), EFI_SUCCESS);
      ASSERT_FALSE(EFI_ERROR(Print(C.Text.substr(At, 37)))) << C.Name;
    }
    const auto Shown = Cells(80, 25);
    const auto Cursor = Host::Console::CursorOf(Screen::ConOut);
    const INT32 Attribute = HostConOut->Mode->Attribute;
    ASSERT_EQ(HostConOut->ClearScreen(HostConOut), EFI_SUCCESS);
    EXPECT_EQ(ConsoleLogRedraw(Log), EFI_SUCCESS) << C.Name;
    auto Drawn = Cells(80, 25);
    // The very last cell is never drawn, so that the console cannot scroll.
    Drawn.back() = Shown.back();
    EXPECT_EQ(Drawn, Shown) << C.Name;
    EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Column, Cursor.Column) << C.Name;
    EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Row, Cursor.Row) << C.Name;
    EXPECT_EQ(HostConOut->Mode->Attribute, Attribute) << C.Name;
  }
}

TEST_F(ConsoleLogHistory, PageUpAndPageDownMoveHalfAScreenWithinTheHistory) {
  ASSERT_EQ(Print(Lines(0, 80)), EFI_SUCCESS);  // history row r holds line r + 6
  const std::u16string Live = Host::Console::ScreenText(Screen::ConOut);
  const size_t Backward[] = {38, 26, 14, 2, 0, 0};
  for (size_t Row : Backward) {
    EXPECT_EQ(ConsoleLogScrollHistory(FALSE, Log), EFI_SUCCESS);
    EXPECT_EQ(Log->CurrentStartRow, Row);
    EXPECT_EQ(ScreenRow(0), u"line " + Number((int)Row + 6));
    EXPECT_EQ(ScreenRow(24), u"line " + Number((int)Row + 30));
    EXPECT_FALSE(Host::Console::CursorOf(Screen::ConOut).Visible);
  }
  EXPECT_EQ(Log->OriginalStartRow, 50u);
  const size_t Forward[] = {12, 24, 36, 48, 50, 50};
  for (size_t Row : Forward) {
    EXPECT_EQ(ConsoleLogScrollHistory(TRUE, Log), EFI_SUCCESS);
    EXPECT_EQ(Log->CurrentStartRow, Row);
  }
  // Back on the live screen: its text, the cursor where output goes on.
  EXPECT_EQ(Host::Console::ScreenText(Screen::ConOut), Live);
  EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Row, 24u);
  EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Column, 0u);
  EXPECT_TRUE(Host::Console::CursorOf(Screen::ConOut).Visible);
}

// A cleared screen is the history's live screen blanked; rows above it stay
// for scrolling back, and output after the clear lands where the screen
// shows it, also when the user had scrolled back before the clear.
TEST_F(ConsoleLogHistory, ClearScreenKeepsTheHistoryInStepWithTheScreen) {
  for (const bool ScrolledBack : {false, true}) {
    Start("");
    ASSERT_EQ(Print(Lines(0, 40)), EFI_SUCCESS);
    ASSERT_EQ(Log->OriginalStartRow, 16u);
    if (ScrolledBack) {
      ASSERT_EQ(ConsoleLogScrollHistory(FALSE, Log), EFI_SUCCESS);
      ASSERT_EQ(Log->CurrentStartRow, 4u);
    }
    ASSERT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
    EXPECT_EQ(Log->CurrentStartRow, 16u);
    EXPECT_EQ(Log->HistoryMode.CursorRow, 16);
    EXPECT_EQ(Log->HistoryMode.CursorColumn, 0);
    for (UINTN Row = 16; Row < 75; Row++) {
      EXPECT_EQ(HistoryRow(Row), u"") << Row;
    }
    EXPECT_EQ(HistoryRow(15), u"line 15");

    ASSERT_EQ(Print(u"after\r\nmore"), EFI_SUCCESS);
    const std::u16string Shown = Host::Console::ScreenText(Screen::ConOut);
    EXPECT_EQ(ScreenRow(0), u"after");
    ASSERT_EQ(ConsoleLogScrollHistory(FALSE, Log), EFI_SUCCESS);
    EXPECT_EQ(ScreenRow(0), u"line 4");
    EXPECT_EQ(ScreenRow(12), u"after");
    ASSERT_EQ(ConsoleLogScrollHistory(TRUE, Log), EFI_SUCCESS);
    EXPECT_EQ(Host::Console::ScreenText(Screen::ConOut), Shown);
    EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Column, 4u);
    EXPECT_EQ(Host::Console::CursorOf(Screen::ConOut).Row, 1u);
  }
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(ConsoleLogHistory, MembersPassOnAndFollowOnlyWhatTheConsoleDid) {
  ASSERT_EQ(Print(Lines(0, 30)), EFI_SUCCESS);
  ASSERT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 7, 3), EFI_SUCCESS);
  EXPECT_EQ(Log->HistoryMode.CursorColumn, 7);
  EXPECT_EQ(Log->HistoryMode.CursorRow, 3 + 6);
  // A place off the screen: the console refuses, the history stays.
  EXPECT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 80, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(Log->HistoryMode.CursorColumn, 7);
  ASSERT_EQ(gST->ConOut->SetAttribute(gST->ConOut, 0x1E), EFI_SUCCESS);
  EXPECT_EQ(Log->HistoryMode.Attribute, 0x1E);
  EXPECT_EQ(gST->ConOut->SetAttribute(gST->ConOut, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Log->HistoryMode.Attribute, 0x1E);
  ASSERT_EQ(gST->ConOut->EnableCursor(gST->ConOut, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Log->HistoryMode.CursorVisible);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(gST->ConOut->QueryMode(gST->ConOut, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(gST->ConOut->TestString(gST->ConOut, (CHAR16 *)u"ok"), EFI_SUCCESS);
  // A reset rebuilds the history empty at the top, whatever the verification.
  ASSERT_EQ(gST->ConOut->Reset(gST->ConOut, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log->OriginalStartRow, 0u);
  EXPECT_EQ(HistoryRow(0), u"");
}

TEST_F(ConsoleLogHistory, NoConsoleOutRefusesTextButPassesTheRestOn) {
  NoConsoleOut = true;
  Host::Console::ClearTranscript(Screen::ConOut);
  const INT32 Row = Log->HistoryMode.CursorRow;
  EXPECT_EQ(Print(u"hidden\r\n"), EFI_UNSUPPORTED);
  EXPECT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_UNSUPPORTED);
  EXPECT_EQ(gST->ConOut->SetCursorPosition(gST->ConOut, 1, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Transcript(), u"");
  EXPECT_EQ(Log->HistoryMode.CursorRow, Row);
  EXPECT_EQ(gST->ConOut->TestString(gST->ConOut, (CHAR16 *)u"ok"), EFI_SUCCESS);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(gST->ConOut->QueryMode(gST->ConOut, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Rows, 25u);
  EXPECT_EQ(gST->ConOut->SetAttribute(gST->ConOut, 0x4F), EFI_SUCCESS);
  EXPECT_EQ(HostConOut->Mode->Attribute, 0x4F);
}

TEST_F(ConsoleLogHistory, InstallationSwapsTheSystemTableConsole) {
  EXPECT_EQ(gST->ConOut, &Log->LoggerConOut);
  EXPECT_EQ(gST->ConsoleOutHandle, ImageHandle);
  EXPECT_EQ(Log->OldConOut, HostConOut);
  EXPECT_EQ(Log->ReplacedConOutHandle, Host::Console::ConsoleOutHandle());
  EXPECT_TRUE(Log->OutputEnabled);
  auto CrcHolds = [] {
    const UINT32 Stored = gST->Hdr.CRC32;
    gST->Hdr.CRC32 = 0;
    UINT32 Crc = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
    gST->Hdr.CRC32 = Stored;
    return Crc == Stored;
  };
  EXPECT_TRUE(CrcHolds());
  EFI_GUID *TextOut = const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(ImageHandle, TextOut, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Log->LoggerConOut);

  // A second logger cannot go on the same handle; nothing changes.
  SHELL_CONSOLE_LOG *Second = reinterpret_cast<SHELL_CONSOLE_LOG *>(1);
  EXPECT_NE(ConsoleLogInstall(ImageHandle, 3, &Second), EFI_SUCCESS);
  EXPECT_EQ(Second, nullptr);
  EXPECT_EQ(ConsoleLogInstall(ImageHandle, 0, &Second), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gST->ConOut, &Log->LoggerConOut);

  EXPECT_EQ(ConsoleLogUninstall(ImageHandle, Log), EFI_SUCCESS);
  Log = nullptr;
  EXPECT_EQ(gST->ConOut, HostConOut);
  EXPECT_EQ(gST->ConsoleOutHandle, Host::Console::ConsoleOutHandle());
  EXPECT_TRUE(CrcHolds());
  EXPECT_NE(gBS->HandleProtocol(ImageHandle, TextOut, &Interface), EFI_SUCCESS);
  Baseline = Host::Memory::Outstanding().size();
}

TEST_F(ConsoleLogHistory, AnInterfaceThatIsNoLoggerIsRefused) {
  SHELL_CONSOLE_LOG Forged = *Log;
  Forged.Signature = 0x12345678;
  EXPECT_EQ(Forged.LoggerConOut.OutputString(&Forged.LoggerConOut, (CHAR16 *)u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Forged.LoggerConOut.ClearScreen(&Forged.LoggerConOut), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Host::Machine::Assertions().size(), 2u);
  EXPECT_NE(Host::Machine::Assertions()[0].find("CR has Bad Signature"), std::string::npos);
  EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
