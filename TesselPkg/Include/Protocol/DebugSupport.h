// Debug support protocol (UEFI 2.x, "EFI Debug Support Protocol"): the
// processor hooks a debugger agent installs. Only the fixed part is laid out
// with full types; the context records differ per instruction set.
#pragma once

#include <Uefi.h>

#define EFI_DEBUG_SUPPORT_PROTOCOL_GUID \
  { 0x2755590C, 0x6F3C, 0x42FA, { 0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25 } }
inline constexpr EFI_GUID gEfiDebugSupportProtocolGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID;

// The machine types of the PE image format.
// Fixed underlying type: a driver may hand over any number here.
typedef enum : UINT32 {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x01C2,
  IsaAArch64 = 0xAA64,
  IsaRiscV32 = 0x5032,
  IsaRiscV64 = 0x5064,
  IsaRiscV128 = 0x5128,
  IsaLoongArch32 = 0x6232,
  IsaLoongArch64 = 0x6264,
} EFI_INSTRUCTION_SET_ARCHITECTURE;
static_assert(sizeof(EFI_INSTRUCTION_SET_ARCHITECTURE) == 4);

typedef struct _EFI_DEBUG_SUPPORT_PROTOCOL EFI_DEBUG_SUPPORT_PROTOCOL;
typedef INTN EFI_EXCEPTION_TYPE;

// The system context is a union of pointers to per-architecture records.
typedef VOID *EFI_SYSTEM_CONTEXT;
typedef VOID(EFIAPI *EFI_PERIODIC_CALLBACK)(EFI_SYSTEM_CONTEXT SystemContext);
typedef VOID(EFIAPI *EFI_EXCEPTION_CALLBACK)(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);

typedef EFI_STATUS(EFIAPI *EFI_GET_MAXIMUM_PROCESSOR_INDEX)(EFI_DEBUG_SUPPORT_PROTOCOL *This,
                                                            UINTN *MaxProcessorIndex);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PERIODIC_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                           EFI_PERIODIC_CALLBACK PeriodicCallback);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_EXCEPTION_CALLBACK)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                            EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                            EFI_EXCEPTION_TYPE ExceptionType);
typedef EFI_STATUS(EFIAPI *EFI_INVALIDATE_INSTRUCTION_CACHE)(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                                             VOID *Start, UINT64 Length);

struct _EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_GET_MAXIMUM_PROCESSOR_INDEX GetMaximumProcessorIndex;
  EFI_REGISTER_PERIODIC_CALLBACK RegisterPeriodicCallback;
  EFI_REGISTER_EXCEPTION_CALLBACK RegisterExceptionCallback;
  EFI_INVALIDATE_INSTRUCTION_CACHE InvalidateInstructionCache;
};
EFI_SIZE(EFI_DEBUG_SUPPORT_PROTOCOL, 40, 20);
EFI_LAYOUT(EFI_DEBUG_SUPPORT_PROTOCOL, GetMaximumProcessorIndex, 8, 4);
