// A started host platform with its console reading a key script, and the
// editor bound to a history and insert mode of the test's own. A read is
// preceded by a prompt, as the shell's main loop prints one.
#pragma once

#include <gtest/gtest.h>

#include <Host/Console.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <string>
#include <vector>

#include "../../Core/Shell.h"
#include "../ShellLineEditorInternal.h"

// A console input of the test's own, reading the keys of a key script.
// Once they are used up it notes where the cursor stands, gives Enter, and
// then answers AtEnd; WaitForKey always ends at once, as over a file.
struct ProbeInput {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  std::vector<EFI_INPUT_KEY> Keys;
  size_t Next;
  bool Enter;
  EFI_STATUS AtEnd;
  UINTN Reads;
  Host::Console::Cursor Probe;
};
inline ProbeInput gProbe;

inline EFI_STATUS EFIAPI ProbeReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
inline EFI_STATUS EFIAPI ProbeReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  gProbe.Reads++;
  if (gProbe.Next < gProbe.Keys.size()) {
    *Key = gProbe.Keys[gProbe.Next++];
    return EFI_SUCCESS;
  }
  if (gProbe.Enter) {
    gProbe.Enter = false;
    gProbe.Probe = Host::Console::CursorOf(Host::Console::Screen::ConOut);
    *Key = EFI_INPUT_KEY{0, CHAR_CARRIAGE_RETURN};
    return EFI_SUCCESS;
  }
  return gProbe.AtEnd;
}
inline VOID EFIAPI ProbeSignalItself(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }

// Puts the probe in the place of the console input until it goes.
class ProbeScope {
 public:
  ProbeScope(const std::string &Script, bool Enter = true, EFI_STATUS AtEnd = EFI_DEVICE_ERROR,
             UINT32 EventType = EVT_NOTIFY_WAIT) {
    gProbe = {};
    gProbe.Protocol.Reset = ProbeReset;
    gProbe.Protocol.ReadKeyStroke = ProbeReadKey;
    gProbe.Enter = Enter;
    gProbe.AtEnd = AtEnd;
    std::vector<Host::Console::ScriptItem> Items;
    std::string Problem;
    EXPECT_TRUE(Host::Console::ParseKeyScript(Script, Items, Problem)) << Problem;
    for (const auto &Item : Items) {
      if (Item.IsDelay) {
        continue;
      }
      // Ctrl with a letter reads as its control code, as through the
      // console's simple input.
      EFI_INPUT_KEY Key = Item.Key.Key;
      UINT32 Shift = Item.Key.KeyState.KeyShiftState;
      if ((Shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0 && Key.UnicodeChar >= u'a' &&
          Key.UnicodeChar <= u'z') {
        Key.UnicodeChar = (CHAR16)(Key.UnicodeChar - u'a' + 1);
      }
      gProbe.Keys.push_back(Key);
    }
    EXPECT_EQ(gBS->CreateEvent(EventType, TPL_NOTIFY, ProbeSignalItself, nullptr, &gProbe.Protocol.WaitForKey),
              EFI_SUCCESS);
    Saved = gST->ConIn;
    gST->ConIn = &gProbe.Protocol;
  }
  ~ProbeScope() {
    gST->ConIn = Saved;
    gBS->CloseEvent(gProbe.Protocol.WaitForKey);
  }

 private:
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Saved;
};

class LineEditorFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }

  void TearDown() override { Finish(); }

  // A fresh platform whose console reads Keys, with an empty history.
  void Start(const std::string &Keys) {
    Host::ResetPlatform();
    Host::StartPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Host::Console::ConsoleOptions Options = Host::Console::QuietOptions(Keys);
    std::string Problem;
    ASSERT_TRUE(Host::Console::Init(Options, Problem)) << Problem;
    gST = Host::SystemTable();
    gBS = Host::BootServices();
    // The shell library prints (the F7 page prompt) to a standard output
    // that is the console.
    Shell = {};
    Shell.WriteFile = WriteToConsole;
    ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
    Parameters = {};
    SHELL_OUTPUT_BINDING Binding = {};
    Binding.Shell = &Shell;
    Binding.Parameters = &Parameters;
    ShellOutputBind(&Binding);
    InitEmptyList(&History);
    Insert = TRUE;
    Services = {};
    Services.History = &History;
    Services.InsertMode = &Insert;
    Services.HiiHandle = (EFI_HII_HANDLE)this;
    ShellLineEditorBind(&Services);
    Baseline = Host::Memory::Outstanding().size();
    Started = true;
  }

  void Finish() {
    if (!Started) {
      return;
    }
    FreeHistory();
    EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline) << "pool left allocated";
    ShellLineEditorBind(nullptr);
    ShellOutputBind(nullptr);
    Host::ResetPlatform();
    gST = nullptr;
    gBS = nullptr;
    Started = false;
  }

  void Rebind() { ShellLineEditorBind(&Services); }

  void FreeHistory() {
    while (!IsListEmpty(&History)) {
      SHELL_BUFFER_NODE *Node = BASE_CR(GetFirstNode(&History), SHELL_BUFFER_NODE, Link);
      UnlinkListEntry(&Node->Link);
      PoolFree(Node->Buffer);
      PoolFree(Node);
    }
  }

  void AddHistory(const std::vector<std::u16string> &Lines) {
    for (const std::u16string &Line : Lines) {
      SHELL_BUFFER_NODE *Node = (SHELL_BUFFER_NODE *)PoolAllocZero(sizeof(SHELL_BUFFER_NODE));
      Node->Buffer = PoolAllocCopy((Line.size() + 1) * sizeof(CHAR16), Line.c_str());
      LinkAtListBack(&History, &Node->Link);
    }
  }

  std::vector<std::u16string> HistoryLines() {
    std::vector<std::u16string> Lines;
    for (LIST_LINK *Link = GetFirstNode(&History); !NodeIsListHead(&History, Link);
         Link = GetNodeAfter(&History, Link)) {
      Lines.emplace_back((const char16_t *)BASE_CR(Link, SHELL_BUFFER_NODE, Link)->Buffer);
    }
    return Lines;
  }

  // Prints Prompt at (0, Row) and reads a line into a buffer of Size bytes.
  EFI_STATUS Read(std::u16string &Line, UINTN Size = 512, const char16_t *Prompt = u"Shell> ", UINTN Row = 0) {
    gST->ConOut->SetCursorPosition(gST->ConOut, 0, Row);
    gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Prompt);
    std::vector<CHAR16> Buffer(Size / sizeof(CHAR16) + 1, 0x5A5A);
    LastSize = Size;
    EFI_STATUS Status = ShellLineEditorRead(&LastSize, Buffer.data());
    Line.assign((const char16_t *)Buffer.data());
    if (!EFI_ERROR(Status)) {
      EXPECT_EQ(LastSize, Line.size() * sizeof(CHAR16));
    }
    return Status;
  }

  // One read of Keys on a fresh platform with History as its history.
  std::u16string ReadKeys(const std::string &Keys, const std::vector<std::u16string> &Lines = {},
                          UINTN Size = 512) {
    Finish();
    Start(Keys);
    AddHistory(Lines);
    std::u16string Line;
    EXPECT_EQ(Read(Line, Size), EFI_SUCCESS) << Keys;
    return Line;
  }

  // The same through the probe input: Probe() then tells where the cursor
  // stood before Enter.
  std::u16string ReadProbed(const std::string &Script, const std::vector<std::u16string> &Lines = {},
                            UINTN Size = 512, UINTN Row = 0, const char16_t *Prompt = u"Shell> ");

  static Host::Console::Cursor Probe() { return gProbe.Probe; }

  static std::u16string Row(UINTN Number) {
    std::u16string Text = Host::Console::RowText(Host::Console::Screen::ConOut, Number);
    size_t End = Text.find_last_not_of(u' ');
    return End == std::u16string::npos ? u"" : Text.substr(0, End + 1);
  }
  static Host::Console::Cursor Cursor() { return Host::Console::CursorOf(Host::Console::Screen::ConOut); }
  static std::u16string Transcript() { return Host::Console::Transcript(Host::Console::Screen::ConOut); }

  static EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer) {
    std::u16string Piece((const char16_t *)Buffer, *BufferSize / sizeof(CHAR16));
    return gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Piece.c_str());
  }

  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  LIST_LINK History;
  BOOLEAN Insert = TRUE;
  SHELL_LINE_EDITOR_SERVICES Services = {};
  UINTN LastSize = 0;
  size_t Baseline = 0;
  bool Started = false;
};

inline std::u16string LineEditorFixture::ReadProbed(const std::string &Script,
                                                   const std::vector<std::u16string> &Lines, UINTN Size,
                                                   UINTN Row, const char16_t *Prompt) {
  Finish();
  Start("");
  AddHistory(Lines);
  std::u16string Line;
  ProbeScope Scope(Script);
  EXPECT_EQ(Read(Line, Size, Prompt, Row), EFI_SUCCESS) << Script;
  return Line;
}

inline std::string Repeat(char Char, size_t Count) { return std::string(Count, Char); }
