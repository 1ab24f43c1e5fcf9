// MachineEarlyInit's state and its parts: the plan of memory (pure
// arithmetic, tested on the host), memory detection and the HOBs, Xen, and
// the platform set-up.
#pragma once

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Pi/PiHob.h>
#include <Pi/PiPeiCis.h>

#define MACHINE_NAME "MachineEarlyInit"

#define HOST_BRIDGE_I440FX 0x1237
#define HOST_BRIDGE_Q35 0x29C0
#define Q35_PCIEXBAR_BASE 0xB0000000ULL
#define Q35_PCIEXBAR_SIZE 0x10000000ULL
#define SIZE_1GB_ 0x40000000ULL
#define BASE_4GB_ 0x100000000ULL

// Configuration tokens of the early database that this module sets.
enum : UINTN {
  kTokenS3Supported = 1,
  kTokenVariableStoreReserve = 2,
  kTokenXenPlatform = 3,
  kTokenPropertiesTableEnable = 4,
  kTokenMemEncryptionMask = 5,
  kTokenSetNxForStack = 6,
  kTokenSevPolicy = 7,
  kTokenBootCpuCount = 8,
  kTokenMaxCpuCount = 9,
  kTokenHostBridgeDevId = 10,
  kTokenPciPortBase = 11,
  kTokenPciPortSize = 12,
  kTokenPci32Base = 13,
  kTokenPci32Size = 14,
  kTokenPci64Base = 15,
  kTokenPci64Size = 16,
};

struct MachineState {
  UINT32 BootMode;
  BOOLEAN S3Supported;
  BOOLEAN XenDetected;
  UINT32 XenLeaf;
  UINT16 HostBridgeDevId;
  UINT8 PhysMemAddressWidth;
  UINT32 QemuUc32Base;
  UINT32 MaxCpuCount;
  UINT32 S3ReservedBase;
  UINT32 S3ReservedSize;
  UINT64 FeatureControlValue;
};
extern MachineState mMachine;
// Where the Xen HVM information record lies (0x1000; a host test points it
// at a record of its own).
extern UINTN mXenHvmInfoAddress;

EFI_STATUS MachineEarlyInitEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// ---- the plan (MemoryPlan.cpp): no hardware, no services.

// "opt/kiva/X-PciMmio64Mb": blanks and tabs, leading zeros, then decimal
// digits up to the first non-digit. A size in MB that would not fit the
// 48-bit space (2^28 MB or more) is refused: FALSE.
BOOLEAN MachineParsePciMmio64Mb(const CHAR8 *Text, UINTN Length, UINT64 *SizeMb);
// Index of the highest set bit, plus 1 when not a power of two, at least 36.
UINT8 MachineAddressWidth(UINT64 FirstNonAddress);
// The 64-bit aperture after FirstNonAddress: size rounded up to 1 GB, base
// rounded up to 1 GB and aligned to the largest power of two not above the
// size. FALSE when it would pass the 48-bit space.
BOOLEAN MachinePci64Aperture(UINT64 FirstNonAddress, UINT64 Size, UINT64 *Base, UINT64 *RoundedSize);
// Bytes of permanent memory the X64 page tables of a width need beside the
// 64 MB of the phase's own use.
UINT64 MachinePeiMemoryCap(UINT8 Width);
// The 32-bit PCI hole's base on i440FX: 4 GB less the largest power of two
// not above the space between low RAM and 4 GB.
UINT32 MachineUc32Base(UINT32 LowRamTop);
// The permanent memory inside [0x1400000, LowRamTop) with at most Cap
// bytes, from the top. FALSE when there is none.
BOOLEAN MachinePermanentMemory(UINT32 LowRamTop, UINT64 Cap, UINT64 *Base, UINT64 *Length);

// ---- services and hardware (MemDetect.cpp, Platform.cpp, Xen.cpp).
UINT8 CmosRead8(UINT8 Index);
VOID CmosWrite8(UINT8 Index, UINT8 Value);
UINT32 CmosLowMemorySize(VOID);
UINT64 CmosHighMemorySize(VOID);

VOID PcdSetBoolByToken(UINTN Token, BOOLEAN Value);
VOID PcdSet16ByToken(UINTN Token, UINT16 Value);
VOID PcdSet32ByToken(UINTN Token, UINT32 Value);
VOID PcdSet64ByToken(UINTN Token, UINT64 Value);
UINT32 PcdGet32ByToken(UINTN Token);
UINT64 PcdGet64ByToken(UINTN Token);

VOID MakeResourceHob(EFI_RESOURCE_TYPE Type, EFI_RESOURCE_ATTRIBUTE_TYPE Attributes, UINT64 Start, UINT64 Length);
VOID AddRamResourceHob(UINT64 Base, UINT64 Size);
VOID AddMmioResourceHob(UINT64 Base, UINT64 Size);
VOID AddReservedResourceHob(UINT64 Base, UINT64 Size);
VOID MakeGuidHobWithData(const EFI_GUID &Guid, const VOID *Data, UINTN Length);

EFI_STATUS ScanOrAdd64BitE820Ram(UINT64 *MaxAddress);
UINT64 GetFirstNonAddress(VOID);
VOID MaxCpuCountInitialization(VOID);
VOID PublishPeiMemory(VOID);
VOID QemuUc32BaseInitialization(VOID);
VOID QemuInitializeRam(VOID);
VOID PublishMemoryMap(VOID);

BOOLEAN XenDetect(VOID);
VOID XenPublishRam(VOID);
VOID XenInitialize(VOID);

VOID MiscInitialization(VOID);
VOID InstallClearCacheCallback(VOID);
VOID InstallFeatureControlCallback(VOID);
