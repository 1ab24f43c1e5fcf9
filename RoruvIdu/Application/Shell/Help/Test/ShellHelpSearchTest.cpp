// Where GetHelpText finds a page: a built-in command's HII string, a dynamic
// command's help, a ".man" file (as given, in the current directory, along
// "path", in the root of the Shell's device) and the strings of an ".efi"
// file, which is loaded only for them and unloaded again on every path.
#include <Host/Machine.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/ShellDynamicCommand.h>

#include <map>

#include "HelpFixture.h"

namespace {

const CHAR16 *EFIAPI ShellCommandsFile(VOID) { return u"ShellCommands"; }
SHELL_STATUS EFIAPI NoHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

const std::u16string kLsPage =
    u".TH ls 0 \"lists files\"\r\n"
    u".SH NAME\r\n"
    u"ls - lists files\r\n"
    u".SH SYNOPSIS\r\n"
    u"ls [-r]\r\n";

std::u16string PageOf(const std::u16string &Name, const std::u16string &Body) {
  return u".TH " + Name + u" 0 \"a page\"\n.SH NAME\n" + Body + u"\n";
}

// ---------------------------------------------------------------------------
// A dynamic command whose help is a page of its own
// ---------------------------------------------------------------------------
std::string gAskedLanguage;
const char16_t *gDynamicPage = nullptr;

CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *Language) {
  gAskedLanguage = Language != nullptr ? Language : "(null)";
  if (gDynamicPage == nullptr) {
    return nullptr;
  }
  return (CHAR16 *)PoolAllocCopy(StrSize(gDynamicPage), gDynamicPage);
}
SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                   EFI_SHELL_PARAMETERS_PROTOCOL *, EFI_SHELL_PROTOCOL *) {
  return SHELL_SUCCESS;
}
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL gDynamic = {u"dyn", DynamicHandler, DynamicHelp};

// ---------------------------------------------------------------------------
// Image services that stand for loading an ".efi" file: each load makes a
// handle that carries the package list the test chose (or none), and the
// unload takes it away again.
// ---------------------------------------------------------------------------
constexpr EFI_GUID kImageMarkGuid = {0x6E0B3C51, 0x27D4, 0x4F9A, {0x8B, 0x62, 0x1C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}};
UINT8 gImageMark = 0;

struct ImageFake {
  EFI_STATUS LoadStatus = EFI_SUCCESS;
  bool HandleOnFailure = false;        // a handle comes back with LoadStatus
  std::vector<UINT8> PackageList;      // empty: the image has none
  std::vector<std::u16string> Loaded;  // the file node of every load
  std::vector<EFI_HANDLE> Parents;
  std::vector<BOOLEAN> BootPolicies;
  std::map<EFI_HANDLE, bool> Live;
  int Unloads = 0;
};
ImageFake *gImages = nullptr;

EFI_STATUS EFIAPI FakeLoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *,
                                UINTN, EFI_HANDLE *Image) {
  gImages->BootPolicies.push_back(BootPolicy);
  gImages->Parents.push_back(Parent);
  EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEnd(Node) &&
         !(DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_FILEPATH_DP)) {
    Node = StepDevicePathNode(Node);
  }
  gImages->Loaded.push_back(IsDevicePathEnd(Node) ? u"(none)" : (const char16_t *)((UINT8 *)Node + 4));
  if (EFI_ERROR(gImages->LoadStatus) && !gImages->HandleOnFailure) {
    return gImages->LoadStatus;
  }
  *Image = nullptr;
  gBS->InstallProtocolInterface(Image, (EFI_GUID *)&kImageMarkGuid, EFI_NATIVE_INTERFACE, &gImageMark);
  if (!gImages->PackageList.empty()) {
    gBS->InstallProtocolInterface(Image, (EFI_GUID *)&gEfiHiiPackageListProtocolGuid, EFI_NATIVE_INTERFACE,
                                  gImages->PackageList.data());
  }
  gImages->Live[*Image] = true;
  return gImages->LoadStatus;
}

EFI_STATUS EFIAPI FakeUnloadImage(EFI_HANDLE Image) {
  if (!gImages->Live.count(Image)) {
    return EFI_INVALID_PARAMETER;
  }
  gImages->Unloads++;
  gImages->Live.erase(Image);
  if (!gImages->PackageList.empty()) {
    gBS->UninstallProtocolInterface(Image, (EFI_GUID *)&gEfiHiiPackageListProtocolGuid, gImages->PackageList.data());
  }
  gBS->UninstallProtocolInterface(Image, (EFI_GUID *)&kImageMarkGuid, &gImageMark);
  // What the unloading answers must not change the search's result.
  return EFI_DEVICE_ERROR;
}

std::vector<UINT8> StringList(const std::vector<std::u16string> &Texts) {
  Host::Hii::PackageList List;
  List.Guid = {0x0B7F6D2E, 0x5A3C, 0x4E81, {0x93, 0x2A, 0x61, 0x7B, 0x8C, 0x9D, 0xAE, 0xBF}};
  Host::Hii::Package Strings;
  Strings.IsString = true;
  Strings.Type = EFI_HII_PACKAGE_STRINGS;
  Strings.Strings.Language = "en-US";
  Strings.Strings.LanguageWindow.assign(16, u'\0');
  EFI_STRING_ID Id = 1;
  for (const std::u16string &Text : Texts) {
    Strings.Strings.Strings[Id] = Text;
    Strings.Strings.LastId = Id++;
  }
  List.Packages.push_back(Strings);
  return Host::Hii::EncodePackageList(List);
}

UINTN DevicePathHandles() {
  UINTN Size = 0;
  gBS->LocateHandle(ByProtocol, (EFI_GUID *)&gEfiDevicePathProtocolGuid, nullptr, &Size, nullptr);
  return Size / sizeof(EFI_HANDLE);
}

class HelpSearch : public HelpTest {
 protected:
  void SetUp() override {
    HelpTest::SetUp();
    Images = ImageFake{};
    gImages = &Images;
    SavedLoad = gBS->LoadImage;
    SavedUnload = gBS->UnloadImage;
    gBS->LoadImage = FakeLoadImage;
    gBS->UnloadImage = FakeUnloadImage;
    gAskedLanguage.clear();
    gDynamicPage = nullptr;
  }
  void TearDown() override {
    EXPECT_TRUE(Images.Live.empty()) << "an image was left loaded";
    gBS->LoadImage = SavedLoad;
    gBS->UnloadImage = SavedUnload;
    gImages = nullptr;
    HelpTest::TearDown();
  }

  void RegisterLs(EFI_STRING_ID Id) {
    EFI_HII_HANDLE Strings = Publish({u"", kLsPage});
    ASSERT_EQ(ShellCommandTableAdd(u"ls", NoHandler, ShellCommandsFile, 0, u"", TRUE, Strings, Id), EFI_SUCCESS);
  }

  ImageFake Images;
  EFI_IMAGE_LOAD SavedLoad = nullptr;
  EFI_IMAGE_UNLOAD SavedUnload = nullptr;
};

TEST_F(HelpSearch, BuiltinCommandPageComesFromItsHiiString) {
  RegisterLs(2);
  EXPECT_EQ(Help(u"ls", u"NAME", EFI_SUCCESS), u"ls - lists files\r\n");
  EXPECT_EQ(Help(u"LS", nullptr, EFI_SUCCESS), u"ls - lists files\r\nls [-r]\r\n");
  EXPECT_EQ(Help(u"ls", u"NAME,SYNOPSIS", EFI_SUCCESS), u"ls - lists files\r\nls [-r]\r\n");
  // No file is looked at while the string has the page.
  EXPECT_TRUE(OpenedNames.empty());
  // Without the section the group's manual file is tried next.
  EXPECT_EQ(Help(u"ls", u"EXAMPLES", EFI_NOT_FOUND), u"(null)");
  ASSERT_FALSE(OpenedNames.empty());
  EXPECT_EQ(OpenedNames[0], u"ShellCommands.man");
}

TEST_F(HelpSearch, BuiltinWithoutItsStringReadsItsGroupsManualFile) {
  RegisterLs(7);
  WriteFile("fs0/work/ShellCommands.man", AsciiFile(PageOf(u"ls", u"from the group's file")));
  EXPECT_EQ(Help(u"ls", nullptr, EFI_SUCCESS), u"from the group's file\r\n");
  // The group's file is no page of a word that is not its command.
  EXPECT_EQ(Help(u"ShellCommands", nullptr, EFI_NOT_FOUND), u"(null)");
}

TEST_F(HelpSearch, ManFileOfAnApplicationAsGivenInCwdAlongPathOrOnTheShellsDevice) {
  WriteFile("fs0/work/tool.man", Ucs2File(PageOf(u"tool", u"in the current directory")));
  WriteFile("fs0/bin/other.man", AsciiFile(PageOf(u"other", u"along the path")));
  WriteFile("own/own.man", AsciiFile(PageOf(u"own", u"on the shell's device")));
  WriteFile("fs0/bin/given.MAN", AsciiFile(PageOf(u"given", u"named in full")));
  EXPECT_EQ(Help(u"tool", nullptr, EFI_SUCCESS), u"in the current directory\r\n");
  EXPECT_EQ(Help(u"TOOL.EFI", nullptr, EFI_SUCCESS), u"in the current directory\r\n");
  EXPECT_EQ(Help(u"fs0:\\work\\tool.efi", nullptr, EFI_SUCCESS), u"in the current directory\r\n");
  EXPECT_EQ(Help(u"other", u"NAME", EFI_SUCCESS), u"along the path\r\n");
  EXPECT_EQ(Help(u"fs0:\\bin\\given.MAN", nullptr, EFI_SUCCESS), u"named in full\r\n");
  EXPECT_TRUE(OwnDeviceOpens.empty());
  EXPECT_EQ(Help(u"own", nullptr, EFI_SUCCESS), u"on the shell's device\r\n");
  ASSERT_EQ(OwnDeviceOpens.size(), 1u);
  EXPECT_EQ(OwnDeviceOpens[0], u"own.man");
  // ".efi" is only cut from a word longer than itself.
  WriteFile("fs0/work/.efi.man", AsciiFile(PageOf(u".efi", u"a bare extension")));
  EXPECT_EQ(Help(u".efi", nullptr, EFI_SUCCESS), u"a bare extension\r\n");
  // Every file opened was closed again.
  EXPECT_EQ(Closes, Opens);

  ShellHelpBind(nullptr);
  EXPECT_EQ(Help(u"own", nullptr, EFI_NOT_FOUND), u"(null)");
}

TEST_F(HelpSearch, DynamicCommandGivesItsOwnHelpInEnglish) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, (EFI_GUID *)&gEfiShellDynamicCommandProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &gDynamic),
            EFI_SUCCESS);
  gDynamicPage = u".TH dyn 0\n.SH NAME\ndyn - a driver's command\n.SH OPTIONS\n-x\n";
  EXPECT_EQ(Help(u"dyn", u"OPTIONS", EFI_SUCCESS), u"-x\r\n");
  EXPECT_EQ(gAskedLanguage, "en");
  EXPECT_EQ(Help(u"DYN", nullptr, EFI_SUCCESS), u"dyn - a driver's command\r\n-x\r\n");
  // No help from the driver: the files are next, and there is none.
  gDynamicPage = nullptr;
  EXPECT_EQ(Help(u"dyn", nullptr, EFI_NOT_FOUND), u"(null)");
  gDynamicPage = u"";
  EXPECT_EQ(Help(u"dyn", nullptr, EFI_NOT_FOUND), u"(null)");
  gBS->UninstallProtocolInterface(Driver, (EFI_GUID *)&gEfiShellDynamicCommandProtocolGuid, &gDynamic);
}

TEST_F(HelpSearch, MissingPagesAndOddWords) {
  EXPECT_EQ(Help(u"nothing", nullptr, EFI_NOT_FOUND), u"(null)");
  EXPECT_EQ(Help(u"", nullptr, EFI_NOT_FOUND), u"(null)");
  EXPECT_EQ(Help(u"fs0:\\", nullptr, EFI_NOT_FOUND), u"(null)");
  WriteFile("fs0/work/empty.man", "");
  EXPECT_EQ(Help(u"empty", nullptr, EFI_NOT_FOUND), u"(null)");
  WriteFile("fs0/work/bare.man", AsciiFile(u".TH bare 0\nno sections at all\n"));
  EXPECT_EQ(Help(u"bare", nullptr, EFI_NOT_FOUND), u"(null)");
  // A page for someone else, though a page for the word follows.
  WriteFile("fs0/work/mixed.man", AsciiFile(PageOf(u"other", u"x") + PageOf(u"mixed", u"y")));
  EXPECT_EQ(Help(u"mixed", nullptr, EFI_NOT_FOUND), u"(null)");
  EXPECT_TRUE(Images.Loaded.empty());

  CHAR16 *Text = nullptr;
  EXPECT_EQ(EfiShellGetHelpText(nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetHelpText(u"ls", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Machine::Assertions().size(), 2u);
  EXPECT_EQ(ShellManSearch(nullptr, u"ls", nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManSearch(u"ls", nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellManSearch(u"ls", u"ls", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HelpSearch, EfiFileStringsGiveThePageAndTheImageIsUnloaded) {
  WriteFile("fs0/work/tool.efi", "MZ");
  Images.PackageList = StringList({PageOf(u"other", u"not this one"), u"no page at all", PageOf(u"tool", u"this one"),
                                   PageOf(u"tool", u"nor this one")});
  size_t ListsBefore = Host::Hii::Handles().size();
  UINTN PathsBefore = DevicePathHandles();
  EXPECT_EQ(Help(u"tool.efi", u"NAME", EFI_SUCCESS), u"this one\r\n");
  ASSERT_EQ(Images.Loaded.size(), 1u);
  EXPECT_EQ(Images.Loaded[0], u"\\work\\tool.efi");
  EXPECT_EQ(Images.Parents[0], gImageHandle);
  EXPECT_EQ(Images.BootPolicies[0], FALSE);
  EXPECT_EQ(Images.Unloads, 1);
  EXPECT_EQ(Host::Hii::Handles().size(), ListsBefore);
  EXPECT_EQ(DevicePathHandles(), PathsBefore);

  // A ".man" name of its own becomes ".efi".
  CHAR16 *Text = nullptr;
  EXPECT_EQ(ShellManSearch(u"tool.man", u"tool", nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ(TakeText(Text), u"this one\r\n");
  EXPECT_EQ(Images.Loaded.back(), u"\\work\\tool.efi");

  // No string is a page of the word: the walk ends at the first id
  // without a string.
  WriteFile("fs0/work/else.efi", "MZ");
  EXPECT_EQ(Help(u"else", nullptr, EFI_NOT_FOUND), u"(null)");
  EXPECT_EQ(Images.Unloads, 3);
  EXPECT_EQ(Host::Hii::Handles().size(), ListsBefore);
  EXPECT_EQ(DevicePathHandles(), PathsBefore);
}

TEST_F(HelpSearch, EfiFileThatCannotGiveStringsIsReleased) {
  WriteFile("fs0/work/tool.efi", "MZ");
  // No package list on the image.
  EXPECT_EQ(Help(u"tool", nullptr, EFI_UNSUPPORTED), u"(null)");
  EXPECT_EQ(Images.Unloads, 1);
  // Refused by the security policy, though loaded.
  Images.PackageList = StringList({PageOf(u"tool", u"never read")});
  Images.LoadStatus = EFI_SECURITY_VIOLATION;
  Images.HandleOnFailure = true;
  EXPECT_EQ(Help(u"tool", nullptr, EFI_SECURITY_VIOLATION), u"(null)");
  EXPECT_EQ(Images.Unloads, 2);
  // Not loaded at all.
  Images.LoadStatus = EFI_LOAD_ERROR;
  Images.HandleOnFailure = false;
  EXPECT_EQ(Help(u"tool", nullptr, EFI_LOAD_ERROR), u"(null)");
  EXPECT_EQ(Images.Unloads, 2);
  EXPECT_EQ(Images.Loaded.size(), 3u);
}

// Every allocation the searches make fails once in turn: each run ends with
// a status, leaves no pool and no image behind.
TEST_F(HelpSearch, EveryAllocationFailureIsReportedAndReleased) {
  RegisterLs(2);
  WriteFile("fs0/work/tool.man", AsciiFile(PageOf(u"tool", u"a file")));
  WriteFile("own/mine.man", AsciiFile(PageOf(u"mine", u"on the shell's device")));
  WriteFile("fs0/work/app.efi", "MZ");
  Images.PackageList = StringList({u"x", PageOf(u"app", u"strings")});
  const size_t Held = Host::Memory::Outstanding().size();
  for (const CHAR16 *Word : {u"ls", u"tool", u"mine", u"app"}) {
    UINT64 Before = Host::Memory::AllocationCount();
    CHAR16 *Text = nullptr;
    ASSERT_EQ(EfiShellGetHelpText(Word, nullptr, &Text), EFI_SUCCESS) << AsciiFile(Word);
    PoolFree(Text);
    UINT64 Needed = Host::Memory::AllocationCount() - Before;
    EXPECT_GT(Needed, 2u);
    for (UINT64 Nth = 1; Nth <= Needed; Nth++) {
      Host::Memory::FailAllocation(Nth);
      Text = reinterpret_cast<CHAR16 *>(1);
      EFI_STATUS Status = EfiShellGetHelpText(Word, nullptr, &Text);
      Host::Memory::FailAllocation(0);
      if (EFI_ERROR(Status)) {
        EXPECT_EQ(Text, nullptr) << AsciiFile(Word) << " allocation " << Nth;
      } else {
        PoolFree(Text);
      }
      EXPECT_EQ(Host::Memory::Outstanding().size(), Held) << AsciiFile(Word) << " allocation " << Nth;
      EXPECT_TRUE(Images.Live.empty());
    }
  }
}

}  // namespace
