// Output of any shape through the logger, against the host console as the
// oracle: whatever was printed, cleared, moved, recoloured or scrolled, the
// history stays inside its grid and drawing the screen from it gives back
// what the console shows. An assertion stops the run, so it fails too.
//
// Input: a sequence of operations, each one byte followed by its operands.
#include <Host/Console.h>
#include <Host/Platform.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../ShellConsoleLogger.h"

namespace {

using Host::Console::Screen;

struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  bool More() const { return At < Size; }
  uint8_t Next() { return At < Size ? Data[At++] : 0; }
};

// Mostly printable text, with the characters that move the cursor and one
// the console cannot show.
CHAR16 TextChar(uint8_t Byte) {
  static const CHAR16 kSpecial[] = {u'\r', u'\n', u'\b', 0x07, u'\n', u'\n'};
  return Byte % 100 < 6 ? kSpecial[Byte % 100] : static_cast<CHAR16>(0x20 + Byte % 95);
}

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

void Check(bool Holds) {
  if (!Holds) {
    std::abort();
  }
}

EFI_HANDLE gLoggerHandle = nullptr;

void StartOnce() {
  static bool Started = false;
  if (Started) {
    return;
  }
  Host::StartPlatform();
  gST = Host::SystemTable();
  gBS = Host::BootServices();
  gRT = Host::RuntimeServices();
  Host::Console::ConsoleOptions Options = Host::Console::QuietOptions();
  std::string Problem;
  Check(Host::Console::Init(Options, Problem));
  // Taken down at exit before any static object the console made as it
  // started (those are destroyed in the reverse order of their making).
  std::atexit(Host::ResetPlatform);
  static EFI_GUID kImageTag = {0x77A0C3D4, 0x1B62, 0x4E09, {0xA5, 0x3F, 0x90, 0x1C, 0x6D, 0x28, 0xE4, 0x5B}};
  Check(gBS->InstallProtocolInterface(&gLoggerHandle, &kImageTag, EFI_NATIVE_INTERFACE, nullptr) == EFI_SUCCESS);
  Started = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartOnce();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Host::Console::ConOut();
  Check(Console->SetMode(Console, 0) == EFI_SUCCESS);
  Console->SetAttribute(Console, 0x07);
  const size_t Before = Host::Memory::Outstanding().size();
  SHELL_CONSOLE_LOG *Log = nullptr;
  Check(ConsoleLogInstall(gLoggerHandle, 3, &Log) == EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;

  Reader In{Data, Size};
  while (In.More()) {
    const uint8_t Op = In.Next();
    // Output goes to the live screen; whoever scrolled back returns first.
    if (Op % 8 != 7) {
      while (Log->CurrentStartRow != Log->OriginalStartRow) {
        Check(ConsoleLogScrollHistory(TRUE, Log) == EFI_SUCCESS);
      }
    }
    switch (Op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        std::u16string Text;
        for (uint8_t Length = In.Next(); Length > 0 && In.More(); Length--) {
          Text.push_back(TextChar(In.Next()));
        }
        Check(!EFI_ERROR(Out->OutputString(Out, Text.data())));
        break;
      }
      case 4:
        if (Op & 0x80) {
          Out->SetMode(Out, In.Next() % 3);
        } else {
          Out->SetAttribute(Out, In.Next());
        }
        break;
      case 5: {
        const UINTN Column = In.Next() % 110;
        Out->SetCursorPosition(Out, Column, In.Next() % 55);
        break;
      }
      case 6:
        Check(Out->ClearScreen(Out) == EFI_SUCCESS);
        break;
      default:
        Check(ConsoleLogScrollHistory((Op & 0x80) != 0, Log) == EFI_SUCCESS);
        break;
    }
    const UINTN Total = Log->RowsPerScreen * Log->ScreenCount;
    Check(Log->CurrentStartRow <= Log->OriginalStartRow);
    Check(Log->OriginalStartRow + Log->RowsPerScreen <= Total);
    Check(Log->HistoryMode.CursorRow >= 0 && (UINTN)Log->HistoryMode.CursorRow < Total);
    Check((UINTN)Log->HistoryMode.CursorRow >= Log->OriginalStartRow);
    Check(Log->HistoryMode.CursorColumn >= 0 && (UINTN)Log->HistoryMode.CursorColumn < Log->ColumnsPerScreen);
  }

  while (Log->CurrentStartRow != Log->OriginalStartRow) {
    Check(ConsoleLogScrollHistory(TRUE, Log) == EFI_SUCCESS);
  }
  const UINTN Columns = Log->ColumnsPerScreen;
  const UINTN Rows = Log->RowsPerScreen;
  const auto Shown = Cells(Columns, Rows);
  const auto Cursor = Host::Console::CursorOf(Screen::ConOut);
  Check(Console->ClearScreen(Console) == EFI_SUCCESS);
  Check(ConsoleLogRedraw(Log) == EFI_SUCCESS);
  auto Drawn = Cells(Columns, Rows);
  Drawn.back() = Shown.back();
  Check(Drawn == Shown);
  const auto After = Host::Console::CursorOf(Screen::ConOut);
  Check(After.Column == Cursor.Column && After.Row == Cursor.Row);

  Check(ConsoleLogUninstall(gLoggerHandle, Log) == EFI_SUCCESS);
  Check(Host::Memory::Outstanding().size() == Before);
  return 0;
}
