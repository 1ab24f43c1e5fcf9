// Setting the consoles up: handles, device paths, the system table, the
// platform's input waiter and the end of the run.
#include "Pointer.h"
#include "Terminal.h"
#include "TextIn.h"
#include "TextOut.h"

#include <Host/Console.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Protocol/DevicePath.h>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace Host::Console {

namespace {

#pragma pack(push, 1)
// Builds the input, output and error consoles of a run and publishes them in the system table.
// Init checks its options, removes any earlier console, creates the output devices and the key
// source, installs the protocols, and only then fills the table and sets the hooks; Reset takes
// this apart again. The hooks and the query functions share one state pointer, which is null while
// no console stands. When drawing on a terminal, both outputs share a device; otherwise each has
// its own.
struct ConsoleDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
// Readers walk the path by byte lengths, so there may be no padding: a 4-byte header and a 16-byte
// GUID, then the 4-byte end node at offset 20.
static_assert(sizeof(ConsoleDevicePath) == 24);
static_assert(offsetof(ConsoleDevicePath, End) == 20);

// Vendor hardware nodes of this platform's three console devices.
constexpr EFI_GUID kConsoleInVendor = {
    0x6A063229, 0x919B, 0x46CC, {0xA9, 0x43, 0xC7, 0x1F, 0xA2, 0xFB, 0xD9, 0xAD}};
constexpr EFI_GUID kConsoleOutVendor = {
    0xEB49D990, 0xF9E7, 0x4E0D, {0xA4, 0xB0, 0x6C, 0x34, 0x55, 0xC3, 0x20, 0x74}};
constexpr EFI_GUID kStandardErrorVendor = {
    0x8C124574, 0x3722, 0x4A27, {0x9A, 0x1D, 0xB0, 0x9B, 0x39, 0x1E, 0xE9, 0xC7}};

// The lengths 20 and 4 fit the low byte; the high byte stays 0 from the initialisation.
ConsoleDevicePath MakePath(const EFI_GUID &Guid) {
  ConsoleDevicePath Path = {};
  Path.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  Path.Vendor.Header.SubType = HW_VENDOR_DP;
  Path.Vendor.Header.Length[0] = (UINT8)sizeof(VENDOR_DEVICE_PATH);
  Path.Vendor.Guid = Guid;
  Path.End.Type = END_DEVICE_PATH_TYPE;
  Path.End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path.End.Length[0] = (UINT8)END_DEVICE_PATH_LENGTH;
  return Path;
}

// The order of the members matters: they are destroyed from the last to the first, so the pointer
// device goes before the input it was built on.
struct ConsoleState {
  std::unique_ptr<OutputDevice> OutDevice;
  std::unique_ptr<OutputDevice> ErrDevice;  // null when StdErr shares the screen
  TextOutput Out = {};
  TextOutput Err = {};
  std::unique_ptr<ConsoleInput> Input;
  std::unique_ptr<ConsolePointer> Pointer;  // only with ConsoleOptions::PointerGiven
  // Borrowed from the source that Input owns, for AddKeys; null when the keys do not come from a
  // script.
  ScriptSource *Script = nullptr;
  ConsoleDevicePath InPath = {};
  ConsoleDevicePath OutPath = {};
  ConsoleDevicePath ErrPath = {};
  // A null handle means not installed; UninstallHandles goes by this after a partial setup.
  EFI_HANDLE InHandle = nullptr;
  EFI_HANDLE OutHandle = nullptr;
  EFI_HANDLE ErrHandle = nullptr;
};

// Set once Init can no longer fail and cleared at the start of the teardown, so the hooks never
// meet a half-built console through it.
ConsoleState *gState = nullptr;

void WriteAll(int Fd, std::string_view Bytes) {
  while (!Bytes.empty()) {
    ssize_t Count = write(Fd, Bytes.data(), Bytes.size());
    if (Count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // a closed pipe: the text has nowhere to go
    }
    // A write may take only part: after 10 of 30 bytes the next one starts at the eleventh.
    Bytes.remove_prefix((size_t)Count);
  }
}

// The platform's way to wait for input; with no console it reports false at once.
bool InputWaiter(UINT64 TimeoutNs) {
  return gState != nullptr && gState->Input != nullptr && gState->Input->Wait(TimeoutNs);
}

// Like the output hook below, this may be called with no console standing and then does nothing.
void OnTick() {
  if (gState != nullptr && gState->Input != nullptr) {
    gState->Input->Arrive(Arrival::Tick);
  }
}

void OnOutput() {
  if (gState != nullptr && gState->Input != nullptr) {
    gState->Input->Arrive(Arrival::Output);
  }
}

void FinishOutputs() {
  if (gState == nullptr) {
    return;
  }
  gState->OutDevice->Finish();
  // With a shared screen there is no second device, so the screen is finished just once.
  if (gState->ErrDevice) {
    gState->ErrDevice->Finish();
  }
}

// The outputs finish first, while the terminal is still in the mode they were drawing in.
void AtEnd() {
  FinishOutputs();
  TerminalRestore();
}

void QuitFromTerminal() { EndRun(kExitConsoleClosed, "Ctrl-\\ from the terminal ended the run"); }

// Standard error falls back to the main device when it shares the screen, so queries for either
// name then see the same text.
OutputDevice *DeviceFor(Screen Which) {
  if (gState == nullptr) {
    return nullptr;
  }
  if (Which == Screen::StdErr && gState->ErrDevice) {
    return gState->ErrDevice.get();
  }
  return gState->OutDevice.get();
}

// Installs input, pointer, output and error in this order and stops at the first failure. What was
// installed stays so; the caller must run UninstallHandles, which reads from the handles and the
// Pointer member how far this came.
EFI_STATUS InstallHandles(ConsoleState &State) {
  EFI_GUID *PathGuid = const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid);
  EFI_GUID *OutGuid = const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid);
  EFI_GUID *InGuid = const_cast<EFI_GUID *>(&gEfiSimpleTextInProtocolGuid);
  EFI_GUID *InExGuid = const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid);
  EFI_STATUS Status;
  // UninstallHandles makes the same choice, because the interfaces it names must be those that
  // were installed.
  if (State.Input->Ex() != nullptr) {
    Status = Bs::InstallMultipleProtocolInterfaces(
        &State.InHandle, PathGuid, (VOID *)&State.InPath, InGuid, (VOID *)State.Input->Simple(),
        InExGuid, (VOID *)State.Input->Ex(), (VOID *)nullptr);
  } else {
    Status = Bs::InstallMultipleProtocolInterfaces(&State.InHandle, PathGuid,
                                                   (VOID *)&State.InPath, InGuid,
                                                   (VOID *)State.Input->Simple(), (VOID *)nullptr);
  }
  if (EFI_ERROR(Status)) {
    State.InHandle = nullptr;
    return Status;
  }
  // InHandle is already set here, so the pointer protocol joins the input handle and no new one is
  // made.
  if (State.Pointer) {
    Status = Bs::InstallMultipleProtocolInterfaces(
        &State.InHandle, const_cast<EFI_GUID *>(&gEfiSimplePointerProtocolGuid),
        (VOID *)State.Pointer->Protocol(), (VOID *)nullptr);
    if (EFI_ERROR(Status)) {
      // The pointer protocol is not on the handle, so the device is dropped to keep
      // UninstallHandles from trying to remove it.
      State.Pointer.reset();
      return Status;
    }
  }
  Status = Bs::InstallMultipleProtocolInterfaces(&State.OutHandle, PathGuid,
                                                 (VOID *)&State.OutPath, OutGuid,
                                                 (VOID *)&State.Out.Protocol, (VOID *)nullptr);
  if (EFI_ERROR(Status)) {
    State.OutHandle = nullptr;
    return Status;
  }
  Status = Bs::InstallMultipleProtocolInterfaces(&State.ErrHandle, PathGuid,
                                                 (VOID *)&State.ErrPath, OutGuid,
                                                 (VOID *)&State.Err.Protocol, (VOID *)nullptr);
  if (EFI_ERROR(Status)) {
    State.ErrHandle = nullptr;
  }
  return Status;
}

// Goes backwards through the installation and skips what has no handle, so it also serves a setup
// that failed halfway.
void UninstallHandles(ConsoleState &State) {
  EFI_GUID *PathGuid = const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid);
  EFI_GUID *OutGuid = const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid);
  EFI_GUID *InGuid = const_cast<EFI_GUID *>(&gEfiSimpleTextInProtocolGuid);
  EFI_GUID *InExGuid = const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid);
  if (State.ErrHandle != nullptr) {
    Bs::UninstallMultipleProtocolInterfaces(State.ErrHandle, PathGuid, (VOID *)&State.ErrPath,
                                            OutGuid, (VOID *)&State.Err.Protocol,
                                            (VOID *)nullptr);
  }
  if (State.OutHandle != nullptr) {
    Bs::UninstallMultipleProtocolInterfaces(State.OutHandle, PathGuid, (VOID *)&State.OutPath,
                                            OutGuid, (VOID *)&State.Out.Protocol,
                                            (VOID *)nullptr);
  }
  // Must come before the input protocols: a handle ceases to exist with its last interface, and
  // the pointer needs a valid one.
  if (State.InHandle != nullptr && State.Pointer) {
    Bs::UninstallMultipleProtocolInterfaces(
        State.InHandle, const_cast<EFI_GUID *>(&gEfiSimplePointerProtocolGuid),
        (VOID *)State.Pointer->Protocol(), (VOID *)nullptr);
  }
  if (State.InHandle != nullptr) {
    if (State.Input->Ex() != nullptr) {
      Bs::UninstallMultipleProtocolInterfaces(
          State.InHandle, PathGuid, (VOID *)&State.InPath, InGuid, (VOID *)State.Input->Simple(),
          InExGuid, (VOID *)State.Input->Ex(), (VOID *)nullptr);
    } else {
      Bs::UninstallMultipleProtocolInterfaces(State.InHandle, PathGuid, (VOID *)&State.InPath,
                                              InGuid, (VOID *)State.Input->Simple(),
                                              (VOID *)nullptr);
    }
  }
  State.InHandle = State.OutHandle = State.ErrHandle = nullptr;
}

// Takes the console out of the system table, if it is still there.
void Unpublish(const ConsoleState &State) {
  EFI_SYSTEM_TABLE *Table = SystemTable();
  bool Changed = false;
  // A program may have put its own console into the table; an entry that no longer points to ours
  // is left alone.
  if (Table->ConIn == State.Input->Simple()) {
    Table->ConsoleInHandle = nullptr;
    Table->ConIn = nullptr;
    Changed = true;
  }
  if (Table->ConOut == &State.Out.Protocol) {
    Table->ConsoleOutHandle = nullptr;
    Table->ConOut = nullptr;
    Changed = true;
  }
  if (Table->StdErr == &State.Err.Protocol) {
    Table->StandardErrorHandle = nullptr;
    Table->StdErr = nullptr;
    Changed = true;
  }
  // The checksum covers the fields just cleared and has to be made anew. A header size of 0 gives
  // it no range to cover.
  if (Changed && Table->Hdr.HeaderSize != 0) {
    UpdateTableCrc(Table->Hdr);
  }
}

// The outputs refer to the devices, so they are unbound before delete frees those.
void Destroy(ConsoleState *State) {
  TextOutputUnbind(State->Out);
  TextOutputUnbind(State->Err);
  delete State;
}

}  // namespace

// Returns false with the reason in Problem. Bad modes or a bad key script are found before Reset,
// so they leave a running console untouched; a failure after that leaves no console at all.
bool Init(const ConsoleOptions &Options, std::string &Problem) {
  if (!ScreenModel::ValidateModes(Options.Modes, Problem)) {
    return false;
  }
  std::vector<ScriptItem> Items;
  if (Options.KeysGiven && !ParseKeyScript(Options.Keys, Items, Problem)) {
    return false;
  }
  Reset();

  // Auto draws only if standard output is a terminal, so piped output stays plain.
  bool Drawing = Options.Output == Terminal::Yes ||
                 (Options.Output == Terminal::Auto && isatty(STDOUT_FILENO) == 1);
  Sink Out = Options.Out ? Options.Out : Sink([](std::string_view B) { WriteAll(1, B); });
  Sink Err = Options.Err ? Options.Err : Sink([](std::string_view B) { WriteAll(2, B); });

  auto *State = new ConsoleState;
  if (Drawing) {
    TerminalSetDrawing(true);
    State->OutDevice = std::make_unique<OutputDevice>(Options.Modes,
                                                      OutputDevice::Drawing::Terminal, Out);
    TextOutputBind(State->Out, *State->OutDevice);
    // Both outputs write to one screen, and the Err sink goes unused.
    TextOutputBind(State->Err, *State->OutDevice);
  } else {
    State->OutDevice = std::make_unique<OutputDevice>(Options.Modes,
                                                      OutputDevice::Drawing::Plain, Out);
    State->ErrDevice = std::make_unique<OutputDevice>(Options.Modes,
                                                      OutputDevice::Drawing::Plain, Err);
    TextOutputBind(State->Out, *State->OutDevice);
    TextOutputBind(State->Err, *State->ErrDevice);
  }

  std::unique_ptr<KeySource> Source;
  // A key script takes precedence over InputFd. Without one, a terminal that accepts raw mode is
  // read as such, and anything else as a plain stream.
  if (Options.KeysGiven) {
    auto Script = std::make_unique<ScriptSource>(
        std::move(Items), [] { return Record::StallCount(); },
        [] { return Clock::IsVirtual() ? Clock::NowNs() : 0; });
    Script->SetSnapHook(Options.OnSnap);
    // The plain pointer has to be taken before the move below empties Script.
    State->Script = Script.get();
    Source = std::move(Script);
  } else if (isatty(Options.InputFd) == 1 && TerminalEnterRaw(Options.InputFd)) {
    Source = std::make_unique<ByteSource>(Options.InputFd, ByteSource::Kind::Terminal,
                                          QuitFromTerminal);
  } else {
    Source = std::make_unique<ByteSource>(Options.InputFd, ByteSource::Kind::Stream);
  }
  State->Input = std::make_unique<ConsoleInput>(std::move(Source), Options.InputEx);
  State->InPath = MakePath(kConsoleInVendor);
  State->OutPath = MakePath(kConsoleOutVendor);
  State->ErrPath = MakePath(kStandardErrorVendor);

  // The events are created before the protocols are installed, so nobody can find an interface
  // whose events are still missing. Each later step runs only if Status is still good.
  EFI_STATUS Status = State->Input->CreateEvents();
  if (!EFI_ERROR(Status) && Options.PointerGiven) {
    State->Pointer = std::make_unique<ConsolePointer>(*State->Input, Options.PointerResolutionX,
                                                      Options.PointerResolutionY);
    Status = State->Pointer->CreateEvents();
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallHandles(*State);
  }
  if (EFI_ERROR(Status)) {
    // Copes with any point of failure, even one before the first handle. It needs Input and
    // Pointer, so it must precede Destroy.
    UninstallHandles(*State);
    Destroy(State);
    TerminalRestore();
    // Status is printed in hex, at most 16 digits for 64 bits, which fit the buffer with the NUL.
    Problem = "cannot install the console protocols (status 0x" + [&] {
      char Text[24];
      std::snprintf(Text, sizeof(Text), "%llx", (unsigned long long)Status);
      return std::string(Text);
    }() + ")";
    return false;
  }
  // From here on nothing fails, and the hooks set below find a complete state.
  gState = State;

  EFI_SYSTEM_TABLE *Table = SystemTable();
  Table->ConsoleInHandle = State->InHandle;
  Table->ConIn = State->Input->Simple();
  Table->ConsoleOutHandle = State->OutHandle;
  Table->ConOut = &State->Out.Protocol;
  Table->StandardErrorHandle = State->ErrHandle;
  Table->StdErr = &State->Err.Protocol;
  // The six fields above fall under the table's checksum, so it is renewed after the last of them.
  if (Table->Hdr.HeaderSize != 0) {
    UpdateTableCrc(Table->Hdr);
  }

  TextOutputSetOutputHook(OnOutput);
  Input::SetWaiter(InputWaiter);
  Input::SetTicker(OnTick);
  // Init may run many times, but the end-of-run function is registered once; it looks up the
  // current console through gState when it is called.
  static bool AtEndRegistered = false;
  if (!AtEndRegistered) {
    AtEndRegistered = true;
    AtEndOfRun(AtEnd);
  }
  return true;
}

// Does nothing without a console, so it may be called twice. The outputs are finished while gState
// still leads to them.
void Reset() {
  if (gState == nullptr) {
    return;
  }
  FinishOutputs();
  TerminalRestore();
  // The hooks go before the objects they use, so no wait or tick reaches a console being taken
  // down.
  Input::SetWaiter(nullptr);
  Input::SetTicker(nullptr);
  TextOutputSetOutputHook(nullptr);
  ConsoleState *State = gState;
  // Cleared before the uninstalls, so a query made meanwhile finds no console instead of one half
  // gone.
  gState = nullptr;
  // The table lets go of the protocols before they are uninstalled and freed.
  Unpublish(*State);
  UninstallHandles(*State);
  Destroy(State);
}

// Works only for a console started with a key script. The whole text is parsed first, so an error
// in it adds no keys.
bool AddKeys(std::string_view Script, std::string &Problem) {
  if (gState == nullptr || gState->Script == nullptr) {
    Problem = "the console does not read a key script";
    return false;
  }
  std::vector<ScriptItem> Items;
  if (!ParseKeyScript(Script, Items, Problem)) {
    return false;
  }
  gState->Script->Append(Items);
  return true;
}

std::u16string RowText(Screen Which, UINTN Row) {
  OutputDevice *Device = DeviceFor(Which);
  return Device == nullptr ? std::u16string() : Device->Model().RowText(Row);
}

std::u16string ScreenText(Screen Which) {
  OutputDevice *Device = DeviceFor(Which);
  std::u16string Text;
  if (Device == nullptr) {
    return Text;
  }
  for (UINTN Row = 0; Row < Device->Model().Rows(); Row++) {
    std::u16string Line = Device->Model().RowText(Row);
    // For "Hi" and three blanks the last other character is at 1, so erasing starts at 2. In a
    // blank row the search gives npos, which plus 1 wraps to 0 and empties the line; the row still
    // yields its newline.
    Line.erase(Line.find_last_not_of(u' ') + 1);
    Text += Line;
    Text += u'\n';
  }
  return Text;
}

// Gives 0 for a cell outside the screen or with no console, so a caller who must tell this from a
// real 0 has to check the range itself.
UINT8 CellAttribute(Screen Which, UINTN Column, UINTN Row) {
  OutputDevice *Device = DeviceFor(Which);
  if (Device == nullptr || Column >= Device->Model().Columns() || Row >= Device->Model().Rows()) {
    return 0;
  }
  return Device->Model().At(Column, Row).Attribute;
}

CHAR16 CellChar(Screen Which, UINTN Column, UINTN Row) {
  OutputDevice *Device = DeviceFor(Which);
  if (Device == nullptr || Column >= Device->Model().Columns() || Row >= Device->Model().Rows()) {
    return 0;
  }
  return Device->Model().At(Column, Row).Char;
}

// With no console this is a hidden cursor at column 0, row 0.
Cursor CursorOf(Screen Which) {
  OutputDevice *Device = DeviceFor(Which);
  if (Device == nullptr) {
    return Cursor{0, 0, false};
  }
  const ScreenModel &Model = Device->Model();
  return Cursor{Model.CursorColumn(), Model.CursorRow(), Model.CursorVisible()};
}

std::u16string Transcript(Screen Which) {
  OutputDevice *Device = DeviceFor(Which);
  return Device == nullptr ? std::u16string() : Device->Transcript();
}

// On a shared screen, clearing either transcript clears the one that both names read.
void ClearTranscript(Screen Which) {
  if (OutputDevice *Device = DeviceFor(Which)) {
    Device->ClearTranscript();
  }
}

// These pointers and handles hold until the next Reset, or an Init that gets as far as its own
// Reset; they are null when no console stands.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut() { return gState ? &gState->Out.Protocol : nullptr; }
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr() { return gState ? &gState->Err.Protocol : nullptr; }
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn() { return gState ? gState->Input->Simple() : nullptr; }
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConInEx() { return gState ? gState->Input->Ex() : nullptr; }
EFI_HANDLE ConsoleInHandle() { return gState ? gState->InHandle : nullptr; }
EFI_HANDLE ConsoleOutHandle() { return gState ? gState->OutHandle : nullptr; }
EFI_HANDLE StandardErrorHandle() { return gState ? gState->ErrHandle : nullptr; }

}  // namespace Host::Console
