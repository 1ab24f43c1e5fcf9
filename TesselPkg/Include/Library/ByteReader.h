// The one bounds-checked reader of outside bytes: firmware volumes, files and
// sections, images, and every later parser of input that came from outside.
//
// Every offset and length is checked against the bytes that are there with
// arithmetic that cannot wrap, and values are copied out byte by byte (never
// cast in place), so unaligned or truncated input is only ever a failed read.
//
// Two ways to read:
//   - at an offset of the whole view (Contains, Read, Le16 ..., Sub), which
//     leaves the cursor alone;
//   - from a cursor that moves on with every successful read (Take, Skip,
//     ReadLe16 ...); a failed read leaves it where it was.
// Every failed read or sub-range also sets a sticky error, so a parser may
// read a run of fields and ask Failed() once; the value-returning reads give
// 0 when they fail.
//
// Freestanding: no standard library, usable in every build.
#pragma once

#include <Base.h>

// [Start, Start + Length) inside [0, Limit), without wrapping.
constexpr BOOLEAN RangeInside(UINT64 Start, UINT64 Length, UINT64 Limit) {
  return Start <= Limit && Length <= Limit - Start;
}

// [A, A + LengthA) and [B, B + LengthB) share a byte. Both ranges must
// already be known not to wrap.
constexpr BOOLEAN RangesOverlap(UINT64 A, UINT64 LengthA, UINT64 B, UINT64 LengthB) {
  return LengthA != 0 && LengthB != 0 && A < B + LengthB && B < A + LengthA;
}

// *Sum = A + B, or FALSE (and *Sum untouched) when that wraps.
constexpr BOOLEAN AddWithoutWrap(UINT64 A, UINT64 B, UINT64 *Sum) {
  if (B > MAX_UINT64 - A) {
    return FALSE;
  }
  *Sum = A + B;
  return TRUE;
}

// *Product = A * B, or FALSE (and *Product untouched) when that wraps.
constexpr BOOLEAN MultiplyWithoutWrap(UINT64 A, UINT64 B, UINT64 *Product) {
  if (A != 0 && B > MAX_UINT64 / A) {
    return FALSE;
  }
  *Product = A * B;
  return TRUE;
}

// Value rounded up to a power-of-two Alignment, or FALSE when that wraps.
constexpr BOOLEAN AlignUpWithoutWrap(UINT64 Value, UINT64 Alignment, UINT64 *Aligned) {
  UINT64 Sum = 0;
  if (!AddWithoutWrap(Value, Alignment - 1, &Sum)) {
    return FALSE;
  }
  *Aligned = Sum & ~(Alignment - 1);
  return TRUE;
}

class ByteReader {
 public:
  constexpr ByteReader() = default;
  ByteReader(const VOID *Data, UINTN Size)
      : mData(static_cast<const UINT8 *>(Data)), mSize(Data == NULL ? 0 : Size) {}

  UINTN Size() const { return mSize; }
  const UINT8 *Data() const { return mData; }

  // TRUE once any read or sub-range of this reader has failed.
  BOOLEAN Failed() const { return mFailed; }

  // --- At an offset of the whole view --------------------------------------

  // True when [Offset, Offset + Length) lies inside the view.
  BOOLEAN Contains(UINT64 Offset, UINT64 Length) const { return RangeInside(Offset, Length, mSize); }

  // Copies a T out of [Offset, Offset + sizeof(T)); FALSE (Value untouched)
  // when it does not lie inside the view. A T is read as the machine lays it
  // out, which for every build of this code is little-endian.
  template <typename T>
  BOOLEAN Read(UINT64 Offset, T &Value) const {
    static_assert(__is_trivially_copyable(T));
    if (!Contains(Offset, sizeof(T))) {
      Fail();
      return FALSE;
    }
    CopyOut(&Value, mData + Offset, sizeof(T));
    return TRUE;
  }

  // The field at Offset, or 0 (and the sticky error) outside the view.
  UINT8 Le8(UINT64 Offset) const { return static_cast<UINT8>(LeAt(Offset, 1)); }
  UINT16 Le16(UINT64 Offset) const { return static_cast<UINT16>(LeAt(Offset, 2)); }
  UINT32 Le32(UINT64 Offset) const { return static_cast<UINT32>(LeAt(Offset, 4)); }
  UINT64 Le64(UINT64 Offset) const { return LeAt(Offset, 8); }
  // The three-byte size field of volume files and sections.
  UINT32 Le24(UINT64 Offset) const { return static_cast<UINT32>(LeAt(Offset, 3)); }

  // A reader over [Offset, Offset + Length) of the whole view; FALSE (Out
  // untouched) when the range does not lie inside it.
  BOOLEAN Sub(UINT64 Offset, UINT64 Length, ByteReader &Out) const {
    if (!Contains(Offset, Length)) {
      Fail();
      return FALSE;
    }
    Out = ByteReader(mData + Offset, static_cast<UINTN>(Length));
    return TRUE;
  }

  // The same, as a value: an empty reader that has already failed when the
  // range does not lie inside the view.
  ByteReader Sub(UINT64 Offset, UINT64 Length) const {
    ByteReader Out;
    if (!Sub(Offset, Length, Out)) {
      Out.mFailed = TRUE;
    }
    return Out;
  }

  // The address of Offset in the view, when [Offset, Offset + Length) lies
  // inside it; NULL otherwise. For handing a checked range to code that
  // wants a pointer (a name, a data buffer), not for casting headers.
  const UINT8 *At(UINT64 Offset, UINT64 Length) const {
    if (!Contains(Offset, Length)) {
      Fail();
      return NULL;
    }
    return mData + Offset;
  }

  // --- From the cursor ------------------------------------------------------

  UINTN Offset() const { return mOffset; }
  UINTN Remaining() const { return mSize - mOffset; }

  // Points Bytes at the next Length bytes and moves past them.
  BOOLEAN Take(UINT64 Length, const UINT8 *&Bytes) {
    if (Length > Remaining()) {
      Fail();
      return FALSE;
    }
    Bytes = mData + mOffset;
    mOffset += static_cast<UINTN>(Length);
    return TRUE;
  }

  BOOLEAN Skip(UINT64 Length) {
    const UINT8 *Ignored = NULL;
    return Take(Length, Ignored);
  }

  BOOLEAN ReadRaw(VOID *Out, UINT64 Length) {
    const UINT8 *Bytes = NULL;
    if (!Take(Length, Bytes)) {
      return FALSE;
    }
    CopyOut(Out, Bytes, static_cast<UINTN>(Length));
    return TRUE;
  }

  BOOLEAN Read8(UINT8 &Value) { return ReadLe(Value); }
  BOOLEAN ReadLe16(UINT16 &Value) { return ReadLe(Value); }
  BOOLEAN ReadLe32(UINT32 &Value) { return ReadLe(Value); }
  BOOLEAN ReadLe64(UINT64 &Value) { return ReadLe(Value); }

  // A GUID as it lies in memory: three little-endian fields, then eight bytes.
  BOOLEAN ReadGuid(GUID &Guid) {
    if (Remaining() < 16) {
      Fail();
      return FALSE;
    }
    UINT32 Data1 = 0;
    UINT16 Data2 = 0, Data3 = 0;
    ReadLe32(Data1);
    ReadLe16(Data2);
    ReadLe16(Data3);
    Guid.Data1 = Data1;
    Guid.Data2 = Data2;
    Guid.Data3 = Data3;
    return ReadRaw(Guid.Data4, 8);
  }

 private:
  static void CopyOut(VOID *To, const UINT8 *From, UINTN Length) {
    UINT8 *Bytes = static_cast<UINT8 *>(To);
    for (UINTN I = 0; I < Length; I++) {
      Bytes[I] = From[I];
    }
  }

  // Width bytes at Offset as a little-endian number, or 0 outside the view.
  UINT64 LeAt(UINT64 Offset, UINTN Width) const {
    if (!Contains(Offset, Width)) {
      Fail();
      return 0;
    }
    UINT64 Value = 0;
    for (UINTN I = Width; I > 0; I--) {
      Value = (Value << 8) | mData[Offset + I - 1];
    }
    return Value;
  }

  template <typename T>
  BOOLEAN ReadLe(T &Value) {
    if (Remaining() < sizeof(T)) {
      Fail();
      return FALSE;
    }
    Value = static_cast<T>(LeAt(mOffset, sizeof(T)));
    mOffset += sizeof(T);
    return TRUE;
  }

  // The error is a fact about the input, not a change of what is read, so
  // reads that leave the view mark it even through a const reader.
  void Fail() const { mFailed = TRUE; }

  const UINT8 *mData = NULL;
  UINTN mSize = 0;
  UINTN mOffset = 0;
  mutable BOOLEAN mFailed = FALSE;
};
