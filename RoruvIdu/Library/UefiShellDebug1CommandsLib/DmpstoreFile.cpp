// Building and checking save-file records; nothing here touches a file or a
// variable, so the checks can be tried on any bytes.
#include "DmpstoreFile.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Building and parsing both use this helper over the bytes before a record's last four, so both
// sides agree on what the checksum covers.
UINT32 DmpstoreCrc(const UINT8 *Data, UINTN Size) {
  UINT32 Crc = 0;
  if (EFI_ERROR(gBS->CalculateCrc32((VOID *)Data, Size, &Crc))) {
    return 0;
  }
  return Crc;
}

}  // namespace

BOOLEAN DmpstoreRecordSizesValid(UINT32 NameSize, UINT32 DataSize, UINT64 Remaining, UINT64 *RecordSize) {
  // A NameSize of 2 would be a lone NUL and is refused, 4 is the smallest accepted, and 5 fails as
  // half a character.
  if (NameSize < 2 * sizeof(CHAR16) || (NameSize % sizeof(CHAR16)) != 0) {
    return FALSE;
  }
  // In 64 bits the sum cannot wrap, whatever the two fields hold.
  const UINT64 Size = (UINT64)NameSize + (UINT64)DataSize + kDmpstoreRecordOverhead;
  // A NameSize of 10 with a DataSize of 3 gives 45 bytes. The MAX_UINTN test matters where UINTN
  // is 32 bits wide, since a passing size is used as a UINTN.
  if (Size > Remaining || Size > MAX_UINTN) {
    return FALSE;
  }
  *RecordSize = Size;
  return TRUE;
}

// All checks on the bytes come before the allocation, so no error path has memory to give back,
// and *Node stays NULL on every failure.
EFI_STATUS DmpstoreRecordParse(const UINT8 *Record, UINTN RecordSize, SAVED_VARIABLE_NODE **Node) {
  *Node = NULL;
  ByteReader Reader(Record, RecordSize);
  const UINT32 NameSize = Reader.Le32(0);
  const UINT32 DataSize = Reader.Le32(4);
  UINT64 Expected = 0;
  // The length must match exactly, so spare bytes behind the record are refused too. A match also
  // means at least 36 bytes, which keeps the subtraction below from wrapping.
  if (Reader.Failed() || !DmpstoreRecordSizesValid(NameSize, DataSize, RecordSize, &Expected) ||
      Expected != RecordSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT64 CrcAt = RecordSize - sizeof(UINT32);
  if (Reader.Le32(CrcAt) != DmpstoreCrc(Record, (UINTN)CrcAt)) {
    return EFI_CRC_ERROR;
  }
  ByteReader NameBytes;
  if (!Reader.Sub(kDmpstoreRecordHeader, NameSize, NameBytes)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // A NUL before the end would name another variable than the record holds.
  const UINTN Characters = NameSize / sizeof(CHAR16);
  for (UINTN Index = 0; Index < Characters; Index++) {
    const BOOLEAN Last = Index + 1 == Characters;
    // Being NUL and being last must agree. For "AB", indexes 0 and 1 must be non-zero and index 2
    // must be zero.
    if ((NameBytes.Le16(Index * sizeof(CHAR16)) == 0) != Last) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  EFI_GUID Guid;
  UINT32 Attributes = 0;
  if (!Reader.Read(kDmpstoreRecordHeader + NameSize, Guid) ||
      !Reader.Read(kDmpstoreRecordHeader + NameSize + sizeof(EFI_GUID), Attributes)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Node, name and data share one block in that order, so a single PoolFree releases them all.
  SAVED_VARIABLE_NODE *New = (SAVED_VARIABLE_NODE *)PoolAllocZero(sizeof(SAVED_VARIABLE_NODE) + NameSize + DataSize);
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  New->Signature = kSavedVariableSignature;
  New->Name = (CHAR16 *)(New + 1);
  New->Guid = Guid;
  New->Attributes = Attributes;
  New->DataSize = DataSize;
  New->Data = (UINT8 *)New->Name + NameSize;
  MemCopy(New->Name, Record + kDmpstoreRecordHeader, NameSize);
  MemCopy(New->Data, Record + kDmpstoreRecordHeader + NameSize + sizeof(EFI_GUID) + sizeof(UINT32), DataSize);
  *Node = New;
  return EFI_SUCCESS;
}

UINT8 *DmpstoreRecordBuild(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINT32 DataSize,
                           const UINT8 *Data, UINTN *RecordSize) {
  // StrSize counts the NUL, so "Boot" gives 10 bytes.
  const UINT64 NameSize = StrSize(Name);
  const UINT64 Size = NameSize + DataSize + kDmpstoreRecordOverhead;
  if (NameSize > MAX_UINT32 || Size > MAX_UINTN) {
    return NULL;
  }
  UINT8 *Record = (UINT8 *)PoolAllocZero((UINTN)Size);
  if (Record == NULL) {
    return NULL;
  }
  const UINT32 NameSize32 = (UINT32)NameSize;
  UINT8 *At = Record;
  MemCopy(At, &NameSize32, sizeof(UINT32));
  MemCopy(At + 4, &DataSize, sizeof(UINT32));
  At += kDmpstoreRecordHeader;
  MemCopy(At, Name, (UINTN)NameSize);
  At += NameSize;
  MemCopy(At, &Guid, sizeof(EFI_GUID));
  At += sizeof(EFI_GUID);
  MemCopy(At, &Attributes, sizeof(UINT32));
  At += sizeof(UINT32);
  // With a DataSize of 0 Data is not touched, so it may be NULL then.
  if (DataSize != 0) {
    MemCopy(At, Data, DataSize);
  }
  At += DataSize;
  // The checksum comes last because it covers every field written above.
  const UINT32 Crc = DmpstoreCrc(Record, (UINTN)(Size - sizeof(UINT32)));
  MemCopy(At, &Crc, sizeof(UINT32));
  *RecordSize = (UINTN)Size;
  return Record;
}
