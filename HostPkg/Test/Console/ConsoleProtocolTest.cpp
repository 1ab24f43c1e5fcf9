// The console protocols as images see them: through the system table, the
// core's events and its protocol database.
#include <Host/Console.h>
#include <Host/Core.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Protocol/DevicePath.h>
#include <Protocol/SimplePointer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace Host::Console {
namespace {

// Fixture for a console driven without a real terminal. What the console writes is collected in
// Out and Err, and St is filled in by Start, so a test must call Start or StartWithKeys before it
// touches St.
class ConsoleProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting before starting means a test does not depend on how the previous one left the
    // platform. Core events, handles and the system table are usable from here on, but no console
    // is installed until Init runs.
    ResetPlatform();
    StartPlatform();
  }
  void TearDown() override { ResetPlatform(); }

  // Options is taken by value, so the adjustments below stay out of the caller's copy. The two
  // sinks capture this, which means the console must be reset before the fixture goes away;
  // TearDown sees to that. A test may call Start a second time if it calls Console::Reset in
  // between.
  void Start(ConsoleOptions Options = {}) {
    Options.Out = [this](std::string_view Bytes) { Out += Bytes; };
    Options.Err = [this](std::string_view Bytes) { Err += Bytes; };
    // Auto would let the environment decide how output is written. Pinning it to No gives plain
    // text by default, and a test that wants escape sequences sets Terminal::Yes itself.
    if (Options.Output == Terminal::Auto) {
      Options.Output = Terminal::No;
    }
    // Never the terminal the tests were started from.
    if (!Options.KeysGiven && Options.InputFd == 0) {
      // With InputFd still 0 and no script, the console would read standard input. Marking the
      // keys as given makes it use the script in Options.Keys instead. A test that passes its own
      // descriptor, such as a pipe, is left alone.
      Options.KeysGiven = true;
    }
    std::string Problem;
    ASSERT_TRUE(Init(Options, Problem)) << Problem;
    // Set after Init has succeeded, so a non-null St also means that the console is installed.
    St = SystemTable();
  }

  // Scripts mix plain characters with ^C for control keys, \r style escapes and names in braces
  // such as \{up}. \{after:N} holds back the keys behind it until N outputs, stalls or timed waits
  // have gone by.
  void StartWithKeys(const char *Keys, bool InputEx = true) {
    ConsoleOptions Options;
    Options.Keys = Keys;
    Options.KeysGiven = true;
    Options.InputEx = InputEx;
    Start(Options);
  }

  // The protocol member takes a non-const string, hence the cast. The status is handed back so
  // that a test can check for warnings such as EFI_WARN_UNKNOWN_GLYPH.
  EFI_STATUS Print(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *To, const char16_t *Text) {
    return To->OutputString(To, const_cast<CHAR16 *>(Text));
  }

  EFI_SYSTEM_TABLE *St = nullptr;
  std::string Out;
  std::string Err;
};

// UEFI defines a table's CRC as computed with the CRC field itself set to zero. The header is
// therefore saved, its CRC32 cleared, HeaderSize bytes summed, and the header put back, which
// leaves the live system table as it was found.
bool TableCrcHolds(EFI_SYSTEM_TABLE *Table) {
  EFI_TABLE_HEADER Saved = Table->Hdr;
  Table->Hdr.CRC32 = 0;
  UINT32 Crc = Core::Crc32(Table, Table->Hdr.HeaderSize);
  Table->Hdr = Saved;
  return Crc == Saved.CRC32;
}

// Reads the vendor GUID out of a handle's device path and checks the layout on the way: one vendor
// node, then the end node. If there is no path, the expectation has already failed and a zero GUID
// is returned to keep the caller from reading through null.
EFI_GUID VendorOf(EFI_HANDLE Handle) {
  VOID *Path = nullptr;
  EXPECT_EQ(Bs::HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Path),
            EFI_SUCCESS);
  EFI_GUID Guid = {};
  if (Path == nullptr) {
    return Guid;
  }
  // A vendor node is 4 bytes of header (type, subtype, two length bytes) and 16 bytes of GUID, 20
  // in all. So Bytes[2] is the low length byte, the GUID starts at offset 4 and the end node at
  // offset 20.
  const UINT8 *Bytes = (const UINT8 *)Path;
  EXPECT_EQ(Bytes[0], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Bytes[1], HW_VENDOR_DP);
  EXPECT_EQ(Bytes[2], sizeof(VENDOR_DEVICE_PATH));
  EXPECT_EQ(Bytes[20], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(Bytes[21], END_ENTIRE_DEVICE_PATH_SUBTYPE);
  // Device path nodes are packed without regard to alignment, so the GUID is copied out rather
  // than read through a cast pointer.
  std::memcpy(&Guid, Bytes + 4, sizeof(Guid));
  return Guid;
}

// Turns a failed lookup into null, which lets a test compare against nullptr to say that a
// protocol is not installed.
VOID *ProtocolOn(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(Bs::HandleProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface))) {
    return nullptr;
  }
  return Interface;
}

// ---------------------------------------------------------------------------
// Setting up
// ---------------------------------------------------------------------------
TEST_F(ConsoleProtocol, InstallsThreeHandlesAndFillsTheSystemTable) {
  Start();
  ASSERT_NE(St->ConIn, nullptr);
  EXPECT_EQ(St->ConIn, ProtocolOn(St->ConsoleInHandle, gEfiSimpleTextInProtocolGuid));
  EXPECT_NE(ProtocolOn(St->ConsoleInHandle, gEfiSimpleTextInputExProtocolGuid), nullptr);
  EXPECT_EQ(St->ConOut, ProtocolOn(St->ConsoleOutHandle, gEfiSimpleTextOutProtocolGuid));
  EXPECT_EQ(St->StdErr, ProtocolOn(St->StandardErrorHandle, gEfiSimpleTextOutProtocolGuid));
  // Off a terminal the two outputs are separate instances, each with its own screen and sink.
  EXPECT_NE(St->ConOut, St->StdErr);
  // Installing the console changes the pointers and handles in the table, so its CRC has to be
  // computed again afterwards.
  EXPECT_TRUE(TableCrcHolds(St));

  // The device paths have to differ, or a program that looks up consoles by path could not tell
  // the handles apart.
  EFI_GUID In = VendorOf(St->ConsoleInHandle);
  EFI_GUID Con = VendorOf(St->ConsoleOutHandle);
  EFI_GUID Error = VendorOf(St->StandardErrorHandle);
  EXPECT_NE(std::memcmp(&In, &Con, sizeof(EFI_GUID)), 0);
  EXPECT_NE(std::memcmp(&Con, &Error, sizeof(EFI_GUID)), 0);

  // Kept in a local so that the last check does not depend on what the table's handle field holds
  // after the reset.
  EFI_HANDLE InHandle = St->ConsoleInHandle;
  // The system table outlives the console. Reset must clear the three interface pointers, bring
  // the CRC up to date once more and take the input handle out of the core's database.
  Console::Reset();
  EXPECT_EQ(St->ConIn, nullptr);
  EXPECT_EQ(St->ConOut, nullptr);
  EXPECT_EQ(St->StdErr, nullptr);
  EXPECT_TRUE(TableCrcHolds(St));
  EXPECT_FALSE(Core::IsHandle(InHandle));
}

TEST_F(ConsoleProtocol, WithoutInputExOnlyTheSimpleInput) {
  StartWithKeys("a", /* InputEx */ false);
  EXPECT_NE(ProtocolOn(St->ConsoleInHandle, gEfiSimpleTextInProtocolGuid), nullptr);
  EXPECT_EQ(ProtocolOn(St->ConsoleInHandle, gEfiSimpleTextInputExProtocolGuid), nullptr);
  // ConInEx answers null when the extended protocol was left out, while the simple protocol still
  // reads the script.
  EXPECT_EQ(ConInEx(), nullptr);
  EFI_INPUT_KEY Key;
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
}

TEST_F(ConsoleProtocol, RefusesBadOptionsWithoutInstallingAnything) {
  // Each row breaks one thing. Mode 0 must be a usable size, so {0, 0} is refused there, and
  // {2000, 10} is refused as too wide. The message names the mode by its index, counted from zero.
  struct {
    const char *Keys;
    std::vector<TextMode> Modes;
    const char *Problem;
  } const Cases[] = {
      {"ok\\z", DefaultModes(), "position 3"},
      {"", {{0, 0}, {80, 25}}, "mode 0"},
      {"", {{80, 25}, {2000, 10}}, "mode 1"},
  };
  // The rows share one platform with no reset in between, so a refused Init that left something
  // installed would show up here.
  for (const auto &Case : Cases) {
    ConsoleOptions Options;
    Options.Keys = Case.Keys;
    Options.KeysGiven = true;
    Options.Modes = Case.Modes;
    std::string Problem;
    // Init is called directly because Start asserts that it succeeds.
    EXPECT_FALSE(Init(Options, Problem));
    EXPECT_NE(Problem.find(Case.Problem), std::string::npos) << Problem;
    EXPECT_EQ(SystemTable()->ConIn, nullptr);
    EXPECT_EQ(ConOut(), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------
TEST_F(ConsoleProtocol, PlainOutputGoesToTheSinksWithCrLfAsLf) {
  Start();
  // The CR LF after "ls" becomes one LF. The CR after "50%" is written as soon as '1' shows that
  // no LF follows, and the final CR is held back because its successor is not known yet.
  Print(St->ConOut, u"Shell> ls\r\n50%\r100%\r");
  Print(St->StdErr, u"oops\r\n");
  EXPECT_EQ(Out, "Shell> ls\n50%\r100%") << "the last CR waits for what follows";
  EXPECT_EQ(Err, "oops\n");
  // The transcript keeps the characters as the program passed them, before CR LF is folded for the
  // sink.
  EXPECT_EQ(Transcript(Screen::ConOut), u"Shell> ls\r\n50%\r100%\r");
  EXPECT_EQ(Transcript(Screen::StdErr), u"oops\r\n");
  // On the screen model the lone CR returns to column 0, so "100%" overwrites "50%" in row 1.
  EXPECT_EQ(RowText(Screen::ConOut, 1).substr(0, 5), u"100% ");
  EXPECT_EQ(RowText(Screen::StdErr, 0).substr(0, 5), u"oops ");
  EXPECT_EQ(CursorOf(Screen::StdErr).Row, 1u);
  // Shutting the console down writes out the CR that was still held, and so it appears in Out only
  // now.
  Console::Reset();
  EXPECT_EQ(Out, "Shell> ls\n50%\r100%\r");
}

TEST_F(ConsoleProtocol, OnATerminalStdErrDrawsOnTheSameScreen) {
  ConsoleOptions Options;
  Options.Output = Terminal::Yes;
  Start(Options);
  Print(St->ConOut, u"out ");
  Print(St->StdErr, u"err");
  EXPECT_EQ(RowText(Screen::ConOut, 0).substr(0, 8), u"out err ");
  // Both protocols point at one mode record, so the cursor counts text from either: "out " takes 4
  // columns and "err" 3 more, which gives column 7.
  EXPECT_EQ(St->ConOut->Mode, St->StdErr->Mode);
  EXPECT_EQ(St->StdErr->Mode->CursorColumn, 7);
  // The painted stream mixes text with escape sequences, so the words are searched for one by one.
  // Everything goes through the Out sink and Err stays empty.
  EXPECT_NE(Out.find("\x1b["), std::string::npos);
  EXPECT_NE(Out.find("out"), std::string::npos);
  EXPECT_NE(Out.find("err"), std::string::npos);
  EXPECT_EQ(Err, "");
}

TEST_F(ConsoleProtocol, OutputMembersAnswerAsFirmwareDoes) {
  Start();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *C = St->ConOut;
  UINTN Columns = 0, Rows = 0;
  // The default modes are numbered 0 to 2, and 3 is the first number past the end.
  EXPECT_EQ(C->QueryMode(C, 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 100u);
  EXPECT_EQ(Rows, 31u);
  EXPECT_EQ(C->QueryMode(C, 3, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(C->QueryMode(C, 0, nullptr, &Rows), EFI_INVALID_PARAMETER);
  EXPECT_EQ(C->SetMode(C, 3), EFI_UNSUPPORTED);
  // Bit 7 lies outside the UEFI attribute: four bits of foreground and three of background.
  EXPECT_EQ(C->SetAttribute(C, 0x80), EFI_UNSUPPORTED);
  // Mode 0 is 80 by 25 and positions count from zero, so column 80 and row 25 are both one step
  // too far.
  EXPECT_EQ(C->SetCursorPosition(C, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(C->SetCursorPosition(C, 0, 25), EFI_UNSUPPORTED);
  // TestString accepts box drawing characters and the controls CR, LF and backspace. It refuses
  // half of a surrogate pair and a tab.
  EXPECT_EQ(C->TestString(C, const_cast<CHAR16 *>(u"ok \x2550\r\n\b")), EFI_SUCCESS);
  EXPECT_EQ(C->TestString(C, const_cast<CHAR16 *>(u"a\xD800")), EFI_UNSUPPORTED);
  EXPECT_EQ(C->TestString(C, const_cast<CHAR16 *>(u"\t")), EFI_UNSUPPORTED);
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of \x01.
  // The character without a glyph is skipped, the rest is printed, and the status is a warning
  // rather than an error.
  EXPECT_EQ(Print(C, u"a\x01" u"b"), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(RowText(Screen::ConOut, 0).substr(0, 3), u"ab ");
  EXPECT_EQ(C->OutputString(C, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(C->EnableCursor(C, FALSE), EFI_SUCCESS);

  // A copy has the same contents at a different address. The members go by the address in This, so
  // the copy is refused even though its function pointers are valid.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Stranger = *C;
  EXPECT_EQ(C->OutputString(&Stranger, const_cast<CHAR16 *>(u"x")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(C->ClearScreen(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ConsoleProtocol, ModeRecordFollowsEveryChange) {
  Start();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *C = St->ConOut;
  // The pointer is fetched once and used to the end, so the console must update this record in
  // place, also across SetMode and Reset.
  EFI_SIMPLE_TEXT_OUTPUT_MODE *M = C->Mode;
  EXPECT_EQ(M->MaxMode, 3);
  EXPECT_EQ(M->Mode, 0);
  EXPECT_EQ(M->Attribute, 0x07);
  EXPECT_TRUE(M->CursorVisible);

  C->SetAttribute(C, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  // Yellow is 0x0E and blue is 0x01, and the background sits four bits up: 0x0E | 0x10 = 0x1E.
  EXPECT_EQ(M->Attribute, 0x1E);
  Print(C, u"abc");
  EXPECT_EQ(M->CursorColumn, 3);
  EXPECT_EQ(CellAttribute(Screen::ConOut, 0, 0), 0x1E);
  C->SetCursorPosition(C, 5, 6);
  EXPECT_EQ(M->CursorColumn, 5);
  EXPECT_EQ(M->CursorRow, 6);
  C->EnableCursor(C, FALSE);
  EXPECT_FALSE(M->CursorVisible);
  EXPECT_FALSE(CursorOf(Screen::ConOut).Visible);
  EXPECT_EQ(C->SetMode(C, 2), EFI_SUCCESS);
  EXPECT_EQ(M->Mode, 2);
  EXPECT_EQ(M->CursorColumn, 0);
  EXPECT_EQ(M->CursorRow, 0);
  EXPECT_EQ(M->Attribute, 0x1E) << "SetMode keeps the attribute";
  // Mode 2 is 100 by 31, so row 30 is its last row and holds 100 characters.
  EXPECT_EQ(RowText(Screen::ConOut, 30).size(), 100u);
  Print(C, u"z");
  C->ClearScreen(C);
  EXPECT_EQ(M->CursorColumn, 0);
  EXPECT_EQ(CellChar(Screen::ConOut, 0, 0), u' ');
  // The far corner shows that ClearScreen fills the whole screen with the current attribute, not
  // just the cells that were written.
  EXPECT_EQ(CellAttribute(Screen::ConOut, 99, 30), 0x1E);
  // Unlike SetMode, Reset gives up the attribute and the hidden cursor as well and returns to mode
  // 0.
  C->Reset(C, FALSE);
  EXPECT_EQ(M->Mode, 0);
  EXPECT_EQ(M->Attribute, 0x07);
  EXPECT_TRUE(M->CursorVisible);
}

TEST_F(ConsoleProtocol, ModesComeFromTheOptions) {
  ConsoleOptions Options;
  // A {0, 0} entry is a gap in the numbering. It counts toward MaxMode and keeps 132 by 60 at
  // number 2, but querying it gives EFI_UNSUPPORTED.
  Options.Modes = {{80, 25}, {0, 0}, {132, 60}};
  Start(Options);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *C = St->ConOut;
  EXPECT_EQ(C->Mode->MaxMode, 3);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(C->QueryMode(C, 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(C->SetMode(C, 2), EFI_SUCCESS);
  EXPECT_EQ(St->StdErr->Mode->Mode, 0) << "off a terminal StdErr has its own screen";
  // ScreenText gives one entry per row, 60 in the mode just set.
  EXPECT_EQ(ScreenText(Screen::ConOut).size(), 60u);
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------
TEST_F(ConsoleProtocol, ScriptedKeysThroughBothProtocols) {
  StartWithKeys("a^C\\{up}\\r^C");
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = St->ConIn;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = ConInEx();
  EFI_INPUT_KEY Key;
  EFI_KEY_DATA Data;
  // Both protocols draw from one queue, so a key read through one is gone for the other. The test
  // switches between them to show that the order holds.
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  // The extended protocol reports Ctrl-C as the letter 'c' with a shift state: 0x80000000 marks
  // the state as valid and 0x00000008 is the left control key. The simple protocol has no shift
  // state, so the same key comes out as 0x03 further down.
  EXPECT_EQ(Data.Key.UnicodeChar, u'c');
  EXPECT_EQ(Data.Key.ScanCode, SCAN_NULL);
  EXPECT_EQ(Data.KeyState.KeyShiftState, 0x80000008u);
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_UP);
  EXPECT_EQ(Key.UnicodeChar, 0);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 0x03) << "Ctrl-C reads as its control code here";
  // The script has run dry by now, and both protocols agree on it. A null argument is still told
  // apart from an empty queue.
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  EXPECT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_NOT_READY);
  EXPECT_EQ(In->ReadKeyStroke(In, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->ReadKeyStrokeEx(Ex, nullptr), EFI_INVALID_PARAMETER);

  std::string Problem;
  // Keys can be added after the queue has emptied. A name the script does not know makes AddKeys
  // return false.
  ASSERT_TRUE(AddKeys("\\{f5}", Problem)) << Problem;
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_F5);
  EXPECT_FALSE(AddKeys("\\{f13}", Problem));
}

// The pointer is there only when asked for; its reports come in script
// order between the keys, each answered once, and Reset drops those waiting.
TEST_F(ConsoleProtocol, ScriptedPointerBesideTheKeys) {
  // The script contains a pointer report, yet no pointer protocol is installed because
  // PointerGiven was left unset.
  StartWithKeys("\\{pointer 3 -2 1 0}a");
  EXPECT_EQ(ProtocolOn(St->ConsoleInHandle, gEfiSimplePointerProtocolGuid), nullptr);
  Console::Reset();

  ConsoleOptions Options;
  // A report lists the X movement, the Y movement, the left button and the right button. The first
  // one therefore means 3 right, 2 back, left button down.
  Options.Keys = "\\{pointer 3 -2 1 0}a\\{pointer 0 0 0 1}\\{pointer 5 5 0 0}b";
  Options.KeysGiven = true;
  Options.PointerGiven = true;
  Options.PointerResolutionX = 0;
  Options.PointerResolutionY = 7;
  Start(Options);
  auto *Pointer = (EFI_SIMPLE_POINTER_PROTOCOL *)ProtocolOn(St->ConsoleInHandle,
                                                            gEfiSimplePointerProtocolGuid);
  ASSERT_NE(Pointer, nullptr);
  ASSERT_NE(Pointer->Mode, nullptr);
  EXPECT_EQ(Pointer->Mode->ResolutionX, 0u);
  EXPECT_EQ(Pointer->Mode->ResolutionY, 7u);
  EXPECT_TRUE(Pointer->Mode->LeftButton);
  EXPECT_EQ(Bs::CheckEvent(Pointer->WaitForInput), EFI_SUCCESS);

  EFI_INPUT_KEY Key;
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY)
      << "a key waits until the report before it is read";
  EFI_SIMPLE_POINTER_STATE State = {};
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 3);
  EXPECT_EQ(State.RelativeMovementY, -2);
  // The script has no field for Z, so it stays 0.
  EXPECT_EQ(State.RelativeMovementZ, 0);
  EXPECT_TRUE(State.LeftButton);
  EXPECT_FALSE(State.RightButton);
  // Reading the report used it up. That also lets 'a', the next script entry, through to the
  // keyboard.
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'a');

  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_FALSE(State.LeftButton);
  EXPECT_TRUE(State.RightButton);
  // The third report is now waiting, and the pointer's Reset throws it away, which is why 'b' can
  // be read right after it.
  EXPECT_EQ(Bs::CheckEvent(Pointer->WaitForInput), EFI_SUCCESS);
  EXPECT_EQ(Pointer->Reset(Pointer, FALSE), EFI_SUCCESS);
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'b');
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  EXPECT_EQ(Pointer->GetState(Pointer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pointer->GetState(nullptr, &State), EFI_INVALID_PARAMETER);

  EFI_HANDLE InHandle = St->ConsoleInHandle;
  Console::Reset();
  EXPECT_FALSE(Core::IsHandle(InHandle));
}

TEST_F(ConsoleProtocol, ToggleStateAndReset) {
  StartWithKeys("\\{after:1}ab");
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = ConInEx();
  EFI_KEY_TOGGLE_STATE State = EFI_CAPS_LOCK_ACTIVE;
  // A toggle state without the valid bit is refused, whatever lock it names.
  EXPECT_EQ(Ex->SetState(Ex, &State), EFI_UNSUPPORTED);
  EXPECT_EQ(Ex->SetState(Ex, nullptr), EFI_INVALID_PARAMETER);
  State = EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE;
  EXPECT_EQ(Ex->SetState(Ex, &State), EFI_SUCCESS);
  // The output lets 'a' in unasked; a reset of the input drops it.
  Print(St->ConOut, u".");
  EXPECT_EQ(St->ConIn->Reset(St->ConIn, FALSE), EFI_SUCCESS);
  EFI_KEY_DATA Data;
  // 'b' had not arrived when the input was reset. It was still in the script, so it survives.
  ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'b');
  // The toggle state set earlier shows up in the key data and is not undone by the input reset.
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE);
}

// Which registrations fired, in order.
std::vector<int> gFired;
// A notification gets just the key and no context pointer, so a template parameter supplies the
// identity. Each N is a separate function with its own address and adds its number to gFired, a
// global that tests clear before use.
template <int N>
EFI_STATUS EFIAPI Fired(EFI_KEY_DATA *Key) {
  gFired.push_back(N);
  return EFI_SUCCESS;
}

// A Shift of 0 lacks the valid bit, and such a registration matches without looking at the shift
// state.
EFI_KEY_DATA Registered(UINT16 Scan, CHAR16 Char, UINT32 Shift) {
  EFI_KEY_DATA Key = {};
  Key.Key.ScanCode = Scan;
  Key.Key.UnicodeChar = Char;
  Key.KeyState.KeyShiftState = Shift;
  return Key;
}

TEST_F(ConsoleProtocol, KeyNotifyMatchesCharacterScanAndValidShiftState) {
  gFired.clear();
  // Five keys. 'x' matches 5, Ctrl-C matches 1 and not the entries for the other control key or
  // for 0x03, F1 matches 6, 'z' has no registration, and Ctrl-S misses 7.
  StartWithKeys("x^C\\{f1}z^S");
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = ConInEx();
  // The Shell's Ctrl-C set, a key without a valid shift state and a scan code.
  struct {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  } Registrations[] = {
      {Registered(0, 'c', 0x80000008), Fired<1>}, {Registered(0, 'c', 0x80000004), Fired<2>},
      {Registered(0, 0x03, 0x80000008), Fired<3>}, {Registered(0, 0x03, 0x80000004), Fired<4>},
      {Registered(0, 'x', 0), Fired<5>},           {Registered(SCAN_F1, 0, 0), Fired<6>},
      {Registered(0, 's', 0x80000000), Fired<7>},
  };
  VOID *Handles[7] = {};
  for (int I = 0; I < 7; I++) {
    ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &Registrations[I].Key, Registrations[I].Function,
                                    &Handles[I]),
              EFI_SUCCESS);
  }
  VOID *Again = nullptr;
  // Registering again hands back the existing handle, and 'x' is then reported once, not twice.
  EXPECT_EQ(Ex->RegisterKeyNotify(Ex, &Registrations[4].Key, Fired<5>, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Handles[4]) << "the same key and function is the same registration";

  EFI_KEY_DATA Data;
  for (int I = 0; I < 5; I++) {
    ASSERT_EQ(Ex->ReadKeyStrokeEx(Ex, &Data), EFI_SUCCESS);
  }
  // Ctrl-S has the control state; the 's' registration wants none.
  EXPECT_EQ(gFired, (std::vector<int>{5, 1, 6}));

  EXPECT_EQ(Ex->UnregisterKeyNotify(Ex, Handles[0]), EFI_SUCCESS);
  EXPECT_EQ(Ex->UnregisterKeyNotify(Ex, Handles[0]), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->UnregisterKeyNotify(Ex, nullptr), EFI_INVALID_PARAMETER);
  // An address that was not handed out as a registration is refused like a stale handle.
  EXPECT_EQ(Ex->UnregisterKeyNotify(Ex, (VOID *)&Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->RegisterKeyNotify(Ex, nullptr, Fired<1>, &Again), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->RegisterKeyNotify(Ex, &Data, nullptr, &Again), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ex->RegisterKeyNotify(Ex, &Data, Fired<1>, nullptr), EFI_INVALID_PARAMETER);

  gFired.clear();
  std::string Problem;
  ASSERT_TRUE(AddKeys("^C^c", Problem));
  // Both spellings, ^C and ^c, have to be read without a call. Registration 1 is gone, and the
  // remaining Ctrl-C entries differ in character or shift state.
  Ex->ReadKeyStrokeEx(Ex, &Data);
  Ex->ReadKeyStrokeEx(Ex, &Data);
  EXPECT_TRUE(gFired.empty()) << "an unregistered notification stays quiet";
}

TEST_F(ConsoleProtocol, CtrlCLandsMidCommandAfterTheCountedOutputs) {
  gFired.clear();
  StartWithKeys("\\{after:2}^C");
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = ConInEx();
  EFI_KEY_DATA Key = Registered(0, 'c', 0x80000008);
  VOID *Handle;
  ASSERT_EQ(Ex->RegisterKeyNotify(Ex, &Key, Fired<1>, &Handle), EFI_SUCCESS);
  // Outputs to ConOut and to StdErr count toward the same delay, so one of each makes up the 2.
  Print(St->ConOut, u"line 1\r\n");
  EXPECT_TRUE(gFired.empty());
  Print(St->StdErr, u"line 2\r\n");
  EXPECT_EQ(gFired, std::vector<int>{1}) << "no read needed: the key arrived with the output";
  EFI_INPUT_KEY Simple;
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Simple), EFI_SUCCESS);
  EXPECT_EQ(Simple.UnicodeChar, 0x03) << "and it is still there to read";
}

TEST_F(ConsoleProtocol, StallsCountTowardADelay) {
  StartWithKeys("\\{after:2}k");
  EFI_INPUT_KEY Key;
  // A failed read does not move the delay along: after this poll and one stall, the next read is
  // still not ready.
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);
  Bs::Stall(1);
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);
  Bs::Stall(1);
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'k');
}

// Under virtual time a wait on a key and a timer lets no real time pass, but
// it is still a timed wait: the key behind a delay must come in the end. A
// stall, which moves the virtual clock too, still counts once.
TEST_F(ConsoleProtocol, TimedWaitsCountTowardADelayUnderVirtualTime) {
  // The destructor switches real time back on however the test is left, including the early return
  // of a failed assertion.
  struct VirtualTime {
    VirtualTime() { Clock::SetVirtual(true); }
    ~VirtualTime() { Clock::SetVirtual(false); }
  } Virtual;
  StartWithKeys("\\{after:4}k");
  // The stall counts one toward the 4. The two waits that time out bring it to three, and the
  // third wait makes four and ends with the key.
  Bs::Stall(1000);
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs::CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  int TimedOut = 0;
  UINTN Index = 1;
  // The limit of 10 turns a key that does not come into a failed expectation instead of an endless
  // loop.
  while (Index == 1 && TimedOut < 10) {
    ASSERT_EQ(Bs::SetTimer(Timer, TimerRelative, 10000000), EFI_SUCCESS);  // 1 s
    // The key event is at index 0 and the timer at 1, so Index == 1 below means that the time ran
    // out.
    EFI_EVENT Events[2] = {St->ConIn->WaitForKey, Timer};
    ASSERT_EQ(Bs::WaitForEvent(2, Events, &Index), EFI_SUCCESS);
    TimedOut += Index == 1 ? 1 : 0;
  }
  EXPECT_EQ(TimedOut, 2) << "the third wait ends with the key, as under real time";
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'k');
  Bs::CloseEvent(Timer);
}

TEST_F(ConsoleProtocol, KeyEventsThroughTheCore) {
  StartWithKeys("\\{after:1}k\\{after:1000}q");
  EFI_EVENT WaitForKey = St->ConIn->WaitForKey;
  EFI_EVENT WaitForKeyEx = ConInEx()->WaitForKeyEx;
  ASSERT_NE(WaitForKey, nullptr);
  ASSERT_NE(WaitForKeyEx, nullptr);
  EXPECT_EQ(Bs::CheckEvent(WaitForKey), EFI_NOT_READY);
  Print(St->ConOut, u"prompt");
  // Checking the event does not use up the key. The wait on the other protocol's event succeeds
  // for the same 'k', and the read after it still gets it.
  EXPECT_EQ(Bs::CheckEvent(WaitForKey), EFI_SUCCESS);
  UINTN Index = 99;
  ASSERT_EQ(Bs::WaitForEvent(1, &WaitForKeyEx, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EFI_KEY_DATA Data;
  ASSERT_EQ(ConInEx()->ReadKeyStrokeEx(ConInEx(), &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'k');
  // Nothing will print while the program waits: the wait lets 'q' in.
  EFI_EVENT Both[2] = {WaitForKeyEx, WaitForKey};
  ASSERT_EQ(Bs::WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'q');
}

TEST_F(ConsoleProtocol, PipedInputGivesLinesWithEnter) {
  int Fds[2];
  ASSERT_EQ(pipe(Fds), 0);
  const char Text[] = "dir\nexit\r\n";
  ASSERT_EQ(write(Fds[1], Text, sizeof(Text) - 1), (ssize_t)(sizeof(Text) - 1));
  // With the write end closed, the reader meets the end of input right behind the text. What was
  // already in the pipe must still arrive as keys.
  close(Fds[1]);
  ConsoleOptions Options;
  Options.InputFd = Fds[0];
  Start(Options);
  std::u16string Typed;
  // "dir" and "exit" with one Enter after each make 9 keys. A lone LF and a CR LF pair both come
  // out as a single CR.
  for (int I = 0; I < 9; I++) {
    UINTN Index;
    ASSERT_EQ(Bs::WaitForEvent(1, &St->ConIn->WaitForKey, &Index), EFI_SUCCESS);
    EFI_INPUT_KEY Key;
    ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
    Typed.push_back(Key.UnicodeChar);
  }
  EXPECT_EQ(Typed, u"dir\rexit\r");
  // The console is shut down while the descriptor is still open. The test owns the descriptor and
  // closes it afterwards.
  Console::Reset();
  close(Fds[0]);
}

TEST_F(ConsoleProtocol, TerminalInputIsRawDecodedAndRestored) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int Master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(Master, 0);
  ASSERT_EQ(grantpt(Master), 0);
  ASSERT_EQ(unlockpt(Master), 0);
  int Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
  ASSERT_GE(Slave, 0);
  termios Before;
  ASSERT_EQ(tcgetattr(Slave, &Before), 0);
  // The terminal has to start in line mode, or the comparison after the reset would prove little.
  ASSERT_TRUE(Before.c_lflag & ICANON);

  ConsoleOptions Options;
  Options.InputFd = Slave;
  Start(Options);
  termios During;
  ASSERT_EQ(tcgetattr(Slave, &During), 0);
  // Without ICANON bytes arrive one by one, without ECHO they are not printed back, and without
  // ISIG Ctrl-C raises no signal. Clearing ICRNL keeps Enter a CR, and clearing IXON lets Ctrl-S
  // through.
  EXPECT_FALSE(During.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(During.c_iflag & (ICRNL | IXON));

  // Ctrl-C, Ctrl-S and Enter reach the console as bytes, not as signals,
  // flow control or line feeds.
  const char Typed[] = "\x1b[A\x03\x13\r\x7f";
  ASSERT_EQ(write(Master, Typed, sizeof(Typed) - 1), (ssize_t)(sizeof(Typed) - 1));
  std::vector<EFI_KEY_DATA> Keys;
  // Seven bytes make five keys: ESC [ A is one cursor key, and 0x7F is reported as backspace.
  while (Keys.size() < 5) {
    UINTN Index;
    ASSERT_EQ(Bs::WaitForEvent(1, &ConInEx()->WaitForKeyEx, &Index), EFI_SUCCESS);
    EFI_KEY_DATA Key;
    ASSERT_EQ(ConInEx()->ReadKeyStrokeEx(ConInEx(), &Key), EFI_SUCCESS);
    Keys.push_back(Key);
  }
  EXPECT_EQ(Keys[0].Key.ScanCode, SCAN_UP);
  EXPECT_EQ(Keys[1].Key.UnicodeChar, u'c');
  EXPECT_EQ(Keys[1].KeyState.KeyShiftState, 0x80000008u);
  EXPECT_EQ(Keys[2].Key.UnicodeChar, u's');
  EXPECT_EQ(Keys[3].Key.UnicodeChar, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(Keys[4].Key.UnicodeChar, CHAR_BACKSPACE);

  Console::Reset();
  termios After;
  ASSERT_EQ(tcgetattr(Slave, &After), 0);
  // Reset has to put the saved settings back while the slave is still open, so this is checked
  // before the descriptors are closed.
  EXPECT_EQ(After.c_lflag, Before.c_lflag);
  EXPECT_EQ(After.c_iflag, Before.c_iflag);
  close(Slave);
  close(Master);
}

// ---------------------------------------------------------------------------
// The end of input ends the run
// ---------------------------------------------------------------------------
using ConsoleProtocolDeathTest = ConsoleProtocol;

TEST_F(ConsoleProtocolDeathTest, WaitingForAKeyAfterTheScriptEnds) {
  // The block runs in a child process, so the exit it provokes does not end the test run. Exit
  // code 99 is reached only if the wait returns, which makes that case distinct from the expected
  // code.
  EXPECT_EXIT(
      {
        StartWithKeys("a");
        EFI_INPUT_KEY Key;
        St->ConIn->ReadKeyStroke(St->ConIn, &Key);
        UINTN Index;
        Bs::WaitForEvent(1, &St->ConIn->WaitForKey, &Index);
        std::exit(99);
      },
      ::testing::ExitedWithCode(kExitConsoleClosed), "console input closed");
}

TEST_F(ConsoleProtocolDeathTest, PollingReadKeyStrokeAfterTheScriptEnds) {
  EXPECT_EXIT(
      {
        StartWithKeys("");
        EFI_INPUT_KEY Key;
        for (UINT64 I = 0; I < 10 * 100000; I++) {
          // A program that polls never waits, so the end of the script has to be noticed from
          // repeated empty reads. The million rounds are an upper limit, after which the child
          // gives up with 99.
          St->ConIn->ReadKeyStroke(St->ConIn, &Key);
        }
        std::exit(99);
      },
      ::testing::ExitedWithCode(kExitConsoleClosed), "console input closed");
}

TEST_F(ConsoleProtocolDeathTest, PollingTheKeyEventAfterStdinEnds) {
  EXPECT_EXIT(
      {
        int Fds[2];
        if (pipe(Fds) != 0) std::exit(98);
        close(Fds[1]);
        ConsoleOptions Options;
        Options.InputFd = Fds[0];
        Start(Options);
        for (UINT64 I = 0; I < 10 * 100000; I++) {
          // Here the program checks the event and does not read, so these checks alone must lead
          // to the exit.
          Bs::CheckEvent(St->ConIn->WaitForKey);
        }
        std::exit(99);
      },
      ::testing::ExitedWithCode(kExitConsoleClosed), "console input closed");
}

}  // namespace
}  // namespace Host::Console
