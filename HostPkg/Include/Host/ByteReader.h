// The one bounds-checked reader of outside bytes (images, variables files,
// HII packages, ...). Every offset and length is checked against the bytes
// that are there with arithmetic that cannot wrap, and values are copied out
// (never cast in place), so unaligned or truncated input is only ever a
// failed read. Two ways to read: at a given offset of the whole view, or from
// a cursor that moves on with every successful read (a failed read leaves it
// where it was).
#pragma once

#include <Base.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Host {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t *Data, size_t Size) : mData(Data), mSize(Data == nullptr ? 0 : Size) {}

  size_t Size() const { return mSize; }
  const uint8_t *Data() const { return mData; }

  // --- At an offset of the whole view --------------------------------------

  // True when [Offset, Offset + Length) lies inside the view.
  bool Contains(uint64_t Offset, uint64_t Length) const {
    return Offset <= mSize && Length <= mSize - Offset;
  }

  template <typename T>
  bool Read(uint64_t Offset, T &Value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!Contains(Offset, sizeof(T))) {
      return false;
    }
    std::memcpy(&Value, mData + Offset, sizeof(T));
    return true;
  }

  // A reader over [Offset, Offset + Length) of the whole view.
  bool Sub(uint64_t Offset, uint64_t Length, ByteReader &Out) const {
    if (!Contains(Offset, Length)) {
      return false;
    }
    Out = ByteReader(mData + Offset, (size_t)Length);
    return true;
  }

  // --- From the cursor ------------------------------------------------------

  size_t Offset() const { return mOffset; }
  size_t Remaining() const { return mSize - mOffset; }

  // Points Bytes at the next Length bytes and moves past them.
  bool Take(size_t Length, const uint8_t *&Bytes) {
    if (Length > Remaining()) {
      return false;
    }
    Bytes = mData + mOffset;
    mOffset += Length;
    return true;
  }

  bool Skip(size_t Length) {
    const uint8_t *Ignored = nullptr;
    return Take(Length, Ignored);
  }

  bool ReadRaw(void *Out, size_t Length) {
    const uint8_t *Bytes = nullptr;
    if (!Take(Length, Bytes)) {
      return false;
    }
    std::memcpy(Out, Bytes, Length);
    return true;
  }

  bool Read8(uint8_t &Value) { return ReadRaw(&Value, 1); }

  bool ReadLe16(uint16_t &Value) {
    const uint8_t *P = nullptr;
    if (!Take(2, P)) {
      return false;
    }
    Value = (uint16_t)(P[0] | P[1] << 8);
    return true;
  }

  bool ReadLe32(uint32_t &Value) {
    const uint8_t *P = nullptr;
    if (!Take(4, P)) {
      return false;
    }
    Value = (uint32_t)P[0] | (uint32_t)P[1] << 8 | (uint32_t)P[2] << 16 | (uint32_t)P[3] << 24;
    return true;
  }

  // A GUID as it lies in memory: three little-endian fields, then eight bytes.
  bool ReadGuid(GUID &Guid) {
    const uint8_t *P = nullptr;
    if (!Take(16, P)) {
      return false;
    }
    Guid.Data1 = (uint32_t)P[0] | (uint32_t)P[1] << 8 | (uint32_t)P[2] << 16 | (uint32_t)P[3] << 24;
    Guid.Data2 = (uint16_t)(P[4] | P[5] << 8);
    Guid.Data3 = (uint16_t)(P[6] | P[7] << 8);
    std::memcpy(Guid.Data4, P + 8, 8);
    return true;
  }

 private:
  const uint8_t *mData = nullptr;
  size_t mSize = 0;
  size_t mOffset = 0;
};

// Range [Start, Start + Length) inside [0, Limit), without wrapping.
constexpr bool RangeInside(uint64_t Start, uint64_t Length, uint64_t Limit) {
  return Start <= Limit && Length <= Limit - Start;
}

// [A, A + LengthA) and [B, B + LengthB) share a byte. Both ranges must
// already be known not to wrap.
constexpr bool RangesOverlap(uint64_t A, uint64_t LengthA, uint64_t B, uint64_t LengthB) {
  return LengthA != 0 && LengthB != 0 && A < B + LengthB && B < A + LengthA;
}

}  // namespace Host
