/*
 * Carries simple text output calls from the protocol's member functions to a screen model, and
 * from there to a terminal painter or a plain text writer. A member looks up its This pointer
 * among the bound instances, answers EFI_INVALID_PARAMETER if it is not there, and otherwise
 * passes the call to the instance's OutputDevice. Calls that change the device update its model
 * first; Show then copies the model into the published mode record and repaints or flushes. An
 * instance must be bound before use and unbound before its storage goes away, because the list
 * holds plain pointers.
 */
#include "TextOut.h"

#include "Text.h"

namespace Host::Console {

namespace {

void (*gOutputHook)() = nullptr;

// The bound instances, so a member can tell its own This from a stranger's
// or from one of a console that was reset.
std::vector<TextOutput *> &Instances() {
  static std::vector<TextOutput *> List;
  return List;
}

// This is compared by address and not read through, so a pointer to a stranger's table or to freed
// storage simply yields null.
OutputDevice *DeviceOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  for (TextOutput *Output : Instances()) {
    if (&Output->Protocol == This) {
      return Output->Device;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  OutputDevice *Device = DeviceOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->Reset();
}

EFI_STATUS EFIAPI OutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  OutputDevice *Device = DeviceOf(This);
  if (Device == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = Device->OutputString(String);
  // The hook runs once the text is out, whatever status the device gave, and that status is
  // already held, so the hook cannot change the answer. A call rejected for its arguments does not
  // reach it.
  if (gOutputHook != nullptr) {
    gOutputHook();
  }
  return Status;
}

EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  OutputDevice *Device = DeviceOf(This);
  if (Device == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Device->TestString(String);
}

EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                               UINTN *Columns, UINTN *Rows) {
  OutputDevice *Device = DeviceOf(This);
  if (Device == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Device->QueryMode(ModeNumber, *Columns, *Rows);
}

EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  OutputDevice *Device = DeviceOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->SetMode(ModeNumber);
}

EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  OutputDevice *Device = DeviceOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->SetAttribute(Attribute);
}

EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  OutputDevice *Device = DeviceOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->ClearScreen();
}

EFI_STATUS EFIAPI OutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                       UINTN Row) {
  OutputDevice *Device = DeviceOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->SetCursorPosition(Column, Row);
}

EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  OutputDevice *Device = DeviceOf(This);
  return Device == nullptr ? EFI_INVALID_PARAMETER : Device->EnableCursor(Visible != FALSE);
}

}  // namespace

// Exactly one of Painter_ and Plain_ is set here, and the other methods rely on that when they
// test one and use the other. The closing Show fills the mode record before a protocol instance
// can publish it.
OutputDevice::OutputDevice(std::vector<TextMode> Modes, Drawing How, Sink Out)
    : Model_(std::move(Modes)) {
  if (How == Drawing::Terminal) {
    Painter_ = std::make_unique<AnsiPainter>(std::move(Out));
  } else {
    Plain_ = std::make_unique<PlainWriter>(std::move(Out));
  }
  Show();
}

void OutputDevice::Show() {
  Mode_.MaxMode = (INT32)Model_.MaxMode();
  Mode_.Mode = (INT32)Model_.ModeNumber();
  Mode_.Attribute = Model_.Attribute();
  Mode_.CursorColumn = (INT32)Model_.CursorColumn();
  Mode_.CursorRow = (INT32)Model_.CursorRow();
  Mode_.CursorVisible = Model_.CursorVisible() ? TRUE : FALSE;
  if (Painter_) {
    Painter_->Paint(Model_);
  } else {
    Plain_->Flush();
  }
}

// An unknown glyph does not stop the string: if the second of three characters is unknown to the
// model, all three still reach the transcript and the model, and the result is the warning. Show
// runs once after the loop, so a string costs one repaint or flush.
EFI_STATUS OutputDevice::OutputString(const CHAR16 *String) {
  bool Unknown = false;
  for (const CHAR16 *C = String; *C != 0; C++) {
    Transcript_.push_back(*C);
    if (Plain_) {
      Plain_->Put(*C);
    }
    if (!Model_.Put(*C)) {
      Unknown = true;
    }
  }
  Show();
  return Unknown ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

// CR, LF and backspace pass because they move the cursor and need no glyph. An empty string
// succeeds.
EFI_STATUS OutputDevice::TestString(const CHAR16 *String) const {
  for (const CHAR16 *C = String; *C != 0; C++) {
    if (*C != u'\r' && *C != u'\n' && *C != u'\b' && !CanShow(*C)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS OutputDevice::QueryMode(UINTN ModeNumber, UINTN &Columns, UINTN &Rows) const {
  return Model_.QueryMode(ModeNumber, Columns, Rows);
}

EFI_STATUS OutputDevice::SetMode(UINTN ModeNumber) {
  EFI_STATUS Status = Model_.SetMode(ModeNumber);
  // Show runs even when the model refuses the mode; the caller still gets the model's status.
  Show();
  return Status;
}

EFI_STATUS OutputDevice::SetAttribute(UINTN Attribute) {
  EFI_STATUS Status = Model_.SetAttribute(Attribute);
  Show();
  return Status;
}

EFI_STATUS OutputDevice::ClearScreen() {
  Model_.Clear();
  Show();
  return EFI_SUCCESS;
}

EFI_STATUS OutputDevice::SetCursorPosition(UINTN Column, UINTN Row) {
  EFI_STATUS Status = Model_.SetCursorPosition(Column, Row);
  Show();
  return Status;
}

EFI_STATUS OutputDevice::EnableCursor(bool Visible) {
  Model_.EnableCursor(Visible);
  Show();
  return EFI_SUCCESS;
}

EFI_STATUS OutputDevice::Reset() {
  Model_.Reset();
  Show();
  return EFI_SUCCESS;
}

void OutputDevice::Finish() {
  if (Painter_) {
    Painter_->End(Model_);
  } else {
    Plain_->Finish();
  }
}

void TextOutputBind(TextOutput &Output, OutputDevice &Device) {
  static constexpr EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL kMembers = {
      OutReset,     OutOutputString, OutTestString,        OutQueryMode,    OutSetMode,
      OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, nullptr,
  };
  // The table's last entry, Mode, is null, so the copy has to come before Mode is set.
  Output.Protocol = kMembers;
  Output.Protocol.Mode = Device.ModeRecord();
  Output.Device = &Device;
  auto &List = Instances();
  // Binding a listed instance again changes its device without adding a second entry.
  for (TextOutput *Known : List) {
    if (Known == &Output) {
      return;
    }
  }
  List.push_back(&Output);
}

void TextOutputUnbind(TextOutput &Output) {
  auto &List = Instances();
  // From here on DeviceOf no longer finds the instance. Its member pointers stay in place, so a
  // late call still lands in a member and gets EFI_INVALID_PARAMETER.
  std::erase(List, &Output);
  Output.Device = nullptr;
}

void TextOutputSetOutputHook(void (*Hook)()) { gOutputHook = Hook; }

}  // namespace Host::Console
