// The screen model, the plain-text sink and the terminal painter.
#include "../../Console/ScreenModel.h"
#include "../../Console/Sinks.h"
#include "../../Console/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

namespace Host::Console {
namespace {

// Replaces a character outside ASCII by a single '?', so the result has one byte per UTF-16 unit
// and positions still line up.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out.push_back(C < 0x80 ? (char)C : '?');
  }
  return Out;
}

// Cell by cell: '+' for the right half of a double-width character.
std::string Row(const ScreenModel &Model, UINTN Index) {
  std::string Text;
  for (UINTN Column = 0; Column < Model.Columns(); Column++) {
    CHAR16 Char = Model.At(Column, Index).Char;
    Text += Char == ScreenModel::kRightHalf ? "+" : Narrow(std::u16string(1, Char));
  }
  // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  Text.erase(Text.find_last_not_of(' ') + 1);
  return Text;
}

// The host's own character widths (glibc's, in a UTF-8 locale) while it
// lives: the terminal's view, independent of the console's table.
class HostWidths {
 public:
  // wcwidth follows the LC_CTYPE of the calling thread, so the locale is switched for this thread
  // and the previous one remembered. If C.UTF-8 does not exist, nothing is switched and Ready
  // returns false.
  HostWidths() : Locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0)) {
    if (Locale_ != (locale_t)0) {
      Previous_ = uselocale(Locale_);
    }
  }
  ~HostWidths() {
    if (Locale_ != (locale_t)0) {
      // The old locale goes back first, because a locale must not be freed while a thread is using
      // it.
      uselocale(Previous_);
      freelocale(Locale_);
    }
  }
  bool Ready() const { return Locale_ != (locale_t)0; }
  // Static, but meaningful only while a HostWidths object is alive. It gives 2 for a double-width
  // character, 0 for a combining mark and -1 for one the host cannot print.
  static int Width(char16_t C) { return wcwidth((wchar_t)C); }

 private:
  locale_t Locale_;
  locale_t Previous_ = LC_GLOBAL_LOCALE;
};

void PutAll(ScreenModel &Model, const std::u16string &Text) {
  for (char16_t C : Text) {
    Model.Put(C);
  }
}

// ---------------------------------------------------------------------------
// How text flows over a small screen
// ---------------------------------------------------------------------------
struct FlowCase {
  // Also becomes part of the test's name, so it may contain only letters, digits and underscores.
  const char *Name;
  std::u16string Input;
  std::vector<std::string> Rows;  // of a 5 x 3 screen, trailing blanks cut
  // Where the cursor must end up, counted from zero.
  UINTN Column;
  UINTN Row;
};

class ScreenFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ScreenFlow, RowsAndCursor) {
  const FlowCase &Case = GetParam();
  // A single mode of 5 by 3 makes wrapping and scrolling happen after a few characters.
  ScreenModel Model({{5, 3}});
  PutAll(Model, Case.Input);
  for (UINTN I = 0; I < 3; I++) {
    EXPECT_EQ(Row(Model, I), Case.Rows[I]) << "row " << I;
  }
  EXPECT_EQ(Model.CursorColumn(), Case.Column);
  EXPECT_EQ(Model.CursorRow(), Case.Row);
}

// The screen wraps as soon as the last column is filled. "abcde" leaves the cursor at column 0 of
// row 1, so a CR LF after it moves on to row 2 and row 1 stays empty. In the last case two wide
// characters fill columns 0 to 3. 'a' replaces the left half of the first and blanks column 1,
// then a wide character over columns 1 and 2 takes the second one's left half, so column 3 is
// blanked too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenFlow,
    ::testing::Values(
        FlowCase{"CrReturnsToColumnZero", u"ab\rc", {"cb", "", ""}, 1, 0},
        FlowCase{"LfKeepsTheColumn", u"ab\ncd", {"ab", "  cd", ""}, 4, 1},
        FlowCase{"BsMovesLeftWithoutErasing", u"abc\b\bX", {"aXc", "", ""}, 2, 0},
        FlowCase{"BsStopsAtColumnZero", u"\b\bA", {"A", "", ""}, 1, 0},
        FlowCase{"LastColumnWrapsAtOnce", u"abcde", {"abcde", "", ""}, 0, 1},
        FlowCase{"WrappedTextGoesOn", u"abcdefg", {"abcde", "fg", ""}, 2, 1},
        FlowCase{"CrLfAfterAFullRowLeavesAnEmptyRow", u"abcde\r\nf", {"abcde", "", "f"}, 1, 2},
        FlowCase{"LfOnTheLastRowScrolls", u"1\r\n2\r\n3\r\n4", {"2", "3", "4"}, 1, 2},
        FlowCase{"LastCellScrolls", u"abcdefghijklmno", {"fghij", "klmno", ""}, 0, 2},
        FlowCase{"CharactersWithoutGlyphAreSkipped", u"a\x01\xD800\xE000" u"b", {"ab", "", ""},
                 2, 0},
        FlowCase{"WideTakesTwoCells", u"\x65E5" u"ab", {"?+ab", "", ""}, 4, 0},
        FlowCase{"WideWithOneColumnLeftGoesToTheNextRow", u"abcd\x65E5", {"abcd", "?+", ""}, 2, 1},
        FlowCase{"WideInTheLastTwoColumnsWraps", u"abc\xFF21", {"abc?+", "", ""}, 0, 1},
        FlowCase{"WideOnTheLastCellScrolls", u"1\r\n2\r\n345\xAC00", {"2", "345?+", ""}, 0, 2},
        FlowCase{"NarrowOverTheRightHalfBlanksTheLeft", u"\x65E5\bx", {" x", "", ""}, 2, 0},
        FlowCase{"NarrowOverTheLeftHalfBlanksTheRight", u"\x65E5\rx", {"x", "", ""}, 1, 0},
        FlowCase{"WideOverHalvesOfTwoWides", u"\x65E5\x672C\ra\x65E5", {"a?+", "", ""}, 3, 0}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(ScreenModel, StoresBoxDrawingAsGiven) {
  ScreenModel Model({{80, 25}});
  PutAll(Model, u"\x2554\x2550\x2557");
  EXPECT_EQ(Model.At(0, 0).Char, 0x2554);
  EXPECT_EQ(Model.At(1, 0).Char, 0x2550);
  EXPECT_EQ(Model.At(2, 0).Char, 0x2557);
  // Put returns false for a character that has no glyph, and true once it is on the screen.
  EXPECT_FALSE(Model.Put(0x7F));
  EXPECT_FALSE(Model.Put(0xFFFF));
  EXPECT_TRUE(Model.Put(0x00E9));
}

TEST(ScreenModel, DoubleWidthCharactersReadOnceAndNeedTwoColumns) {
  ScreenModel Model({{5, 3}, {1, 2}});
  PutAll(Model, u"\x65E5x");
  // RowText gives a wide character once and leaves out its right half, so the 5 columns read as 4
  // characters. At shows the cell behind it holding the kRightHalf marker.
  EXPECT_EQ(Model.RowText(0), u"\x65E5x  ");
  EXPECT_EQ(Model.At(1, 0), (ScreenModel::Cell{ScreenModel::kRightHalf, 0x07}));
  ASSERT_EQ(Model.SetMode(1), EFI_SUCCESS);
  // On a screen one column wide, two cells do not fit in any row. The character is refused and the
  // cursor stays, where wrapping would go on without end.
  EXPECT_FALSE(Model.Put(0x65E5));
  EXPECT_EQ(Model.RowText(0), u" ");
  EXPECT_EQ(Model.CursorColumn(), 0u);
  EXPECT_EQ(Model.CursorRow(), 0u);
}

// Every character the console shows is as wide as the host's terminals
// make it, apart from the ambiguous ones that the host widens.
TEST(ScreenModel, WidthsAgreeWithTheHostsTable) {
  HostWidths Host;
  ASSERT_TRUE(Host.Ready()) << "no C.UTF-8 locale";
  // The counter is wider than the characters it visits, since a 16-bit one would wrap from 0xFFFF
  // to 0 and the loop would not stop.
  for (UINT32 C = 0x20; C <= 0xFFFF; C++) {
    int Width = HostWidths::Width((char16_t)C);
    if (!CanShow((CHAR16)C) || Width < 1 || (C >= 0x3248 && C <= 0x324F)) {
      continue;  // no glyph, a combining mark, unknown to the host, ambiguous
    }
    ASSERT_EQ(IsWide((CHAR16)C), Width == 2) << std::hex << C;
  }
  // Fixed samples that do not depend on the host's table. They include the ends of the ambiguous
  // range and combining marks, which the loop above passes over.
  for (CHAR16 C : {0x3248, 0x324F, 0x3099, 0x302A, 0xFF61, 0x00E9, 0x2550}) {
    EXPECT_FALSE(IsWide(C)) << std::hex << (UINT32)C;
  }
  for (CHAR16 C : {0x1100, 0x3000, 0x4DC0, 0x65E5, 0xAC00, 0xD7A3, 0xFF01, 0xFFE6, 0x31EF}) {
    EXPECT_TRUE(IsWide(C)) << std::hex << (UINT32)C;
  }
}

TEST(ScreenModel, AttributesFollowTheTextAndFillClearsAndScrolls) {
  ScreenModel Model({{4, 2}});
  EXPECT_EQ(Model.Attribute(), 0x07);
  EXPECT_EQ(Model.SetAttribute(0x1E), EFI_SUCCESS);
  PutAll(Model, u"ab");
  EXPECT_EQ(Model.At(0, 0).Attribute, 0x1E);
  EXPECT_EQ(Model.At(2, 0).Attribute, 0x07);  // cleared before the change
  // Bit 7 and above are not attributes.
  EXPECT_EQ(Model.SetAttribute(0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Model.SetAttribute(0x107), EFI_UNSUPPORTED);
  EXPECT_EQ(Model.Attribute(), 0x1E);
  EXPECT_EQ(Model.SetAttribute(0x7F), EFI_SUCCESS);
  // From column 2 of row 0, CR goes to column 0, the first LF to row 1, and the second scrolls.
  // The new bottom row takes the current attribute 0x7F, and the old row 1 moves up with its 0x07.
  PutAll(Model, u"\r\n\n");  // scrolls once
  EXPECT_EQ(Model.ScrollCount(), 1u);
  EXPECT_EQ(Model.At(0, 1).Attribute, 0x7F);
  EXPECT_EQ(Model.At(0, 0).Attribute, 0x07);
  Model.SetAttribute(0x40);
  // Clear uses the attribute in force now, whatever the cells held before, and sends the cursor
  // home.
  Model.Clear();
  for (UINTN R = 0; R < 2; R++) {
    for (UINTN C = 0; C < 4; C++) {
      EXPECT_EQ(Model.At(C, R), (ScreenModel::Cell{u' ', 0x40}));
    }
  }
  EXPECT_EQ(Model.CursorColumn(), 0u);
  EXPECT_EQ(Model.CursorRow(), 0u);
}

TEST(ScreenModel, ModesQuerySetAndRefuse) {
  std::vector<TextMode> Modes = DefaultModes();
  Modes.push_back({0, 0});  // listed, not offered
  Modes.push_back({132, 60});
  ScreenModel Model(Modes);
  // The three default modes, the gap at 3 and 132 by 60 at 4 make 5. MaxMode is a count, so the
  // highest number is 4.
  EXPECT_EQ(Model.MaxMode(), 5u);

  struct {
    UINTN Mode;
    EFI_STATUS Status;
    UINTN Columns;
    UINTN Rows;
  } const Cases[] = {
      {0, EFI_SUCCESS, 80, 25},     {1, EFI_SUCCESS, 80, 50},     {2, EFI_SUCCESS, 100, 31},
      {3, EFI_UNSUPPORTED, 0, 0},   {4, EFI_SUCCESS, 132, 60},    {5, EFI_UNSUPPORTED, 0, 0},
      {~(UINTN)0, EFI_UNSUPPORTED, 0, 0},
  };
  for (const auto &Case : Cases) {
    // Both start at zero and must still be zero after a refused query.
    UINTN Columns = 0;
    UINTN Rows = 0;
    EXPECT_EQ(Model.QueryMode(Case.Mode, Columns, Rows), Case.Status) << Case.Mode;
    EXPECT_EQ(Columns, Case.Columns) << Case.Mode;
    EXPECT_EQ(Rows, Case.Rows) << Case.Mode;
  }

  Model.SetAttribute(0x1F);
  PutAll(Model, u"hello");
  EXPECT_EQ(Model.SetMode(3), EFI_UNSUPPORTED);
  EXPECT_EQ(Model.SetMode(5), EFI_UNSUPPORTED);
  EXPECT_EQ(Row(Model, 0), "hello");  // a refused mode changes nothing
  EXPECT_EQ(Model.CursorColumn(), 5u);

  // A new mode clears the screen and homes the cursor but keeps the attribute, as the last cell
  // (131, 59) shows with 0x1F.
  EXPECT_EQ(Model.SetMode(4), EFI_SUCCESS);
  EXPECT_EQ(Model.Columns(), 132u);
  EXPECT_EQ(Model.Rows(), 60u);
  EXPECT_EQ(Model.ModeNumber(), 4u);
  EXPECT_EQ(Model.CursorColumn(), 0u);
  EXPECT_EQ(Row(Model, 0), "");
  EXPECT_EQ(Model.At(131, 59), (ScreenModel::Cell{u' ', 0x1F}));

  // The current mode again still clears.
  PutAll(Model, u"x");
  EXPECT_EQ(Model.SetMode(4), EFI_SUCCESS);
  EXPECT_EQ(Row(Model, 0), "");

  EXPECT_EQ(Model.SetCursorPosition(131, 59), EFI_SUCCESS);
  EXPECT_EQ(Model.SetCursorPosition(132, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Model.SetCursorPosition(0, 60), EFI_UNSUPPORTED);
  // The two refused positions have not moved the cursor from the last cell.
  EXPECT_EQ(Model.CursorColumn(), 131u);
  EXPECT_EQ(Model.CursorRow(), 59u);

  Model.EnableCursor(false);
  Model.Reset();
  EXPECT_EQ(Model.ModeNumber(), 0u);
  EXPECT_EQ(Model.Attribute(), 0x07);
  EXPECT_TRUE(Model.CursorVisible());
  EXPECT_EQ(Model.At(0, 0), (ScreenModel::Cell{u' ', 0x07}));
}

TEST(ScreenModel, ModeListsParseAndValidate) {
  std::vector<TextMode> Modes;
  std::string Problem;
  ASSERT_TRUE(ParseModeList("80x25,0x0,132x60", Modes, Problem)) << Problem;
  ASSERT_EQ(Modes.size(), 3u);
  EXPECT_EQ(Modes[2].Columns, 132u);
  EXPECT_EQ(Modes[1].Rows, 0u);
  // Each string breaks one rule: an empty list or entry, a missing or extra number, an unusable
  // mode 0, one side zero while the other is not, a size over the limit, or a negative number.
  for (const char *Bad : {"", "80x25,", "80", "x25", "80x25x1", "0x0,80x25", "80x0",
                          "1001x25", "99999x1", "80x-1"}) {
    EXPECT_FALSE(ParseModeList(Bad, Modes, Problem)) << Bad;
    EXPECT_FALSE(Problem.empty());
  }
  EXPECT_EQ(Modes.size(), 3u);  // untouched by a failure
}

// ---------------------------------------------------------------------------
// Plain text
// ---------------------------------------------------------------------------
struct PlainCase {
  const char *Name;
  // A vector, because CR LF and surrogate pairs may be split between two calls.
  std::vector<std::u16string> Calls;  // each flushed on its own
  std::string Expected;               // after Finish
};

class PlainText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainText, Bytes) {
  std::string Got;
  PlainWriter Writer([&](std::string_view Bytes) { Got += Bytes; });
  for (const std::u16string &Call : GetParam().Calls) {
    for (char16_t C : Call) {
      Writer.Put(C);
    }
    // Flush writes what is settled. A trailing CR or the first half of a surrogate pair stays
    // inside the writer, since the next call may complete it.
    Writer.Flush();
  }
  // Nothing more can follow, so a held CR is now written as it is and a held half is replaced.
  Writer.Finish();
  EXPECT_EQ(Got, GetParam().Expected);
}

// In CR CR LF the first CR is written alone because another CR follows it, and the second merges
// with the LF. The halves D83D and DE00 join to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, sent as
// four bytes. A half without its partner becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainText,
    ::testing::Values(
        PlainCase{"CrLfBecomesLf", {u"a\r\nb\r\n"}, "a\nb\n"},
        PlainCase{"LoneCrStays", {u"50%\r60%"}, "50%\r60%"},
        PlainCase{"CrLfSplitOverCalls", {u"a\r", u"\nb"}, "a\nb"},
        PlainCase{"CrCrLfKeepsTheFirst", {u"a\r\r\n"}, "a\r\n"},
        PlainCase{"LfCrStaysApart", {u"a\n\rb"}, "a\n\rb"},
        PlainCase{"TrailingCrWrittenAtTheEnd", {u"a\r"}, "a\r"},
        PlainCase{"ControlsPassThrough", {u"a\tb\bc"}, "a\tb\bc"},
        PlainCase{"Utf8", {u"\x00E9\x2550"}, "\xC3\xA9\xE2\x95\x90"},
        PlainCase{"SurrogatePairJoined", {u"\xD83D", u"\xDE00"}, "\xF0\x9F\x98\x80"},
        PlainCase{"LoneHalvesReplaced", {u"\xD83Dx\xDE00"}, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        PlainCase{"HighHalfAtTheEnd", {u"\xD83D"}, "\xEF\xBF\xBD"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// The terminal painter, checked against a small VT emulator
// ---------------------------------------------------------------------------
// Just the part of an xterm the painter may use: CUP, DECSTBM, ED 2, SGR,
// cursor visibility, CR, LF with scrolling inside the region (LF also
// returns to column 0, as output processing makes it), UTF-8 text with the
// deferred wrap at the right margin, and double-width characters (by the
// host's widths) whose halves go together. Anything else fails the test.
class Vt {
 public:
  // Cells start as '?' with attribute -1, a value no model cell can have, so a cell the painter
  // forgot to draw is found by the comparison.
  Vt(int Columns, int Rows)
      : Columns_(Columns), Rows_(Rows), Chars_(Columns * Rows, u'?'),
        Attrs_(Columns * Rows, -1), Bottom_(Rows - 1) {}

  // Escape sequences and UTF-8 characters must be complete within one call. Cursor, colours and
  // scroll region carry over to the next.
  void Feed(std::string_view Bytes) {
    for (size_t I = 0; I < Bytes.size();) {
      unsigned char B = (unsigned char)Bytes[I];
      if (B == 0x1B) {
        ASSERT_LT(I + 1, Bytes.size());
        ASSERT_EQ(Bytes[I + 1], '[');
        size_t End = I + 2;
        // Parameters run up to the first byte from 0x40 to 0x7E, which names the command.
        while (End < Bytes.size() && !(Bytes[End] >= 0x40 && Bytes[End] <= 0x7E)) {
          End++;
        }
        ASSERT_LT(End, Bytes.size());
        Csi(std::string(Bytes.substr(I + 2, End - I - 2)), Bytes[End]);
        I = End + 1;
      } else if (B == '\r') {
        Column_ = 0;
        Pending_ = false;
        I++;
      } else if (B == '\n') {
        LineFeed();
        Column_ = 0;
        I++;
      } else {
        ASSERT_GE(B, 0x20);
        size_t Length = B < 0x80 ? 1 : B < 0xE0 ? 2 : B < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three. E2
        // 95 90 gives 2, then 0x95, then 0x2550.
        char32_t Code = Length == 1 ? B : B & (0x7F >> Length);
        for (size_t K = 1; K < Length; K++) {
          Code = (Code << 6) | ((unsigned char)Bytes[I + K] & 0x3F);
        }
        Print((char16_t)Code);
        I += Length;
      }
    }
  }

  char16_t Char(int C, int R) const { return Chars_[R * Columns_ + C]; }
  int Attr(int C, int R) const { return Attrs_[R * Columns_ + C]; }
  int Column() const { return Column_; }
  int Row() const { return Row_; }
  bool CursorVisible() const { return Visible_; }

 private:
  void LineFeed() {
    Pending_ = false;
    // Only a line feed on the region's last row scrolls, and it moves just the rows from Top_ to
    // Bottom_. Elsewhere the cursor goes down and stops at the last row of the terminal.
    if (Row_ == Bottom_) {
      for (int R = Top_; R < Bottom_; R++) {
        for (int C = 0; C < Columns_; C++) {
          Chars_[R * Columns_ + C] = Chars_[(R + 1) * Columns_ + C];
          Attrs_[R * Columns_ + C] = Attrs_[(R + 1) * Columns_ + C];
        }
      }
      for (int C = 0; C < Columns_; C++) {
        Chars_[Bottom_ * Columns_ + C] = u' ';
        // The row scrolled in takes the current colours, not those of its neighbours.
        Attrs_[Bottom_ * Columns_ + C] = Attr_;
      }
    } else if (Row_ < Rows_ - 1) {
      Row_++;
    }
  }

  // Writing over either half of a double-width character blanks the other.
  void Erase(int C) {
    char16_t *Line = &Chars_[Row_ * Columns_];
    if (Line[C] == kRightHalf) {
      // A right half cannot be in column 0, since Print puts it next to its left half, so C - 1 is
      // a valid index.
      Line[C - 1] = u' ';
    } else if (C + 1 < Columns_ && Line[C + 1] == kRightHalf) {
      Line[C + 1] = u' ';
    }
  }

  void Print(char16_t C) {
    // Needs a live HostWidths. Any answer other than 2 counts as one column.
    int Width = HostWidths::Width(C) == 2 ? 2 : 1;
    // Two reasons to move to the next row first: the last column was filled earlier and the wrap
    // is still owed, or a wide character has one column left.
    if (Pending_ || Column_ + Width > Columns_) {
      Column_ = 0;
      LineFeed();
    }
    for (int K = 0; K < Width; K++) {
      Erase(Column_ + K);
      Chars_[Row_ * Columns_ + Column_ + K] = K == 0 ? C : kRightHalf;
      Attrs_[Row_ * Columns_ + Column_ + K] = Attr_;
    }
    if (Column_ + Width == Columns_) {
      // The cursor stays on the last column with the wrap pending, as on a real terminal, while
      // the model wraps at once. The painter has to allow for this difference.
      Column_ = Columns_ - 1;
      Pending_ = true;
    } else {
      Column_ += Width;
    }
  }

  static constexpr char16_t kRightHalf = ScreenModel::kRightHalf;

  void Csi(const std::string &Params, char Final) {
    std::vector<int> Numbers;
    bool Private = !Params.empty() && Params[0] == '?';
    std::string Body = Private ? Params.substr(1) : Params;
    size_t Start = 0;
    // Runs at least once even for an empty body, so Numbers has a first element and Numbers[0] can
    // be read below. A missing number counts as 0.
    while (Start <= Body.size()) {
      size_t Semi = Body.find(';', Start);
      std::string Item = Body.substr(Start, Semi == std::string::npos ? Semi : Semi - Start);
      Numbers.push_back(Item.empty() ? 0 : std::stoi(Item));
      if (Semi == std::string::npos) break;
      Start = Semi + 1;
    }
    // Every sequence accepted here cancels an owed wrap.
    Pending_ = false;
    switch (Final) {
      case 'H':
        // Rows and columns are sent counting from 1, and a missing or zero value means 1. "5;3H"
        // therefore goes to row 4, column 2.
        Row_ = (Numbers.size() > 0 && Numbers[0] > 0 ? Numbers[0] : 1) - 1;
        Column_ = (Numbers.size() > 1 && Numbers[1] > 0 ? Numbers[1] : 1) - 1;
        ASSERT_LT(Row_, Rows_);
        ASSERT_LT(Column_, Columns_);
        break;
      case 'r':
        // Without numbers the region becomes the whole terminal again. Setting it also sends the
        // cursor home, so the painter must place the cursor anew.
        Top_ = (Numbers[0] > 0 ? Numbers[0] : 1) - 1;
        Bottom_ = (Numbers.size() > 1 && Numbers[1] > 0 ? Numbers[1] : Rows_) - 1;
        Row_ = Column_ = 0;
        break;
      case 'J':
        ASSERT_EQ(Numbers[0], 2);
        std::fill(Chars_.begin(), Chars_.end(), u' ');
        std::fill(Attrs_.begin(), Attrs_.end(), Attr_);
        break;
      case 'm': {
        // Colours start from light grey on black for each sequence, which fits the painter because
        // its colour sequences begin with 0.
        int Fg = 7, Bg = 0;
        for (int N : Numbers) {
          if (N >= 30 && N <= 37) Fg = N - 30;
          if (N >= 90 && N <= 97) Fg = N - 90 + 8;
          if (N >= 40 && N <= 47) Bg = N - 40;
        }
        // Back to UEFI colour bits.
        auto Uefi = [](int A) { return ((A & 1) ? 4 : 0) | (A & 2) | ((A & 4) ? 1 : 0); };
        Attr_ = Uefi(Fg & 7) | (Fg & 8) | (Uefi(Bg) << 4);
        break;
      }
      case 'h':
      case 'l':
        ASSERT_TRUE(Private);
        ASSERT_EQ(Numbers[0], 25);
        Visible_ = Final == 'h';
        break;
      default:
        FAIL() << "unexpected sequence " << Params << Final;
    }
  }

  int Columns_, Rows_;
  std::vector<char16_t> Chars_;
  std::vector<int> Attrs_;
  int Column_ = 0, Row_ = 0, Top_ = 0, Bottom_;
  int Attr_ = 0x07;
  // Set while the cursor rests on a filled last column and the next character belongs on the
  // following row.
  bool Pending_ = false;
  bool Visible_ = true;
};

// Compares the part of the terminal that the current mode covers, its top left corner; what lies
// outside is not checked. The step is printed so that a failure can be found again in the random
// run.
void ExpectSame(const Vt &Term, const ScreenModel &Model, int Step) {
  for (UINTN R = 0; R < Model.Rows(); R++) {
    for (UINTN C = 0; C < Model.Columns(); C++) {
      ASSERT_EQ(Term.Char((int)C, (int)R), Model.At(C, R).Char)
          << "step " << Step << " cell " << C << "," << R;
      ASSERT_EQ(Term.Attr((int)C, (int)R), Model.At(C, R).Attribute)
          << "step " << Step << " cell " << C << "," << R;
    }
  }
  ASSERT_EQ(Term.Column(), (int)Model.CursorColumn()) << "step " << Step;
  ASSERT_EQ(Term.Row(), (int)Model.CursorRow()) << "step " << Step;
  ASSERT_EQ(Term.CursorVisible(), Model.CursorVisible()) << "step " << Step;
}

TEST(AnsiPainter, TerminalMatchesTheModelThroughRandomWork) {
  HostWidths Host;
  ASSERT_TRUE(Host.Ready()) << "no C.UTF-8 locale";
  // A terminal larger than any mode, as the user's usually is.
  Vt Term(24, 12);
  std::string Sent;
  AnsiPainter Painter([&](std::string_view Bytes) { Sent += Bytes; });
  ScreenModel Model({{10, 4}, {16, 6}, {7, 3}});
  // The fixed seed gives the same sequence of steps in each run, so a failing step can be
  // repeated.
  std::mt19937 Random(20240611);
  const std::u16string Pieces[] = {u"abc",      u"\r\n",  u"\n",     u"\r",      u"\b",
                                   u"0123456789ABCDEF", u"\x2550\x2551\x2554", u"x",
                                   u"\x65E5\x672C", u"a\xAC00", u"\xFF21"};
  for (int Step = 0; Step < 3000; Step++) {
    // Five of the fifteen values change the mode, colour, contents or cursor directly, and the
    // other ten write text.
    switch (Random() % 15) {
      case 0: Model.SetMode(Random() % 3); break;
      case 1: Model.SetAttribute(Random() % 0x80); break;
      case 2: Model.Clear(); break;
      case 3: Model.SetCursorPosition(Random() % Model.Columns(), Random() % Model.Rows()); break;
      case 4: Model.EnableCursor(Random() % 2 == 0); break;
      default: PutAll(Model, Pieces[Random() % (sizeof(Pieces) / sizeof(Pieces[0]))]); break;
    }
    // The last step paints regardless of the draw, so no change goes unchecked at the end.
    if (Random() % 3 == 0 || Step == 2999) {  // several changes between paints too
      Painter.Paint(Model);
      Term.Feed(Sent);
      Sent.clear();
      ExpectSame(Term, Model, Step);
      // A fatal assertion in Feed or ExpectSame returns from that function alone, so the loop has
      // to stop by itself.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AnsiPainter, ScrollingSendsLineFeedsNotTheWholeScreen) {
  std::string Sent;
  AnsiPainter Painter([&](std::string_view Bytes) { Sent += Bytes; });
  ScreenModel Model({{80, 25}});
  Painter.Paint(Model);
  for (int I = 0; I < 30; I++) {
    // Thirty lines on 25 rows leave the cursor on the bottom row, so the next line is sure to
    // scroll.
    PutAll(Model, u"line\r\n");
  }
  Painter.Paint(Model);
  // From here on just the cost of one more line is measured. The screen has 2000 cells, so a limit
  // of 200 bytes leaves no room for writing them all.
  Sent.clear();
  PutAll(Model, u"more\r\n");
  Painter.Paint(Model);
  // The new bottom row is drawn again (what a terminal fills a scrolled-in
  // line with varies), the rest is not.
  EXPECT_LT(Sent.size(), 200u) << Sent;
  EXPECT_NE(Sent.find('\n'), std::string::npos);
}

TEST(AnsiPainter, ColoursAndTheEnd) {
  // The foreground is in the low four bits, where bit 3 selects the bright range from 90, and the
  // background is in bits 4 to 6. For 0x1F, foreground 15 gives 97 and background 1, blue, gives
  // 44.
  EXPECT_EQ(AnsiPainter::AttributeSequence(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(AnsiPainter::AttributeSequence(0x1F), "\x1b[0;97;44m");
  EXPECT_EQ(AnsiPainter::AttributeSequence(0x4E), "\x1b[0;93;41m");  // yellow on red
  EXPECT_EQ(AnsiPainter::AttributeSequence(0x71), "\x1b[0;34;47m");  // blue on light grey
  EXPECT_EQ(AnsiPainter::AttributeSequence(0x08), "\x1b[0;90;40m");  // dark grey

  std::string Sent;
  AnsiPainter Painter([&](std::string_view Bytes) { Sent += Bytes; });
  ScreenModel Model({{80, 25}});
  PutAll(Model, u"\r\n\r\nprompt>");
  // With the cursor hidden, the closing sequence has something to undo.
  Model.EnableCursor(false);
  Painter.Paint(Model);
  Sent.clear();
  Painter.End(Model);
  // Default colours, whole-screen scrolling, cursor shown, on a fresh line
  // below the text.
  EXPECT_EQ(Sent, "\x1b[0m\x1b[r\x1b[?25h\x1b[3;1H\r\n");
}

}  // namespace
}  // namespace Host::Console
