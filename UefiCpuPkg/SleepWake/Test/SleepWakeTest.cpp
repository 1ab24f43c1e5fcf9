// SleepWake over a stand-in services table: the lock-box rules (every entry
// checked before a byte moves), the restores and their statuses, the choice
// of waking vector, and the resume's reports and signals.
#include <Host/Machine.h>

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakePeiServices.h"
#include "SleepWake.h"

namespace {

using ::testing::HasSubstr;

// The two GUIDs differ in their last byte alone, so a lookup that compares fewer than 16 bytes
// would take one box for the other.
constexpr EFI_GUID kBoxA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kBoxB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr EFI_GUID kAcpiS3ContextGuid = ACPI_S3_CONTEXT_LOCK_BOX_GUID;
constexpr EFI_GUID kAcpiVariableGuid = ACPI_VARIABLE_LOCK_BOX_GUID;
constexpr EFI_GUID kExecutorVariableGuid = BOOT_SCRIPT_EXECUTOR_VARIABLE_LOCK_BOX_GUID;
constexpr EFI_GUID kExecutorCodeGuid = BOOT_SCRIPT_EXECUTOR_CODE_LOCK_BOX_GUID;
// This GUID and the next are looked up with HasPpi after the come-back, to see which signals were
// installed.
constexpr EFI_GUID kEndOfPeiGuid = {0x605EA650, 0xC65C, 0x42E1, {0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6}};
constexpr EFI_GUID kBootScriptReplayedGuid = {0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};

// By the map in SleepWake.h this is 0x806FDC - 0x80600C = 0xFD0, or 4048 bytes: exactly 92 entries
// of 44 bytes with no room left over.
constexpr size_t kTableBytes = LOCK_BOX_TABLE_END - LOCK_BOX_TABLE_START;

UINT64 Addr(const void *Pointer) { return reinterpret_cast<UINTN>(Pointer); }

// Builds a lock-box table, the memory its entries point at and the rules they must pass, all in
// host memory. A test writes entries with SetEntry and saved bytes with Fill, calls the module,
// and then looks at the fill patterns to see what moved.
class SleepWakeTest : public ::testing::Test {
 public:
  // The machine is reset before the services are built on it. Assertions return instead of
  // stopping, so a test can go on and count them afterwards.
  void SetUp() override {
    Host::Machine::Reset();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Fake = std::make_unique<FakePeiServices>();
    // The recorder is installed as a PPI so that the module's status codes reach it. Its Reports
    // list is static and would otherwise still hold those of the test before.
    Fake->Table.InstallPpi(Fake->Services(), &StatusCodeRecorder::Descriptor);
    StatusCodeRecorder::Reports.clear();
    // The table in an allocation of exactly its size, so a walk past its end
    // is an overflow the sanitizer reports.
    Table = std::make_unique<UINT8[]>(kTableBytes);
    // An all-zero table is an empty one, since the Length of 0 in entry 0 ends the walk.
    std::memset(Table.get(), 0, kTableBytes);
    // 0xEE marks arena bytes nobody has written and 0x77 the guarded ones; a copy that should not
    // happen shows as a changed pattern.
    Arena.assign(4096, 0xEE);
    Guarded.assign(256, 0x77);
    Rules = {};
    // With the highest possible Top nearly every address is in reach, as host allocations may lie
    // anywhere. Tests of the limit lower Top and hand the rules over again with LockBoxTableSet.
    Rules.Top = ~UINT64{0};
    Rules.Guard[0] = {Addr(Table.get()), kTableBytes};
    Rules.Guard[1] = {Addr(Guarded.data()), Guarded.size()};
    LockBoxTableSet(reinterpret_cast<UINTN>(Table.get()), reinterpret_cast<UINTN>(Table.get()) + kTableBytes, Rules);
    // Cleared last, so that text printed during the set-up does not enter a test's comparison.
    Host::Machine::ClearDebugText();
  }
  // RestoreConfigStopsOnEveryBadTable also calls this by hand between its cases, so it must leave
  // the fixture ready for another SetUp.
  void TearDown() override {
    Fake.reset();
    Host::Machine::Reset();
  }

  // Index must stay below 92, as nothing here checks it. Entries lie 44 bytes apart, so entry 1
  // starts at offset 44, which is no multiple of 8; memcpy writes it without needing alignment.
  void SetEntry(size_t Index, const EFI_GUID &Guid, UINT64 Home, UINT64 Saved, UINT32 Length, UINT64 Flags) {
    LOCK_BOX_ENTRY Entry = {Guid, Home, Saved, Length, Flags};
    std::memcpy(Table.get() + Index * sizeof(Entry), &Entry, sizeof(Entry));
  }
  // The pointer goes into entries as a plain address, so Arena must not be resized once an entry
  // names it. At(Arena.size()) is one past the end and serves as a limit.
  UINT8 *At(size_t Offset) { return Arena.data() + Offset; }
  // Saved bytes at Offset: Length bytes counting up from Seed.
  void Fill(size_t Offset, size_t Length, UINT8 Seed) {
    for (size_t I = 0; I < Length; I++) {
      // The cast makes the count wrap at 256. Fill(0, 16, 0x40) writes 0x40 to 0x4F, so a copy
      // shifted by one byte does not compare equal.
      Arena[Offset + I] = static_cast<UINT8>(Seed + I);
    }
  }

  std::unique_ptr<FakePeiServices> Fake;
  std::unique_ptr<UINT8[]> Table;
  std::vector<UINT8> Arena;
  std::vector<UINT8> Guarded;
  LOCK_BOX_RULES Rules;
};

TEST_F(SleepWakeTest, RestoreIntoBufferCopiesTheBoxAndReportsItsLength) {
  Fill(0, 16, 0x40);
  // Flags of 0 do not forbid this restore: the in-place flag matters for a copy to the box's home,
  // not for one into a caller's buffer.
  SetEntry(0, kBoxA, Addr(At(512)), Addr(At(0)), 16, 0);
  UINT8 Buffer[16] = {};
  // Length is the room in Buffer on the way in and the box's length on the way out.
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), EFI_SUCCESS);
  EXPECT_EQ(Length, 16u);
  EXPECT_EQ(std::memcmp(Buffer, At(0), 16), 0);
  // Not in place: the home keeps what it held.
  EXPECT_EQ(*At(512), 0xEE);
}

TEST_F(SleepWakeTest, RestoreIntoTooSmallBufferCopiesNothingAndGivesTheNeededLength) {
  Fill(0, 16, 0x40);
  SetEntry(0, kBoxA, Addr(At(512)), Addr(At(0)), 16, 1);
  // One byte short of the box's 16. Length must rise from 15 to 16, which tells the caller how
  // much room to bring.
  UINT8 Buffer[15];
  std::memset(Buffer, 0xAB, sizeof(Buffer));
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 16u);
  // All 15 bytes are looked at, so a copy cut to the size of the buffer would fail here too.
  for (UINT8 Byte : Buffer) {
    EXPECT_EQ(Byte, 0xAB);
  }
}

TEST_F(SleepWakeTest, RestoreInPlaceNeedsTheFlag) {
  Fill(0, 8, 0x10);
  // Both boxes share the same saved bytes and are well-formed; besides GUID and home they differ
  // in the flag, so the refusal of the first can come from nothing else.
  SetEntry(0, kBoxA, Addr(At(512)), Addr(At(0)), 8, 0);
  SetEntry(1, kBoxB, Addr(At(600)), Addr(At(0)), 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreLockBox(&kBoxA, NULL, NULL), EFI_WRITE_PROTECTED);
  EXPECT_EQ(*At(512), 0xEE);
  EXPECT_EQ(RestoreLockBox(&kBoxB, NULL, NULL), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(At(600), At(0), 8), 0);
}

TEST_F(SleepWakeTest, RestoreArgumentsAndLookups) {
  Fill(0, 8, 0x10);
  Fill(8, 8, 0x90);
  UINT8 Buffer[8] = {};
  UINTN Length = sizeof(Buffer);
  // Only one of Buffer and Length.
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, NULL), EFI_INVALID_PARAMETER);
  // The arguments are refused before any lookup: the table is still empty here, yet the status is
  // not EFI_NOT_FOUND.
  EXPECT_EQ(RestoreLockBox(&kBoxA, NULL, &Length), EFI_INVALID_PARAMETER);
  // Empty table, and a box behind the entry of length 0 that ends it.
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), EFI_NOT_FOUND);
  // Entry 0 is still zero and ends the walk, so the valid entry behind it must stay out of reach.
  SetEntry(1, kBoxA, 0, Addr(At(0)), 8, 0);
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), EFI_NOT_FOUND);
  // Of two with the GUID, the first is used.
  SetEntry(0, kBoxA, 0, Addr(At(8)), 8, 0);
  // Length was never set again, so this also needs the failed calls above to have left it at 8 or
  // more; a smaller value would give EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), EFI_SUCCESS);
  // Entry 0 saves the bytes from offset 8, which start at 0x90; entry 1 would have given 0x10.
  EXPECT_EQ(Buffer[0], 0x90);
}

TEST_F(SleepWakeTest, FullTableIsWalkedToItsEndAndNoFurther) {
  Fill(0, 4, 0x30);
  // With all 92 entries in use no Length of 0 is left to end the walk, so the table's end address
  // has to.
  for (size_t Index = 0; Index < 92; Index++) {
    SetEntry(Index, kBoxB, 0, Addr(At(0)), 4, 0);
  }
  // The last entry starts at 91 * 44 = 4004 and ends at 4048, the table's size. A walk that stops
  // one entry early would miss it.
  SetEntry(91, kBoxA, 0, Addr(At(0)), 4, 0);
  UINT8 Buffer[4] = {};
  UINTN Length = sizeof(Buffer);
  EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), EFI_SUCCESS);
  // A GUID in no entry makes the lookup pass over all 92. One step more would read beyond the
  // allocation.
  const EFI_GUID Absent = {0xDEAD, 0, 0, {0}};
  EXPECT_EQ(RestoreLockBox(&Absent, Buffer, &Length), EFI_NOT_FOUND);
  // No entry carries the in-place flag, and having nothing to copy counts as success.
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
}

// Entries the operating system could have written: none moves a byte.
TEST_F(SleepWakeTest, EntriesOutsideTheAllowedRangesAreRefusedBeforeAnyCopy) {
  // Top now lies right behind the arena, so a range may end at At(4096) but not one byte later.
  Rules.Top = Addr(At(Arena.size()));
  LockBoxTableSet(reinterpret_cast<UINTN>(Table.get()), reinterpret_cast<UINTN>(Table.get()) + kTableBytes, Rules);
  struct Case {
    const char *Name;
    UINT64 Home;
    UINT64 Saved;
    UINT32 Length;
  };
  // A wrapping address is three below the highest one, so 8 bytes from it run past the end of the
  // address space. The saved copy at 4092 passes Top by 4 bytes, the home at 4095 with 2 bytes by
  // one. The table and guarded cases overlap by 4 bytes at the table's end, 4 at the guarded
  // start, and 1 where the home begins on the last guarded byte.
  const Case Cases[] = {
      {"saved copy wraps", Addr(At(512)), ~UINT64{0} - 3, 8},
      {"saved copy passes the top", Addr(At(512)), Addr(At(Arena.size() - 4)), 8},
      {"home wraps", ~UINT64{0} - 3, Addr(At(0)), 8},
      {"home passes the top", Addr(At(Arena.size() - 1)), Addr(At(0)), 2},
      {"home overlaps the table", Addr(Table.get()) + kTableBytes - 4, Addr(At(0)), 8},
      {"home overlaps a guarded range", Addr(Guarded.data()) - 4, Addr(At(0)), 8},
      {"home ends inside a guarded range", Addr(Guarded.data()) + Guarded.size() - 1, Addr(At(0)), 8},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Cases share one fixture, so the table is cleared and the saved bytes are written anew before
    // the entries are set.
    std::memset(Table.get(), 0, kTableBytes);
    Fill(0, 16, 0x50);
    // The valid box stands before the bad one. A restore that checked and copied entry by entry
    // would already have changed offset 700 when it met entry 1.
    SetEntry(0, kBoxB, Addr(At(700)), Addr(At(0)), 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    SetEntry(1, kBoxA, C.Home, C.Saved, C.Length, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    // The snapshots are taken after the set-up and before the first call, so a later difference is
    // the module's doing.
    std::vector<UINT8> ArenaBefore = Arena;
    std::vector<UINT8> GuardedBefore = Guarded;
    std::vector<UINT8> TableBefore(Table.get(), Table.get() + kTableBytes);
    // The saved-copy cases also fail when read into a buffer.
    bool SavedBad = C.Saved != Addr(At(0));
    UINT8 Buffer[8] = {};
    UINTN Length = sizeof(Buffer);
    // A bad home does not matter when the box goes into a buffer, as the home is not written then.
    // Buffer itself lies outside the arena and is not held to the rules.
    EXPECT_EQ(RestoreLockBox(&kBoxA, Buffer, &Length), SavedBad ? EFI_SECURITY_VIOLATION : EFI_SUCCESS);
    EXPECT_EQ(RestoreLockBox(&kBoxA, NULL, NULL), EFI_SECURITY_VIOLATION);
    // The good box before the bad one is not restored either.
    EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SECURITY_VIOLATION);
    // All three regions are compared whole, so a stray write anywhere in them is found, not just
    // one at the entry's home.
    EXPECT_EQ(Arena, ArenaBefore);
    EXPECT_EQ(Guarded, GuardedBefore);
    EXPECT_EQ(std::vector<UINT8>(Table.get(), Table.get() + kTableBytes), TableBefore);
  }
}

TEST_F(SleepWakeTest, RestoreAllInPlaceCopiesOnlyFlaggedBoxes) {
  Fill(0, 8, 0x10);
  Fill(8, 8, 0x20);
  SetEntry(0, kBoxA, Addr(At(512)), Addr(At(0)), 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  SetEntry(1, kBoxB, Addr(At(600)), Addr(At(8)), 8, 0);
  // Entries 1 and 2 share a GUID on purpose: this restore goes by the flag. A lookup by GUID would
  // stop at entry 1 and never reach the one at 700.
  SetEntry(2, kBoxB, Addr(At(700)), Addr(At(8)), 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(At(512), At(0), 8), 0);
  EXPECT_EQ(*At(600), 0xEE);
  EXPECT_EQ(std::memcmp(At(700), At(8), 8), 0);
}

TEST_F(SleepWakeTest, StorageSignatureIsWrittenWhenMissingAndTheEntriesKept) {
  // The fill is no signature, so the first call has to write one.
  std::vector<UINT8> Page(64, 0x5A);
  LockBoxStorageInit(reinterpret_cast<UINTN>(Page.data()));
  UINT32 Signature;
  std::memcpy(&Signature, Page.data(), 4);
  // Stored low byte first, the value is 4C 42 47 53, the letters "LBGS".
  EXPECT_EQ(Signature, 0x5347424Cu);
  // The check starts right behind the four signature bytes: the rest of the header and the entries
  // must survive.
  for (size_t I = 4; I < Page.size(); I++) {
    EXPECT_EQ(Page[I], 0x5A) << I;
  }
  // The second call meets a page that already holds the signature and must leave it in place.
  LockBoxStorageInit(reinterpret_cast<UINTN>(Page.data()));
  std::memcpy(&Signature, Page.data(), 4);
  EXPECT_EQ(Signature, 0x5347424Cu);
}

// A row holds the FACS fields that take part in the choice, followed by the path and vector
// expected from them.
struct FacsCase {
  const char *Name;
  UINT32 Signature;
  UINT32 Firmware;
  UINT64 Extended;
  UINT8 Version;
  UINT32 Flags;
  UINT32 OspmFlags;
  WakePath Path;
  UINT64 Vector;
};

// Puts the fields at the FACS offsets of SleepWake.h and leaves the rest zero. The 64 bytes are
// more than the FACS_BYTES_READ (0x28) the module looks at.
std::vector<UINT8> MakeFacs(const FacsCase &C) {
  std::vector<UINT8> Facs(64, 0);
  std::memcpy(&Facs[0], &C.Signature, 4);
  std::memcpy(&Facs[FACS_FIRMWARE_WAKING_VECTOR_OFFSET], &C.Firmware, 4);
  std::memcpy(&Facs[FACS_FLAGS_OFFSET], &C.Flags, 4);
  std::memcpy(&Facs[FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET], &C.Extended, 8);
  Facs[FACS_VERSION_OFFSET] = C.Version;
  std::memcpy(&Facs[FACS_OSPM_FLAGS_OFFSET], &C.OspmFlags, 4);
  return Facs;
}

TEST(SleepWakePath, FacsChoosesTheWakingVector) {
  // A nonzero extended vector goes before the 16-bit one. Long64 then needs version 2, the support
  // flag and OSPM's flag together; the three rows before the last each lack one of them and fall
  // back to Protected32. The last vector, 0x100000000, does not fit in 32 bits, so cutting it
  // short would show. The bad signature differs from the right one in its lowest bit.
  const FacsCase Cases[] = {
      {"bad signature", 0x53434147, 0x9000, 0, 1, 0, 0, WakePath::None, 0},
      {"no vector", FACS_SIGNATURE, 0, 0, 2, 2, 1, WakePath::None, 0},
      {"only the 16-bit vector", FACS_SIGNATURE, 0x9000, 0, 2, 2, 1, WakePath::RealMode16, 0x9000},
      {"extended vector, version 1", FACS_SIGNATURE, 0x9000, 0x10000, 1, 2, 1, WakePath::Protected32, 0x10000},
      {"version 2 without OSPM's flag", FACS_SIGNATURE, 0, 0x10000, 2, 2, 0, WakePath::Protected32, 0x10000},
      {"version 2 without the support flag", FACS_SIGNATURE, 0, 0x10000, 2, 0, 1, WakePath::Protected32, 0x10000},
      {"version 2 with both flags", FACS_SIGNATURE, 0, 0x100000000ull, 2, 2, 1, WakePath::Long64, 0x100000000ull},
  };
  for (const FacsCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<UINT8> Facs = MakeFacs(C);
    // Vector starts at 1 so that an expected 0 proves it was written.
    UINT64 Vector = 1;
    EXPECT_EQ(S3ChooseWakePath(Facs.data(), &Vector), C.Path);
    EXPECT_EQ(Vector, C.Vector);
  }
  UINT64 Vector = 1;
  EXPECT_EQ(S3ChooseWakePath(NULL, &Vector), WakePath::None);
}

// The four boxes of a resume as the driver phase leaves them.
class SleepWakeResumeTest : public SleepWakeTest {
 public:
  // Entries 0 and 2 save the address of an object, not the object, which is why both are 8 bytes
  // long. Entries 1 and 3 hold data that goes back to homes at 1024 and 2048. The FACS offers a
  // 16-bit vector of 0x9000 alone.
  void SetUp() override {
    SleepWakeTest::SetUp();
    Context = {};
    Context.BootScriptStackBase = Addr(Stack.data());
    Context.BootScriptStackSize = Stack.size();
    // The box's saved copy is this member, so a test can change the address the module gets
    // without touching the table.
    ContextAddress = Addr(&Context);
    RecordAddress = Addr(&Record);
    SetEntry(0, kAcpiS3ContextGuid, 0, Addr(&ContextAddress), 8, 0);
    Fill(0, 32, 0x61);
    SetEntry(1, kAcpiVariableGuid, Addr(At(1024)), Addr(At(0)), 32, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    SetEntry(2, kExecutorVariableGuid, 0, Addr(&RecordAddress), 8, 0);
    Fill(64, 16, 0x71);
    SetEntry(3, kExecutorCodeGuid, Addr(At(2048)), Addr(At(64)), 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    FacsCase Only16 = {"", FACS_SIGNATURE, 0x9000, 0, 1, 0, 0, WakePath::RealMode16, 0x9000};
    Facs = MakeFacs(Only16);
    Context.AcpiFacsTable = Addr(Facs.data());
  }

  ACPI_S3_CONTEXT Context;
  BOOT_SCRIPT_EXECUTOR_VARIABLE Record = {0};
  UINT64 ContextAddress = 0;
  UINT64 RecordAddress = 0;
  std::vector<UINT8> Facs = std::vector<UINT8>(64, 0);
  alignas(16) std::vector<UINT8> Stack = std::vector<UINT8>(0x1000, 0);
};

TEST_F(SleepWakeResumeTest, RestoreConfigFindsContextAndRecordAndRestoresInPlace) {
  ACPI_S3_CONTEXT *GotContext = NULL;
  BOOT_SCRIPT_EXECUTOR_VARIABLE *GotRecord = NULL;
  EXPECT_EQ(S3ResumeRestoreConfig(&GotContext, &GotRecord), EFI_SUCCESS);
  // The module hands out the very object the box names, not a copy of it.
  EXPECT_EQ(GotContext, &Context);
  EXPECT_EQ(GotRecord, &Record);
  EXPECT_EQ(std::memcmp(At(1024), At(0), 32), 0);
  EXPECT_EQ(std::memcmp(At(2048), At(64), 16), 0);
  std::string Text = Host::Machine::DebugText();
  // The value comes from the FACS that Context points to, so the text also shows that the context
  // was followed.
  EXPECT_THAT(Text, HasSubstr("Waking Vector = 9000\r\n"));
  // find gives the largest size_t for a missing text, so the comparison fails when the first line
  // is absent.
  EXPECT_LT(Text.find("AcpiS3Context = "), Text.find("EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint"));
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

// Each case spoils one thing in a good table. Both results must come back null, the table must
// stay unchanged, and an assertion is expected just where the Asserts column says so.
TEST_F(SleepWakeResumeTest, RestoreConfigStopsOnEveryBadTable) {
  struct Case {
    const char *Name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing;
    // they get the fixture as an argument instead.
    void (*Break)(SleepWakeResumeTest &);
    EFI_STATUS Status;
    bool Asserts;
  };
  // Missing or unflagged boxes and a null context assert; entries or addresses that break the
  // rules do not. The null context passes the table checks, as its box is fine and the address in
  // it is 0. The context near the top starts 8 bytes below the highest address and would wrap.
  // Boxes of 4 and 16 bytes cannot be an 8-byte address and are refused for their length.
  const Case Cases[] = {
      {"no context box", [](SleepWakeResumeTest &T) { T.SetEntry(0, kBoxA, 0, Addr(&T.ContextAddress), 8, 0); },
       EFI_NOT_FOUND, true},
      {"in-place box without its flag",
       [](SleepWakeResumeTest &T) { T.SetEntry(1, kAcpiVariableGuid, Addr(T.At(1024)), Addr(T.At(0)), 32, 0); },
       EFI_WRITE_PROTECTED, true},
      {"null context", [](SleepWakeResumeTest &T) { T.ContextAddress = 0; }, EFI_NOT_FOUND, true},
      {"context at the top of memory", [](SleepWakeResumeTest &T) { T.ContextAddress = ~UINT64{0} - 8; },
       EFI_SECURITY_VIOLATION, false},
      {"executor box shorter than an address",
       [](SleepWakeResumeTest &T) { T.SetEntry(2, kExecutorVariableGuid, 0, Addr(&T.RecordAddress), 4, 0); },
       EFI_SECURITY_VIOLATION, false},
      {"context box longer than an address",
       [](SleepWakeResumeTest &T) { T.SetEntry(0, kAcpiS3ContextGuid, 0, Addr(T.At(0)), 16, 0); },
       EFI_SECURITY_VIOLATION, false},
      {"in-place box aimed at the table",
       [](SleepWakeResumeTest &T) {
         // The home is the table's first byte, inside Guard[0]; a copy there would overwrite entry
         // 0.
         T.SetEntry(3, kExecutorCodeGuid, Addr(T.Table.get()), Addr(T.At(64)), 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
       },
       EFI_SECURITY_VIOLATION, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Breaks change members as well as the table, and assertions add up, so the fixture is built
    // anew for each case.
    TearDown();
    SetUp();
    C.Break(*this);
    std::vector<UINT8> TableBefore(Table.get(), Table.get() + kTableBytes);
    // The results start out non-null, so the null checks below prove that a failing call clears
    // them.
    ACPI_S3_CONTEXT *GotContext = &Context;
    BOOT_SCRIPT_EXECUTOR_VARIABLE *GotRecord = &Record;
    EXPECT_EQ(S3ResumeRestoreConfig(&GotContext, &GotRecord), C.Status);
    EXPECT_EQ(GotContext, nullptr);
    EXPECT_EQ(GotRecord, nullptr);
    EXPECT_EQ(std::vector<UINT8>(Table.get(), Table.get() + kTableBytes), TableBefore);
    // A refused entry is reported, not asserted: in the firmware an
    // assertion would stop the machine before the report.
    EXPECT_EQ(!Host::Machine::Assertions().empty(), C.Asserts);
  }
}

TEST_F(SleepWakeResumeTest, BadTableEndsTheResumeWithTheWakeErrorReport) {
  // The first three boxes are good, so the resume gets as far as the check of the in-place boxes.
  SetEntry(3, kExecutorCodeGuid, Addr(Table.get()), Addr(At(64)), 16, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(S3Resume(), EFI_SECURITY_VIOLATION);
  // Exactly one report may appear; any progress code would mean that the resume went on towards
  // the boot script.
  const std::vector<std::pair<UINT32, UINT32>> Expected = {{S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR}};
  EXPECT_EQ(StatusCodeRecorder::Codes(), Expected);
}

TEST_F(SleepWakeTest, MachineRulesGuardTheFirmwareAndTheEarlyPhaseMemory) {
  // The early phase's memory is taken from the first HOB, so these two fields set the range that
  // must be guarded: 0x3F000000 up to, but not including, 0x40000000.
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Fake->HobList());
  Phit->EfiMemoryBottom = 0x3F000000;
  Phit->EfiMemoryTop = 0x40000000;
  LOCK_BOX_RULES Machine;
  SleepWakeRulesForMachine(&Machine);
  EXPECT_EQ(Machine.Top, 0x100000000ull);
  // These addresses probe the edges of the fixed range. 8 bytes at 0x7FFFF8 end exactly at
  // 0x800000 and pass, while 16 bytes at 0x8FFFF8 start inside and fail even though they end
  // outside. At 0x900000 writing is allowed again.
  EXPECT_EQ(LockBoxCheckWrite(0x805FF8, 8, Machine), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LockBoxCheckWrite(0x806FFC, 8, Machine), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LockBoxCheckWrite(0x8FFFF8, 16, Machine), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LockBoxCheckWrite(0x7FFFF8, 8, Machine), EFI_SUCCESS);
  EXPECT_EQ(LockBoxCheckWrite(0x900000, 8, Machine), EFI_SUCCESS);
  // 16 bytes end at 0x3F000008 and reach into the guarded memory; the 8 bytes of the next check
  // end at 0x3F000000 and just touch it.
  EXPECT_EQ(LockBoxCheckWrite(0x3EFFFFF8, 16, Machine), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(LockBoxCheckWrite(0x3EFFFFF8, 8, Machine), EFI_SUCCESS);
  EXPECT_EQ(LockBoxCheckWrite(0x40000000, 8, Machine), EFI_SUCCESS);
  // Top is exclusive: 8 bytes end exactly at 0x100000000 and pass, a ninth goes over.
  EXPECT_EQ(LockBoxCheckRead(0xFFFFFFF8, 8, Machine), EFI_SUCCESS);
  EXPECT_EQ(LockBoxCheckRead(0xFFFFFFF8, 9, Machine), EFI_SECURITY_VIOLATION);
}

// The 64-bit build stops; the 32-bit one goes on to the boot script.
TEST_F(SleepWakeResumeTest, SmmResumeStateStopsTheX64Build) {
  // The size is the 24-byte header and 8 bytes of data. That is too short to hold a state's
  // address, but here it is the presence of the HOB that counts.
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Fake->Append(EFI_HOB_TYPE_GUID_EXTENSION, 24 + 8));
  ASSERT_NE(Hob, nullptr);
  Hob->Name = kAcpiS3ContextGuid;
  ACPI_S3_CONTEXT *GotContext = NULL;
  BOOT_SCRIPT_EXECUTOR_VARIABLE *GotRecord = NULL;
  // The pointer size tells the builds apart while the test runs; the 32-bit build must accept the
  // state without an assertion.
  if (sizeof(UINTN) == sizeof(UINT32)) {
    EXPECT_EQ(S3ResumeRestoreConfig(&GotContext, &GotRecord), EFI_SUCCESS);
    EXPECT_TRUE(Host::Machine::Assertions().empty());
    return;
  }
  EXPECT_EQ(S3ResumeRestoreConfig(&GotContext, &GotRecord), EFI_UNSUPPORTED);
  ASSERT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_THAT(Host::Machine::Assertions()[0], HasSubstr("sizeof (UINTN) == sizeof (UINT32)"));
}

ACPI_S3_CONTEXT *gExecutorContext;
PEI_S3_RESUME_STATE *gExecutorState;
// Notes its arguments and returns, which a real executor does not do. That lets a test see that it
// was entered, and with what.
void EFIAPI RecordingExecutor(VOID *Context, VOID *State) {
  gExecutorContext = static_cast<ACPI_S3_CONTEXT *>(Context);
  gExecutorState = static_cast<PEI_S3_RESUME_STATE *>(State);
}

TEST_F(SleepWakeResumeTest, ExecutorGetsTheResumeStateOnItsStack) {
  Record.BootScriptExecutorEntrypoint = reinterpret_cast<UINTN>(&RecordingExecutor);
  // Cleared first, as the globals keep their values from one test to the next.
  gExecutorContext = NULL;
  gExecutorState = NULL;
  // An executor that returns instead of coming back is refused.
  EXPECT_EQ(S3ResumeExecuteBootScript(&Context, &Record), EFI_ABORTED);
  ASSERT_EQ(gExecutorContext, &Context);
  ASSERT_NE(gExecutorState, nullptr);
  // The state is packed, so its 64-bit fields lie at odd alignments such as 0x0A. It is copied
  // out, and the fields go through locals because the EXPECT macros bind references to their
  // arguments.
  PEI_S3_RESUME_STATE State;
  std::memcpy(&State, gExecutorState, sizeof(State));
  UINT16 Selector = State.CodeSelector;
  UINT64 ComeBack = State.ComeBackAddress;
  // 64-bit come-back code needs the long-mode selector.
  EXPECT_EQ(Selector, sizeof(UINTN) == 8 ? 0x38 : 0x10);
  EXPECT_EQ(ComeBack, reinterpret_cast<UINTN>(&S3ResumeBootOs));
  ASSERT_GE(StatusCodeRecorder::Reports.size(), 1u);
  // The progress code must be the first report, before the failure that follows from the
  // executor's return.
  EXPECT_EQ(StatusCodeRecorder::Codes()[0], std::make_pair(S3_PROGRESS_CODE, S3_PC_S3_BOOT_SCRIPT));
  std::string Text = Host::Machine::DebugText();
  EXPECT_LT(Text.find("S3ResumeExecuteBootScript()\r\n"), Text.find("PeiS3ResumeState - "));
  EXPECT_LT(Text.find("PeiS3ResumeState - "), Text.find("transfer control to Standalone Boot Script Executor\r\n"));
}

TEST_F(SleepWakeResumeTest, ExecutorStackAndEntryMustLieInUsableMemory) {
  Record.BootScriptExecutorEntrypoint = reinterpret_cast<UINTN>(&RecordingExecutor);
  // The second stack starts at the highest address minus 0x0FFF, so its 0x1000 bytes end at 2^64,
  // which wraps to 0. The third has a good base but no room.
  const std::pair<UINT64, UINT64> Stacks[] = {
      {Addr(Guarded.data()), Guarded.size()},    // a guarded range
      {~UINT64{0} - 0x0FFF, 0x1000},             // wraps
      {Addr(Stack.data()), 0},                   // no stack at all
  };
  for (auto [Base, Size] : Stacks) {
    Context.BootScriptStackBase = Base;
    Context.BootScriptStackSize = Size;
    // Cleared per stack, so that the size of 1 below counts this call's report alone.
    StatusCodeRecorder::Reports.clear();
    gExecutorContext = NULL;
    EXPECT_EQ(S3ResumeExecuteBootScript(&Context, &Record), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(gExecutorContext, nullptr);
    ASSERT_EQ(StatusCodeRecorder::Reports.size(), 1u);
    EXPECT_EQ(StatusCodeRecorder::Codes()[0], std::make_pair(S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR));
  }
  // The stack is made good again, so the last refusal can come from nothing but the entry point of
  // 0.
  Context.BootScriptStackBase = Addr(Stack.data());
  Context.BootScriptStackSize = Stack.size();
  Record.BootScriptExecutorEntrypoint = 0;
  EXPECT_EQ(S3ResumeExecuteBootScript(&Context, &Record), EFI_SECURITY_VIOLATION);
}

TEST_F(SleepWakeResumeTest, ResumeStateThatCannotBeAllocatedIsReportedAndAsserted) {
  Record.BootScriptExecutorEntrypoint = reinterpret_cast<UINTN>(&RecordingExecutor);
  gExecutorContext = NULL;
  // The resume state's memory comes from the HOB services, so making them fail leaves the module
  // without a state to hand over.
  Fake->FailCreateHob = true;
  EXPECT_TRUE(EFI_ERROR(S3ResumeExecuteBootScript(&Context, &Record)));
  EXPECT_EQ(gExecutorContext, nullptr);
  // Here the major error carries the boot-script progress value, not one of the S3_EC codes.
  const std::vector<std::pair<UINT32, UINT32>> Expected = {{S3_ERROR_MAJOR, S3_PC_S3_BOOT_SCRIPT}};
  EXPECT_EQ(StatusCodeRecorder::Codes(), Expected);
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
  EXPECT_THAT(Host::Machine::DebugText(), ::testing::Not(HasSubstr("transfer control")));
}

// A stand-in SMM communication PPI that keeps what it was sent.
std::vector<UINT8> gCommunicated;
EFI_STATUS gCommunicateStatus;
EFI_STATUS EFIAPI RecordingCommunicate(SMM_COMMUNICATION_PPI *, VOID *Buffer, UINTN *Size) {
  // Copies the message during the call, so the test does not depend on how long the sender's
  // buffer lives.
  gCommunicated.assign(static_cast<UINT8 *>(Buffer), static_cast<UINT8 *>(Buffer) + *Size);
  return gCommunicateStatus;
}
SMM_COMMUNICATION_PPI gCommunication = {RecordingCommunicate};
constexpr EFI_GUID kSmmCommunicationGuid = SMM_COMMUNICATION_PPI_GUID;
const EFI_PEI_PPI_DESCRIPTOR kCommunicationDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kSmmCommunicationGuid), &gCommunication};

TEST_F(SleepWakeTest, SignalReachesSmmAsItsGuidAndAnEmptyMessage) {
  Fake->Table.InstallPpi(Fake->Services(), &kCommunicationDescriptor);
  struct Case {
    EFI_STATUS Status;
    const char *Text;
  };
  // The debug text is compared whole, so a success must print the exit line and a refusal the
  // failure line, and neither may print both.
  const Case Cases[] = {
      {EFI_SUCCESS, "Signal 11111111-2222-3333-0102-030405060708 to SMM - Exit (Success)\r\n"},
      {EFI_ACCESS_DENIED, "SmmCommunicationPpi->Communicate return failure (Access Denied)!\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    Host::Machine::ClearDebugText();
    gCommunicateStatus = C.Status;
    gCommunicated.clear();
    CommunicateSignal(&kBoxA);
    // 24 bytes: 16 for the GUID and 8 for a message length that stays 0.
    std::vector<UINT8> Expected(24, 0);
    std::memcpy(Expected.data(), &kBoxA, sizeof(kBoxA));
    EXPECT_EQ(gCommunicated, Expected);
    std::string Text = Host::Machine::DebugText();
    EXPECT_EQ(Text, std::string("Signal 11111111-2222-3333-0102-030405060708 to SMM - Enter\r\n") + C.Text);
  }
}

bool HasPpi(FakePeiServices &Fake, const EFI_GUID &Guid) {
  for (const EFI_PEI_PPI_DESCRIPTOR *Entry : Fake.Ppis) {
    // Compares the GUID's bytes, not its address, since the module's descriptors point to GUIDs of
    // their own.
    if (std::memcmp(Entry->Guid, &Guid, sizeof(Guid)) == 0) {
      return true;
    }
  }
  return false;
}

TEST_F(SleepWakeResumeTest, ComeBackSignalsAndChoosesTheVector) {
  PEI_S3_RESUME_STATE State = {};
  // The come-back loads the saved IDTR into the processor. Using the present one keeps that load
  // from changing anything for the test process.
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  std::memcpy(State.SavedIdtr, &Idtr, sizeof(Idtr));
  // A nonzero script status is reported as a minor error but does not stop the wake: the vector is
  // still chosen and the wake progress code follows.
  State.ScriptStatus = 5;
  UINT64 Vector = 0;
  EXPECT_EQ(S3ResumeBootOsPrepare(&Context, &State, &Vector), WakePath::RealMode16);
  EXPECT_EQ(Vector, 0x9000u);
  EXPECT_TRUE(HasPpi(*Fake, kBootScriptReplayedGuid));
  EXPECT_TRUE(HasPpi(*Fake, kEndOfPeiGuid));
  const std::vector<std::pair<UINT32, UINT32>> Expected = {{S3_ERROR_MINOR, S3_EC_S3_RESUME_FAILED},
                                                           {S3_PROGRESS_CODE, S3_PC_S3_OS_WAKE}};
  EXPECT_EQ(StatusCodeRecorder::Codes(), Expected);
  std::string Text = Host::Machine::DebugText();
  size_t Signal = Text.find("Signal EndOfS3Resume\r\n");
  size_t Locate = Text.find("Locate Smm Communicate Ppi failed (Not Found)!\r\n");
  size_t Transfer = Text.find("Transfer to 16bit OS waking vector - 9000\r\n");
  // A missing text would be npos, the largest size_t, and could pass as the right side of the
  // order checks below, so presence is asserted first.
  ASSERT_NE(Signal, std::string::npos);
  ASSERT_NE(Locate, std::string::npos);
  ASSERT_NE(Transfer, std::string::npos);
  EXPECT_LT(Signal, Locate);
  EXPECT_LT(Locate, Transfer);
}

TEST_F(SleepWakeResumeTest, ComeBackWithoutUsableFacsReportsAndSignalsNoEnd) {
  PEI_S3_RESUME_STATE State = {};
  IA32_DESCRIPTOR Idtr;
  AsmReadIdtr(&Idtr);
  std::memcpy(State.SavedIdtr, &Idtr, sizeof(Idtr));
  // The first address stands for no FACS at all. The second lies 4 below the highest address, so
  // reading 0x28 bytes from it would wrap.
  for (UINT64 FacsAddress : {UINT64{0}, ~UINT64{0} - 4}) {
    Context.AcpiFacsTable = FacsAddress;
    StatusCodeRecorder::Reports.clear();
    // The script status is 0 in this test, so the single report expected below comes from the FACS
    // and not from the script.
    UINT64 Vector = 1;
    if (FacsAddress != 0) {
      Rules.Top = ~UINT64{0} - 1;
      LockBoxTableSet(reinterpret_cast<UINTN>(Table.get()), reinterpret_cast<UINTN>(Table.get()) + kTableBytes,
                      Rules);
    }
    EXPECT_EQ(S3ResumeBootOsPrepare(&Context, &State, &Vector), WakePath::None);
    // The end-of-PEI signal must wait until there is a vector to go to.
    EXPECT_FALSE(HasPpi(*Fake, kEndOfPeiGuid));
    const std::vector<std::pair<UINT32, UINT32>> Expected = {{S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR}};
    EXPECT_EQ(StatusCodeRecorder::Codes(), Expected);
  }
}

// The 32-bit build with an SMM resume state: SMRAM opened through a
// stand-in SMM access PPI (regions 0 and 1; index 2 fails), the state's
// come-back fields, and SMM's resume code entered by the signature; before
// the boot script, the SMIs, SMRAM closed and locked, S3SmmInitDone.
std::vector<std::pair<char, UINTN>> gRegionCalls;
// One function is made per letter, so a single list shows which action was called, for which
// region and in what order.
template <char Kind>
EFI_STATUS EFIAPI RegionAction(EFI_PEI_SERVICES **, PEI_MM_ACCESS_PPI *, UINTN Index) {
  gRegionCalls.emplace_back(Kind, Index);
  // Failing at index 2 is what ends the module's sweep, so each sweep leaves three calls in the
  // list.
  return Index < 2 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
PEI_MM_ACCESS_PPI gMmAccess = {RegionAction<'o'>, RegionAction<'c'>, RegionAction<'l'>, NULL, FALSE, FALSE};
constexpr EFI_GUID kMmAccessGuid = PEI_MM_ACCESS_PPI_GUID;
const EFI_PEI_PPI_DESCRIPTOR kMmAccessDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    const_cast<EFI_GUID *>(&kMmAccessGuid), &gMmAccess};
// Spelled out again because the module's constant is private to its own source; the two must stay
// the same.
constexpr EFI_GUID kS3SmmInitDoneGuid = {0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};

VOID *gSmmContext1;
VOID *gSmmContext2;
UINTN gSmmStackSeen;
void EFIAPI RecordingSmmEntry(VOID *Context1, VOID *Context2) {
  // The address of this local shows which stack the entry runs on; volatile keeps the compiler
  // from dropping it.
  volatile UINT8 Here = 0;
  gSmmContext1 = Context1;
  gSmmContext2 = Context2;
  gSmmStackSeen = reinterpret_cast<UINTN>(&Here);
}

// Adds an SMM resume state, the HOB that names it and an SMM access PPI to the resume fixture. A
// test picks the branch by setting State.Signature and then runs S3Resume.
class SleepWakeSmmTest : public SleepWakeResumeTest {
 public:
  void SetUp() override {
    SleepWakeResumeTest::SetUp();
    // A skip in SetUp also keeps the test body from running, so none of the SMM tests sees a
    // half-built fixture in the 64-bit build.
    if (sizeof(UINTN) != sizeof(UINT32)) {
      GTEST_SKIP() << "the SMM branch is the 32-bit build's";
    }
    auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Fake->Append(EFI_HOB_TYPE_GUID_EXTENSION, 24 + 32));
    ASSERT_NE(Hob, nullptr);
    Hob->Name = kAcpiS3ContextGuid;
    // The module reads the second value, at byte 8, as the state's address. With 32 bytes of data
    // the HOB is long enough for it.
    UINT64 Descriptor[4] = {0x7F000000, Addr(&State), 0x100000, 0};
    // Hob + 1 is the first byte behind the 24-byte header, where the HOB's data begins.
    std::memcpy(Hob + 1, Descriptor, sizeof(Descriptor));
    State = {};
    State.SmmS3ResumeEntryPoint = Addr(reinterpret_cast<void *>(&RecordingSmmEntry));
    State.SmmS3StackBase = Addr(SmmStack.data());
    State.SmmS3StackSize = SmmStack.size();
    State.SmmS3Cr3 = 0x7F123000;
    Fake->Table.InstallPpi(Fake->Services(), &kMmAccessDescriptor);
    gRegionCalls.clear();
    // Set to 1, not null, so that an entry never called can be told from one called with a null
    // context.
    gSmmContext1 = gSmmContext2 = reinterpret_cast<VOID *>(1);
    gSmmStackSeen = 0;
    gSleepWakeLongModeJumps = 0;
    // With an executor that records, a test can see whether the resume went on to the boot script.
    Record.BootScriptExecutorEntrypoint = reinterpret_cast<UINTN>(&RecordingExecutor);
    gExecutorContext = NULL;
    // An x2APIC with id 5, so that the last command sent stays readable.
    Host::Machine::SetCpuid(1, Host::Machine::kAnySubleaf, {0x000006F1, 0x05000000, 0, 0});
    // Bits 10 and 11 of the APIC base register select x2APIC mode, where MSR 0x802 holds the
    // processor's id; it is given the same 5 as CPUID.
    Host::Machine::WriteMsr(0x1B, 0xFEE00000 | (1u << 8) | (1u << 10) | (1u << 11));
    Host::Machine::WriteMsr(0x802, 5);
  }

  SMM_S3_RESUME_STATE State;
  alignas(16) std::vector<UINT8> SmmStack = std::vector<UINT8>(0x1000, 0);
};

TEST_F(SleepWakeSmmTest, Smm32StateIsEnteredOnItsStackWithTheComeBackFilled) {
  State.Signature = SMM_S3_RESUME_SMM_32;
  // SMM's code returns here instead of coming back: refused and reported.
  EXPECT_EQ(S3Resume(), EFI_ABORTED);
  EXPECT_EQ(gSmmContext1, &Context);
  // Null, and no longer the 1 of SetUp, so the entry really got a null second context.
  EXPECT_EQ(gSmmContext2, nullptr);
  // The local of RecordingSmmEntry must lie within the state's own stack, which proves that the
  // switch was made.
  EXPECT_GE(gSmmStackSeen, Addr(SmmStack.data()));
  EXPECT_LT(gSmmStackSeen, Addr(SmmStack.data()) + SmmStack.size());
  // Opens and nothing else: SMRAM is closed on the way to the boot script, which this resume does
  // not reach.
  const std::vector<std::pair<char, UINTN>> Opens = {{'o', 0}, {'o', 1}, {'o', 2}};
  EXPECT_EQ(gRegionCalls, Opens);
  // The state is packed, so the fields are copied to locals before the EXPECT macros take
  // references to them.
  UINT16 ReturnCs = State.ReturnCs;
  UINT64 ReturnEntry = State.ReturnEntryPoint, Context1 = State.ReturnContext1, Context2 = State.ReturnContext2;
  UINT64 ReturnStack = State.ReturnStackPointer;
  EXPECT_EQ(ReturnCs, SleepWakeReadCs());
  EXPECT_EQ(ReturnEntry, Addr(reinterpret_cast<void *>(&S3ResumeExecuteBootScript)));
  EXPECT_EQ(Context1, Addr(&Context));
  EXPECT_EQ(Context2, Addr(&Record));
  EXPECT_NE(ReturnStack, 0u);
  EXPECT_EQ(gExecutorContext, nullptr) << "the boot script waits for SMM's come-back";
  const std::vector<std::pair<UINT32, UINT32>> Expected = {{S3_ERROR_MAJOR, S3_EC_S3_OS_WAKE_ERROR}};
  EXPECT_EQ(StatusCodeRecorder::Codes(), Expected);
  // The thirteen fields, in the module's order.
  const char *Labels[] = {"Signature ", "Stack Base ", "Stack Size ", "Resume Entry Point ", "CR0 ", "CR3 ", "CR4 ",
                          "Return CS ", "Return Entry Point ", "Return Context1 ", "Return Context2 ",
                          "Return Stack Pointer ", "Smst "};
  std::string Text = Host::Machine::DebugText();
  size_t At = 0;
  for (const char *Label : Labels) {
    // Each search starts behind the last hit, so the labels must appear in this order and not
    // merely somewhere. The trailing space keeps a label from matching the beginning of a longer
    // word.
    size_t Found = Text.find(std::string("SMM S3 ") + Label, At);
    ASSERT_NE(Found, std::string::npos) << Label;
    At = Found + 1;
  }
  // The low half of 0x32335F33534D4D53, as the 32-bit build prints it.
  EXPECT_THAT(Text, HasSubstr("SMM S3 Signature                = 534D4D53\r\n"));
}

TEST_F(SleepWakeSmmTest, Smm64StateGoesThroughLongModeWithSmmPageTables) {
  State.Signature = SMM_S3_RESUME_SMM_64;
  // The host build records the jump and returns, which the module takes for SMM code that did not
  // come back.
  EXPECT_EQ(S3Resume(), EFI_ABORTED);
  ASSERT_EQ(gSleepWakeLongModeJumps, 1u);
  EXPECT_EQ(gSleepWakeLongModeJump.Entry, State.SmmS3ResumeEntryPoint);
  EXPECT_EQ(gSleepWakeLongModeJump.Context1, Addr(&Context));
  EXPECT_EQ(gSleepWakeLongModeJump.Context2, 0u);
  // The top is base plus size, one past the last byte of SmmStack.
  EXPECT_EQ(gSleepWakeLongModeJump.StackTop, Addr(SmmStack.data()) + SmmStack.size());
  EXPECT_EQ(gSleepWakeLongModeJump.Cr3, 0x7F123000u);
  EXPECT_EQ(gSmmContext1, reinterpret_cast<VOID *>(1)) << "not entered as 32-bit code";
}

TEST_F(SleepWakeSmmTest, OtherStateGoesToTheScriptAfterSmramIsClosedAndLocked) {
  // Neither of the two known signatures, so SMM is not entered and the resume goes on to the boot
  // script.
  State.Signature = 0x1122334455667788ull;
  EXPECT_EQ(S3Resume(), EFI_ABORTED);  // the recording executor returns
  EXPECT_EQ(gSmmContext1, reinterpret_cast<VOID *>(1));
  EXPECT_EQ(gExecutorContext, &Context);
  // Three full sweeps, one after another: all opens, then all closes, then all locks. Mixing close
  // and lock region by region would give another order.
  const std::vector<std::pair<char, UINTN>> Calls = {{'o', 0}, {'o', 1}, {'o', 2}, {'c', 0}, {'c', 1},
                                                     {'c', 2}, {'l', 0}, {'l', 1}, {'l', 2}};
  EXPECT_EQ(gRegionCalls, Calls);
  EXPECT_TRUE(HasPpi(*Fake, kS3SmmInitDoneGuid));
  // The last command: an SMI to this processor's own id.
  EXPECT_EQ(Host::Machine::ReadMsr(0x830), (UINT64{5} << 32) | 0x4200);
  std::string Text = Host::Machine::DebugText();
  // The SMM side must be finished before control goes to the executor. Searching onward from the
  // last hit makes the order part of the check.
  const char *Order[] = {"S3ResumeExecuteBootScript()\r\n",
                         "Close all SMRAM regions before executing boot script\r\n",
                         "Lock all SMRAM regions before executing boot script\r\n",
                         "Signal S3SmmInitDone\r\n",
                         "Signal 8F9D4825-797D-48FC-8471-845025792EF6 to SMM - Enter\r\n",
                         "transfer control to Standalone Boot Script Executor\r\n"};
  size_t At = 0;
  for (const char *Line : Order) {
    size_t Found = Text.find(Line, At);
    ASSERT_NE(Found, std::string::npos) << Line;
    At = Found + 1;
  }
}

// Configuration space through ports 0xCF8/0xCFC, 256 bytes per function.
class PciConfig : public Host::Machine::PortDevice {
 public:
  // Device and function form the index as on the bus: device 31, function 0 is 248. Tests use this
  // to reach the bytes without going through the ports.
  UINT8 *Space(UINT32 Device, UINT32 Function) { return Functions[(Device << 3) | Function].data(); }
  UINT32 Read(UINT16 Port, UINT8 Width) override {
    // Ports below 0xCFC are the address register, which reads back what was last written to it.
    if (Port < 0xCFC) {
      return Address;
    }
    UINT32 Value = 0;
    std::memcpy(&Value, Target(Port), Width);
    return Value;
  }
  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    if (Port < 0xCFC) {
      Address = Value;
      return;
    }
    std::memcpy(Target(Port), &Value, Width);
    // Counts data writes alone. Choosing a register through 0xCF8 does not count, so a test can
    // demand 0 writes although the module has read registers.
    Writes++;
  }
  UINT32 Address = 0;
  int Writes = 0;

 private:
  UINT8 *Target(UINT16 Port) {
    // Bus 0 only; other buses read and write a scratch function.
    UINT32 Index = ((Address >> 16) & 0xFF) != 0 ? 0 : (Address >> 8) & 0xFF;
    // Address 0x8000F844 selects function 0xF8 and offset 0x44; access through port 0xCFE instead
    // of 0xCFC adds 2.
    return Functions[Index].data() + (Address & 0xFC) + (Port - 0xCFC);
  }
  std::array<std::array<UINT8, 256>, 256> Functions = {};
};

// Runs the timer code against an emulated configuration space that starts out zero. A test sets
// the host bridge's id, and perhaps a timer block already enabled, before it calls the
// constructor.
class SleepWakeTimerTest : public ::testing::Test {
 public:
  void SetUp() override {
    Host::Machine::Reset();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Pci = std::make_shared<PciConfig>();
    // Eight ports from 0xCF8 cover the address register and the four data bytes at 0xCFC to 0xCFF.
    ASSERT_TRUE(Host::Machine::AttachPortDevice(0xCF8, 8, Pci));
  }
  void TearDown() override { Host::Machine::Reset(); }
  // The PCI device id lies at offset 2 of a function's configuration space, and the host bridge is
  // device 0, function 0.
  void SetBridge(UINT16 Id) { std::memcpy(Pci->Space(0, 0) + 2, &Id, 2); }
  UINT32 Read32(UINT32 Device, UINT32 Function, UINT32 Register) {
    UINT32 Value;
    std::memcpy(&Value, Pci->Space(Device, Function) + Register, 4);
    return Value;
  }
  std::shared_ptr<PciConfig> Pci;
};

TEST_F(SleepWakeTimerTest, DisabledBlockIsGivenTheChipsetBaseAndEnabled) {
  struct Case {
    UINT16 Id;
    UINT32 Device, Function, Control, Enable, Base, Expected;
  };
  // A row names the function that holds the timer block, the control register and bit that switch
  // it on, and the value the base register at 0x40 must end with.
  const Case Cases[] = {
      {0x1237, 1, 3, 0x80, 0x01, 0xB000, 0xB000 | 0x21},
      {0x29C0, 31, 0, 0x44, 0x80, 0x600, 0x600 | 0x41},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Id);
    // A fresh device per case, so that registers written for one bridge do not carry over to the
    // other.
    TearDown();
    SetUp();
    SetBridge(C.Id);
    // Stale base bits above the keep-mask go; the low bits stay.
    UINT32 Stale = 0x0000C000u | (C.Expected & 0x7F);
    std::memcpy(Pci->Space(C.Device, C.Function) + 0x40, &Stale, 4);
    EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
    // For the first row the register goes from 0xC021 to 0xB021, for the second from 0xC041 to
    // 0x641: the base is replaced and the low bits are kept.
    EXPECT_EQ(Read32(C.Device, C.Function, 0x40), C.Expected);
    EXPECT_NE(Pci->Space(C.Device, C.Function)[C.Control] & C.Enable, 0);
    // Bit 0 is masked off and 8 added, so 0xB021 gives port 0xB028 and 0x641 gives 0x648.
    EXPECT_EQ(AcpiTimerPort(), (C.Expected & ~1u) + 8);
    EXPECT_EQ(Pci->Address & 0x80000000u, 0u) << "address port left as it was found";
  }
}

TEST_F(SleepWakeTimerTest, EnabledBlockIsLeftAsItIs) {
  SetBridge(0x29C0);
  // A base unlike the one the constructor would choose, so the port shows whether the existing
  // setting was honoured.
  UINT32 Base = 0x1801;
  std::memcpy(Pci->Space(31, 0) + 0x40, &Base, 4);
  Pci->Space(31, 0)[0x44] = 0x80;
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
  // With the enable bit already set the constructor may read but not write: port 0x1808 is 0x1800
  // from the register plus 8.
  EXPECT_EQ(Pci->Writes, 0);
  EXPECT_EQ(AcpiTimerPort(), 0x1808);
}

TEST_F(SleepWakeTimerTest, UnknownHostBridgeIsPrintedAndAsserted) {
  SetBridge(0x7190);
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_UNSUPPORTED);
  // The refusal comes before any register is changed. Because assertions return here, the
  // EFI_UNSUPPORTED behind the assertion can be checked as well.
  EXPECT_EQ(Pci->Writes, 0);
  EXPECT_THAT(Host::Machine::DebugText(),
              HasSubstr("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x7190"));
  EXPECT_EQ(Host::Machine::Assertions().size(), 1u);
}

}  // namespace
