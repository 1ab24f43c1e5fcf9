// The command library over a fresh host platform, whose collation protocol
// is the real one: the sorted table and its profile list, dynamic commands,
// built-in aliases, the exit request, the script stack, open files, the hex
// dump and the choice of the collation instance. Every test ends with the
// library torn down and no pool left over.
#include <LibraryTest.h>

#include <Library/ShellCommandLib.h>

#include <Guid/Guids.h>
#include <Host/Collation.h>
#include <Library/MemoryAllocationLib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Does nothing. The tests need a handler that is not null and whose address they can find again in
// the node.
SHELL_STATUS EFIAPI NoHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
const CHAR16 *EFIAPI ManName(VOID) { return u"ShellCommands"; }

// Copies the terminator as well: "x" takes (1 + 1) * 2 = 4 bytes. The block comes from the pool,
// so library code that takes over the string can free it with PoolFree.
CHAR16 *PoolString(const std::u16string &Text) {
  return static_cast<CHAR16 *>(PoolAllocCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}

// Collects one string per record in list order. Key is a member pointer that picks the string, so
// the same walk serves commands and aliases; the record only has to hold its list entry in a
// member called Link.
template <typename Record>
std::vector<std::u16string> Texts(LIST_LINK &List, CHAR16 *Record::*Key) {
  std::vector<std::u16string> Result;
  // The list is circular: the walk ends on coming back to the head, and an empty list gives an
  // empty vector at once.
  for (LIST_LINK *Link = List.ForwardLink; Link != &List; Link = Link->ForwardLink) {
    Result.push_back(BASE_CR(Link, Record, Link)->*Key);
  }
  return Result;
}

std::vector<std::u16string> CommandNames() {
  return Texts<SHELL_COMMAND_NODE>(ShellCommandList, &SHELL_COMMAND_NODE::CommandString);
}

// The order the platform's collation gives, as an independent oracle
// (the names of one case are distinct under it).
std::vector<std::u16string> CollationSorted(std::vector<std::u16string> Names) {
  std::sort(Names.begin(), Names.end(), [](const std::u16string &A, const std::u16string &B) {
    return Host::Collation::StriColl(A.c_str(), B.c_str()) < 0;
  });
  return Names;
}

// Registers with the same handler, manual name, help id and package each time, so that a test
// varies just the name and the profile.
EFI_STATUS Add(const CHAR16 *Name, const CHAR16 *Profile = u"") {
  return ShellCommandTableAdd(Name, NoHandler, ManName, 0, Profile, TRUE, nullptr, 1);
}

class CommandLibTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The previous test's instance went with its platform.
    ShellCollation = nullptr;
    // A fatal failure here keeps the test body from running on a library that is not set up;
    // TearDown still runs.
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
  }
  void TearDown() override {
    // The library goes first, while the platform that its memory and protocols come from is still
    // there. The checks between the two tear-downs then read the library's globals directly.
    ShellCommandLibTearDown();
    EXPECT_TRUE(IsListEmpty(&ShellCommandList));
    EXPECT_TRUE(IsListEmpty(&ShellBuiltinAliasList));
    EXPECT_TRUE(IsListEmpty(&ShellScriptStack));
    EXPECT_TRUE(IsListEmpty(&ShellOpenFileList));
    EXPECT_EQ(mProfileList, nullptr);
    EXPECT_EQ(ShellCollation, nullptr);
    LibraryTest::TearDown();
  }
};

TEST_F(CommandLibTest, TableReadsInCollationOrderWhateverTheRegistrationOrder) {
  // The first two orders hold the same three names, once backwards and once already sorted, so
  // both must read the same.
  const std::vector<std::vector<std::u16string>> Orders = {
      {u"bcfg", u"attrib", u"alias"},
      {u"alias", u"attrib", u"bcfg"},
      // '_' sits between the upper- and lower-case letters: a plain compare
      // and the case-folding collation disagree about "a_b" and "aZ".
      {u"Zeta", u"a_b", u"aZ", u"ALPHA", u"b", u"A1"},
  };
  for (const auto &Order : Orders) {
    for (const auto &Name : Order) {
      EXPECT_EQ(Add(Name.c_str()), EFI_SUCCESS);
    }
    EXPECT_EQ(CommandNames(), CollationSorted(Order));
    // Each order needs an empty table, or names such as "alias" would be refused the second time.
    // The set-up after the last round also leaves a fresh library for the registrations below the
    // loop.
    ShellCommandLibTearDown();
    ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
  }
  ASSERT_EQ(Add(u"bcfg"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"attrib"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"alias"), EFI_SUCCESS);
  EXPECT_EQ(CommandNames(), (std::vector<std::u16string>{u"alias", u"attrib", u"bcfg"}));
}

// The table follows the chosen instance, not a compare of its own.
INTN EFIAPI ReversedStriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *A, CHAR16 *B) {
  // Changing the sign swaps before and after but keeps zero as zero, so equal names are still
  // found equal.
  return -Host::Collation::StriColl(A, B);
}

TEST_F(CommandLibTest, TableOrderComesFromTheChosenCollation) {
  // A copy of the whole protocol, so that just the one compare differs and the platform's own
  // instance is left alone.
  EFI_UNICODE_COLLATION_PROTOCOL Reversed = *ShellCollation;
  Reversed.StriColl = ReversedStriColl;
  EFI_UNICODE_COLLATION_PROTOCOL *Real = ShellCollation;
  ShellCollation = &Reversed;
  // The names go in neither ascending nor descending order, so the expected list cannot come from
  // linking at one end.
  for (const CHAR16 *Name : {u"alias", u"bcfg", u"attrib"}) {
    ASSERT_EQ(Add(Name), EFI_SUCCESS);
  }
  EXPECT_EQ(CommandNames(), (std::vector<std::u16string>{u"bcfg", u"attrib", u"alias"}));
  // Reversed lives on this stack frame, so the global must stop pointing at it before the test
  // returns and the fixture tears down.
  ShellCollation = Real;
}

TEST_F(CommandLibTest, KnownNamesAreRefusedWithoutRegardToCase) {
  ASSERT_EQ(Add(u"LS"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"ls"), EFI_ALREADY_STARTED);
  EXPECT_EQ(Add(u"Ls"), EFI_ALREADY_STARTED);
  // The table keeps the spelling of the first registration; the refused ones leave no trace.
  EXPECT_EQ(CommandNames(), (std::vector<std::u16string>{u"LS"}));
  EXPECT_TRUE(ShellCommandTableContains(u"ls"));
  // One character short and one too many: a name has to match in full, not as a prefix in either
  // direction.
  EXPECT_FALSE(ShellCommandTableContains(u"l"));
  EXPECT_FALSE(ShellCommandTableContains(u"lss"));
  SHELL_COMMAND_NODE *Node = ShellCommandFind(u"lS");
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(Node->Handler, NoHandler);
  EXPECT_EQ(Node->ManFileNameOf, ManName);
  EXPECT_EQ(ShellCommandFind(u"dir"), nullptr);
  // A null name and a null handler are each refused with an error status.
  EXPECT_EQ(ShellCommandTableAdd(nullptr, NoHandler, ManName, 0, u"", TRUE, nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellCommandTableAdd(u"x", nullptr, ManName, 0, u"", TRUE, nullptr, 1), EFI_INVALID_PARAMETER);
}

SHELL_STATUS EFIAPI DynamicHandler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *,
                                   EFI_SHELL_PARAMETERS_PROTOCOL *, EFI_SHELL_PROTOCOL *) {
  return SHELL_SUCCESS;
}

TEST_F(CommandLibTest, DynamicCommandsCountAsKnownNames) {
  // A protocol without a command name stays installed during the lookups, which have to get past
  // it without comparing a null string.
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Nameless = {nullptr, DynamicHandler, nullptr};
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic = {u"hello", DynamicHandler, nullptr};
  // The boot services take a pointer to a GUID that is not const, so a local copy is handed over.
  EFI_GUID Guid = gEfiShellDynamicCommandProtocolGuid;
  // With a null handle the install service makes a new one, so the two instances sit on separate
  // handles.
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&First, &Guid, EFI_NATIVE_INTERFACE, &Nameless), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Second, &Guid, EFI_NATIVE_INTERFACE, &Dynamic), EFI_SUCCESS);

  EXPECT_EQ(ShellDynamicCommandLookup(u"HELLO"), &Dynamic);
  EXPECT_EQ(ShellDynamicCommandLookup(u"hell"), nullptr);
  EXPECT_TRUE(ShellCommandTableContains(u"Hello"));
  // The refusal comes from the installed protocol, since the table itself is still empty, as the
  // next check shows.
  EXPECT_EQ(Add(u"hello"), EFI_ALREADY_STARTED);
  EXPECT_TRUE(IsListEmpty(&ShellCommandList));
  // A built-in of the name is still not one of the table.
  EXPECT_EQ(ShellCommandFind(u"hello"), nullptr);

  // Both interfaces are local variables, so they must be uninstalled before the test returns or
  // the handle database would point at a dead stack frame.
  EXPECT_EQ(gBS->UninstallProtocolInterface(Second, &Guid, &Dynamic), EFI_SUCCESS);
  EXPECT_FALSE(ShellCommandTableContains(u"hello"));
  // The name is free again as soon as the protocol is gone, so the answer follows the installed
  // protocols rather than a remembered list.
  EXPECT_EQ(Add(u"hello"), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(First, &Guid, &Nameless), EFI_SUCCESS);
}

TEST_F(CommandLibTest, ProfilesAreEnteredOnceEachInRegistrationOrder) {
  ASSERT_EQ(Add(u"cd", u""), EFI_SUCCESS);
  EXPECT_EQ(mProfileList, nullptr);
  ASSERT_EQ(Add(u"connect", u"Driver1"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"comp", u"Debug1"), EFI_SUCCESS);
  // The second command of Debug1 must not enter the profile again.
  ASSERT_EQ(Add(u"bcfg", u"Debug1"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"ping", u"network1"), EFI_SUCCESS);
  // A null profile is accepted and adds nothing to the list.
  ASSERT_EQ(Add(u"stall", nullptr), EFI_SUCCESS);
  ASSERT_NE(mProfileList, nullptr);
  // Every profile has a semicolon on both sides, neighbours sharing one, so a whole name can be
  // looked for together with its separators.
  EXPECT_EQ(std::u16string(mProfileList), u";Driver1;Debug1;network1;");
  // The size is in bytes and covers the terminator: 25 characters and the null make 26 * 2 = 52.
  // It may be larger, so the list may keep room to spare.
  EXPECT_GE(mProfileListSize, sizeof(u";Driver1;Debug1;network1;"));
  // A refused name enters no profile.
  EXPECT_EQ(Add(u"PING", u"Install1"), EFI_ALREADY_STARTED);
  EXPECT_EQ(std::u16string(mProfileList), u";Driver1;Debug1;network1;");
}

// A profile whose name is part of one already entered is still its own.
TEST_F(CommandLibTest, ProfileInsideAnotherProfileNameIsEntered) {
  ASSERT_EQ(Add(u"a", u"Debug1"), EFI_SUCCESS);
  // "Debug" and "bug1" both occur inside ";Debug1;", but ";Debug;" and ";bug1;" do not. The second
  // "Debug" is a true repeat and is left out.
  ASSERT_EQ(Add(u"b", u"Debug"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"c", u"bug1"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"d", u"Debug"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(mProfileList), u";Debug1;Debug;bug1;");
}

TEST_F(CommandLibTest, GroupTablesRegisterEveryRowAndPassOverKnownNames) {
  // "TYPE" repeats "type" in another case. The call passes over that row, still takes the "alias"
  // row after it and reports success.
  const SHELL_COMMAND_ENTRY Rows[] = {
      {u"type", NoHandler, TRUE, 39},
      {u"echo", NoHandler, FALSE, 35},
      {u"TYPE", NoHandler, TRUE, 40},
      {u"alias", NoHandler, TRUE, 33},
  };
  // An arbitrary value: the test just checks that it arrives in the node unchanged.
  const EFI_HII_HANDLE Package = reinterpret_cast<EFI_HII_HANDLE>(0x1234);
  EXPECT_EQ(ShellCommandRegisterEntries(Rows, 4, ManName, u"", Package), EFI_SUCCESS);
  EXPECT_EQ(CommandNames(), (std::vector<std::u16string>{u"alias", u"echo", u"type"}));
  const SHELL_COMMAND_NODE *Echo = ShellCommandFind(u"echo");
  ASSERT_NE(Echo, nullptr);
  EXPECT_FALSE(Echo->AffectsLastError);
  EXPECT_EQ(Echo->HelpStringId, 35);
  EXPECT_EQ(Echo->HiiHandle, Package);
  // Help id 39 is from the first row. A 40 here would mean that the repeated name had replaced it.
  EXPECT_EQ(ShellCommandFind(u"type")->HelpStringId, 39);
  EXPECT_EQ(ShellCommandRegisterEntries(nullptr, 1, ManName, u"", Package), EFI_INVALID_PARAMETER);
}

// Running out of memory at each allocation of a registration, in turn
// until one succeeds, leaves the table and the profile list as they were.
TEST_F(CommandLibTest, RegistrationOutOfMemoryChangesNothing) {
  ASSERT_EQ(Add(u"a", u"One"), EFI_SUCCESS);
  const UINTN SizeBefore = mProfileListSize;
  UINT64 Failures = 0;
  // Round Nth makes the Nth allocation fail. The loop ends when Nth is past the last allocation of
  // a registration, so it needs no count of them in advance and reaches every failure point.
  for (UINT64 Nth = 1;; Nth++) {
    Host::Memory::FailAllocation(Nth);
    const EFI_STATUS Status = Add(u"b", u"Two, a longer profile name");
    // Zero switches the failures off again before the checks run.
    Host::Memory::FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      break;
    }
    Failures++;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_EQ(CommandNames(), (std::vector<std::u16string>{u"a"})) << Nth;
    EXPECT_EQ(std::u16string(mProfileList), u";One;") << Nth;
    EXPECT_EQ(mProfileListSize, SizeBefore) << Nth;
  }
  // The node, its name and the grown profile list.
  EXPECT_GE(Failures, 3u);
  // The round that succeeded finds the list intact and appends to it, so the failed rounds did no
  // lasting harm.
  EXPECT_EQ(std::u16string(mProfileList), u";One;Two, a longer profile name;");

  Failures = 0;
  for (UINT64 Nth = 1;; Nth++) {
    Host::Memory::FailAllocation(Nth);
    const EFI_STATUS Status = ShellBuiltinAliasAdd(u"ls", u"dir");
    Host::Memory::FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      break;
    }
    Failures++;
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << Nth;
    EXPECT_TRUE(IsListEmpty(&ShellBuiltinAliasList));
  }
  // An alias takes exactly three allocations, so rounds 1 to 3 fail and round 4 succeeds.
  EXPECT_EQ(Failures, 3u);
}

TEST_F(CommandLibTest, BuiltinAliasesMatchByCommandOrAliasText) {
  // "mv" stands in two rows with different aliases, so a repeated command name is no reason to
  // refuse a row here.
  const SHELL_BUILTIN_ALIAS_ENTRY Aliases[] = {
      {u"rm", u"del"},     {u"ls", u"dir"},   {u"cp", u"copy"}, {u"mkdir", u"md"},
      {u"cd ..", u"cd.."}, {u"cd \\", u"cd\\"}, {u"mv", u"ren"},  {u"mv", u"move"},
      {u"map", u"mount"},  {u"type", u"cat"}, {u"dmem", u"mem"},
  };
  ASSERT_EQ(ShellBuiltinAliasAddEntries(Aliases, 11), EFI_SUCCESS);
  std::vector<std::u16string> AliasTexts;
  for (const auto &Row : Aliases) {
    AliasTexts.push_back(Row.Alias);
  }
  // The list is sorted by the alias text, not by the command it stands for.
  EXPECT_EQ(Texts<SHELL_ALIAS_NODE>(ShellBuiltinAliasList, &SHELL_ALIAS_NODE::Alias), CollationSorted(AliasTexts));

  const struct {
    const CHAR16 *Name;
    bool Matches;
  } Cases[] = {
      {u"ls", true},   {u"dir", true},    {u"DIR", true},  {u"cd ..", true}, {u"CD..", true},
      {u"mem", true},  {u"dmem", true},   {u"cd", false},  {u"di", false},   {u"dirs", false},
      {u"", false},    {u"cd\\", true},   {u"move", true},
  };
  // Either column matches, in any case, but just as a whole: "cd" fails although "cd .." is
  // listed, and "di" and "dirs" fail beside "dir".
  for (const auto &Case : Cases) {
    EXPECT_EQ(ShellBuiltinAliasMatches(Case.Name) != FALSE, Case.Matches) << std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name));
  }
}

TEST_F(CommandLibTest, NullNamesAreAssertionsAndMatchNothing) {
  const size_t Before = Host::Machine::Assertions().size();
  EXPECT_FALSE(ShellCommandTableContains(nullptr));
  EXPECT_FALSE(ShellBuiltinAliasMatches(nullptr));
  // The host records assertions and carries on, so both calls return. The count is taken as a
  // difference: one for each call.
  EXPECT_EQ(Host::Machine::Assertions().size(), Before + 2);
}

TEST_F(CommandLibTest, ExitRequestsToggle) {
  EXPECT_TRUE(EchoOn);
  EXPECT_FALSE(ExitPending);
  // The rows build on each other, since a call made while an exit is pending cancels it. Row two
  // therefore clears both flags, yet the code still becomes 7. Row four cancels an exit that was
  // not for the script alone and leaves the script flag clear although TRUE was passed.
  const struct {
    BOOLEAN ScriptOnly;
    UINT64 Code;
    BOOLEAN Pending;
    BOOLEAN OnlyScript;
  } Steps[] = {
      {TRUE, 5, TRUE, TRUE},
      {TRUE, 7, FALSE, FALSE},
      {FALSE, 0x8000000000000002ull, TRUE, FALSE},
      {TRUE, 1, FALSE, FALSE},
  };
  for (const auto &Step : Steps) {
    ShellCommandToggleExit(Step.ScriptOnly, Step.Code);
    EXPECT_EQ(ExitPending, Step.Pending);
    EXPECT_EQ(ShellCommandGetScriptExit(), Step.OnlyScript);
    EXPECT_EQ(PendingExitCode, Step.Code);
  }
}

TEST_F(CommandLibTest, SetUpStartsFromAKnownState) {
  // Echo, the exit flags and the code are all moved off their starting values first, so the checks
  // below cannot pass on values that were never touched.
  EchoOn = FALSE;
  ShellCommandToggleExit(TRUE, 9);
  ShellCommandLibTearDown();
  ASSERT_EQ(ShellCommandLibSetUp(), EFI_SUCCESS);
  EXPECT_TRUE(EchoOn);
  EXPECT_FALSE(ExitPending);
  EXPECT_FALSE(ExitOnlyScript);
  EXPECT_EQ(PendingExitCode, 0u);
  EXPECT_EQ(mProfileList, nullptr);
  EXPECT_EQ(mProfileListSize, 0u);
}

// A script with every kind of member the runner gives it.
SHELL_SCRIPT *NewScript(const std::u16string &Name) {
  // Every block comes from the pool because ShellScriptFree gives each one back with PoolFree.
  SHELL_SCRIPT *Script = static_cast<SHELL_SCRIPT *>(PoolAllocZero(sizeof(SHELL_SCRIPT)));
  Script->ScriptName = PoolString(Name);
  Script->Argc = 3;
  // Zeroed, so the slot skipped below is NULL and the freeing loop has a gap to step over in the
  // middle of Argv.
  Script->Argv = static_cast<CHAR16 **>(PoolAllocZero(3 * sizeof(CHAR16 *)));
  Script->Argv[0] = PoolString(Name);
  Script->Argv[2] = PoolString(u"second");  // Argv[1] left NULL
  InitEmptyList(&Script->LineList);
  InitEmptyList(&Script->LoopVariableList);
  for (UINTN Number = 1; Number <= 2; Number++) {
    SHELL_SCRIPT_LINE *Line = static_cast<SHELL_SCRIPT_LINE *>(PoolAllocZero(sizeof(SHELL_SCRIPT_LINE)));
    Line->LineNumber = Number;
    Line->LineText = PoolString(u"echo line");
    // Just the second line has loop state, so freeing a script takes both the branch with it and
    // the one without.
    Line->LoopState = Number == 2 ? PoolAllocZero(24) : nullptr;
    LinkAtListBack(&Script->LineList, &Line->Link);
  }
  SHELL_ALIAS_NODE *Variable = static_cast<SHELL_ALIAS_NODE *>(PoolAllocZero(sizeof(SHELL_ALIAS_NODE)));
  Variable->Alias = PoolString(u"a");
  Variable->CommandString = PoolString(u"value");
  LinkAtListBack(&Script->LoopVariableList, &Variable->Link);
  // Points into LineList and owns nothing: the line is freed with the list, never through this
  // member.
  Script->CurrentLine = BASE_CR(GetFirstNode(&Script->LineList), SHELL_SCRIPT_LINE, Link);
  return Script;
}

TEST_F(CommandLibTest, ScriptStackRunsTheLatestScriptFirst) {
  EXPECT_EQ(ShellScriptStackTop(), nullptr);
  // Popping an empty stack returns without doing anything.
  ShellScriptStackPop();
  SHELL_SCRIPT *Outer = NewScript(u"outer.nsh");
  SHELL_SCRIPT *Inner = NewScript(u"inner.nsh");
  ASSERT_EQ(ShellScriptStackPush(Outer), EFI_SUCCESS);
  ASSERT_EQ(ShellScriptStackPush(Inner), EFI_SUCCESS);
  EXPECT_EQ(ShellScriptStackTop(), Inner);
  // Popping also frees the script, so Inner must not be touched after this line.
  ShellScriptStackPop();
  EXPECT_EQ(ShellScriptStackTop(), Outer);
  EXPECT_EQ(ShellScriptStackPush(nullptr), EFI_INVALID_PARAMETER);

  SHELL_SCRIPT *Kept = NewScript(u"kept.nsh");
  // Set after NewScript, which allocates too, so the failure hits the stack node inside the push.
  Host::Memory::FailAllocation(1);
  EXPECT_EQ(ShellScriptStackPush(Kept), EFI_OUT_OF_RESOURCES);
  Host::Memory::FailAllocation(0);
  EXPECT_EQ(ShellScriptStackTop(), Outer);
  // A push that failed has not taken the script over, so the caller still has to free it.
  ShellScriptFree(Kept);
  ShellScriptFree(nullptr);
  // A record the runner never filled in frees too.
  ShellScriptFree(static_cast<SHELL_SCRIPT *>(PoolAllocZero(sizeof(SHELL_SCRIPT))));
  // Outer is left for the tear-down.
}

TEST_F(CommandLibTest, OpenFilesAreRememberedWithTheirPaths) {
  // Invented values that are never opened: the list compares handles and does not look behind
  // them.
  auto *A = reinterpret_cast<SHELL_FILE_HANDLE>(0x1000);
  auto *B = reinterpret_cast<SHELL_FILE_HANDLE>(0x2000);
  EXPECT_EQ(ShellOpenFileListAdd(A, u"fs0:\\a.txt"), A);
  EXPECT_EQ(ShellOpenFileListAdd(B, u"fs0:\\b.txt"), B);
  EXPECT_EQ(std::u16string(ShellOpenFileListPath(A)), u"fs0:\\a.txt");
  EXPECT_EQ(std::u16string(ShellOpenFileListPath(B)), u"fs0:\\b.txt");
  EXPECT_TRUE(ShellOpenFileListRemove(A));
  // The second removal finds nothing, so the first one took the entry off the list.
  EXPECT_FALSE(ShellOpenFileListRemove(A));
  EXPECT_EQ(ShellOpenFileListPath(A), nullptr);
  EXPECT_EQ(std::u16string(ShellOpenFileListPath(B)), u"fs0:\\b.txt");
  EXPECT_EQ(ShellOpenFileListAdd(nullptr, u"x"), nullptr);
  EXPECT_EQ(ShellOpenFileListAdd(A, nullptr), nullptr);
  // Adding takes three allocations: the node, the entry and the copy of the path. Each fails in
  // turn, and afterwards the handle must be unknown; anything left allocated would show up as a
  // leak.
  for (UINT64 Nth = 1; Nth <= 3; Nth++) {
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(ShellOpenFileListAdd(A, u"fs0:\\a.txt"), nullptr) << Nth;
    Host::Memory::FailAllocation(0);
    EXPECT_EQ(ShellOpenFileListPath(A), nullptr);
  }
  // B is left for the tear-down.
}

// A file whose information read moves its position, so the test shows the
// position is put back.
struct FakeFile {
  // Must stay the first member: FakeOf casts the protocol pointer straight to the whole record.
  EFI_FILE_PROTOCOL Protocol;
  UINT64 Position;
  UINT64 Size;
  bool InfoFails;
};

FakeFile *FakeOf(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<FakeFile *>(This); }

EFI_STATUS EFIAPI FakeGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  *Position = FakeOf(This)->Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FakeOf(This)->Position = Position;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  FakeFile *File = FakeOf(This);
  // Moved before any return, so the position is disturbed even when the read fails or just reports
  // the size it needs.
  File->Position = 12345;
  if (File->InfoFails || std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // The fixed part of the record plus one character, the terminator of an empty file name.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
  // The usual UEFI exchange: a buffer that is too small gets the needed size back, and the caller
  // asks again with a larger one.
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  // Zeroing also writes the terminator that makes the file name empty.
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  Info->FileSize = File->Size;
  return EFI_SUCCESS;
}

TEST_F(CommandLibTest, AtEndComparesPositionWithSize) {
  const struct {
    UINT64 Position;
    UINT64 Size;
    bool InfoFails;
    bool AtEnd;
  } Cases[] = {
      {10, 10, false, true}, {0, 0, false, true}, {9, 10, false, false},
      {11, 10, false, false}, {10, 10, true, false},
  };
  for (const auto &Case : Cases) {
    FakeFile File = {};
    File.Protocol.Revision = 0x10000;
    File.Protocol.GetPosition = FakeGetPosition;
    File.Protocol.SetPosition = FakeSetPosition;
    File.Protocol.GetInfo = FakeGetInfo;
    File.Position = Case.Position;
    File.Size = Case.Size;
    File.InfoFails = Case.InfoFails;
    EXPECT_EQ(ShellFileHandleAtEnd(&File.Protocol) != FALSE, Case.AtEnd) << Case.Position << "/" << Case.Size;
    // FakeGetInfo left 12345 here, so the old value can come only from the position being set
    // back.
    EXPECT_EQ(File.Position, Case.Position);
  }
  const size_t Before = Host::Machine::Assertions().size();
  EXPECT_FALSE(ShellFileHandleAtEnd(nullptr));
  EXPECT_EQ(Host::Machine::Assertions().size(), Before + 1);
}

TEST_F(CommandLibTest, HexDumpRowsByteForByte) {
  // The values lie around the edges of what the text column prints: 0x20 and 0x7A appear as a
  // space and "z", while 0x1F and 0x7B become dots. Twenty bytes make one full row of 16 and a
  // short one of 4.
  const UINT8 Data[20] = {0x1F, 0x20, 0x41, 0x7A, 0x7B, 0x7E, 0x7F, 0x80, 0xFF, 0x00,
                          0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x30, 0x31, 0x7A, 0x7B};
  // The short row lacks 12 bytes of three columns each, hence 36 spaces, which keep its text
  // column under that of the full row.
  const std::u16string Expected =
      u"before\r\n"
      u"    00000000: 1F 20 41 7A 7B 7E 7F 80-FF 00 61 62 63 64 65 66  *. Az......abcdef*\r\n"
      u"    00000010: 30 31 7A 7B " +
      std::u16string(36, u' ') + u" *01z.*\r\n";
  // Indent and Offset do not change the rows.
  CHAR16 *Dump = ShellHexDumpAppend(PoolString(u"before\r\n"), 2, 0x100, sizeof(Data), Data);
  ASSERT_NE(Dump, nullptr);
  EXPECT_EQ(std::u16string(Dump), Expected);
  PoolFree(Dump);

  // Without an old string the dump starts a new one. Eight bytes still end in the dash that parts
  // the halves, followed by 8 * 3 = 24 spaces.
  Dump = ShellHexDumpAppend(nullptr, 0, 0, 8, Data);
  ASSERT_NE(Dump, nullptr);
  EXPECT_EQ(std::u16string(Dump), u"    00000000: 1F 20 41 7A 7B 7E 7F 80-" + std::u16string(24, u' ') + u" *. Az....*\r\n");
  PoolFree(Dump);

  // No data and no old string give no string at all.
  EXPECT_EQ(ShellHexDumpAppend(nullptr, 0, 0, 0, Data), nullptr);
  // The old string is consumed on failure too: the fixture sees no leak.
  EXPECT_EQ(ShellHexDumpAppend(PoolString(u"x"), 0, 0, 4, nullptr), nullptr);
  // The first allocation is the one in PoolString, so the second is the first that the dump itself
  // makes.
  Host::Memory::FailAllocation(2);
  EXPECT_EQ(ShellHexDumpAppend(PoolString(u"x"), 0, 0, sizeof(Data), Data), nullptr);
  Host::Memory::FailAllocation(0);
}

// Terminated decides whether the null is part of the variable's data: "fr" is stored as 3 bytes or
// as 2, and the reader has to cope with both.
void SetPlatformLang(const std::string &Value, bool Terminated = true) {
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &Guid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             Value.size() + (Terminated ? 1 : 0), const_cast<char *>(Value.c_str())),
            EFI_SUCCESS);
}

TEST_F(CommandLibTest, PrepareChoosesTheCollationByPlatformLang) {
  // The platform's own instance ("en") is the first; a French one follows.
  ASSERT_NE(Host::Collation::InstallInstance(Host::Collation::Version::Two, "fr;fr-CA"), nullptr);
  const struct {
    const char *PlatformLang;  // nullptr: no variable
    bool Terminated;
    const char *Chosen;
  } Cases[] = {
      {nullptr, true, "en"}, {"fr", true, "fr;fr-CA"}, {"fr-CA", true, "fr;fr-CA"},
      {"fr-BE", true, "fr;fr-CA"}, {"en-US", true, "en"}, {"de", true, "en"},
      {"fr", false, "fr;fr-CA"}, {"", true, "en"},
  };
  for (const auto &Case : Cases) {
    if (Case.PlatformLang != nullptr) {
      SetPlatformLang(Case.PlatformLang, Case.Terminated);
    }
    // Cleared each round, since an instance already chosen would be kept and the new language
    // ignored.
    ShellCollation = nullptr;
    ASSERT_EQ(ShellCommandLibPrepare(), EFI_SUCCESS);
    ASSERT_NE(ShellCollation, nullptr);
    EXPECT_STREQ(ShellCollation->SupportedLanguages, Case.Chosen) << (Case.PlatformLang ? Case.PlatformLang : "(none)");
  }
  // Once chosen, the instance stays.
  EFI_UNICODE_COLLATION_PROTOCOL *Chosen = ShellCollation;
  // The last round chose "en", so a fresh choice would now take the French instance and the
  // pointer would change.
  SetPlatformLang("fr");
  EXPECT_EQ(ShellCommandLibPrepare(), EFI_SUCCESS);
  EXPECT_EQ(ShellCollation, Chosen);
}

TEST_F(CommandLibTest, PrepareWithoutAnyCollationIsUnsupported) {
  // Takes away the platform's own instance too, so there is nothing left to choose from.
  Host::Collation::Reset();
  ShellCollation = nullptr;
  EXPECT_EQ(ShellCommandLibPrepare(), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellCollation, nullptr);
  ShellCommandLibTearDown();
  // Set-up passes the failure on. The fixture then runs the library's tear-down after a set-up
  // that did not succeed, which must work as well.
  EXPECT_EQ(ShellCommandLibSetUp(), EFI_UNSUPPORTED);
}

TEST_F(CommandLibTest, TearDownFreesEverything) {
  for (const CHAR16 *Name : {u"ls", u"cd", u"ping"}) {
    ASSERT_EQ(Add(Name, u"network1"), EFI_SUCCESS);
  }
  ASSERT_EQ(ShellBuiltinAliasAdd(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ(ShellBuiltinAliasAdd(u"cd ..", u"cd.."), EFI_SUCCESS);
  ASSERT_EQ(ShellScriptStackPush(NewScript(u"a.nsh")), EFI_SUCCESS);
  ASSERT_EQ(ShellScriptStackPush(NewScript(u"b.nsh")), EFI_SUCCESS);
  ASSERT_NE(ShellOpenFileListAdd(reinterpret_cast<SHELL_FILE_HANDLE>(0x10), u"fs0:\\x"), nullptr);
  // Shows that there is something to free; without it the equality after the tear-down could hold
  // for nothing.
  EXPECT_GT(Host::Memory::Outstanding().size(), Baseline);
  ShellCommandLibTearDown();
  EXPECT_EQ(Host::Memory::Outstanding().size(), Baseline);
  // Counts frees of blocks that were not allocated, so a block freed twice would show here even
  // though the totals agree.
  EXPECT_EQ(Host::Memory::BadFreeCount(), 0u);
  // Tearing down again finds nothing to free.
  ShellCommandLibTearDown();
}

}  // namespace
