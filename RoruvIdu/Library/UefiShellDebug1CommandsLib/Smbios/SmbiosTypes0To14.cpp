// Field lists of the structure types 0 to 14.
#include "SmbiosFields.h"

#include <Library/ShellOutputLib.h>

namespace {

// Prints the fields of one SMBIOS structure of type 0 to 14 as labelled text on the shell.
// SmbiosShowTypes0To14 picks a routine by the structure's type byte, and that routine walks the
// formatted area in offset order, passing labels and offsets to the SmbiosFields view or decoding
// packed bytes itself. No state is kept between calls; everything is read through the view. Fields
// added by later revisions of the standard are printed after a version test, a length test or
// both, since a structure may be shorter than its revision suggests.
VOID ShowBits(UINT32 Value, const CHAR16 *const *Texts, UINTN Count) {
  for (UINTN Bit = 0; Bit < Count; Bit++) {
    if ((Value & (1u << Bit)) != 0) {
      SmbiosPut(Texts[Bit]);
    }
  }
}

VOID Type0(const SmbiosFields &F) {
  F.String("Vendor", 0x04);
  F.String("BiosVersion", 0x05);
  F.Hex("BiosSegment", 0x06, 2);
  F.String("BiosReleaseDate", 0x08);
  // The size is computed here and not by a field helper, so the presence of the byte has to be
  // tested first. It counts 64 KB units less one: 0x00 gives 64 KB, 0x0F gives 1024 KB and 0xFF
  // gives 16384 KB.
  if (F.Has(0x09, 1)) {
    ShellPrintAt(-1, -1, u"BiosSize:  %d KB\r\n", (UINTN)(F.U8(0x09) + 1) * 64);
  }
  // The characteristics are one eight-byte value, so all eight bytes must lie in the structure
  // before U64 reads them.
  if (F.Has(0x0A, 8)) {
    SmbiosPut(u"BIOS Characteristics: \r\n");
    SmbiosShowBiosCharacteristics(F.U64(0x0A));
  }
  // A length above 0x12 means the byte at 0x12 exists. The two extension bytes are tested
  // separately, so a structure that ends after the first one still shows it.
  if (F.Length() > 0x12) {
    static const CHAR16 *const kByte1[] = {
        u"ACPI supported\r\n",          u"USB Legacy is supported\r\n",         u"AGP is supported\r\n",
        u"I2O boot is supported\r\n",   u"LS-120 boot is supported\r\n",        u"ATAPI ZIP Drive boot is supported\r\n",
        u"1394 boot is supported\r\n",  u"Smart battery supported\r\n"};
    SmbiosPut(u"BIOS Characteristics Extension Byte1:\r\n");
    // The count must match the number of texts, because ShowBits indexes the table by bit number;
    // it must also stay within 32, the width of the shifted constant.
    ShowBits(F.U8(0x12), kByte1, 8);
  }
  if (F.Length() > 0x13) {
    const UINT8 Byte2 = F.U8(0x13);
    SmbiosPut(u"BIOS Characteristics Extension Byte2:\r\n");
    if (Byte2 & 0x01) SmbiosPut(u"BIOS Boot Specification supported\r\n");
    if (Byte2 & 0x02) SmbiosPut(u"Function key-initiated Network Service boot supported\r\n");
    // Holds the lowest bit without a meaning in the table's version, for the closing line. It
    // starts at 2, becomes 3 from version 2.4 and 5 from 2.7, so a 2.4 table reports bits 3:7 as
    // reserved. Bits from that number up are not decoded, even when they are set.
    UINTN Reserved = 2;
    if (SmbiosVersionFrom(2, 4)) {
      if (Byte2 & 0x04) SmbiosPut(u"Enable Targeted Content Distribution\r\n");
      Reserved = 3;
    }
    if (SmbiosVersionFrom(2, 7)) {
      if (Byte2 & 0x08) SmbiosPut(u"UEFI Specification is supported\r\n");
      if (Byte2 & 0x10) SmbiosPut(u"The SMBIOS table describes a virtual machine\r\n");
      Reserved = 5;
    }
    ShellPrintAt(-1, -1, u" Bits %d:7 are reserved for future assignment\r\n", Reserved);
  }
  if (SmbiosVersionFrom(2, 4) && F.Length() > 0x14) {
    F.Dec("SystemBiosMajorRelease", 0x14, 1);
    F.Dec("SystemBiosMinorRelease", 0x15, 1);
    F.Dec("EmbeddedControllerFirmwareMajorRelease", 0x16, 1);
    F.Dec("EmbeddedControllerFirmwareMinorRelease", 0x17, 1);
  }
  // The low 14 bits are the size and the top two bits choose the unit. 0x0010 prints 16 MB, while
  // 0x4020 has bit 14 set and leaves 0x20 after masking, so it prints 32 GB.
  if (SmbiosVersionFrom(3, 1) && F.Length() > 0x18 && F.Has(0x18, 2)) {
    const UINT16 Size = F.U16(0x18);
    ShellPrintAt(-1, -1, u"ExtendedBiosSize:  %d %s\r\n", (UINTN)(Size & 0x3FFF), (Size & 0xC000) != 0 ? u"GB" : u"MB");
  }
}

VOID Type1(const SmbiosFields &F) {
  F.String("Manufacturer", 0x04);
  F.String("ProductName", 0x05);
  F.String("Version", 0x06);
  F.String("SerialNumber", 0x07);
  F.Dump("Uuid", 0x08, 16);
  F.Value(u"System Wakeup Type:", SMBIOS_ROWS(kSmbiosWakeupTypes), 0x18);
  if (SmbiosVersionFrom(2, 4) && F.Length() > 0x19) {
    F.String("SKUNumber", 0x19);
    F.String("Family", 0x1A);
  }
}

VOID Type2(const SmbiosFields &F) {
  F.String("Manufacturer", 0x04);
  F.String("ProductName", 0x05);
  F.String("Version", 0x06);
  F.String("SerialNumber", 0x07);
  // Everything from the asset tag on hangs on this one length test, so a structure of eight bytes
  // or fewer ends after the serial number.
  if (F.Length() > 8) {
    F.String("AssetTag", 0x08);
    F.Flags(u"Base Board Feature Flags:", SMBIOS_ROWS(kSmbiosBaseboardFeatures), 0x09, 1);
    F.String("LocationInChassis", 0x0A);
    F.Hex("ChassisHandle", 0x0B, 2);
    F.Value(u"Base Board Board Type:", SMBIOS_ROWS(kSmbiosBoardTypes), 0x0D);
  }
}

VOID Type3(const SmbiosFields &F) {
  F.String("Manufacturer", 0x04);
  F.Dec("Type", 0x05, 1);
  // The number has just been printed as it stands; this adds its readable name. The byte is handed
  // over directly, so its presence is tested here.
  if (F.Has(0x05, 1)) {
    SmbiosShowChassisType(F.U8(0x05));
  }
  F.String("Version", 0x06);
  F.String("SerialNumber", 0x07);
  F.String("AssetTag", 0x08);
  // The three state bytes share one label and one table, and only the prefix tells them apart. The
  // prefix is written before F.Value looks at the byte, so the test in front keeps a prefix from
  // appearing for a byte the structure does not hold.
  if (F.Has(0x09, 1)) { SmbiosPut(u"Bootup state "); F.Value(u"System Enclosure or Chassis Status: ", SMBIOS_ROWS(kSmbiosEnclosureStates), 0x09); }
  if (F.Has(0x0A, 1)) { SmbiosPut(u"Power Supply State "); F.Value(u"System Enclosure or Chassis Status: ", SMBIOS_ROWS(kSmbiosEnclosureStates), 0x0A); }
  if (F.Has(0x0B, 1)) { SmbiosPut(u"Thermal state "); F.Value(u"System Enclosure or Chassis Status: ", SMBIOS_ROWS(kSmbiosEnclosureStates), 0x0B); }
  if (F.Has(0x0C, 1)) { SmbiosPut(u"Security Status "); F.Value(u"System Enclosure or Chassis Security Status: ", SMBIOS_ROWS(kSmbiosEnclosureSecurity), 0x0C); }
  // These fields have a length test each, so a structure cut off after the height still prints
  // what it has.
  if (SmbiosVersionFrom(2, 3)) {
    if (F.Length() > 0x0D) F.Dump("OemDefined", 0x0D, 4);
    if (F.Length() > 0x11) F.Dec("Height", 0x11, 1);
    if (F.Length() > 0x12) F.Dec("NumberofPowerCords", 0x12, 1);
  }
  // Both factors of the SKU offset are needed: the number of contained elements at 0x13 and the
  // size of one element at 0x14.
  if (SmbiosVersionFrom(2, 7) && F.Length() > 0x13 && F.Has(0x14, 1)) {
    // The SKU follows the contained elements; counted in full width so a
    // large count cannot wrap back into the structure.
    const UINTN SkuAt = 0x15 + (UINTN)F.U8(0x13) * F.U8(0x14);
    // With 3 elements of 3 bytes the SKU number sits at 0x15 + 9 = 0x1E, so the structure must be
    // at least 0x1F bytes long. With no elements it sits at 0x15.
    if (F.Length() > SkuAt) {
      F.String("SKUNumber", SkuAt);
    }
  }
}

VOID Type4(const SmbiosFields &F) {
  F.String("SocketDesignation", 0x04);
  F.Value(u"Processor Type: ", SMBIOS_ROWS(kSmbiosProcessorTypes), 0x05);
  if (F.Has(0x06, 1)) {
    SmbiosPut(u"Processor Family: ");
    const UINT8 Family = F.U8(0x06);
    // 0xFE in the one-byte family means that the family is held in the two-byte field at 0x28. If
    // the version or the length rules that field out, the else branch looks up 0xFE itself in the
    // one-byte names.
    if (SmbiosVersionFrom(2, 6) && F.Length() > 0x28 && Family == 0xFE && F.Has(0x28, 2)) {
      SmbiosPut(SmbiosProcessorFamily2Name(F.U16(0x28)));
    } else {
      SmbiosPut(SmbiosProcessorFamilyName(Family));
    }
  }
  F.String("ProcessorManufacture", 0x07);
  F.Dump("ProcessorId", 0x08, 8);
  F.String("ProcessorVersion", 0x10);
  if (F.Has(0x11, 1)) {
    const UINT8 Voltage = F.U8(0x11);
    SmbiosPut(u"Processor Information -  Voltage:\r\n");
    // Bit 7 changes the meaning of the other bits. When it is set, they hold the voltage times
    // ten, so 0x8C prints (12/10)V; the division is left to the reader. When it is clear, bits 0
    // to 2 are independent flags and several lines may appear.
    if (Voltage & 0x80) {
      ShellPrintAt(-1, -1, u"Processor current voltage = (%d/10)V\r\n", (UINTN)(Voltage & 0x7F));
    } else {
      if (Voltage & 0x01) SmbiosPut(u" 5V is supported\r\n");
      if (Voltage & 0x02) SmbiosPut(u" 3.3V is supported\r\n");
      if (Voltage & 0x04) SmbiosPut(u" 2.9V is supported\r\n");
      for (UINTN Bit = 3; Bit <= 6; Bit++) {
        if (Voltage & (1u << Bit)) ShellPrintAt(-1, -1, u"Error, reserved BIT %d must be zero\r\n", Bit);
      }
    }
  }
  F.Dec("ExternalClock", 0x12, 2);
  F.Dec("MaxSpeed", 0x14, 2);
  F.Dec("CurrentSpeed", 0x16, 2);
  if (F.Has(0x18, 1)) {
    const UINT8 Status = F.U8(0x18);
    SmbiosPut(u"Processor Status:\r\n");
    // Bit 6 is left out because it is the socket flag printed below. The search stops at the first
    // hit, so 0xA0, with bits 7 and 5 set, reports bit 7 alone.
    static const UINT8 kReserved[] = {7, 5, 4, 3};
    for (UINT8 Bit : kReserved) {
      if (Status & (1u << Bit)) {
        ShellPrintAt(-1, -1, u"Error, reserved BIT %d must be zero\r\n", (UINTN)Bit);
        break;
      }
    }
    SmbiosPut((Status & 0x40) ? u"CPU Socket Populated\r\n" : u"CPU Socket Unpopulated Bits\r\n");
    static const CHAR16 *const kCpu[] = {u"Unknown\r\n", u"CPU Enabled\r\n", u"CPU Disabled by User via BIOS Setup\r\n",
                                         u"CPU Disabled By BIOS (POST Error)\r\n", u"CPU is Idle, waiting to be enabled\r\n",
                                         u"Reserved\r\n", u"Reserved\r\n", u"Others\r\n"};
    // The mask gives 0 to 7 and the table has eight entries, so each possible value has a text. A
    // status of 0x41 prints a populated socket and then index 1, CPU Enabled.
    SmbiosPut(kCpu[Status & 7]);
  }
  F.Value(u"Processor Upgrade: ", SMBIOS_ROWS(kSmbiosProcessorUpgrades), 0x19);
  F.Hex("L1CacheHandle", 0x1A, 2);
  F.Hex("L2CacheHandle", 0x1C, 2);
  F.Hex("L3CacheHandle", 0x1E, 2);
  if (SmbiosVersionFrom(2, 3) && F.Length() > 0x20) {
    F.String("SerialNumber", 0x20);
    F.String("AssetTag", 0x21);
    F.String("PartNumber", 0x22);
  }
  if (SmbiosVersionFrom(2, 5) && F.Length() > 0x23) {
    F.Dec("CoreCount", 0x23, 1);
    F.Dec("EnabledCoreCount", 0x24, 1);
    F.Dec("ThreadCount", 0x25, 1);
    F.Flags(u"Processor Characteristics: ", SMBIOS_ROWS(kSmbiosProcessorCharacteristics), 0x26, 2);
  }
  // The two-byte counts are printed in addition to the one-byte counts at 0x23 to 0x25, not in
  // place of them.
  if (SmbiosVersionFrom(3, 0) && F.Length() > 0x2A) {
    F.Dec("CoreCount2", 0x2A, 2);
    F.Dec("EnabledCoreCount2", 0x2C, 2);
    F.Dec("ThreadCount2", 0x2E, 2);
  }
}

VOID Type5(const SmbiosFields &F) {
  F.Value(u"Memory Controller Error DetectMethod:", SMBIOS_ROWS(kSmbiosErrorDetecting), 0x04);
  if (F.Has(0x05, 1)) SmbiosShowErrorCorrectCaps(F.U8(0x05));
  if (F.Has(0x06, 1)) { SmbiosPut(u"Support "); F.Value(u"Memory Controller Interleave Support:", SMBIOS_ROWS(kSmbiosInterleave), 0x06); }
  if (F.Has(0x07, 1)) { SmbiosPut(u"Current "); F.Value(u"Memory Controller Interleave Support:", SMBIOS_ROWS(kSmbiosInterleave), 0x07); }
  // The slot count at 0x0E is read ahead of its own place in the list, because the total needs it
  // together with the size per slot. A structure that lacks either byte skips both lines.
  if (F.Has(0x08, 1) && F.Has(0x0E, 1)) {
    // 2^n MB for n up to 255: sizes past 2^63 MB cannot be named.
    const UINT8 Power = F.U8(0x08);
    const UINTN Slots = F.U8(0x0E);
    SmbiosPut(u"The size of the largest memory module supported (per slot): ");
    // The limit keeps the shift within 64 bits. A power of 10 with 4 slots prints 1024 MB per slot
    // and then 1024 * 4 = 4096 MB.
    if (Power < 63) {
      const UINT64 Size = 1ULL << Power;
      ShellPrintAt(-1, -1, u"%ld MB\r\n", Size);
      SmbiosPut(u"The maximum amount of memory supported by this controller: ");
      UINT64 Total = 0;
      // Even a size that fits can overflow once multiplied: a power of 62 with 4 slots would need
      // 2^64. In that case the two factors are printed and Total is not used.
      if (MultiplyWithoutWrap(Size, Slots, &Total)) {
        ShellPrintAt(-1, -1, u"%ld * %d = %ld MB\r\n", Size, Slots, Total);
      } else {
        ShellPrintAt(-1, -1, u"%ld * %d MB (too large to add up)\r\n", Size, Slots);
      }
    } else {
      ShellPrintAt(-1, -1, u"2 to the power %d MB (too large to show)\r\n", (UINTN)Power);
      SmbiosPut(u"The maximum amount of memory supported by this controller: ");
      ShellPrintAt(-1, -1, u"2 to the power %d * %d MB (too large to show)\r\n", (UINTN)Power, Slots);
    }
  }
  F.Flags(u"Memory Controller Memory Speed:", SMBIOS_ROWS(kSmbiosMemorySpeeds), 0x09, 2);
  if (F.Has(0x0B, 2)) SmbiosShowModuleMemoryType(F.U16(0x0B));
  if (F.Has(0x0D, 1)) {
    SmbiosPut(u"The required voltages for each memory module sockets:\r\n");
    SmbiosShowFlags(SMBIOS_ROWS(kSmbiosModuleVoltages), F.U8(0x0D));
  }
  if (F.Has(0x0E, 1)) {
    const UINTN Count = F.U8(0x0E);
    F.Dec("AssociatedMemorySlotNum", 0x0E, 1);
    ShellPrintAt(-1, -1, u"There are %d Handles controlled by this controller\r\n", Count);
    if (Count != 0) {
      SmbiosPut(u"Handles' List controlled by this controller:\r\n");
      // Only the handles that lie inside the formatted area.
      for (UINTN I = 1; I <= Count && F.Has(0x0F + 2 * (I - 1), 2); I++) {
        ShellPrintAt(-1, -1, u"Handle%d: 0x%04x\r\n", I, (UINTN)F.U16(0x0F + 2 * (I - 1)));
      }
    }
    // A second capability byte follows the handle list, so its offset depends on the count: 4
    // handles put it at 0x0F + 8 = 0x17. If the loop above stopped early, this offset lies past
    // the end as well and nothing is printed.
    if (F.Has(0x0F + 2 * Count, 1)) SmbiosShowErrorCorrectCaps(F.U8(0x0F + 2 * Count));
  }
}

VOID Type6(const SmbiosFields &F) {
  F.String("SocketDesignation", 0x04);
  if (F.Has(0x05, 1)) {
    // One byte holds two bank numbers, one in each half. A lower half of 0x0F means that just one
    // bank is named: 0x2F prints bank 2, while 0x21 prints banks 2 and 1.
    const UINTN Upper = F.U8(0x05) >> 4, Lower = F.U8(0x05) & 0x0F;
    SmbiosPut(u"Bank Connections:");
    if (Lower == 0x0F) {
      ShellPrintAt(-1, -1, u"Bank %d(RAS# %d)\r\n", Upper, Upper);
    } else {
      ShellPrintAt(-1, -1, u"Banks %d & %d(RAS# %d & %d)\r\n", Upper, Lower, Upper, Lower);
    }
  }
  F.Dec("CurrentSpeed", 0x06, 1);
  if (F.Has(0x07, 2)) SmbiosShowModuleMemoryType(F.U16(0x07));
  if (F.Has(0x09, 1)) { SmbiosPut(u"Installed "); SmbiosShowModuleSize(F.U8(0x09)); }
  if (F.Has(0x0A, 1)) { SmbiosPut(u"Enabled "); SmbiosShowModuleSize(F.U8(0x0A)); }
  F.Flags(u"Memory Module Error Status: ", SMBIOS_ROWS(kSmbiosModuleErrorStatus), 0x0B, 1);
}

VOID Type7(const SmbiosFields &F) {
  F.String("SocketDesignation", 0x04);
  if (F.Has(0x05, 2)) {
    const UINT16 Config = F.U16(0x05);
    SmbiosPut(u"Cache Configuration:\r\n");
    // Reserved bits are tried from the highest down and the first one set ends the search, so at
    // most one error line appears. The decoding below goes on regardless.
    static const UINT8 kReserved[] = {15, 14, 13, 12, 11, 10, 4};
    for (UINT8 Bit : kReserved) {
      if (Config & (1u << Bit)) {
        ShellPrintAt(-1, -1, u"Error, reserved BIT %d must be zero\r\n", (UINTN)Bit);
        break;
      }
    }
    static const CHAR16 *const kMode[] = {u"Write Through\r\n", u"Write Back\r\n", u"Varies with Memory Address\r\n", u"Unknown\r\n"};
    static const CHAR16 *const kWhere[] = {u"Internal\r\n", u"External\r\n", u"Reserved\r\n", u"Unknown\r\n"};
    // The two-bit fields are masked to 0 to 3 and both tables have four entries, so no index can
    // run out. For 0x0180 this prints Write Back, Enabled, Internal, Not Socketed and Level 1.
    SmbiosPut(kMode[(Config >> 8) & 3]);
    SmbiosPut((Config & 0x80) ? u"Enabled " : u"Disabled\r\n");
    SmbiosPut(kWhere[(Config >> 5) & 3]);
    SmbiosPut((Config & 0x08) ? u"Socketed\r\n" : u"Not Socketed\r\n");
    // The stored level counts from zero, hence the added one: 0 is printed as level 1 and 7 as
    // level 8.
    ShellPrintAt(-1, -1, u"Level %d\r\n", (UINTN)(Config & 7) + 1);
  }
  F.Hex("MaximumCacheSize", 0x07, 2);
  F.Hex("InstalledSize", 0x09, 2);
  F.Hex("SupportedSRAMType", 0x0B, 2);
  F.Hex("CurrentSRAMType", 0x0D, 2);
  // The current SRAM type appears twice, first as a two-byte number and here as named flags taken
  // from its first byte.
  F.Flags(u"Cache SRAM Type: ", SMBIOS_ROWS(kSmbiosCacheSramTypes), 0x0D, 1);
  F.Hex("CacheSpeed", 0x0F, 1);
  F.Value(u"Cache Error Correcting Type: ", SMBIOS_ROWS(kSmbiosCacheErrorTypes), 0x10);
  F.Value(u"Cache System Cache Type:", SMBIOS_ROWS(kSmbiosCacheSystemTypes), 0x11);
  F.Value(u"Cache Associativity:", SMBIOS_ROWS(kSmbiosCacheAssociativity), 0x12);
  if (SmbiosVersionFrom(3, 1) && F.Length() > 0x13) {
    F.Hex("MaximumCacheSize2", 0x13, 4);
    F.Hex("InstalledSize2", 0x17, 4);
  }
}

VOID Type8(const SmbiosFields &F) {
  F.String("InternalReferenceDesignator", 0x04);
  if (F.Has(0x05, 1)) { SmbiosPut(u"Internal "); F.Value(u"Port Connector Type: ", SMBIOS_ROWS(kSmbiosConnectorTypes), 0x05); }
  F.String("ExternalReferenceDesignator", 0x06);
  if (F.Has(0x07, 1)) { SmbiosPut(u"External "); F.Value(u"Port Connector Type: ", SMBIOS_ROWS(kSmbiosConnectorTypes), 0x07); }
  F.Value(u"Port Type: ", SMBIOS_ROWS(kSmbiosPortTypes), 0x08);
}

// Decides whether Type9 explains the slot id as a PCI routing table slot number. Both ends of the
// ranges belong to them, so 0x0E, 0x12, 0xA5 and 0xB6 match. A type that is added to the slot
// names but not here gets the undefined text, unless Type9 handles it by itself.
BOOLEAN IsPciSlot(UINT8 Type) {
  return Type == 0x06 || (Type >= 0x0E && Type <= 0x12) || (Type >= 0xA5 && Type <= 0xB6);
}

VOID Type9(const SmbiosFields &F) {
  F.String("SlotDesignation", 0x04);
  F.Value(u"System Slot Type: ", SMBIOS_ROWS(kSmbiosSlotTypes), 0x05);
  F.Value(u"System Slot Data Bus Width: ", SMBIOS_ROWS(kSmbiosSlotWidths), 0x06);
  F.Value(u"System Slot Current Usage: ", SMBIOS_ROWS(kSmbiosSlotUsage), 0x07);
  F.Value(u"System Slot Length: ", SMBIOS_ROWS(kSmbiosSlotLengths), 0x08);
  // What the id means depends on the slot type, so both fields must be present before either is
  // used here.
  if (F.Has(0x05, 1) && F.Has(0x09, 2)) {
    const UINT8 Type = F.U8(0x05);
    const UINTN Id = F.U16(0x09);
    F.Value(u"System Slot Type: ", SMBIOS_ROWS(kSmbiosSlotTypes), 0x05);
    SmbiosPut(u" Slot Id:");
    if (Type == 0x04 || Type == 0x05) {
      SmbiosPut(Type == 0x04 ? u" the logical Micro Channel slot number is:" : u" the logical EISA slot number is:");
      // Micro Channel and EISA slots share this range, so an id of 0 or 16 prints the error text
      // in place of a number.
      if (Id >= 1 && Id <= 15) {
        ShellPrintAt(-1, -1, u" %d\r\n", Id);
      } else {
        SmbiosPut(u" error, not 1-15.\r\n");
      }
    } else if (IsPciSlot(Type)) {
      ShellPrintAt(-1, -1, u" the value present in the Slot Number field of the PCI Interrupt Routing table entry that is associated with this slot is: %d\r\n", Id);
    } else if (Type == 0x07) {
      ShellPrintAt(-1, -1, u" Identifies the Adapter Number is: %d\r\n", Id);
    } else {
      SmbiosPut(u" undefined Slot Id\r\n");
    }
  }
  F.Flags(u"Slot characteristics 1: ", SMBIOS_ROWS(kSmbiosSlotCharacteristics1), 0x0B, 1);
  F.Flags(u"Slot characteristics 2: ", SMBIOS_ROWS(kSmbiosSlotCharacteristics2), 0x0C, 1);
  if (SmbiosVersionFrom(2, 6) && F.Length() > 0x0D) {
    F.Hex("SegmentGroupNum", 0x0D, 2);
    F.Hex("BusNum", 0x0F, 1);
    F.Hex("DevFuncNum", 0x10, 1);
  }
  if (SmbiosVersionFrom(3, 2)) {
    if (F.Length() > 0x11) F.Dec("DataBusWidth", 0x11, 1);
    if (F.Length() > 0x12) {
      F.Dec("PeerGroupingCount", 0x12, 1);
      const UINTN Count = F.U8(0x12);
      // Only the peer groups that lie inside the formatted area.
      for (UINTN I = 1; I <= Count && F.Has(0x13 + 5 * (I - 1), 5); I++) {
        // A group takes five bytes: segment in two, then bus, device and function, and width in
        // one each. The first starts at 0x13 and the second at 0x18. The loop condition has
        // already checked all five bytes.
        const UINTN At = 0x13 + 5 * (I - 1);
        ShellPrintAt(-1, -1, u"Peer Groups %d:\r\n", I);
        ShellPrintAt(-1, -1, u"  SegmentGroup Num: 0x%04x\r\n", (UINTN)F.U16(At));
        ShellPrintAt(-1, -1, u"  Bus Num:          0x%02x\r\n", (UINTN)F.U8(At + 2));
        ShellPrintAt(-1, -1, u"  DevFunc Num:      0x%02x\r\n", (UINTN)F.U8(At + 3));
        ShellPrintAt(-1, -1, u"  DataBus Width:    %d\r\n", (UINTN)F.U8(At + 4));
      }
    }
  }
}

// Prints a string by its number without a field label. Type10 passes a number read from a device
// entry, Type11And12 its own loop counter.
VOID PrintStringOrNull(const SmbiosFields &F, UINT8 Number) {
  const CHAR8 *Text = SmbiosStringAt(F.Struct(), Number);
  ShellPrintAt(-1, -1, u"%a\n", Text);
}

VOID Type10(const SmbiosFields &F) {
  // A formatted length below the header has no devices (never a negative
  // count).
  const UINTN Devices = F.Length() >= 4 ? (F.Length() - 4) / 2 : 0;
  // A device takes two bytes, type then string number, after the four-byte header. A length of 8
  // gives two devices, at 4 and 6; an odd last byte is dropped by the division, so no read passes
  // the end.
  for (UINTN I = 0; I < Devices; I++) {
    const UINT8 Type = F.U8(4 + 2 * I);
    SmbiosPut((Type & 0x80) ? u"Device Enabled\n" : u"Device Disabled\n");
    SmbiosShowValue(u"Onboard Device Type: ", SMBIOS_ROWS(kSmbiosOnboardDeviceTypes), Type & 0x7F);
    SmbiosPut(u"Description String: ");
    PrintStringOrNull(F, F.U8(5 + 2 * I));
  }
}

VOID Type11And12(const SmbiosFields &F) {
  F.Dec("StringCount", 0x04, 1);
  const UINTN Count = F.U8(0x04);
  // Strings are numbered from one, and a count of zero prints none. The counter is wider than the
  // byte it is compared with: a one-byte counter would wrap at a count of 255 and never leave the
  // loop.
  for (UINTN I = 1; I <= Count; I++) {
    PrintStringOrNull(F, (UINT8)I);
  }
}

VOID Type13(const SmbiosFields &F) {
  F.Dec("InstallableLanguages", 0x04, 1);
  F.Dec("Flags", 0x05, 1);
  F.Dump("Reserved", 0x06, 15);
  F.String("CurrentLanguages", 0x15);
}

VOID Type14(const SmbiosFields &F) {
  F.String("GroupName", 0x04);
  // After the five bytes that end with the group name, an item takes three: a type byte and a
  // two-byte handle. A length of 11 gives two items, at 0x05 and 0x08. Shorter lengths are caught
  // first, so that the subtraction cannot go below zero.
  const UINTN Items = F.Length() >= 5 ? (F.Length() - 5) / 3 : 0;
  for (UINTN I = 1; I <= Items; I++) {
    ShellPrintAt(-1, -1, u"ItemType %d: %d\n", I, (UINTN)F.U8(0x05 + 3 * (I - 1)));
    ShellPrintAt(-1, -1, u"ItemHandle %d: %d\n", I, (UINTN)F.U16(0x06 + 3 * (I - 1)));
  }
}

}  // namespace

// The result tells whether the type belongs to this group, not whether its fields were complete.
// For any other type nothing is printed and FALSE is returned, so the caller can turn elsewhere.
BOOLEAN SmbiosShowTypes0To14(const SmbiosFields &F) {
  switch (F.Struct().Type) {
    case 0: Type0(F); break;
    case 1: Type1(F); break;
    case 2: Type2(F); break;
    case 3: Type3(F); break;
    case 4: Type4(F); break;
    case 5: Type5(F); break;
    case 6: Type6(F); break;
    case 7: Type7(F); break;
    case 8: Type8(F); break;
    case 9: Type9(F); break;
    case 10: Type10(F); break;
    case 11:
    case 12: Type11And12(F); break;
    case 13: Type13(F); break;
    case 14: Type14(F); break;
    default: return FALSE;
  }
  return TRUE;
}
