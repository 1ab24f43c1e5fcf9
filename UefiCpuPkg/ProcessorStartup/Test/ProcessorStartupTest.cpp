// The hand-off of ProcessorStartup over a stand-in core: the self-test
// merge with what the phase before recorded, the PPI that replaces its
// record, the status code of a failed processor, the microcode and MP data
// pointer HOBs, and when x2APIC mode is forced.
#include <Base.h>
#include <FakePeiServices.h>
#include <Library/LocalApicLib.h>
#include <Ppi/StatusCode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ProcessorStartup.h"

namespace {

// Each test builds a small machine of processor records on a fake core, runs one hand-off function
// on it, and reads the outcome back from the HOB list, the PPI list or the recorded status codes.
// The fake PPIs of the phase before answer from file-level variables, so a test fills those and
// pushes the matching descriptor before it calls CollectBist. The status code reports are shared
// by the whole process and start empty with each new Machine. The wake-up buffer test needs no
// processors and fills a bare core's HOB list by hand.
const EFI_GUID kBistGuid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
const EFI_GUID kBist1Guid = EFI_SEC_PLATFORM_INFORMATION_GUID;
const EFI_GUID kMpPointerGuid = MP_DATA_POINTER_HOB_GUID;
const EFI_GUID kMicrocodeGuid = MICROCODE_HANDOFF_HOB_GUID;

// The phase before's second-generation record: {APIC id, BIST} pairs.
std::vector<UINT8> gPreviousRecord;
// Follows the usual size negotiation: the needed size is written back whether or not the call
// succeeds. A too-small call leaves Record untouched, so a caller may probe with size 0 and a null
// buffer.
EFI_STATUS EFIAPI PreviousBist2(const EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  // Size is both input and output, so the caller's value is kept before it is overwritten.
  UINT64 Given = *Size;
  *Size = gPreviousRecord.size();
  if (Given < gPreviousRecord.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Record, gPreviousRecord.data(), gPreviousRecord.size());
  return EFI_SUCCESS;
}
const EFI_SEC_PLATFORM_INFORMATION2_PPI kPrevious2 = {PreviousBist2};
const EFI_PEI_PPI_DESCRIPTOR kPrevious2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kBistGuid),
    const_cast<EFI_SEC_PLATFORM_INFORMATION2_PPI *>(&kPrevious2)};

void SetPrevious(const std::vector<std::pair<UINT32, UINT32>> &Entries) {
  // The record is a 4-byte count followed directly by the entries. With no entries it is just a
  // count of 0.
  gPreviousRecord.assign(sizeof(UINT32) + Entries.size() * sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU), 0);
  UINT32 Count = (UINT32)Entries.size();
  std::memcpy(gPreviousRecord.data(), &Count, 4);
  for (size_t I = 0; I < Entries.size(); I++) {
    EFI_SEC_PLATFORM_INFORMATION_CPU Cpu = {Entries[I].first, {}};
    Cpu.InfoRecord.Uint32 = Entries[I].second;
    // Copied bytewise, because an entry at offset 4 in a byte vector need not be aligned for its
    // type.
    std::memcpy(gPreviousRecord.data() + 4 + I * sizeof(Cpu), &Cpu, sizeof(Cpu));
  }
}

// This generation carries one value and no APIC id, so the collector has to decide which processor
// it belongs to.
UINT32 gPrevious1 = 0;
EFI_STATUS EFIAPI PreviousBist1(const EFI_PEI_SERVICES **, UINT64 *Size, EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  UINT64 Given = *Size;
  *Size = sizeof(*Record);
  if (Given < sizeof(*Record)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Record->Uint32 = gPrevious1;
  return EFI_SUCCESS;
}
const EFI_SEC_PLATFORM_INFORMATION_PPI kPrevious1 = {PreviousBist1};
const EFI_PEI_PPI_DESCRIPTOR kPrevious1Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kBist1Guid),
    const_cast<EFI_SEC_PLATFORM_INFORMATION_PPI *>(&kPrevious1)};

// Data holds raw pointers into Info and Runs, so neither vector may grow or be replaced while the
// record is in use.
struct Machine {
  explicit Machine(std::vector<UINT32> ApicIds, std::vector<UINT32> OwnBist = {})
      : Info(ApicIds.size()), Runs(ApicIds.size()) {
    Data.CpuCount = (UINT32)ApicIds.size();
    Data.MaxCpus = Data.CpuCount;
    Data.CpuInfoInHob = Info.data();
    Data.RunStates = Runs.data();
    for (size_t I = 0; I < ApicIds.size(); I++) {
      Info[I].ApicId = Info[I].BootApicId = ApicIds[I];
      // OwnBist may be shorter than ApicIds; processors past its end count as healthy with 0.
      Info[I].SelfTestResult = I < OwnBist.size() ? OwnBist[I] : 0;
    }
    // The reports are static and would otherwise carry over from an earlier Machine into the
    // counts checked here.
    StatusCodeRecorder::Reports.clear();
    Core.Ppis.push_back(&StatusCodeRecorder::Descriptor);
  }
  // Returns the data of the first HOB with this GUID. When the walk reaches the end marker the
  // result is null and Size is left as it was.
  const UINT8 *HobData(const EFI_GUID &Guid, size_t *Size) {
    for (const UINT8 *H = Core.HobList();;) {
      auto *Header = (const EFI_HOB_GENERIC_HEADER *)H;
      if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
        return nullptr;
      }
      auto *G = (const EFI_HOB_GUID_TYPE *)H;
      // The type is tested first, since only a GUID extension has a name behind its generic
      // header.
      if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&G->Name, &Guid, sizeof(Guid)) == 0) {
        *Size = Header->HobLength - sizeof(EFI_HOB_GUID_TYPE);
        return (const UINT8 *)(G + 1);
      }
      // The step relies on each HOB's own length; the list must be closed by an end marker for the
      // loop to finish.
      H += Header->HobLength;
    }
  }
  // The (APIC id, health) pairs of the self-test HOB.
  std::vector<std::pair<UINT32, UINT32>> BistHob() {
    size_t Size = 0;
    const UINT8 *Data = HobData(kBistGuid, &Size);
    std::vector<std::pair<UINT32, UINT32>> Out;
    if (Data == nullptr) {
      return Out;
    }
    // HOB lengths are multiples of 8, hence the rounding. Four processors give 4 * 64 + 72 = 328,
    // which is already a multiple.
    EXPECT_EQ(Size, ((Info.size() * 64 + 72) + 7) & ~size_t{7});
    UINT32 Count;
    std::memcpy(&Count, Data, 4);
    for (UINT32 I = 0; I < Count; I++) {
      BIST_HOB_ENTRY E;
      // Entries start at byte 8 and lie 64 bytes apart, so entry 2 is read from byte 136.
      std::memcpy(&E, Data + 8 + I * 64, sizeof(E));
      Out.push_back({E.CpuLocation, E.HealthFlags});
    }
    return Out;
  }
  // The PPI that answers for the self-test record now.
  EFI_SEC_PLATFORM_INFORMATION2_PPI *CurrentBistPpi() {
    VOID *Ppi = nullptr;
    // Goes through the services table and takes instance 0, as a consumer of the record would, so
    // a replaced PPI shows up as a different pointer.
    return (*Core.Services())->LocatePpi(Core.Services(), &kBistGuid, 0, nullptr, &Ppi) == EFI_SUCCESS
               ? (EFI_SEC_PLATFORM_INFORMATION2_PPI *)Ppi
               : nullptr;
  }

  FakePeiServices Core{65536};
  std::vector<CPU_INFO_IN_HOB> Info;
  std::vector<AP_RUN_STATE> Runs;
  MP_INIT_DATA Data{};
};

using Pairs = std::vector<std::pair<UINT32, UINT32>>;

TEST(ProcessorStartupBist, PhaseBeforeReportingOneOfFourIsReplacedByAListOfAll) {
  Machine M({0, 1, 2, 3});
  // Only processor 2 is known to the phase before. The other three must be filled in from their
  // own results, which are 0 here.
  SetPrevious({{2, 0x10}});
  M.Core.Ppis.push_back(&kPrevious2Descriptor);
  CollectBist(&M.Data);
  EXPECT_EQ(M.BistHob(), (Pairs{{0, 0}, {1, 0}, {2, 0x10}, {3, 0}}));
  // The failed processor, once, as a major error of the host processor's
  // self test, from this module.
  const EFI_GUID Caller = PROCESSOR_STARTUP_CALLER_GUID;
  ASSERT_EQ(StatusCodeRecorder::Reports.size(), 1u);
  EXPECT_EQ(StatusCodeRecorder::Reports[0].Type, 0x80000002u);
  EXPECT_EQ(StatusCodeRecorder::Reports[0].Value, 0x00011004u);
  EXPECT_EQ(std::memcmp(&StatusCodeRecorder::Reports[0].Caller, &Caller, sizeof(Caller)), 0);
  // The record now comes from this module: size first, then all four.
  EFI_SEC_PLATFORM_INFORMATION2_PPI *Ppi = M.CurrentBistPpi();
  ASSERT_NE(Ppi, &kPrevious2);
  UINT64 Size = 0;
  // A probe with size 0 learns the length, 328 bytes for four processors, and the second call
  // passes that same value back.
  EXPECT_EQ(Ppi->PlatformInformation2(M.Core.Services(), &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u * 64 + 72);
  std::vector<UINT8> Copy(Size);
  EXPECT_EQ(Ppi->PlatformInformation2(M.Core.Services(), &Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Copy.data()),
            EFI_SUCCESS);
  UINT32 Count;
  std::memcpy(&Count, Copy.data(), 4);
  EXPECT_EQ(Count, 4u);
}

TEST(ProcessorStartupBist, SourcesOfTheValues) {
  // Known for every processor: the phase before's PPI stays, and its
  // values win over the recorded ones (the last matching entry counts).
  {
    // The own values of 7 would show up in the HOB if the merge preferred them. Processor 1 is
    // listed with 5 and then 0, and ends with 0, so no failure is reported either.
    Machine M({0, 1}, {7, 7});
    SetPrevious({{0, 0}, {1, 5}, {1, 0}});
    M.Core.Ppis.push_back(&kPrevious2Descriptor);
    CollectBist(&M.Data);
    EXPECT_EQ(M.BistHob(), (Pairs{{0, 0}, {1, 0}}));
    EXPECT_EQ(M.CurrentBistPpi(), &kPrevious2);
    EXPECT_TRUE(StatusCodeRecorder::Reports.empty());
  }
  // Only the first-generation PPI: one value, for this processor's
  // initial APIC id; this module's PPI is installed.
  {
    // The id is read from the processor the test runs on, so the expected pair is computed and not
    // fixed. Own + 4 is a second processor that the single value must not reach.
    UINT32 Own = ApicIdInitial();
    Machine M({Own, Own + 4});
    gPrevious1 = 0x3;
    M.Core.Ppis.push_back(&kPrevious1Descriptor);
    CollectBist(&M.Data);
    EXPECT_EQ(M.BistHob(), (Pairs{{Own, 3}, {Own + 4, 0}}));
    EXPECT_NE(M.CurrentBistPpi(), nullptr);
    EXPECT_EQ(StatusCodeRecorder::Reports.size(), 1u);
  }
  // Nothing recorded before: each processor's own value.
  {
    // No PPI is pushed, so the 9 can come from nowhere but the processor's own record.
    Machine M({0, 1, 2}, {0, 0, 9});
    CollectBist(&M.Data);
    EXPECT_EQ(M.BistHob(), (Pairs{{0, 0}, {1, 0}, {2, 9}}));
    EXPECT_NE(M.CurrentBistPpi(), nullptr);
  }
}

TEST(ProcessorStartupBist, RecordCopyWithoutHobAndTooSmall) {
  Machine M({0});
  UINT64 Size = 64;
  // Before CollectBist there is no HOB to copy. That counts as success with size 0, and the null
  // buffer is never needed.
  EXPECT_EQ(BistRecordCopy(M.Core.Services(), &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  CollectBist(&M.Data);
  Size = 10;
  std::vector<UINT8> Buffer(200);
  // The buffer really has 200 bytes, but the stated size of 10 decides. One processor needs 64 +
  // 72 = 136.
  EXPECT_EQ(BistRecordCopy(M.Core.Services(), &Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Buffer.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 64u + 72);
}

TEST(ProcessorStartupHobs, MicrocodeAndMpPointer) {
  Machine M({0, 1, 2});
  BuildHandoffHobs(&M.Data);
  size_t Size = 0;
  const UINT8 *Microcode = M.HobData(kMicrocodeGuid, &Size);
  ASSERT_NE(Microcode, nullptr);
  // A 24-byte head and one 8-byte offset per processor: 48 bytes for three.
  EXPECT_EQ(Size, 24u + 3 * 8);
  MICROCODE_HANDOFF_RECORD Head;
  std::memcpy(&Head, Microcode, 24);
  EXPECT_EQ(Head.MicrocodeRegionBase, 0u);
  EXPECT_EQ(Head.MicrocodeRegionSize, 0u);
  EXPECT_EQ(Head.CpuTotal, 3u);
  for (int I = 0; I < 3; I++) {
    UINT64 Offset;
    std::memcpy(&Offset, Microcode + 24 + 8 * I, 8);
    // With no microcode region every processor's offset is all ones, which cannot be mistaken for
    // a patch at offset 0.
    EXPECT_EQ(Offset, ~UINT64{0});
  }
  const UINT8 *Pointer = M.HobData(kMpPointerGuid, &Size);
  ASSERT_NE(Pointer, nullptr);
  UINT64 Address;
  std::memcpy(&Address, Pointer, 8);
  // The HOB carries the address of the live record and not a copy, so Data must stay in place as
  // long as the HOB is used.
  EXPECT_EQ(Address, (UINT64)(UINTN)&M.Data);
  // The boot processor finds the record by that HOB.
  EXPECT_EQ(LocateMpRecord(), &M.Data);
}

// The wake-up buffer from the HOB list: only system memory without read,
// write or execution protection counts, and allocations push it down.
TEST(ProcessorStartupWakeupBuffer, FromTheHobList) {
  FakePeiServices Core;
  auto Resource = [&](UINT32 Type, UINT32 Attributes, UINT64 Start, UINT64 Length) {
    auto *R = (EFI_HOB_RESOURCE_DESCRIPTOR *)Core.Append(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                         sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
    R->ResourceType = Type;
    R->ResourceAttribute = Attributes;
    R->PhysicalStart = Start;
    R->ResourceLength = Length;
  };
  // The three unsuitable ranges lie above the usable one, so accepting any of them by mistake
  // could give a higher address than expected.
  Resource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07 | 0x100, 0x90000, 0x10000);  // write-protected
  Resource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07 | 0x200, 0x80000, 0x10000);  // execution-protected
  Resource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x407, 0x70000, 0x10000);
  Resource(EFI_RESOURCE_SYSTEM_MEMORY, 0x3C07, 0x60000, 0x10000);
  auto *A = (EFI_HOB_MEMORY_ALLOCATION *)Core.Append(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION));
  A->AllocDescriptor.MemoryBaseAddress = 0x6E000;
  A->AllocDescriptor.MemoryLength = 0x2000;
  // The usable range ends at 0x70000, but the allocation takes 0x6E000 and up. The buffer
  // therefore ends at 0x6E000 and starts at 0x6D000.
  EXPECT_EQ(WakeupBufferFromHobs(0x1000), 0x6D000u);
  // 0x6E000 - 0x10000 is 0x5E000, below the range's start at 0x60000, so nothing fits.
  EXPECT_EQ(WakeupBufferFromHobs(0x10000), WAKEUP_BUFFER_NONE);
}

// An xAPIC id has 8 bits and 0xFF is the broadcast address, so 0xFE is the highest id that works
// without x2APIC.
TEST(ProcessorStartupX2Apic, ForcedByAnIdAboveFeOrByCount) {
  struct Case {
    std::vector<UINT32> Ids;
    bool Forced;
  } Cases[] = {
      {{0, 1, 0xFE}, false},
      {{0, 0xFF}, true},
      {{0, 0x100}, true},
  };
  for (const Case &C : Cases) {
    Machine M(C.Ids);
    EXPECT_EQ(X2ApicNeeded(&M.Data) != FALSE, C.Forced) << C.Ids.back();
  }
  std::vector<UINT32> Many(256);
  for (UINT32 I = 0; I < 256; I++) {
    // The ids stay below 200 and repeat, so that the count of 256 alone can force the mode.
    Many[I] = I % 200;
  }
  Machine Big(Many);
  EXPECT_TRUE(X2ApicNeeded(&Big.Data));
  // Lowering CpuCount while MaxCpus stays 256 pins the limit between 255 and 256 and shows that
  // the current count decides.
  Big.Data.CpuCount = 255;
  EXPECT_FALSE(X2ApicNeeded(&Big.Data));
}

}  // namespace
