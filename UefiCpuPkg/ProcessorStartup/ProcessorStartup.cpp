// ProcessorStartup's entry and its set-up once permanent memory exists: the
// MP buffer, the counting start, the BSP's MTRRs on every AP, the hand-off
// HOBs, the self-test merge and the MP services.
#include "ProcessorStartup.h"

#include <Library/BaseMemoryLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ConfigDb.h>
#include <Ppi/MemoryDiscovered.h>

namespace {

// Once permanent memory is announced, this code lays out one buffer for every processor, starts
// the APs in it and publishes the results. ProcessorStartupEntry only sets up the timer and
// registers OnPermanentMemory, which does the rest: it builds the MP record, counts the APs or
// takes over an earlier phase's record, and has them run ApSetupProcedure. After that come the
// hand-off HOBs, the self-test merge and the MP services, each reading the finished record. The
// record is shared through mCpuMpData, and the BSP waits on its DoneCount after each start before
// touching the APs' state.
constexpr EFI_GUID kPermanentMemoryGuid = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
constexpr EFI_GUID kS3SmmInitDoneGuid = {0x8F9D4825, 0x797D, 0x48FC, {0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6}};
constexpr EFI_GUID kMpDataPointerGuid = MP_DATA_POINTER_HOB_GUID;
constexpr EFI_GUID kMicrocodeHandoffGuid = MICROCODE_HANDOFF_HOB_GUID;
constexpr EFI_GUID kSecPlatformInformationGuid = EFI_SEC_PLATFORM_INFORMATION_GUID;
constexpr EFI_GUID kSecPlatformInformation2Guid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
constexpr EFI_GUID kCallerId = PROCESSOR_STARTUP_CALLER_GUID;
constexpr EFI_GUID kPcdFullPpiGuid = PCD_FULL_PPI_GUID;

// Token numbers are assigned when the platform's PCD database is built, so both must agree with
// the PCD PPI present at run time.
constexpr UINTN kTokenBootCpuCount = 8;
constexpr UINTN kTokenMaxCpuCount = 9;
// Each processor gets its own slice at the front of the MP buffer; four processors take 0x20000
// bytes.
constexpr UINT64 kStackSizePerCpu = 0x8000;

// The PEI core keeps a pointer to a registered descriptor, so it has to be a lasting object and
// not a local.
const EFI_PEI_NOTIFY_DESCRIPTOR kPermanentMemoryNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kPermanentMemoryGuid), OnPermanentMemory};
const EFI_PEI_NOTIFY_DESCRIPTOR kS3SmmInitDoneNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kS3SmmInitDoneGuid), OnS3SmmInitDone};

const EFI_SEC_PLATFORM_INFORMATION2_PPI kBistPpi = {BistRecordCopy};
const EFI_PEI_PPI_DESCRIPTOR kBistPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&kSecPlatformInformation2Guid), const_cast<EFI_SEC_PLATFORM_INFORMATION2_PPI *>(&kBistPpi)};

// Stays null until OnPermanentMemory has filled in the record, so readers before then must expect
// null.
MP_INIT_DATA *mCpuMpData = nullptr;
UINT8 mParkMode = ApParkHaltLoop;

// Gives 0 when the PCD PPI can't be found. OnPermanentMemory depends on that: a maximum of 0
// processors ends the set-up with EFI_UNSUPPORTED.
UINT32 TokenGet32(UINTN Token) {
  PCD_FULL_PPI *Pcd = nullptr;
  if (EFI_ERROR(EarlyLocatePpi(&kPcdFullPpiGuid, 0, nullptr, (VOID **)&Pcd)) || Pcd == nullptr) {
    return 0;
  }
  return Pcd->Get32(Token);
}

// The data of the first GUID HOB named Guid, and its size.
VOID *GuidHobData(const EFI_GUID &Guid, UINTN *Size) {
  for (const UINT8 *Hob = (const UINT8 *)FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION); Hob != nullptr;) {
    const auto *G = (const EFI_HOB_GUID_TYPE *)Hob;
    if (MemCompare(&G->Name, &Guid, sizeof(EFI_GUID)) == 0) {
      // The size comes from the HOB's own length, so any padding added when the HOB was created is
      // counted too.
      if (Size != nullptr) {
        *Size = G->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
      }
      return (VOID *)(G + 1);
    }
    // The search resumes behind the current HOB; starting at it again would find the same one for
    // ever.
    Hob = (const UINT8 *)NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob + G->Header.HobLength);
  }
  return nullptr;
}

// Writes only the header and the GUID; the caller fills the data. The length field has 16 bits, so
// the header and DataLength together must stay below 0x10000.
VOID *BuildGuidHob(const EFI_GUID &Guid, UINTN DataLength) {
  auto *Hob = (EFI_HOB_GUID_TYPE *)EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION,
                                                  (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataLength));
  if (Hob == nullptr) {
    return nullptr;
  }
  MemCopy(&Hob->Name, &Guid, sizeof(EFI_GUID));
  return Hob + 1;
}

// Looked up before BuildHandoffHobs adds this module's own pointer HOB, so a hit is a record left
// by an earlier phase. Null means the processors still have to be counted.
MP_INIT_DATA *ExistingRecord() {
  auto *Pointer = (UINT64 *)GuidHobData(kMpDataPointerGuid, nullptr);
  return Pointer != nullptr ? (MP_INIT_DATA *)(UINTN)*Pointer : nullptr;
}

// The acquire load makes what an AP wrote before counting itself done visible once the count is
// seen. Limit leaves out the BSP, so 8 processors mean waiting for 7. There is no time-out: Limit
// must be a number the APs will reach. Nothing here resets DoneCount, so each wait relies on
// StartAps beginning the count afresh.
VOID WaitForDoneCount(MP_INIT_DATA *CpuMpData, UINT32 Limit) {
  while (__atomic_load_n(&CpuMpData->DoneCount, __ATOMIC_ACQUIRE) < Limit) {
    CpuPause();
  }
}

// Call it only after WaitForDoneCount, or the state of an AP that is still working would be
// overwritten.
VOID AllIdle(MP_INIT_DATA *CpuMpData) {
  for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
    SetRunState(&CpuMpData->RunStates[I], CpuStateIdle);
  }
}

// The first start: every AP counts itself in, then the records are put in
// APIC-id order and x2APIC mode forced when an id needs it.
VOID FirstStart(MP_INIT_DATA *CpuMpData) {
  // CpuCount enters as 1, for the BSP, and grows as the APs report. The flag has to be in place
  // before they start, since it marks this start as the counting one.
  CpuMpData->InitFlag = ApInitConfig;
  StartAps(CpuMpData, TRUE, 0, nullptr, nullptr, FALSE);
  CpuMpData->InitFlag = ApInitComplete;
  ASSERT_TEXT(CpuMpData->CpuCount <= TokenGet32(kTokenMaxCpuCount), "CpuMpData->CpuCount <= LibPcdGet32(9U)");
  WaitForDoneCount(CpuMpData, CpuMpData->CpuCount - 1);

  // The APs change mode first, through a procedure, and the BSP follows only when all of them are
  // done. MpFinishCount comes last, so it gets the BSP's id as read in the final mode.
  if (X2ApicNeeded(CpuMpData)) {
    DEBUG((DEBUG_INFO, "Force x2APIC mode!\n"));
    StartAps(CpuMpData, TRUE, 0, EnableX2ApicProcedure, nullptr, TRUE);
    WaitForDoneCount(CpuMpData, CpuMpData->CpuCount - 1);
    if (ApicBaseMsrPresent()) {
      ApicModeSetX2();
    }
    AllIdle(CpuMpData);
  }
  DEBUG((DEBUG_INFO, "APIC MODE is %d\n", ApicModeRead()));
  MpFinishCount(CpuMpData, ApicIdRead());
}

// The self-test values the phase before recorded: the second-generation
// PPI's record, or the first one's single value for this processor. NULL
// (and *Entries 0) when neither exists.
EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PreviousBist(BOOLEAN *HadPpi2, EFI_PEI_PPI_DESCRIPTOR **Ppi2Descriptor) {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  *HadPpi2 = FALSE;
  EFI_SEC_PLATFORM_INFORMATION2_PPI *Ppi2 = nullptr;
  EFI_STATUS Status = EarlyLocatePpi(&kSecPlatformInformation2Guid, 0, Ppi2Descriptor, (VOID **)&Ppi2);
  if (!EFI_ERROR(Status) && Ppi2 != nullptr) {
    *HadPpi2 = TRUE;
    UINT64 Size = 0;
    // The first call passes no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL, which
    // delivers the size to allocate. Any other status, success with size 0 included, counts as no
    // record.
    Status = Ppi2->PlatformInformation2(Services, &Size, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL && Size >= sizeof(UINT32)) {
      auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)EarlyAllocateZeroPool((UINTN)Size);
      if (Record != nullptr && !EFI_ERROR(Ppi2->PlatformInformation2(Services, &Size, Record))) {
        // Never more entries than the size the PPI reported holds.
        UINT64 Fits = (Size - sizeof(UINT32)) / sizeof(EFI_SEC_PLATFORM_INFORMATION_CPU);
        if (Record->NumberOfCpus > Fits) {
          Record->NumberOfCpus = (UINT32)Fits;
        }
        return Record;
      }
    }
    // A second-generation PPI that yields no record ends the search; the older PPI isn't tried.
    // HadPpi2 stays TRUE, so CollectBist replaces that PPI instead of installing a second one.
    return nullptr;
  }
  EFI_SEC_PLATFORM_INFORMATION_PPI *Ppi1 = nullptr;
  Status = EarlyLocatePpi(&kSecPlatformInformationGuid, 0, nullptr, (VOID **)&Ppi1);
  if (!EFI_ERROR(Status) && Ppi1 != nullptr) {
    UINT64 Size = 0;
    Status = Ppi1->PlatformInformation(Services, &Size, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL && Size >= sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD)) {
      auto *One = (EFI_SEC_PLATFORM_INFORMATION_RECORD *)EarlyAllocateZeroPool((UINTN)Size);
      if (One != nullptr && !EFI_ERROR(Ppi1->PlatformInformation(Services, &Size, One))) {
        // The older PPI has no processor id in its value, so it is wrapped as a one-entry record
        // under this processor's initial APIC id. CollectBist can then match both kinds the same
        // way.
        auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)EarlyAllocateZeroPool(
            sizeof(EFI_SEC_PLATFORM_INFORMATION_RECORD2));
        if (Record != nullptr) {
          Record->NumberOfCpus = 1;
          Record->CpuInstance[0].CpuLocation = ApicIdInitial();
          Record->CpuInstance[0].InfoRecord = *One;
          return Record;
        }
      }
    }
    return nullptr;
  }
  DEBUG((DEBUG_INFO, "Does not find any stored CPU BIST information from PPI!\n"));
  return nullptr;
}

}  // namespace

// xAPIC ids have 8 bits and 0xFF is the broadcast address, which leaves 0xFE as the highest id a
// single processor can have. Two processors with ids 0 and 0x100 therefore need x2APIC mode
// despite the low count.
BOOLEAN X2ApicNeeded(const MP_INIT_DATA *CpuMpData) {
  if (CpuMpData->CpuCount >= 256) {
    return TRUE;
  }
  for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
    if (CpuMpData->CpuInfoInHob[I].BootApicId > 0xFE) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID CollectBist(MP_INIT_DATA *CpuMpData) {
  UINT32 Count = CpuMpData->CpuCount;
  // 72 is the record's 8-byte header plus one 64-byte entry, so the buffer holds one zeroed entry
  // beyond Count. Four processors give 4 * 64 + 72 = 328 bytes, of which 264 are filled.
  UINTN Length = (UINTN)Count * sizeof(BIST_HOB_ENTRY) + 72;
  auto *Record = (BIST_HOB_RECORD *)EarlyAllocateZeroPool(Length);
  ASSERT(Record != nullptr);
  if (Record == nullptr) {
    return;
  }
  Record->NumberOfCpus = Count;
  BOOLEAN HadPpi2 = FALSE;
  EFI_PEI_PPI_DESCRIPTOR *Ppi2Descriptor = nullptr;
  EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Previous = PreviousBist(&HadPpi2, &Ppi2Descriptor);
  UINT32 Known = Previous != nullptr ? Previous->NumberOfCpus : 0;
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  for (UINT32 I = 0; I < Count; I++) {
    UINT32 ApicId = CpuMpData->CpuInfoInHob[I].ApicId;
    UINT32 TestValue = CpuMpData->CpuInfoInHob[I].SelfTestResult;
    for (UINT32 K = 0; K < Known; K++) {
      // An earlier value replaces the processor's own even when it is zero: own result 1 and
      // earlier result 0 give 0, and no status code is sent. If an id is listed twice, the later
      // entry wins.
      if (Previous->CpuInstance[K].CpuLocation == ApicId) {
        TestValue = Previous->CpuInstance[K].InfoRecord.Uint32;
      }
    }
    if (TestValue != 0 && Services != nullptr) {
      (*Services)->ReportStatusCode(Services, 0x80000002, 0x00011004, 0, &kCallerId, nullptr);
    }
    DEBUG((DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", (UINTN)ApicId, (UINTN)TestValue));
    Record->Cpu[I].CpuLocation = ApicId;
    Record->Cpu[I].HealthFlags = TestValue;
  }
  // The HOB is built before the PPI is installed because BistRecordCopy serves its data from this
  // HOB.
  VOID *Hob = BuildGuidHob(kSecPlatformInformation2Guid, Length);
  if (Hob != nullptr) {
    MemCopy(Hob, Record, Length);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // With 4 processors, an existing PPI that listed 1 is replaced, while one that listed 4 stays in
  // place. An unreadable record counts as 0 known and is replaced as well.
  if (!HadPpi2) {
    Status = EarlyInstallPpi(&kBistPpiDescriptor);
  } else if (Known < Count && Ppi2Descriptor != nullptr) {
    Status = EarlyReInstallPpi(Ppi2Descriptor, &kBistPpiDescriptor);
  }
  ASSERT_EFI_ERROR(Status);
}

VOID BuildHandoffHobs(MP_INIT_DATA *CpuMpData) {
  // 24 bytes of fixed fields and 8 per processor, so four processors take 56 bytes.
  UINTN Length = (UINTN)CpuMpData->CpuCount * sizeof(UINT64) + 24;
  auto *Microcode = (MICROCODE_HANDOFF_RECORD *)BuildGuidHob(kMicrocodeHandoffGuid, Length);
  ASSERT(Microcode != nullptr);
  if (Microcode != nullptr) {
    Microcode->MicrocodeRegionBase = CpuMpData->MicrocodeRegionBase;
    Microcode->MicrocodeRegionSize = CpuMpData->MicrocodeRegionSize;
    Microcode->CpuTotal = CpuMpData->CpuCount;
    // BuildGuidHob leaves the data as it finds it, so the reserved field is written too.
    Microcode->Reserved = 0;
    for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
      Microcode->ProcessorOffset[I] = ~(UINT64)0;
    }
  }
  // The address is stored as 64 bits whatever the pointer width, and ExistingRecord reads it back
  // in the same form.
  auto *Pointer = (UINT64 *)BuildGuidHob(kMpDataPointerGuid, sizeof(UINT64));
  if (Pointer != nullptr) {
    *Pointer = (UINT64)(UINTN)CpuMpData;
  }
}

MP_INIT_DATA *ProcessorStartupRecord(VOID) { return mCpuMpData; }

VOID ProcessorStartupSetParkMode(UINT8 Mode) { mParkMode = Mode; }

// Mode 2 without MONITOR gives 3; modes 1 and 3 come back unchanged. The stored setting isn't
// altered.
UINT8 ProcessorStartupParkMode(BOOLEAN MonitorPresent) {
  // An AP would fault on its first MONITOR where the processor has none;
  // it waits in the run loop instead, which needs nothing.
  if (mParkMode == ApParkMwaitLoop && !MonitorPresent) {
    return ApParkRunLoop;
  }
  return mParkMode;
}

EFI_STATUS EFIAPI ProcessorStartupEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  // The timer comes first because the waits of the start sequence read it. Without one nothing is
  // registered, so the APs are never started from here.
  if (!ProcessorStartupTimerSetup()) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EarlyNotifyPpi(&kPermanentMemoryNotify);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI OnS3SmmInitDone(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                  VOID *Ppi) {
  // The notification is registered only after mCpuMpData is set, so the null test is just a guard.
  // In halt-loop mode the flag is left as it was.
  if (mCpuMpData != nullptr && mCpuMpData->ApParkMode != ApParkHaltLoop) {
    mCpuMpData->ForceInitSipiSipi = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BistRecordCopy(const EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                 EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2) {
  if (StructureSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  VOID *Data = GuidHobData(kSecPlatformInformation2Guid, &Size);
  // Without the HOB the answer is success with size 0, so a caller must check the size before
  // using its buffer.
  if (Data == nullptr) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }
  // The caller's size is saved before it is overwritten with the needed one. A call with a null
  // buffer thus always learns the size, and a second call with that much room gets the copy.
  UINT64 Given = *StructureSize;
  *StructureSize = Size;
  if (Given < Size || PlatformInformationRecord2 == nullptr) {
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy(PlatformInformationRecord2, Data, Size);
  return EFI_SUCCESS;
}

// Runs on each AP in the second start. Processors must agree on the memory types of shared memory,
// so each loads the BSP's MTRR values, which OnPermanentMemory captures before that start.
VOID EFIAPI ApSetupProcedure(VOID *Argument) {
  auto *CpuMpData = (MP_INIT_DATA *)Argument;
  UINTN Number = 0;
  EFI_STATUS Status = FindOwnProcessorNumber(CpuMpData, &Number);
  ASSERT_EFI_ERROR(Status);
  if (MtrrPresent()) {
    MtrrWriteAll(&CpuMpData->BspMtrrs);
  }
}

EFI_STATUS EFIAPI OnPermanentMemory(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                    VOID *Ppi) {
  // The handlers go in before the IDT is copied for the APs, so they
  // report a fault on any processor.
  EFI_STATUS Status = InstallExceptionStubs(ExceptionHandoffTable());
  ASSERT_EFI_ERROR(Status);
  MP_INIT_DATA *Existing = ExistingRecord();
  // An earlier record fixes the size at exactly its own count; otherwise the platform's maximum is
  // used, as the real count isn't known yet.
  UINT32 MaxCpus = Existing != nullptr ? Existing->CpuCount : TokenGet32(kTokenMaxCpuCount);
  ASSERT_TEXT(MaxCpus != 0, "MaxLogicalProcessorNumber != 0");
  if (MaxCpus == 0) {
    return EFI_UNSUPPORTED;
  }

  AP_CODE_MAP CodeMap;
  ApCodeMapGet(&CodeMap);
  AP_VOLATILE_REGISTERS BspState;
  CaptureProcessorState(&BspState);
  UINTN BackupSize = CodeMap.CodeSize + sizeof(AP_EXCHANGE_INFO);
  // The IDT limit is the offset of the last byte, so a limit of 0xFFF means 0x1000 bytes.
  UINTN IdtSize = (UINTN)BspState.Idtr.Limit + 1;
  UINTN StacksSize = (UINTN)MaxCpus * (UINTN)kStackSizePerCpu;
  UINTN SignalsSize = (UINTN)MaxCpus * sizeof(UINT32);
  // The buffer holds, in order: stacks, signal words, the low-memory backup rounded up to 8 bytes,
  // the IDT copy, the record, run states and processor info. A change to any part must be made
  // both in this sum and in the pointers below; the assertion after them compares the two.
  UINTN BufferSize = StacksSize + SignalsSize + ((BackupSize + 7) & ~(UINTN)7) + IdtSize + sizeof(MP_INIT_DATA) +
                     (UINTN)MaxCpus * (sizeof(AP_RUN_STATE) + sizeof(CPU_INFO_IN_HOB));
  EFI_PHYSICAL_ADDRESS MpBuffer = 0;
  Status = EarlyAllocatePages(EfiBootServicesData, (BufferSize + 0xFFF) >> 12, &MpBuffer);
  ASSERT_TEXT(!EFI_ERROR(Status) && MpBuffer != 0, "MpBuffer != ((void *) 0)");
  if (EFI_ERROR(Status) || MpBuffer == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Base = (UINT8 *)(UINTN)MpBuffer;
  // Whole pages are cleared, past BufferSize to the end of the last page. The counters and flags
  // not set below rely on starting at zero.
  MemZero(Base, (BufferSize + 0xFFF) & ~(UINTN)0xFFF);
  auto *Signals = (volatile UINT32 *)(Base + StacksSize);
  UINT8 *Backup = Base + StacksSize + SignalsSize;
  UINT8 *IdtCopy = Backup + ((BackupSize + 7) & ~(UINTN)7);
  // The record lies directly behind the IDT copy: that is how an AP, which
  // runs on the copy, finds it.
  auto *CpuMpData = (MP_INIT_DATA *)(IdtCopy + IdtSize);
  auto *RunStates = (AP_RUN_STATE *)(CpuMpData + 1);
  auto *CpuInfo = (CPU_INFO_IN_HOB *)(RunStates + MaxCpus);
  ASSERT_TEXT((UINT8 *)(CpuInfo + MaxCpus) == Base + BufferSize,
              "(CpuMpData->CpuInfoInHob + sizeof (CPU_INFO_IN_HOB) * MaxLogicalProcessorNumber) == Buffer + BufferSize");

  CpuMpData->Buffer = MpBuffer;
  CpuMpData->StackSizePerCpu = kStackSizePerCpu;
  CpuMpData->SavedLowMemory = (UINT64)(UINTN)Backup;
  CpuMpData->SavedLowMemorySize = BackupSize;
  CpuMpData->StartCodeBase = WAKEUP_BUFFER_NONE;
  CpuMpData->CpuCount = 1;
  CpuMpData->BspIndex = 0;
  CpuMpData->MaxCpus = MaxCpus;
  CpuMpData->BspSwitchActive = FALSE;
  CpuMpData->CpuInfoInHob = CpuInfo;
  CpuMpData->RunStates = RunStates;
  CpuMpData->BootProcessorCount = TokenGet32(kTokenBootCpuCount);
  if (Existing != nullptr) {
    CpuMpData->MicrocodeRegionBase = Existing->MicrocodeRegionBase;
    CpuMpData->MicrocodeRegionSize = Existing->MicrocodeRegionSize;
  }
  LockInit(&CpuMpData->RecordLock);

  MemCopy(IdtCopy, (const VOID *)BspState.Idtr.Base, IdtSize);
  BspState.Idtr.Base = (UINTN)IdtCopy;
  // The BSP's TSS descriptor is already marked busy, and loading a busy one with LTR faults, so
  // the task register isn't handed on. This and the new IDT base must be set before the state is
  // copied into the record.
  BspState.Tr = 0;
  CpuMpData->BspState = BspState;
  RunStates[0].SavedState = BspState;
  // Stacks grow downwards, so processor 0 is given the end of the first slice.
  RecordProcessor(CpuMpData, 0, 0, MpBuffer + kStackSizePerCpu);
  CpuMpData->CodeMap = CodeMap;
  CpuMpData->ApParkMode = ProcessorStartupParkMode(ApMonitorPresent());
  DEBUG((DEBUG_INFO, "AP Loop Mode is %d\n", (UINTN)CpuMpData->ApParkMode));
  CpuMpData->ForceInitSipiSipi = TRUE;
  for (UINT32 I = 0; I < MaxCpus; I++) {
    RunStates[I].SignalWord = Signals + I;
  }
  ApicVirtualWire();
  mCpuMpData = CpuMpData;

  // Only a boot without an earlier record counts the processors. With a maximum of 1 no start is
  // sent and CpuCount stays 1.
  if (Existing == nullptr) {
    if (MaxCpus > 1) {
      FirstStart(CpuMpData);
    }
    CpuMpData->MicrocodeRegionBase = 0;
    CpuMpData->MicrocodeRegionSize = 0;
  } else {
    CpuMpData->CpuCount = Existing->CpuCount;
    CpuMpData->BspIndex = Existing->BspIndex;
    // MaxCpus was taken from Existing->CpuCount, so the copy fills the new array exactly. The run
    // states aren't copied but rebuilt, with this phase's registers and health derived from the
    // saved self-test result.
    MemCopy(CpuInfo, Existing->CpuInfoInHob, sizeof(CPU_INFO_IN_HOB) * Existing->CpuCount);
    for (UINT32 I = 0; I < CpuMpData->CpuCount; I++) {
      LockInit(&RunStates[I].RunLock);
      RunStates[I].Healthy = CpuInfo[I].SelfTestResult == 0 ? TRUE : FALSE;
      RunStates[I].RunProcedure = nullptr;
      RunStates[I].SavedState = BspState;
    }
  }

  // Must come before the start below, whose procedure reads these values on the APs.
  if (MtrrPresent()) {
    MtrrCaptureAll(&CpuMpData->BspMtrrs);
  }
  if (CpuMpData->CpuCount > 1) {
    CpuMpData->InitFlag = ApInitRestart;
    StartAps(CpuMpData, TRUE, 0, ApSetupProcedure, CpuMpData, TRUE);
    WaitForDoneCount(CpuMpData, CpuMpData->CpuCount - 1);
    CpuMpData->InitFlag = ApInitComplete;
    AllIdle(CpuMpData);
  }

  BuildHandoffHobs(CpuMpData);
  Status = EarlyNotifyPpi(&kS3SmmInitDoneNotify);
  ASSERT_EFI_ERROR(Status);
  CollectBist(CpuMpData);

  // Comes last, because installing a PPI can run other modules' callbacks at once, and those may
  // use the processors straight away.
  Status = MpServicesInstall(CpuMpData);
  ASSERT_EFI_ERROR(Status);
  return Status;
}
