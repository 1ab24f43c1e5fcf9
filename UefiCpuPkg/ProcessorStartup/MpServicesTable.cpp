// The MP services PPIs over the record. The members that need the later
// wake-ups (running procedures, the BSP switch, enabling and disabling)
// answer EFI_UNSUPPORTED until their workers exist; the ones over the
// records of the first start are complete.
#include <Library/DebugLib.h>
#include <Library/PeiServicesLib.h>

#include "ProcessorStartup.h"

namespace {

constexpr EFI_GUID kMpServicesExtGuid = {0x5CB9CB3D, 0x31A4, 0x480C, {0x94, 0x98, 0x29, 0xD2, 0x69, 0xBA, 0xCF, 0xBA}};
constexpr EFI_GUID kMpServicesGuid = {0xEE16160A, 0xE8BE, 0x47A6, {0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A}};

struct PeiMpServices {
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)(const EFI_PEI_SERVICES **, VOID *, UINTN *, UINTN *);
  EFI_STATUS(EFIAPI *GetProcessorInfo)(const EFI_PEI_SERVICES **, VOID *, UINTN, EFI_PROCESSOR_INFORMATION *);
  EFI_STATUS(EFIAPI *StartupAllAPs)(const EFI_PEI_SERVICES **, VOID *, EFI_AP_PROCEDURE, BOOLEAN, UINTN, VOID *);
  EFI_STATUS(EFIAPI *StartupThisAP)(const EFI_PEI_SERVICES **, VOID *, EFI_AP_PROCEDURE, UINTN, UINTN, VOID *);
  EFI_STATUS(EFIAPI *SwitchBSP)(const EFI_PEI_SERVICES **, VOID *, UINTN, BOOLEAN);
  EFI_STATUS(EFIAPI *EnableDisableAP)(const EFI_PEI_SERVICES **, VOID *, UINTN, BOOLEAN, UINT32 *);
  EFI_STATUS(EFIAPI *WhoAmI)(const EFI_PEI_SERVICES **, VOID *, UINTN *);
};

struct ExtMpServices {
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)(VOID *, UINTN *, UINTN *);
  EFI_STATUS(EFIAPI *GetProcessorInfo)(VOID *, UINTN, EFI_PROCESSOR_INFORMATION *);
  EFI_STATUS(EFIAPI *StartupAllAPs)(VOID *, EFI_AP_PROCEDURE, BOOLEAN, UINTN, VOID *);
  EFI_STATUS(EFIAPI *StartupThisAP)(VOID *, EFI_AP_PROCEDURE, UINTN, UINTN, VOID *);
  EFI_STATUS(EFIAPI *SwitchBSP)(VOID *, UINTN, BOOLEAN);
  EFI_STATUS(EFIAPI *EnableDisableAP)(VOID *, UINTN, BOOLEAN, UINT32 *);
  EFI_STATUS(EFIAPI *WhoAmI)(VOID *, UINTN *);
  EFI_STATUS(EFIAPI *RunOnAllCpus)(VOID *, EFI_AP_PROCEDURE, UINTN, VOID *);
};

MP_INIT_DATA *Record() { return ProcessorStartupRecord(); }

EFI_STATUS Count(UINTN *Number, UINTN *Enabled) {
  if (Number == nullptr || Enabled == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return CountProcessors(Record(), Number, Enabled);
}

EFI_STATUS EFIAPI PeiCount(const EFI_PEI_SERVICES **, VOID *, UINTN *N, UINTN *E) { return Count(N, E); }
EFI_STATUS EFIAPI PeiInfo(const EFI_PEI_SERVICES **, VOID *, UINTN P, EFI_PROCESSOR_INFORMATION *B) {
  return DescribeProcessor(Record(), P, B, nullptr);
}
EFI_STATUS EFIAPI PeiAll(const EFI_PEI_SERVICES **, VOID *, EFI_AP_PROCEDURE, BOOLEAN, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PeiThis(const EFI_PEI_SERVICES **, VOID *, EFI_AP_PROCEDURE, UINTN, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI PeiSwitch(const EFI_PEI_SERVICES **, VOID *, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PeiEnable(const EFI_PEI_SERVICES **, VOID *, UINTN, BOOLEAN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI PeiWho(const EFI_PEI_SERVICES **, VOID *, UINTN *P) { return IdentifySelf(Record(), P); }

EFI_STATUS EFIAPI ExtCount(VOID *, UINTN *N, UINTN *E) { return Count(N, E); }
EFI_STATUS EFIAPI ExtInfo(VOID *, UINTN P, EFI_PROCESSOR_INFORMATION *B) {
  return DescribeProcessor(Record(), P, B, nullptr);
}
EFI_STATUS EFIAPI ExtAll(VOID *, EFI_AP_PROCEDURE, BOOLEAN, UINTN, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExtThis(VOID *, EFI_AP_PROCEDURE, UINTN, UINTN, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExtSwitch(VOID *, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExtEnable(VOID *, UINTN, BOOLEAN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExtWho(VOID *, UINTN *P) { return IdentifySelf(Record(), P); }
EFI_STATUS EFIAPI ExtRunAll(VOID *, EFI_AP_PROCEDURE, UINTN, VOID *) { return EFI_UNSUPPORTED; }

const PeiMpServices kPeiMpServices = {PeiCount, PeiInfo, PeiAll, PeiThis, PeiSwitch, PeiEnable, PeiWho};
const ExtMpServices kExtMpServices = {ExtCount, ExtInfo, ExtAll, ExtThis, ExtSwitch, ExtEnable, ExtWho, ExtRunAll};

const EFI_PEI_PPI_DESCRIPTOR kMpServicesPpis[2] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&kMpServicesExtGuid), const_cast<ExtMpServices *>(&kExtMpServices)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&kMpServicesGuid),
     const_cast<PeiMpServices *>(&kPeiMpServices)},
};

}  // namespace

EFI_STATUS MpServicesInstall(MP_INIT_DATA *CpuMpData) { return EarlyInstallPpi(kMpServicesPpis); }
