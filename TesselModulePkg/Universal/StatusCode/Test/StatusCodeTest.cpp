// The status code router and sink over a stand-in services table: the HOB
// layouts, the slot choice for new handlers, dispatch order, the ring of the
// memory log, and a handler that reports from inside itself.
#include <Host/Machine.h>
#include <Library/PeiHobLib.h>

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakePeiServices.h"
#include "StatusRouter.h"
#include "StatusSink.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the router and the sink through a fake services table and checks what they leave in its
// HOB and PPI lists. Each test starts from a new fake, runs one or both entry points, registers
// handlers, and sends reports through the table. The results are then read back from raw HOB
// bytes, from packet and log pointers into the HOB list, or from the order in which numbered
// handlers ran. The router has to start before the sink, because the sink looks up the router's
// registration PPI.
constexpr EFI_GUID kPacketGuid = RSC_HANDLER_PACKET_GUID;
constexpr EFI_GUID kLogGuid = STATUS_LOG_PACKET_GUID;
constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
constexpr EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

// Which handlers ran, in order.
std::vector<int> gCalls;

// Each N gives a separate function with its own address. Registration compares addresses to find
// duplicates, so one shared function could fill only one slot.
template <int N>
EFI_STATUS EFIAPI Handler(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32,
                          const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
  gCalls.push_back(N);
  // A failing handler must not keep the others from their turn.
  return EFI_DEVICE_ERROR;
}

// Expands the index sequence into the addresses of Handler<0>, Handler<1> and so on, so that
// kHandlers[I] is the handler that records I.
template <size_t... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeHandlers(std::index_sequence<N...>) {
  return {Handler<static_cast<int>(N)>...};
}
// The slot tests use indexes 0 to 65: 64 to fill a packet, one to open the second, and one to take
// a freed slot. Handler<99> lies outside the table and cannot be mistaken for an entry of it.
constexpr auto kHandlers = MakeHandlers(std::make_index_sequence<70>{});

// Copies the bytes out instead of casting the pointer, so Offset needs no alignment for T. T must
// be trivially copyable.
template <typename T>
T ReadAt(const UINT8 *Base, size_t Offset) {
  T Value;
  std::memcpy(&Value, Base + Offset, sizeof(T));
  return Value;
}

class StatusCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Machine::Reset();
    // With this policy a failed assertion is recorded and the code runs on, which lets a test
    // check both the assertion text and the error status returned after it.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    Fake = std::make_unique<FakePeiServices>();
    // gCalls is a global and outlives the fixture, so calls from an earlier test would otherwise
    // show up in this one's order.
    gCalls.clear();
  }
  void TearDown() override {
    Fake.reset();
    Host::Machine::Reset();
  }

  // Goes through the services table rather than calling StatusCodeDispatch, so a report reaches
  // the router only if its status code PPI was installed properly.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance = 0) {
    const EFI_PEI_SERVICES **Services = Fake->Services();
    return (*Services)->ReportStatusCode(Services, Type, Value, Instance, nullptr, nullptr);
  }

  // Every GUID HOB of Name, in list order.
  std::vector<UINT8 *> GuidHobs(const EFI_GUID &Name) {
    std::vector<UINT8 *> Found;
    // The length is at offset 2 of the HOB header. NextHobOfType also considers the HOB it is
    // given, so without stepping over the current one the loop would find it again forever.
    for (auto *Hob = static_cast<UINT8 *>(FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION)); Hob != nullptr;
         Hob = static_cast<UINT8 *>(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob + ReadAt<UINT16>(Hob, 2)))) {
      if (std::memcmp(Hob + 8, &Name, sizeof(Name)) == 0) {
        Found.push_back(Hob);
      }
    }
    return Found;
  }
  // The pointers lead into the HOB list itself, not to copies, so later registrations show through
  // them.
  std::vector<RSC_HANDLER_PACKET *> Packets() {
    std::vector<RSC_HANDLER_PACKET *> Found;
    for (UINT8 *Hob : GuidHobs(kPacketGuid)) {
      Found.push_back(reinterpret_cast<RSC_HANDLER_PACKET *>(Hob + sizeof(EFI_HOB_GUID_TYPE)));
    }
    return Found;
  }
  // Gives nullptr while no log HOB exists, which is how a test tells that the sink stopped before
  // creating one.
  STATUS_LOG_PACKET *Log() {
    auto Hobs = GuidHobs(kLogGuid);
    return Hobs.empty() ? nullptr : reinterpret_cast<STATUS_LOG_PACKET *>(Hobs[0] + sizeof(EFI_HOB_GUID_TYPE));
  }
  // The assertion list is checked as well as the statuses because StatusRouterEntry ignores a
  // failed RscPacketCreate and still returns EFI_SUCCESS.
  void StartBoth() {
    ASSERT_EQ(StatusRouterEntry(nullptr, Fake->Services()), EFI_SUCCESS);
    ASSERT_EQ(StatusSinkEntry(nullptr, Fake->Services()), EFI_SUCCESS);
    ASSERT_TRUE(Host::Machine::Assertions().empty());
  }

  // Owns the HOB list and the PPI list. Registration finds the HOB list through EarlyHobListHead
  // and dispatch through GetHobList; both must lead to this one list, or registered handlers would
  // never run.
  std::unique_ptr<FakePeiServices> Fake;
};

TEST_F(StatusCodeTest, PacketAndLogHobsByteForByte) {
  StartBoth();
  ASSERT_EQ(Fake->Ppis.size(), 2u);
  EXPECT_EQ(std::memcmp(Fake->Ppis[0]->Guid, &kRscHandlerPpiGuid, 16), 0);
  EXPECT_EQ(std::memcmp(Fake->Ppis[1]->Guid, &kStatusCodePpiGuid, 16), 0);
  for (const EFI_PEI_PPI_DESCRIPTOR *D : Fake->Ppis) {
    EXPECT_EQ(D->Flags, 0x80000010u);
  }

  // The packet follows the 56-byte PHIT; the log follows the packet.
  UINT8 *Packet = Fake->HobList() + 56;
  const size_t kPointer = sizeof(VOID *);
  const size_t kPacketLength = kPointer == 8 ? 544 : 288;  // 284, rounded up to 8
  EXPECT_EQ(ReadAt<UINT16>(Packet, 0), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(ReadAt<UINT16>(Packet, 2), kPacketLength);
  EXPECT_EQ(std::memcmp(Packet + 8, &kPacketGuid, 16), 0);
  EXPECT_EQ(ReadAt<UINTN>(Packet, 24), 1u);  // NumberOfEntries: the sink's handler
  EXPECT_EQ(ReadAt<EFI_PEI_RSC_HANDLER_CALLBACK>(Packet, 24 + kPointer), &StatusCodeMemoryLog);
  // HOB header, count and 64 slots: 24 + 8 + 512 = 544 with 8-byte pointers, 24 + 4 + 256 = 284
  // with 4-byte ones.
  EXPECT_EQ(24 + kPointer + 64 * kPointer, kPointer == 8 ? 544u : 284u);

  UINT8 *LogHob = Packet + kPacketLength;
  EXPECT_EQ(ReadAt<UINT16>(LogHob, 0), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(ReadAt<UINT16>(LogHob, 2), 1056);
  EXPECT_EQ(std::memcmp(LogHob + 8, &kLogGuid, 16), 0);
  EXPECT_EQ(ReadAt<UINT16>(LogHob, 24), 0);   // WrapCount
  EXPECT_EQ(ReadAt<UINT16>(LogHob, 26), 0);   // NextRecord
  EXPECT_EQ(ReadAt<UINT32>(LogHob, 28), 85u); // RecordCapacity

  EXPECT_EQ(Report(0x40000002, 0x03021000, 7), EFI_SUCCESS);
  EXPECT_EQ(Report(1, 0x03020002, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAt<UINT16>(LogHob, 26), 2);
  // Two records of three UINT32 each, with no padding between them: the first starts at offset 32,
  // the second at 44.
  const UINT32 Expected[] = {0x40000002, 0x03021000, 7, 1, 0x03020002, 0};
  EXPECT_EQ(std::memcmp(LogHob + 32, Expected, sizeof(Expected)), 0);
  // The last record ends 4 bytes before the end of the HOB.
  EXPECT_EQ(32 + 85 * 12 + 4, 1056);
}

TEST_F(StatusCodeTest, RouterTakesOverAStatusCodePpiInItsPlace) {
  static const EFI_PEI_PROGRESS_CODE_PPI Simple = {Handler<99>};
  EFI_PEI_PPI_DESCRIPTOR Earlier = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                    const_cast<EFI_GUID *>(&kStatusCodePpiGuid),
                                    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&Simple)};
  // Placed in the list directly, as if installed before the router ran, so that LocatePpi succeeds
  // and the router takes its ReInstallPpi branch.
  Fake->Ppis.push_back(&Earlier);
  ASSERT_EQ(StatusRouterEntry(nullptr, Fake->Services()), EFI_SUCCESS);
  ASSERT_EQ(Fake->Ppis.size(), 2u);  // the earlier one's place, then the handler PPI
  EXPECT_NE(Fake->Ppis[0], &Earlier);
  EXPECT_EQ(std::memcmp(Fake->Ppis[0]->Guid, &kStatusCodePpiGuid, 16), 0);

  ASSERT_EQ(RscHandlerRegister(kHandlers[1]), EFI_SUCCESS);
  EXPECT_EQ(Report(1, 2), EFI_SUCCESS);
  // 99 is absent, so the earlier PPI no longer receives reports.
  EXPECT_THAT(gCalls, ElementsAre(1));
}

TEST_F(StatusCodeTest, RegistrationErrors) {
  StartBoth();
  EXPECT_EQ(RscHandlerRegister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RscHandlerUnregister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RscHandlerRegister(kHandlers[0]), EFI_SUCCESS);
  EXPECT_EQ(RscHandlerRegister(kHandlers[0]), EFI_ALREADY_STARTED);
  // The sink registered this handler in StartBoth, so it is already in slot 0.
  EXPECT_EQ(RscHandlerRegister(StatusCodeMemoryLog), EFI_ALREADY_STARTED);
  EXPECT_EQ(RscHandlerUnregister(kHandlers[1]), EFI_NOT_FOUND);
  EXPECT_EQ(RscHandlerUnregister(kHandlers[0]), EFI_SUCCESS);
  EXPECT_EQ(RscHandlerUnregister(kHandlers[0]), EFI_NOT_FOUND);
}

TEST_F(StatusCodeTest, A65thHandlerOpensASecondPacketAndAFullPacketReusesItsFreedSlot) {
  ASSERT_EQ(StatusRouterEntry(nullptr, Fake->Services()), EFI_SUCCESS);
  for (int I = 0; I < 65; I++) {
    ASSERT_EQ(RscHandlerRegister(kHandlers[I]), EFI_SUCCESS) << I;
  }
  auto Before = Packets();
  ASSERT_EQ(Before.size(), 2u);
  EXPECT_EQ(Before[0]->NumberOfEntries, 64u);
  EXPECT_EQ(Before[1]->NumberOfEntries, 1u);
  EXPECT_EQ(Before[1]->Handlers[0], kHandlers[64]);
  // A duplicate in the second packet is found although the first has no room.
  EXPECT_EQ(RscHandlerRegister(kHandlers[64]), EFI_ALREADY_STARTED);

  // The first packet is full: its freed slot comes before the second
  // packet's room.
  ASSERT_EQ(RscHandlerUnregister(kHandlers[0]), EFI_SUCCESS);
  // The walk sees 64 used slots in the first packet and picks its NULL slot 0. The second packet
  // has room, but by then a candidate is set.
  ASSERT_EQ(RscHandlerRegister(kHandlers[65]), EFI_SUCCESS);
  auto After = Packets();
  ASSERT_EQ(After.size(), 2u);
  EXPECT_EQ(After[0]->Handlers[0], kHandlers[65]);
  // Unregistering only clears the slot and leaves the count at 64; filling slot 0 does not raise
  // it.
  EXPECT_EQ(After[0]->NumberOfEntries, 64u);
  EXPECT_EQ(After[1]->NumberOfEntries, 1u);

  // Dispatch runs the packets in list order, each in slot order.
  EXPECT_EQ(Report(1, 1), EFI_SUCCESS);
  // Handler 65 now sits in slot 0, handlers 1 to 63 follow in the first packet, and 64 is in the
  // second.
  std::vector<int> Expected = {65};
  for (int I = 1; I <= 64; I++) {
    Expected.push_back(I);
  }
  EXPECT_EQ(gCalls, Expected);
}

TEST_F(StatusCodeTest, APacketWithRoomAppendsRatherThanReusingAClearedSlot) {
  ASSERT_EQ(StatusRouterEntry(nullptr, Fake->Services()), EFI_SUCCESS);
  for (int I : {0, 1, 2}) {
    ASSERT_EQ(RscHandlerRegister(kHandlers[I]), EFI_SUCCESS);
  }
  ASSERT_EQ(RscHandlerUnregister(kHandlers[1]), EFI_SUCCESS);
  ASSERT_EQ(RscHandlerRegister(kHandlers[3]), EFI_SUCCESS);
  ASSERT_EQ(RscHandlerRegister(kHandlers[1]), EFI_SUCCESS);
  auto List = Packets();
  ASSERT_EQ(List.size(), 1u);
  // Three registrations give a count of 3, and clearing slot 1 keeps it. Handler 3 then goes to
  // slot 3 and handler 1 to slot 4, which makes 5.
  EXPECT_EQ(List[0]->NumberOfEntries, 5u);
  EXPECT_EQ(List[0]->Handlers[1], nullptr);
  EXPECT_EQ(List[0]->Handlers[3], kHandlers[3]);
  EXPECT_EQ(List[0]->Handlers[4], kHandlers[1]);
  EXPECT_EQ(Report(1, 1), EFI_SUCCESS);
  // Dispatch skips the NULL in slot 1, and handler 1 runs last because it was registered again at
  // the end.
  EXPECT_THAT(gCalls, ElementsAre(0, 2, 3, 1));
}

TEST_F(StatusCodeTest, The86thCodeLandsInRecordZero) {
  StartBoth();
  STATUS_LOG_PACKET *Ring = Log();
  ASSERT_NE(Ring, nullptr);
  for (UINT32 Code = 1; Code <= 84; Code++) {
    ASSERT_EQ(Report(1, Code, Code), EFI_SUCCESS);
  }
  EXPECT_EQ(Ring->WrapCount, 0);
  EXPECT_EQ(Ring->NextRecord, 84);
  ASSERT_EQ(Report(1, 85, 85), EFI_SUCCESS);
  // The wrap is counted when the last record is filled, not when record 0 is overwritten: code 85
  // goes to index 84, the next index equals the capacity of 85, and it returns to 0 at once.
  EXPECT_EQ(Ring->WrapCount, 1);
  EXPECT_EQ(Ring->NextRecord, 0);
  EXPECT_EQ(Ring->Records[84].Value, 85u);
  ASSERT_EQ(Report(2, 86, 86), EFI_SUCCESS);
  EXPECT_EQ(Ring->WrapCount, 1);
  EXPECT_EQ(Ring->NextRecord, 1);
  EXPECT_EQ(Ring->Records[0].CodeType, 2u);
  EXPECT_EQ(Ring->Records[0].Value, 86u);
  EXPECT_EQ(Ring->Records[0].Instance, 86u);
  // Only the oldest record was replaced; record 1 still holds code 2 from the first round.
  EXPECT_EQ(Ring->Records[1].Value, 2u);
}

// Reports a status code of its own on every call.
int gNestedCalls = 0;
// Dispatch ignores what handlers return, so the status of the inner report is passed to the test
// through this global.
EFI_STATUS gNestedStatus = EFI_SUCCESS;
EFI_STATUS EFIAPI ReportingHandler(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE,
                                   UINT32, const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
  if (++gNestedCalls > 10) {
    return EFI_ABORTED;  // without the guard, stop the test before the stack does
  }
  gNestedStatus = (*PeiServices)->ReportStatusCode(PeiServices, 1, 0xBAD, 0, nullptr, nullptr);
  return EFI_SUCCESS;
}

TEST_F(StatusCodeTest, AReportFromInsideAHandlerIsDropped) {
  StartBoth();
  ASSERT_EQ(RscHandlerRegister(ReportingHandler), EFI_SUCCESS);
  gNestedCalls = 0;
  EXPECT_EQ(Report(1, 0x100), EFI_SUCCESS);
  EXPECT_EQ(gNestedCalls, 1);
  EXPECT_EQ(gNestedStatus, EFI_ABORTED);
  // The sink ran first, from slot 0, and logged the outer report. A second record, holding 0xBAD,
  // would mean that the inner one got through.
  EXPECT_EQ(Log()->NextRecord, 1);
  EXPECT_EQ(Log()->Records[0].Value, 0x100u);

  // The guard is down again once the dispatch is over.
  EXPECT_EQ(Report(1, 0x200), EFI_SUCCESS);
  EXPECT_EQ(gNestedCalls, 2);
  EXPECT_EQ(Log()->NextRecord, 2);
  EXPECT_EQ(Log()->Records[1].Value, 0x200u);
}

TEST_F(StatusCodeTest, SinkFailuresAreAssertions) {
  // No router: no handler PPI, no log.
  EXPECT_EQ(StatusSinkEntry(nullptr, Fake->Services()), EFI_NOT_FOUND);
  EXPECT_THAT(Host::Machine::Assertions().back(), HasSubstr("!EFI_ERROR (Status)"));
  // The sink looks for the registration PPI before it creates its HOB, so this failure leaves no
  // log behind.
  EXPECT_EQ(Log(), nullptr);

  // A log handler without its HOB.
  EXPECT_EQ(StatusCodeMemoryLog(Fake->Services(), 1, 1, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_THAT(Host::Machine::Assertions().back(), HasSubstr("Hob.Raw != ((void *) 0)"));

  // The router cannot make its first packet.
  Fake->FailCreateHob = true;
  EXPECT_EQ(StatusRouterEntry(nullptr, Fake->Services()), EFI_SUCCESS);
  EXPECT_THAT(Host::Machine::Assertions().back(), HasSubstr("Hob != ((void *) 0)"));
  // No packet exists, so registration tries to create one itself, and that fails too.
  EXPECT_EQ(RscHandlerRegister(kHandlers[0]), EFI_OUT_OF_RESOURCES);
}

}  // namespace
