// The binding and file side of the shell library under an older shell:
// a fixture of its environment and interface protocols over a host folder,
// so paths, file lists, lines, arguments and the file owner go the fallback
// way. The path text routines need no shell.
#include <Host/Storage.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Protocol/ShellOldInterfaces.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "LibraryTest.h"

// Exercises the shell library's file, path, list, line and ownership calls on real files in a
// temporary folder that is published as a volume. SetUp installs gEnvironment and gInterface on a
// new image handle, and the callbacks in gEnvironment answer for the folder behind gFolder. A test
// writes its files, binds with ShellLibLocateProtocols and only then makes library calls. gMatches
// and gBadSignature steer what the file-list callback produces, and SetUp resets them for each
// test of that fixture.
VOID SortLibForgetProtocols(VOID);

namespace {

namespace fs = std::filesystem;

EFI_HANDLE gFolder = nullptr;
std::vector<std::u16string> gMatches;  // names FileMetaArg hands out
// When set, FileMetaArg stamps its entries with signature 0, while their files still open
// normally.
bool gBadSignature = false;

// Opens the volume's root, opens Path from there and closes the root again; the file handle stays
// valid without it. The caller owns the returned handle, which is null when the open fails.
EFI_FILE_PROTOCOL *OpenOnFolder(const std::u16string &Path, UINT64 Mode) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  gBS->HandleProtocol(gFolder, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
  Volume->OpenVolume(Volume, &Root);
  EFI_STATUS Status = Root->Open(Root, &File, (CHAR16 *)Path.c_str(), Mode, 0);
  Root->Close(Root);
  return EFI_ERROR(Status) ? nullptr : File;
}

// "fs0:" names the folder; the rest is a path on it.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NameToPath(CHAR16 *Path) {
  std::u16string Text(Path);
  if (Text.rfind(u"fs0:", 0) != 0) {
    return nullptr;
  }
  // "fs0:\a\note.txt" leaves "\a\note.txt". A bare "fs0:" leaves nothing, and then the root is
  // meant.
  std::u16string Rest = Text.substr(4);
  if (Rest.empty()) {
    Rest = u"\\";
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  gBS->HandleProtocol(gFolder, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&Device);
  return BuildFileDevicePath(gFolder, Rest.c_str());
}

// Ignores the pattern it is given and appends one entry for each name in gMatches. A name without
// a file still gets an entry, with a null Handle and EFI_NOT_FOUND, so the library has to sort it
// out itself.
EFI_STATUS EFIAPI FileMetaArg(CHAR16 *, LIST_LINK *ListHead) {
  for (const std::u16string &Name : gMatches) {
    auto *Arg = (SHELL_OLD_FILE_ARG *)PoolAllocZero(sizeof(SHELL_OLD_FILE_ARG));
    Arg->Signature = gBadSignature ? 0 : SHELL_OLD_FILE_ARG_SIGNATURE;
    Arg->Handle = OpenOnFolder(u"\\" + Name, EFI_FILE_MODE_READ);
    Arg->Status = Arg->Handle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    std::u16string Full = u"fs0:\\" + Name;
    // Sizes are in bytes, two for each character and two for the terminator: "fs0:\one.txt" has 12
    // characters and takes 26 bytes.
    Arg->FullName = (CHAR16 *)PoolAllocCopy((Full.size() + 1) * 2, Full.c_str());
    Arg->FileName = (CHAR16 *)PoolAllocCopy((Name.size() + 1) * 2, Name.c_str());
    Arg->Info = Arg->Handle != nullptr ? EfiFileGetInfo(Arg->Handle) : nullptr;
    LinkAtListBack(ListHead, &Arg->Link);
  }
  return EFI_SUCCESS;
}

// Releases what FileMetaArg allocated. The link lies inside the entry, so it is taken off the list
// before the entry is freed. A Handle still set in an entry is closed here, so code that wants to
// keep one must clear the field first.
EFI_STATUS EFIAPI FreeFileList(LIST_LINK *ListHead) {
  while (!IsListEmpty(ListHead)) {
    auto *Arg = BASE_CR(GetFirstNode(ListHead), SHELL_OLD_FILE_ARG, Link);
    UnlinkListEntry(&Arg->Link);
    if (Arg->Handle != nullptr) {
      Arg->Handle->Close(Arg->Handle);
    }
    PoolFree(Arg->FullName);
    PoolFree(Arg->FileName);
    if (Arg->Info != nullptr) {
      PoolFree(Arg->Info);
    }
    PoolFree(Arg);
  }
  return EFI_SUCCESS;
}

// Knows a current directory for "fs1:" alone and answers null otherwise. The result is a pool copy
// that the receiver must free, unlike the text from GetEnv.
CHAR16 *EFIAPI CurDir(CHAR16 *Device) {
  static char16_t Fs1[] = u"fs1:\\d";
  return Device != nullptr && std::u16string(Device) == u"fs1:" ? (CHAR16 *)PoolAllocCopy(sizeof(Fs1), Fs1)
                                                                 : nullptr;
}
// Returns static text, which the receiver must not free. "cwd" puts the tests in fs0:\a, and
// "path" gives fs0:\bin as the place to search.
CHAR16 *EFIAPI GetEnv(CHAR16 *Name) {
  static char16_t Cwd[] = u"fs0:\\a";
  static char16_t Path[] = u"fs0:\\bin";
  std::u16string N(Name);
  return N == u"cwd" ? (CHAR16 *)Cwd : N == u"path" ? (CHAR16 *)Path : nullptr;
}
BOOLEAN EFIAPI NoBreak() { return FALSE; }

// The initialisers are positional, so their order must follow the members of
// EFI_SHELL_ENVIRONMENT2. The table is shared by all tests and SetUp does not restore it.
EFI_SHELL_ENVIRONMENT2 gEnvironment = {SHELL_ENVIRONMENT2_SIGNATURE_GUID, NameToPath, FileMetaArg, FreeFileList,
                                       CurDir, GetEnv, NoBreak};
CHAR16 gArg0[] = u"cmd", gArg1[] = u"-x", gArg2[] = u"word";
CHAR16 *gArgv[] = {gArg0, gArg1, gArg2};
EFI_SHELL_INTERFACE gInterface = {};

class ShellLibFilesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    SortLibForgetProtocols();
    DevicePathLibConstructor(nullptr, gST);
    // The process id keeps test programs that run at the same time out of each other's folder, and
    // the removal below clears what an earlier run with that id left.
    Dir = fs::temp_directory_path() / ("shelllib-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "a");
    fs::create_directories(Dir / "bin");
    std::string Problem;
    gFolder = Host::Storage::AddFolder(Dir.string(), Problem);
    ASSERT_NE(gFolder, nullptr) << Problem;
    gMatches.clear();
    gBadSignature = false;
    gInterface = EFI_SHELL_INTERFACE{};
    gInterface.Argv = gArgv;
    gInterface.Argc = 3;
    // A null handle makes the first install create a new one; the second then adds its protocol to
    // that same handle.
    Image = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gShellInterfaceProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &gInterface),
              EFI_SUCCESS);
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, (EFI_GUID *)&gShellEnvironment2ProtocolGuid,
                                            EFI_NATIVE_INTERFACE, &gEnvironment),
              EFI_SUCCESS);
    gImageHandle = Image;
    ShellLibClearProtocols();
    // Taken last, so pool used by the steps above is already part of the baseline.
    Baseline = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    // The binding is released while the image handle still exists, before the base fixture takes
    // its platform down.
    ShellLibReleaseProtocols(Image);
    SortLibForgetProtocols();
    fs::remove_all(Dir);
    LibraryTest::TearDown();
  }
  void Write(const std::string &Name, const std::string &Bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the library opens it. Binary mode keeps "\r\n" and the wide text as given.
    std::ofstream(Dir / Name, std::ios::binary) << Bytes;
  }
  // Copies a pool string and frees it, so results can be compared in one expression. Null becomes
  // "(null)", which keeps the end of a file apart from an empty line.
  static std::u16string Take(CHAR16 *Text) {
    std::u16string Result = Text != nullptr ? std::u16string(Text) : u"(null)";
    if (Text != nullptr) {
      PoolFree(Text);
    }
    return Result;
  }

  fs::path Dir;
  EFI_HANDLE Image = nullptr;
};

class ShellLibPaths : public LibraryTest {};

TEST_F(ShellLibPaths, CanonicalizeAndDropLastElement) {
  struct {
    const char16_t *In, *Out;
  } Canonical[] = {
      {u"fs0:/a/./b/../c", u"fs0:\\a\\c"}, {u"fs0:\\a\\..", u"fs0:\\"}, {u"fs0:\\\\a", u"fs0:\\a"},
      {u"fs0:\\a\\.", u"fs0:\\a\\"},      {u"fs0:\\a\\b\\..\\..\\c", u"fs0:\\c"},
  };
  for (const auto &C : Canonical) {
    std::u16string Path(C.In);
    PathCanonicalize((CHAR16 *)Path.data());
    // The routine shortens the text in place while the string object keeps its old length. Going
    // through c_str() stops at the new terminator; comparing Path itself would include the
    // leftover characters.
    EXPECT_EQ(std::u16string(Path.c_str()), C.Out);
  }
  struct {
    const char16_t *In, *Out;
    bool Cut;
  } Drops[] = {{u"fs0:\\a\\b", u"fs0:\\a\\", true},
               {u"fs0:\\a\\", u"fs0:\\", true},
               {u"fs0:a", u"fs0:", true},
               {u"abc", u"abc", false}};
  // The cut comes after the last '\' or ':' that leaves something to remove: "fs0:\a\" loses "a\",
  // and "fs0:a" goes back to "fs0:". With neither character, as in "abc", the text stays and the
  // answer is FALSE.
  for (const auto &D : Drops) {
    std::u16string Path(D.In);
    EXPECT_EQ(PathDropLastElement((CHAR16 *)Path.data()), D.Cut);
    EXPECT_EQ(std::u16string(Path.c_str()), D.Out);
  }
  EXPECT_EQ(PathCanonicalize(nullptr), nullptr);
}

TEST_F(ShellLibPaths, StrnCatReallocGrows) {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  ASSERT_NE(StrnCatRealloc(&Text, &Size, u"abc", 0), nullptr);
  // A count of 0 above appended the whole source; here 2 takes only "de". The five characters and
  // their terminator need 12 bytes, the least Size may report.
  ASSERT_NE(StrnCatRealloc(&Text, &Size, u"defgh", 2), nullptr);
  EXPECT_EQ(std::u16string(Text), u"abcde");
  EXPECT_GE(Size, 12u);
  EXPECT_EQ(StrnCatRealloc(&Text, &Size, nullptr, 0), Text);
  PoolFree(Text);
}

TEST_F(ShellLibFilesTest, BindsToAnOlderShellAndParsesItsArguments) {
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
  // Stays null after a successful bind, which shows that the calls below go through the older
  // interfaces.
  EXPECT_EQ(gEfiShellProtocol, nullptr);
  const SHELL_OPTION_SPEC Table[] = {{u"-x", OptionFlag}, {nullptr, OptionKindEnd}};
  SHELL_ARG_PACKAGE *Package = nullptr;
  ASSERT_EQ(ShellArgsParse(Table, &Package, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(ShellArgsHasFlag(Package, u"-x"));
  EXPECT_EQ(std::u16string(ShellArgsPositional(Package, 1)), u"word");
  ShellArgsFree(Package);
  EXPECT_EQ(std::u16string(ShellQueryEnv(u"cwd")), u"fs0:\\a");
  // A wrong signature is not an environment of this revision.
  ShellLibReleaseProtocols(Image);
  // Flipping one bit spoils the signature and flipping it again restores it. The check between
  // them is an EXPECT, so a failure there still lets the shared table be restored for later tests.
  gEnvironment.Signature.Data1 ^= 1;
  EXPECT_EQ(ShellLibLocateProtocols(), EFI_NOT_FOUND);
  gEnvironment.Signature.Data1 ^= 1;
}

TEST_F(ShellLibFilesTest, OpensAndTestsPathsThroughTheOlderShell) {
  Write("a/note.txt", "hello");
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(ShellOpenPath(u"fs0:\\a\\note.txt", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  char Bytes[16] = {};
  // Holds the room in the buffer going in, 16 bytes, and the bytes read coming out, 5 for "hello".
  UINTN Size = sizeof(Bytes);
  EXPECT_EQ(ShellHandleRead(File, &Size, Bytes), EFI_SUCCESS);
  EXPECT_EQ(std::string(Bytes, Size), "hello");
  EXPECT_EQ(ShellHandleClose(&File), EFI_SUCCESS);
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\a\\note.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\a"), EFI_NOT_FOUND) << "a directory";
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\a"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\a\\note.txt"), EFI_NOT_FOUND);
  // NameToPath knows no "other:", so this success cannot come from opening the directory. The next
  // line shows what an unknown volume gives when an open is needed.
  EXPECT_EQ(ShellPathIsDirectory(u"other:\\"), EFI_SUCCESS) << "only '\\' at the end: a volume";
  EXPECT_EQ(ShellOpenPath(u"elsewhere:\\x", &File, EFI_FILE_MODE_READ), EFI_DEVICE_ERROR);
}

TEST_F(ShellLibFilesTest, FullPathsAndFindingCommandFiles) {
  Write("a/startup.nsh", "echo");
  Write("a/startup.efi", "MZ");
  Write("bin/tool.efi", "MZ");
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
  // A plain name is joined to "cwd", fs0:\a. A name starting with '\' keeps only the volume from
  // it, and one naming fs1: is joined to the directory CurDir reports.
  EXPECT_EQ(Take(ShellMakeFullPath(u"b")), u"fs0:\\a\\b");
  EXPECT_EQ(Take(ShellMakeFullPath(u"\\b")), u"fs0:\\b");
  EXPECT_EQ(Take(ShellMakeFullPath(u"fs1:x")), u"fs1:\\d\\x");
  // Both startup files exist, so the result shows that NSH is tried before EFI. The extension
  // comes back in the library's upper case although the file on disk has it in lower case. "tool"
  // is not in fs0:\a and is found through "path".
  EXPECT_EQ(Take(ShellLocateFileTryExtensions(u"startup")), u"fs0:\\a\\startup.NSH");
  EXPECT_EQ(Take(ShellLocateFileTryExtensions(u"tool")), u"fs0:\\bin\\tool.EFI");
  EXPECT_EQ(Take(ShellLocateFile(u"nothing")), u"(null)");
}

TEST_F(ShellLibFilesTest, FileListsFromTheOlderShell) {
  Write("one.txt", "1");
  Write("two.txt", "22");
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
  // The name in the middle has no file, so its entry arrives without a handle and must be missing
  // from the list, with the order of the other two kept.
  gMatches = {u"one.txt", u"missing.txt", u"two.txt"};
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(ShellGlobOpen(u"\"fs0:\\*.txt\"", EFI_FILE_MODE_READ, &List), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
    auto *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    Names.push_back(Entry->FullName);
    EXPECT_NE(Entry->Handle, nullptr);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"fs0:\\one.txt", u"fs0:\\two.txt"}));
  EXPECT_EQ(ShellGlobClose(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);

  gMatches.clear();
  EXPECT_EQ(ShellGlobOpen(u"fs0:\\*.none", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  // The file exists and opens, so only the signature can be the reason for refusing it. With no
  // entry left, the result is EFI_NOT_FOUND and a null list, as for no match.
  gMatches = {u"one.txt"};
  gBadSignature = true;
  EXPECT_EQ(ShellGlobOpen(u"fs0:\\*.txt", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND) << "a bad entry is no file";
  EXPECT_EQ(List, nullptr);
}

TEST_F(ShellLibFilesTest, ReadsLinesOfBothKinds) {
  Write("ascii.txt", "a\r\n\r\nb");
  // The length is given explicitly for the two bytes of the byte order mark, FF FE. Each character
  // follows as its own byte and a zero, which is UCS-2 with the low byte first.
  std::string Wide("\xFF\xFE", 2);
  for (char C : std::string("x1\r\ny2")) {
    Wide += C;
    Wide += '\0';
  }
  Write("wide.txt", Wide);
  Write("long.txt", "0123456789\nz\n");
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);

  SHELL_FILE_HANDLE File = nullptr;
  BOOLEAN Ascii = FALSE;
  ASSERT_EQ(ShellOpenPath(u"fs0:\\ascii.txt", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(Take(ShellFileHandleReadLineAlloc(File, &Ascii)), u"a");
  EXPECT_TRUE(Ascii);
  // The empty second line comes back as an empty string, not null; null is kept for the end of the
  // file.
  EXPECT_EQ(Take(ShellFileHandleReadLineAlloc(File, &Ascii)), u"");
  EXPECT_EQ(Take(ShellFileHandleReadLineAlloc(File, &Ascii)), u"b") << "a last line without a line feed";
  EXPECT_EQ(Take(ShellFileHandleReadLineAlloc(File, &Ascii)), u"(null)");
  ShellHandleClose(&File);

  ASSERT_EQ(ShellOpenPath(u"fs0:\\wide.txt", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(Take(ShellFileHandleReadLineAlloc(File, &Ascii)), u"x1");
  EXPECT_FALSE(Ascii);
  EXPECT_EQ(Take(ShellFileHandleReadLineAlloc(File, &Ascii)), u"y2");
  ShellHandleClose(&File);

  ASSERT_EQ(ShellOpenPath(u"fs0:\\long.txt", &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // Room for five characters and a terminator, 12 bytes. The line has ten characters, so the call
  // asks for 11 * 2 = 22 bytes.
  CHAR16 Small[6];
  UINTN Size = sizeof(Small);
  EXPECT_EQ(ShellFileHandleReadLine(File, Small, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 22u);
  // Starts at a value that is not the expected one, so the 0 below must have been written by the
  // call. The file position has to return to the line's start, or the second read with a larger
  // buffer would miss text.
  UINT64 Position = 99;
  ShellHandleGetPosition(File, &Position);
  EXPECT_EQ(Position, 0u) << "back at the line's start";
  CHAR16 Room[16];
  Size = sizeof(Room);
  EXPECT_EQ(ShellFileHandleReadLine(File, Room, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Room), u"0123456789");
  ShellHandleClose(&File);
}

EFI_SHELL_CLOSE_FILE gBoundClose;
std::vector<SHELL_FILE_HANDLE> gClosed;

// Records the handle and then really closes it, so gClosed shows both how often and in what order
// handles were closed.
EFI_STATUS EFIAPI CountingClose(SHELL_FILE_HANDLE Handle) {
  gClosed.push_back(Handle);
  return gBoundClose(Handle);
}

TEST_F(ShellLibFilesTest, FileOwnerClosesEachHandleOnceThroughTheBoundShell) {
  Write("a/one.txt", "1");
  Write("a/two.txt", "2");
  ASSERT_EQ(ShellLibLocateProtocols(), EFI_SUCCESS);
  // The close function is saved and replaced after binding, and put back at the end because
  // gShellFileOps outlives the test.
  gBoundClose = gShellFileOps.CloseFile;
  gShellFileOps.CloseFile = CountingClose;
  gClosed.clear();
  SHELL_FILE_HANDLE One = nullptr, Two = nullptr, Kept = nullptr;
  {
    ShellFileOwner First;
    ASSERT_EQ(ShellOpenPath(u"fs0:\\a\\one.txt", First.Out(), EFI_FILE_MODE_READ), EFI_SUCCESS);
    One = First.Get();
    ShellFileOwner Second;
    ASSERT_EQ(ShellOpenPath(u"fs0:\\a\\two.txt", Second.Out(), EFI_FILE_MODE_READ), EFI_SUCCESS);
    Two = Second.Get();
    ShellFileOwner Moved(std::move(First));
    EXPECT_EQ(First.Get(), nullptr);
    // Second held Two, which is closed before it takes over One. First and Moved are now both
    // empty.
    Second = std::move(Moved);
    EXPECT_EQ(gClosed, std::vector<SHELL_FILE_HANDLE>{Two}) << "the handle moved over is closed";
    Second.Reset(One);
    EXPECT_EQ(gClosed.size(), 1u) << "taking the handle it holds closes nothing";
    // Out() gives up the handle already held, so One is closed here and the new handle takes its
    // place.
    ASSERT_EQ(ShellOpenPath(u"fs0:\\a\\two.txt", Second.Out(), EFI_FILE_MODE_READ), EFI_SUCCESS);
    EXPECT_EQ(gClosed, (std::vector<SHELL_FILE_HANDLE>{Two, One})) << "an open into a full owner";
    // Release hands over the handle without closing it. All the owners are empty when the block
    // ends, so their destructors must add nothing to gClosed.
    Kept = Second.Release();
    ShellFileOwner Empty;
  }
  EXPECT_EQ(gClosed, (std::vector<SHELL_FILE_HANDLE>{Two, One}));
  ShellFileOwner Last(Kept);
  // Close empties the owner, so the second call finds no handle and reports EFI_INVALID_PARAMETER,
  // and the destructor has nothing left to close.
  EXPECT_EQ(Last.Close(), EFI_SUCCESS);
  EXPECT_EQ(Last.Close(), EFI_INVALID_PARAMETER) << "an empty owner";
  EXPECT_EQ(gClosed, (std::vector<SHELL_FILE_HANDLE>{Two, One, Kept}));
  gShellFileOps.CloseFile = gBoundClose;
}

}  // namespace
