// The image starter over the real test application: what the child sees
// (load options, Argv, standard handles), the statuses it hands back, the
// images that are refused, and the environment around a start.
#include "ShellImageFixture.h"

namespace ShellImageTesting {
namespace {

// Starts the real test application through ShellStartImageEx and judges the start from three
// sides. The child's own report, collected in Out and Err, shows what it was given; the two
// statuses show what the caller gets back; and the variable store and ShellEnvList show what is
// left afterwards. Many tests preset the image status to a marker, so that a start which never ran
// the image can be told from one that did. Leaks, images still loaded and recorded assertions are
// left to the fixture's TearDown.
constexpr EFI_STATUS kUntouched = 0x5A5A;

class ShellImageStartTest : public ShellImageFixture {};

TEST_P(ShellImageStartTest, ChildSeesItsLineWordsAndTheCallersHandles) {
  EFI_STATUS ImageStatus = kUntouched;
  // The two carets differ: the one before '#' is dropped when the line is copied, while the one in
  // a^b stays in the load options and goes only when the line is split, giving "ab".
  const char16_t *Line = u"args one \"two words\" ^#three a^b";
  ASSERT_EQ(Start(Line, &ImageStatus), EFI_SUCCESS);
  EXPECT_EQ(ImageStatus, EFI_SUCCESS);
  // Only the caret that kept '#' from starting a comment is gone; the
  // size counts the terminator.
  std::u16string Options = u"args one \"two words\" #three a^b";
  // The options are 31 characters long, so the reported size is (31 + 1) * 2 = 64 bytes. The typed
  // word "args" shows up here but not in argv[0], which the shell path replaces.
  EXPECT_EQ(Out.Text(), "load options: [" + Utf8(Options) + "] " + std::to_string((Options.size() + 1) * 2) +
                            "\r\n"
                            "argc: 5\r\n"
                            "argv[0]: [FS0:\\apps\\ShellArgsApp.efi]\r\n"
                            "argv[1]: [one]\r\n"
                            "argv[2]: [two words]\r\n"
                            "argv[3]: [#three]\r\n"
                            "argv[4]: [ab]\r\n");
  EXPECT_EQ(Err.Text(), "stderr: ShellArgsApp\r\n");
  EXPECT_FALSE(ParametersInstalledAnywhere()) << "the child's parameters outlived its start";
}

TEST_P(ShellImageStartTest, FirstWordIsTheShellPathWhenThereIsOne) {
  struct Case {
    const char16_t *Line;
    bool Mapped;
    // The mapped empty line gives the starter no word to replace, so it makes an Argv of one entry
    // for the path. The unmapped blank line has neither word nor path and stays at zero.
    const char *Argv;  // the report from "argc:" on
  } Cases[] = {
      {u"typed x", true, "argc: 2\r\nargv[0]: [FS0:\\apps\\ShellArgsApp.efi]\r\nargv[1]: [x]\r\n"},
      {u"typed x", false, "argc: 2\r\nargv[0]: [typed]\r\nargv[1]: [x]\r\n"},
      {u"", true, "argc: 1\r\nargv[0]: [FS0:\\apps\\ShellArgsApp.efi]\r\n"},
      {u"  ", false, "argc: 0\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Utf8(C.Line) + (C.Mapped ? " mapped" : " unmapped"));
    Out.Output.clear();
    Shell.Mapped = C.Mapped;
    // A null status pointer is allowed; the starter then drops the image's status.
    ASSERT_EQ(Start(C.Line, nullptr), EFI_SUCCESS);
    std::string Text = Out.Text();
    ASSERT_NE(Text.find("argc:"), std::string::npos) << Text;
    // The load options line before "argc:" changes with the typed line, so only the rest is
    // compared.
    EXPECT_EQ(Text.substr(Text.find("argc:")), C.Argv);
  }
}

TEST_P(ShellImageStartTest, ImageStatusReachesTheCallerWhileTheStartSucceeds) {
  struct Case {
    const char16_t *Line;
    // The image's status goes only through the pointer. "a fail 2" reports EFI_INVALID_PARAMETER
    // there, while the start itself returns success, so a caller can tell a failing image from a
    // refused one.
    EFI_STATUS Image;
  } Cases[] = {
      {u"a exit 0", EFI_SUCCESS},
      {u"a exit 3", 3},
      {u"a fail 14", ENCODE_ERROR(14)},  // through Exit
      {u"a fail 2", EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Utf8(C.Line));
    EFI_STATUS ImageStatus = kUntouched;
    EXPECT_EQ(Start(C.Line, &ImageStatus), EFI_SUCCESS);
    EXPECT_EQ(ImageStatus, C.Image);
  }
  EXPECT_FALSE(ParametersInstalledAnywhere());
}

TEST_P(ShellImageStartTest, RefusedImagesAreUnloadedAndNeverRun) {
  // The refusals strike at different steps. The first three come from LoadImage, the driver is
  // turned away by its code type, and the open quote fails while Argv is built, after the load
  // options are set.
  struct Case {
    const char *Name;
    EFI_STATUS Policy;  // the platform's answer to the load
    bool Driver;
    bool Missing;
    const char16_t *Line;
    // The driver case returns success although nothing ran; only the NotApplication count and the
    // untouched image status tell it apart.
    EFI_STATUS Result;
    int NotApplication;
  } Cases[] = {
      {"security violation", EFI_SECURITY_VIOLATION, false, false, u"a exit 3", EFI_SECURITY_VIOLATION, 0},
      {"load refused", EFI_ACCESS_DENIED, false, false, u"a exit 3", EFI_ACCESS_DENIED, 0},
      {"no such file", EFI_SUCCESS, false, true, u"a exit 3", EFI_NOT_FOUND, 0},
      {"a driver", EFI_SUCCESS, true, false, u"a exit 3", EFI_SUCCESS, 1},
      {"unclosed quote", EFI_SUCCESS, false, false, u"a exit 3 \"open", EFI_INVALID_PARAMETER, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Shell.NotApplication = 0;
    EFI_STATUS Policy = C.Policy;
    // Policy is captured by value because the platform keeps the function after this pass of the
    // loop has ended; TearDown takes it out again.
    Host::Images::SetSecurityPolicy([Policy](const EFI_DEVICE_PATH_PROTOCOL *, const void *, UINTN) { return Policy; });
    EFI_STATUS ImageStatus = kUntouched;
    EFI_DEVICE_PATH_PROTOCOL *Path = C.Driver ? DriverPath : C.Missing ? MissingPath : AppPath;
    EXPECT_EQ(Start(C.Line, &ImageStatus, nullptr, Path), C.Result);
    // The starter writes the image status only after StartImage has returned, so the marker must
    // still be there.
    EXPECT_EQ(ImageStatus, kUntouched);
    EXPECT_EQ(Shell.NotApplication, C.NotApplication);
    EXPECT_EQ(Out.Text(), "");
    // Checked for each case, so a leftover image is pinned on the case that left it.
    EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
    EXPECT_FALSE(ParametersInstalledAnywhere());
  }
}

TEST_P(ShellImageStartTest, MissingArgumentsAndOverlongLinesAreInvalid) {
  EFI_HANDLE Parent = gImageHandle;
  EXPECT_EQ(ShellStartImageEx(nullptr, AppPath, u"a", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellStartImageEx(&Parent, nullptr, u"a", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellStartImageEx(&Parent, AppPath, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // One character past the string limit: refused, not an assertion.
  std::u16string Long(PcdMaximumUnicodeStringLength + 1, u'x');
  EXPECT_EQ(Start(Long.c_str(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out.Text(), "");
}

// The child runs under the caller's variables; afterwards every variable is
// as it was, except that a non-volatile one made meanwhile is kept.
TEST_P(ShellImageStartTest, EnvironmentAppliedAroundTheStartAndTakenBack) {
  SetShellVariable(u"keep", u"1", false);
  SetShellVariable(u"gone", u"x", false);
  SetShellVariable(u"nv", u"old", true);
  SetShellVariable(u"nvkeep", u"k", true);
  // "gone" and "nvkeep" are left out on purpose. Applying the list hides the volatile "gone" from
  // the child, while the non-volatile "nvkeep" stays visible.
  const CHAR16 *Environment[] = {u"keep=2", u"fresh=new", u"nv=child", nullptr};
  EFI_STATUS ImageStatus = kUntouched;
  // The env words report before setenv and setnv run. Those two then create "made", which is
  // volatile, and "saved", which is not, to test both sides of the restore.
  ASSERT_EQ(Start(u"a env keep env fresh env nv env gone env nvkeep setenv made m setnv saved s", &ImageStatus,
                  Environment),
            EFI_SUCCESS);
  EXPECT_EQ(ImageStatus, EFI_SUCCESS);
  std::string Text = Out.Text();
  EXPECT_NE(Text.find("env keep=[2]\r\nenv fresh=[new]\r\nenv nv=[child]\r\nenv gone unset\r\nenv nvkeep=[k]\r\n"),
            std::string::npos)
      << Text;

  EXPECT_EQ(ShellVariable(u"keep"), "1 (v)");
  EXPECT_EQ(ShellVariable(u"gone"), "x (v)");
  // The child saw "child" here, so both the value and the non-volatile attribute must be put back.
  EXPECT_EQ(ShellVariable(u"nv"), "old (nv)");
  EXPECT_EQ(ShellVariable(u"nvkeep"), "k (nv)");
  EXPECT_EQ(ShellVariable(u"fresh"), "(none)");
  // Made by the child and volatile, so the restore removes it; "saved" below is kept because it is
  // non-volatile.
  EXPECT_EQ(ShellVariable(u"made"), "(none)");
  EXPECT_EQ(ShellVariable(u"saved"), "s (nv)");
  // The shell's own list follows the store.
  SHELL_ENV_NODE *Keep = ShellEnvListFind(&ShellEnvList, u"keep");
  ASSERT_NE(Keep, nullptr);
  EXPECT_EQ(std::u16string(Keep->Value), u"1");
  EXPECT_EQ(ShellEnvListFind(&ShellEnvList, u"fresh"), nullptr);
}

TEST_P(ShellImageStartTest, BadEnvironmentIsRefusedBeforeAnythingRuns) {
  SetShellVariable(u"keep", u"1", false);
  // The valid entry comes first, so an apply that gave up halfway would leave "fine" in the store.
  // The image is already loaded at this point and must be unloaded again.
  const CHAR16 *Environment[] = {u"fine=1", u"noequals", nullptr};
  EFI_STATUS ImageStatus = kUntouched;
  EXPECT_EQ(Start(u"a exit 3", &ImageStatus, Environment), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ImageStatus, kUntouched);
  EXPECT_EQ(Out.Text(), "");
  EXPECT_EQ(ShellVariable(u"keep"), "1 (v)");
  EXPECT_EQ(ShellVariable(u"fine"), "(none)");
}

// A variable the image changes past the shell's setter must not leave the
// shell answering with the value it listed before.
TEST_P(ShellImageStartTest, ShellListFollowsWhatTheImageSet) {
  SetShellVariable(u"keep", u"1", false);
  // Puts keep=1 into the list first, so there is an old value that could be answered wrongly.
  ASSERT_EQ(ShellEnvListLoad(&ShellEnvList), EFI_SUCCESS);
  // No environment is passed, so nothing is saved or restored. The list can only pick up 9 through
  // the reload that ends a started image without one.
  ASSERT_EQ(Start(u"a setenv keep 9", nullptr), EFI_SUCCESS);
  SHELL_ENV_NODE *Keep = ShellEnvListFind(&ShellEnvList, u"keep");
  ASSERT_NE(Keep, nullptr);
  EXPECT_EQ(std::u16string(Keep->Value), u"9");
}

INSTANTIATE_TEST_SUITE_P(Images, ShellImageStartTest, ::testing::ValuesIn(AppImages()));

}  // namespace
}  // namespace ShellImageTesting
