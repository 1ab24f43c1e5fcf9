// The variable services as an image sees them, and their host file.
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>

#include "VariableFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Host::Runtime::DamagePolicy;
using Host::Runtime::VariableFault;

// The other sets build on this one, because a variable without boot-service access is refused.
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | kBs;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | kBsRt;

// Not const, since the services take plain EFI_GUID pointers.
EFI_GUID gVendor = {0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA}};
EFI_GUID gOther = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};

// An empty Data is passed as size 0 with a null pointer, which the service reads as a delete, or
// as nothing to add when the append attribute is set. The string's terminator is not part of the
// stored data.
EFI_STATUS Set(const char16_t *Name, UINT32 Attributes, const std::string &Data,
               EFI_GUID *Guid = &gVendor) {
  return Host::Rt::SetVariable((CHAR16 *)Name, Guid, Attributes, Data.size(),
                               Data.empty() ? nullptr : (VOID *)Data.data());
}

// The variable's data, or the status text when it cannot be read.
std::string Get(const char16_t *Name, EFI_GUID *Guid = &gVendor, UINT32 *Attributes = nullptr) {
  // Test data has to stay within 256 bytes; anything longer would come back as the status of a
  // buffer too small.
  char Buffer[256];
  UINTN Size = sizeof(Buffer);
  EFI_STATUS Status = Host::Rt::GetVariable((CHAR16 *)Name, Guid, Attributes, &Size, Buffer);
  if (Status != EFI_SUCCESS) {
    // The mask drops the error bit, so EFI_NOT_FOUND reads as "status 14".
    return "status " + std::to_string(Status & 0xFF);
  }
  return std::string(Buffer, Size);
}

// Every visible variable name, walked the way a shell's variable list does.
std::vector<std::u16string> Names() {
  std::vector<std::u16string> Out;
  // A lone terminator is the empty name, which asks for the first variable.
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  for (;;) {
    // Worked out again each round, because the service writes the size it used or needs into it.
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = Host::Rt::GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Growing the vector keeps the current name at its start, so the same step can be asked
      // again with enough room.
      Name.resize(Size / sizeof(CHAR16));
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      return Out;
    }
    EXPECT_EQ(Status, EFI_SUCCESS);
    // EXPECT_EQ does not stop the test, and an error that kept coming back would loop here for
    // ever.
    if (Status != EFI_SUCCESS) {
      return Out;
    }
    // Copies up to the terminator, since the buffer may still be longer than this name.
    Out.emplace_back(Name.data());
  }
}

// A file that does not exist gives an empty vector and no error.
std::vector<char> ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Each test gets an empty store and a folder of its own. No file is bound until Reopen() or
// OpenVariableFile is called, so tests that do neither work in memory.
class RuntimeVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Runtime::Reset();
    char Template[] = "/tmp/runtime-vars-XXXXXX";
    // mkdtemp fills in the X's of Template, which is why it is a local array and not a string
    // literal.
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    VarsFile = (Dir / "vars").string();
  }
  void TearDown() override {
    // The store is reset before its folder is removed, so nothing still refers to the file.
    Host::Runtime::Reset();
    fs::remove_all(Dir);
  }

  // Opens VarsFile afresh, as the next run would.
  void Reopen() {
    // Drops the variables held in memory, so whatever is seen afterwards came from the file. The
    // file need not exist yet: opening one that is missing gives an empty store.
    Host::Runtime::Reset();
    std::string Problem;
    ASSERT_TRUE(Host::Runtime::OpenVariableFile(VarsFile, DamagePolicy::Refuse, Problem))
        << Problem;
  }

  fs::path Dir;
  // Just a path at first; the file appears with the first non-volatile write.
  std::string VarsFile;
};

TEST_F(RuntimeVariables, GetProbesTheSizeAndReportsAttributesOnTooSmall) {
  ASSERT_EQ(Set(u"Boot", kBsRt, "hello"), EFI_SUCCESS);

  UINT32 Attributes = 0;
  UINTN Size = 0;
  // Asking with size 0 and no buffer is the usual way to learn the size, so it must answer "too
  // small" and not "invalid".
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", &gVendor, &Attributes, &Size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, kBsRt);

  char Small[4] = {};
  // One byte short of "hello". The size and attributes are reported as they were for the probe.
  Size = sizeof(Small);
  Attributes = 0;
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", &gVendor, &Attributes, &Size, Small),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5u);
  EXPECT_EQ(Attributes, kBsRt);

  // A size that would do but no buffer to fill.
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", &gVendor, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);

  char Exact[5];
  Size = 64;  // larger than needed: shrinks to the data size
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", &gVendor, nullptr, &Size, Exact),
            EFI_SUCCESS);
  // Size has come back as 5, the data alone with no terminator.
  EXPECT_EQ(std::string(Exact, Size), "hello");
}

TEST_F(RuntimeVariables, GetRefusesBadArgumentsAndUnknownVariables) {
  // The variable exists, so the refusals below are about the arguments and not about a missing
  // name.
  ASSERT_EQ(Set(u"Boot", kBs, "x"), EFI_SUCCESS);
  char Buffer[8];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Host::Rt::GetVariable(nullptr, &gVendor, nullptr, &Size, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", nullptr, nullptr, &Size, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", &gVendor, nullptr, nullptr, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"", &gVendor, nullptr, &Size, Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"boot", &gVendor, nullptr, &Size, Buffer),
            EFI_NOT_FOUND);  // names are case-sensitive
  EXPECT_EQ(Host::Rt::GetVariable((CHAR16 *)u"Boot", &gOther, nullptr, &Size, Buffer),
            EFI_NOT_FOUND);
}

// The order is that of creation, whatever the name, the GUID or the attributes. A new value keeps
// the variable's place; deleting it gives the place up.
TEST_F(RuntimeVariables, NamesComeInCreationOrderAndRewritesKeepTheirPlace) {
  ASSERT_EQ(Set(u"Zeta", kBs, "1"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kNvBs, "2"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Alpha", kBs, "3", &gOther), EFI_SUCCESS);  // same name, other GUID
  ASSERT_EQ(Set(u"Mid", kBs, "4"), EFI_SUCCESS);
  // A variable is known by name and GUID together, so "Alpha" is listed once for each of its two
  // GUIDs.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Alpha", u"Mid"}));

  ASSERT_EQ(Set(u"Zeta", kBs, "rewritten"), EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Alpha", u"Mid"}));

  ASSERT_EQ(Set(u"Zeta", kBs, ""), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Zeta", kBs, "again"), EFI_SUCCESS);
  // "Zeta" was deleted and created again, so it now comes last.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Alpha", u"Alpha", u"Mid", u"Zeta"}));
}

TEST_F(RuntimeVariables, NextNameGrowsTheBufferAndChecksWhereItStands) {
  ASSERT_EQ(Set(u"LongerName", kBs, "x"), EFI_SUCCESS);
  CHAR16 Name[32] = {0};
  EFI_GUID Guid{};
  UINTN Size = 2;  // room for the empty name only
  ASSERT_EQ(Host::Rt::GetNextVariableName(&Size, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  // Sizes are in bytes with the terminator: 11 characters of two bytes make 22. Name was left
  // empty, so the next call starts the walk again.
  EXPECT_EQ(Size, sizeof(u"LongerName"));
  Size = sizeof(Name);
  ASSERT_EQ(Host::Rt::GetNextVariableName(&Size, Name, &Guid), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"LongerName");
  EXPECT_EQ(Guid, gVendor);
  // The name and GUID from the last call are the position in the walk. Asking past the last
  // variable is how the walk ends.
  EXPECT_EQ(Host::Rt::GetNextVariableName(&Size, Name, &Guid), EFI_NOT_FOUND);

  // A name and GUID that are not a variable.
  EFI_GUID Wrong = gOther;
  Size = sizeof(Name);
  // A wrong position is an error and not the end of the list; EFI_NOT_FOUND here would make a
  // caller believe it had seen everything.
  EXPECT_EQ(Host::Rt::GetNextVariableName(&Size, Name, &Wrong), EFI_INVALID_PARAMETER);
  // A name that does not end within the size given.
  Size = 6;
  // Six bytes hold "Lon" and no terminator.
  EXPECT_EQ(Host::Rt::GetNextVariableName(&Size, Name, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetNextVariableName(nullptr, Name, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetNextVariableName(&Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::GetNextVariableName(&Size, Name, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeVariables, SetChecksAttributes) {
  struct Case {
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // Access at runtime also needs boot-service access. One kind of authenticated write is a valid
  // request that is not supported, while two kinds at once contradict each other and are invalid.
  // An unknown bit such as 0x100 is invalid too.
  const Case Cases[] = {
      {kBs, EFI_SUCCESS},
      {kNvBsRt, EFI_SUCCESS},
      {EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {kBs | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {kNvBsRt | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, EFI_UNSUPPORTED},
      {kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
           EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS,
       EFI_INVALID_PARAMETER},
      {kBs | 0x100, EFI_INVALID_PARAMETER},
      // A hardware error record needs its own name, GUID and attributes.
      {kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    // Starts each row with no variable. Otherwise "Var" from an accepted row would make the next
    // one fail for changing its attributes.
    Host::Runtime::Reset();
    EXPECT_EQ(Set(u"Var", C.Attributes, "data"), C.Expected) << std::hex << C.Attributes;
    // The data must be readable exactly when the write succeeded, so a refused write leaves
    // nothing behind.
    EXPECT_EQ(Get(u"Var") == "data", C.Expected == EFI_SUCCESS) << std::hex << C.Attributes;
  }

  EFI_GUID HwErr = {0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};
  // With a fitting name, GUID and attributes the request is well formed, so the answer turns from
  // invalid to unsupported.
  EXPECT_EQ(Set(u"HwErrRec0001", kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "r", &HwErr),
            EFI_UNSUPPORTED);
  // The same record without the non-volatile attribute is malformed again.
  EXPECT_EQ(Set(u"HwErrRec0001", kBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "r", &HwErr),
            EFI_INVALID_PARAMETER);

  // Other malformed requests.
  EXPECT_EQ(Set(u"", kBs, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::SetVariable(nullptr, &gVendor, kBs, 1, (VOID *)"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::SetVariable((CHAR16 *)u"V", nullptr, kBs, 1, (VOID *)"x"),
            EFI_INVALID_PARAMETER);
  // A size of 1 with no data to read.
  EXPECT_EQ(Host::Rt::SetVariable((CHAR16 *)u"V", &gVendor, kBs, 1, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeVariables, DeletesBySizeZeroOrNoAccessAttributes) {
  ASSERT_EQ(Set(u"A", kBs, "1"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", kNvBs, "2"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"A", kBs, ""), EFI_SUCCESS);
  // No access attributes means delete, even though a byte of data comes with the call.
  EXPECT_EQ(Host::Rt::SetVariable((CHAR16 *)u"B", &gVendor, 0, 1, (VOID *)"x"), EFI_SUCCESS);
  EXPECT_TRUE(Names().empty());
  // Deleting what is already gone is reported, whichever way the delete is asked for.
  EXPECT_EQ(Set(u"A", kBs, ""), EFI_NOT_FOUND);
  EXPECT_EQ(Set(u"A", 0, ""), EFI_NOT_FOUND);

  // A size of 0 with attributes other than the variable's is not a delete.
  ASSERT_EQ(Set(u"C", kNvBs, "3"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"C", kBs, ""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(u"C"), "3");
}

TEST_F(RuntimeVariables, RefusesToChangeTheAttributesOfAVariable) {
  ASSERT_EQ(Set(u"V", kNvBs, "old"), EFI_SUCCESS);
  // Adding an attribute is refused, and so is taking one away. The variable has to be deleted and
  // created again to change them.
  EXPECT_EQ(Set(u"V", kNvBsRt, "new"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"V", kBs, "new"), EFI_INVALID_PARAMETER);
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"V", &gVendor, &Attributes), "old");
  EXPECT_EQ(Attributes, kNvBs);
}

TEST_F(RuntimeVariables, AppendWriteAddsToTheData) {
  // The append bit describes the request and not the variable: it is absent from the attributes
  // read back below.
  constexpr UINT32 Append = kBs | EFI_VARIABLE_APPEND_WRITE;
  EXPECT_EQ(Set(u"List", Append, "ab"), EFI_SUCCESS);  // creates
  EXPECT_EQ(Set(u"List", Append, "cd"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"List", Append, ""), EFI_SUCCESS);  // nothing to add: no delete
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"List", &gVendor, &Attributes), "abcd");
  EXPECT_EQ(Attributes, kBs);
  // An append must name the variable's own attributes, just as a plain write must.
  EXPECT_EQ(Set(u"List", kNvBs | EFI_VARIABLE_APPEND_WRITE, "x"), EFI_INVALID_PARAMETER);
}

// Two limits are at work: one for a single variable, broken with EFI_INVALID_PARAMETER, and one
// for the whole store, broken with EFI_OUT_OF_RESOURCES.
TEST_F(RuntimeVariables, LimitsRefuseOversizedVariablesAndAFullStore) {
  // Sizes count the name with its terminator: "V" is 4 bytes.
  Host::Runtime::SetVariableLimits({/*MaxVariableSize*/ 20, /*MaxStoreSize*/ 40});
  // 4 bytes of name and 16 of data are exactly the 20 allowed; the 17 bytes tried next make 21.
  EXPECT_EQ(Set(u"V", kNvBs, std::string(16, 'a')), EFI_SUCCESS);
  EXPECT_EQ(Set(u"W", kNvBs, std::string(17, 'b')), EFI_INVALID_PARAMETER);
  // An append is judged by the size it would lead to, 21 bytes here, and not by the one byte it
  // adds.
  EXPECT_EQ(Set(u"V", kNvBs | EFI_VARIABLE_APPEND_WRITE, "c"), EFI_INVALID_PARAMETER);
  // The second variable of 20 bytes fills the store to exactly 40.
  EXPECT_EQ(Set(u"W", kNvBs, std::string(16, 'b')), EFI_SUCCESS);
  // Well under the limit for one variable, but no room is left in the store.
  EXPECT_EQ(Set(u"X", kNvBs, "c"), EFI_OUT_OF_RESOURCES);
  // Volatile variables have a budget of their own.
  EXPECT_EQ(Set(u"X", kBs, "c"), EFI_SUCCESS);

  UINT64 Max = 0, Remaining = 0, MaxVariable = 0;
  ASSERT_EQ(Host::Rt::QueryVariableInfo(kNvBs, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  EXPECT_EQ(Max, 40u);
  EXPECT_EQ(Remaining, 0u);
  EXPECT_EQ(MaxVariable, 20u);
  ASSERT_EQ(Host::Rt::QueryVariableInfo(kBs, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  // "X" takes 4 bytes of name and 1 of data, and 40 - 5 = 35. The full non-volatile store does not
  // count here.
  EXPECT_EQ(Remaining, 35u);

  // Rewriting within its own room, and deleting, still work when full.
  EXPECT_EQ(Set(u"V", kNvBs, "short"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"W", kNvBs, ""), EFI_SUCCESS);
  ASSERT_EQ(Host::Rt::QueryVariableInfo(kNvBs, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  // "V" now takes 4 + 5 = 9 bytes and "W" is gone, so 40 - 9 = 31 remain.
  EXPECT_EQ(Remaining, 31u);

  // A size near the top of the range must not wrap into a small one.
  EXPECT_EQ(Host::Rt::SetVariable((CHAR16 *)u"Y", &gVendor, kBs, MAX_UINTN, (VOID *)"y"),
            EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeVariables, QueryInfoChecksAttributes) {
  UINT64 A = 0, B = 0, C = 0;
  // A query needs boot-service access among its attributes, as a write does, since it is answered
  // for the kind of variable they describe.
  EXPECT_EQ(Host::Rt::QueryVariableInfo(0, &A, &B, &C), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::QueryVariableInfo(EFI_VARIABLE_RUNTIME_ACCESS, &A, &B, &C),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Rt::QueryVariableInfo(kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, &A, &B, &C),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Host::Rt::QueryVariableInfo(kBs, nullptr, &B, &C), EFI_INVALID_PARAMETER);
}

TEST_F(RuntimeVariables, InjectedFaultsLeaveTheStoreAsItWas) {
  // Binds the store to a file, so the test can also check that failed writes leave the disk alone.
  Reopen();
  ASSERT_EQ(Set(u"Kept", kNvBs, "before"), EFI_SUCCESS);
  std::vector<char> Saved = ReadFile(VarsFile);

  // A full store refuses volatile and non-volatile writes alike, a rewrite included.
  Host::Runtime::SetVariableFault(VariableFault::StoreFull);
  EXPECT_EQ(Set(u"New", kBs, "x"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"Kept", kNvBs, "after"), EFI_OUT_OF_RESOURCES);

  // Replaces the fault before it, as the volatile write succeeding below shows.
  Host::Runtime::SetVariableFault(VariableFault::WriteFails);
  EXPECT_EQ(Set(u"Kept", kNvBs, "after"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Kept", kNvBs, ""), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Volatile", kBs, "fine"), EFI_SUCCESS);  // no device behind it

  // Memory and file must both still hold the old value, or a failed write would look kept until
  // the next run.
  EXPECT_EQ(Get(u"Kept"), "before");
  EXPECT_EQ(ReadFile(VarsFile), Saved);
  Host::Runtime::SetVariableFault(VariableFault::None);
  EXPECT_EQ(Set(u"Kept", kNvBs, "after"), EFI_SUCCESS);

  // One name only: its writes and its deletion fail, other names go on.
  Host::Runtime::SetVariableWriteFailure(u"Kept");
  EXPECT_EQ(Set(u"Kept", kNvBs, "again"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Kept", kNvBs, ""), EFI_DEVICE_ERROR);
  EXPECT_EQ(Set(u"Other", kNvBs, "fine"), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Kept"), "after");
  // The empty name turns the failure off.
  Host::Runtime::SetVariableWriteFailure(u"");
  EXPECT_EQ(Set(u"Kept", kNvBs, "again"), EFI_SUCCESS);
}

TEST_F(RuntimeVariables, AFileThatCannotBeWrittenFailsTheChange) {
  std::string Problem;
  // The folder does not exist, yet the open succeeds, because a missing file counts as an empty
  // store. The trouble shows at the first write.
  ASSERT_TRUE(Host::Runtime::OpenVariableFile((Dir / "missing" / "vars").string(),
                                              DamagePolicy::Refuse, Problem));
  EXPECT_EQ(Set(u"V", kNvBs, "x"), EFI_DEVICE_ERROR);
  // The variable is not kept in memory either, so the caller's view matches what was saved.
  EXPECT_EQ(Get(u"V"), "status 14");  // EFI_NOT_FOUND
}

TEST_F(RuntimeVariables, AfterExitBootServicesOnlyRuntimeVariablesAreSeen) {
  ASSERT_EQ(Set(u"BootOnly", kBs, "b"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Runtime", kNvBsRt, "r"), EFI_SUCCESS);
  Host::Runtime::EnterRuntime();
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Runtime"}));
  EXPECT_EQ(Get(u"BootOnly"), "status 14");
  // To an image at runtime the variable does not exist, so it cannot be deleted.
  EXPECT_EQ(Set(u"BootOnly", 0, ""), EFI_NOT_FOUND);
  EXPECT_EQ(Set(u"New", kBs, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"New", kBsRt, "x"), EFI_INVALID_PARAMETER);  // volatile
  // A non-volatile variable with runtime access can still be written then.
  EXPECT_EQ(Set(u"Runtime", kNvBsRt, "r2"), EFI_SUCCESS);
}

// A boot-time variable hidden at runtime keeps its name: writing the name
// again must not store a second variable beside it (the file would no longer
// load), and a volatile runtime variable is read-only then.
TEST_F(RuntimeVariables, AtRuntimeHiddenVariablesKeepTheirNameAndVolatileOnesStay) {
  Reopen();
  ASSERT_EQ(Set(u"BootOnly", kNvBs, "b"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Volatile", kBsRt, "v"), EFI_SUCCESS);
  Host::Runtime::EnterRuntime();
  // The name is taken although the image cannot see it. The refusal is the same as for changed
  // attributes.
  EXPECT_EQ(Set(u"BootOnly", kNvBsRt, "r"), EFI_INVALID_PARAMETER);
  // A delete counts as a write. The variable can be seen, so the answer is "protected" and not
  // "not found".
  EXPECT_EQ(Set(u"Volatile", 0, ""), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"Volatile"), "v");

  Reopen();
  // The reopened store is back before ExitBootServices, so the hidden variable is visible again
  // with its old data. That the file loads at all shows it holds no repeated name.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"BootOnly"}));
  EXPECT_EQ(Get(u"BootOnly"), "b");
}

TEST_F(RuntimeVariables, NonVolatileVariablesOutliveTheRun) {
  Reopen();
  ASSERT_EQ(Set(u"Second", kNvBsRt, "two"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gone", kBs, "volatile"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"First", kNvBs, "one", &gOther), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Deleted", kNvBs, "x"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Deleted", kNvBs, ""), EFI_SUCCESS);
  // No temporary file is left behind beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);

  Reopen();
  // The file keeps the creation order. "Gone" was volatile and "Deleted" was removed before the
  // end, so neither returns.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Second", u"First"}));
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"Second", &gVendor, &Attributes), "two");
  EXPECT_EQ(Attributes, kNvBsRt);
  EXPECT_EQ(Get(u"First", &gOther), "one");
}

TEST_F(RuntimeVariables, RewritingKeepsALinkedFileAndItsPermissions) {
  fs::path Real = Dir / "real-vars";
  Reopen();
  ASSERT_EQ(Set(u"A", kNvBs, "1"), EFI_SUCCESS);
  // Moves the real file away and puts a link in its place, as a user might who keeps the variables
  // elsewhere.
  fs::rename(VarsFile, Real);
  fs::create_symlink(Real, VarsFile);
  fs::permissions(Real, fs::perms::owner_read | fs::perms::owner_write);
  // Loads through the link, so "A" is known before "B" is added.
  Reopen();
  ASSERT_EQ(Set(u"B", kNvBs, "2"), EFI_SUCCESS);
  // Putting a new file over the path itself would replace the link and leave the real file with
  // the old contents.
  EXPECT_TRUE(fs::is_symlink(VarsFile));
  EXPECT_EQ(fs::status(Real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  Reopen();
  // Both variables are read back through the link, so the write went into the store it points to.
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"A", u"B"}));
}

// One good file, then the same file with one fault each.
class RuntimeDamagedFile : public RuntimeVariables {
 protected:
  void WriteDamaged() {
    Reopen();
    ASSERT_EQ(Set(u"Keep", kNvBs, "me"), EFI_SUCCESS);
    std::vector<char> Bytes = ReadFile(VarsFile);
    Bytes[Bytes.size() - 1] ^= 0x01;  // the CRC no longer matches
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before anything reads them back.
    std::ofstream(VarsFile, std::ios::binary | std::ios::trunc).write(Bytes.data(), Bytes.size());
    Damaged = Bytes;
    // Forgets the good store, so the test's own open is the first to meet the damage.
    Host::Runtime::Reset();
  }
  // The exact bytes written, for checking later that the file was left alone or moved aside whole.
  std::vector<char> Damaged;
};

TEST_F(RuntimeDamagedFile, IsRefusedAndLeftAlone) {
  WriteDamaged();
  std::string Problem;
  EXPECT_FALSE(Host::Runtime::OpenVariableFile(VarsFile, DamagePolicy::Refuse, Problem));
  EXPECT_NE(Problem.find("damaged"), std::string::npos) << Problem;
  EXPECT_NE(Problem.find("CRC"), std::string::npos) << Problem;
  // The message has to name the option that lets the user go on.
  EXPECT_NE(Problem.find("--replace-damaged-vars"), std::string::npos) << Problem;
  // Refusing neither changes the file nor sets a copy aside.
  EXPECT_EQ(ReadFile(VarsFile), Damaged);
  EXPECT_FALSE(fs::exists(VarsFile + ".damaged"));
  // The store is not bound: a change does not overwrite the damaged file.
  EXPECT_EQ(Set(u"New", kNvBs, "x"), EFI_SUCCESS);
  // The write above succeeded in memory alone.
  EXPECT_EQ(ReadFile(VarsFile), Damaged);
}

TEST_F(RuntimeDamagedFile, ReplaceKeepsItAsDamagedAndNeverOverwritesAnEarlierOne) {
  WriteDamaged();
  std::string Problem;
  // The damaged file is moved aside and the store starts empty. No new file is written until there
  // is a non-volatile variable to keep.
  EXPECT_TRUE(Host::Runtime::OpenVariableFile(VarsFile, DamagePolicy::Replace, Problem));
  EXPECT_EQ(ReadFile(VarsFile + ".damaged"), Damaged);
  EXPECT_FALSE(fs::exists(VarsFile));
  EXPECT_TRUE(Names().empty());
  ASSERT_EQ(Set(u"Fresh", kNvBs, "f"), EFI_SUCCESS);
  Reopen();
  EXPECT_EQ(Get(u"Fresh"), "f");

  // Opens the good file with "Fresh" in it, adds "Keep" and damages the result, so these bytes
  // differ from the first damaged file's.
  WriteDamaged();
  EXPECT_TRUE(Host::Runtime::OpenVariableFile(VarsFile, DamagePolicy::Replace, Problem));
  // The plain name is taken by the earlier file, so this one gets a number.
  EXPECT_EQ(ReadFile(VarsFile + ".damaged.1"), Damaged);
  EXPECT_TRUE(fs::exists(VarsFile + ".damaged"));
}

// Anything but a regular file is refused at once with a clear message and
// left as it is; a FIFO must not make the open wait for a writer.
TEST_F(RuntimeVariables, SomethingOtherThanAFileIsAClearError) {
  struct Case {
    const char *Name;
    std::string Path;
    const char *Kind;
  } Cases[] = {
      {"folder", VarsFile + ".folder", "(a folder)"},
      {"fifo", VarsFile + ".fifo", "(a FIFO)"},
      {"device", "/dev/null", "(a character device)"},
  };
  // The rows are used by position here and at the end of the test: folder first, then FIFO.
  fs::create_directory(Cases[0].Path);
  ASSERT_EQ(mkfifo(Cases[1].Path.c_str(), 0600), 0);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Replace must refuse these as well; moving a folder or a device aside would be worse than an
    // error.
    for (DamagePolicy Policy : {DamagePolicy::Refuse, DamagePolicy::Replace}) {
      std::string Problem;
      // Runs on a thread of its own, because opening a FIFO for reading can block and the test
      // could not notice that from the same thread. Without std::launch::async the call might be
      // put off until get().
      auto Open = std::async(std::launch::async, [&] {
        return Host::Runtime::OpenVariableFile(C.Path, Policy, Problem);
      });
      if (Open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer lets the blocked open go on, so the test can end.
        int Writer = open(C.Path.c_str(), O_WRONLY | O_NONBLOCK);
        // The call still uses Problem by reference, so it has to finish before this round ends.
        Open.wait();
        if (Writer >= 0) {
          close(Writer);
        }
        ADD_FAILURE() << "the open waited";
        continue;
      }
      // get() also waits for the thread to be done with Problem, which is read next.
      EXPECT_FALSE(Open.get());
      EXPECT_NE(Problem.find("is not a regular file " + std::string(C.Kind)), std::string::npos) << Problem;
    }
  }
  EXPECT_TRUE(fs::is_directory(Cases[0].Path));
  EXPECT_TRUE(fs::is_fifo(Cases[1].Path));
  // Even the Replace round did not move the FIFO aside.
  EXPECT_FALSE(fs::exists(VarsFile + ".fifo.damaged"));
  fs::remove(Cases[1].Path);
}

}  // namespace
