// Configuration tables, variables read into pool and the choice of a
// language, over the host platform's system table and variable store.
#include <Guid/Guids.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Uefi.h>

#include <gtest/gtest.h>

#include <LibraryTest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DebugLibInternal.h"

namespace {

using namespace Host;

// Names both the test variable and the configuration table entries searched for below.
constexpr EFI_GUID kVendor = {0x1A2B3C4D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

class UefiLibServices : public LibraryTest {
 protected:
  // Works on copies of the system table and runtime services, so a test can replace GetVariable or
  // the table entries without changing the platform's own. Both gRT and the table's
  // RuntimeServices lead to the same copy.
  void SetUp() override {
    LibraryTest::SetUp();
    DebugPortForgetProbe();
    Table = *SystemTable();
    Runtime = *RuntimeServices();
    Table.RuntimeServices = &Runtime;
    gST = &Table;
    gRT = &Runtime;
  }
  void TearDown() override {
    // Applies to each test of this fixture: a missing item or a shortage of memory has to come
    // back as a status or null, not as an assertion.
    EXPECT_TRUE(Machine::Assertions().empty());
    LibraryTest::TearDown();
  }
  // Stores exactly the bytes of Data with no terminator. A failed ASSERT here leaves only this
  // helper, so the calling test still runs on.
  void SetVariable(const std::string &Data) {
    EFI_GUID Guid = kVendor;
    ASSERT_EQ(Rt::SetVariable((CHAR16 *)u"Probe", &Guid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Data.size(),
                              (VOID *)Data.data()),
              EFI_SUCCESS);
  }

  EFI_SYSTEM_TABLE Table;
  EFI_RUNTIME_SERVICES Runtime;
};

// Returns the chosen language as a std::string and frees the pool copy. The text (null) stands for
// no match, so the table can compare plain strings.
std::string Pick(const char *Supported, BOOLEAN Iso, const char *First, const char *Second = nullptr) {
  // A null pointer ends the candidate list, so a null Second ends it after First.
  CHAR8 *Best = PickBestLanguage(Supported, Iso, First, Second, (const CHAR8 *)nullptr);
  if (Best == nullptr) return "(null)";
  std::string Text = Best;
  PoolFree(Best);
  return Text;
}

TEST_F(UefiLibServices, PickBestLanguageTable) {
  struct Case {
    const char *Supported;
    // FALSE means entries separated by semicolons, which a candidate matches as a prefix. TRUE
    // means three-letter codes run together with no separator, so engfra holds eng and fra.
    BOOLEAN Iso;
    // Tried before Second, and shortened at its hyphens before being given up. With en-US;fr-FR,
    // en-GB finds nothing, is cut to en and then matches en-US, while de finds nothing and leaves
    // the choice to Second.
    const char *First;
    const char *Second;
    const char *Expected;
  } Cases[] = {
      {"en-US;fr-FR", FALSE, "fr", nullptr, "fr-FR"},
      {"en-US;fr-FR", FALSE, "en-GB", nullptr, "en-US"},  // shortened to 'en'
      {"en-US;fr-FR", FALSE, "de", "fr-FR", "fr-FR"},
      {"en-US;fr-FR", FALSE, "de", nullptr, "(null)"},
      {"eng;en-US", FALSE, "en", nullptr, "eng"},            // prefix rule, first entry wins
      {"en-US;fr-FR", FALSE, "fr-FR;en-US", nullptr, "fr-FR"},  // only a list's first tag counts
      {"en-US;fr-FR", FALSE, "en-US-x-private", nullptr, "en-US"},
      {";;en-US", FALSE, "en", nullptr, "en-US"},             // empty entries skipped
      {"en;en-US", FALSE, "en-US", nullptr, "en-US"},         // an entry shorter than the candidate is passed over
      {"en-US", FALSE, "", "en-US", "en-US"},                 // an empty candidate is skipped
      {"en-US", FALSE, "-", nullptr, "(null)"},
      {"engfra", TRUE, "fra", nullptr, "fra"},
      {"engfra", TRUE, "francais", nullptr, "fra"},
      {"engfra", TRUE, "deu", "eng", "eng"},
      {"engfr", TRUE, "fr", nullptr, "(null)"},  // a trailing fragment is no code
      {"engfra", TRUE, "de", nullptr, "(null)"},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Pick(Each.Supported, Each.Iso, Each.First, Each.Second), Each.Expected)
        << Each.Supported << " / " << Each.First;
  }
}

TEST_F(UefiLibServices, PickBestLanguageOutOfMemoryIsNull) {
  // The result is a pool copy, so even a language that matches is lost when the copy cannot be
  // allocated.
  Memory::FailAllocation(1);
  EXPECT_EQ(Pick("en-US", FALSE, "en"), "(null)");
}

TEST_F(UefiLibServices, ReadVariableAllocCopiesTheData) {
  SetVariable("abc");
  VOID *Value = nullptr;
  // Starts at a wrong value, so the 3 expected below must have been written by the call.
  UINTN Size = 99;
  ASSERT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, &Size), EFI_SUCCESS);
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(std::memcmp(Value, "abc", 3), 0);
  PoolFree(Value);
}

TEST_F(UefiLibServices, ReadVariableAllocMissingVariable) {
  // Starts non-null, which shows that a failed read clears the pointer and does not just leave it
  // alone.
  VOID *Value = (VOID *)&Table;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
  // The size pointer may be null, and the status stays the same.
  EXPECT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, nullptr), EFI_NOT_FOUND);
}

// Variables whose size or content a test controls between the two reads.
struct ScriptedVariable {
  // Must not be empty. Once the list runs out, its last size is repeated for further calls.
  std::vector<UINTN> Sizes;  // the size each call reports
  UINTN Calls = 0;
};
ScriptedVariable *gScript;

EFI_STATUS EFIAPI ScriptedGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                      VOID *Data) {
  UINTN Size = gScript->Sizes[gScript->Calls < gScript->Sizes.size() ? gScript->Calls : gScript->Sizes.size() - 1];
  gScript->Calls++;
  // A probe with a size of zero fails here for a variable that has data, but succeeds for an empty
  // one because 0 is not less than 0.
  if (*DataSize < Size) {
    *DataSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty variable may be read with a null Data, which must not reach memset.
  if (Size != 0) std::memset(Data, 0x5A, Size);
  *DataSize = Size;
  return EFI_SUCCESS;
}

TEST_F(UefiLibServices, ReadVariableAllocOfEmptyVariableReadsOnce) {
  ScriptedVariable Script{{0}};
  gScript = &Script;
  Runtime.GetVariable = ScriptedGetVariable;
  VOID *Value = (VOID *)&Table;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, &Size), EFI_SUCCESS);
  // The probe already succeeded with nothing to copy, so there is no second read and no buffer to
  // free.
  EXPECT_EQ(Script.Calls, 1u);
  EXPECT_EQ(Value, nullptr);
  EXPECT_EQ(Size, 0u);
}

TEST_F(UefiLibServices, ReadVariableAllocOfGrowingVariableFreesAndFails) {
  // The probe learns 8, so the second read offers 8 bytes, finds the variable at 16 and fails. The
  // buffer already allocated must be freed and not handed out.
  ScriptedVariable Script{{8, 16}};
  gScript = &Script;
  Runtime.GetVariable = ScriptedGetVariable;
  VOID *Value = (VOID *)&Table;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Script.Calls, 2u);
  EXPECT_EQ(Value, nullptr);
  // The size the variable has grown to, as the second read reported it.
  EXPECT_EQ(Size, 16u);
}

TEST_F(UefiLibServices, ReadVariableAllocOutOfMemoryReturnsWithoutAsserting) {
  SetVariable("abc");
  // Set after the variable is stored, so that the failure falls on the buffer for the read.
  Memory::FailAllocation(1);
  VOID *Value = (VOID *)&Table;
  UINTN Size = 99;
  EXPECT_EQ(ReadVariableAlloc(u"Probe", &kVendor, &Value, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, nullptr);
  // Here the size is cleared, unlike in the growing case, where the larger size is reported.
  EXPECT_EQ(Size, 0u);
}

TEST_F(UefiLibServices, FindConfigurationTableTakesTheFirstMatch) {
  int First = 1, Second = 2;
  // The second and third entries share a GUID and differ only in their pointers, so the address
  // returned tells which one was taken.
  EFI_CONFIGURATION_TABLE Entries[] = {
      {gEfiHobListGuid, nullptr}, {kVendor, &First}, {kVendor, &Second}};
  Table.NumberOfTableEntries = 3;
  Table.ConfigurationTable = Entries;
  VOID *Found = nullptr;
  EXPECT_EQ(FindConfigurationTable(&kVendor, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &First);

  EFI_GUID Missing = kVendor;
  // Changes a single bit of the GUID, so a comparison that skipped Data1 would wrongly find an
  // entry.
  Missing.Data1 ^= 1;
  // Set to a real address so that the clearing on failure can be seen.
  Found = &First;
  EXPECT_EQ(FindConfigurationTable(&Missing, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
}

}  // namespace
