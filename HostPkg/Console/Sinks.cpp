#include "Sinks.h"

#include "Text.h"

#include <algorithm>

namespace Host::Console {

namespace {
bool IsHigh(CHAR16 C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLow(CHAR16 C) { return C >= 0xDC00 && C <= 0xDFFF; }

}  // namespace

// ---------------------------------------------------------------------------
// Plain text
// ---------------------------------------------------------------------------
void PlainWriter::Emit(UINT32 Code) { AppendUtf8(Buffer_, Code); }

void PlainWriter::Put(CHAR16 Char) {
  if (PendingHigh_ != 0) {
    CHAR16 High = PendingHigh_;
    PendingHigh_ = 0;
    if (IsLow(Char)) {
      Emit(0x10000 + (((UINT32)High - 0xD800) << 10) + ((UINT32)Char - 0xDC00));
      return;
    }
    Emit(0xFFFD);
  }
  if (PendingCr_) {
    PendingCr_ = false;
    if (Char == u'\n') {
      Emit(u'\n');
      return;
    }
    Emit(u'\r');
  }
  if (Char == u'\r') {
    PendingCr_ = true;
  } else if (IsHigh(Char)) {
    PendingHigh_ = Char;
  } else {
    Emit(Char);
  }
}

void PlainWriter::Flush() {
  if (!Buffer_.empty()) {
    Out_(Buffer_);
    Buffer_.clear();
  }
}

void PlainWriter::Finish() {
  if (PendingHigh_ != 0) {
    Emit(0xFFFD);
    PendingHigh_ = 0;
  }
  if (PendingCr_) {
    Emit(u'\r');
    PendingCr_ = false;
  }
  Flush();
}

// ---------------------------------------------------------------------------
// ANSI terminal
// ---------------------------------------------------------------------------
std::string AnsiPainter::AttributeSequence(UINT8 Attribute) {
  // UEFI colour bits are blue 1, green 2, red 4; ANSI numbers red 1, green
  // 2, blue 4.
  auto Ansi = [](unsigned Colour) {
    return ((Colour & 4) ? 1u : 0u) | (Colour & 2) | ((Colour & 1) ? 4u : 0u);
  };
  unsigned Foreground = Attribute & 0x0F;
  unsigned Background = (Attribute >> 4) & 0x07;
  unsigned ForegroundCode = ((Foreground & 8) ? 90 : 30) + Ansi(Foreground & 7);
  return "\x1b[0;" + std::to_string(ForegroundCode) + ";" +
         std::to_string(40 + Ansi(Background)) + "m";
}

void AnsiPainter::Send() {
  if (!Buffer_.empty()) {
    Out_(Buffer_);
    Buffer_.clear();
  }
}

void AnsiPainter::MoveTo(UINTN Column, UINTN Row) {
  if (TermColumn_ == (long)Column && TermRow_ == (long)Row) {
    return;
  }
  Buffer_ += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
  TermColumn_ = (long)Column;
  TermRow_ = (long)Row;
}

void AnsiPainter::SkipTo(UINTN Column, UINTN Row) {
  // Over a short run of cells the terminal already shows in the current
  // colours, writing them again is shorter than a cursor move: the blanks
  // between words.
  constexpr long kShortRun = 6;
  long From = TermColumn_;
  if (TermRow_ == (long)Row && From >= 0 && (long)Column > From &&
      (long)Column - From <= kShortRun) {
    bool Plain = true;
    for (long C = From; C < (long)Column && Plain; C++) {
      const ScreenModel::Cell &Known = Shadow_[Row * Columns_ + (UINTN)C];
      Plain = Known.Attribute == TermAttribute_ && Known.Char >= 0x20 && Known.Char < 0x80;
    }
    if (Plain) {
      for (long C = From; C < (long)Column; C++) {
        Buffer_.push_back((char)Shadow_[Row * Columns_ + (UINTN)C].Char);
      }
      TermColumn_ = (long)Column;
      return;
    }
  }
  MoveTo(Column, Row);
}

void AnsiPainter::Reshape(const ScreenModel &Model) {
  Columns_ = Model.Columns();
  Rows_ = Model.Rows();
  Shadow_.assign(Columns_ * Rows_, kUnknown);
  Shape_ = Model.ShapeSerial();
  Scrolls_ = Model.ScrollCount();
  // The scroll region keeps the terminal's scrolling to the mode's rows;
  // setting it homes the cursor. The clear removes what a larger mode or the
  // shell before the run left outside the grid.
  Buffer_ += "\x1b[0m\x1b[1;" + std::to_string(Rows_) + "r\x1b[H\x1b[2J";
  TermColumn_ = 0;
  TermRow_ = 0;
  TermAttribute_ = -1;
  Drawn_ = true;
}

void AnsiPainter::Scroll(UINT64 Lines) {
  Scrolls_ += Lines;
  if (Lines >= Rows_) {
    std::fill(Shadow_.begin(), Shadow_.end(), kUnknown);
    return;
  }
  // A line feed on the bottom row of the region scrolls it by one; the new
  // rows are unknown until drawn, whatever colour the terminal filled in.
  MoveTo(0, Rows_ - 1);
  Buffer_.append((size_t)Lines, '\n');
  TermColumn_ = 0;
  size_t Shift = (size_t)(Lines * Columns_);
  std::copy(Shadow_.begin() + Shift, Shadow_.end(), Shadow_.begin());
  std::fill(Shadow_.end() - Shift, Shadow_.end(), kUnknown);
}

void AnsiPainter::Paint(const ScreenModel &Model) {
  if (!Drawn_ || Shape_ != Model.ShapeSerial() || Columns_ != Model.Columns() ||
      Rows_ != Model.Rows()) {
    Reshape(Model);
  }
  if (Model.ScrollCount() != Scrolls_) {
    Scroll(Model.ScrollCount() - Scrolls_);
  }
  for (UINTN Row = 0; Row < Rows_; Row++) {
    for (UINTN Column = 0; Column < Columns_; Column++) {
      const ScreenModel::Cell &Cell = Model.At(Column, Row);
      ScreenModel::Cell &Known = Shadow_[Row * Columns_ + Column];
      // The right half of a double-width character is drawn with its left.
      if (Cell.Char == ScreenModel::kRightHalf) {
        Known = Cell;
        continue;
      }
      bool Wide = Column + 1 < Columns_ && Model.At(Column + 1, Row).Char == ScreenModel::kRightHalf;
      if (Cell == Known && (!Wide || Model.At(Column + 1, Row) == Shadow_[Row * Columns_ + Column + 1])) {
        continue;
      }
      SkipTo(Column, Row);
      if (TermAttribute_ != Cell.Attribute) {
        Buffer_ += AttributeSequence(Cell.Attribute);
        TermAttribute_ = Cell.Attribute;
      }
      AppendUtf8(Buffer_, Cell.Char);
      Known = Cell;
      // In the last column the terminal holds its wrap; after a wide
      // character its column depends on its own width table. Either way,
      // place the next cell.
      if (Column + 1 == Columns_ || Wide) {
        TermColumn_ = -1;
      } else {
        TermColumn_++;
      }
    }
  }
  MoveTo(Model.CursorColumn(), Model.CursorRow());
  int Visible = Model.CursorVisible() ? 1 : 0;
  if (TermCursorVisible_ != Visible) {
    Buffer_ += Visible ? "\x1b[?25h" : "\x1b[?25l";
    TermCursorVisible_ = Visible;
  }
  Send();
}

void AnsiPainter::End(const ScreenModel &Model) {
  if (!Drawn_) {
    return;
  }
  Buffer_ += "\x1b[0m\x1b[r\x1b[?25h";
  Buffer_ += "\x1b[" + std::to_string(Model.CursorRow() + 1) + ";1H";
  if (Model.CursorColumn() > 0) {
    Buffer_ += "\r\n";
  }
  Send();
  Drawn_ = false;
  TermColumn_ = TermRow_ = -1;
  TermAttribute_ = TermCursorVisible_ = -1;
}

}  // namespace Host::Console
