// Tab completion over a host folder, through a file search of the test's
// own that lists a folder's names by prefix: the patterns it is given,
// directories only after "cd", quoted names with blanks, cycling, the
// line's room, patterns longer than the caller's buffer, and pool failures.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LineEditorFixture.h"

namespace {

namespace fs = std::filesystem;

fs::path gRoot;                        // "fs0:\" on the host
std::u16string gCurDir;                // what GetCurDir hands out
std::vector<std::u16string> gPatterns; // every pattern searched for
UINT64 gFailAfterFind = 0;             // an allocation to fail after a search

std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

char16_t Lower(char16_t Char) { return Char >= u'A' && Char <= u'Z' ? Char - u'A' + u'a' : Char; }

EFI_SHELL_FILE_INFO *NewInfo(const std::u16string &FullName, const std::u16string &FileName, bool Directory) {
  auto *Entry = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
  Entry->FullName = (CHAR16 *)PoolAllocCopy((FullName.size() + 1) * 2, FullName.c_str());
  Entry->FileName = (CHAR16 *)PoolAllocCopy((FileName.size() + 1) * 2, FileName.c_str());
  Entry->Info = (EFI_FILE_INFO *)PoolAllocZero(sizeof(EFI_FILE_INFO));
  Entry->Info->Size = sizeof(EFI_FILE_INFO);
  Entry->Info->Attribute = Directory ? EFI_FILE_DIRECTORY : 0;
  return Entry;
}

// "fs0:\dir\pre*": the names in dir that start with pre, in name order,
// after "." and "..".
EFI_STATUS EFIAPI FakeFindFiles(const CHAR16 *Pattern, EFI_SHELL_FILE_INFO **List) {
  std::u16string Text((const char16_t *)Pattern);
  gPatterns.push_back(Text);
  if (Text.rfind(u"fs0:", 0) != 0 || Text.back() != u'*') {
    return EFI_INVALID_PARAMETER;
  }
  size_t Cut = Text.rfind(u'\\');
  std::u16string Dir = Text.substr(4, Cut - 4 + 1);
  std::u16string Prefix = Text.substr(Cut + 1, Text.size() - Cut - 2);
  std::string HostDir = Narrow(Dir);
  for (char &Char : HostDir) {
    Char = Char == '\\' ? '/' : Char;
  }
  std::error_code Error;
  std::vector<std::string> Names;
  for (const auto &Item : fs::directory_iterator(gRoot / HostDir.substr(1), Error)) {
    Names.push_back(Item.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  Names.insert(Names.begin(), {".", ".."});
  auto *Head = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
  InitEmptyList(&Head->Link);
  for (const std::string &Name : Names) {
    std::u16string WideName = Wide(Name);
    bool Match = WideName.size() >= Prefix.size();
    for (size_t Index = 0; Match && Index < Prefix.size(); Index++) {
      Match = Lower(WideName[Index]) == Lower(Prefix[Index]);
    }
    if (Match) {
      bool Directory = Name == "." || Name == ".." || fs::is_directory(gRoot / HostDir.substr(1) / Name);
      LinkAtListBack(&Head->Link, &NewInfo(u"fs0:" + Dir + WideName, WideName, Directory)->Link);
    }
  }
  *List = Head;
  if (gFailAfterFind != 0) {
    Host::Memory::FailAllocation(gFailAfterFind);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreeFileList(EFI_SHELL_FILE_INFO **List) {
  if (List == nullptr || *List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*List)->Link;
  while (!IsListEmpty(Head)) {
    auto *Entry = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Entry->Link);
    PoolFree((VOID *)Entry->FullName);
    PoolFree((VOID *)Entry->FileName);
    PoolFree(Entry->Info);
    PoolFree(Entry);
  }
  PoolFree(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

const CHAR16 *EFIAPI FakeGetCurDir(const CHAR16 *Map) {
  EXPECT_EQ(Map, nullptr);
  return gCurDir.empty() ? nullptr : (const CHAR16 *)gCurDir.c_str();
}

// The directory test goes to the host folder behind the full name.
EFI_STATUS FakeIsDirectory(const CHAR16 *FullName) {
  std::string Path = Narrow(std::u16string((const char16_t *)FullName).substr(4));
  for (char &Char : Path) {
    Char = Char == '\\' ? '/' : Char;
  }
  return fs::is_directory(gRoot / Path.substr(1)) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

class LineComplete : public LineEditorFixture {
 protected:
  void SetUp() override {
    gRoot = fs::temp_directory_path() / ("lineedit-" + std::to_string(::getpid()));
    fs::remove_all(gRoot);
    for (const char *Dir : {"work/etc", "work/emu dir", "work/sub", "eroot", "Extra"}) {
      fs::create_directories(gRoot / Dir);
    }
    for (const char *File : {"work/eggs.txt", "work/exe.efi", "work/other.txt", "work/sub/elf.txt", "edge.txt"}) {
      std::ofstream(gRoot / File) << "x";
    }
    gCurDir = u"fs0:\\work";
    gPatterns.clear();
    gFailAfterFind = 0;
    LineEditorFixture::SetUp();
  }
  void TearDown() override {
    LineEditorFixture::TearDown();
    fs::remove_all(gRoot);
  }
  // One read of Keys with the search bound; Size is the buffer's.
  std::u16string Complete(const std::string &Keys, UINTN Size = 512) {
    Finish();
    Start("");
    Services.GetCurDir = FakeGetCurDir;
    Services.FindFiles = FakeFindFiles;
    Services.FreeFileList = FakeFreeFileList;
    Services.PathIsDirectory = FakeIsDirectory;
    Rebind();
    gPatterns.clear();
    std::u16string Line;
    ProbeScope Scope(Keys);
    EXPECT_EQ(Read(Line, Size), EFI_SUCCESS) << Keys;
    FreeHistory();
    return Line;
  }
};

TEST_F(LineComplete, TabOffersTheNamesOfTheLastWordInTurn) {
  struct {
    const char *Keys;
    const char16_t *Line;
    const char16_t *Pattern;
  } Cases[] = {
      {"type e\t", u"type eggs.txt", u"fs0:\\work\\e*"},
      {"type e\t\t", u"type \"emu dir\"", u"fs0:\\work\\e*"},
      {"type e\t\t\t", u"type etc", u"fs0:\\work\\e*"},
      {"type e\t\t\t\t", u"type exe.efi", u"fs0:\\work\\e*"},
      {"type e\t\t\t\t\t", u"type eggs.txt", u"fs0:\\work\\e*"},
      {"type E\t", u"type eggs.txt", u"fs0:\\work\\E*"},
      // Only directories after "cd", in either case, after leading blanks.
      {"cd e\t", u"cd \"emu dir\"", u"fs0:\\work\\e*"},
      {"cd e\t\t", u"cd etc", u"fs0:\\work\\e*"},
      {"  CD e\t\t\t", u"  CD \"emu dir\"", u"fs0:\\work\\e*"},
      {"cd fs0:\\\\e\t", u"cd fs0:\\Extra", u"fs0:\\e*"},
      {"cd fs0:\\\\e\t\t", u"cd fs0:\\eroot", u"fs0:\\e*"},
      // A word from the root takes the current map; a path within the
      // current directory keeps its directories.
      {"type \\\\ed\t", u"type \\edge.txt", u"fs0:\\ed*"},
      {"type sub\\\\e\t", u"type sub\\elf.txt", u"fs0:\\work\\sub\\e*"},
      // A quoted word: its blank does not start a new word.
      {"type \"emu d\t", u"type \"emu dir\"", u"fs0:\\work\\emu d*"},
      // Nothing found, or only "." and "..": the line stays.
      {"type x\t", u"type x", u"fs0:\\work\\x*"},
      {"cd eg\t", u"cd eg", u"fs0:\\work\\eg*"},
      {"type .\t", u"type .", u"fs0:\\work\\.*"},
      // Another key ends the completion; a Tab then starts a new one.
      {"type e\tX\t", u"type eggs.txtX", u"fs0:\\work\\eggs.txtX*"},
      {"type e\t\b\t", u"type eggs.txt", u"fs0:\\work\\eggs.tx*"},
      // An empty line lists the current directory.
      {"\t\t", u"\"emu dir\"", u"fs0:\\work\\*"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Complete(C.Keys), C.Line) << C.Keys;
    EXPECT_EQ(Row(0), u"Shell> " + std::u16string(C.Line)) << C.Keys;
    EXPECT_EQ(Probe().Column, 7 + std::u16string(C.Line).size()) << C.Keys;
    ASSERT_FALSE(gPatterns.empty()) << C.Keys;
    EXPECT_EQ(gPatterns.back(), C.Pattern) << C.Keys;
  }
}

TEST_F(LineComplete, CompletionGoesNoFurtherThanTheLine) {
  // Room for 11 characters: the quoted name is cut.
  EXPECT_EQ(Complete("type e\t\t", 24), u"type \"emu d");
  // A shorter name blanks what the longer one left.
  EXPECT_EQ(Complete("type e\t\t\t", 512), u"type etc");
  EXPECT_EQ(Row(0), u"Shell> type etc");
}

TEST_F(LineComplete, PatternIsSizedFromItsPartsNotTheBuffer) {
  // A current directory far longer than the caller's buffer.
  gCurDir = u"fs0:\\" + std::u16string(3000, u'd');
  EXPECT_EQ(Complete("type e\t", 32), u"type e");
  ASSERT_EQ(gPatterns.size(), 1u);
  EXPECT_EQ(gPatterns[0], u"fs0:\\" + std::u16string(3000, u'd') + u"\\e*");

  struct {
    const char16_t *Line;
    const char16_t *CurDir;
    const char16_t *Pattern;
    UINTN Start;
  } Cases[] = {
      {u"ls", u"fs0:\\", u"fs0:\\ls*", 0},
      {u"ls a\\b", u"fs0:\\w", u"fs0:\\w\\a\\b*", 5},
      {u"ls \\a", u"fs12:\\w\\x", u"fs12:\\a*", 4},
      {u"ls fs1:a", u"fs0:\\w", u"fs1:a*", 7},
      {u"ls a", nullptr, u"a*", 3},
      {u"ls \\a", nullptr, u"\\a*", 4},
      {u"ls \"a b\"", u"fs0:\\w", u"fs0:\\w\\a b*", 3},
      {u"", u"fs0:\\w", u"fs0:\\w\\*", 0},
  };
  for (const auto &C : Cases) {
    std::u16string Line = C.Line;
    UINTN Start = 99;
    CHAR16 *Pattern = LineEditCompletionPattern((const CHAR16 *)Line.c_str(), Line.size(), (const CHAR16 *)C.CurDir, &Start);
    ASSERT_NE(Pattern, nullptr);
    EXPECT_EQ(std::u16string((const char16_t *)Pattern), C.Pattern) << Narrow(Line);
    EXPECT_EQ(Start, C.Start) << Narrow(Line);
    PoolFree(Pattern);
  }
}

TEST_F(LineComplete, WithoutTheSearchOrWithoutPoolTabDoesNothing) {
  std::u16string Line;
  {
    ProbeScope Unbound("type e\t");
    ASSERT_EQ(Read(Line), EFI_SUCCESS);
    EXPECT_EQ(Line, u"type e");
    FreeHistory();
  }

  // The pattern, the head of the dropped entries, the completed name.
  for (UINT64 Failing : {1, 2, 3}) {
    Finish();
    Start("");
    Services.GetCurDir = FakeGetCurDir;
    Services.FindFiles = FakeFindFiles;
    Services.FreeFileList = FakeFreeFileList;
    Rebind();
    ProbeScope Scope("type e\t");
    if (Failing == 1) {
      Host::Memory::FailAllocation(1);
    } else {
      gFailAfterFind = Failing - 1;
    }
    ASSERT_EQ(Read(Line), EFI_SUCCESS);
    Host::Memory::FailAllocation(0);
    gFailAfterFind = 0;
    EXPECT_EQ(Line, u"type e") << Failing;
    FreeHistory();
  }
}

TEST_F(LineComplete, WithoutADirectoryTestTheEntryInfoDecides) {
  Finish();
  Start("");
  Services.GetCurDir = FakeGetCurDir;
  Services.FindFiles = FakeFindFiles;
  Services.FreeFileList = FakeFreeFileList;
  Rebind();
  ProbeScope Scope("cd e\t\t\t");
  std::u16string Line;
  ASSERT_EQ(Read(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"cd \"emu dir\"");
  FreeHistory();
}

}  // namespace
