// The lock boxes the driver phase leaves for an S3 resume: the page that
// holds them, one table entry, and the records the named boxes point at.
// Written by whoever saves before sleeping, read by the resume.
#pragma once

#include <Uefi.h>

#define LOCK_BOX_STORAGE_ADDRESS 0x806000u
#define LOCK_BOX_STORAGE_SIZE 0x1000u
#define LOCK_BOX_STORAGE_SIGNATURE 0x5347424Cu
#define LOCK_BOX_TABLE_START 0x80600Cu
#define LOCK_BOX_TABLE_END 0x806FDCu

#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 0x1u

// 8 bytes: the address of the ACPI S3 context. The same GUID names the SMM
// resume-state HOB.
#define ACPI_S3_CONTEXT_LOCK_BOX_GUID {0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}}
// Restored in place.
#define ACPI_VARIABLE_LOCK_BOX_GUID {0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}}
// 8 bytes: the address of the boot-script executor record.
#define BOOT_SCRIPT_EXECUTOR_VARIABLE_LOCK_BOX_GUID \
  {0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}}
// The executor's code, restored in place.
#define BOOT_SCRIPT_EXECUTOR_CODE_LOCK_BOX_GUID {0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}}

#pragma pack(push, 1)
struct LOCK_BOX_ENTRY {
  EFI_GUID Guid;
  UINT64 HomeAddress;
  UINT64 SavedAddress;
  UINT32 Length;
  UINT64 Flags;
};
struct ACPI_S3_CONTEXT {
  UINT64 AcpiFacsTable;
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
  UINT64 S3DebugBufferAddress;
};
struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  UINT64 BootScriptExecutorEntrypoint;
};
#pragma pack(pop)
static_assert(sizeof(LOCK_BOX_ENTRY) == 44);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, HomeAddress) == 16);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, SavedAddress) == 24);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, Length) == 32);
static_assert(__builtin_offsetof(LOCK_BOX_ENTRY, Flags) == 36);
static_assert((LOCK_BOX_TABLE_END - LOCK_BOX_TABLE_START) / sizeof(LOCK_BOX_ENTRY) == 92);
static_assert(sizeof(ACPI_S3_CONTEXT) == 48);
