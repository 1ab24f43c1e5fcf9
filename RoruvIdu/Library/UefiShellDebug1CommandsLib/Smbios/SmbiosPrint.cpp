// The structure printer's frame and line forms.
#include "../Debug1Internal.h"
#include "SmbiosFields.h"

#include <Library/ShellOutputLib.h>

// Prints one structure: the header lines first, then the body through the per-type printers, with
// a closing notice for types that none of them takes. The field forms test the formatted area with
// Has before they read it, because the readers answer 0 for a missing field and that would look
// like real data.
VOID SmbiosPut(const CHAR16 *Text) { ShellWriteToStdOut(Text); }

UINT64 SmbiosFields::Field(UINTN Offset, UINTN Width) const {
  switch (Width) {
    case 1:
      return U8(Offset);
    case 2:
      return U16(Offset);
    case 4:
      return U32(Offset);
    // Widths other than 1, 2 and 4 all land here and read 8 bytes, so a width of 3 would not give
    // three bytes.
    default:
      return U64(Offset);
  }
}

// A number of 0, or one past the last string, still prints the name with empty text; only a
// missing number byte drops the line.
VOID SmbiosFields::String(const CHAR8 *Name, UINTN Offset) const {
  if (!Has(Offset, 1)) {
    return;
  }
  const CHAR8 *Text = SmbiosStringAt(mStruct, U8(Offset));
  ShellPrintAt(-1, -1, u"%a: %a\n", Name, Text == NULL ? "" : Text);
}

VOID SmbiosFields::Hex(const CHAR8 *Name, UINTN Offset, UINTN Width) const {
  if (Has(Offset, Width)) {
    ShellPrintAt(-1, -1, u"%a: 0x%x\n", Name, (UINTN)Field(Offset, Width));
  }
}

VOID SmbiosFields::Hex64(const CHAR8 *Name, UINTN Offset) const {
  if (Has(Offset, 8)) {
    ShellPrintAt(-1, -1, u"%a: 0x%lx\n", Name, U64(Offset));
  }
}

VOID SmbiosFields::Dec(const CHAR8 *Name, UINTN Offset, UINTN Width) const {
  if (Has(Offset, Width)) {
    ShellPrintAt(-1, -1, u"%a: %d\n", Name, (UINTN)Field(Offset, Width));
  }
}

VOID SmbiosFields::Dump(const CHAR8 *Name, UINTN Offset, UINTN Count) const {
  if (!Has(Offset, Count)) {
    return;
  }
  ShellPrintAt(-1, -1, u"Dump %a\r\nsize=%d:\r\n", Name, Count);
  ShellHexDump(0, 0, Count, At(Offset, Count));
}

VOID SmbiosFields::Value(const CHAR16 *Label, const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINTN Offset) const {
  if (Has(Offset, 1)) {
    SmbiosShowValue(Label, Table, Rows, U8(Offset));
  }
}

VOID SmbiosFields::Flags(const CHAR16 *Label, const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINTN Offset,
                         UINTN Width) const {
  if (Has(Offset, Width)) {
    SmbiosPut(Label);
    SmbiosShowFlags(Table, Rows, (UINT32)Field(Offset, Width));
  }
}

EFI_STATUS SmbiosShowStructure(const SMBIOS_STRUCT &Struct, UINT8 Option) {
  (VOID)Option;
  SmbiosFields F(Struct);
  SmbiosShowValue(u"Structure Type:", SMBIOS_ROWS(kSmbiosStructureTypes), Struct.Type);
  ShellPrintAt(-1, -1, u"Format part Len : %d\r\n", (UINTN)Struct.Length);
  ShellPrintAt(-1, -1, u"Structure Handle: %d\r\n", (UINTN)Struct.Handle);
  // Type 15 is taken first because its printer returns a status that has to reach the caller,
  // while the others report only whether the type was theirs.
  if (Struct.Type == 15) {
    return SmbiosShowEventLog(F);
  }
  if (SmbiosShowTypes0To14(F) || SmbiosShowTypes16To44(F)) {
    return EFI_SUCCESS;
  }
  if (Struct.Type == 126) {
    SmbiosPut(u"Inactive structure --- Needn't interpret it.\r\n");
  } else if (Struct.Type == 127) {
    SmbiosPut(u"This structure indicates the End-of-table!\r\n");
  } else {
    SmbiosPut(u"Structure Type undefined!\r\n");
  }
  return EFI_SUCCESS;
}
