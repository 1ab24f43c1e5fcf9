// The configuration variable of one interface, little-endian:
//
//   0      UINT16 checksum: the ones'-complement sum of the whole variable is 0xFFFF
//   2      UINT16 record count N
//   4      N records {UINT16 offset of the data, UINT16 reserved (0), UINT32 size, UINT32 data type}
//   ...    the items' data, packed from the end backwards: the first record's data is last
//
// The records are in data-type order; an item is kept when it is not
// volatile and holds data. The variable is outside input when read back:
// every record must lie inside it and name a data type we have, or the
// whole variable counts as damaged.
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Ip4Config2Impl.h"

namespace {

constexpr UINT32 kHeaderSize = 4;
constexpr UINT32 kRecordSize = 12;
constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

EFI_GUID *ConfigGuid() { return const_cast<EFI_GUID *>(&gEfiIp4Config2ProtocolGuid); }

BOOLEAN ItemKept(const IP4_CONFIG2_DATA_ITEM &Item) {
  return (Item.Flags & DATA_ATTRIB_VOLATILE) == 0 && !EFI_ERROR(Item.Status);
}

void PutLe16(UINT8 *At, UINT16 Value) {
  At[0] = (UINT8)Value;
  At[1] = (UINT8)(Value >> 8);
}
void PutLe32(UINT8 *At, UINT32 Value) {
  PutLe16(At, (UINT16)Value);
  PutLe16(At + 2, (UINT16)(Value >> 16));
}

VOID DeleteVariable(const CHAR16 *Name) { gRT->SetVariable(const_cast<CHAR16 *>(Name), ConfigGuid(), 0, 0, NULL); }

// Every record inside the variable and of a data type we have.
BOOLEAN RecordsFit(const ByteReader &Var) {
  if (!Var.Contains(0, kHeaderSize)) {
    return FALSE;
  }
  UINT16 Count = Var.Le16(2);
  if (!Var.Contains(kHeaderSize, (UINT64)Count * kRecordSize)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT64 At = kHeaderSize + (UINT64)Index * kRecordSize;
    if (!Var.Contains(Var.Le16(At), Var.Le32(At + 4)) || Var.Le32(At + 8) >= Ip4Config2DataTypeMaximum) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

EFI_STATUS Ip4CfgVariableWrite(const CHAR16 *Name, IP4_CONFIG2_STATE *State) {
  UINT32 Count = 0;
  UINT64 Size = kHeaderSize;
  for (const IP4_CONFIG2_DATA_ITEM &Item : State->DataItem) {
    if (ItemKept(Item)) {
      Count++;
      Size += kRecordSize + Item.DataSize;
    }
  }
  // Offsets are 16 bits wide: a variable that cannot hold its own layout is
  // refused, never written with offsets that wrapped.
  if (Size > MAX_UINT16) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Buffer = static_cast<UINT8 *>(PoolAllocZero((UINTN)Size));
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutLe16(Buffer + 2, (UINT16)Count);
  UINT8 *Record = Buffer + kHeaderSize;
  UINTN Heap = (UINTN)Size;
  for (UINT32 Type = 0; Type < Ip4Config2DataTypeMaximum; Type++) {
    const IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Type];
    if (!ItemKept(Item)) {
      continue;
    }
    Heap -= Item.DataSize;
    if (Item.DataSize != 0) {
      MemCopy(Buffer + Heap, Item.Data, Item.DataSize);
    }
    PutLe16(Record, (UINT16)Heap);
    PutLe32(Record + 4, (UINT32)Item.DataSize);
    PutLe32(Record + 8, Type);
    Record += kRecordSize;
  }
  PutLe16(Buffer, (UINT16)~NetBlockSum16(Buffer, (UINT32)Size));
  EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), ConfigGuid(), kAttributes, (UINTN)Size, Buffer);
  PoolFree(Buffer);
  return Status;
}

EFI_STATUS Ip4CfgVariableRead(const CHAR16 *Name, IP4_CONFIG2_STATE *State) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), ConfigGuid(), NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(PoolAlloc(Size)));
  if (Buffer.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), ConfigGuid(), NULL, &Read, Buffer.Get());
  ByteReader Var(Buffer.Get(), Read);
  if (EFI_ERROR(Status) || Read != Size || Read > MAX_UINT32 || NetBlockSum16(Buffer.Get(), (UINT32)Read) != 0xFFFF ||
      !RecordsFit(Var)) {
    DeleteVariable(Name);
    return EFI_NOT_FOUND;
  }

  UINT16 Count = Var.Le16(2);
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT64 At = kHeaderSize + (UINT64)Index * kRecordSize;
    UINT16 Offset = Var.Le16(At);
    UINT32 DataSize = Var.Le32(At + 4);
    UINT32 Type = Var.Le32(At + 8);
    IP4_CONFIG2_DATA_ITEM &Item = State->DataItem[Type];
    // The interface information describes the controller as it is now;
    // nothing stored may stand in for it.
    if (Type == Ip4Config2DataTypeInterfaceInfo) {
      continue;
    }
    if ((Item.Flags & DATA_ATTRIB_SIZE_FIXED) != 0) {
      if (DataSize != Item.DataSize) {
        continue;
      }
      MemCopy(Item.Data, Var.At(Offset, DataSize), DataSize);
    } else {
      if (EFI_ERROR(Ip4CfgItemStore(Item, DataSize, Var.At(Offset, DataSize)))) {
        continue;
      }
    }
    Item.Status = EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}
