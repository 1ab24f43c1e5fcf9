// A bounds-checked reader over outside bytes: every read says whether the
// bytes were there, and offsets never wrap.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstring>

namespace Host::Hii {

class ByteReader {
 public:
  ByteReader(const UINT8 *Data, size_t Size) : Data_(Data), Size_(Size) {}

  size_t Remaining() const { return Size_ - Offset_; }
  size_t Offset() const { return Offset_; }

  bool Read8(UINT8 &Value) { return ReadRaw(&Value, 1); }
  bool Read16(UINT16 &Value) {
    UINT8 Bytes[2];
    if (!ReadRaw(Bytes, 2)) return false;
    Value = (UINT16)(Bytes[0] | (Bytes[1] << 8));
    return true;
  }
  bool Read32(UINT32 &Value) {
    UINT8 Bytes[4];
    if (!ReadRaw(Bytes, 4)) return false;
    Value = (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
    return true;
  }
  bool ReadRaw(void *Out, size_t Length) {
    if (Length > Remaining()) return false;
    std::memcpy(Out, Data_ + Offset_, Length);
    Offset_ += Length;
    return true;
  }
  bool Skip(size_t Length) {
    if (Length > Remaining()) return false;
    Offset_ += Length;
    return true;
  }
  // A reader over [Offset, Offset + Length) of the whole span.
  bool Sub(size_t Offset, size_t Length, ByteReader &Out) const {
    if (Offset > Size_ || Length > Size_ - Offset) return false;
    Out = ByteReader(Data_ + Offset, Length);
    return true;
  }

 private:
  const UINT8 *Data_;
  size_t Size_;
  size_t Offset_ = 0;
};

}  // namespace Host::Hii
