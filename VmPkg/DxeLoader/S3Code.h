// What the DXE-loader stand-in leaves in low memory for an S3 cycle: the
// waking stub an operating system would own, and the boot-script executor
// the driver phase would save. Both run at fixed addresses below 64 KB, so
// that real mode and the 16-bit descriptors of the resume reach them.
//
//   0x9000  waking stub: the 16-bit vector at its start (CS 0x900, IP 0),
//           the 32-bit vector at VmS3Wake32Offset
//   0x9800  WAKE_DATA, filled in by the stand-in before it sleeps
//   0x9F00  top of the stub's stack
//   0x9FF0  the mark of a reset made with a stale S3 flag
//   0xA000  executor: its entry at the start, written back in place by the
//           resume (the stand-in leaves this copy spoiled)
//   0xB000  SMM's resume code, when asked for: its 32-bit entry at the
//           start, its long-mode entry at VmS3Smm64
//   0xB800  the SMM S3 resume state it is entered by
//   0xC000  its stack, up to 0xD000
//   0x10000 identity page tables of 4 GB for its long mode (6 pages)
//   0x38000 the SMI entry of the default SMBASE: a lone RSM, as the SMM
//           handler the resume's SMIs reach
#pragma once
#include <Uefi.h>

#define VM_S3_WAKE_BASE 0x9000u
#define VM_S3_WAKE_DATA 0x9800u
#define VM_S3_STALE_MARK 0x9FF0u
#define VM_S3_EXEC_BASE 0xA000u
#define VM_S3_EXEC_LIMIT 0xF00u

#define VM_S3_SMM_BASE 0xB000u
#define VM_S3_SMM_STATE 0xB800u
#define VM_S3_SMM_STACK 0xC000u
#define VM_S3_SMM_STACK_SIZE 0x1000u
#define VM_S3_SMM_PAGES 0x10000u
#define VM_S3_SMI_ENTRY 0x38000u

#define VM_S3_BOX_CHECKS 4

// Read and written by the stub (offsets fixed in its code).
struct WAKE_DATA {
  UINT32 Pm1aCnt;  // 0x00 the I/O port of PM1a_CNT
  UINT32 Cycles;   // 0x04 resumes asked for
  UINT32 Done;     // 0x08 resumes so far
  UINT32 BoxCount; // 0x0C entries of Box in use
  struct {
    UINT32 Home;       // the in-place lock box's home,
    UINT32 Reference;  // a copy of what it must hold there,
    UINT32 Length;     // and its length
    UINT32 Reserved;
  } Box[VM_S3_BOX_CHECKS];  // 0x10
  UINT32 EntryCr0;   // 0x50 CR0 as the stub was entered
  UINT32 EntryKind;  // 0x54 16 or 32: which vector
  // When SpoilAt is not 0, the stub writes these 8 bytes there before it
  // sleeps again: what an operating system may do to the lock-box page.
  UINT32 SpoilAt;     // 0x58
  UINT32 Spoil[2];    // 0x5C
};
static_assert(sizeof(WAKE_DATA) == 0x64);
static_assert(__builtin_offsetof(WAKE_DATA, EntryCr0) == 0x50);

extern "C" const UINT8 VmS3WakeStart[] __asm__("VmS3WakeStart");
extern "C" const UINT8 VmS3WakeEnd[] __asm__("VmS3WakeEnd");
extern "C" const UINT8 VmS3Wake32[] __asm__("VmS3Wake32");
extern "C" const UINT8 VmS3ExecStart[] __asm__("VmS3ExecStart");
extern "C" const UINT8 VmS3ExecEnd[] __asm__("VmS3ExecEnd");
extern "C" const UINT8 VmS3SmmStart[] __asm__("VmS3SmmStart");
extern "C" const UINT8 VmS3SmmEnd[] __asm__("VmS3SmmEnd");
extern "C" const UINT8 VmS3Smm64[] __asm__("VmS3Smm64");
