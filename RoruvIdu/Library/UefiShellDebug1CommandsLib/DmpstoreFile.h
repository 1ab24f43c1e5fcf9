// The save file of dmpstore: a run of variable records, each
//
//   +0                 UINT32 NameSize   bytes of the name, its NUL included
//   +4                 UINT32 DataSize
//   +8                 name, UCS-2, NUL-terminated
//   +8 + NameSize      EFI_GUID vendor
//   +24 + NameSize     UINT32 attributes
//   +28 + NameSize     data
//   +28 + N + D        UINT32 CRC-32 of everything before it in the record
//
// little-endian, with no header and no padding between records.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>

constexpr UINT64 kDmpstoreRecordOverhead = 32;
constexpr UINT64 kDmpstoreRecordHeader = 8;

// One record read from a file and checked, as it will be set. Name and
// Data point into the same allocation, behind the node.
struct SAVED_VARIABLE_NODE {
  UINT32 Signature;
  CHAR16 *Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT32 DataSize;
  UINT8 *Data;
  LIST_LINK Link;
};
constexpr UINT32 kSavedVariableSignature = 0x7373645F;  // "_dss"

// Checks the two sizes at the front of a record against Remaining, the
// bytes of the file from the record's start: the name must be at least one
// character and its NUL, of whole characters, and the record must fit.
// On success *RecordSize is the record's whole length.
BOOLEAN DmpstoreRecordSizesValid(UINT32 NameSize, UINT32 DataSize, UINT64 Remaining, UINT64 *RecordSize);

// Checks a whole record (Record, RecordSize bytes, sizes already valid):
// the CRC, and a name whose only NUL is its last character. On success
// *Node is a new pool node with copies of the fields; the caller frees it
// with PoolFree.
EFI_STATUS DmpstoreRecordParse(const UINT8 *Record, UINTN RecordSize, SAVED_VARIABLE_NODE **Node);

// The record of one variable, in a new pool buffer of *RecordSize bytes.
UINT8 *DmpstoreRecordBuild(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINT32 DataSize,
                           const UINT8 *Data, UINTN *RecordSize);
