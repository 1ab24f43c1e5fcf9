// Console output devices and the simple text output protocol over them.
#pragma once

#include "ScreenModel.h"
#include "Sinks.h"

#include <Protocol/SimpleTextOut.h>

#include <memory>
#include <string>

namespace Host::Console {

// One screen and where its text goes: drawn on a terminal, or written as
// plain text. Its mode record is the one its protocol instances publish.
class OutputDevice {
 public:
  enum class Drawing { Terminal, Plain };
  OutputDevice(std::vector<TextMode> Modes, Drawing How, Sink Out);

  ScreenModel &Model() { return Model_; }
  const ScreenModel &Model() const { return Model_; }
  EFI_SIMPLE_TEXT_OUTPUT_MODE *ModeRecord() { return &Mode_; }
  const std::u16string &Transcript() const { return Transcript_; }
  void ClearTranscript() { Transcript_.clear(); }

  // The members' work; each brings the mode record and the terminal or the
  // sink up to date before it returns.
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS TestString(const CHAR16 *String) const;
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN &Columns, UINTN &Rows) const;
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(bool Visible);
  EFI_STATUS Reset();

  // The end of the run: a held CR written, the terminal left usable.
  void Finish();

 private:
  void Show();

  ScreenModel Model_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_ = {};
  std::u16string Transcript_;
  std::unique_ptr<PlainWriter> Plain_;
  std::unique_ptr<AnsiPainter> Painter_;
};

// A simple text output protocol instance. The protocol comes first, so the
// This pointer of a member is the instance.
struct TextOutput {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  OutputDevice *Device;
};

// Fills in the members and the mode record of Device.
void TextOutputBind(TextOutput &Output, OutputDevice &Device);

void TextOutputUnbind(TextOutput &Output);

// Called after every OutputString: keys may arrive at outputs.
void TextOutputSetOutputHook(void (*Hook)());

}  // namespace Host::Console
