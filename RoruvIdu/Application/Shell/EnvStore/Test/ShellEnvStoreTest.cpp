// The environment list and the replacing of the store's shell variables,
// over the host platform's variable store. A wrapping runtime table records
// the buffer sizes the loader offers and fails chosen calls.
#include <gtest/gtest.h>

#include <ShellEnvStore.h>

#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Library/UefiBootServicesTableLib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Store = std::map<std::u16string, std::pair<UINT32, std::u16string>>;

// The platform's own table. Put and Dump call it directly, so their calls neither count in
// gSetCalls and gGetCalls nor meet a chosen failure.
EFI_RUNTIME_SERVICES *gRealRt = nullptr;
EFI_RUNTIME_SERVICES gWrapRt;
std::vector<UINTN> gNameSizes;   // the name size offered to each GetNextVariableName
std::vector<UINTN> gValueSizes;  // the data size offered to each GetVariable
// Counts attempts, the failed one included. A test that fails the Nth write of one operation sets
// this back to 0 just before it.
int gSetCalls = 0;
int gFailSetAt = 0;   // the Nth SetVariable (1 = first) fails; 0 never
int gFailGetAt = 0;   // the Nth GetVariable fails; 0 never
int gGetCalls = 0;

// The size is recorded before the call is passed on, because the service writes the size it needs
// or used back through the same pointer.
EFI_STATUS EFIAPI WrapGetNext(UINTN *Size, CHAR16 *Name, EFI_GUID *Guid) {
  gNameSizes.push_back(*Size);
  return gRealRt->GetNextVariableName(Size, Name, Guid);
}
EFI_STATUS EFIAPI WrapGet(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  gValueSizes.push_back(*Size);
  // The count goes up before the comparison, so it is at least 1 here and a gFailGetAt of 0
  // matches no call. A failed call returns without reaching the store or writing to the caller's
  // buffers.
  if (++gGetCalls == gFailGetAt) {
    return EFI_DEVICE_ERROR;
  }
  return gRealRt->GetVariable(Name, Guid, Attributes, Size, Data);
}
EFI_STATUS EFIAPI WrapSet(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  // Just the one call whose number matches fails. Later calls go through, which lets the code
  // under test put the store back after the failure.
  if (++gSetCalls == gFailSetAt) {
    return EFI_DEVICE_ERROR;
  }
  return gRealRt->SetVariable(Name, Guid, Attributes, Size, Data);
}

// Value.size() * 2 leaves the terminator out, which is how the store holds shell values. The
// ASSERT inside ends Put alone and not the calling test.
void Put(const char16_t *Name, UINT32 Attributes, const std::u16string &Value, const EFI_GUID &Guid = gShellVariableGuid) {
  EFI_GUID Copy = Guid;
  ASSERT_EQ(gRealRt->SetVariable(const_cast<CHAR16 *>(Name), &Copy, Attributes, Value.size() * 2,
                                 const_cast<char16_t *>(Value.data())),
            EFI_SUCCESS);
}

// The store's shell variables, read past the code under test.
Store Dump() {
  // The result is a map sorted by name, so comparing two dumps does not depend on the order in
  // which the store lists its variables.
  Store Result;
  std::vector<CHAR16> Name(512, 0);
  for (;;) {
    // Set again in each round, since the previous call left the size of the previous name here.
    // Name itself must be kept, because the store finds the next variable from it.
    UINTN Size = Name.size() * 2;
    EFI_GUID Guid;
    EFI_STATUS Status = gRealRt->GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_NOT_FOUND) {
      return Result;
    }
    EXPECT_EQ(Status, EFI_SUCCESS);
    if (Status != EFI_SUCCESS) {
      return Result;
    }
    if (memcmp(&Guid, &gShellVariableGuid, sizeof(Guid)) != 0) {
      continue;
    }
    std::vector<char16_t> Data(8192, 0);
    UINTN DataSize = Data.size() * 2;
    UINT32 Attributes = 0;
    EXPECT_EQ(gRealRt->GetVariable(Name.data(), &Guid, &Attributes, &DataSize, Data.data()), EFI_SUCCESS);
    Result[std::u16string(Name.data())] = {Attributes, std::u16string(Data.data(), DataSize / 2)};
  }
}

// Follows the raw links in list order and keeps duplicates, so a test sees both position and
// repetition. Attributes are not part of the result and are checked separately.
std::vector<std::pair<std::u16string, std::u16string>> Entries(const LIST_LINK *List) {
  std::vector<std::pair<std::u16string, std::u16string>> Result;
  for (LIST_LINK *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    auto *Node = BASE_CR(Link, SHELL_ENV_NODE, Link);
    Result.emplace_back(Node->Key, Node->Value);
  }
  return Result;
}

class ShellEnvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    gBS = Host::BootServices();
    gRealRt = Host::RuntimeServices();
    // The whole table is copied and three entries are then replaced, so the other services still
    // go straight to the platform. gRealRt must be set first, as the wrappers forward through it.
    gWrapRt = *gRealRt;
    gWrapRt.GetNextVariableName = WrapGetNext;
    gWrapRt.GetVariable = WrapGet;
    gWrapRt.SetVariable = WrapSet;
    gRT = &gWrapRt;
    gNameSizes.clear();
    gValueSizes.clear();
    gSetCalls = gGetCalls = gFailSetAt = gFailGetAt = 0;
    // ShellEnvList is a global that outlives each test, so its head is made empty here and its
    // entries are freed in TearDown.
    InitEmptyList(&ShellEnvList);
    InitEmptyList(&List);
    // Taken last, so that pool already allocated by the time the platform has started is not
    // counted against the test.
    Outstanding = Host::Memory::Outstanding().size();
  }
  void TearDown() override {
    // Both lists are freed before the count below is compared, so entries a test leaves in them
    // are not reported as leaks. Entries in a test's own local list would be.
    ShellEnvListFree(&List);
    ShellEnvListFree(&ShellEnvList);
    Host::Memory::FailAllocation(0);
    Host::Runtime::SetVariableFault(Host::Runtime::VariableFault::None);
    EXPECT_EQ(Host::Memory::Outstanding().size(), Outstanding) << "pool left allocated";
    gRT = nullptr;
    gBS = nullptr;
    Host::ResetPlatform();
  }
  LIST_LINK List;
  size_t Outstanding = 0;
};

constexpr UINT32 V = kShellEnvVolatile;
constexpr UINT32 NV = kShellEnvNonVolatile;
constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

TEST_F(ShellEnvStoreTest, LoadsOnlyShellVariablesAndEmptyStoreIsEmpty) {
  EXPECT_EQ(ShellEnvListLoad(&List), EFI_SUCCESS);
  // With nothing stored, the first GetNextVariableName reports EFI_NOT_FOUND, which the loader
  // takes as the normal end and not as an error.
  EXPECT_TRUE(IsListEmpty(&List));

  Put(u"foreign", V, u"x", kOtherGuid);
  Put(u"path", V, u"fs0:\\");
  Put(u"home", NV, u"fs1:");
  ASSERT_EQ(ShellEnvListLoad(&List), EFI_SUCCESS);
  using E = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(Entries(&List), (E{{u"path", u"fs0:\\"}, {u"home", u"fs1:"}}));
  // New entries are linked at the back, so BackLink is the last one loaded, "home".
  EXPECT_EQ(BASE_CR(List.BackLink, SHELL_ENV_NODE, Link)->Attributes, NV);
}

TEST_F(ShellEnvStoreTest, LongNameAndLargeValueGrowBuffersThatCarryOver) {
  std::u16string LongName(100, u'n');
  std::u16string Big(1500, u'v');  // 3000 bytes
  Put(LongName.c_str(), V, Big);
  Put(u"after", V, u"small");
  ASSERT_EQ(ShellEnvListLoad(&List), EFI_SUCCESS);
  using E = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(Entries(&List), (E{{LongName, Big}, {u"after", u"small"}}));

  // 128 refused; the name needs 202 bytes, twice 128 is more.
  ASSERT_GE(gNameSizes.size(), 2u);
  // The loader allocates two bytes more than the size it offers. The store is told 128 and not
  // 130, so the spare CHAR16 stays zero as a terminator.
  EXPECT_EQ(gNameSizes[0], 128u);
  EXPECT_EQ(gNameSizes[1], 256u);
  // 1024 refused; 3000 asked beats 2048; the next variable starts at 3000.
  ASSERT_EQ(gValueSizes.size(), 3u);
  EXPECT_EQ(gValueSizes[0], 1024u);
  EXPECT_EQ(gValueSizes[1], 3000u);
  EXPECT_EQ(gValueSizes[2], 3000u);
}

TEST_F(ShellEnvStoreTest, OddSizedValueIsTerminatedInMemory) {
  EFI_GUID Guid = gShellVariableGuid;
  const char Bytes[] = {'a', 0, 'b'};
  // The three bytes fill one CHAR16 and the low half of a second. The high half comes from the
  // zeroed buffer, so on a little-endian machine the second character reads as 'b'.
  ASSERT_EQ(gRealRt->SetVariable(const_cast<CHAR16 *>(u"odd"), &Guid, V, 3, const_cast<char *>(Bytes)), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvListLoad(&List), EFI_SUCCESS);
  auto *Node = BASE_CR(List.ForwardLink, SHELL_ENV_NODE, Link);
  EXPECT_EQ(Node->Value[0], u'a');
  EXPECT_EQ(Node->Value[1], u'b');
  EXPECT_EQ(Node->Value[2], 0);
}

TEST_F(ShellEnvStoreTest, FailedLoadLeavesListAsItWas) {
  ASSERT_EQ(ShellEnvListSet(V, 4, u"1", u"kept"), EFI_SUCCESS);
  Put(u"a", V, u"1");
  Put(u"b", V, u"2");
  // The second read is the one for "b". By then "a" is already in the loader's private list, which
  // has to be freed without reaching ShellEnvList.
  gFailGetAt = 2;
  EXPECT_EQ(ShellEnvListLoad(&ShellEnvList), EFI_DEVICE_ERROR);
  using E = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(Entries(&ShellEnvList), (E{{u"kept", u"1"}}));

  // Every allocation of the load failing in turn: an error or the full list,
  // never a part of it, and never leaked pool (checked in TearDown).
  gFailGetAt = 0;
  // Ends by itself once Nth lies past the last allocation of the load. The loader makes seven: the
  // name buffer, then a node, a value and a key for each of the two variables.
  for (UINT64 Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellEnvListLoad(&List);
    Host::Memory::FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Entries(&List), (E{{u"a", u"1"}, {u"b", u"2"}}));
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(IsListEmpty(&List));
  }
}

TEST_F(ShellEnvStoreTest, SetReplacesInPlaceAndRejectsBadArguments) {
  ASSERT_EQ(ShellEnvListSet(V, 4, u"1", u"a"), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvListSet(V, 4, u"2", u"b"), EFI_SUCCESS);
  // 8 bytes are three letters and the terminator. The entry keeps its place at the front while its
  // value and attributes change.
  ASSERT_EQ(ShellEnvListSet(NV, 8, u"new", u"a"), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvListSet(V, 4, u"3", u"A"), EFI_SUCCESS);  // names are case-sensitive
  using E = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(Entries(&ShellEnvList), (E{{u"a", u"new"}, {u"b", u"2"}, {u"A", u"3"}}));
  EXPECT_EQ(ShellEnvListFind(&ShellEnvList, u"a")->Attributes, NV);

  EXPECT_EQ(ShellEnvListSet(V, 0, u"x", u"k"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvListSet(V, 2, nullptr, u"k"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvListSet(V, 2, u"x", nullptr), EFI_INVALID_PARAMETER);

  // A value handed without its terminator (and an odd size) is terminated.
  ASSERT_EQ(ShellEnvListSet(V, 3, u"xyz", u"u"), EFI_SUCCESS);
  // Three bytes are rounded up to four and two more are added, all zeroed: 'x', the low byte of
  // 'y' with a zero high byte, then the terminator. That gives "xy".
  EXPECT_EQ(std::u16string(ShellEnvListFind(&ShellEnvList, u"u")->Value).size(), 2u);

  // A new name takes three allocations, the value copy, the node and the key copy, and each fails
  // once here. Replacing the value of "a" takes just the value copy, so failing the first is
  // enough.
  for (UINT64 Nth : {1u, 2u, 3u}) {
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(ShellEnvListSet(V, 4, u"9", u"fresh"), EFI_OUT_OF_RESOURCES);
    Host::Memory::FailAllocation(1);
    EXPECT_EQ(ShellEnvListSet(V, 4, u"9", u"a"), EFI_OUT_OF_RESOURCES);
    Host::Memory::FailAllocation(0);
  }
  // The four are "a", "b", "A" and "u"; "fresh" was not added by a failed call.
  EXPECT_EQ(Entries(&ShellEnvList).size(), 4u);
  EXPECT_EQ(std::u16string(ShellEnvListFind(&ShellEnvList, u"a")->Value), u"new");

  EXPECT_EQ(ShellEnvListRemove(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvListRemove(u"B"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellEnvListRemove(u"b"), EFI_SUCCESS);
  EXPECT_EQ(Entries(&ShellEnvList), (E{{u"a", u"new"}, {u"A", u"3"}, {u"u", u"xy"}}));
}

TEST_F(ShellEnvStoreTest, PairsThenRestoreGivesBackEveryVariable) {
  Put(u"path", V, u"fs0:\\");
  Put(u"home", NV, u"fs1:");
  Put(u"shared", NV, u"old");
  Put(u"foreign", V, u"x", kOtherGuid);
  Store Before = Dump();

  LIST_LINK Saved;
  InitEmptyList(&Saved);
  ASSERT_EQ(ShellEnvListLoad(&Saved), EFI_SUCCESS);
  // "path" is volatile and not named here, so it is deleted. Of the two "dup" entries the last one
  // counts, and "gone=" is dropped before the store is compared.
  const CHAR16 *Pairs[] = {u"a=b=c", u"shared=new", u"dup=1", u"dup=2", u"gone=", nullptr};
  ASSERT_EQ(ShellEnvStoreReplaceFromPairs(Pairs), EFI_SUCCESS);
  // Two '=': the name ends at the first. Non-volatile variables are never
  // deleted: one not named stays, one named keeps its volatility.
  EXPECT_EQ(Dump(), (Store{{u"a", {V, u"b=c"}},
                           {u"shared", {NV, u"new"}},
                           {u"dup", {V, u"2"}},
                           {u"home", {NV, u"fs1:"}}}));

  // A non-volatile variable that Saved does not hold. Restoring from a list deletes such
  // variables, unlike applying pairs, so it must be missing afterwards.
  Put(u"created", NV, u"in between");
  ASSERT_EQ(ShellEnvStoreReplace(&Saved), EFI_SUCCESS);
  EXPECT_TRUE(IsListEmpty(&Saved));
  EXPECT_EQ(Dump(), Before);
}

TEST_F(ShellEnvStoreTest, ApplyingPairsDoesNotWriteUnnamedNonVolatileVariables) {
  Put(u"home", NV, u"fs1:");
  Put(u"path", V, u"fs0:\\");
  // Every non-volatile write fails: applying and restoring still succeed,
  // since neither needs to touch "home".
  Host::Runtime::SetVariableFault(Host::Runtime::VariableFault::WriteFails);
  LIST_LINK Saved;
  InitEmptyList(&Saved);
  ASSERT_EQ(ShellEnvListLoad(&Saved), EFI_SUCCESS);
  const CHAR16 *Pairs[] = {u"x=1", nullptr};
  EXPECT_EQ(ShellEnvStoreReplaceFromPairs(Pairs), EFI_SUCCESS);
  // "home" has the same value and volatility in the store and in Saved, so it is skipped. The
  // calls that remain delete "x" and write "path", both volatile.
  EXPECT_EQ(ShellEnvStoreReplace(&Saved), EFI_SUCCESS);
  EXPECT_EQ(Dump(), (Store{{u"home", {NV, u"fs1:"}}, {u"path", {V, u"fs0:\\"}}}));
}

TEST_F(ShellEnvStoreTest, MalformedPairsChangeNothing) {
  Put(u"path", V, u"fs0:\\");
  Store Before = Dump();
  // The valid pair comes first, to show that every string is checked before the first one is
  // applied.
  const CHAR16 *NoEquals[] = {u"a=1", u"novalue", nullptr};
  const CHAR16 *EmptyName[] = {u"=1", nullptr};
  EXPECT_EQ(ShellEnvStoreReplaceFromPairs(NoEquals), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvStoreReplaceFromPairs(EmptyName), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellEnvStoreReplaceFromPairs(nullptr), EFI_INVALID_PARAMETER);
  // Stronger than comparing dumps: it also rules out a write that was made and then undone.
  EXPECT_EQ(gSetCalls, 0);
  EXPECT_EQ(Dump(), Before);

  const CHAR16 *Pairs[] = {u"a=1", u"b=2", nullptr};
  // The operation allocates ten times, three for each pair and four for the snapshot holding
  // "path", and all of it comes before the first write. A failed allocation therefore cannot leave
  // the store changed.
  for (UINT64 Nth = 1;; Nth++) {
    SCOPED_TRACE(Nth);
    gSetCalls = 0;
    Host::Memory::FailAllocation(Nth);
    EFI_STATUS Status = ShellEnvStoreReplaceFromPairs(Pairs);
    Host::Memory::FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(gSetCalls, 0);
    EXPECT_EQ(Dump(), Before);
  }
}

TEST_F(ShellEnvStoreTest, FailedWritePutsStoreBack) {
  Put(u"a", V, u"1");
  Put(u"b", NV, u"2");
  Put(u"c", V, u"3");
  Store Before = Dump();
  // Each write of the apply failing in turn, for the pairs and for a list
  // that flips volatility (a delete and a write for one name).
  for (int Which = 0; Which < 2; Which++) {
    // The pairs need three writes: delete "a", write "x", write "b"; "c" is unchanged. The list
    // needs five: delete "c", then a delete and a write for each of "b" and "a". The first success
    // comes at Nth 4 and Nth 6.
    for (int Nth = 1;; Nth++) {
      SCOPED_TRACE(testing::Message() << Which << " " << Nth);
      gSetCalls = 0;
      gFailSetAt = Nth;
      EFI_STATUS Status;
      if (Which == 0) {
        const CHAR16 *Pairs[] = {u"x=9", u"b=8", u"c=3", nullptr};
        Status = ShellEnvStoreReplaceFromPairs(Pairs);
      } else {
        LIST_LINK Wanted;
        InitEmptyList(&Wanted);
        // ShellEnvListSet serves here as a way to build entries. It changes the list in memory and
        // not the store, so it adds nothing to gSetCalls.
        ASSERT_EQ(ShellEnvListSet(V, 4, u"7", u"b"), EFI_SUCCESS);
        ASSERT_EQ(ShellEnvListSet(NV, 4, u"1", u"a"), EFI_SUCCESS);
        // Move ShellEnvList's entries into Wanted.
        while (!IsListEmpty(&ShellEnvList)) {
          LIST_LINK *Link = ShellEnvList.ForwardLink;
          UnlinkListEntry(Link);
          LinkAtListBack(&Wanted, Link);
        }
        Status = ShellEnvStoreReplace(&Wanted);
        // Holds in the failing rounds too, since the entries passed in are freed whatever the
        // outcome.
        EXPECT_TRUE(IsListEmpty(&Wanted));
      }
      gFailSetAt = 0;
      if (Status == EFI_SUCCESS) {
        // Success in the first round would mean that the operation wrote nothing and no failure
        // was tried.
        EXPECT_GT(Nth, 1);
        // Put the starting store back for the next round.
        gSetCalls = 0;
        // Every variable is deleted before Put runs, because the round has flipped volatilities
        // and a stored variable cannot change its attributes in one write.
        for (auto &[Name, Entry] : Dump()) {
          EFI_GUID Guid = gShellVariableGuid;
          gRealRt->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &Guid, 0, 0, nullptr);
        }
        for (auto &[Name, Entry] : Before) {
          Put(Name.c_str(), Entry.first, Entry.second);
        }
        break;
      }
      // The error returned is that of the write that failed, even though putting the store back
      // succeeded.
      EXPECT_EQ(Status, EFI_DEVICE_ERROR);
      EXPECT_EQ(Dump(), Before);
    }
  }
}

TEST_F(ShellEnvStoreTest, FixedRoleNames) {
  for (const CHAR16 *Name : {u"cwd", u"path", u"lasterror", u"debuglasterror", u"profiles", u"uefishellsupport",
                             u"uefishellversion", u"uefiversion", u"nonesting", u"homefilesystem"}) {
    EXPECT_TRUE(ShellEnvIsFixedRoleName(Name));
  }
  // Names are compared by exact code, so a different case makes a different name.
  EXPECT_FALSE(ShellEnvIsFixedRoleName(u"Path"));
  EXPECT_FALSE(ShellEnvIsFixedRoleName(u"home"));
  EXPECT_FALSE(ShellEnvIsFixedRoleName(nullptr));
}

}  // namespace

TEST_F(ShellEnvStoreTest, VolatilityOfAVariable) {
  Put(u"kept", NV, u"1");
  Put(u"gone", V, u"2");
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(ShellEnvIsVolatile(u"kept", &Volatile), EFI_SUCCESS);
  EXPECT_FALSE(Volatile);
  EXPECT_EQ(ShellEnvIsVolatile(u"gone", &Volatile), EFI_SUCCESS);
  EXPECT_TRUE(Volatile);
  // Reset so that the TRUE expected below can only come from the call itself.
  Volatile = FALSE;
  EXPECT_EQ(ShellEnvIsVolatile(u"missing", &Volatile), EFI_SUCCESS) << "a missing variable counts as volatile";
  EXPECT_TRUE(Volatile);
  EXPECT_EQ(ShellEnvIsVolatile(nullptr, &Volatile), EFI_INVALID_PARAMETER);
  // Earlier calls have already been counted, so the next one is chosen relative to them. It is the
  // size query for "kept", and its error is returned instead of being taken for a missing
  // variable.
  gFailGetAt = gGetCalls + 1;
  EXPECT_EQ(ShellEnvIsVolatile(u"kept", &Volatile), EFI_DEVICE_ERROR);
}
