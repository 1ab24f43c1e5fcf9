// The line forms of the structure printer. Every field is read from the
// structure's formatted area only: a field the formatted length does not
// hold is not printed, so a short or damaged structure never lends its
// strings or its neighbour's bytes to a field.
#pragma once

#include "Smbios.h"

class SmbiosFields {
 public:
  explicit SmbiosFields(const SMBIOS_STRUCT &Struct)
      : mStruct(Struct), mArea(Struct.Bytes.Sub(0, Struct.Length)) {}

  const SMBIOS_STRUCT &Struct() const { return mStruct; }
  UINT8 Length() const { return mStruct.Length; }
  BOOLEAN Has(UINTN Offset, UINTN Width) const { return mArea.Contains(Offset, Width); }
  UINT8 U8(UINTN Offset) const { return mArea.Contains(Offset, 1) ? mArea.Le8(Offset) : 0; }
  UINT16 U16(UINTN Offset) const { return mArea.Contains(Offset, 2) ? mArea.Le16(Offset) : 0; }
  UINT32 U32(UINTN Offset) const { return mArea.Contains(Offset, 4) ? mArea.Le32(Offset) : 0; }
  UINT64 U64(UINTN Offset) const { return mArea.Contains(Offset, 8) ? mArea.Le64(Offset) : 0; }
  const UINT8 *At(UINTN Offset, UINTN Length) const { return mArea.Contains(Offset, Length) ? mArea.At(Offset, Length) : NULL; }

  // "Name: text" of the string whose number is the byte at Offset.
  VOID String(const CHAR8 *Name, UINTN Offset) const;
  // "Name: 0x.." of a Width-byte field (1, 2 or 4).
  VOID Hex(const CHAR8 *Name, UINTN Offset, UINTN Width) const;
  VOID Hex64(const CHAR8 *Name, UINTN Offset) const;
  VOID Dec(const CHAR8 *Name, UINTN Offset, UINTN Width) const;
  VOID Dump(const CHAR8 *Name, UINTN Offset, UINTN Count) const;
  // Label and the table's text for the byte at Offset.
  VOID Value(const CHAR16 *Label, const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINTN Offset) const;
  // Label and the names of the set bits of the Width-byte field at Offset.
  VOID Flags(const CHAR16 *Label, const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINTN Offset, UINTN Width) const;

 private:
  UINT64 Field(UINTN Offset, UINTN Width) const;

  const SMBIOS_STRUCT &mStruct;
  ByteReader mArea;
};

#define SMBIOS_ROWS(Table) Table, Table##Rows

// Per-type printers, TRUE when the type is theirs.
BOOLEAN SmbiosShowTypes0To14(const SmbiosFields &F);
BOOLEAN SmbiosShowTypes16To44(const SmbiosFields &F);
// Type 15; EFI_UNSUPPORTED for a log that is not memory-mapped.
EFI_STATUS SmbiosShowEventLog(const SmbiosFields &F);
