// The shell's file members over host folders. A fake shell protocol answers
// the map members from a small table (fs0: and its second name HD0: over
// one folder; a second folder that no map names), and the host side checks
// what the members made.
#include <Host/Storage.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <ShellEnvStore.h>
#include <ShellFileOps.h>
#include <ShellStdFiles.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LibraryTest.h"

namespace {

namespace fs = std::filesystem;

// Runs the file members against a temporary host folder served as a volume, with a fake shell
// protocol answering for maps and the current directory. SetUp builds the folder tree, adds two
// volumes and one map node, and points the shell globals at the fakes. Each test then calls the
// members and compares handles, lists or the host's own view of the folder. TearDown expects the
// open-file list to be empty, so a registered handle has to be closed by the test that opened it.
// The last test replaces the volume with a hand-made directory fed from gRecords.
EFI_HANDLE gVolume = nullptr;    // fs0:
EFI_HANDLE gUnmapped = nullptr;  // no map name
// FakeGetCurDir returns this as it stands. SetUp points it at fs0:\sub, and a test sets nullptr to
// act as a shell without a current directory.
const CHAR16 *gCwd = nullptr;

// Returns the path installed on the handle, not a copy, so callers must not free it. NodesPath
// clones it before adding nodes.
EFI_DEVICE_PATH_PROTOCOL *VolumePath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&Path);
  return Path;
}

// Map names are matched with their colon and whatever their ASCII case: "fs0:" becomes "FS0:"
// before the comparison. Both known names lead to the same volume, and any other name gives
// nullptr.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI FakeDevicePathFromMap(const CHAR16 *Mapping) {
  std::u16string Name(Mapping);
  std::transform(Name.begin(), Name.end(), Name.begin(), [](char16_t C) { return C >= u'a' && C <= u'z' ? C - 32 : C; });
  return Name == u"FS0:" || Name == u"HD0:" ? VolumePath(gVolume) : nullptr;
}

// Moves the caller's pointer past the volume's path only when the volume is gVolume. For the
// second volume it answers nullptr, which is what makes its root open without a registration.
const CHAR16 *EFIAPI FakeMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  EFI_HANDLE Handle = nullptr;
  // LocateDevicePath advances the pointer it is given, so it works on a copy and the caller's
  // pointer stays put on a mismatch.
  EFI_DEVICE_PATH_PROTOCOL *Walk = *DevicePath;
  if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Walk, &Handle)) ||
      Handle != gVolume) {
    return nullptr;
  }
  *DevicePath = Walk;
  return u"fs0:;HD0:";
}

const CHAR16 *EFIAPI FakeGetCurDir(const CHAR16 *) { return gCwd; }

// Only its address matters: it is the expected handle for ">i", and elsewhere a non-null starting
// value that shows whether a failing call really clears its output. Its members are null, so
// nothing may be called through it.
EFI_FILE_PROTOCOL gStdIn = {};

// Turns a null pointer into visible text, so a comparison fails with a message instead of reading
// through null.
std::u16string Str(const CHAR16 *Text) { return Text != nullptr ? std::u16string(Text) : u"(null)"; }

// Widens byte by byte, which is right only for ASCII names such as those the fixture creates.
std::u16string U16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Collects names in sorted order, since a host folder is listed in no fixed order; expected values
// therefore have to be written sorted by character code. A null list gives an empty vector, so a
// failed search compares equal to an expectation of no names.
std::vector<std::u16string> Names(const EFI_SHELL_FILE_INFO *List, bool Full = true) {
  std::vector<std::u16string> Out;
  if (List == nullptr) {
    return Out;
  }
  // The walk starts after the head and stops on returning to it, because the head describes no
  // file.
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    auto *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    Out.push_back(Full ? Entry->FullName : Entry->FileName);
  }
  std::sort(Out.begin(), Out.end());
  return Out;
}

// The text of the only file-path node after the volume's own path, or
// "(other)" when the path is not that shape.
std::u16string FileNodeText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Walk = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Handle = nullptr;
  // LocateDevicePath leaves Walk at the first node after the volume's own path, and the remaining
  // checks need exactly one file-path node there before the end node.
  if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Walk, &Handle)) ||
      Handle != gVolume || DevicePathType(Walk) != MEDIA_DEVICE_PATH || DevicePathSubType(Walk) != MEDIA_FILEPATH_DP ||
      !IsDevicePathEnd(StepDevicePathNode(Walk))) {
    return u"(other)";
  }
  return (const CHAR16 *)((const UINT8 *)Walk + SIZE_OF_FILEPATH_DEVICE_PATH);
}

// A device path of the volume followed by one file-path node per name.
EFI_DEVICE_PATH_PROTOCOL *NodesPath(EFI_HANDLE Handle, const std::vector<std::u16string> &Nodes) {
  // With no names the result is just a clone of the volume's path. The caller frees the result in
  // either case.
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathClone(VolumePath(Handle));
  for (const std::u16string &Name : Nodes) {
    EFI_DEVICE_PATH_PROTOCOL *File = BuildFileDevicePath(nullptr, Name.c_str());
    // The join allocates a new path, so both inputs are freed on each round and the longer path
    // takes their place.
    EFI_DEVICE_PATH_PROTOCOL *Longer = DevicePathJoin(Path, File);
    PoolFree(Path);
    PoolFree(File);
    Path = Longer;
  }
  return Path;
}

// Holds the host folder and the fake shell for one test. Map is linked into the global
// ShellMapList while it lives inside this object, so it must be unlinked before the fixture goes
// away.
class FileOpsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Clears whatever an earlier test left in this global before the library set-up runs.
    ShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
    ASSERT_EQ(DevicePathLibConstructor(nullptr, gST), EFI_SUCCESS);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char Template[] = "/tmp/fileops-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Root = Template;
    fs::create_directory(Root + "/other");
    fs::create_directories(Root + "/sub/inner");
    fs::create_directory(Root + "/sub/.hidden");
    fs::create_directory(Root + "/empty");
    fs::create_directory(Root + "/second");
    for (const char *File : {"a.efi", "b.txt", "sub/x.efi", "sub/y.txt", "sub/inner/z.efi", "other/w.efi",
                             "second/s.efi"}) {
      std::ofstream(Root + "/" + File) << "data";
    }
    std::string Problem;
    gVolume = Host::Storage::AddFolder(Root, Problem);
    ASSERT_NE(gVolume, nullptr) << Problem;
    // This folder lies inside the first volume, so s.efi can be reached as fs0:\second\s.efi and
    // also from the root of a volume that has no map name.
    gUnmapped = Host::Storage::AddFolder(Root + "/second", Problem);
    ASSERT_NE(gUnmapped, nullptr) << Problem;
    // Turning a device path back into text walks ShellMapList directly, while the opposite
    // direction asks the protocol. Both therefore need an answer for fs0:, one from this node and
    // one from the fake members below.
    Map.DevicePath = VolumePath(gVolume);
    Map.MapName = (CHAR16 *)u"fs0:";
    LinkAtListBack(&ShellMapList, &Map.Link);
    Shell.GetDevicePathFromMap = FakeDevicePathFromMap;
    Shell.GetMapFromDevicePath = FakeMapFromDevicePath;
    Shell.GetCurDir = FakeGetCurDir;
    Parameters.StdIn = &gStdIn;
    gEfiShellProtocol = &Shell;
    gEfiShellParametersProtocol = &Parameters;
    // Relative names in the tests resolve under this directory unless a test changes it: "x.efi"
    // means fs0:\sub\x.efi.
    gCwd = u"fs0:\\sub";
  }
  void TearDown() override {
    UnlinkListEntry(&Map.Link);
    // Catches only registered handles. Files of the unmapped volume, variable files and handles
    // opened straight through the protocol are not on this list, so a leak of those goes unnoticed
    // here.
    EXPECT_TRUE(IsListEmpty(&ShellOpenFileList)) << "a handle stayed open";
    ShellCommandLibTearDown();
    gEfiShellProtocol = nullptr;
    gEfiShellParametersProtocol = nullptr;
    fs::remove_all(Root);
    LibraryTest::TearDown();
  }

  std::string Root;
  SHELL_MAP_NODE Map = {};
  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};

TEST_F(FileOpsTest, EntriesCopyTheirPartsAndCanonicaliseTheFullName) {
  // The buffer is viewed as an EFI_FILE_INFO with 64-bit fields, hence the alignment. The 16 spare
  // bytes make the record longer than its fixed part, and Size covers them.
  alignas(8) UINT8 Raw[SIZE_OF_EFI_FILE_INFO + 16] = {};
  auto *Info = (EFI_FILE_INFO *)Raw;
  Info->Size = sizeof(Raw);
  Info->FileSize = 42;
  // The joined text is fs0:\efi\.\boot/x.efi; canonicalising drops the "." element and turns the
  // slash into a backslash. FileName is checked separately because it stays as given.
  EFI_SHELL_FILE_INFO *Entry = ShellFileInfoCreate(u"fs0:\\efi\\.\\boot/", u"x.efi", nullptr, Info);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Str(Entry->FullName), u"fs0:\\efi\\boot\\x.efi");
  EXPECT_EQ(Str(Entry->FileName), u"x.efi");
  EXPECT_EQ(Entry->Status, EFI_SUCCESS);
  ASSERT_NE(Entry->Info, nullptr);
  // A different address with the same FileSize shows that the entry holds its own copy of the
  // record.
  EXPECT_NE(Entry->Info, Info);
  EXPECT_EQ(Entry->Info->FileSize, 42u);
  ShellFileInfoFree(Entry);

  Entry = ShellFileInfoCreate(nullptr, u"y", nullptr, nullptr);
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Str(Entry->FullName), u"y");
  EXPECT_EQ(Entry->Info, nullptr);
  ShellFileInfoFree(Entry);

  Info->Size = 4;  // shorter than its own fixed part
  EXPECT_EQ(ShellFileInfoCreate(nullptr, u"y", nullptr, Info), nullptr);
  EXPECT_EQ(ShellFileInfoCreate(nullptr, nullptr, nullptr, nullptr), nullptr);
}

// Covers both routes to a node: a path with a map name, and one completed from the current
// directory. For "\a.efi" under fs0:\sub\inner, the base is cut back to "fs0:\", the leading
// backslash is skipped, and the join gives "fs0:\a.efi", so the node reads "\a.efi". Under a bare
// "fs0:" the base gains a backslash before "x.efi" is added.
TEST_F(FileOpsTest, ShellPathsBecomeFilePathsOnTheirVolume) {
  struct Case {
    const CHAR16 *Path;
    const CHAR16 *Cwd;
    const char16_t *Node;  // nullptr: no device path
  } Cases[] = {
      {u"fs0:\\", nullptr, u"\\"},
      {u"fs0:x", nullptr, u"\\"},  // one character after the map name is the root
      {u"fs0:", nullptr, u"\\"},
      {u"fs0:\\x", nullptr, u"\\x"},
      {u"HD0:\\efi\\boot", nullptr, u"\\efi\\boot"},
      {u"x.efi", u"fs0:\\sub", u"\\sub\\x.efi"},
      {u"x.efi", u"fs0:", u"\\x.efi"},
      {u"\\a.efi", u"fs0:\\sub\\inner", u"\\a.efi"},
      {u"x", nullptr, nullptr},  // no current directory
      {u"zz:\\x", nullptr, nullptr},
  };
  for (const Case &C : Cases) {
    // A path that has a colon never asks for the current directory, so those cases leave it null.
    gCwd = C.Cwd;
    EFI_DEVICE_PATH_PROTOCOL *Path = EfiShellGetDevicePathFromFilePath(C.Path);
    if (C.Node == nullptr) {
      // Narrows the ASCII path to plain characters so that a failure message names the case.
      EXPECT_EQ(Path, nullptr) << (const char *)std::string(C.Path, C.Path + StrLen(C.Path)).c_str();
      continue;
    }
    ASSERT_NE(Path, nullptr);
    EXPECT_EQ(FileNodeText(Path), C.Node);
    PoolFree(Path);
  }
  EXPECT_EQ(EfiShellGetDevicePathFromFilePath(nullptr), nullptr);
}

// Node texts are joined with exactly one backslash between them: "\efi" and "boot" need one added,
// "boot" and "\x.efi" bring their own, and "\efi\" already ends in one. With no nodes the map name
// stands alone.
TEST_F(FileOpsTest, FilePathsComeBackWithTheFirstMapOfTheirVolume) {
  struct Case {
    std::vector<std::u16string> Nodes;
    const char16_t *Text;
  } Cases[] = {
      {{u"\\efi\\boot\\x.efi"}, u"fs0:\\efi\\boot\\x.efi"},
      {{u"\\efi", u"boot", u"\\x.efi"}, u"fs0:\\efi\\boot\\x.efi"},
      {{u"\\efi\\", u"boot"}, u"fs0:\\efi\\boot"},
      {{}, u"fs0:"},
  };
  for (const Case &C : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NodesPath(gVolume, C.Nodes);
    CHAR16 *Text = EfiShellGetFilePathFromDevicePath(Path);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(Str(Text), C.Text);
    // And back: the shell path names the same file.
    if (!C.Nodes.empty()) {
      EFI_DEVICE_PATH_PROTOCOL *Again = EfiShellGetDevicePathFromFilePath(Text);
      // Dropping the four characters of "fs0:" leaves the path on the volume. The way back puts it
      // into a single node, even where the original path had three.
      EXPECT_EQ(FileNodeText(Again), std::u16string(C.Text).substr(4));
      PoolFree(Again);
    }
    PoolFree(Text);
    PoolFree(Path);
  }

  // A volume no map names, and a node that is not a file path.
  EFI_DEVICE_PATH_PROTOCOL *Path = NodesPath(gUnmapped, {u"\\s.efi"});
  EXPECT_EQ(EfiShellGetFilePathFromDevicePath(Path), nullptr);
  PoolFree(Path);
  EFI_DEVICE_PATH_PROTOCOL *Volume = DevicePathClone(VolumePath(gVolume));
  // The second copy of the volume's path is left over once the file system has been located, and
  // its nodes are not file-path nodes, so no text can be made.
  EFI_DEVICE_PATH_PROTOCOL *Twice = DevicePathJoin(Volume, Volume);
  EXPECT_EQ(EfiShellGetFilePathFromDevicePath(Twice), nullptr);
  PoolFree(Twice);
  PoolFree(Volume);
}

TEST_F(FileOpsTest, RootsCarryTheirMapNames) {
  // This local hides the fixture's Root string for the rest of the test.
  SHELL_FILE_HANDLE Root = nullptr;
  ASSERT_EQ(EfiShellOpenRootByHandle(gVolume, &Root), EFI_SUCCESS);
  // The registration keeps the whole answer of the fake, both names with their separator, and not
  // just the first.
  EXPECT_EQ(Str(ShellOpenFileListPath(Root)), u"fs0:;HD0:");
  EXPECT_EQ(EfiShellCloseFile(Root), EFI_SUCCESS);

  // The unmapped volume opens too, with nothing registered.
  ASSERT_EQ(EfiShellOpenRoot(VolumePath(gUnmapped), &Root), EFI_SUCCESS);
  EXPECT_EQ(ShellOpenFileListPath(Root), nullptr);
  EXPECT_EQ(EfiShellCloseFile(Root), EFI_SUCCESS);

  // Passing a null handle makes InstallProtocolInterface create a new one. It is a valid handle,
  // but it carries neither a file system nor a device path, which the root opener has to report as
  // not found.
  EFI_HANDLE NoVolume = nullptr;
  // This and the GUID are static because nothing uninstalls the interface, so their addresses must
  // stay valid after the test returns.
  static int Marker;
  static EFI_GUID MarkerGuid = {0x2F0B4C1E, 0x5D7A, 0x4E3B, {0x9A, 0x61, 0x0C, 0x44, 0x8E, 0x13, 0x7B, 0x52}};
  ASSERT_EQ(gBS->InstallProtocolInterface(&NoVolume, &MarkerGuid, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  EXPECT_EQ(EfiShellOpenRootByHandle(NoVolume, &Root), EFI_NOT_FOUND);
  // Root still held the handle closed above, so a null here shows that the member clears its
  // output before it fails.
  EXPECT_EQ(Root, nullptr);
  EXPECT_EQ(EfiShellOpenRootByHandle(gVolume, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellOpenRoot(VolumePath(gVolume), nullptr), EFI_INVALID_PARAMETER);
  // Built without a device, this path has only a file node, so there is no volume in front of it
  // to locate.
  EFI_DEVICE_PATH_PROTOCOL *NotAVolume = BuildFileDevicePath(nullptr, u"\\x");
  EXPECT_EQ(EfiShellOpenRoot(NotAVolume, &Root), EFI_NOT_FOUND);
  PoolFree(NotAVolume);
  EXPECT_EQ(EfiShellCloseFile(nullptr), EFI_INVALID_PARAMETER);
}

// The standard handles check direction: input refuses the write bit, and output and error refuse
// the read bit even when write is set too. The null file matches in either case and takes any
// mode.
TEST_F(FileOpsTest, PseudoNamesOpenTheSharedFilesInTheirModes) {
  constexpr UINT64 R = EFI_FILE_MODE_READ, W = EFI_FILE_MODE_WRITE, RW = R | W;
  struct Case {
    const CHAR16 *Name;
    UINT64 Mode;
    EFI_STATUS Status;
    EFI_FILE_PROTOCOL *Handle;
  } Cases[] = {
      {u">i", R, EFI_SUCCESS, &gStdIn},       {u">i", RW, EFI_INVALID_PARAMETER, nullptr},
      {u">o", W, EFI_SUCCESS, &ShellStdOutFile}, {u">o", RW, EFI_INVALID_PARAMETER, nullptr},
      {u">e", W, EFI_SUCCESS, &ShellStdErrFile}, {u">e", R, EFI_INVALID_PARAMETER, nullptr},
      {u"nul", RW, EFI_SUCCESS, &ShellNulFile},  {u"NULL", R, EFI_SUCCESS, &ShellNulFile},
  };
  for (const Case &C : Cases) {
    // Starts non-null, so the failing cases also check that the output is cleared.
    SHELL_FILE_HANDLE Handle = &gStdIn;
    EXPECT_EQ(EfiShellOpenFileByName(C.Name, &Handle, C.Mode), C.Status);
    EXPECT_EQ(Handle, C.Handle);
  }

  // Variables: a non-volatile one is only read.
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"kept", (EFI_GUID *)&gShellVariableGuid, kShellEnvNonVolatile, 2, (VOID *)u"k"),
            EFI_SUCCESS);
  SHELL_FILE_HANDLE Var = nullptr;
  EXPECT_EQ(EfiShellOpenFileByName(u">vkept", &Var, RW), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Var, nullptr);
  // Creating a variable file counts as writing, whatever attributes are passed.
  EXPECT_EQ(EfiShellCreateFile(u">vkept", 0, &Var), EFI_INVALID_PARAMETER);
  // Names only the shell sets are never written through a file; reading
  // them is fine.
  for (const CHAR16 *Name : {u">vlasterror", u">vcwd", u">vnonesting"}) {
    EXPECT_EQ(EfiShellOpenFileByName(Name, &Var, RW), EFI_INVALID_PARAMETER);
    EXPECT_EQ(EfiShellCreateFile(Name, 0, &Var), EFI_INVALID_PARAMETER);
  }
  ASSERT_EQ(EfiShellOpenFileByName(u">vlasterror", &Var, R), EFI_SUCCESS);
  // Variable files are never put on the open-file list, so closing through the protocol itself is
  // enough.
  EXPECT_EQ(((EFI_FILE_PROTOCOL *)Var)->Close((EFI_FILE_PROTOCOL *)Var), EFI_SUCCESS);
  for (const CHAR16 *Name : {u">vkept", u">vfresh"}) {
    // Index 3 is the second letter of the variable's name: 'e' in ">vkept" selects read only, 'r'
    // in ">vfresh" selects read and write. That way the non-volatile variable is only read, while
    // the one not set before is opened for writing.
    ASSERT_EQ(EfiShellOpenFileByName(Name, &Var, Name[3] == u'r' ? RW : R), EFI_SUCCESS);
    ASSERT_NE(Var, nullptr);
    EXPECT_EQ(((EFI_FILE_PROTOCOL *)Var)->Close((EFI_FILE_PROTOCOL *)Var), EFI_SUCCESS);
  }

  EXPECT_EQ(EfiShellOpenFileByName(u"nul", nullptr, R), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellOpenFileByName(nullptr, &Var, R), EFI_INVALID_PARAMETER);
}

// Covers a relative name, a name in another case, a directory and two misses. "A.EFI" reaches the
// host's a.efi, so the host volume ignores case.
TEST_F(FileOpsTest, NamesOpenFilesOfTheVolumeAndRegisterThem) {
  struct Case {
    const CHAR16 *Name;
    UINT64 Mode;
    EFI_STATUS Status;
  } Cases[] = {
      {u"x.efi", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {u"fs0:\\A.EFI", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_SUCCESS},
      {u"\\sub\\inner", EFI_FILE_MODE_READ, EFI_SUCCESS},
      {u"missing.txt", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
      {u"zz:\\a.efi", EFI_FILE_MODE_READ, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SHELL_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(EfiShellOpenFileByName(C.Name, &Handle, C.Mode), C.Status);
    if (C.Status == EFI_SUCCESS) {
      // The walk closes the root and each directory on its way, so the file can show these names
      // only because the root's registration was copied before the root was closed.
      EXPECT_EQ(Str(ShellOpenFileListPath(Handle)), u"fs0:;HD0:");
      EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
    } else {
      EXPECT_EQ(Handle, nullptr);
    }
  }
  // The name was relative, so a file made by mistake would have appeared under sub. Opening
  // without the create bit must leave nothing behind.
  EXPECT_FALSE(fs::exists(Root + "/sub/missing.txt"));
}

// A name is missing only when its volume or its file is; a shortage on the
// way there says so, and a name too long for a device path is missing.
TEST_F(FileOpsTest, AShortageIsNoMissingFile) {
  SHELL_FILE_HANDLE Handle = nullptr;
  for (const CHAR16 *Name : {u"x.efi", u"fs0:\\A.EFI"}) {
    // The first allocation differs by route: joining the current directory for "x.efi", and
    // copying the map name for "fs0:\A.EFI".
    Host::Memory::FailAllocation(1);
    EXPECT_EQ(EfiShellOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ), EFI_OUT_OF_RESOURCES);
    // Allocation works again from here, so the second name starts from a clean state.
    Host::Memory::FailAllocation(0);
    EXPECT_EQ(Handle, nullptr);
  }
  // The two lengths stop at different checks. 0x10000 characters exceed kLongestNodeBytes by count
  // alone, so a relative name fails before the join. 0x8000 characters pass that check, but with
  // the terminator they take more than 0x10000 bytes, so the size check before the node is built
  // refuses them.
  for (size_t Length : {0x8000, 0x10000}) {
    std::u16string Long(Length, u'a');
    EXPECT_EQ(EfiShellOpenFileByName((const CHAR16 *)Long.c_str(), &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
    Long = u"fs0:\\" + Long;
    EXPECT_EQ(EfiShellOpenFileByName((const CHAR16 *)Long.c_str(), &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  }
}

TEST_F(FileOpsTest, CreatedAndDeletedFilesShowOnTheHost) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(EfiShellCreateFile(u"fs0:\\new.txt", 0, &Handle), EFI_SUCCESS);
  char Text[] = "hello";
  // Five bytes leave out the terminator of Text, which is why the host reads back exactly "hello"
  // and later sees a size of 5.
  UINTN Size = 5;
  EXPECT_EQ(EfiFileWrite((EFI_FILE_HANDLE)Handle, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
  std::ifstream In(Root + "/new.txt");
  std::string Read((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Read, "hello");

  // Creating an existing file opens it, contents kept.
  ASSERT_EQ(EfiShellCreateFile(u"fs0:\\new.txt", 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
  EXPECT_EQ(fs::file_size(Root + "/new.txt"), 5u);

  // A relative name resolves under fs0:\sub, so the host finds the new directory as sub/made. The
  // attribute reaches the last element because EfiShellCreateFile passes it through.
  ASSERT_EQ(EfiShellCreateFile(u"made", EFI_FILE_DIRECTORY, &Handle), EFI_SUCCESS);
  EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Root + "/sub/made"));

  EXPECT_EQ(EfiShellDeleteFileByName(u"fs0:\\new.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Root + "/new.txt"));
  // A missing file is made and deleted again: the delete's status, and
  // nothing left behind.
  EXPECT_EQ(EfiShellDeleteFileByName(u"fs0:\\never.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Root + "/never.txt"));
  // Deletion begins by creating the file, so an unknown map name fails there and the delete is
  // never tried.
  EXPECT_EQ(EfiShellDeleteFileByName(u"zz:\\x"), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellCreateFile(u"fs0:\\x", 0, nullptr), EFI_INVALID_PARAMETER);
}

// Regression: the elements before the last of a file path are directories;
// creating through a missing one must not leave a regular file in its place.
TEST_F(FileOpsTest, IntermediateNodesAreOnlyEverDirectories) {
  // The same three bits EfiShellCreateFile uses, spelled out because this test calls
  // ShellOpenByDevicePath directly with paths of several nodes.
  constexpr UINT64 Create = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  SHELL_FILE_HANDLE Handle = &gStdIn;
  EFI_DEVICE_PATH_PROTOCOL *Path = NodesPath(gVolume, {u"\\made", u"deeper", u"f.txt"});
  // The archive attribute belongs to f.txt alone. The walk makes "made" and "deeper" with the
  // directory attribute instead, and the host checks below tell the two kinds apart.
  ASSERT_EQ(ShellOpenByDevicePath(Path, &Handle, Create, EFI_FILE_ARCHIVE), EFI_SUCCESS);
  EXPECT_EQ(Str(ShellOpenFileListPath(Handle)), u"fs0:;HD0:");
  EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
  PoolFree(Path);
  EXPECT_TRUE(fs::is_directory(Root + "/made"));
  EXPECT_TRUE(fs::is_directory(Root + "/made/deeper"));
  EXPECT_TRUE(fs::is_regular_file(Root + "/made/deeper/f.txt"));

  struct Case {
    std::vector<std::u16string> Nodes;
    UINT64 Mode;
    EFI_STATUS Status;
  } Refused[] = {
      // A regular file where a directory belongs is refused, not opened.
      {{u"\\b.txt", u"inside.txt"}, Create, EFI_NOT_FOUND},
      // Without the create bit nothing is made.
      {{u"\\absent", u"f.txt"}, EFI_FILE_MODE_READ, EFI_NOT_FOUND},
  };
  for (const Case &C : Refused) {
    Path = NodesPath(gVolume, C.Nodes);
    // Reset to a non-null value on each round, so the null check below proves something for each
    // refused case.
    Handle = &gStdIn;
    EXPECT_EQ(ShellOpenByDevicePath(Path, &Handle, C.Mode, 0), C.Status);
    EXPECT_EQ(Handle, nullptr);
    PoolFree(Path);
  }
  EXPECT_TRUE(fs::is_regular_file(Root + "/b.txt"));
  // Still the four bytes of "data" that SetUp wrote, so the refused walk did not truncate the
  // file.
  EXPECT_EQ(fs::file_size(Root + "/b.txt"), 4u);
  EXPECT_FALSE(fs::exists(Root + "/absent"));

  // A node that is not a file path, and missing arguments.
  EFI_DEVICE_PATH_PROTOCOL *Volume = DevicePathClone(VolumePath(gVolume));
  EFI_DEVICE_PATH_PROTOCOL *Twice = DevicePathJoin(Volume, Volume);
  Handle = &gStdIn;
  // The root is already open when the foreign node is met. TearDown would report it if the walk
  // did not close it on this way out.
  EXPECT_EQ(ShellOpenByDevicePath(Twice, &Handle, EFI_FILE_MODE_READ, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Handle, nullptr);
  PoolFree(Twice);
  EXPECT_EQ(ShellOpenByDevicePath(Volume, nullptr, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  PoolFree(Volume);
}

// Expected names are listed in sorted order, as Names returns them. A pattern has to begin with a
// known map name here: "*.efi" alone is an invalid parameter, whereas EfiShellOpenFileList
// completes it from the current directory.
TEST_F(FileOpsTest, WildCardSearchesFollowTheRulesOfEachElement) {
  struct Case {
    const CHAR16 *Pattern;
    EFI_STATUS Status;
    std::vector<std::u16string> FullNames;
  } Cases[] = {
      {u"fs0:\\*.efi", EFI_SUCCESS, {u"fs0:\\a.efi"}},
      {u"fs0:\\[ab].*", EFI_SUCCESS, {u"fs0:\\a.efi", u"fs0:\\b.txt"}},
      {u"fs0:\\b.txt", EFI_SUCCESS, {u"fs0:\\b.txt"}},
      {u"FS0:\\B.TXT", EFI_SUCCESS, {u"fs0:\\b.txt"}},  // the name the volume's registration carries
      {u"fs0:\\*\\*.efi", EFI_SUCCESS, {u"fs0:\\other\\w.efi", u"fs0:\\second\\s.efi", u"fs0:\\sub\\x.efi"}},
      // The first subdirectories hold no match; the walk goes on past them.
      {u"fs0:\\*\\*\\*.efi", EFI_SUCCESS, {u"fs0:\\sub\\inner\\z.efi"}},
      {u"fs0:\\sub\\.\\x.efi", EFI_SUCCESS, {u"fs0:\\sub\\x.efi"}},
      {u"fs0:\\sub\\..\\a.efi", EFI_SUCCESS, {u"fs0:\\a.efi"}},
      {u"fs0:/sub/x.efi", EFI_SUCCESS, {u"fs0:\\sub\\x.efi"}},
      // A trailing '\' takes directories only, never "." or "..".
      {u"fs0:\\*\\", EFI_SUCCESS, {u"fs0:\\empty", u"fs0:\\other", u"fs0:\\second", u"fs0:\\sub"}},
      {u"fs0:\\sub\\*\\", EFI_SUCCESS, {u"fs0:\\sub\\.hidden", u"fs0:\\sub\\inner"}},
      {u"fs0:\\empty\\*\\", EFI_NOT_FOUND, {}},
      {u"fs0:\\missing", EFI_NOT_FOUND, {}},
      {u"fs0:\\missing\\*", EFI_NOT_FOUND, {}},
      {u"*.efi", EFI_INVALID_PARAMETER, {}},
      {u"zz:\\*", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &C : Cases) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    // The pattern is streamed as narrow text so that a failing row can be told from the others.
    EXPECT_EQ(EfiShellFindFiles(C.Pattern, &List), C.Status) << std::string(C.Pattern, C.Pattern + StrLen(C.Pattern));
    EXPECT_EQ(Names(List), C.FullNames) << std::string(C.Pattern, C.Pattern + StrLen(C.Pattern));
    // The list starts null and is freed only where the search produced one.
    if (List != nullptr) {
      EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
      EXPECT_EQ(List, nullptr);
    }
  }

  // The root itself, and a listing with "." and "..".
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(EfiShellFindFiles(u"fs0:\\", &List), EFI_SUCCESS);
  EXPECT_EQ(Names(List), std::vector<std::u16string>{u"fs0:\\"});
  // For the root the entry's own name is a single backslash, while its full name still carries the
  // map name.
  EXPECT_EQ(Names(List, false), std::vector<std::u16string>{u"\\"});
  EfiShellFreeFileList(&List);
  ASSERT_EQ(EfiShellFindFiles(u"fs0:\\sub\\*", &List), EFI_SUCCESS);
  // A bare "*" also matches "." and "..", unlike the same pattern with a trailing backslash in the
  // table above. Names that start with a dot are listed as well.
  EXPECT_EQ(Names(List, false), (std::vector<std::u16string>{u".", u"..", u".hidden", u"inner", u"x.efi", u"y.txt"}));
  EfiShellFreeFileList(&List);
  EXPECT_EQ(EfiShellFindFiles(u"fs0:\\*", nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FileOpsTest, DirectoryListingsNameTheirEntriesFromTheVolumeRoot) {
  // What the host lists, with the two entries every subdirectory has.
  auto HostNames = [&](const std::string &Dir, bool Dots) {
    // The host iterator leaves out "." and "..", so they are added by hand where Dots is set. The
    // volume's root lists neither, which is why only opened subdirectories ask for them.
    std::vector<std::u16string> Out;
    for (const auto &Entry : fs::directory_iterator(Root + Dir)) {
      Out.push_back(U16(Entry.path().filename().string()));
    }
    if (Dots) {
      Out.push_back(u".");
      Out.push_back(u"..");
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  };
  struct Case {
    const CHAR16 *Open;  // nullptr: the volume's root
    std::string HostDir;
    const char16_t *Prefix;
  } Cases[] = {
      {nullptr, "", u"fs0:\\"},
      {u"fs0:\\sub", "/sub", u"fs0:\\sub\\"},
      {u"fs0:\\sub\\inner", "/sub/inner", u"fs0:\\sub\\inner\\"},
      {u"fs0:\\empty", "/empty", u"fs0:\\empty\\"},
  };
  for (const Case &C : Cases) {
    SHELL_FILE_HANDLE Dir = nullptr;
    if (C.Open == nullptr) {
      ASSERT_EQ(EfiShellOpenRootByHandle(gVolume, &Dir), EFI_SUCCESS);
    } else {
      ASSERT_EQ(EfiShellOpenFileByName(C.Open, &Dir, EFI_FILE_MODE_READ), EFI_SUCCESS);
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    ASSERT_EQ(EfiShellFindFilesInDir(Dir, &List), EFI_SUCCESS);
    EXPECT_EQ(Names(List, false), HostNames(C.HostDir, C.Open != nullptr));
    for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
      auto *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
      std::u16string Name(Entry->FileName), Full(Entry->FullName);
      // The two dot entries are left out because canonicalising folds them: "fs0:\sub\." does not
      // stay as the prefix plus the name.
      if (Name != u"." && Name != u"..") {
        EXPECT_EQ(Full, C.Prefix + Name);
      }
    }
    EfiShellFreeFileList(&List);
    EfiShellCloseFile(Dir);
  }

  // A handle the shell did not open has no map name to put in front.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  gBS->HandleProtocol(gVolume, (EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  EFI_FILE_PROTOCOL *Top = nullptr, *Sub = nullptr;
  // Opening through the protocol bypasses the shell's open-file list, so the listing finds no map
  // name and full names begin at the volume's root.
  ASSERT_EQ(Volume->OpenVolume(Volume, &Top), EFI_SUCCESS);
  ASSERT_EQ(Top->Open(Top, &Sub, (CHAR16 *)u"sub\\inner", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(EfiShellFindFilesInDir(Sub, &List), EFI_SUCCESS);
  // "\sub\inner\." folds to "\sub\inner\" and "\sub\inner\.." to "\sub\", each keeping its
  // trailing backslash. Only z.efi is an ordinary entry.
  EXPECT_EQ(Names(List), (std::vector<std::u16string>{u"\\sub\\", u"\\sub\\inner\\", u"\\sub\\inner\\z.efi"}))
      << "\".\" is the directory itself, \"..\" its parent";
  EfiShellFreeFileList(&List);
  Sub->Close(Sub);
  Top->Close(Top);
  EXPECT_EQ(EfiShellFindFilesInDir(nullptr, &List), EFI_INVALID_PARAMETER);
}

// Patterns without a map name are completed from the current directory first: "..\*.efi" under
// fs0:\sub\inner searches fs0:\sub, and "\*.efi" searches the volume's root. Without a current
// directory the result is not found.
TEST_F(FileOpsTest, FileListsOpenWhatTheCompletedPatternMatches) {
  struct Case {
    const CHAR16 *Path;
    const CHAR16 *Cwd;
    EFI_STATUS Status;
    std::vector<std::u16string> FullNames;
  } Cases[] = {
      {u"*.efi", u"fs0:\\sub", EFI_SUCCESS, {u"fs0:\\sub\\x.efi"}},
      {u".\\*.efi", u"fs0:\\sub", EFI_SUCCESS, {u"fs0:\\sub\\x.efi"}},
      {u"\\*.efi", u"fs0:\\sub\\inner", EFI_SUCCESS, {u"fs0:\\a.efi"}},
      {u"..\\*.efi", u"fs0:\\sub\\inner", EFI_SUCCESS, {u"fs0:\\sub\\x.efi"}},
      {u"inner\\", u"fs0:\\sub", EFI_SUCCESS, {u"fs0:\\sub\\inner"}},
      {u"fs0:\\*\\w.efi", u"fs0:\\sub", EFI_SUCCESS, {u"fs0:\\other\\w.efi"}},
      {u"*.none", u"fs0:\\sub", EFI_NOT_FOUND, {}},
      // Only "." and ".." match, and they are never descended into.
      {u"fs0:\\empty\\*\\", u"fs0:\\sub", EFI_NOT_FOUND, {}},
      {u"*.efi", nullptr, EFI_NOT_FOUND, {}},
  };
  for (const Case &C : Cases) {
    gCwd = C.Cwd;
    // The member takes a non-const string, so each case hands it a writable copy of the table's
    // literal.
    std::u16string Path(C.Path);
    // Matches are added to a head the caller already has, so one is made for each case. It stays a
    // valid empty list when nothing matches and still has to be freed, while a null head is
    // refused, as checked at the end.
    EFI_SHELL_FILE_INFO *List = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
    InitEmptyList(&List->Link);
    EXPECT_EQ(EfiShellOpenFileList(Path.data(), EFI_FILE_MODE_READ, &List), C.Status)
        << std::string(Path.begin(), Path.end());
    EXPECT_EQ(Names(List), C.FullNames) << std::string(Path.begin(), Path.end());
    for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
      auto *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
      EXPECT_EQ(Entry->Status, EFI_SUCCESS);
      // Opened entries carry live handles. Freeing the list closes them, and TearDown would notice
      // any that stayed registered.
      EXPECT_NE(Entry->Handle, nullptr);
    }
    EXPECT_EQ(EfiShellFreeFileList(&List), EFI_SUCCESS);
  }
  EFI_SHELL_FILE_INFO *None = nullptr;
  std::u16string Path(u"*.efi");
  EXPECT_EQ(EfiShellOpenFileList(Path.data(), EFI_FILE_MODE_READ, &None), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellOpenFileList(Path.data(), EFI_FILE_MODE_READ, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellFreeFileList(&None), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellFreeFileList(nullptr), EFI_INVALID_PARAMETER);
}

// Six entries form three groups when case is ignored: positions 0, 2 and 4 name a.txt, 1 and 3
// name b, and 5 names c. The survivors must be 0, 1 and 5, in that order.
TEST_F(FileOpsTest, DuplicatesGoWhateverTheirCaseAndTheFirstStays) {
  EFI_SHELL_FILE_INFO *List = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
  InitEmptyList(&List->Link);
  std::vector<EFI_SHELL_FILE_INFO *> Made;
  for (const CHAR16 *Name : {u"fs0:\\A.TXT", u"fs0:\\b", u"FS0:\\a.txt", u"fs0:\\B", u"fs0:\\a.txt", u"fs0:\\c"}) {
    EFI_SHELL_FILE_INFO *Entry = ShellFileInfoCreate(nullptr, Name, nullptr, nullptr);
    ASSERT_NE(Entry, nullptr);
    LinkAtListBack(&List->Link, &Entry->Link);
    // Kept only to reach an entry by position before the call. Afterwards positions 2, 3 and 4
    // point at freed memory and must not be used.
    Made.push_back(Entry);
  }
  // Give a dropped duplicate a handle: it is closed with the entry.
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(EfiShellOpenFileByName(u"fs0:\\b.txt", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  // Position 3 is "fs0:\B", which goes because position 1 comes first. The open file differs from
  // the entry's name, which does not matter: duplicates are judged by FullName alone.
  Made[3]->Handle = Handle;
  ASSERT_EQ(EfiShellRemoveDupInFileList(&List), EFI_SUCCESS);
  // Collected in list order instead of through Names, whose sorting would hide a change of order.
  std::vector<std::u16string> Order;
  for (LIST_LINK *Link = List->Link.ForwardLink; Link != &List->Link; Link = Link->ForwardLink) {
    Order.push_back(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName);
  }
  EXPECT_EQ(Order, (std::vector<std::u16string>{u"fs0:\\A.TXT", u"fs0:\\b", u"fs0:\\c"}));
  // Dropping the entry closed its handle and took it off the open-file list, so the lookup finds
  // nothing.
  EXPECT_EQ(ShellOpenFileListPath(Handle), nullptr);
  EfiShellFreeFileList(&List);
  EFI_SHELL_FILE_INFO *None = nullptr;
  EXPECT_EQ(EfiShellRemoveDupInFileList(&None), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellRemoveDupInFileList(nullptr), EFI_INVALID_PARAMETER);
}

// A directory of a file system that hands out whatever records it is
// given; the listing must take only whole ones.
std::vector<std::vector<UINT8>> gRecords;
// Index into gRecords of the record the next read returns; it moves on only after a successful
// read.
size_t gNextRecord = 0;

// Nothing can be opened from this directory, and the output pointer is left untouched.
EFI_STATUS EFIAPI RecordsOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
// Takes the position as a record index, so seeking to 0 starts the listing over.
EFI_STATUS EFIAPI RecordsSetPosition(EFI_FILE_PROTOCOL *, UINT64 Position) {
  gNextRecord = (size_t)Position;
  return EFI_SUCCESS;
}
// Follows the directory-read rules of the file protocol: a size of 0 with success marks the end,
// and a buffer that is too small gets the needed size back. In that second case the index stays,
// so a retry with more room receives the same record.
EFI_STATUS EFIAPI RecordsRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  if (gNextRecord >= gRecords.size()) {
    *Size = 0;
    return EFI_SUCCESS;
  }
  const std::vector<UINT8> &Record = gRecords[gNextRecord];
  if (Record.size() > *Size) {
    *Size = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Buffer, Record.data(), Record.size());
  *Size = Record.size();
  gNextRecord++;
  return EFI_SUCCESS;
}

// A record of Name; Size is its own Size field (0: the record's length) and
// Bytes its length (0: what the name needs).
std::vector<UINT8> Record(const std::u16string &Name, UINT64 Size = 0, size_t Bytes = 0, bool Terminated = true) {
  // For "abc" without its terminator this is the fixed part plus 6 bytes, and with it plus 8.
  size_t Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + (Terminated ? 1 : 0)) * sizeof(CHAR16);
  std::vector<UINT8> Out(Bytes != 0 ? Bytes : Needed);
  EFI_FILE_INFO Header = {};
  // The Size field can be made to disagree with the real length, as in a record that claims 4000
  // bytes but holds far fewer.
  Header.Size = Size != 0 ? Size : Out.size();
  // Copying is limited to the record's own length, so a 20-byte record receives just the first 20
  // bytes of the header.
  memcpy(Out.data(), &Header, std::min(Out.size(), (size_t)SIZE_OF_EFI_FILE_INFO));
  // A record too short for its name gets none of it; one longer than needed keeps zero bytes after
  // it.
  if (Out.size() >= Needed) {
    memcpy(Out.data() + SIZE_OF_EFI_FILE_INFO, Name.data(), Name.size() * sizeof(CHAR16));
  }
  return Out;
}

TEST_F(FileOpsTest, ListingsTakeOnlyWholeRecordsFromTheFileSystem) {
  // Only three members are filled in, so listing this directory has to manage with open, read and
  // seek. A call to another member would go through a null pointer.
  EFI_FILE_PROTOCOL Dir = {};
  Dir.Open = RecordsOpen;
  Dir.Read = RecordsRead;
  Dir.SetPosition = RecordsSetPosition;
  // With its terminator the name takes 802 bytes after the fixed part.
  std::u16string Long(400, u'n');  // past the first buffer's room
  // Each row varies one thing about the records. Where names are expected they start with a
  // backslash and no map name, because this directory was never registered, and the long name
  // sorts first since 'n' comes before 'o'.
  struct Case {
    const char *What;
    std::vector<std::vector<UINT8>> Records;
    EFI_STATUS Status;
    std::vector<std::u16string> FullNames;
  } Cases[] = {
      {"whole records", {Record(u"ok.txt"), Record(Long)}, EFI_SUCCESS, {u"\\" + Long, u"\\ok.txt"}},
      {"no records", {}, EFI_SUCCESS, {}},
      {"Size past the bytes read", {Record(u"ok.txt"), Record(u"x", 4000)}, EFI_VOLUME_CORRUPTED, {}},
      {"Size below the fixed part", {Record(u"x", 8)}, EFI_VOLUME_CORRUPTED, {}},
      {"name without its end", {Record(u"abc", 0, 0, false)}, EFI_VOLUME_CORRUPTED, {}},
      {"read shorter than a record", {Record(u"abc", 0, 20)}, EFI_VOLUME_CORRUPTED, {}},
      {"record larger than any name needs", {Record(u"x", 0, 0x20000)}, EFI_BUFFER_TOO_SMALL, {}},
  };
  for (const Case &C : Cases) {
    gRecords = C.Records;
    // A failed listing can stop partway through, so each case starts again at the first record.
    gNextRecord = 0;
    // A non-null value that is not a list; a failing call has to replace it with null.
    EFI_SHELL_FILE_INFO *List = (EFI_SHELL_FILE_INFO *)&gStdIn;
    EXPECT_EQ(EfiShellFindFilesInDir(&Dir, &List), C.Status) << C.What;
    if (C.Status != EFI_SUCCESS) {
      // In the case with a Size past the bytes read, ok.txt comes first and is whole, yet no list
      // is returned: one bad record discards the entries read before it.
      EXPECT_EQ(List, nullptr) << C.What;
      continue;
    }
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(Names(List), C.FullNames) << C.What;
    EfiShellFreeFileList(&List);
  }
  // The store outlives the test, so the copied records are dropped here.
  gRecords.clear();
}

}  // namespace
