// Offered by the phase before: the built-in self-test result of each
// processor.
#pragma once

#include <Pi/PiPeiCis.h>

// Two PPIs report processor self-test health: one fills a single record, the other a counted list
// that names each processor by its location. Both write into a caller's buffer whose size travels
// by pointer, and both express health in the same 32-bit flags.
#define EFI_SEC_PLATFORM_INFORMATION_GUID {0x6F8C2B35, 0xFEF4, 0x448D, {0x82, 0x56, 0xE1, 0x1B, 0x19, 0xD6, 0x10, 0x77}}
#define EFI_SEC_PLATFORM_INFORMATION2_GUID {0x9E9F374B, 0x8F16, 0x4230, {0x98, 0x24, 0x58, 0x46, 0xEE, 0x76, 0x6A, 0x97}}

typedef union {
  // The widths add up to 32 (2+1+13+1+1+1+1+12), so the fields cover Uint32 exactly; a changed
  // width must be balanced in a reserved field.
  struct {
    UINT32 Status : 2;
    UINT32 Tested : 1;
    UINT32 Reserved1 : 13;
    UINT32 VirtualMemoryUnavailable : 1;
    UINT32 Ia32ExecutionUnavailable : 1;
    UINT32 FloatingPointUnavailable : 1;
    UINT32 MiscFeaturesUnavailable : 1;
    UINT32 Reserved2 : 12;
  } Bits;
  UINT32 Uint32;
} EFI_HEALTH_FLAGS;

typedef EFI_HEALTH_FLAGS EFI_SEC_PLATFORM_INFORMATION_RECORD;

typedef EFI_STATUS(EFIAPI *EFI_SEC_PLATFORM_INFORMATION)(const EFI_PEI_SERVICES **PeiServices, UINT64 *StructureSize,
                                                         EFI_SEC_PLATFORM_INFORMATION_RECORD *Record);

typedef struct {
  EFI_SEC_PLATFORM_INFORMATION PlatformInformation;
} EFI_SEC_PLATFORM_INFORMATION_PPI;

typedef struct {
  UINT32 CpuLocation;
  EFI_SEC_PLATFORM_INFORMATION_RECORD InfoRecord;
} EFI_SEC_PLATFORM_INFORMATION_CPU;

typedef struct {
  UINT32 NumberOfCpus;
  // Declared with one element but sized by NumberOfCpus: four processors take 4 + 4 * 8 = 36
  // bytes, while sizeof counts just one entry.
  EFI_SEC_PLATFORM_INFORMATION_CPU CpuInstance[1];
} EFI_SEC_PLATFORM_INFORMATION_RECORD2;

typedef struct _EFI_SEC_PLATFORM_INFORMATION2_PPI EFI_SEC_PLATFORM_INFORMATION2_PPI;

typedef EFI_STATUS(EFIAPI *EFI_SEC_PLATFORM_INFORMATION2)(const EFI_PEI_SERVICES **PeiServices,
                                                          UINT64 *StructureSize,
                                                          EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record);

struct _EFI_SEC_PLATFORM_INFORMATION2_PPI {
  EFI_SEC_PLATFORM_INFORMATION2 PlatformInformation2;
};
