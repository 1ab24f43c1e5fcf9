/*
 * Keeps the text grid that console output is written to, and parses and checks the list of modes
 * it can take. A mode list goes through ValidateModes before a model is built on it, because the
 * constructor selects mode 0 through Reset and ignores the result. Put writes characters at the
 * cursor and relies on LineFeed to scroll and on BreakWide to keep double-width pairs whole.
 * Scrolls and mode changes are counted, so a reader can tell them from ordinary cell changes.
 */
#include "ScreenModel.h"

#include "Text.h"

#include <algorithm>

namespace Host::Console {

namespace {
// The message in ValidateModes spells this limit out, so the two have to change together.
constexpr UINTN kMaxSide = 1000;
bool Offered(const TextMode &Mode) { return Mode.Columns != 0 && Mode.Rows != 0; }
}  // namespace

bool ScreenModel::ValidateModes(const std::vector<TextMode> &Modes, std::string &Problem) {
  if (Modes.empty() || !Offered(Modes[0]) || Modes[0].Refused) {
    Problem = "text mode 0 must be offered";
    return false;
  }
  for (size_t I = 0; I < Modes.size(); I++) {
    const TextMode &Mode = Modes[I];
    // 0x0 is a gap that keeps the numbers of later modes in place; 80x0 is an error.
    bool Absent = Mode.Columns == 0 && Mode.Rows == 0;
    if (!Absent && (Mode.Columns == 0 || Mode.Rows == 0 || Mode.Columns > kMaxSide ||
                    Mode.Rows > kMaxSide)) {
      Problem = "text mode " + std::to_string(I) + " is not 0x0 or within 1x1..1000x1000";
      return false;
    }
  }
  return true;
}

std::vector<TextMode> DefaultModes() { return {{80, 25}, {80, 50}, {100, 31}}; }

bool ParseModeList(std::string_view Text, std::vector<TextMode> &Modes, std::string &Problem) {
  std::vector<TextMode> Parsed;
  size_t Start = 0;
  // With <= a trailing comma still yields an empty last item: in "80x25," Start becomes 6, the
  // size of the text, and the empty item is rejected for lack of an 'x'. Empty text fails the same
  // way.
  while (Start <= Text.size()) {
    size_t End = Text.find(',', Start);
    std::string_view Item = Text.substr(Start, End == std::string_view::npos ? Text.npos
                                                                             : End - Start);
    auto Number = [](std::string_view Digits, UINTN &Value) {
      // Four digits stop at 9999, so Value cannot overflow; sizes from 1001 up are left to
      // ValidateModes.
      if (Digits.empty() || Digits.size() > 4) {
        return false;
      }
      Value = 0;
      for (char C : Digits) {
        if (C < '0' || C > '9') {
          return false;
        }
        Value = Value * 10 + (UINTN)(C - '0');
      }
      return true;
    };
    TextMode Mode = {};
    // "100x31!" is a mode that QueryMode reports but SetMode answers with EFI_DEVICE_ERROR.
    if (!Item.empty() && Item.back() == '!') {
      Mode.Refused = true;
      Item.remove_suffix(1);
    }
    const size_t Cross = Item.find('x');
    if (Cross == std::string_view::npos || !Number(Item.substr(0, Cross), Mode.Columns) ||
        !Number(Item.substr(Cross + 1), Mode.Rows)) {
      Problem = "text mode \"" + std::string(Item) + "\" is not COLUMNSxROWS";
      return false;
    }
    Parsed.push_back(Mode);
    if (End == std::string_view::npos) {
      break;
    }
    Start = End + 1;
  }
  if (!ScreenModel::ValidateModes(Parsed, Problem)) {
    return false;
  }
  // Assigned only after every check has passed, so a failed parse leaves the caller's list
  // unchanged.
  Modes = std::move(Parsed);
  return true;
}

ScreenModel::ScreenModel(std::vector<TextMode> Modes) : Modes_(std::move(Modes)) { Reset(); }

void ScreenModel::Reset() {
  // Set before SetMode, which fills the new grid with the current attribute. The two counters are
  // not reset.
  Attribute_ = kDefaultAttribute;
  CursorVisible_ = true;
  SetMode(0);
}

EFI_STATUS ScreenModel::QueryMode(UINTN ModeNumber, UINTN &Columns, UINTN &Rows) const {
  if (ModeNumber >= Modes_.size() || !Offered(Modes_[ModeNumber])) {
    return EFI_UNSUPPORTED;
  }
  Columns = Modes_[ModeNumber].Columns;
  Rows = Modes_[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::SetMode(UINTN ModeNumber) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = QueryMode(ModeNumber, Columns, Rows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Modes_[ModeNumber].Refused) {
    return EFI_DEVICE_ERROR;
  }
  Mode_ = ModeNumber;
  Columns_ = Columns;
  Rows_ = Rows;
  Cells_.assign(Columns * Rows, Cell{u' ', Attribute_});
  // Counted even when the same mode is set again, so a painter that compares serials redraws from
  // scratch. The failures above return before any state changes.
  ShapeSerial_++;
  Clear();
  return EFI_SUCCESS;
}

EFI_STATUS ScreenModel::SetAttribute(UINTN Attribute) {
  // 0x1F, white on blue, is accepted and 0x80 is not. Cells already written keep their colours.
  if (Attribute > 0x7F) {
    return EFI_UNSUPPORTED;
  }
  Attribute_ = (UINT8)Attribute;
  return EFI_SUCCESS;
}

void ScreenModel::Clear() {
  std::fill(Cells_.begin(), Cells_.end(), Cell{u' ', Attribute_});
  Column_ = 0;
  Row_ = 0;
}

EFI_STATUS ScreenModel::SetCursorPosition(UINTN Column, UINTN Row) {
  if (Column >= Columns_ || Row >= Rows_) {
    return EFI_UNSUPPORTED;
  }
  Column_ = Column;
  Row_ = Row;
  return EFI_SUCCESS;
}

// Moves down without touching the column. On the last row the grid shifts up instead: at 80x25,
// cells 80..1999 move to 0..1919 and 1920..1999 become blanks in the current attribute.
void ScreenModel::LineFeed() {
  if (Row_ + 1 < Rows_) {
    Row_++;
    return;
  }
  std::copy(Cells_.begin() + Columns_, Cells_.end(), Cells_.begin());
  std::fill(Cells_.end() - Columns_, Cells_.end(), Cell{u' ', Attribute_});
  ScrollCount_++;
}

bool ScreenModel::Put(CHAR16 Char) {
  switch (Char) {
    case u'\r':
      Column_ = 0;
      return true;
    case u'\n':
      LineFeed();
      return true;
    case u'\b':
      if (Column_ > 0) {
        Column_--;
      }
      return true;
    default:
      break;
  }
  if (!CanShow(Char)) {
    return false;
  }
  UINTN Width = IsWide(Char) ? 2 : 1;
  // On a one-column grid even a fresh row has no room for the second half.
  if (Width > Columns_) {
    return false;
  }
  // With 80 columns and the cursor at 79, a wide character gives 81 and moves to the next row;
  // cell 79 keeps its old content.
  if (Column_ + Width > Columns_) {
    Column_ = 0;
    LineFeed();
  }
  // Both ends are checked because a wide character can cut two others: writing at 4 and 5 may hit
  // the right half of a pair at 3 and 4 and the left half of one at 5 and 6.
  BreakWide(Column_);
  BreakWide(Column_ + Width - 1);
  CellAt(Column_) = Cell{Char, Attribute_};
  if (Width == 2) {
    CellAt(Column_ + 1) = Cell{kRightHalf, Attribute_};
  }
  // Firmware consoles wrap as soon as the last column is written, so the
  // cursor never rests beyond the grid.
  Column_ += Width;
  // A full row has therefore already moved on: 80 characters and then CR LF on 80 columns leave an
  // empty row between.
  if (Column_ == Columns_) {
    Column_ = 0;
    LineFeed();
  }
  return true;
}

void ScreenModel::BreakWide(UINTN Column) {
  // A right half is stored only after its left half in the same row, so Column is at least 1 here.
  if (CellAt(Column).Char == kRightHalf) {
    CellAt(Column - 1).Char = u' ';
    CellAt(Column).Char = u' ';
  } else if (Column + 1 < Columns_ && CellAt(Column + 1).Char == kRightHalf) {
    CellAt(Column + 1).Char = u' ';
  }
}

std::u16string ScreenModel::RowText(UINTN Row) const {
  std::u16string Text;
  if (Row >= Rows_) {
    return Text;
  }
  Text.reserve(Columns_);
  for (UINTN Column = 0; Column < Columns_; Column++) {
    if (At(Column, Row).Char != kRightHalf) {
      Text.push_back(At(Column, Row).Char);
    }
  }
  return Text;
}

}  // namespace Host::Console
