// The services table and the PPI database over a core record in test
// memory: rollback of bad lists, callback and dispatch notification pairing,
// instances and reinstallation, growth, status codes and resets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Ppi/Reset.h>
#include <Ppi/StatusCode.h>

#include <Host/Machine.h>
#include <Host/Platform.h>

#include <cstring>
#include <string>
#include <vector>

#include "ServicesInternal.h"

using ::testing::HasSubstr;

namespace {

// The tag changes the first field and the last byte, so GUIDs are easy to tell apart in debug
// text: Guid(2) prints as A0B0C0D2-1111-2222-3344-556677889902.
EFI_GUID Guid(uint8_t Tag) {
  return {0xA0B0C0D0u + Tag, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, Tag}};
}

// What the notification functions saw, in order: the descriptor and the PPI.
struct NotifyCall {
  // Kept as pointers, since the tests check which descriptor and interface were passed by address
  // and not by content.
  const EFI_PEI_NOTIFY_DESCRIPTOR *Notify;
  VOID *Ppi;
};
// Global because notification functions are plain functions without access to the fixture. SetUp
// empties it, and tests clear it between steps to count only the next one.
std::vector<NotifyCall> gCalls;

EFI_STATUS EFIAPI RecordNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Notify, VOID *Ppi) {
  gCalls.push_back({Notify, Ppi});
  return EFI_SUCCESS;
}

class PpiDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    // Assertions are recorded and then return, so a test can go on to check the error code a
    // service gives after its assertion.
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
    gCalls.clear();
    // 0x10000 bytes as 8192 UINT64 elements, which also keeps the emulated RAM aligned to 8 bytes.
    Ram.assign(0x10000 / sizeof(UINT64), 0);
    Idt.assign(64, 0);
    // The services pointer slot lies below the emulated IDT.
    IA32_DESCRIPTOR Idtr = {static_cast<UINT16>(32 * 8 - 1), reinterpret_cast<UINTN>(&Idt[8])};
    AsmWriteIdtr(&Idtr);
    // All counts and capacities start at 0, so the first install or registration in each test also
    // takes the path that allocates an array.
    MemZero(&State, sizeof(State));
    State.Signature = PEI_CORE_SIGNATURE;
    PeiInitServiceTable(&State, FALSE);
    // The lower 0x8000 bytes serve as PEI memory and the upper 0x8000 as stack. The record needs
    // this memory because the database arrays come from the core's pool.
    EFI_SEC_PEI_HAND_OFF Sec = {};
    Sec.DataSize = sizeof(Sec);
    Sec.TemporaryRamBase = Ram.data();
    Sec.TemporaryRamSize = 0x10000;
    Sec.PeiTemporaryRamBase = Ram.data();
    Sec.PeiTemporaryRamSize = 0x8000;
    Sec.StackBase = reinterpret_cast<UINT8 *>(Ram.data()) + 0x8000;
    Sec.StackSize = 0x8000;
    PeiBuildPhit(&State, &Sec);
    // Must follow AsmWriteIdtr, as the slot is found through the IDT base. Services without a
    // services argument and the core's own reports depend on it.
    SetServicesPointer(Services());
    // Drops whatever the setup printed, so the tests see only their own messages.
    Host::Machine::ClearDebugText();
  }

  void TearDown() override { Host::ResetPlatform(); }

  // Works without a valid signature, which lets a test spoil the signature and still call through
  // the table.
  const EFI_PEI_SERVICES **Services() { return PeiServicesOf(&State); }
  const EFI_PEI_SERVICES *Table() { return *Services(); }

  // The descriptor keeps the GUID's address, and the database keeps the descriptor's address, so
  // both must outlive their use in the test. Pass Last as false for every entry but the final one
  // of a list; the install loop stops only at the terminate flag.
  EFI_PEI_PPI_DESCRIPTOR Ppi(EFI_GUID *G, VOID *Interface, bool Last = true) {
    return {EFI_PEI_PPI_DESCRIPTOR_PPI | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), G, Interface};
  }
  EFI_PEI_NOTIFY_DESCRIPTOR Notify(UINTN Kind, EFI_GUID *G, bool Last = true) {
    return {Kind | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), G, RecordNotify};
  }

  std::vector<UINT64> Ram;
  std::vector<UINT64> Idt;
  PEI_DISPATCHER_STATE State;
};

TEST_F(PpiDatabaseTest, TableHeaderAndPlaceholderPpis) {
  const EFI_PEI_SERVICES *T = Table();
  EXPECT_EQ(T->Hdr.Signature, 0x5652455320494550ULL);
  EXPECT_EQ(T->Hdr.Revision, 0x0001003Cu);
  EXPECT_EQ(T->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  // The template leaves the checksum at 0 and nothing computes it afterwards.
  EXPECT_EQ(T->Hdr.CRC32, 0u);
  EXPECT_EQ(T->InstallPpi, &PeiInstallPpi);
  EXPECT_EQ(T->RegisterForShadow, &PeiRegisterForShadow);
  EXPECT_EQ(T->FreePages, &PeiFreePages);

  UINT8 Buffer[8] = {};
  EXPECT_EQ(T->CpuIo->Io.Read(Services(), T->CpuIo, EfiPeiCpuIoWidthUint8, 0x80, 1, Buffer), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(T->CpuIo->Mem.Write(Services(), T->CpuIo, EfiPeiCpuIoWidthUint8, 0, 1, Buffer), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(T->CpuIo->IoRead32(Services(), T->CpuIo, 0x402), 0u);
  EXPECT_EQ(T->CpuIo->MemRead64(Services(), T->CpuIo, 0), 0u);
  T->CpuIo->IoWrite8(Services(), T->CpuIo, 0x402, 'x');
  EXPECT_EQ(Host::Machine::DebugText(), "") << "the placeholder's writes go nowhere";
  EXPECT_EQ(T->PciCfg->Read(Services(), T->PciCfg, EfiPeiPciCfgWidthUint32, 0, Buffer), EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(T->PciCfg->Modify(Services(), T->PciCfg, EfiPeiPciCfgWidthUint8, 0, Buffer, Buffer),
            EFI_NOT_AVAILABLE_YET);
  EXPECT_EQ(T->PciCfg->Segment, 0);

  // A module's replacements survive the shadowed copy's reload, and only
  // there.
  EFI_PEI_CPU_IO_PPI OtherCpuIo = *T->CpuIo;
  EFI_PEI_PCI_CFG2_PPI OtherPciCfg = *T->PciCfg;
  // Remembered so that the final step can show the same placeholder object coming back.
  EFI_PEI_CPU_IO_PPI *Placeholder = T->CpuIo;
  State.ServiceTable.CpuIo = &OtherCpuIo;
  State.ServiceTable.PciCfg = &OtherPciCfg;
  // Spoiled on purpose: the reload must restore this entry from the template while it keeps the
  // two replaced PPIs.
  State.ServiceTable.InstallPpi = nullptr;
  PeiInitServiceTable(&State, TRUE);
  EXPECT_EQ(Table()->CpuIo, &OtherCpuIo);
  EXPECT_EQ(Table()->PciCfg, &OtherPciCfg);
  EXPECT_EQ(Table()->InstallPpi, &PeiInstallPpi);
  // Without the keep flag the module's pointers are dropped although both are still set.
  PeiInitServiceTable(&State, FALSE);
  EXPECT_EQ(Table()->CpuIo, Placeholder);
}

// The services pointer itself is good here; only the record's signature is wrong, so each service
// has to stop before it touches the database.
TEST_F(PpiDatabaseTest, BadSignatureAssertsAndServicesRefuse) {
  State.Signature = 0;
  EFI_GUID G = Guid(1);
  EFI_PEI_PPI_DESCRIPTOR D = Ppi(&G, nullptr);
  EXPECT_EQ(PeiStateFromServices(Services()), nullptr);
  EXPECT_EQ(Table()->InstallPpi(Services(), &D), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table()->LocatePpi(Services(), &G, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(State.PpiCount, 0u);
  // One assertion for each lookup of the record: the direct call, InstallPpi and LocatePpi.
  ASSERT_EQ(Host::Machine::Assertions().size(), 3u);
  EXPECT_THAT(Host::Machine::Assertions()[0], HasSubstr("CR has Bad Signature"));
}

TEST_F(PpiDatabaseTest, BadDescriptorRollsBackTheWholeCall) {
  EFI_GUID A = Guid(1), B = Guid(2), C = Guid(3);
  int X = 0;
  EFI_PEI_PPI_DESCRIPTOR Good = Ppi(&A, &X);
  ASSERT_EQ(Table()->InstallPpi(Services(), &Good), EFI_SUCCESS);
  // The first entry is valid and gets stored before the second, which has no flags at all, fails.
  // The count must go back from 2 to 1, and the third entry is never reached.
  EFI_PEI_PPI_DESCRIPTOR List[3] = {Ppi(&A, &X, false), {0, &B, &X}, Ppi(&C, &X)};
  EXPECT_EQ(Table()->InstallPpi(Services(), List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(State.PpiCount, 1u);
  // Instance 0 of A is the PPI installed earlier. Instance 1 would be the list's first entry, had
  // it stayed behind.
  EXPECT_EQ(Table()->LocatePpi(Services(), &A, 1, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_THAT(Host::Machine::DebugText(), HasSubstr("ERROR -> InstallPpi: A0B0C0D2-1111-2222-3344-556677889902"));
  EXPECT_EQ(Table()->InstallPpi(Services(), nullptr), EFI_INVALID_PARAMETER);

  // One entry of each notification kind goes in before the bad one, so both counts have to be
  // rolled back. The last has a function but only the PPI flag, so it is neither kind.
  EFI_PEI_NOTIFY_DESCRIPTOR Notifies[3] = {Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &A, false),
                                          Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &B, false),
                                          {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &C,
                                           RecordNotify}};
  EXPECT_EQ(Table()->NotifyPpi(Services(), Notifies), EFI_INVALID_PARAMETER);
  EXPECT_EQ(State.CallbackCount, 0u);
  EXPECT_EQ(State.DispatchNotifyCount, 0u);
  // A is installed and the first entry would match it. No call is seen because callbacks run only
  // after the whole list has been accepted.
  EXPECT_TRUE(gCalls.empty()) << "nothing of a refused list is notified";
  EXPECT_THAT(Host::Machine::DebugText(), HasSubstr("ERROR -> NotifyPpi: A0B0C0D3-"));

  // The flags are valid, so the missing function is the only reason for the refusal.
  EFI_PEI_NOTIFY_DESCRIPTOR NoFunction = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &A, nullptr};
  EXPECT_EQ(Table()->NotifyPpi(Services(), &NoFunction), EFI_INVALID_PARAMETER);
  EXPECT_EQ(State.CallbackCount, 0u);
}

TEST_F(PpiDatabaseTest, CallbacksRunOncePerMatchingPpiWhicheverComesFirst) {
  EFI_GUID A = Guid(1), B = Guid(2);
  // Only the addresses of these variables matter; they stand in as PPI interfaces.
  int X = 1, Y = 2, Z = 3;
  EFI_PEI_PPI_DESCRIPTOR Two[2] = {Ppi(&A, &X, false), Ppi(&A, &Y)};
  EFI_PEI_PPI_DESCRIPTOR Other = Ppi(&B, &Z);
  ASSERT_EQ(Table()->InstallPpi(Services(), Two), EFI_SUCCESS);
  // A PPI of another GUID, which the callback on A must skip.
  ASSERT_EQ(Table()->InstallPpi(Services(), &Other), EFI_SUCCESS);

  EFI_PEI_NOTIFY_DESCRIPTOR OnA = Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &A);
  ASSERT_EQ(Table()->NotifyPpi(Services(), &OnA), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 2u) << "both installed PPIs of the GUID, during NotifyPpi";
  EXPECT_EQ(gCalls[0].Ppi, &X);
  EXPECT_EQ(gCalls[1].Ppi, &Y);

  gCalls.clear();
  EFI_PEI_PPI_DESCRIPTOR Third = Ppi(&A, &Z);
  // Only the range of newly added PPIs is run, so X and Y are not notified a second time.
  ASSERT_EQ(Table()->InstallPpi(Services(), &Third), EFI_SUCCESS);
  ASSERT_EQ(gCalls.size(), 1u) << "a later PPI reaches the callback once, during InstallPpi";
  EXPECT_EQ(gCalls[0].Ppi, &Z);
  EXPECT_THAT(Host::Machine::DebugText(), HasSubstr("Notify: PPI Guid: A0B0C0D1-1111-2222-3344-556677889901, "
                                                    "Peim notify entry point: "));

  // Dispatch notifications never run inside the services.
  gCalls.clear();
  EFI_PEI_NOTIFY_DESCRIPTOR Dispatch = Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &B);
  ASSERT_EQ(Table()->NotifyPpi(Services(), &Dispatch), EFI_SUCCESS);
  // A PPI of B is already installed, so the pair matches; it just has to wait for
  // RunPendingDispatchNotifications.
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(State.DispatchNotifyCount, 1u);
}

// A dispatch notification that installs a PPI another dispatch notification
// waits for, and registers one more notification for a PPI already there.
EFI_GUID gChainA = Guid(0x21), gChainB = Guid(0x22);
int gChainInterface;
// These descriptors are globals because the notification function below has no other way to reach
// them.
EFI_PEI_PPI_DESCRIPTOR gChainPpiB = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gChainB,
                                     &gChainInterface};
EFI_PEI_NOTIFY_DESCRIPTOR gLateOnA = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                      &gChainA, RecordNotify};

// It installs and registers without any guard, so it must run only once. gLateOnA records through
// RecordNotify instead of this function, which keeps the chain from going on.
EFI_STATUS EFIAPI InstallBThenWatchA(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Notify, VOID *Ppi) {
  gCalls.push_back({Notify, Ppi});
  // Notification functions get the table pointer without const while the services take it with
  // const. The address is unchanged, so the record can still be found from it.
  const EFI_PEI_SERVICES **S = const_cast<const EFI_PEI_SERVICES **>(PeiServices);
  (*S)->InstallPpi(S, &gChainPpiB);
  (*S)->NotifyPpi(S, &gLateOnA);
  return EFI_SUCCESS;
}

TEST_F(PpiDatabaseTest, PendingDispatchNotificationsRunEachPairExactlyOnce) {
  int X = 0;
  EFI_PEI_PPI_DESCRIPTOR PpiA = Ppi(&gChainA, &X);
  EFI_PEI_NOTIFY_DESCRIPTOR OnA = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                   &gChainA, InstallBThenWatchA};
  EFI_PEI_NOTIFY_DESCRIPTOR OnB = Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, &gChainB);

  // OnB is registered before its PPI exists, OnA after its PPI; OnA's run
  // installs B and registers gLateOnA for the A already installed: the new
  // PPI meets the notifications already seen first, then the new
  // notification meets every PPI.
  ASSERT_EQ(Table()->NotifyPpi(Services(), &OnB), EFI_SUCCESS);
  ASSERT_EQ(Table()->InstallPpi(Services(), &PpiA), EFI_SUCCESS);
  ASSERT_EQ(Table()->NotifyPpi(Services(), &OnA), EFI_SUCCESS);
  EXPECT_TRUE(gCalls.empty());
  // Starts with two notifications (OnB, OnA) and one PPI (A), none of them done. The first pass
  // has no seen PPIs and only marks both notifications. A then meets OnA, which raises the counts
  // to three and two; B meets OnB; the outer loop comes round for gLateOnA, which meets A.
  RunPendingDispatchNotifications(&State);

  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> Order;
  for (const NotifyCall &C : gCalls) {
    Order.push_back(C.Notify);
  }
  EXPECT_THAT(Order, ::testing::ElementsAre(&OnA, &OnB, &gLateOnA));
  // Both marks have caught up with their counts, 3 notifications and 2 PPIs, which is what makes
  // the second run below do nothing.
  EXPECT_EQ(State.DispatchNotifyDone, State.DispatchNotifyCount);
  EXPECT_EQ(State.PpiNotifiedCount, State.PpiCount);

  gCalls.clear();
  RunPendingDispatchNotifications(&State);
  EXPECT_TRUE(gCalls.empty()) << "a second run repeats no pair";
}

TEST_F(PpiDatabaseTest, LocateByInstanceAndReinstallKeepsPositions) {
  EFI_GUID A = Guid(1), B = Guid(2);
  int X = 1, Y = 2, Z = 3, W = 4;
  // Instances are counted per GUID: A has instance 0 at List[0] and instance 1 at List[2], with B
  // in between not counted.
  EFI_PEI_PPI_DESCRIPTOR List[3] = {Ppi(&A, &X, false), Ppi(&B, &Y, false), Ppi(&A, &Z)};
  ASSERT_EQ(Table()->InstallPpi(Services(), List), EFI_SUCCESS);

  EFI_PEI_PPI_DESCRIPTOR *Found = nullptr;
  VOID *Interface = nullptr;
  ASSERT_EQ(Table()->LocatePpi(Services(), &A, 1, &Found, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Found, &List[2]);
  EXPECT_EQ(Interface, &Z);
  // A has two instances, numbered 0 and 1, so 2 is the first number past the end.
  EXPECT_EQ(Table()->LocatePpi(Services(), &A, 2, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Table()->LocatePpi(Services(), &A, 0, nullptr, nullptr), EFI_SUCCESS) << "both outputs optional";

  EFI_PEI_NOTIFY_DESCRIPTOR OnA = Notify(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &A);
  ASSERT_EQ(Table()->NotifyPpi(Services(), &OnA), EFI_SUCCESS);
  // Registration has just run the callback for both PPIs of A; these calls are dropped so that
  // only those from the reinstall are counted.
  gCalls.clear();

  EFI_PEI_PPI_DESCRIPTOR Replacement = Ppi(&A, &W);
  // Equal in every field but at another address, so it was never installed itself.
  EFI_PEI_PPI_DESCRIPTOR SameContent = List[0];
  EXPECT_EQ(Table()->ReInstallPpi(Services(), &SameContent, &Replacement), EFI_NOT_FOUND) << "by identity";
  // Refused for its flags before the old descriptor is even searched, so List[0] stays in place
  // for the steps below.
  EFI_PEI_PPI_DESCRIPTOR NotAPpi = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &A, &W};
  EXPECT_EQ(Table()->ReInstallPpi(Services(), &List[0], &NotAPpi), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table()->ReInstallPpi(Services(), nullptr, &Replacement), EFI_INVALID_PARAMETER);

  ASSERT_EQ(Table()->ReInstallPpi(Services(), &List[0], &Replacement), EFI_SUCCESS);
  // Two PPIs of A are installed, but the range run covers only the replaced index.
  ASSERT_EQ(gCalls.size(), 1u) << "callbacks run against the replaced entry only";
  EXPECT_EQ(gCalls[0].Ppi, &W);
  ASSERT_EQ(Table()->LocatePpi(Services(), &A, 0, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &W);
  ASSERT_EQ(Table()->LocatePpi(Services(), &A, 1, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Z) << "the other instance keeps its number";
  EXPECT_THAT(Host::Machine::DebugText(), HasSubstr("Reinstall PPI: A0B0C0D1-"));
}

TEST_F(PpiDatabaseTest, The65thPpiGrowsTheArrayOnce) {
  // Sized up front, because the database holds pointers into both vectors and a reallocation would
  // leave them dangling.
  std::vector<EFI_GUID> Guids(65);
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis(65);
  for (size_t I = 0; I < 65; I++) {
    Guids[I] = Guid(uint8_t(I));
    // Each PPI uses its GUID's address as its interface, which gives every entry a distinct value.
    Ppis[I] = Ppi(&Guids[I], &Guids[I]);
    ASSERT_EQ(Table()->InstallPpi(Services(), &Ppis[I]), EFI_SUCCESS);
    // 64 entries fill the array exactly. Growth is tried only when an entry finds it full, so the
    // capacity must still be 64 here.
    if (I == 63) {
      EXPECT_EQ(State.PpiCapacity, 64u);
    }
  }
  EFI_PEI_PPI_DESCRIPTOR **First = State.PpiDescriptors;
  // The first install took the capacity from 0 to 64, and the 65th from 64 to 128.
  EXPECT_EQ(State.PpiCapacity, 128u);
  EXPECT_EQ(State.PpiCount, 65u);
  for (size_t I = 0; I < 65; I++) {
    EFI_PEI_PPI_DESCRIPTOR *Found = nullptr;
    // Finding all 65 shows that the first 64 pointers were carried over to the larger array in
    // their old positions.
    ASSERT_EQ(Table()->LocatePpi(Services(), &Guids[I], 0, &Found, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Found, &Ppis[I]);
  }
  // The pointer was taken after the growth, so this shows that lookups leave the array where it
  // is.
  EXPECT_EQ(State.PpiDescriptors, First);
}

// A status code PPI that keeps what it was given.
struct Reported {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  // Header and data bytes together, or empty when the report came without data.
  std::vector<UINT8> Data;
};
std::vector<Reported> gReports;

EFI_STATUS EFIAPI RecordStatus(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                               UINT32 Instance, const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  // A NULL caller is kept as an all-zero GUID, so the reference is never followed blindly.
  Reported R = {Type, Value, Instance, CallerId ? *CallerId : EFI_GUID{}, {}};
  if (Data != nullptr) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Data);
    // Copied at once, because the core builds the record on its stack and it is gone after the
    // call.
    R.Data.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
  }
  gReports.push_back(R);
  return EFI_SUCCESS;
}

TEST_F(PpiDatabaseTest, StatusCodesWithAndWithoutTheStatusPpi) {
  gReports.clear();
  EXPECT_EQ(Table()->ReportStatusCode(Services(), 1, 0x03020000, 0, nullptr, nullptr), EFI_NOT_AVAILABLE_YET);
  // The same missing PPI that the service reports as EFI_NOT_AVAILABLE_YET counts as success for
  // the core's own reports.
  EXPECT_EQ(ReportCoreStatus(PEI_STATUS_PROGRESS, PEI_PC_CORE_STARTED), EFI_SUCCESS) << "nobody to tell yet";
  // The low byte is 4, which is none of the enabled kinds, so it is refused before any PPI is
  // looked up.
  EXPECT_EQ(ReportCoreStatus(0x00000004, PEI_PC_CORE_STARTED), EFI_UNSUPPORTED);

  static EFI_PEI_PROGRESS_CODE_PPI StatusPpi = {RecordStatus};
  EFI_GUID StatusGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR D = Ppi(&StatusGuid, &StatusPpi);
  ASSERT_EQ(Table()->InstallPpi(Services(), &D), EFI_SUCCESS);

  // Never dereferenced; only the bytes of the handle value travel in the record.
  EFI_PEI_FILE_HANDLE Handle = reinterpret_cast<EFI_PEI_FILE_HANDLE>(static_cast<UINTN>(0x12345678));
  EXPECT_EQ(ReportCoreStatus(PEI_STATUS_ERROR_MAJOR, PEI_EC_DXEIPL_NOT_FOUND), EFI_SUCCESS);
  EXPECT_EQ(ReportCoreStatusWithData(PEI_PC_PEIM_BEGIN, &Handle, sizeof(Handle)), EFI_SUCCESS);
  // One byte more than the record has room for. The call ends before a report is made, so the
  // count below stays at 2.
  EXPECT_EQ(ReportCoreStatusWithData(PEI_PC_PEIM_BEGIN, &Handle, 9), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gReports.size(), 2u);

  const EFI_GUID CoreGuid = PEI_CORE_FILE_GUID;
  EXPECT_EQ(gReports[0].Type, 0x80000002u);
  EXPECT_EQ(gReports[0].Value, 0x03021001u);
  EXPECT_EQ(gReports[0].Instance, 0u);
  EXPECT_EQ(std::memcmp(&gReports[0].CallerId, &CoreGuid, 16), 0);
  EXPECT_TRUE(gReports[0].Data.empty());

  EXPECT_EQ(gReports[1].Type, 1u);
  const std::vector<UINT8> &Record = gReports[1].Data;
  // With an 8-byte handle the record is 28 bytes: 20 of header, then the data.
  ASSERT_EQ(Record.size(), 20 + sizeof(Handle));
  // Bytes 0 and 1 hold the header size and bytes 2 and 3 the data size, both little-endian. The
  // type GUID fills bytes 4 to 19 and the data begins at 20.
  EXPECT_EQ(Record[0] | (Record[1] << 8), 20);
  EXPECT_EQ(size_t(Record[2] | (Record[3] << 8)), sizeof(Handle));
  const EFI_GUID DataGuid = PEI_STATUS_CODE_SPECIFIC_DATA_GUID;
  EXPECT_EQ(std::memcmp(&Record[4], &DataGuid, 16), 0);
  EXPECT_EQ(std::memcmp(&Record[20], &Handle, sizeof(Handle)), 0);
}

struct ResetSeen {
  int Reset2Calls = 0;
  // Starts as warm so that a cold reset seen later must have come from the call.
  EFI_RESET_TYPE Type = EfiResetWarm;
  int ResetCalls = 0;
} gReset;

VOID EFIAPI Reset2(EFI_RESET_TYPE Type, EFI_STATUS, UINTN, VOID *) {
  gReset.Reset2Calls++;
  gReset.Type = Type;
}
// Returns an error the service never produces itself, so the test can tell a forwarded result from
// the service's own EFI_NOT_AVAILABLE_YET.
EFI_STATUS EFIAPI Reset1(const EFI_PEI_SERVICES **) {
  gReset.ResetCalls++;
  return EFI_DEVICE_ERROR;
}

TEST_F(PpiDatabaseTest, ResetsForwardToTheResetPpisOrReportTheirAbsence) {
  gReports.clear();
  gReset = {};
  static EFI_PEI_PROGRESS_CODE_PPI StatusPpi = {RecordStatus};
  EFI_GUID StatusGuid = EFI_PEI_STATUS_CODE_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR Status = Ppi(&StatusGuid, &StatusPpi);
  ASSERT_EQ(Table()->InstallPpi(Services(), &Status), EFI_SUCCESS);

  // No reset PPI of either kind is installed yet, so both attempts inside ResetSystem fail and
  // each makes its own report.
  EXPECT_EQ(Table()->ResetSystem(Services()), EFI_NOT_AVAILABLE_YET);
  Table()->ResetSystem2(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  ASSERT_EQ(gReports.size(), 3u) << "ResetSystem reports twice (its reset 2 call, then itself), ResetSystem2 once";
  for (const Reported &R : gReports) {
    EXPECT_EQ(R.Type, 0x40000002u);
    EXPECT_EQ(R.Value, 0x03021000u);
  }

  static EFI_PEI_RESET_PPI ResetPpi = {Reset1};
  EFI_GUID ResetGuid = EFI_PEI_RESET_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR R1 = Ppi(&ResetGuid, &ResetPpi);
  ASSERT_EQ(Table()->InstallPpi(Services(), &R1), EFI_SUCCESS);
  EXPECT_EQ(Table()->ResetSystem(Services()), EFI_DEVICE_ERROR) << "the reset PPI's result";
  EXPECT_EQ(gReset.ResetCalls, 1);

  static EFI_PEI_RESET2_PPI Reset2Ppi = {Reset2};
  EFI_GUID Reset2Guid = EFI_PEI_RESET2_PPI_GUID;
  EFI_PEI_PPI_DESCRIPTOR R2 = Ppi(&Reset2Guid, &Reset2Ppi);
  ASSERT_EQ(Table()->InstallPpi(Services(), &R2), EFI_SUCCESS);
  // The result is not checked. Reset2 returns, which a real reset would not do, so ResetSystem
  // goes on to the older PPI and Reset1 runs once more.
  Table()->ResetSystem(Services());
  EXPECT_EQ(gReset.Reset2Calls, 1);
  // ResetSystem has no type argument and asks the reset 2 PPI for a cold reset.
  EXPECT_EQ(gReset.Type, EfiResetCold);
}

TEST_F(PpiDatabaseTest, BootModeAndHobListComeFromThePhit) {
  // Starts with a value the PHIT does not hold, so the 0 read below must have been written by the
  // service.
  EFI_BOOT_MODE Mode = 0xFF;
  ASSERT_EQ(Table()->GetBootMode(Services(), &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode, 0u);
  ASSERT_EQ(Table()->SetBootMode(Services(), BOOT_ON_S3_RESUME), EFI_SUCCESS);
  EXPECT_EQ(State.HobList->BootMode, BOOT_ON_S3_RESUME);
  EXPECT_EQ(Table()->GetBootMode(Services(), nullptr), EFI_INVALID_PARAMETER);
  VOID *HobList = nullptr;
  ASSERT_EQ(Table()->GetHobList(Services(), &HobList), EFI_SUCCESS);
  EXPECT_EQ(HobList, State.HobList);
  EXPECT_EQ(Table()->GetHobList(Services(), nullptr), EFI_INVALID_PARAMETER);

  UINT8 Bytes[4] = {1, 2, 3, 4};
  // Fills only the first two bytes: index 1 becomes 0xEE and index 2 keeps its 3. A swapped size
  // and value would show up here.
  Table()->SetMem(Bytes, 2, 0xEE);
  EXPECT_EQ(Bytes[1], 0xEE);
  EXPECT_EQ(Bytes[2], 3);
  UINT8 Copy[4] = {};
  Table()->CopyMem(Copy, Bytes, 4);
  EXPECT_EQ(std::memcmp(Copy, Bytes, 4), 0);
}

} // namespace
