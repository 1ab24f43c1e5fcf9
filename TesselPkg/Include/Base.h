// Base types and helpers shared by every build: the X64 and IA32 images,
// the host build of each deliverable, and the host platform itself.
#pragma once

#include <stdint.h>
#include <stddef.h>
#include <stdarg.h>

// ---------------------------------------------------------------------------
// Build identification
// ---------------------------------------------------------------------------
#if defined(__x86_64__) || defined(_M_X64)
#define MDE_CPU_X64 1
#elif defined(__i386__) || defined(_M_IX86)
#define MDE_CPU_IA32 1
#else
#error "unsupported processor"
#endif

// TESSEL_HOST is set by the host toolchains (Linux x86_64 and i386): the same
// sources then run inside the host platform rather than on firmware.

// ---------------------------------------------------------------------------
// Calling convention
// ---------------------------------------------------------------------------
// The Microsoft x64 convention on X64 and the 64-bit host, so one function
// table serves a host program calling a PE32+ image and back; plain cdecl on
// IA32 and on the 32-bit host.
#if defined(MDE_CPU_X64)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI __attribute__((cdecl))
#endif

// The image entry point of a deliverable: the PE builds find it through the
// image header, the host platform by its exported name in the shared object.
#if defined(TESSEL_HOST_ENTRY)
#define EFI_IMAGE_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define EFI_IMAGE_ENTRY extern "C"
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// ---------------------------------------------------------------------------
// Base types
// ---------------------------------------------------------------------------
// The UEFI IA32 ABI aligns 64-bit integers to 8 inside structures; the i386
// Linux ABI aligns them to 4. The explicit alignment keeps every shared layout
// identical between PE32 and the 32-bit host.
// The attribute is given only where it is needed: on the PE targets it would
// also defeat #pragma pack.
#if defined(MDE_CPU_IA32) && !defined(_WIN32)
typedef unsigned long long UINT64 __attribute__((aligned(8)));
typedef long long INT64 __attribute__((aligned(8)));
#else
typedef unsigned long long UINT64;
typedef long long INT64;
#endif
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint8_t UINT8;
typedef int8_t INT8;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef unsigned char BOOLEAN;
typedef void VOID;

#if defined(MDE_CPU_X64)
typedef UINT64 UINTN;
typedef INT64 INTN;
#else
typedef UINT32 UINTN;
typedef INT32 INTN;
#endif

static_assert(sizeof(UINTN) == sizeof(void *), "UINTN must match the pointer size");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is UCS-2");
static_assert(alignof(UINT64) == 8, "UINT64 is 8-aligned in every build");

#define TRUE ((BOOLEAN)(1 == 1))
#define FALSE ((BOOLEAN)(0 == 1))
#ifndef NULL
#define NULL nullptr
#endif

#define MAX_INT8 ((INT8)0x7F)
#define MAX_UINT8 ((UINT8)0xFF)
#define MAX_INT16 ((INT16)0x7FFF)
#define MAX_UINT16 ((UINT16)0xFFFF)
#define MAX_INT32 ((INT32)0x7FFFFFFF)
#define MAX_UINT32 ((UINT32)0xFFFFFFFF)
#define MAX_INT64 ((INT64)0x7FFFFFFFFFFFFFFFULL)
#define MAX_UINT64 ((UINT64)0xFFFFFFFFFFFFFFFFULL)

#if defined(MDE_CPU_X64)
#define MAX_BIT 0x8000000000000000ULL
#define MAX_2_BITS 0xC000000000000000ULL
#define MAX_ADDRESS 0xFFFFFFFFFFFFFFFFULL
#define MAX_INTN ((INTN)0x7FFFFFFFFFFFFFFFULL)
#define MAX_UINTN ((UINTN)0xFFFFFFFFFFFFFFFFULL)
#else
#define MAX_BIT 0x80000000U
#define MAX_2_BITS 0xC0000000U
#define MAX_ADDRESS 0xFFFFFFFFU
#define MAX_INTN ((INTN)0x7FFFFFFF)
#define MAX_UINTN ((UINTN)0xFFFFFFFF)
#endif

#define BIT0 0x00000001u
#define BIT1 0x00000002u
#define BIT2 0x00000004u
#define BIT3 0x00000008u
#define BIT4 0x00000010u
#define BIT5 0x00000020u
#define BIT6 0x00000040u
#define BIT7 0x00000080u
#define BIT8 0x00000100u
#define BIT9 0x00000200u
#define BIT10 0x00000400u
#define BIT11 0x00000800u
#define BIT12 0x00001000u
#define BIT13 0x00002000u
#define BIT14 0x00004000u
#define BIT15 0x00008000u
#define BIT16 0x00010000u
#define BIT31 0x80000000u
#define BIT63 0x8000000000000000ULL

#define SIZE_1KB 0x00000400u
#define SIZE_4KB 0x00001000u
#define SIZE_64KB 0x00010000u
#define SIZE_1MB 0x00100000u

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data4) == 8);

constexpr bool operator==(const GUID &A, const GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (int I = 0; I < 8; I++) {
    if (A.Data4[I] != B.Data4[I]) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Return status
// ---------------------------------------------------------------------------
typedef UINTN RETURN_STATUS;

#define ENCODE_ERROR(StatusCode) ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode) ((RETURN_STATUS)(StatusCode))
#define RETURN_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define RETURN_SUCCESS 0
#define RETURN_LOAD_ERROR ENCODE_ERROR(1)
#define RETURN_INVALID_PARAMETER ENCODE_ERROR(2)
#define RETURN_UNSUPPORTED ENCODE_ERROR(3)
#define RETURN_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define RETURN_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define RETURN_NOT_READY ENCODE_ERROR(6)
#define RETURN_DEVICE_ERROR ENCODE_ERROR(7)
#define RETURN_WRITE_PROTECTED ENCODE_ERROR(8)
#define RETURN_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define RETURN_VOLUME_CORRUPTED ENCODE_ERROR(10)
#define RETURN_VOLUME_FULL ENCODE_ERROR(11)
#define RETURN_NO_MEDIA ENCODE_ERROR(12)
#define RETURN_MEDIA_CHANGED ENCODE_ERROR(13)
#define RETURN_NOT_FOUND ENCODE_ERROR(14)
#define RETURN_ACCESS_DENIED ENCODE_ERROR(15)
#define RETURN_NO_RESPONSE ENCODE_ERROR(16)
#define RETURN_NO_MAPPING ENCODE_ERROR(17)
#define RETURN_TIMEOUT ENCODE_ERROR(18)
#define RETURN_NOT_STARTED ENCODE_ERROR(19)
#define RETURN_ALREADY_STARTED ENCODE_ERROR(20)
#define RETURN_ABORTED ENCODE_ERROR(21)
#define RETURN_ICMP_ERROR ENCODE_ERROR(22)
#define RETURN_TFTP_ERROR ENCODE_ERROR(23)
#define RETURN_PROTOCOL_ERROR ENCODE_ERROR(24)
#define RETURN_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define RETURN_SECURITY_VIOLATION ENCODE_ERROR(26)
#define RETURN_CRC_ERROR ENCODE_ERROR(27)
#define RETURN_END_OF_MEDIA ENCODE_ERROR(28)
#define RETURN_END_OF_FILE ENCODE_ERROR(31)
#define RETURN_INVALID_LANGUAGE ENCODE_ERROR(32)
#define RETURN_COMPROMISED_DATA ENCODE_ERROR(33)
#define RETURN_IP_ADDRESS_CONFLICT ENCODE_ERROR(34)
#define RETURN_HTTP_ERROR ENCODE_ERROR(35)

#define RETURN_WARN_UNKNOWN_GLYPH ENCODE_WARNING(1)
#define RETURN_WARN_DELETE_FAILURE ENCODE_WARNING(2)
#define RETURN_WARN_WRITE_FAILURE ENCODE_WARNING(3)
#define RETURN_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define RETURN_WARN_STALE_DATA ENCODE_WARNING(5)
#define RETURN_WARN_FILE_SYSTEM ENCODE_WARNING(6)
#define RETURN_WARN_RESET_REQUIRED ENCODE_WARNING(7)

// ---------------------------------------------------------------------------
// Records, alignment and signatures
// ---------------------------------------------------------------------------
#define SIGNATURE_16(A, B) ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))

#define OFFSET_OF(TYPE, Field) ((UINTN) offsetof(TYPE, Field))
#define BASE_CR(Record, TYPE, Field) \
  ((TYPE *)((CHAR8 *)(Record) - OFFSET_OF(TYPE, Field)))

#define ALIGN_VALUE(Value, Alignment) \
  ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
#define ALIGN_POINTER(Pointer, Alignment) \
  ((VOID *)(ALIGN_VALUE((UINTN)(Pointer), (Alignment))))
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))

#define MIN(a, b) (((a) < (b)) ? (a) : (b))
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#define ABS(a) (((a) < 0) ? (-(a)) : (a))

// Variable arguments. Every variadic function of the system is EFIAPI, so on
// X64 (PE32+ and host alike) its arguments follow the Microsoft convention and
// the Microsoft va_list is used; IA32 uses the compiler's own.
#if defined(MDE_CPU_X64)
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#define VA_COPY(Dest, Start) __builtin_ms_va_copy(Dest, Start)
#else
typedef va_list VA_LIST;
#define VA_START(Marker, Parameter) va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) va_arg(Marker, TYPE)
#define VA_END(Marker) va_end(Marker)
#define VA_COPY(Dest, Start) va_copy(Dest, Start)
#endif
