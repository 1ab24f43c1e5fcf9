// Values at any byte address, byte order, and GUIDs built on them. The
// byte copies are what the compiler turns into single loads and stores on
// x86; they also keep alignment and aliasing rules out of the picture.
#include "BaseLibInternal.h"

namespace {

// Reads and writes integers at any byte address through fixed-size copies, and builds the GUID
// operations on top as two 8-byte halves. The Unchecked functions go straight to LoadAt and
// StoreAt, while the plain ones first assert that the pointer is not NULL and then fall back to a
// harmless result. CompareGuid and GuidCopy use the checked functions and so inherit their NULL
// handling. The byte swaps work on values alone and touch no memory.
template <typename T>
T LoadAt(const VOID *Buffer) {
  T Value;
  __builtin_memcpy(&Value, Buffer, sizeof(Value));
  return Value;
}

template <typename T>
T StoreAt(VOID *Buffer, T Value) {
  __builtin_memcpy(Buffer, &Value, sizeof(Value));
  return Value;
}

}  // namespace

UINT16 LoadUnaligned16Unchecked(const VOID *Buffer) { return LoadAt<UINT16>(Buffer); }
UINT32 LoadUnaligned32Unchecked(const VOID *Buffer) { return LoadAt<UINT32>(Buffer); }
UINT64 LoadUnaligned64Unchecked(const VOID *Buffer) { return LoadAt<UINT64>(Buffer); }
// T is deduced from Value, so the parameter type alone decides how many bytes are written.
UINT16 StoreUnaligned16Unchecked(VOID *Buffer, UINT16 Value) { return StoreAt(Buffer, Value); }
UINT32 StoreUnaligned32Unchecked(VOID *Buffer, UINT32 Value) { return StoreAt(Buffer, Value); }
UINT64 StoreUnaligned64Unchecked(VOID *Buffer, UINT64 Value) { return StoreAt(Buffer, Value); }

UINT16 LoadUnaligned16(const VOID *Buffer) {
  ASSERT(Buffer != ((void *) 0));
  // The pointer is tested again because execution may continue after a failed ASSERT; the result
  // is then 0.
  return Buffer == NULL ? 0 : LoadAt<UINT16>(Buffer);
}

UINT32 LoadUnaligned32(const VOID *Buffer) {
  ASSERT(Buffer != ((void *) 0));
  return Buffer == NULL ? 0 : LoadAt<UINT32>(Buffer);
}

UINT64 LoadUnaligned64(const VOID *Buffer) {
  ASSERT(Buffer != ((void *) 0));
  return Buffer == NULL ? 0 : LoadAt<UINT64>(Buffer);
}

UINT16 StoreUnaligned16(VOID *Buffer, UINT16 Value) {
  ASSERT(Buffer != ((void *) 0));
  // With a NULL Buffer nothing is stored, yet Value is returned as on success.
  return Buffer == NULL ? Value : StoreAt(Buffer, Value);
}

UINT32 StoreUnaligned32(VOID *Buffer, UINT32 Value) {
  ASSERT(Buffer != ((void *) 0));
  return Buffer == NULL ? Value : StoreAt(Buffer, Value);
}

UINT64 StoreUnaligned64(VOID *Buffer, UINT64 Value) {
  ASSERT(Buffer != ((void *) 0));
  return Buffer == NULL ? Value : StoreAt(Buffer, Value);
}

// The shift is done in int, so 0x1122 gives 0x112211 and the cast cuts it to 0x2211.
UINT16 ByteSwap16(UINT16 Value) { return (UINT16)((Value << 8) | (Value >> 8)); }

UINT32 ByteSwap32(UINT32 Value) {
  // For 0x11223344 the four terms are 0x44000000, 0x00330000, 0x2200 and 0x11.
  return (Value << 24) | ((Value & 0xFF00u) << 8) | ((Value >> 8) & 0xFF00u) | (Value >> 24);
}

UINT64 ByteSwap64(UINT64 Value) {
  // Each half is swapped and the halves change places. The cast must come before the shift, as a
  // 32-bit value cannot be shifted by 32.
  return ((UINT64)ByteSwap32((UINT32)Value) << 32) | ByteSwap32((UINT32)(Value >> 32));
}

namespace {

// The second half of a GUID, keeping a NULL GUID NULL for the assertions.
template <typename T>
T *UpperHalf(T *Guid) {
  // Without the test a NULL GUID would become address 8, which the checked functions would not
  // recognise as NULL.
  return Guid == NULL ? NULL : (T *)((UINTN)Guid + 8);
}

}  // namespace

BOOLEAN CompareGuid(const GUID *Guid1, const GUID *Guid2) {
  // All four loads run before the comparison, so a NULL GUID asserts twice, once for each half,
  // and is compared as zeros.
  UINT64 Low1 = LoadUnaligned64(Guid1);
  UINT64 Low2 = LoadUnaligned64(Guid2);
  UINT64 High1 = LoadUnaligned64(UpperHalf(Guid1));
  UINT64 High2 = LoadUnaligned64(UpperHalf(Guid2));
  return (Low1 == Low2 && High1 == High2) ? TRUE : FALSE;
}

GUID *GuidCopy(GUID *Destination, const GUID *Source) {
  // The lower half is stored before the upper half is read, so Destination must not overlap the
  // upper half of Source unless both are the same GUID.
  StoreUnaligned64(Destination, LoadUnaligned64(Source));
  StoreUnaligned64(UpperHalf(Destination), LoadUnaligned64(UpperHalf(Source)));
  return Destination;
}

GUID *GuidCopyUnchecked(GUID *Destination, const GUID *Source) {
  StoreUnaligned64Unchecked(Destination, LoadUnaligned64Unchecked(Source));
  // The offset is added without a NULL test, so both pointers must be valid for 16 bytes.
  StoreUnaligned64Unchecked((UINT8 *)Destination + 8, LoadUnaligned64Unchecked((const UINT8 *)Source + 8));
  return Destination;
}
