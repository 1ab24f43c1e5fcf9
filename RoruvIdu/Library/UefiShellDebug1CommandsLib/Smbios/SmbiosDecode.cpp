// The value-to-text look-up and the decoders of coded fields.
#include "SmbiosFields.h"

#include <Library/BaseLib.h>
#include <Library/ShellOutputLib.h>

// Turns coded SMBIOS fields into lines of text on standard output, keeping no state between calls.
// Single values go through the table look-up, where the first matching row wins, and bit masks go
// through SmbiosShowFlags, where each row names a bit number. The remaining functions split fields
// that pack several meanings and then use these two, or test the ranges themselves.
UINT8 SmbiosLookupValueText(const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINT8 Value, CHAR16 *Buffer) {
  for (UINTN I = 0; I < Rows; I++) {
    // A key of 0x1F0A splits into low 0x0A and high 0x1F and so matches 0x15. A key of 0x0005 has
    // high 0, which is not above low, so it matches only the exact value 5.
    const UINTN Low = Table[I].Key & 0xFF, High = (Table[I].Key >> 8) & 0xFF;
    const BOOLEAN Range = High > Low && Value >= Low && Value <= High;
    if (Range || (Table[I].Key & 0xFFFF) == Value) {
      // The buffer holds the longest text, so every text ends its line.
      StrnCopyS(Buffer, kSmbiosTextChars, Table[I].Text, kSmbiosTextChars - 2);
      // At most 128 characters were copied, so the line break and the NUL still fit in the 130.
      StrAppendS(Buffer, kSmbiosTextChars, u"\n");
      return Value;
    }
  }
  StrCopyS(Buffer, kSmbiosTextChars, u"Undefined Value\n");
  // A row matching the value 0xFF returns 0xFF too, so this result alone does not prove that the
  // look-up failed.
  return 0xFF;
}

VOID SmbiosShowValue(const CHAR16 *Label, const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINT8 Value) {
  CHAR16 Buffer[kSmbiosTextChars] = {};
  if (Label != NULL) {
    SmbiosPut(Label);
  }
  SmbiosLookupValueText(Table, Rows, Value, Buffer);
  SmbiosPut(Buffer);
}

VOID SmbiosShowFlags(const SMBIOS_VALUE_TEXT *Table, UINTN Rows, UINT32 Value) {
  BOOLEAN First = TRUE;
  for (UINTN I = 0; I < Rows; I++) {
    const UINTN Bit = Table[I].Key;
    // The key is a bit position, not a mask. The bound also guards the shift, which is undefined
    // for 32 or more.
    if (Bit < 32 && (Value & (1u << Bit)) != 0) {
      if (!First) {
        SmbiosPut(u" | ");
      }
      SmbiosPut(Table[I].Text);
      // Clearing each named bit leaves just the unnamed ones in Value for the reserved-bits
      // message.
      Value &= ~(1u << Bit);
      First = FALSE;
    }
  }
  // First is still TRUE when no named bit was set, so a value with only unnamed bits prints "No
  // Info" and then those bits.
  if (First) {
    SmbiosPut(u"No Info");
  }
  if (Value != 0) {
    ShellPrintAt(-1, -1, u"\r\nIt also has reserved bits set 1 --- reserved bits: 0x%x", (UINTN)Value);
  }
  SmbiosPut(u"\n");
}

VOID SmbiosShowBiosCharacteristics(UINT64 Characteristics) {
  static const CHAR16 *const kBits[32] = {
      u"Reserved bit\r\n",
      u"Reserved bit\r\n",
      u"Unknown bit\r\n",
      u"BIOS Characteristics Not Supported\r\n",
      u"ISA is supported\r\n",
      u"MSA is supported\r\n",
      u"EISA is supported\r\n",
      u"PCI is supported\r\n",
      u"PC Card(PCMCIA) is supported\r\n",
      u"Plug and play is supported\r\n",
      u"APM is supported\r\n",
      u"BIOS is Upgradeable(FLASH)\r\n",
      u"BIOS shadowing is allowed\r\n",
      u"VL-VESA is supported\r\n",
      u"ESCD support is available\r\n",
      u"Boot form CD is supported\r\n",
      u"Selectable Boot is supported\r\n",
      u"BIOS ROM is socketed\r\n",
      u"Boot From PC Card(PCMCIA)is supported\r\n",
      u"EDD (Enhanced Disk Driver) Specification is supported\r\n",
      u"Int 13h - Japanese Floppy for NEC 9800 1.2mb (3.5, 1k Bytes/Sector, 360 RPM) is supported\r\n",
      u"Int 13h - Japanese Floppy for Toshiba 1.2mb (3.5, 360 RPM) is supported\r\n",
      u"Int 13h - 5.25 / 360 KB Floppy Services are supported\r\n",
      u"Int 13h - 5.25 /1.2MB Floppy Services are supported\r\n",
      u"Int 13h - 3.5 / 720 KB Floppy Services are supported\r\n",
      u"Int 13h - 3.5 / 2.88 MB Floppy Services are supported\r\n",
      u"Int 5h, Print screen Services is supported\r\n",
      u"Int 9h, 8042 Keyboard services are supported\r\n",
      u"Int 14h, Serial Services are supported\r\n",
      u"Int 17h, Printer services are supported\r\n",
      u"Int 10h, CGA/Mono Video services are supported2\r\n",
      u"NEC PC-98\r\n"};
  // The array index is the bit number, so the order of the strings matters. Bits from 32 up are
  // not tested; the two closing lines are printed whatever their state.
  for (UINTN Bit = 0; Bit < 32; Bit++) {
    if ((Characteristics & (1ULL << Bit)) != 0) {
      SmbiosPut(kBits[Bit]);
    }
  }
  SmbiosPut(u" Bits 32:47 are reserved for BIOS Vendor\r\n");
  SmbiosPut(u" Bits 48:64 are reserved for System Vendor\r\n");
}

VOID SmbiosShowModuleSize(UINT8 Size) {
  // The low seven bits are a power of two in MB or one of three special codes, and bit 7 is the
  // bank connection. For example, 0x85 prints 32 MB and a double bank.
  const UINT8 Power = Size & 0x7F;
  SmbiosPut(u"Memory Size:");
  if (Power == 0x7D) {
    SmbiosPut(u" Memory Size Not determinable (Installed Size only)\r\n");
  } else if (Power == 0x7E) {
    SmbiosPut(u" Module is installed, but no memory has been enabled\r\n");
  } else if (Power == 0x7F) {
    SmbiosPut(u" Not installed\r\n");
  } else if (Power < 63) {
    // 2^n MB in 64 bits; past 2^62 the size has no number.
    ShellPrintAt(-1, -1, u" Memory Size: %ld MB\r\n", 1ULL << Power);
  } else {
    // Reached for powers 63 to 124, since the three codes above them were taken out first.
    ShellPrintAt(-1, -1, u" Memory Size: 2 to the power %d MB\r\n", (UINTN)Power);
  }
  SmbiosPut((Size & 0x80) ? u"The memory module has a Double-bank connection\r\n"
                          : u"The memory module has a Single-bank connection\r\n");
}

VOID SmbiosShowSystemMgmtType(UINT32 Type) {
  SmbiosPut(u"System Management Types: ");
  // The top bit must be tested first, because such values are also above 0x1FFFF and would be
  // called reserved. Of the others, 0x10005 is out-of-range and 0x31 is reserved.
  if ((Type & 0x80000000u) != 0) {
    SmbiosPut(u"OEM assigned\r\n");
  } else if (Type > 0x1FFFF) {
    SmbiosPut(u"Reserved for future assignment via this specification\r\n");
  } else if (Type >= 0x10000) {
    SmbiosPut(u"A system-management probe or cooling device is out-of-range\r\n");
  } else if (Type > 0x30) {
    SmbiosPut(u"Reserved for future assignment via this specification\r\n");
  } else {
    // Type is at most 0x30 here, so the cast to a byte loses nothing.
    SmbiosShowValue(NULL, SMBIOS_ROWS(kSmbiosSystemMgmtTypes), (UINT8)Type);
  }
}

VOID SmbiosShowChassisType(UINT8 Type) {
  // Bit 7 is the lock flag and is masked off before the look-up: 0x83 is looked up as type 3 and
  // then adds the lock line.
  SmbiosShowValue(u"System Enclosure or Chassis Types:", SMBIOS_ROWS(kSmbiosEnclosureTypes), Type & 0x7F);
  if ((Type & 0x80) != 0) {
    SmbiosPut(u"Chassis Lock present\r\n");
  }
}

VOID SmbiosShowModuleMemoryType(UINT16 Type) {
  SmbiosPut(u"Memory Module Memory Type: ");
  SmbiosShowFlags(SMBIOS_ROWS(kSmbiosModuleMemoryTypes), Type);
}

VOID SmbiosShowErrorCorrectCaps(UINT8 Caps) {
  SmbiosPut(u"Memory Controller Error Correct Capability:\r\n");
  SmbiosShowFlags(SMBIOS_ROWS(kSmbiosErrorCorrecting), Caps);
}
