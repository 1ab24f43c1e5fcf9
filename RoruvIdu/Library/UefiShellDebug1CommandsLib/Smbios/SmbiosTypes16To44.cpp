// Field lists of the structure types 16 to 44.
#include "SmbiosFields.h"

#include <Library/ShellOutputLib.h>

namespace {

// Prints the fields of one SMBIOS structure of type 16 to 44 as labelled text on the shell.
// SmbiosShowTypes16To44 switches on the type byte: plain field lists are written out in its cases,
// while packed bytes, long layouts and layouts shared by several types go to helpers. All data
// comes through the SmbiosFields view, in offset order, and nothing is kept between calls. Values
// that are decoded here are mostly tested for presence first, and fields of later revisions also
// wait for a version test.
VOID Type16(const SmbiosFields &F) {
  F.Value(u"Physical Memory Array Location: ", SMBIOS_ROWS(kSmbiosMemoryArrayLocations), 0x04);
  F.Value(u"Physical Memory Array Use: ", SMBIOS_ROWS(kSmbiosMemoryArrayUses), 0x05);
  F.Value(u"Physical Memory Array Error Correction Types: ", SMBIOS_ROWS(kSmbiosMemoryArrayErrorCorrection), 0x06);
  F.Hex("MaximumCapacity", 0x07, 4);
  F.Hex("MemoryErrorInformationHandle", 0x0B, 2);
  F.Hex("NumberOfMemoryDevices", 0x0D, 2);
  // The eight-byte capacity is printed in addition to the four-byte one at 0x07; the two are not
  // merged into a single figure.
  if (SmbiosVersionFrom(2, 7) && F.Length() > 0x0F) F.Hex64("ExtendedMaximumCapacity", 0x0F);
}

// This structure grew with several revisions, so the list is built in blocks by rising version and
// offset. A new field belongs in the block of its own revision, with a length test at its offset,
// or older and shorter tables would be read past their end.
VOID Type17(const SmbiosFields &F) {
  F.Hex("MemoryArrayHandle", 0x04, 2);
  F.Hex("MemoryErrorInformationHandle", 0x06, 2);
  F.Dec("TotalWidth", 0x08, 2);
  F.Dec("DataWidth", 0x0A, 2);
  F.Dec("Size", 0x0C, 2);
  F.Value(u"Memory Device - Form Factor: ", SMBIOS_ROWS(kSmbiosMemoryFormFactors), 0x0E);
  F.Hex("DeviceSet", 0x0F, 1);
  F.String("DeviceLocator", 0x10);
  F.String("BankLocator", 0x11);
  F.Value(u"Memory Device - Type: ", SMBIOS_ROWS(kSmbiosMemoryTypes), 0x12);
  F.Flags(u"Memory Device - Type Detail: ", SMBIOS_ROWS(kSmbiosMemoryTypeDetails), 0x13, 2);
  F.Hex("Speed", 0x15, 2);
  F.String("Manufacturer", 0x17);
  F.String("SerialNumber", 0x18);
  F.String("AssetTag", 0x19);
  F.String("PartNumber", 0x1A);
  if (SmbiosVersionFrom(2, 6) && F.Length() > 0x1B) F.Hex("Attributes", 0x1B, 1);
  if (SmbiosVersionFrom(2, 7) && F.Length() > 0x1C) {
    F.Dec("ExtendedSize", 0x1C, 4);
    F.Dec("ConfiguredMemoryClockSpeed", 0x20, 2);
  }
  if (SmbiosVersionFrom(2, 8) && F.Length() > 0x22) {
    F.Dec("MinimumVoltage", 0x22, 2);
    F.Dec("MaximumVoltage", 0x24, 2);
    F.Dec("ConfiguredVoltage", 0x26, 2);
  }
  if (SmbiosVersionFrom(3, 2)) {
    // One test at 0x28 admits the whole run of fields up to 0x33. The four eight-byte sizes after
    // it are tested one by one, so a structure may end between them.
    if (F.Length() > 0x28) {
      F.Value(u"Memory Device - Memory Technology: ", SMBIOS_ROWS(kSmbiosMemoryTechnologies), 0x28);
      F.Flags(u"Memory Device - Memory Operating Mode Capability: ", SMBIOS_ROWS(kSmbiosMemoryOperatingModes), 0x29, 2);
      F.String("FirwareVersion", 0x2B);
      F.Hex("ModuleManufacturerID", 0x2C, 2);
      F.Hex("ModuleProductID", 0x2E, 2);
      F.Hex("MemorySubsystemControllerManufacturerID", 0x30, 2);
      F.Hex("MemorySubsystemControllerProductID", 0x32, 2);
    }
    if (F.Length() > 0x34) F.Hex64("NonVolatileSize", 0x34);
    if (F.Length() > 0x3C) F.Hex64("VolatileSize", 0x3C);
    if (F.Length() > 0x44) F.Hex64("CacheSize", 0x44);
    if (F.Length() > 0x4C) F.Hex64("LogicalSize", 0x4C);
  }
}

// Prints the part that types 18 and 33 have in common, up to offset 0x0A. The caller must add the
// addresses and the resolution from 0x0B on, because their widths differ: four bytes for type 18,
// eight-byte addresses for type 33.
VOID MemError(const SmbiosFields &F) {
  F.Value(u"32-bit Memory Error Information - Type: ", SMBIOS_ROWS(kSmbiosMemErrorTypes), 0x04);
  F.Value(u"Memory Error - Error granularity: ", SMBIOS_ROWS(kSmbiosMemErrorGranularities), 0x05);
  F.Value(u"Memory Error - Error Operation: ", SMBIOS_ROWS(kSmbiosMemErrorOperations), 0x06);
  F.Hex("VendorSyndrome", 0x07, 4);
}

// Serves the voltage, temperature and current probes, which share one layout and differ in their
// labels. StatusFirst changes just the order of the two decoded lines, not how the byte is split.
VOID Probe(const SmbiosFields &F, const CHAR16 *StatusLabel, const CHAR16 *LocationLabel, BOOLEAN StatusFirst) {
  F.String("Description", 0x04);
  if (F.Has(0x05, 1)) {
    // The top three bits are the status and the low five the location. 0x67 gives status 3 and
    // location 7, each looked up in its own table.
    const UINT8 Byte = F.U8(0x05);
    if (StatusFirst) {
      SmbiosShowValue(StatusLabel, SMBIOS_ROWS(kSmbiosProbeStatus), Byte >> 5);
      SmbiosShowValue(LocationLabel, SMBIOS_ROWS(kSmbiosProbeLocations), Byte & 0x1F);
    } else {
      SmbiosShowValue(LocationLabel, SMBIOS_ROWS(kSmbiosProbeLocations), Byte & 0x1F);
      SmbiosShowValue(StatusLabel, SMBIOS_ROWS(kSmbiosProbeStatus), Byte >> 5);
    }
  }
  F.Hex("MaximumValue", 0x06, 2);
  F.Hex("MinimumValue", 0x08, 2);
  F.Hex("Resolution", 0x0A, 2);
  F.Hex("Tolerance", 0x0C, 2);
  F.Hex("Accuracy", 0x0E, 2);
  F.Hex("OEMDefined", 0x10, 4);
  F.Hex("NominalValue", 0x14, 2);
}

VOID Type23(const SmbiosFields &F) {
  // The capability byte comes first, so if it is missing the counters behind it are missing too
  // and nothing is printed.
  if (!F.Has(0x04, 1)) return;
  const UINT8 Caps = F.U8(0x04);
  static const CHAR16 *const kLimit[] = {u"Reserved\r\n", u"Operating system\r\n", u"System utilities\r\n", u"Do not reboot Bits\r\n"};
  static const CHAR16 *const kOption[] = {u"Reserved\r\n", u"Operating system\r\n", u"System utilities\r\n", u"Do not reboot\r\n"};
  SmbiosPut(u"System Reset Capabilities: ");
  // Set reserved bits are reported, but the remaining bits are still decoded.
  if (Caps & 0xC0) SmbiosPut(u"Bits 7:6 are reserved bits, must be zero\r\n");
  SmbiosPut((Caps & 0x20) ? u"System contains a watchdog timer\r\n" : u"System does not contain a watchdog timer\r\n");
  SmbiosPut(u"Boot Option on Limit: ");
  // Two separate two-bit fields follow: bits 4:3 for the action at the limit, bits 2:1 for the
  // normal boot option. 0x33 means a watchdog timer, System utilities at the limit, Operating
  // system as boot option, and a reset enabled by the user. The masks keep both indexes inside the
  // four-entry tables.
  SmbiosPut(kLimit[(Caps >> 3) & 3]);
  SmbiosPut(u"Boot Option :");
  SmbiosPut(kOption[(Caps >> 1) & 3]);
  SmbiosPut((Caps & 1) ? u"The system reset is enabled by the user\n" : u"The system reset is disabled by the user\n");
  F.Hex("ResetCount", 0x05, 2);
  F.Hex("ResetLimit", 0x07, 2);
  F.Hex("TimerInterval", 0x09, 2);
  F.Hex("Timeout", 0x0B, 2);
}

VOID Type24(const SmbiosFields &F) {
  if (!F.Has(0x04, 1)) return;
  const UINT8 Settings = F.U8(0x04);
  // One table serves all four settings, since each is a two-bit code with the same meanings. Taken
  // from the top bits down, 0x1B reads Disabled, Enabled, Not Implemented and Unknown.
  static const CHAR16 *const kState[] = {u"Disabled\r\n", u"Enabled\r\n", u"Not Implemented\r\n", u"Unknown\r\n"};
  SmbiosPut(u"Hardware Security Settings: \r\n");
  SmbiosPut(u"Power-on Password Status: ");
  SmbiosPut(kState[(Settings >> 6) & 3]);
  SmbiosPut(u"Keyboard Password Status: ");
  SmbiosPut(kState[(Settings >> 4) & 3]);
  SmbiosPut(u"Administrator Password Status: ");
  SmbiosPut(kState[(Settings >> 2) & 3]);
  SmbiosPut(u"Front Panel Reset Status: ");
  SmbiosPut(kState[Settings & 3]);
}

VOID Type32(const SmbiosFields &F) {
  F.Dump("Reserved", 0x04, 6);
  // The reserved bytes are dumped before this test, so a structure that ends early still shows
  // them without a status line.
  if (!F.Has(0x0A, 1)) return;
  const UINT8 Status = F.U8(0x0A);
  static const CHAR16 *const kStatus[] = {
      u" No errors detected",
      u" No bootable media",
      u" The \"normal\" operating system failed to load.",
      u" Firmware-detected hardware failure, including \"unknown\" failure types.",
      u" Operating system-detected hardware failure.",
      u" User-requested boot, usually via a keystroke",
      u" System security violation",
      u" Previously-requested image. ",
      u" A system watchdog timer expired, causing the system to reboot."};
  SmbiosPut(u"System Boot Status: ");
  // The tests run upwards and each relies on the ones before it. 0 to 8 have a text of their own,
  // 9 to 0x7F are reserved, 0x80 to 0xBF belong to the vendor and 0xC0 upwards to the product.
  // Another text in the table moves the first border by itself, because the array size is used.
  if (Status < ARRAY_SIZE(kStatus)) {
    SmbiosPut(kStatus[Status]);
  } else if (Status < 0x80) {
    SmbiosPut(u" Reserved for future assignment via this specification. ");
  } else if (Status < 0xC0) {
    SmbiosPut(u" Vendor/OEM-specific implementations. The Vendor/OEM identifier is the Manufacturer string found in the System Information structure. ");
  } else {
    SmbiosPut(u"Product-specific implementations. The product identifier is formed by the concatenation of the Manufacturer and Product Name strings found in the System Information structure. ");
  }
}

VOID Type39(const SmbiosFields &F) {
  F.Hex("PowerUnitGroup", 0x04, 1);
  F.String("Location", 0x05);
  F.String("DeviceName", 0x06);
  F.String("Manufacturer", 0x07);
  F.String("SerialNumber", 0x08);
  F.String("AssetTagNumber", 0x09);
  F.String("ModelPartNumber", 0x0A);
  F.String("RevisionLevel", 0x0B);
  F.Hex("MaxPowerCapacity", 0x0C, 2);
  if (F.Has(0x0E, 2)) {
    const UINT16 C = F.U16(0x0E);
    SmbiosPut(u"Power Supply Characteristics: \r\n");
    if (C & 0xC000) SmbiosPut(u"Bits 15:14 are reserved bits, must be zero\r\n");
    static const CHAR16 *const kType[] = {u" Other\r\n", u"Unknown\r\n", u" Linear\r\n", u" Switching\r\n", u" Battery\r\n", u" UPS\r\n", u" Converter\r\n", u" Regulator\r\n"};
    static const CHAR16 *const kStatus[] = {u" Other\r\n", u"Unknown\r\n", u" OK\r\n", u" Non-critical\r\n", u" Critical, power supply has failed and has been taken off-line\r\n"};
    static const CHAR16 *const kRange[] = {u" Other\r\n", u"Unknown\r\n", u" Manual\r\n", u" Auto-switch\r\n", u" Wide range\r\n", u" Not applicable\r\n"};
    // Three codes are packed into the word: type in bits 13:10, status in bits 9:7 and range
    // switching in bits 6:3. For 0x11A2 they are 4, 3 and 4, which print Switching, OK and
    // Auto-switch; the low bits then say plugged, present and not hot replaceable.
    const UINTN Type = (C >> 10) & 0xF, Status = (C >> 7) & 7, Range = (C >> 3) & 0xF;
    SmbiosPut(u"Type - ");
    // The codes count from one and the tables from zero, hence the subtraction. The lower bound
    // matters as much as the upper one: a code of 0 would wrap to a huge unsigned index. The same
    // holds for the status and the range below.
    SmbiosPut(Type >= 1 && Type <= 8 ? kType[Type - 1] : u" Reserved \r\n");
    SmbiosPut(u" Status - ");
    SmbiosPut(Status >= 1 && Status <= 5 ? kStatus[Status - 1] : u" Undefined \r\n");
    SmbiosPut(u"Input Voltage Range Switching - ");
    SmbiosPut(Range >= 1 && Range <= 6 ? kRange[Range - 1] : u" Reserved  \r\n");
    SmbiosPut((C & 4) ? u"Power supply is unplugged from the wall\r\n" : u"Power supply is plugged from the wall\r\n");
    SmbiosPut((C & 2) ? u"Power supply is present\r\n" : u"Power supply is not present\r\n");
    SmbiosPut((C & 1) ? u"Power supply is hot replaceable\r\n" : u"Power supply is not hot replaceable\r\n");
  }
  F.Hex("InputVoltageProbeHandle", 0x10, 2);
  F.Hex("CoolingDeviceHandle", 0x12, 2);
  F.Hex("InputCurrentProbeHandle", 0x14, 2);
}

VOID Type40(const SmbiosFields &F) {
  F.Hex("NumberOfAdditionalInformationEntries", 0x04, 1);
  const UINTN Count = F.U8(0x04);
  // Entries have no fixed size, so the position is carried along and not computed from the index.
  // The first entry starts right after the count byte.
  UINTN At = 0x05;
  for (UINTN I = 0; I < Count; I++) {
    // An entry must hold its own five-byte head and lie inside the
    // formatted area; a shorter one (length 0 among them) ends the list.
    const UINTN Length = F.U8(At);
    // The lower limit of five also protects the code below: Length - 5 cannot wrap, and At moves
    // forward on each pass.
    if (!F.Has(At, 5) || Length < 5 || !F.Has(At, Length)) {
      ShellPrintAt(-1, -1, u"Entry %d is damaged (length 0x%x); the list ends here\r\n", I + 1, Length);
      return;
    }
    ShellPrintAt(-1, -1, u"Entry Length: 0x%x\r\n", Length);
    ShellPrintAt(-1, -1, u"Referenced Handle: 0x%x\r\n", (UINTN)F.U16(At + 1));
    ShellPrintAt(-1, -1, u"Referenced Offset: 0x%x\r\n", (UINTN)F.U8(At + 3));
    F.String("String", At + 4);
    // What remains after the five-byte head is the value. A length of 7 leaves two bytes, and a
    // length of 5 leaves none.
    F.Dump("Value", At + 5, Length - 5);
    // The stored length covers the whole entry, head included, so adding it leads to the next one:
    // from 0x05 with a length of 7 to 0x0C.
    At += Length;
  }
}

VOID Type41(const SmbiosFields &F) {
  F.String("ReferenceDesignation", 0x04);
  if (F.Has(0x05, 1)) {
    // The byte is split as in the type 10 device entries: bit 7 tells whether the device is
    // enabled and the low seven bits index the same table. 0x85 is an enabled device of type 5.
    const UINT8 Type = F.U8(0x05);
    SmbiosPut((Type & 0x80) ? u"Device Enabled\n" : u"Device Disabled\n");
    SmbiosShowValue(u"Onboard Device Type: ", SMBIOS_ROWS(kSmbiosOnboardDeviceTypes), Type & 0x7F);
  }
  F.Hex("DeviceTypeInstance", 0x06, 1);
  F.Hex("SegmentGroupNum", 0x07, 2);
  F.Hex("BusNum", 0x09, 1);
  F.Hex("DevFuncNum", 0x0A, 1);
}

VOID Type43(const SmbiosFields &F) {
  F.Dump("VendorID", 0x04, 4);
  F.Hex("MajorSpecVersion", 0x08, 1);
  F.Hex("MinorSpecVersion", 0x09, 1);
  F.Hex("FirmwareVersion1", 0x0A, 4);
  F.Hex("FirmwareVersion2", 0x0E, 4);
  F.String("Description", 0x12);
  // The flags form one eight-byte value, read only when all eight bytes are present. They are
  // independent, so several lines may follow; the closing line about bits 6:63 is printed whatever
  // those bits hold.
  if (F.Has(0x13, 8)) {
    const UINT64 C = F.U64(0x13);
    SmbiosPut(u"TPM Device Characteristics: \r\n");
    if (C & 1) SmbiosPut(u"Reserved bit\r\n");
    if (C & 2) SmbiosPut(u"Reserved bit\r\n");
    if (C & 4) SmbiosPut(u"TPM Device Characteristics Not Supported\r\n");
    if (C & 8) SmbiosPut(u"Family configurable via firmware update\r\n");
    if (C & 16) SmbiosPut(u"Family configurable via platform software support\r\n");
    if (C & 32) SmbiosPut(u"Family configurable via OEM proprietary mechanism\r\n");
    SmbiosPut(u"Bits 6:63 are reserved\r\n");
  }
  F.Hex("OemDefined", 0x1B, 4);
}

}  // namespace

// TRUE means that the type was recognised, even if the structure was too short to show much. A
// type outside this group, 15 included, prints nothing and returns FALSE.
BOOLEAN SmbiosShowTypes16To44(const SmbiosFields &F) {
  switch (F.Struct().Type) {
    case 16: Type16(F); break;
    case 17: Type17(F); break;
    // The 32-bit form: after the shared part come three four-byte values at 0x0B, 0x0F and 0x13.
    case 18:
      MemError(F);
      F.Hex("MemoryArrayErrorAddress", 0x0B, 4);
      F.Hex("DeviceErrorAddress", 0x0F, 4);
      F.Hex("ErrorResolution", 0x13, 4);
      break;
    case 19:
      F.Hex("StartingAddress", 0x04, 4);
      F.Hex("EndingAddress", 0x08, 4);
      F.Hex("MemoryArrayHandle", 0x0C, 2);
      F.Hex("PartitionWidth", 0x0E, 1);
      // The eight-byte addresses are printed after the four-byte ones, not in their place. One
      // test at the first offset covers the pair.
      if (SmbiosVersionFrom(2, 7) && F.Length() > 0x0F) {
        F.Hex64("ExtendedStartingAddress", 0x0F);
        F.Hex64("ExtendedEndingAddress", 0x17);
      }
      break;
    case 20:
      F.Hex("StartingAddress", 0x04, 4);
      F.Hex("EndingAddress", 0x08, 4);
      F.Hex("MemoryDeviceHandle", 0x0C, 2);
      F.Hex("MemoryArrayMappedAddressHandle", 0x0E, 2);
      F.Hex("PartitionRowPosition", 0x10, 1);
      F.Hex("InterleavePosition", 0x11, 1);
      F.Hex("InterleavedDataDepth", 0x12, 1);
      if (SmbiosVersionFrom(2, 7) && F.Length() > 0x13) {
        F.Hex64("ExtendedStartingAddress", 0x13);
        F.Hex64("ExtendedEndingAddress", 0x1B);
      }
      break;
    case 21:
      F.Value(u"Pointing Device - Type: ", SMBIOS_ROWS(kSmbiosPointingDeviceTypes), 0x04);
      F.Value(u"Pointing Device - Interface:", SMBIOS_ROWS(kSmbiosPointingDeviceInterfaces), 0x05);
      F.Dec("NumberOfButtons", 0x06, 1);
      break;
    case 22:
      F.String("Location", 0x04);
      F.String("Manufacturer", 0x05);
      F.String("ManufactureDate", 0x06);
      F.String("SerialNumber", 0x07);
      F.String("DeviceName", 0x08);
      F.Value(u"Portable Battery - Device Chemistry:", SMBIOS_ROWS(kSmbiosBatteryChemistries), 0x09);
      F.Hex("DeviceCapacity", 0x0A, 2);
      F.Hex("DesignVoltage", 0x0C, 2);
      F.String("SBDSVersionNumber", 0x0E);
      F.Hex("MaximumErrorInBatteryData", 0x0F, 1);
      F.Hex("SBDSSerialNumber", 0x10, 2);
      // The date is packed into 16 bits: day in the low five, month in the next four, and years
      // since 1980 in the top seven. 0x46CF splits into 15, 6 and 35 and prints 15/06/2015. The
      // seven bits reach up to the year 2107.
      if (F.Has(0x12, 2)) {
        const UINT16 D = F.U16(0x12);
        SmbiosPut(u"SBDS Manufacture Date: ");
        ShellPrintAt(-1, -1, u"%02d/%02d/%4d\r\n", (UINTN)(D & 0x1F), (UINTN)((D >> 5) & 0xF), (UINTN)(1980 + (D >> 9)));
      }
      F.String("SBDSDeviceChemistry", 0x14);
      F.Hex("DesignCapacityMultiplier", 0x15, 1);
      F.Hex("OEMSpecific", 0x16, 4);
      break;
    case 23: Type23(F); break;
    case 24: Type24(F); break;
    case 25:
      F.Hex("NextScheduledPowerOnMonth", 0x04, 1);
      F.Hex("NextScheduledPowerOnDayOfMonth", 0x05, 1);
      F.Hex("NextScheduledPowerOnHour", 0x06, 1);
      F.Hex("NextScheduledPowerOnMinute", 0x07, 1);
      F.Hex("NextScheduledPowerOnSecond", 0x08, 1);
      break;
    case 26: Probe(F, u"Voltage Probe - Status:", u"Voltage Probe - Location:", FALSE); break;
    case 27:
      F.Hex("TemperatureProbeHandle", 0x04, 2);
      // This byte is divided like the one in Probe and uses the same status table, but its low
      // five bits name a cooling device type, so Probe cannot be used for it.
      if (F.Has(0x06, 1)) {
        SmbiosShowValue(u"Cooling Device - Status: ", SMBIOS_ROWS(kSmbiosProbeStatus), F.U8(0x06) >> 5);
        SmbiosShowValue(u"Cooling Device - Type: ", SMBIOS_ROWS(kSmbiosCoolingDeviceTypes), F.U8(0x06) & 0x1F);
      }
      F.Hex("CoolingUnitGroup", 0x07, 1);
      F.Hex("OEMDefined", 0x08, 4);
      F.Hex("NominalSpeed", 0x0C, 2);
      if (SmbiosVersionFrom(2, 7) && F.Length() > 0x0E) F.String("Description", 0x0E);
      break;
    case 28: Probe(F, u"Temperature Probe - Status:", u"Voltage Probe - Location:", TRUE); break;
    case 29: Probe(F, u"Electrical Current Probe - Status:", u"Electrical Current Probe - Location:", TRUE); break;
    case 30:
      F.String("ManufacturerName", 0x04);
      if (F.Has(0x05, 1)) {
        const UINT8 C = F.U8(0x05);
        SmbiosPut(u"Connections: ");
        // A warning about reserved bits does not stop the decoding; both connection lines are
        // still printed.
        if (C & 0xFC) SmbiosPut(u"Bits 7:2 are reserved bits, must be zero\r\n");
        SmbiosPut((C & 2) ? u"Outbound Connection Enabled\r\n" : u"Outbound Connection Disabled\r\n");
        SmbiosPut((C & 1) ? u"Inbound Connection Enabled\r\n" : u"Inbound Connection Disabled\r\n");
      }
      break;
    // No field is read for this type. It still counts as handled, so the function returns TRUE.
    case 31: SmbiosPut(u"This structure is Type31, reserved by BIS (Boot Integrity Services)\r\n"); break;
    case 32: Type32(F); break;
    // The 64-bit form: both addresses take eight bytes, which moves the second one to 0x13 and the
    // resolution to 0x1B, compared with 0x0F and 0x13 in type 18.
    case 33:
      MemError(F);
      F.Hex64("MemoryArrayErrorAddress", 0x0B);
      F.Hex64("DeviceErrorAddress", 0x13);
      F.Hex("ErrorResolution", 0x1B, 4);
      break;
    case 34:
      F.String("Description", 0x04);
      F.Value(u"Management Device Type:", SMBIOS_ROWS(kSmbiosManagementDeviceTypes), 0x05);
      F.Hex("Address", 0x06, 4);
      F.Value(u"Management Device - Address Type:", SMBIOS_ROWS(kSmbiosManagementAddressTypes), 0x0A);
      break;
    case 35:
      F.String("Description", 0x04);
      F.Hex("ManagementDeviceHandle", 0x05, 2);
      F.Hex("ComponentHandle", 0x07, 2);
      F.Hex("ThresholdHandle", 0x09, 2);
      break;
    case 36:
      F.Hex("LowerThresholdNonCritical", 0x04, 2);
      F.Hex("UpperThresholdNonCritical", 0x06, 2);
      F.Hex("LowerThresholdCritical", 0x08, 2);
      F.Hex("UpperThresholdCritical", 0x0A, 2);
      F.Hex("LowerThresholdNonRecoverable", 0x0C, 2);
      F.Hex("UpperThresholdNonRecoverable", 0x0E, 2);
      break;
    // The braces are required: without them the jump to a later case would pass over the
    // initialisation of Count, which C++ does not allow.
    case 37: {
      F.Value(u"Memory Channel Type:", SMBIOS_ROWS(kSmbiosMemoryChannelTypes), 0x04);
      F.Hex("MaximumChannelLoad", 0x05, 1);
      F.Hex("MemoryDeviceCount", 0x06, 1);
      const UINTN Count = F.U8(0x06);
      // Only the device records that lie inside the formatted area.
      for (UINTN I = 1; I <= Count && F.Has(0x07 + 3 * (I - 1), 3); I++) {
        // A record takes three bytes, the load and then a two-byte handle. The first lies at 0x07
        // and the second at 0x0A; the loop condition has checked the whole record before it is
        // read.
        const UINTN At = 0x07 + 3 * (I - 1);
        ShellPrintAt(-1, -1, u"Memory Device %d:\r\n", I);
        ShellPrintAt(-1, -1, u"Device Load: 0x%02x,", (UINTN)F.U8(At));
        ShellPrintAt(-1, -1, u"Device Handle: 0x%04x\r\n", (UINTN)F.U16(At + 1));
      }
      break;
    }
    case 38:
      F.Value(u"BMC Interface Type:", SMBIOS_ROWS(kSmbiosBmcInterfaceTypes), 0x04);
      F.Hex("IPMISpecificationRevision", 0x05, 1);
      F.Hex("I2CSlaveAddress", 0x06, 1);
      F.Hex("NVStorageDeviceAddress", 0x07, 1);
      F.Hex64("BaseAddress", 0x08);
      break;
    case 39: Type39(F); break;
    case 40: Type40(F); break;
    case 41: Type41(F); break;
    case 42:
      F.Value(u"MC Host Interface Type:", SMBIOS_ROWS(kSmbiosHostInterfaceTypes), 0x04);
      // The interface data is shown only from version 3.2 on; for older tables this case ends
      // after the interface type.
      if (SmbiosVersionFrom(3, 2)) {
        F.Hex("InterfaceTypeSpecificDataLength", 0x05, 1);
        // The data as far as the formatted area holds it.
        if (F.Has(0x05, 1)) {
          UINTN Length = F.U8(0x05);
          // A stored length that reaches past the structure is cut to what is there. If a
          // structure of 10 bytes claims 16 bytes of data, 10 - 6 = 4 bytes are dumped. The test
          // against 6 keeps the subtraction from going below zero.
          if (!F.Has(0x06, Length)) {
            Length = F.Length() > 6 ? F.Length() - 6 : 0;
          }
          F.Dump("InterfaceTypeSpecificData", 0x06, Length);
        }
      }
      break;
    case 43: Type43(F); break;
    // Just the architecture byte at 0x07 is shown; the bytes between the header and it are not
    // printed.
    case 44: F.Value(u"Processor Architecture Type:", SMBIOS_ROWS(kSmbiosProcessorArchitectures), 0x07); break;
    default: return FALSE;
  }
  return TRUE;
}
