// The multi-processor services of the early phase: the PI PPI and the
// tree's own one, which drops the services-table argument and adds
// RunOnAllCpus.
#pragma once

#include <Library/MpInitLib.h>
#include <Pi/PiPeiCis.h>

#define EFI_PEI_MP_SERVICES_PPI_GUID \
  {0xEE16160A, 0xE8BE, 0x47A6, {0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A}}
// The interface has a GUID of its own because its members take different arguments: a lookup by
// the PI GUID must never hand out this layout.
#define MP_SERVICES_EXT_PPI_GUID \
  {0x5CB9CB3D, 0x31A4, 0x480C, {0x94, 0x98, 0x29, 0xD2, 0x69, 0xBA, 0xCF, 0xBA}}

typedef struct _EFI_PEI_MP_SERVICES_PPI EFI_PEI_MP_SERVICES_PPI;
// The member order is a binary contract: modules built separately call a service by its slot in
// this table, so members may not be moved, inserted or removed. Its address goes back in as This
// with each call.
struct _EFI_PEI_MP_SERVICES_PPI {
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, UINTN *NumberOfProcessors,
   UINTN *NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI *GetProcessorInfo)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber,
   EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI *StartupAllAPs)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, EFI_AP_PROCEDURE Procedure,
   BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument);
  EFI_STATUS(EFIAPI *StartupThisAP)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, EFI_AP_PROCEDURE Procedure,
   UINTN ProcessorNumber, UINTN TimeoutInMicroseconds, VOID *ProcedureArgument);
  EFI_STATUS(EFIAPI *SwitchBSP)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI *EnableDisableAP)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableAP,
   UINT32 *HealthFlag);
  EFI_STATUS(EFIAPI *WhoAmI)
  (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, UINTN *ProcessorNumber);
};

typedef struct _MP_SERVICES_EXT_PPI MP_SERVICES_EXT_PPI;
// The first seven slots match the PI table in order, but each call lacks the leading PeiServices
// argument. A pointer to one table must therefore not be cast to the other: every argument would
// arrive one place off.
struct _MP_SERVICES_EXT_PPI {
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)
  (MP_SERVICES_EXT_PPI *This, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI *GetProcessorInfo)
  (MP_SERVICES_EXT_PPI *This, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI *StartupAllAPs)
  (MP_SERVICES_EXT_PPI *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
   VOID *ProcedureArgument);
  EFI_STATUS(EFIAPI *StartupThisAP)
  (MP_SERVICES_EXT_PPI *This, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
   VOID *ProcedureArgument);
  EFI_STATUS(EFIAPI *SwitchBSP)(MP_SERVICES_EXT_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI *EnableDisableAP)
  (MP_SERVICES_EXT_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32 *HealthFlag);
  EFI_STATUS(EFIAPI *WhoAmI)(MP_SERVICES_EXT_PPI *This, UINTN *ProcessorNumber);
  // There is no SingleThread argument here, unlike StartupAllAPs, so a caller cannot ask for one
  // processor at a time and should pass a Procedure that can run on several at once.
  EFI_STATUS(EFIAPI *RunOnAllCpus)
  (MP_SERVICES_EXT_PPI *This, EFI_AP_PROCEDURE Procedure, UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument);
};

// Both PPIs with the record they serve, and the descriptor list that
// installs them together. Members find the record from This, so the block
// must stay where it was filled for as long as the PPIs are installed.
typedef struct {
  // Each record pointer follows its interface directly, so it lies at a fixed distance from This.
  // With 8-byte pointers Pi is at 0, PiRecord at 56, Ext at 64 and ExtRecord at 128; changing the
  // order of these four moves the records away from their interfaces.
  EFI_PEI_MP_SERVICES_PPI Pi;
  MP_INIT_DATA *PiRecord;
  MP_SERVICES_EXT_PPI Ext;
  MP_INIT_DATA *ExtRecord;
  // One descriptor for each PPI. A PEI descriptor list ends at the entry that carries the
  // terminate flag, so the second one has to carry it.
  EFI_PEI_PPI_DESCRIPTOR Descriptors[2];
} MP_SERVICES_PPIS;

VOID MpServicesPpisInit(MP_SERVICES_PPIS *Ppis, MP_INIT_DATA *CpuMpData);

static_assert(sizeof(EFI_PEI_MP_SERVICES_PPI) == 7 * sizeof(VOID *));
// The size alone would not show that the last member had changed places with another, so its slot
// is pinned too: 6 * 8 = 48 in a 64-bit build, 24 in a 32-bit one.
static_assert(offsetof(EFI_PEI_MP_SERVICES_PPI, WhoAmI) == 6 * sizeof(VOID *));
static_assert(sizeof(MP_SERVICES_EXT_PPI) == 8 * sizeof(VOID *));
static_assert(offsetof(MP_SERVICES_EXT_PPI, RunOnAllCpus) == 7 * sizeof(VOID *));
