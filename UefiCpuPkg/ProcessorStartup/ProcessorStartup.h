// ProcessorStartup: brings up every processor once permanent memory exists,
// publishes what it found in HOBs and offers the processors to later
// modules through the MP services PPIs.
#pragma once

#include <Library/MpInitLib.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/SecPlatformInformation.h>
#include <Uefi.h>

#define MICROCODE_HANDOFF_HOB_GUID {0xD178F11D, 0x8716, 0x418E, {0xA1, 0x31, 0x96, 0x7D, 0x2A, 0xC4, 0x28, 0x43}}
#define PROCESSOR_STARTUP_CALLER_GUID {0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}}

// The BIST record's entry as the hand-off HOB lays it out: 64 bytes.
typedef struct {
  UINT32 CpuLocation;
  UINT32 Reserved0;
  UINT32 HealthFlags;
  UINT8 Reserved1[52];
} BIST_HOB_ENTRY;
static_assert(sizeof(BIST_HOB_ENTRY) == 64);

typedef struct {
  UINT32 NumberOfCpus;
  UINT32 Reserved;
  BIST_HOB_ENTRY Cpu[1];
} BIST_HOB_RECORD;
static_assert(offsetof(BIST_HOB_RECORD, Cpu) == 8);

typedef struct {
  UINT64 MicrocodeRegionBase;
  UINT64 MicrocodeRegionSize;
  UINT32 CpuTotal;
  UINT32 Reserved;
  UINT64 ProcessorOffset[1];
} MICROCODE_HANDOFF_RECORD;
static_assert(offsetof(MICROCODE_HANDOFF_RECORD, ProcessorOffset) == 24);

EFI_STATUS EFIAPI ProcessorStartupEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI OnPermanentMemory(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                    VOID *Ppi);
EFI_STATUS EFIAPI OnS3SmmInitDone(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                  VOID *Ppi);
EFI_STATUS EFIAPI BistRecordCopy(const EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                 EFI_SEC_PLATFORM_INFORMATION_RECORD2 *PlatformInformationRecord2);
VOID EFIAPI ApSetupProcedure(VOID *Argument);

// The power-management timer block of the host bridge's chipset; FALSE for
// an unknown bridge.
BOOLEAN ProcessorStartupTimerSetup(VOID);

// Where the APs wait between procedures (ApParkHaltLoop unless the image
// sets another mode before the entry runs), and the mode used: MWAIT
// becomes the run loop on a processor without MONITOR/MWAIT.
VOID ProcessorStartupSetParkMode(UINT8 Mode);
UINT8 ProcessorStartupParkMode(BOOLEAN MonitorPresent);

// The MP record of this boot, once set up.
MP_INIT_DATA *ProcessorStartupRecord(VOID);

// Whether the APIC ids need x2APIC mode: 256 processors or more, or an
// initial APIC id above 0xFE.
BOOLEAN X2ApicNeeded(const MP_INIT_DATA *CpuMpData);
// The self-test record: each processor's value from the phase before's
// record (by APIC id) or its own, a status code for a failed one, the HOB,
// and this module's PPI in place of one that is missing or lists fewer
// processors.
VOID CollectBist(MP_INIT_DATA *CpuMpData);
// The microcode hand-off and MP data pointer HOBs.
VOID BuildHandoffHobs(MP_INIT_DATA *CpuMpData);

// Installs the two MP services PPIs over the record.
EFI_STATUS MpServicesInstall(MP_INIT_DATA *CpuMpData);
