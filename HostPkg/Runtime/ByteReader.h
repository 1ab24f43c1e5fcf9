// A bounds-checked reader over bytes that came from outside (a file). Every
// read either takes bytes that are there or fails and leaves the position
// where it was; no offset arithmetic can wrap.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstring>

namespace Host::Runtime {

class ByteReader {
 public:
  ByteReader(const UINT8 *Data, size_t Size) : Data_(Data), Size_(Data == nullptr ? 0 : Size) {}

  size_t Remaining() const { return Size_ - Offset_; }
  size_t Offset() const { return Offset_; }

  // Points Bytes at the next Length bytes and moves past them.
  bool Take(size_t Length, const UINT8 *&Bytes) {
    if (Length > Remaining()) {
      return false;
    }
    Bytes = Data_ + Offset_;
    Offset_ += Length;
    return true;
  }

  bool ReadLe32(UINT32 &Value) {
    const UINT8 *P = nullptr;
    if (!Take(4, P)) {
      return false;
    }
    Value = (UINT32)P[0] | (UINT32)P[1] << 8 | (UINT32)P[2] << 16 | (UINT32)P[3] << 24;
    return true;
  }

  bool ReadLe16(UINT16 &Value) {
    const UINT8 *P = nullptr;
    if (!Take(2, P)) {
      return false;
    }
    Value = (UINT16)(P[0] | P[1] << 8);
    return true;
  }

  // A GUID as it lies in memory in UEFI: three little-endian fields, then
  // eight bytes.
  bool ReadGuid(EFI_GUID &Guid) {
    if (Remaining() < 16) {
      return false;
    }
    UINT32 Data1 = 0;
    UINT16 Data2 = 0, Data3 = 0;
    const UINT8 *Tail = nullptr;
    ReadLe32(Data1);
    ReadLe16(Data2);
    ReadLe16(Data3);
    Take(8, Tail);
    Guid.Data1 = Data1;
    Guid.Data2 = Data2;
    Guid.Data3 = Data3;
    std::memcpy(Guid.Data4, Tail, 8);
    return true;
  }

 private:
  const UINT8 *Data_;
  size_t Size_;
  size_t Offset_ = 0;
};

}  // namespace Host::Runtime
