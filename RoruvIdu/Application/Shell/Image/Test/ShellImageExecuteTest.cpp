// Execute: the choice between nesting and running in place, the command
// line a nested shell is started with (the test application stands in for
// the shell image, so it reports what a nested shell would be given), the
// status codes handed back, and Execute called from a running image.
#include "ShellImageFixture.h"

namespace ShellImageTesting {
namespace {

// Runs ShellImageExecute against the fake shell and tells its two routes apart by their traces. A
// line run in place is recorded in Shell.Lines by FakeRunLine, while a nested one starts the test
// application, whose report lands in Out. The route follows from Shell.NoNest and the nonesting
// entry of Shell.Env, so a test sets these before it calls Execute. SetUp adds the shell's own
// device and file, which the nested route needs, to what the base fixture prepares.
class ShellImageExecuteTest : public ShellImageFixture {
 protected:
  void SetUp() override {
    ShellImageFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // lines below would go on with a Folder that may be null.
    if (HasFatalFailure()) {
      return;
    }
    Shell.OwnDevice = HandleDevicePath(Folder);
    // Built without a device handle, because the device is handed over separately in OwnDevice.
    OwnFile = BuildFileDevicePath(nullptr, u"\\apps\\ShellArgsApp.efi");
    ASSERT_NE(OwnFile, nullptr);
    Shell.OwnFile = OwnFile;
    // Taken again because OwnFile was allocated after the base fixture counted. With 10 blocks
    // before, the baseline is now 11, and TearDown brings it back to 10.
    Baseline = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    // Must come before the base TearDown, which compares the outstanding blocks with Baseline.
    // OwnFile is still null if SetUp stopped early, and then the count was not raised either.
    if (OwnFile != nullptr) {
      PoolFree(OwnFile);
      OwnFile = nullptr;
      Baseline--;
    }
    ShellImageFixture::TearDown();
  }
  EFI_STATUS Execute(const char16_t *Line, EFI_STATUS *Code, const CHAR16 *const *Environment = nullptr) {
    EFI_HANDLE Parent = gImageHandle;
    return ShellImageExecute(&Parent, (const CHAR16 *)Line, Environment, Code);
  }
  EFI_DEVICE_PATH_PROTOCOL *OwnFile = nullptr;
};

TEST_P(ShellImageExecuteTest, NestedShellGetsTheLineAfterItsQuietOptions) {
  EFI_STATUS Code = 0;
  ASSERT_EQ(Execute(u"exit 7", &Code), EFI_SUCCESS);
  EXPECT_EQ(Code, 7u) << "the child's exit status is the code";
  EXPECT_TRUE(Shell.Lines.empty());
  std::string Text = Out.Text();
  // The typed name Shell.efi stays in the load options, while argv[0] below is the mapped path:
  // the starter replaces the first word in Argv only.
  EXPECT_NE(Text.find("load options: [Shell.efi -exit -nomap -noversion -nostartup exit 7] "), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("argv[0]: [FS0:\\apps\\ShellArgsApp.efi]\r\nargv[1]: [-exit]\r\n"), std::string::npos) << Text;
}

TEST_P(ShellImageExecuteTest, NestsUnlessNoNestAndNonestingIsTrue) {
  // In place needs both the option and a nonesting value equal to "True" in any case. "Truex"
  // catches a comparison that stops after the expected length.
  struct Case {
    bool NoNest;
    const char16_t *Nonesting;  // nullptr: unset
    bool InPlace;
  } Cases[] = {
      {false, u"True", false}, {true, u"True", true},   {true, u"tRUE", true},
      {true, u"False", false}, {true, nullptr, false},  {true, u"Truex", false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.NoNest ? "-nonest " : "") + (C.Nonesting ? Utf8(C.Nonesting) : "unset"));
    Shell.NoNest = C.NoNest;
    // Emptied for each case, or the unset case would still find the value of the case before it.
    Shell.Env.clear();
    if (C.Nonesting != nullptr) {
      Shell.Env[u"nonesting"] = C.Nonesting;
    }
    Shell.Lines.clear();
    Out.Output.clear();
    // The in-place code is an error and the nested one is 7, so the code alone shows which route
    // ran.
    Shell.RunLineResult = [](EFI_STATUS *Status) {
      *Status = ENCODE_ERROR(2);
      return EFI_SUCCESS;
    };
    EFI_STATUS Code = 0;
    EXPECT_EQ(Execute(u"exit 7", &Code), EFI_SUCCESS);
    if (C.InPlace) {
      EXPECT_EQ(Shell.Lines, std::vector<std::u16string>{u"exit 7"});
      EXPECT_EQ(Code, ENCODE_ERROR(2));
      EXPECT_EQ(Out.Text(), "");
    } else {
      EXPECT_TRUE(Shell.Lines.empty());
      EXPECT_EQ(Code, 7u);
    }
  }
}

TEST_P(ShellImageExecuteTest, EnvironmentHoldsForTheLineOnlyBothWays) {
  SetShellVariable(u"x", u"before", false);
  const CHAR16 *Environment[] = {u"x=during", nullptr};
  // Nested: the child sees the variables.
  EFI_STATUS Code = 1;
  // Code starts at 1, so the success expected next has to be written by the call.
  ASSERT_EQ(Execute(u"env x", &Code, Environment), EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_SUCCESS);
  EXPECT_NE(Out.Text().find("env x=[during]"), std::string::npos) << Out.Text();
  EXPECT_EQ(ShellVariable(u"x"), "before (v)");

  // In place: the line runs under them.
  Shell.NoNest = true;
  Shell.Env[u"nonesting"] = u"True";
  std::string Seen;
  // Called from inside FakeRunLine, the only moment at which the applied variables can be seen;
  // once Execute returns, the store is back to "before". The fake expands nothing, so the value is
  // read from the store and not from %x%.
  Shell.RunLineResult = [&Seen](EFI_STATUS *) {
    Seen = ShellVariable(u"x");
    return EFI_SUCCESS;
  };
  ASSERT_EQ(Execute(u"echo %x%", &Code, Environment), EFI_SUCCESS);
  EXPECT_EQ(Seen, "during (v)");
  EXPECT_EQ(ShellVariable(u"x"), "before (v)");
}

TEST_P(ShellImageExecuteTest, InPlaceLineWithoutCommandStatusHandsBackItsResult) {
  Shell.NoNest = true;
  Shell.Env[u"nonesting"] = u"True";
  // Leaves the command status alone, so the code has to come from the result of the line itself.
  Shell.RunLineResult = [](EFI_STATUS *) { return EFI_NOT_FOUND; };
  EFI_STATUS Code = 0;
  EXPECT_EQ(Execute(u"script.nsh", &Code), EFI_NOT_FOUND);
  EXPECT_EQ(Code, EFI_NOT_FOUND);
  // Without a callback FakeRunLine returns success and writes no status; Code is set to 1 first to
  // show that success still reaches it.
  Shell.RunLineResult = nullptr;
  Code = 1;
  EXPECT_EQ(Execute(u"fs0:", &Code), EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_SUCCESS);
  EXPECT_EQ(Execute(u"fs0:", nullptr), EFI_SUCCESS);
}

TEST_P(ShellImageExecuteTest, RefusesWhatItCannotRun) {
  // A marker that must survive all four refusals, as the last check confirms.
  EFI_STATUS Code = 0x77;
  EXPECT_EQ(ShellImageExecute(nullptr, u"exit 1", nullptr, &Code), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Execute(nullptr, &Code), EFI_INVALID_PARAMETER);
  // At the limit itself, the nested line is the one that would pass it.
  std::u16string Long(PcdMaximumUnicodeStringLength, u'x');
  EXPECT_EQ(Execute(Long.c_str(), &Code), EFI_INVALID_PARAMETER);
  Shell.OwnDevice = nullptr;
  EXPECT_EQ(Execute(u"exit 1", &Code), EFI_UNSUPPORTED) << "nesting needs the shell's own image";
  EXPECT_EQ(Code, 0x77u);
}

// The protocol member called by an image through its own ABI, once in place
// and once nesting, where the nested start is the image itself again.
TEST_P(ShellImageExecuteTest, ExecuteFromARunningImage) {
  // Only Execute is filled in; the other members stay null, so the image can call nothing else
  // through this instance.
  EFI_SHELL_PROTOCOL Protocol = {};
  Protocol.Execute = EfiShellExecute;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, (EFI_GUID *)&gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Protocol),
            EFI_SUCCESS);
  const std::string Error14 = Hex(ENCODE_ERROR(14));

  Shell.NoNest = true;
  Shell.Env[u"nonesting"] = u"True";
  Shell.RunLineResult = [](EFI_STATUS *Status) {
    *Status = ENCODE_ERROR(14);
    return EFI_SUCCESS;
  };
  EFI_STATUS ImageStatus = 1;
  // The quotes must reach RunLine intact. Argv could not supply them, since the starter splits the
  // line with quotes stripped.
  ASSERT_EQ(Start(u"a exec echo \"hi there\"", &ImageStatus), EFI_SUCCESS);
  EXPECT_EQ(ImageStatus, EFI_SUCCESS);
  EXPECT_EQ(Shell.Lines, std::vector<std::u16string>{u"echo \"hi there\""});
  EXPECT_NE(Out.Text().find("exec: status 0x0 code " + Error14 + "\r\n"), std::string::npos) << Out.Text();

  // The nonesting variable is still True here, so clearing the option alone must bring nesting
  // back.
  Shell.NoNest = false;
  Out.Output.clear();
  // The outer and the nested image both write to Out, because each start takes its handles from
  // the same fake parameters. The text therefore holds two reports and is searched, not compared
  // whole.
  ASSERT_EQ(Start(u"a exec exit 5", &ImageStatus), EFI_SUCCESS);
  std::string Text = Out.Text();
  EXPECT_NE(Text.find("load options: [Shell.efi -exit -nomap -noversion -nostartup exit 5] "), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("exec: status 0x0 code 0x5\r\n"), std::string::npos) << Text;

  // Protocol lives on this stack frame, so it has to leave the handle database before the test
  // returns.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, (EFI_GUID *)&gEfiShellProtocolGuid, &Protocol), EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Images, ShellImageExecuteTest, ::testing::ValuesIn(AppImages()));

}  // namespace
}  // namespace ShellImageTesting
