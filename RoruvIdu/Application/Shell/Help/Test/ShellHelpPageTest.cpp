// Reading a page: the first title decides, sections are chosen from the
// list by name followed by ',' or the end, comments and the next page stay
// out. Every case runs over an ASCII file and over a UCS-2 file.
#include "HelpFixture.h"

namespace {

// Two pages in one text. The cp page has a NAME section too, so a reader that ran past the second
// .TH would add "cp - copies" to the ls results. One # line stands before the first section and
// one inside OPTIONS, where the empty line after it must survive as a bare CR LF.
const std::u16string kLsPage =
    u".TH ls 0 \"lists files\"\n"
    u"# not shown\n"
    u".SH NAME\n"
    u"ls - lists files\n"
    u".SH SYNOPSIS\n"
    u"ls [-r] [path]\n"
    u".SH OPTIONS\n"
    u"  -r  recursive\n"
    u"# not shown either\n"
    u"\n"
    u".SH EXAMPLES\n"
    u"  ls fs0:\n"
    u".TH cp 0 \"copies\"\n"
    u".SH NAME\n"
    u"cp - copies\n";

struct PageCase {
  const char *What;
  std::u16string Page;
  const CHAR16 *Command;
  // nullptr asks for every section, while an empty string is a list that matches none.
  const CHAR16 *Sections;
  EFI_STATUS Status;
  // Line ends here are CR LF even where Page has a bare LF. A case that fails expects "(null)".
  std::u16string Text;
};

class HelpPage : public HelpTest {
 protected:
  // Title, then sections, of Bytes put in a file of fs0:.
  EFI_STATUS Read(const std::string &Bytes, const CHAR16 *Command, const CHAR16 *Sections, std::u16string &Text) {
    WriteFile("fs0/work/page.man", Bytes);
    SHELL_FILE_HANDLE Handle = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns a status.
    EXPECT_EQ(Shell.OpenFileByName(u"page.man", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
    BOOLEAN Ascii = FALSE;
    // The title search comes first: it sets Ascii, which the section reader needs, and the same
    // handle is passed on without rewinding.
    EFI_STATUS Status = ShellManFindTitle(Handle, Command, &Ascii);
    CHAR16 *Help = nullptr;
    UINTN Size = 0;
    if (!EFI_ERROR(Status)) {
      Status = ShellManFindSections(Handle, Sections, &Help, &Size, Ascii);
    }
    Shell.CloseFile(Handle);
    // Taken on failure as well, so text left behind by a failed read shows up as a mismatch with
    // "(null)".
    Text = TakeText(Help);
    return Status;
  }
};

TEST_F(HelpPage, SectionsAndTitlesInBothFileForms) {
  // Longer than one line may be: of the 600 letters the first 511 are kept, the other 89 are
  // dropped, and reading goes on with "next".
  const std::u16string Long(600, u'a');
  const std::vector<PageCase> Cases = {
      {"every section", kLsPage, u"ls", nullptr, EFI_SUCCESS,
       u"ls - lists files\r\nls [-r] [path]\r\n  -r  recursive\r\n\r\n  ls fs0:\r\n"},
      {"one section, without its head", kLsPage, u"ls", u"NAME", EFI_SUCCESS, u"ls - lists files\r\n"},
      {"two sections in page order", kLsPage, u"ls", u"SYNOPSIS,NAME", EFI_SUCCESS,
       u"ls - lists files\r\nls [-r] [path]\r\n"},
      {"a list entry ending in the name", kLsPage, u"ls", u"MYNAME", EFI_SUCCESS, u"ls - lists files\r\n"},
      {"the name inside a longer entry", kLsPage, u"ls", u"NAMES,X", EFI_NOT_FOUND, u"(null)"},
      {"no such section", kLsPage, u"ls", u"SEE ALSO", EFI_NOT_FOUND, u"(null)"},
      {"an empty list", kLsPage, u"ls", u"", EFI_NOT_FOUND, u"(null)"},
      {"only the first title counts", kLsPage, u"cp", nullptr, EFI_NOT_FOUND, u"(null)"},
      {"title letters in either case", kLsPage, u"LS", u"NAME", EFI_SUCCESS, u"ls - lists files\r\n"},
      {"the last element of a path", kLsPage, u"fs0:\\bin/ls", u"NAME", EFI_SUCCESS, u"ls - lists files\r\n"},
      {"a command beginning with the page's name", kLsPage, u"lsx", u"NAME", EFI_SUCCESS,
       u"ls - lists files\r\n"},
      {"a command shorter than the page's name", kLsPage, u"l", u"NAME", EFI_NOT_FOUND, u"(null)"},
      {"an empty file", u"", u"ls", nullptr, EFI_NOT_FOUND, u"(null)"},
      {"no title", u".SH NAME\nls\n", u"ls", nullptr, EFI_NOT_FOUND, u"(null)"},
      {"a title whose name ends the line", u".TH ls\n.SH NAME\nls\n", u"ls", nullptr, EFI_NOT_FOUND, u"(null)"},
      {"a title without sections", u".TH ls 0\nls lists\n", u"ls", nullptr, EFI_NOT_FOUND, u"(null)"},
      {"a section without body", u".TH ls 0\n.SH NAME\n", u"ls", nullptr, EFI_NOT_FOUND, u"(null)"},
      {"indented title, CR LF, no final line end", u" \t.TH ls 1\r\n.SH NAME  \r\nbody\r\n.SH X\r\nend",
       u"ls", u"NAME,X", EFI_SUCCESS, u"body\r\nend\r\n"},
      {"a head needs a blank after .SH", u".TH ls 0\n.SH NAME\n.SHOW x\n", u"ls", nullptr, EFI_SUCCESS,
       u".SHOW x\r\n"},
      {"a long line is cut and the next one read",
       u".TH ls 0\n.SH NAME\n" + Long + u"\nnext\n", u"ls", nullptr, EFI_SUCCESS,
       Long.substr(0, 511) + u"\r\nnext\r\n"},
  };
  for (const PageCase &Case : Cases) {
    // Both encodings share one expected text, so the result must not depend on how the file is
    // stored.
    for (bool Unicode : {false, true}) {
      std::u16string Text;
      EFI_STATUS Status =
          Read(Unicode ? Ucs2File(Case.Page) : AsciiFile(Case.Page), Case.Command, Case.Sections, Text);
      EXPECT_EQ(Status, Case.Status) << Case.What << (Unicode ? " (UCS-2)" : " (ASCII)");
      EXPECT_EQ(Text, Case.Text) << Case.What << (Unicode ? " (UCS-2)" : " (ASCII)");
    }
  }
}

TEST_F(HelpPage, SectionsAppendToAGrowingTextAndRefuseBadArguments) {
  // There is no .TH line because the title step is skipped here; the section reader starts at the
  // top of the file and is told the encoding.
  WriteFile("fs0/work/page.man", AsciiFile(u".SH NAME\nmore\n"));
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Shell.OpenFileByName(u"page.man", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // The starting text is in pool because the reader may have to replace it with a larger buffer
  // through &Help.
  CHAR16 *Help = (CHAR16 *)PoolAllocCopy(sizeof(u"first\r\n"), u"first\r\n");
  // Size counts bytes with the terminator: 7 characters and the null make 16. With "more" and its
  // line end added the text needs 28.
  UINTN Size = sizeof(u"first\r\n");
  EXPECT_EQ(ShellManFindSections(Handle, nullptr, &Help, &Size, TRUE), EFI_SUCCESS);
  EXPECT_GE(Size, StrSize(Help));
  EXPECT_EQ(TakeText(Help), u"first\r\nmore\r\n");

  CHAR16 *None = nullptr;
  UINTN Zero = 0, Some = 8;
  BOOLEAN Ascii = FALSE;
  EXPECT_EQ(ShellManFindSections(nullptr, nullptr, &None, &Zero, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManFindSections(Handle, nullptr, nullptr, &Zero, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManFindTitle(nullptr, u"ls", &Ascii), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManFindTitle(Handle, nullptr, &Ascii), EFI_INVALID_PARAMETER);
  // Has to stay ahead of the next call, which records an assertion; the four refusals above must
  // record none.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  // A null buffer with a size of 8 contradicts itself, so this is refused with an assertion as
  // well as a status.
  EXPECT_EQ(ShellManFindSections(Handle, nullptr, &None, &Some, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  Shell.CloseFile(Handle);
}

}  // namespace
