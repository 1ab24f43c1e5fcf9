// The machine start-up module: boot mode, hypervisor, permanent memory, the
// memory map in HOBs, and the platform's set-up, in one pass of the entry.
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/IoLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>

#include "MpServices.h"
#include "Platform.h"

// Runs the platform's early memory and device set-up in a single pass. MachineEarlyInitEntry calls
// the steps in a fixed order, and they hand results to one another through mMachine: S3 support
// decides the boot mode, and the address width, host bridge and processor count then shape
// permanent memory. Two callbacks wait for the MP services PPI; when it appears, they flush the
// caches and program MSR 0x3A on the processors.
MachineState mMachine;

namespace {

const EFI_GUID kMasterBootModeGuid = {0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
const EFI_GUID kMpServicesGuid = EFI_PEI_MP_SERVICES_PPI_GUID;

const EFI_PEI_PPI_DESCRIPTOR kMasterBootModeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kMasterBootModeGuid, NULL};

EFI_STATUS EFIAPI ClearCacheOnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);
EFI_STATUS EFIAPI OnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi);

const EFI_PEI_NOTIFY_DESCRIPTOR kClearCacheNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kMpServicesGuid,
    ClearCacheOnMpServicesAvailable};
const EFI_PEI_NOTIFY_DESCRIPTOR kFeatureControlNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kMpServicesGuid,
    OnMpServicesAvailable};

VOID Wbinvd() {
#if !defined(TESSEL_HOST)
  __asm__ __volatile__("wbinvd" ::: "memory");
#endif
}

VOID EFIAPI FlushCacheProcedure(VOID *Buffer) { Wbinvd(); }

// The value comes from mMachine because RunOnEveryProcessor passes NULL as the buffer. It must be
// filled in before this can run.
VOID EFIAPI ProgramFeatureControlMsr(VOID *Buffer) { MsrWrite64(0x3A, mMachine.FeatureControlValue); }

// StartupAllAPs covers only the other processors, so the procedure is then called directly for the
// calling one. EFI_NOT_STARTED means there is no AP to start and is not a failure; another error
// returns before the calling processor has run the procedure.
EFI_STATUS RunOnEveryProcessor(EFI_PEI_SERVICES **PeiServices, VOID *Ppi, EFI_AP_PROCEDURE Procedure) {
  EFI_PEI_MP_SERVICES_PPI *Mp = (EFI_PEI_MP_SERVICES_PPI *)Ppi;
  // FALSE lets the APs run at the same time, and a timeout of 0 waits without limit, so they have
  // finished before the direct call below.
  EFI_STATUS Status = Mp->StartupAllAPs((const EFI_PEI_SERVICES **)PeiServices, Mp, Procedure, FALSE, 0, NULL);
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    DEBUG((DEBUG_ERROR, "%a: StartupAllAps(): %r\n", MACHINE_NAME, Status));
    return Status;
  }
  Procedure(NULL);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearCacheOnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  DEBUG((DEBUG_INFO, "%a: %a\n", MACHINE_NAME, "ClearCacheOnMpServicesAvailable"));
  return RunOnEveryProcessor(PeiServices, Ppi, FlushCacheProcedure);
}

EFI_STATUS EFIAPI OnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi) {
  DEBUG((DEBUG_VERBOSE, "%a: %a\n", MACHINE_NAME, "OnMpServicesAvailable"));
  return RunOnEveryProcessor(PeiServices, Ppi, ProgramFeatureControlMsr);
}

VOID DumpCmos() {
  // Leave before the 128 CMOS reads when nothing would be printed.
  if (!DebugPrintIsOn()) {
    return;
  }
  DEBUG((DEBUG_INFO, "Platform PEIM Loaded\n"));
  DEBUG((DEBUG_INFO, "CMOS:\n"));
  for (UINT32 Index = 0; Index < 0x80; Index++) {
    if ((Index & 0xF) == 0) {
      DEBUG((DEBUG_INFO, "%02x:", Index));
    }
    DEBUG((DEBUG_INFO, " %02x", (UINT32)CmosRead8((UINT8)Index)));
    if ((Index & 0xF) == 0xF) {
      DEBUG((DEBUG_INFO, "\n"));
    }
  }
}

VOID DetectS3Support() {
  UINT16 Item;
  UINT64 Size;
  if (EFI_ERROR(FwCfgLookupFile("etc/system-states", &Item, &Size)) || Size != 6) {
    return;
  }
  UINT8 States[6];
  FwCfgSelect(Item);
  // The file holds one byte per sleep state, so index 3 is S3, and bit 7 marks the state as
  // supported.
  if (!EFI_ERROR(FwCfgReadData(sizeof(States), States)) && (States[3] & BIT7) != 0) {
    DEBUG((DEBUG_INFO, "S3 support was detected on QEMU\n"));
    mMachine.S3Supported = TRUE;
    PcdSetBoolByToken(kTokenS3Supported, TRUE);
  }
}

VOID BootModeInitialization() {
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  if (CmosRead8(0x0F) == 0xFE) {
    // A resume needs the memory kept for it, which exists only when the
    // machine offers S3; a stale flag (any operating system can write the
    // register) is otherwise a normal boot.
    if (mMachine.S3Supported) {
      mMachine.BootMode = BOOT_ON_S3_RESUME;
    } else {
      DEBUG((DEBUG_WARN, "%a: S3 resume requested by CMOS, but the machine offers no S3: booting normally\n",
             MACHINE_NAME));
    }
  }
  // Clear the request so that the next reset is not taken for a resume.
  CmosWrite8(0x0F, 0x00);
  EFI_STATUS Status = (*Services)->SetBootMode(Services, mMachine.BootMode);
  ASSERT_EFI_ERROR(Status);
  // The PPI carries no interface. It only announces that the boot mode is final, so it must follow
  // SetBootMode.
  Status = EarlyInstallPpi(&kMasterBootModeDescriptor);
  ASSERT_EFI_ERROR(Status);
}

// Must follow PublishPeiMemory, which sets the S3 base and size. The NVS type keeps the operating
// system off these ranges so that they survive a sleep. A resume returns at once, which also
// leaves the page at 0x806000 uncleared.
VOID ReserveS3Memory() {
  if (mMachine.BootMode == BOOT_ON_S3_RESUME) {
    return;
  }
  if (mMachine.S3Supported) {
    AddMemoryAllocationHob(mMachine.S3ReservedBase, mMachine.S3ReservedSize, EfiACPIMemoryNVS);
    AddMemoryAllocationHob(0x810000, 0x10000, EfiACPIMemoryNVS);
    AddMemoryAllocationHob(0x807000, 0x1000, EfiACPIMemoryNVS);
    AddMemoryAllocationHob(0x800000, 0x6000, EfiACPIMemoryNVS);
  }
  MemZero((VOID *)(UINTN)0x806000, 0x1000);
  AddMemoryAllocationHob(0x806000, 0x1000, mMachine.S3Supported ? EfiACPIMemoryNVS : EfiBootServicesData);
}

}  // namespace

VOID InstallClearCacheCallback(VOID) {
  EFI_STATUS Status = EarlyNotifyPpi(&kClearCacheNotify);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallClearCacheCallback", Status));
  }
}

VOID InstallFeatureControlCallback(VOID) {
  UINT16 Item;
  UINT64 Size;
  if (EFI_ERROR(FwCfgLookupFile("etc/msr_feature_control", &Item, &Size)) || Size != 8) {
    return;
  }
  FwCfgSelect(Item);
  if (EFI_ERROR(FwCfgReadData(sizeof(mMachine.FeatureControlValue), &mMachine.FeatureControlValue))) {
    return;
  }
  // Register only once the value is in mMachine, since the callback can run immediately if the PPI
  // is already installed.
  EFI_STATUS Status = EarlyNotifyPpi(&kFeatureControlNotify);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallFeatureControlCallback", Status));
  }
}

EFI_STATUS MachineEarlyInitEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  FwCfgProbe();
  DumpCmos();
  XenDetect();
  DetectS3Support();
  BootModeInitialization();
  UINT64 FirstNonAddress = GetFirstNonAddress();
  mMachine.PhysMemAddressWidth = MachineAddressWidth(FirstNonAddress);
  ASSERT_TEXT(mMachine.PhysMemAddressWidth <= 48, "mPhysMemAddressWidth <= 48");
  // The bridge ID selects the hotplug port block in MaxCpuCountInitialization, and the processor
  // count sizes the S3 area in PublishPeiMemory, so these steps must keep this order.
  mMachine.HostBridgeDevId = PciCf8Read16(0, 0, 0, 0x02);
  MaxCpuCountInitialization();
  PublishPeiMemory();
  if (!mMachine.XenDetected) {
    // Sets the base that QemuInitializeRam uses for its uncacheable MTRR range, so it has to come
    // first.
    QemuUc32BaseInitialization();
    QemuInitializeRam();
  } else {
    XenPublishRam();
  }
  ReserveS3Memory();
  if (mMachine.XenDetected) {
    XenInitialize();
  }
  if (mMachine.BootMode != BOOT_ON_S3_RESUME) {
    PublishMemoryMap();
  }
  InstallClearCacheCallback();
  if (MemEncryptSevIsEnabled()) {
    UINT32 Ebx = 0;
    CpuidLeaf(0x8000001F, NULL, &Ebx, NULL, NULL);
    // EBX bits 5:0 give the position of the encryption bit in an address; position 47, for
    // example, gives the mask 0x800000000000.
    UINT64 Mask = 1ULL << (Ebx & 0x3F);
    PcdSet64ByToken(kTokenMemEncryptionMask, Mask);
    DEBUG((DEBUG_INFO, "SEV is enabled (mask 0x%lx)\n", Mask));
    PcdSet32ByToken(kTokenSevPolicy, 4);
  }
  MiscInitialization();
  InstallFeatureControlCallback();
  return EFI_SUCCESS;
}
