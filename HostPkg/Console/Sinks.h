// The two ways console output leaves the platform: plain text for a pipe or
// a file, and ANSI drawing that keeps a terminal in step with the screen.
#pragma once

#include "ScreenModel.h"

#include <Host/Console.h>

#include <string>
#include <vector>

namespace Host::Console {

// The text an image writes, as UTF-8 without escape sequences. A CR that is
// followed at once by LF becomes a plain LF, so output diffs against text
// files; any other CR is kept. UTF-16 surrogate pairs are joined; a lone
// half becomes U+FFFD.
class PlainWriter {
 public:
  explicit PlainWriter(Sink Out) : Out_(std::move(Out)) {}

  void Put(CHAR16 Char);
  // Hands what was put to the sink; a trailing CR waits for the next call.
  void Flush();
  // Writes a held CR or surrogate half too: the end of the run.
  void Finish();

 private:
  void Emit(UINT32 Code);

  Sink Out_;
  std::string Buffer_;
  bool PendingCr_ = false;
  CHAR16 PendingHigh_ = 0;
};

// Draws a screen model on an ANSI terminal. It remembers what the terminal
// shows and sends only the cells that changed, scrolling the terminal when
// the model scrolled. Every attribute maps to the 16 ANSI colours.
class AnsiPainter {
 public:
  explicit AnsiPainter(Sink Out) : Out_(std::move(Out)) {}

  void Paint(const ScreenModel &Model);
  // Default colours, the cursor shown and placed below the text, the whole
  // terminal scrollable again.
  void End(const ScreenModel &Model);

  // The SGR sequence for a UEFI attribute.
  static std::string AttributeSequence(UINT8 Attribute);

 private:
  void Reshape(const ScreenModel &Model);
  void Scroll(UINT64 Lines);
  void MoveTo(UINTN Column, UINTN Row);
  void SkipTo(UINTN Column, UINTN Row);
  void Send();

  static constexpr ScreenModel::Cell kUnknown{0xFFFF, 0xFF};

  Sink Out_;
  std::string Buffer_;
  bool Drawn_ = false;
  UINTN Columns_ = 0;
  UINTN Rows_ = 0;
  std::vector<ScreenModel::Cell> Shadow_;
  UINT64 Scrolls_ = 0;
  UINT64 Shape_ = 0;
  // What the terminal is known to have; -1 when unknown.
  long TermColumn_ = -1;
  long TermRow_ = -1;
  int TermAttribute_ = -1;
  int TermCursorVisible_ = -1;
};

}  // namespace Host::Console
