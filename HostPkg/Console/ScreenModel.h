// The text screen behind a console output: a grid of cells for the current
// mode, the cursor and the attribute, changed the way firmware text consoles
// change them. It knows nothing of protocols or terminals; the output
// instances drive it and the terminal painter reads it.
#pragma once

#include <Host/Console.h>

#include <vector>

namespace Host::Console {

class ScreenModel {
 public:
  struct Cell {
    CHAR16 Char;
    UINT8 Attribute;
    bool operator==(const Cell &) const = default;
  };

  static constexpr UINT8 kDefaultAttribute = 0x07;  // light grey on black
  // The character of the cell right of a double-width character, which
  // covers both.
  static constexpr CHAR16 kRightHalf = 0;

  // Modes must have passed ValidateModes.
  explicit ScreenModel(std::vector<TextMode> Modes);

  // Mode 0 offered, and every offered mode within 1..1000 in both sizes.
  static bool ValidateModes(const std::vector<TextMode> &Modes, std::string &Problem);

  // One character of an output string. CR, LF and BS move the cursor; a
  // character with a glyph is stored at the cursor, which moves on, wrapping
  // after the last column and scrolling after the last row. A double-width
  // character takes two cells, as on a terminal: with one column left it
  // goes to the next row, and a character written over either half of one
  // leaves a blank in the other. False (nothing changes) for a character the
  // console cannot show, and for a double-width one on a single column.
  bool Put(CHAR16 Char);

  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN &Columns, UINTN &Rows) const;
  // Also clears the screen and homes the cursor, even for the current mode.
  EFI_STATUS SetMode(UINTN ModeNumber);
  // Foreground in bits 0-3, background in bits 4-6; a higher value is
  // EFI_UNSUPPORTED.
  EFI_STATUS SetAttribute(UINTN Attribute);
  // Spaces in the current attribute, cursor at 0,0.
  void Clear();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  void EnableCursor(bool Visible) { CursorVisible_ = Visible; }
  // Mode 0, light grey on black, cleared, cursor shown.
  void Reset();

  UINTN Columns() const { return Columns_; }
  UINTN Rows() const { return Rows_; }
  UINTN ModeNumber() const { return Mode_; }
  UINTN MaxMode() const { return Modes_.size(); }
  UINT8 Attribute() const { return Attribute_; }
  UINTN CursorColumn() const { return Column_; }
  UINTN CursorRow() const { return Row_; }
  bool CursorVisible() const { return CursorVisible_; }
  const Cell &At(UINTN Column, UINTN Row) const { return Cells_[Row * Columns_ + Column]; }
  // The row as it reads: a double-width character once, for its two cells.
  std::u16string RowText(UINTN Row) const;

  // Counters the painter compares with what it drew last: lines scrolled
  // and geometry changes, since the model was made.
  UINT64 ScrollCount() const { return ScrollCount_; }
  UINT64 ShapeSerial() const { return ShapeSerial_; }

 private:
  void LineFeed();
  // Leaves a blank in the half of a double-width character at Column of
  // the cursor's row that the other half no longer covers.
  void BreakWide(UINTN Column);
  Cell &CellAt(UINTN Column) { return Cells_[Row_ * Columns_ + Column]; }

  std::vector<TextMode> Modes_;
  UINTN Mode_ = 0;
  UINTN Columns_ = 0;
  UINTN Rows_ = 0;
  std::vector<Cell> Cells_;
  UINT8 Attribute_ = kDefaultAttribute;
  UINTN Column_ = 0;
  UINTN Row_ = 0;
  bool CursorVisible_ = true;
  UINT64 ScrollCount_ = 0;
  UINT64 ShapeSerial_ = 0;
};

}  // namespace Host::Console
