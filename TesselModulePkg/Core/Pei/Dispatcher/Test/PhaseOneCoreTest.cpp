// Whole runs of the core from its entry to the DXE loader, on the host
// stand-in for the phase before: dispatch order, notifications between
// modules, the move to permanent memory with the old temporary RAM taken
// away, shadowing, S3, and the hand-off and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>

#include <Ppi/SecHobData.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "HostSec.h"

using namespace PeiHost;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class PhaseOneCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Host::Machine::ClearDebugText();
  }
  void TearDown() override { Host::ResetPlatform(); }

  static std::string Text() { return Host::Machine::DebugText(); }
  static std::vector<std::string> Assertions() { return Host::Machine::Assertions(); }
};

EFI_GUID G(uint8_t Tag) { return TestGuid(Tag); }

FvTest::Bytes NeedsPpi(uint8_t Tag) { return DepexEnd(DepexPush(G(Tag))); }

// Installs a PPI of GUID G(Tag) whose descriptor lives for the process.
EFI_STATUS InstallTestPpi(Services S, uint8_t Tag) {
  static std::vector<std::unique_ptr<std::pair<EFI_GUID, EFI_PEI_PPI_DESCRIPTOR>>> Kept;
  Kept.push_back(std::make_unique<std::pair<EFI_GUID, EFI_PEI_PPI_DESCRIPTOR>>());
  auto &K = *Kept.back();
  K.first = G(Tag);
  K.second = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &K.first, &K.first};
  return (*S)->InstallPpi(S, &K.second);
}

EFI_STATUS EFIAPI RecordQ(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  Boot::Current->Calls.push_back("notify-Q");
  return EFI_SUCCESS;
}

TEST_F(PhaseOneCoreTest, AprioriFilesFirstThenDependenciesPassAfterPass) {
  static EFI_GUID QGuid = G(0x51);
  static const EFI_PEI_NOTIFY_DESCRIPTOR OnQ = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &QGuid, RecordQ};
  BootOptions O;
  O.Peims = {
      {G(2), "B", NeedsPpi(0x90), nullptr},
      {G(3), "C", {}, [](EFI_PEI_FILE_HANDLE, Services S) {
         // Registered for a PPI this module installs itself: it runs once,
         // after the module returned.
         EXPECT_EQ((*S)->NotifyPpi(S, &OnQ), EFI_SUCCESS);
         EXPECT_EQ(InstallTestPpi(S, 0x51), EFI_SUCCESS);
         EXPECT_THAT(Boot::Current->Calls, ElementsAre("C"));
         return EFI_SUCCESS;
       }},
      {G(4), "D", NeedsPpi(0x55), nullptr},
      {G(5), "E", {}, [](EFI_PEI_FILE_HANDLE, Services S) { return InstallTestPpi(S, 0x55); }},
      {G(6), "F", NeedsPpi(0x91), nullptr},
  };
  // A name without a file, and one listed twice.
  O.Apriori = {G(3), G(0x99), G(3), G(2)};
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(7)));
  ASSERT_TRUE(B.Run());

  EXPECT_THAT(B.Calls, ElementsAre("C", "notify-Q", "B", "E", "memory", "D@mem"));
  EXPECT_THAT(Text(), HasSubstr("DiscoverPeimsAndOrderWithApriori(): Found 0x6 PEI FFS files in the 0th FV"));
  EXPECT_THAT(Text(), HasSubstr("DXE IPL Entry"));
  EXPECT_TRUE(Assertions().empty()) << Assertions().front();

  // Each module that ran is framed by the begin and end codes carrying its
  // file handle.
  std::vector<EFI_STATUS_CODE_VALUE> Codes;
  for (const StatusReport &R : B.Statuses) {
    if (R.Value == PEI_PC_PEIM_BEGIN || R.Value == PEI_PC_PEIM_END) {
      Codes.push_back(R.Value);
      EXPECT_EQ(R.Data.size(), sizeof(EFI_PEI_FILE_HANDLE));
    }
  }
  ASSERT_EQ(Codes.size(), 10u);
  for (size_t I = 0; I < Codes.size(); I += 2) {
    EXPECT_EQ(Codes[I], PEI_PC_PEIM_BEGIN);
    EXPECT_EQ(Codes[I + 1], PEI_PC_PEIM_END);
  }
}

TEST_F(PhaseOneCoreTest, AprioriFileWithoutRawSectionKeepsTheFoundOrder) {
  BootOptions O;
  O.Peims = {{G(2), "waits", NeedsPpi(0x91), nullptr}, {G(3), "runs", {}, nullptr}};
  O.Apriori = {G(2)};
  O.AprioriWithoutRawSection = true;
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(7)));
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("runs", "memory")) << "the named module's expression still counts";
  EXPECT_THAT(Text(), HasSubstr("has no raw section"));
}

TEST_F(PhaseOneCoreTest, DependencyExpressionIsReadOnlyInsideItsSection) {
  // TRUE, PUSH (never installed), AND, NOT: 20 bytes without an END. The
  // next section's header starts with its size, 8, which reads as END: an
  // evaluation that ran past the section would find the expression TRUE.
  FvTest::Bytes Truncated = {EFI_DEP_TRUE};
  FvTest::Bytes Push = DepexPush(G(0x91));
  Truncated.insert(Truncated.end(), Push.begin(), Push.end());
  Truncated.push_back(EFI_DEP_AND);
  Truncated.push_back(EFI_DEP_NOT);
  ASSERT_EQ(Truncated.size() % 4, 0u);
  BootOptions O;
  O.Peims = {{G(2), "trun", Truncated, nullptr}, {G(3), "full", DepexEnd(Truncated), nullptr}};
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(7)));
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("full", "memory"));
}

TEST_F(PhaseOneCoreTest, EachVolumeKeepsItsOwnAprioriCount) {
  // The inner volume's a-priori file places one module. When the outer
  // volume is passed over again, its first module must still be held by
  // its expression, which never holds.
  BootOptions O;
  O.Peims = {{G(1), "waits", NeedsPpi(0x91), nullptr},
             {G(2), "inner", {}, nullptr, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
             {G(3), "outer", {}, nullptr}};
  O.InnerPeims = {{G(0x41), "x", {}, [](EFI_PEI_FILE_HANDLE, Services S) { return InstallTestPpi(S, 0x55); }},
                  {G(0x42), "y", NeedsPpi(0x55), nullptr}};
  O.InnerApriori = {G(0x41)};
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(7)));
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("outer", "memory", "x@mem", "y@mem"));
  EXPECT_THAT(Text(), HasSubstr("Found 0x2 PEI FFS files in the 1th FV"));
  EXPECT_TRUE(Assertions().empty()) << Assertions().front();
}

// Defers every file but those it has been told to let run.
bool gLetGuardedRun = false;
EFI_STATUS EFIAPI DeferGuarded(const EFI_PEI_SERVICES **, const EFI_PEI_SECURITY2_PPI *, UINT32, EFI_PEI_FV_HANDLE,
                               EFI_PEI_FILE_HANDLE File, BOOLEAN *DeferExecution) {
  const Peim *P = Boot::Current->PeimOf(File);
  *DeferExecution = (P != nullptr && P->Label == "guarded" && !gLetGuardedRun) ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// The guarded module is the first of the volume: the security PPI of the
// phase before must be known to the core before the first dispatch.
TEST_F(PhaseOneCoreTest, ModuleRefusedBySecurityWaitsForALaterPass) {
  static const EFI_PEI_SECURITY2_PPI Security = {DeferGuarded};
  static EFI_GUID SecurityGuid = EFI_PEI_SECURITY2_PPI_GUID;
  gLetGuardedRun = false;
  BootOptions O;
  O.ExtraSecPpis = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &SecurityGuid, const_cast<EFI_PEI_SECURITY2_PPI *>(&Security)}};
  O.Peims = {{G(1), "guarded", {}, nullptr}, {G(2), "opens", {}, [](EFI_PEI_FILE_HANDLE, Services) {
                                                 gLetGuardedRun = true;
                                                 return EFI_SUCCESS;
                                               }}};
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(7)));
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("opens", "memory", "guarded@mem"));
  // The refused attempt is still framed by the begin and end codes.
  size_t Begins = 0;
  for (const StatusReport &R : B.Statuses) {
    Begins += R.Value == PEI_PC_PEIM_BEGIN ? 1 : 0;
  }
  EXPECT_EQ(Begins, 4u);
}

// HOBs of the phase before: one GUID HOB with 8 bytes of data.
struct SecHobs {
  EFI_HOB_GUID_TYPE Guid;
  UINT64 Data;
  EFI_HOB_GENERIC_HEADER End;
} gSecHobs;

EFI_STATUS EFIAPI GetSecHobs(const EFI_SEC_HOB_DATA_PPI *, EFI_HOB_GENERIC_HEADER **HobList) {
  gSecHobs = {{{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 8, 0}, G(0x60)},
              0x1122334455667788ULL,
              {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0}};
  *HobList = &gSecHobs.Guid.Header;
  return EFI_SUCCESS;
}

TEST_F(PhaseOneCoreTest, HobsOfThePhaseBeforeJoinTheList) {
  static const EFI_SEC_HOB_DATA_PPI SecHobData = {GetSecHobs};
  static EFI_GUID SecHobDataGuid = EFI_SEC_HOB_DATA_PPI_GUID;
  BootOptions O;
  O.ExtraSecPpis = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &SecHobDataGuid, const_cast<EFI_SEC_HOB_DATA_PPI *>(&SecHobData)}};
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(1)));
  ASSERT_TRUE(B.Run());
  const EFI_GUID Wanted = G(0x60);
  const UINT64 *Found = nullptr;
  auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(B.HobList);
  for (; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && Hob->HobLength != 0;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength)) {
    const auto *GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob);
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&GuidHob->Name, &Wanted, sizeof(EFI_GUID)) == 0) {
      Found = reinterpret_cast<const UINT64 *>(GuidHob + 1);
    }
  }
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(*Found, 0x1122334455667788ULL);
  EXPECT_TRUE(B.InPermanentMemory(Found)) << "moved with the rest of the list";
}

enum class Move { Self, SelfWithHole, TemporaryRamSupport };

class MoveTest : public PhaseOneCoreTest, public ::testing::WithParamInterface<Move> {};

TEST_P(MoveTest, RunsOnFromPermanentMemoryWithTheOldRamGone) {
  BootOptions O;
  O.Hole = GetParam() == Move::SelfWithHole;
  O.TemporaryRamSupport = GetParam() == Move::TemporaryRamSupport;
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(1)));
  B.Options.Peims.push_back({G(2), "after", {}, [&B](EFI_PEI_FILE_HANDLE File, Services S) {
                               EXPECT_TRUE(B.TemporaryRamDone);
                               EXPECT_FALSE(Boot::Readable(B.TemporaryRam()));
                               EXPECT_FALSE(Boot::Readable(B.TemporaryRam() + B.TemporaryRamSize() - 1));
                               EXPECT_TRUE(B.InPermanentMemory(S)) << "the record moved";
                               VOID *HobList = nullptr;
                               EXPECT_EQ((*S)->GetHobList(S, &HobList), EFI_SUCCESS);
                               EXPECT_TRUE(B.InPermanentMemory(HobList));
                               if (B.Options.Hole) {
                                 // The PPI the phase before left in the hole,
                                 // read through the converted pointers.
                                 EFI_GUID HoleGuid = TestGuid(0xE0);
                                 EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
                                 VOID *Interface = nullptr;
                                 EXPECT_EQ((*S)->LocatePpi(S, &HoleGuid, 0, &Descriptor, &Interface), EFI_SUCCESS);
                                 EXPECT_TRUE(B.InPermanentMemory(Descriptor));
                                 EXPECT_EQ(*static_cast<UINT64 *>(Interface), 0x454C4F48454C4F48ULL);
                               }
                               return EFI_SUCCESS;
                             }});
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("memory", "after@mem"));
  EXPECT_THAT(B.Loads, ::testing::Contains("core")) << "the core loads its own file into memory";
  ASSERT_NE(B.HobList, nullptr);
  EXPECT_EQ(B.HobList->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(B.HobList->EfiMemoryBottom, B.PermanentBase());
  EXPECT_EQ(B.HobList->EfiMemoryTop, B.PermanentBase() + B.PermanentSize());
  EXPECT_TRUE(Assertions().empty()) << Assertions().front();
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveTest,
                         ::testing::Values(Move::Self, Move::SelfWithHole, Move::TemporaryRamSupport));

TEST_F(PhaseOneCoreTest, RegisterForShadowBeforeAndAfterMemory) {
  std::vector<EFI_STATUS> Early, Late;
  BootOptions O;
  O.Peims.push_back({G(1), "early", {}, [&Early](EFI_PEI_FILE_HANDLE File, Services S) {
                       Early.push_back((*S)->RegisterForShadow(File));
                       Early.push_back((*S)->RegisterForShadow(File));
                       Early.push_back((*S)->RegisterForShadow(reinterpret_cast<EFI_PEI_FILE_HANDLE>(&Early)));
                       return EFI_SUCCESS;
                     }});
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(2)));
  B.Options.Peims.push_back({G(3), "late", {}, [&Late](EFI_PEI_FILE_HANDLE File, Services S) {
                               Late.push_back((*S)->RegisterForShadow(File));
                               return EFI_SUCCESS;
                             }});
  B.Options.Peims.push_back({G(4), "last", {}, nullptr});
  ASSERT_TRUE(B.Run());

  // Registered before memory: called again right after the move. After
  // memory: called again at once, in the same step.
  EXPECT_THAT(B.Calls, ElementsAre("early", "memory", "early@mem", "late@mem", "late@mem", "last@mem"));
  EXPECT_THAT(Early, ElementsAre(EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_NOT_FOUND, EFI_ALREADY_STARTED,
                                 EFI_ALREADY_STARTED, EFI_NOT_FOUND));
  EXPECT_THAT(Late, ElementsAre(EFI_SUCCESS, EFI_ALREADY_STARTED));
  EXPECT_EQ(std::count(B.Loads.begin(), B.Loads.end(), "early"), 2) << "loaded again in shadow mode";
  EXPECT_TRUE(Assertions().empty()) << Assertions().front();
}

TEST_F(PhaseOneCoreTest, S3ResumeStaysInPlace) {
  BootOptions O;
  O.Peims.push_back({G(1), "mode", {}, [](EFI_PEI_FILE_HANDLE, Services S) {
                       return (*S)->SetBootMode(S, BOOT_ON_S3_RESUME);
                     }});
  O.Peims.push_back({G(2), "early", {}, [](EFI_PEI_FILE_HANDLE File, Services S) {
                       return (*S)->RegisterForShadow(File);
                     }});
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(3)));
  B.Options.Peims.push_back({G(4), "last", {}, nullptr});
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("mode", "early", "memory", "last@mem"));
  EXPECT_THAT(B.Loads, ::testing::Not(::testing::Contains("core")));
  EXPECT_TRUE(Assertions().empty()) << Assertions().front();
}

TEST_F(PhaseOneCoreTest, EndWithoutMemoryOrDxeLoaderAsserts) {
  BootOptions O;
  O.DxeIpl = false;
  O.Peims = {{G(1), "only", {}, nullptr}};
  Boot B(std::move(O));
  EXPECT_FALSE(B.Run());
  EXPECT_TRUE(B.Halted);
  ASSERT_FALSE(B.Statuses.empty());
  EXPECT_EQ(B.Statuses.back().Type, PEI_STATUS_ERROR_MAJOR);
  EXPECT_EQ(B.Statuses.back().Value, PEI_EC_DXEIPL_NOT_FOUND);
  ASSERT_EQ(Assertions().size(), 2u);
  EXPECT_THAT(Assertions()[0], HasSubstr("PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))"));
  EXPECT_THAT(Assertions()[1], HasSubstr("!EFI_ERROR (Status)"));
  EXPECT_THAT(Text(), ::testing::Not(HasSubstr("DXE IPL Entry")));
}

// The DXE loader is not meant to come back; when it does, the core halts,
// and an error it returns is an assertion first.
TEST_F(PhaseOneCoreTest, DxeLoaderThatReturnsLeavesTheCoreHalted) {
  for (EFI_STATUS Result : {EFI_STATUS(EFI_SUCCESS), EFI_DEVICE_ERROR}) {
    SetUp();
    BootOptions O;
    O.DxeIplReturns = true;
    O.DxeIplResult = Result;
    Boot B(std::move(O));
    B.Options.Peims.push_back(B.MemoryPeim(G(1)));
    B.Run();
    EXPECT_TRUE(B.Halted);
    EXPECT_NE(B.HobList, nullptr);
    EXPECT_THAT(Text(), HasSubstr("DXE IPL Entry"));
    if (Result == EFI_SUCCESS) {
      EXPECT_TRUE(Assertions().empty()) << Assertions().front();
    } else {
      ASSERT_EQ(Assertions().size(), 1u);
      EXPECT_THAT(Assertions()[0], HasSubstr("!EFI_ERROR (Status)"));
    }
  }
}

TEST_F(PhaseOneCoreTest, BadSecPpiDescriptorAsserts) {
  static EFI_GUID Bad = G(0x70);
  BootOptions O;
  O.ExtraSecPpis = {{0, &Bad, nullptr}};
  Boot B(std::move(O));
  B.Options.Peims.push_back(B.MemoryPeim(G(1)));
  ASSERT_TRUE(B.Run()) << "the run goes on after the assertion";
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_THAT(Assertions()[0], HasSubstr("!EFI_ERROR (Status)"));
  EXPECT_THAT(Text(), HasSubstr("ERROR -> InstallPpi: " + GuidText(Bad)));
}

} // namespace

#include <Ppi/StatusCode.h>

namespace {

// PPIs the phase before keeps in its own frame at the top of the temporary
// stack: the descriptor, its name and its interface. Nothing of it lies in
// a global, so only the core's conversion of the stack can keep it reachable
// once the temporary RAM is gone.
struct StackPpi {
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  EFI_GUID Name;
  UINT64 Value;
};
constexpr UINT64 kStackPpiValue = 0x4B434154535F4553ULL;

// Still in the hand-over of the phase before (a notification of its own
// list, run while the core takes that list in): writes the PPI into the
// unused top of the stack and installs it.
EFI_STATUS EFIAPI InstallPpiFromSecStack(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  Services S = const_cast<Services>(PeiServices);
  VOID *HobList = nullptr;
  EXPECT_EQ((*S)->GetHobList(S, &HobList), EFI_SUCCESS);
  // Without a hole the heap starts where the stack ends.
  auto *StackTop = reinterpret_cast<UINT8 *>(static_cast<UINTN>(
      static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(HobList)->EfiMemoryBottom));
  EXPECT_TRUE(Boot::Current->InTemporaryRam(StackTop - 1));
  auto *Ppi = reinterpret_cast<StackPpi *>(StackTop - sizeof(StackPpi));
  // The bytes must be the SEC's and unused: they still hold the stack fill.
  for (UINTN Offset = 0; Offset < sizeof(StackPpi); Offset += sizeof(UINT32)) {
    UINT32 Word;
    std::memcpy(&Word, reinterpret_cast<UINT8 *>(Ppi) + Offset, sizeof(Word));
    EXPECT_EQ(Word, 0x5AA55AA5u) << "offset " << Offset;
  }
  Ppi->Name = TestGuid(0xE1);
  Ppi->Value = kStackPpiValue;
  Ppi->Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Ppi->Name, &Ppi->Value};
  return (*S)->InstallPpi(S, &Ppi->Descriptor);
}

class SecStackPpiTest : public PhaseOneCoreTest, public ::testing::WithParamInterface<Move> {};

TEST_P(SecStackPpiTest, PpiOnTheTemporaryStackIsFoundIntactAfterTheMove) {
  static EFI_GUID StatusCodeGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
  static const EFI_PEI_NOTIFY_DESCRIPTOR OnStatusCode = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &StatusCodeGuid,
                                                         InstallPpiFromSecStack};
  BootOptions O;
  O.TemporaryRamSupport = GetParam() == Move::TemporaryRamSupport;
  O.ExtraSecPpis = {*reinterpret_cast<const EFI_PEI_PPI_DESCRIPTOR *>(&OnStatusCode)};
  Boot B(std::move(O));
  B.Options.Peims.push_back(
      {G(1), "before", {}, [&B](EFI_PEI_FILE_HANDLE, Services S) {
         EFI_GUID Name = TestGuid(0xE1);
         EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
         EXPECT_EQ((*S)->LocatePpi(S, &Name, 0, &Descriptor, nullptr), EFI_SUCCESS);
         EXPECT_TRUE(B.InTemporaryRam(Descriptor)) << "installed from the stack";
         return EFI_SUCCESS;
       }});
  B.Options.Peims.push_back(B.MemoryPeim(G(2)));
  B.Options.Peims.push_back(
      {G(3), "after", {}, [&B](EFI_PEI_FILE_HANDLE, Services S) {
         EXPECT_FALSE(Boot::Readable(B.TemporaryRam() + B.TemporaryRamSize() - 1));
         EFI_GUID Name = TestGuid(0xE1);
         EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
         VOID *Interface = nullptr;
         EXPECT_EQ((*S)->LocatePpi(S, &Name, 0, &Descriptor, &Interface), EFI_SUCCESS);
         if (Descriptor == nullptr || !B.InPermanentMemory(Descriptor)) {
           ADD_FAILURE() << "the descriptor was left behind in temporary RAM";
           return EFI_SUCCESS;
         }
         const auto *Moved = reinterpret_cast<const StackPpi *>(Descriptor);
         EXPECT_EQ(Descriptor->Flags, EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
         EXPECT_EQ(Descriptor->Guid, &Moved->Name) << "the name moved with the descriptor";
         EXPECT_EQ(Interface, &Moved->Value) << "the interface moved with the descriptor";
         EXPECT_EQ(std::memcmp(&Moved->Name, &Name, sizeof(Name)), 0);
         EXPECT_EQ(Moved->Value, kStackPpiValue);
         return EFI_SUCCESS;
       }});
  ASSERT_TRUE(B.Run());
  EXPECT_THAT(B.Calls, ElementsAre("before", "memory", "after@mem"));
  EXPECT_TRUE(Assertions().empty()) << Assertions().front();
}

INSTANTIATE_TEST_SUITE_P(Moves, SecStackPpiTest, ::testing::Values(Move::Self, Move::TemporaryRamSupport));

} // namespace
