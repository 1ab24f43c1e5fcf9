// A bounds-checked view of outside bytes. Every offset and length is checked
// against the bytes that remain with arithmetic that cannot wrap, and values
// are copied out (never cast in place), so unaligned and truncated input is
// only ever a failed read.
#pragma once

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

  // A view of [Offset, Offset + Length); an empty view when out of range.
  bool Sub(uint64_t Offset, uint64_t Length, ByteReader &Out) const {
    if (!Contains(Offset, Length)) {
      return false;
    }
    Out = ByteReader(mData + Offset, (size_t)Length);
    return true;
  }

 private:
  const uint8_t *mData = nullptr;
  size_t mSize = 0;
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
