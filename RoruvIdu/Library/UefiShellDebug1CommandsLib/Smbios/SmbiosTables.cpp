// The value-to-text tables of the structure printer, one per coded field,
// with the SMBIOS names of the values. A key of (high << 8) | low with high
// above low is a range row.
#include "Smbios.h"

// Supplies read-only rows that pair a number with its display text, for printers that pass a table
// along with its row count. A key is read in one of two ways: as the whole coded value, or as the
// number of a bit in a flags field. The rows do not mark which, so the printer has to pick the
// matching lookup. The extern line gives the const array external linkage, which C++ otherwise
// withholds, and every table is followed by its Rows constant, the name that SMBIOS_ROWS rebuilds.
#define SMBIOS_TABLE(Name) \
  extern const SMBIOS_VALUE_TEXT Name[]; \
  const SMBIOS_VALUE_TEXT Name[]

// Has to follow the table's initializer, because sizeof needs the complete array. Dividing by the
// first row keeps the count right when rows are added: the enclosure states give 6. The constant
// carries no extern of its own, so another file can link to it only if an earlier declaration made
// it extern.
#define SMBIOS_COUNT(Name) const UINTN Name##Rows = sizeof(Name) / sizeof(Name[0])

// SmbiosShowStructure looks up the type byte here before it prints a body. Keys 0 to 44 are
// continuous, then 126 and 127 stand apart: 126 sits at index 45, so a key is not an index. The
// leading space parts the text from the label "Structure Type:", which ends without one.
SMBIOS_TABLE(kSmbiosStructureTypes) = {
    {0, u" BIOS Information"}, {1, u" System Information"}, {2, u" Base Board Information"},
    {3, u" System Enclosure"}, {4, u" Processor Information"}, {5, u" Memory Controller Information"},
    {6, u" Memory Module Information"}, {7, u" Cache Information"}, {8, u" Port Connector Information"},
    {9, u" System Slots"}, {10, u" On Board Devices Information  "}, {11, u" OEM Strings"},
    {12, u" System Configuration Options "}, {13, u" BIOS Language Information  "}, {14, u" Group Associations "},
    {15, u" System Event Log  "}, {16, u" Physical Memory Array"}, {17, u" Memory Device"},
    {18, u" 32-bit Memory Error Information"}, {19, u" Memory Array Mapped Address"},
    {20, u" Memory Device Mapped Address"}, {21, u" Built-in Pointing Device"}, {22, u" Portable Battery"},
    {23, u" System Reset"}, {24, u" Hardware Security"}, {25, u" System Power Controls"}, {26, u" Voltage Probe"},
    {27, u" Cooling Device"}, {28, u" Temperature Probe"}, {29, u" Electrical Current Probe"},
    {30, u" Out-of-Band Remote Access"}, {31, u" Boot Integrity Services (BIS) Entry Point"},
    {32, u" System Boot Information"}, {33, u" 64-bit Memory Error Information"}, {34, u" Management Device"},
    {35, u" Management Device Component"}, {36, u" Management Device Threshold Data"}, {37, u" Memory Channel"},
    {38, u" IPMI Device Information"}, {39, u" System Power Supply"}, {40, u" Additional Information"},
    {41, u" Onboard Devices Extended Information"}, {42, u" Management Controller Host Interface"},
    {43, u" TPM Device"}, {44, u" Processor Additional Information"}, {126, u" Inactive"}, {127, u" End-of-Table"}};
SMBIOS_COUNT(kSmbiosStructureTypes);

// Whole values from 0, where 0 is a code with a name and not a missing field; a structure too
// short for the byte gets no line from Value.
SMBIOS_TABLE(kSmbiosWakeupTypes) = {{0, u" Reserved"}, {1, u" Other"}, {2, u" Unknown"}, {3, u" APM Timer"},
                                    {4, u" Modem Ring"}, {5, u" LAN Remote"}, {6, u" Power Switch"}, {7, u" AC Power Restored"}};
SMBIOS_COUNT(kSmbiosWakeupTypes);

// Keys are bit numbers, not values: a feature byte of 0x09 has bits 0 and 3 set and means a
// hosting board that is replaceable. Taken as a value, 9 would match no row.
SMBIOS_TABLE(kSmbiosBaseboardFeatures) = {{0, u" Hosting board"}, {1, u" Requires at least one daughter board"},
                                          {2, u" Removable"}, {3, u" Replaceable"}, {4, u" Hot swappable"}};
SMBIOS_COUNT(kSmbiosBaseboardFeatures);

// Here 1 is Unknown and 2 is Other, the reverse of the enclosure and processor tables below. Both
// orders are those of SMBIOS, so the rows must not be brought into line with each other.
SMBIOS_TABLE(kSmbiosBoardTypes) = {
    {1, u"Unknown"}, {2, u"Other"}, {3, u"Server Blade"}, {4, u"Connectivity Switch"}, {5, u"System Management Module"},
    {6, u"Processor Module"}, {7, u"I/O Module"}, {8, u"Memory Module"}, {9, u"Daughter board"}, {10, u"Motherboard"},
    {11, u"Processor/Memory Module"}, {12, u"Processor/IO Module "}, {13, u"Interconnect Board"}};
SMBIOS_COUNT(kSmbiosBoardTypes);

// Keys hold the low seven bits of the type byte; SMBIOS uses bit 7 for a chassis lock. The lock
// bit has to be masked off before the lookup: 0x83 & 0x7F = 0x03, a Desktop with a lock, while
// 0x83 itself has no row.
SMBIOS_TABLE(kSmbiosEnclosureTypes) = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"Desktop"}, {0x04, u"Low Profile Desktop"}, {0x05, u"Pizza Box"},
    {0x06, u"Mini Tower"}, {0x07, u"Tower"}, {0x08, u"Portable"}, {0x09, u"LapTop"}, {0x0A, u"Notebook"},
    {0x0B, u"Hand Held"}, {0x0C, u"Docking Station"}, {0x0D, u"All in One"}, {0x0E, u"Sub Notebook"},
    {0x0F, u"Space-saving"}, {0x10, u"Lunch Box"}, {0x11, u"Main Server Chassis"}, {0x12, u"Expansion Chassis"},
    {0x13, u"SubChassis"}, {0x14, u"Bus Expansion Chassis"}, {0x15, u"Peripheral Chassis"}, {0x16, u"RAID Chassis"},
    {0x17, u"Rack Mount Chassis"}, {0x18, u"Sealed-case PC"}, {0x19, u"Multi-system Chassis"}, {0x1A, u"CompactPCI"},
    {0x1B, u"AdvancedTCA"}, {0x1C, u"Blade"}, {0x1D, u"Blade Enclosure"}, {0x1E, u"Tablet"}, {0x1F, u"Convertible"},
    {0x20, u"Detachable"}, {0x21, u"IoT Gateway"}, {0x22, u"Embedded PC"}, {0x23, u"Mini PC"}, {0x24, u"Stick PC"}};
SMBIOS_COUNT(kSmbiosEnclosureTypes);

// SMBIOS uses this one coding for the boot-up, power supply and thermal states, so the texts name
// no part of the enclosure.
SMBIOS_TABLE(kSmbiosEnclosureStates) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"Safe"}, {4, u"Warning"}, {5, u"Critical"},
                                        {6, u"Non-recoverable"}};
SMBIOS_COUNT(kSmbiosEnclosureStates);

// None describes the enclosure, while Unknown describes what the firmware can tell about it, so 3
// and 2 must stay separate answers.
SMBIOS_TABLE(kSmbiosEnclosureSecurity) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"None"},
                                          {4, u"External interface locked out"}, {5, u"External interface enabled"}};
SMBIOS_COUNT(kSmbiosEnclosureSecurity);

SMBIOS_TABLE(kSmbiosProcessorTypes) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"Central Processor"},
                                       {4, u"Math Processor"}, {5, u"DSP Processor"}, {6, u"Video Processor"}};
SMBIOS_COUNT(kSmbiosProcessorTypes);

// Keys run without a gap from 0x01 to 0x3C, so the key is one more than the row's index: index
// 0x30 holds 0x31, Socket AM4.
SMBIOS_TABLE(kSmbiosProcessorUpgrades) = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"Daughter Board"}, {0x04, u"ZIF Socket"},
    {0x05, u"Replaceable Piggy Back"}, {0x06, u"None"}, {0x07, u"LIF Socket"}, {0x08, u"Slot 1"}, {0x09, u"Slot 2"},
    {0x0A, u"370-pin socket"}, {0x0B, u"Slot A"}, {0x0C, u"Slot M"}, {0x0D, u"Socket 423"},
    {0x0E, u"Socket A (Socket 462)"}, {0x0F, u"Socket 478"}, {0x10, u"Socket 754"}, {0x11, u"Socket 940"},
    {0x12, u"Socket 939"}, {0x13, u"Socket mPGA604"}, {0x14, u"Socket LGA771"}, {0x15, u"Socket LGA775"},
    {0x16, u"Socket S1"}, {0x17, u"Socket AM2"}, {0x18, u"Socket F (1207)"}, {0x19, u"Socket LGA1366"},
    {0x1A, u"Socket G34"}, {0x1B, u"Socket AM3"}, {0x1C, u"Socket C32"}, {0x1D, u"Socket LGA1156"},
    {0x1E, u"Socket LGA1567"}, {0x1F, u"Socket PGA988A"}, {0x20, u"Socket BGA1288"}, {0x21, u"Socket rPGA988B"},
    {0x22, u"Socket BGA1023"}, {0x23, u"Socket BGA1224"}, {0x24, u"Socket LGA1155"}, {0x25, u"Socket LGA1356"},
    {0x26, u"Socket LGA2011"}, {0x27, u"Socket FS1"}, {0x28, u"Socket FS2"}, {0x29, u"Socket FM1"},
    {0x2A, u"Socket FM2"}, {0x2B, u"Socket LGA2011-3"}, {0x2C, u"Socket LGA1356-3"}, {0x2D, u"Socket LGA1150"},
    {0x2E, u"Socket BGA1168"}, {0x2F, u"Socket BGA1234"}, {0x30, u"Socket BGA1364"}, {0x31, u"Socket AM4"},
    {0x32, u"Socket LGA1151"}, {0x33, u"Socket BGA1356"}, {0x34, u"Socket BGA1440"}, {0x35, u"Socket BGA1515"},
    {0x36, u"Socket LGA3647-1"}, {0x37, u"Socket SP3"}, {0x38, u"Socket SP3r2"}, {0x39, u"Socket LGA2066"},
    {0x3A, u"Socket BGA1392"}, {0x3B, u"Socket BGA1510"}, {0x3C, u"Socket BGA1528"}};
SMBIOS_COUNT(kSmbiosProcessorUpgrades);

// Bit numbers of a 16-bit field. 0x00FC sets bits 2 to 7, from 64-bit Capable to Power/Performance
// Control. Key 8 lies in the second byte, so a field read with a width of 1 would lose the last
// row.
SMBIOS_TABLE(kSmbiosProcessorCharacteristics) = {
    {1, u" Unknown"}, {2, u" 64-bit Capable"}, {3, u" Multi-Core"}, {4, u" Hardware Thread"},
    {5, u" Execute Protection"}, {6, u" Enhanced Virtualization"}, {7, u" Power/Performance Control"},
    {8, u" 128-bit Capable"}};
SMBIOS_COUNT(kSmbiosProcessorCharacteristics);

// Whole values, unlike the correcting table below, although both describe one memory controller.
// The keys cannot be exchanged: 3 is None here but Single-Bit Error Correcting there.
SMBIOS_TABLE(kSmbiosErrorDetecting) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"None"}, {4, u"8-bit Parity"},
                                       {5, u"32-bit ECC"}, {6, u"64-bit ECC"}, {7, u"128-bit ECC"}, {8, u"CRC"}};
SMBIOS_COUNT(kSmbiosErrorDetecting);

// Bit numbers, since a controller can have several abilities at once: 0x28 sets bits 3 and 5,
// Single-Bit Error Correcting and Error Scrubbing. None is a bit of its own (0x04), so a byte of 0
// does not select it.
SMBIOS_TABLE(kSmbiosErrorCorrecting) = {{0, u"Other"}, {1, u"Unknown"}, {2, u"None"}, {3, u"Single-Bit Error Correcting"},
                                        {4, u"Double-Bit Error Correcting"}, {5, u"Error Scrubbing"}};
SMBIOS_COUNT(kSmbiosErrorCorrecting);

// Keys are codes, not the number of ways: four-way is 5 and sixteen-way is 7. SMBIOS uses the same
// coding for the supported and the current interleave.
SMBIOS_TABLE(kSmbiosInterleave) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"One-Way Interleave"}, {4, u"Two-Way Interleave"},
                                   {5, u"Four-Way Interleave"}, {6, u"Eight-Way Interleave"}, {7, u"Sixteen-Way Interleave"}};
SMBIOS_COUNT(kSmbiosInterleave);

// Bit numbers, because a controller can support several speeds: 0x0C sets bits 2 and 3, which
// gives both 70ns and 60ns.
SMBIOS_TABLE(kSmbiosMemorySpeeds) = {{0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"}};
SMBIOS_COUNT(kSmbiosMemorySpeeds);

// Bit numbers that mix independent facts: memory technology, error checking and module shape.
// 0x0540 sets bits 6, 8 and 10 and reads as ECC, DIMM and SDRAM. Keys 8 to 10 need the second byte
// of the field.
SMBIOS_TABLE(kSmbiosModuleMemoryTypes) = {{0, u" Other"}, {1, u" Unknown"}, {2, u" Standard"}, {3, u" Fast Page Mode"},
                                          {4, u" EDO"}, {5, u" Parity"}, {6, u" ECC "}, {7, u" SIMM"}, {8, u" DIMM"},
                                          {9, u" Burst EDO"}, {10, u" SDRAM"}};
SMBIOS_COUNT(kSmbiosModuleMemoryTypes);

SMBIOS_TABLE(kSmbiosModuleVoltages) = {{0, u" 5V"}, {1, u" 3.3V"}, {2, u" 2.9V"}};
SMBIOS_COUNT(kSmbiosModuleVoltages);

// Bit 2 says where to look, not that an error happened: when it is set, SMBIOS leaves the status
// to the event log and bits 0 and 1 do not count. 0x02 alone reports correctable errors.
SMBIOS_TABLE(kSmbiosModuleErrorStatus) = {{0, u" Uncorrectable errors received"}, {1, u" Correctable errors received"},
                                          {2, u" Error Status obtained from the event log"}};
SMBIOS_COUNT(kSmbiosModuleErrorStatus);

// Bit numbers, used by SMBIOS for both the supported and the current SRAM type. 0x0030 sets bits 4
// and 5: Pipeline Burst and Synchronous.
SMBIOS_TABLE(kSmbiosCacheSramTypes) = {{0, u" Other"}, {1, u" Unknown"}, {2, u" Non-Burst"}, {3, u" Burst"},
                                       {4, u" Pipeline Burst"}, {5, u" Synchronous"}, {6, u" Asynchronous"}};
SMBIOS_COUNT(kSmbiosCacheSramTypes);

// Keys 1 to 6 agree with the memory array's error correction codes further down, but that coding
// goes on to 7 for CRC, which is why the two are separate tables.
SMBIOS_TABLE(kSmbiosCacheErrorTypes) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"None"}, {4, u"Parity"},
                                        {5, u"Single-bit ECC"}, {6, u"Multi-bit ECC"}};
SMBIOS_COUNT(kSmbiosCacheErrorTypes);

// Whole values: a cache that holds both instructions and data is 5, a code of its own, and not a
// combination of 3 and 4.
SMBIOS_TABLE(kSmbiosCacheSystemTypes) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" Instruction"}, {4, u" Data"},
                                         {5, u" Unified"}};
SMBIOS_COUNT(kSmbiosCacheSystemTypes);

// Keys do not rise with the number of ways: 8 is 16-way, 9 is 12-way, and 14 is 20-way after 13
// for 64-way. The count has to come from the text, never from arithmetic on the key.
SMBIOS_TABLE(kSmbiosCacheAssociativity) = {
    {1, u" Other"}, {2, u" Unknown"}, {3, u" Direct Mapped"}, {4, u" 2-way Set-Associative"},
    {5, u" 4-way Set-Associative"}, {6, u" Fully Associative"}, {7, u" 8-way Set-Associative"},
    {8, u" 16-way Set-Associative"}, {9, u" 12-way Set-Associative"}, {10, u" 24-way Set-Associative"},
    {11, u" 32-way Set-Associative"}, {12, u" 48-way Set-Associative"}, {13, u" 64-way Set-Associative"},
    {14, u" 20-way Set-Associative"}};
SMBIOS_COUNT(kSmbiosCacheAssociativity);

// Fits both connector bytes of a port, internal and external. Keys are continuous up to 0x23, then
// jump to 0xA0 and to 0xFF. The high byte of 0x00FF is 0 and not above the low one, so Other is an
// exact key and not a range.
SMBIOS_TABLE(kSmbiosConnectorTypes) = {
    {0x00, u"None"}, {0x01, u"Centronics"}, {0x02, u"Mini Centronics"}, {0x03, u"Proprietary"},
    {0x04, u"DB-25 pin male"}, {0x05, u"DB-25 pin female"}, {0x06, u"DB-15 pin male"}, {0x07, u"DB-15 pin female"},
    {0x08, u"DB-9 pin male"}, {0x09, u"DB-9 pin female"}, {0x0A, u"RJ-11"}, {0x0B, u"RJ-45"},
    {0x0C, u"50 Pin MiniSCSI"}, {0x0D, u"Mini-DIN"}, {0x0E, u"Micro-DIN"}, {0x0F, u"PS/2"}, {0x10, u"Infrared"},
    {0x11, u"HP-HIL"}, {0x12, u"Access Bus (USB)"}, {0x13, u"SSA SCSI"}, {0x14, u"Circular DIN-8 male"},
    {0x15, u"Circular DIN-8 female"}, {0x16, u"On Board IDE"}, {0x17, u"On Board Floppy"},
    {0x18, u"9 Pin Dual Inline (pin 10 cut)"}, {0x19, u"25 Pin Dual Inline (pin 26 cut)"},
    {0x1A, u"50 Pin Dual Inline"}, {0x1B, u"68 Pin Dual Inline"}, {0x1C, u"On Board Sound Input from CD-ROM"},
    {0x1D, u"Mini-Centronics Type-14"}, {0x1E, u"Mini-Centronics Type-26"}, {0x1F, u"Mini-jack (headphones)"},
    {0x20, u"BNC"}, {0x21, u"1394"}, {0x22, u"SAS/SATA Plug Receptacle"}, {0x23, u"USB Type-C Receptacle"},
    {0xA0, u"PC-98"}, {0xA1, u"PC-98Hireso"}, {0xA2, u"PC-H98"}, {0xA3, u"PC-98Note"}, {0xA4, u"PC-98Full"},
    {0xFF, u"Other"}};
SMBIOS_COUNT(kSmbiosConnectorTypes);

// Tells what the port does, while the connector table tells what the plug looks like, so equal
// numbers differ in meaning: 0x10 is USB here and Infrared there.
SMBIOS_TABLE(kSmbiosPortTypes) = {
    {0x00, u"None"}, {0x01, u"Parallel Port XT/AT Compatible"}, {0x02, u"Parallel Port PS/2"},
    {0x03, u"Parallel Port ECP"}, {0x04, u"Parallel Port EPP"}, {0x05, u"Parallel Port ECP/EPP"},
    {0x06, u"Serial Port XT/AT Compatible"}, {0x07, u"Serial Port 16450 Compatible"},
    {0x08, u"Serial Port 16550 Compatible"}, {0x09, u"Serial Port 16550A Compatible"}, {0x0A, u"SCSI Port"},
    {0x0B, u"MIDI Port"}, {0x0C, u"Joy Stick Port"}, {0x0D, u"Keyboard Port"}, {0x0E, u"Mouse Port"},
    {0x0F, u"SSA SCSI"}, {0x10, u"USB"}, {0x11, u"FireWire (IEEE P1394)"}, {0x12, u"PCMCIA Type I"},
    {0x13, u"PCMCIA Type II"}, {0x14, u"PCMCIA Type III"}, {0x15, u"Cardbus"}, {0x16, u"Access Bus Port"},
    {0x17, u"SCSI II"}, {0x18, u"SCSI Wide"}, {0x19, u"PC-98"}, {0x1A, u"PC-98-Hireso"}, {0x1B, u"PC-H98"},
    {0x1C, u"Video Port"}, {0x1D, u"Audio Port"}, {0x1E, u"Modem Port"}, {0x1F, u"Network Port"}, {0x20, u"SATA"},
    {0x21, u"SAS"}, {0x22, u"MFDP (Multi-Function Display Port)"}, {0x23, u"Thunderbolt"},
    {0xA0, u"8251 Compatible"}, {0xA1, u"8251 FIFO Compatible"}, {0xFF, u"Other "}};
SMBIOS_COUNT(kSmbiosPortTypes);

// Within each PCI Express generation the plain name comes first, then X1, X2, X4, X8 and X16. Gen
// 3 starts at 0xB1, so its X8 is 0xB1 + 4 = 0xB5. The second and third groups start 6 above the
// one before, but 0xB7 has no row and Gen 4 starts at 0xB8, so a fixed step from one generation to
// the next fails there.
SMBIOS_TABLE(kSmbiosSlotTypes) = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"ISA"}, {0x04, u"MCA"}, {0x05, u"EISA"}, {0x06, u"PCI"},
    {0x07, u"PC Card (PCMCIA)"}, {0x08, u"VL-VESA"}, {0x09, u"Proprietary"}, {0x0A, u"Processor Card Slot"},
    {0x0B, u"Proprietary Memory Card Slot"}, {0x0C, u"I/O Riser Card Slot"}, {0x0D, u"NuBus"}, {0x0E, u"PCI - 66MHz Capable"},
    {0x0F, u"AGP"}, {0x10, u"AGP 2X"}, {0x11, u"AGP 4X"}, {0x12, u"PCI-X"}, {0x13, u"AGP 8X"}, {0x14, u"M.2 Socket 1-DP (Mechanical Key A)"},
    {0x15, u"M.2 Socket 1-SD (Mechanical Key E)"}, {0x16, u"M.2 Socket 2 (Mechanical Key B)"},
    {0x17, u"M.2 Socket 3 (Mechanical Key M)"}, {0x18, u"MXM Type I"}, {0x19, u"MXM Type II"},
    {0x1A, u"MXM Type III (standard connector)"}, {0x1B, u"MXM Type III (HE connector)"}, {0x1C, u"MXM Type IV"},
    {0x1D, u"MXM 3.0 Type A"}, {0x1E, u"MXM 3.0 Type B"}, {0x1F, u"PCI Express Gen 2 SFF-8639"},
    {0x20, u"PCI Express Gen 3 SFF-8639"},
    {0x21, u"PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs. Use Slot Length field value 03h (short length) for \"half-Mini card\" -only support, 04h (long length) for \"full-Mini card\" or dual support."},
    {0x22, u"PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs. Use Slot Length field value 03h (short length) for \"half-Mini card\" -only support, 04h (long length) for \"full-Mini card\" or dual support."},
    {0x23, u"PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to Display-Mini card."},
    {0x30, u"CXL Flexbus 1.0"}, {0xA0, u"PC-98/C20"}, {0xA1, u"PC-98/C24"}, {0xA2, u"PC-98/E"},
    {0xA3, u"PC-98/Local Bus"}, {0xA4, u"PC-98/Card"}, {0xA5, u"PCI Express"}, {0xA6, u"PCI Express X1"},
    {0xA7, u"PCI Express X2"}, {0xA8, u"PCI Express X4"}, {0xA9, u"PCI Express X8"}, {0xAA, u"PCI Express X16"},
    {0xAB, u"PCI Express Gen 2"}, {0xAC, u"PCI Express Gen 2 X1"}, {0xAD, u"PCI Express Gen 2 X2"},
    {0xAE, u"PCI Express Gen 2 X4"}, {0xAF, u"PCI Express Gen 2 X8"}, {0xB0, u"PCI Express Gen 2 X16"},
    {0xB1, u"PCI Express Gen 3"}, {0xB2, u"PCI Express Gen 3 X1"}, {0xB3, u"PCI Express Gen 3 X2"},
    {0xB4, u"PCI Express Gen 3 X4"}, {0xB5, u"PCI Express Gen 3 X8"}, {0xB6, u"PCI Express Gen 3 X16"},
    {0xB8, u"PCI Express Gen 4"}, {0xB9, u"PCI Express Gen 4 X1"}, {0xBA, u"PCI Express Gen 4 X2"},
    {0xBB, u"PCI Express Gen 4 X4"}, {0xBC, u"PCI Express Gen 4 X8"}, {0xBD, u"PCI Express Gen 4 X16"}};
SMBIOS_COUNT(kSmbiosSlotTypes);

// Keys 3 to 7 are data bus widths in bits, and 8 to 14 are lane counts. The two kinds share
// numbers in their texts but not in their keys: 32 bit is 5, while 32 lanes is 14.
SMBIOS_TABLE(kSmbiosSlotWidths) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" 8 bit"}, {4, u" 16 bit"}, {5, u" 32 bit"},
                                   {6, u" 64 bit"}, {7, u" 128 bit"}, {8, u" 1x or x1"}, {9, u" 2x or x2"},
                                   {10, u" 4x or x4"}, {11, u" 8x or x8"}, {12, u" 12x or x12"}, {13, u" 16x or x16"},
                                   {14, u" 32x or x32"}};
SMBIOS_COUNT(kSmbiosSlotWidths);

// A slot that cannot be used at all is 5, which is kept apart from 4 for one that is occupied.
SMBIOS_TABLE(kSmbiosSlotUsage) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" Available"}, {4, u" In use"},
                                  {5, u" Unavailable"}};
SMBIOS_COUNT(kSmbiosSlotUsage);

// Keys 3 and 4 are the 03h and 04h that the PCI Express Mini texts in the slot type table refer
// to, so the two tables have to agree.
SMBIOS_TABLE(kSmbiosSlotLengths) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" Short length"}, {4, u" Long Length"}};
SMBIOS_COUNT(kSmbiosSlotLengths);

// Bit numbers of the first characteristics byte: 0x06 sets bits 1 and 2, a slot with both 5.0 and
// 3.3 volts. Unknown is bit 0, so a byte of 0 does not select it.
SMBIOS_TABLE(kSmbiosSlotCharacteristics1) = {
    {0, u" Characteristics Unknown"}, {1, u" Provides 5.0 Volts"}, {2, u" Provides 3.3 Volts"},
    {3, u" Slot's opening is shared with another slot"}, {4, u" PC Card slot supports PC Card-16"},
    {5, u" PC Card slot supports CardBus"}, {6, u" PC Card slot supports Zoom Video "},
    {7, u" PC Card slot supports Modem Ring Resume "}};
SMBIOS_COUNT(kSmbiosSlotCharacteristics1);

// Bit numbers start again at 0 for the second byte, hence a table of its own: 0x04 is the SMBus
// signal here but 3.3 volts in the first byte. When the structure does not hold the byte, Flags
// leaves out the label too.
SMBIOS_TABLE(kSmbiosSlotCharacteristics2) = {{0, u" PCI slot supports Power Management Enable (PME#) signal"},
                                             {1, u" Slot supports hot-plug devices"},
                                             {2, u" PCI slot supports SMBus signal"},
                                             {3, u" PCIe slot supports bifurcation"}};
SMBIOS_COUNT(kSmbiosSlotCharacteristics2);

// Keys hold the low seven bits of the device type; SMBIOS uses bit 7 to mark the device as
// enabled. That bit has to be masked off first: 0x85 & 0x7F = 5, an enabled Ethernet device.
SMBIOS_TABLE(kSmbiosOnboardDeviceTypes) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  Video"}, {4, u"  SCSI Controller"},
                                           {5, u"  Ethernet"}, {6, u"  Token Ring"}, {7, u"  Sound"},
                                           {8, u"  PATA Controller"}, {9, u"  SATA Controller"}, {10, u"  SAS Controller"}};
SMBIOS_COUNT(kSmbiosOnboardDeviceTypes);

// Together the rows cover every byte value. 0x7F18 stands for 0x18 to 0x7F and 0xFE80 for 0x80 to
// 0xFE, so a type of 0x90 reads as System and OEM specified. The second range stops at 0xFE
// because 0xFF is the end marker, an exact key; a range up to 0xFF would overlap it.
SMBIOS_TABLE(kSmbiosEventLogTypes) = {
    {0x00, u" Reserved."}, {0x01, u" Single-bit ECC memory error"}, {0x02, u" Multi-bit ECC memory error"},
    {0x03, u" Parity memory error"}, {0x04, u" Bus time-out"}, {0x05, u" I/O Channel Check"},
    {0x06, u" Software NMI"}, {0x07, u" POST Memory Resize"}, {0x08, u" POST Error"},
    {0x09, u" PCI Parity Error"}, {0x0A, u" PCI System Error"}, {0x0B, u" CPU Failure"},
    {0x0C, u" EISA FailSafe Timer time-out"}, {0x0D, u" Correctable memory log disabled"},
    {0x0E, u" Logging disabled for a specific Event Type - too many errors of the same type received in a short amount of time"},
    {0x0F, u" Reserved."}, {0x10, u" System Limit Exceeded"},
    {0x11, u" Asynchronous hardware timer expired and issued a system reset"},
    {0x12, u" System configuration information"}, {0x13, u" Hard-disk information"},
    {0x14, u" System reconfigured"}, {0x15, u" Uncorrectable CPU-complex error"},
    {0x16, u" Log Area Reset/Cleared"}, {0x17, u" System boot"},
    {0x7F18, u" Unused by SMBIOS specification"}, {0xFE80, u" System and OEM specified"},
    {0xFF, u" End of log"}};
SMBIOS_COUNT(kSmbiosEventLogTypes);

// 0x7F07 stands for 7 to 0x7F and 0xFF80 for 0x80 to 0xFF, so no byte is without a row. Unlike the
// event types, the upper range includes 0xFF, as there is no end marker to keep out. Codes 4, 5
// and 6 announce data that the POST and system management tables below put into words.
SMBIOS_TABLE(kSmbiosEventLogDataFormats) = {
    {0, u" None "}, {1, u" Handle "}, {2, u" Multiple-Event "}, {3, u" Multiple-Event Handle "},
    {4, u" POST Results Bitmap "}, {5, u" System Management Type"}, {6, u" Multiple-Event System Management Type "},
    {0x7F07, u" Unused "}, {0xFF80, u" OEM assigned "}};
SMBIOS_COUNT(kSmbiosEventLogDataFormats);

// Values are grouped by subject: voltages from 0x01, temperatures from 0x10, fans from 0x20. The
// row 0x2720 covers 0x20 to 0x27 with one text, so the fan is the value minus 0x20: 0x23 is fan 3.
// The ranges 0x0F07, 0x1F15 and 0x2F28 fill up their groups, which leaves no gap from 0x00 to
// 0x30; a value above 0x30 has no row.
SMBIOS_TABLE(kSmbiosSystemMgmtTypes) = {
    {0x00, u" No system management event"},
    {0x01, u" +2.5V Out of range, #2"}, {0x02, u" +3.3V Out of range"}, {0x03, u" +5V Out of range"},
    {0x04, u" -5V Out of range"}, {0x05, u" +12V Out of range"}, {0x06, u" -12V Out of range"},
    {0x0F07, u" Reserved for future out-of-range voltage levels"},
    {0x10, u" System board temperature out of range"}, {0x11, u" Processor #1 temperature out of range"},
    {0x12, u" Processor #2 temperature out of range"}, {0x13, u" Processor #3 temperature out of range"},
    {0x14, u" Processor #4 temperature out of range"},
    {0x1F15, u" Reserved for future out-of-range temperatures"},
    {0x2720, u" Fan n (n = 0 to 7) Out of range"},
    {0x2F28, u" Reserved for future assignment via this specification"},
    {0x30, u" Chassis secure switch activated"}};
SMBIOS_COUNT(kSmbiosSystemMgmtTypes);

// Bit numbers of the first DWORD of the POST results. 0x01000008 sets bits 3 and 24: a CMOS
// battery failure, and a second DWORD that is worth reading. Reserved bits have rows too, so a set
// one still gets a name, and key and index stay equal for all 32 bits.
SMBIOS_TABLE(kSmbiosPostResults1) = {
    {0, u" Channel 2 Timer error "}, {1, u" Master PIC (8259 #1) error "}, {2, u" Slave PIC (8259 #2) error "},
    {3, u" CMOS Battery Failure "}, {4, u" CMOS System Options Not Set "}, {5, u" CMOS Checksum Error "},
    {6, u" CMOS Configuration Error "}, {7, u" Mouse and Keyboard Swapped "}, {8, u" Keyboard Locked "},
    {9, u" Keyboard Not Functional "}, {10, u" Keyboard Controller Not Functional "},
    {11, u" CMOS Memory Size Different "}, {12, u" Memory Decreased in Size "}, {13, u" Cache Memory Error "},
    {14, u" Floppy Drive 0 Error "}, {15, u" Floppy Drive 1 Error "}, {16, u" Floppy Controller Failure "},
    {17, u" Number of ATA Drives Reduced Error "}, {18, u" CMOS Time Not Set "}, {19, u" DDC Monitor Configuration Change "},
    {20, u" Reserved, set to 0 "}, {21, u" Reserved, set to 0 "}, {22, u" Reserved, set to 0 "},
    {23, u" Reserved, set to 0 "}, {24, u" Second DWORD has valid data "}, {25, u" Reserved, set to 0 "},
    {26, u" Reserved, set to 0 "}, {27, u" Reserved, set to 0 "}, {28, u" Normally 0; available for OEM assignment "},
    {29, u" Normally 0; available for OEM assignment "}, {30, u" Normally 0; available for OEM assignment "},
    {31, u" Normally 0; available for OEM assignment "}};
SMBIOS_COUNT(kSmbiosPostResults1);

// Bit numbers of the second DWORD, counted from 0 again because a flags lookup is handed 32 bits
// at a time. Bit 8 is PCI I/O Conflict here but Keyboard Locked in the first DWORD, so the halves
// must not be swapped. The contents count only if bit 24 of the first DWORD is set.
SMBIOS_TABLE(kSmbiosPostResults2) = {
    {0, u" Normally 0; available for OEM assignment "}, {1, u" Normally 0; available for OEM assignment "},
    {2, u" Normally 0; available for OEM assignment "}, {3, u" Normally 0; available for OEM assignment "},
    {4, u" Normally 0; available for OEM assignment "}, {5, u" Normally 0; available for OEM assignment "},
    {6, u" Normally 0; available for OEM assignment "}, {7, u" PCI Memory Conflict "},
    {8, u" PCI I/O Conflict "}, {9, u" PCI IRQ Conflict "}, {10, u" PNP Memory Conflict "},
    {11, u" PNP 32 bit Memory Conflict "}, {12, u" PNP I/O Conflict "}, {13, u" PNP IRQ Conflict "},
    {14, u" PNP DMA Conflict "}, {15, u" Bad PNP Serial ID Checksum "}, {16, u" Bad PNP Resource Data Checksum "},
    {17, u" Static Resource Conflict "}, {18, u" NVRAM Checksum Error, NVRAM Cleared "},
    {19, u" System Board Device Resource Conflict "}, {20, u" Primary Output Device Not Found "},
    {21, u" Primary Input Device Not Found "}, {22, u" Primary Boot Device Not Found "},
    {23, u" NVRAM Cleared By Jumper "}, {24, u" NVRAM Data Invalid, NVRAM Cleared "},
    {25, u" FDC Resource Conflict "}, {26, u" Primary ATA Controller Resource Conflict "},
    {27, u" Secondary ATA Controller Resource Conflict "}, {28, u" Parallel Port Resource Conflict "},
    {29, u" Serial Port 1 Resource Conflict "}, {30, u" Serial Port 2 Resource Conflict "},
    {31, u" Audio Resource Conflict "}};
SMBIOS_COUNT(kSmbiosPostResults2);

// Keys from 0xA0 resemble those of the slot types but are a coding of their own: 0xA4 is a CXL
// card here and PC-98/Card there.
SMBIOS_TABLE(kSmbiosMemoryArrayLocations) = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"System board or motherboard"}, {0x04, u"ISA add-on card"},
    {0x05, u"EISA add-on card"}, {0x06, u"PCI add-on card"}, {0x07, u"MCA add-on card"},
    {0x08, u"PCMCIA add-on card"}, {0x09, u"Proprietary add-on card"}, {0x0A, u"NuBus"},
    {0xA0, u"PC-98/C20 add-on card"}, {0xA1, u"PC-98/C24 add-on card"}, {0xA2, u"PC-98/E add-on card"},
    {0xA3, u"PC-98/Local bus add-on card"}, {0xA4, u"CXL add-on card"}};
SMBIOS_COUNT(kSmbiosMemoryArrayLocations);

// Describes the purpose of the whole array, not the technology of its devices: Flash memory is 5
// here, while a FLASH device is 0x09 among the memory types.
SMBIOS_TABLE(kSmbiosMemoryArrayUses) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"System memory"}, {4, u"Video memory"},
                                        {5, u"Flash memory"}, {6, u"Non-volatile RAM"}, {7, u"Cache memory"}};
SMBIOS_COUNT(kSmbiosMemoryArrayUses);

// Applies to the array as a whole and is not the memory controller's coding: 5 is Single-bit ECC
// here but 32-bit ECC in the error detecting table.
SMBIOS_TABLE(kSmbiosMemoryArrayErrorCorrection) = {{1, u"Other"}, {2, u"Unknown"}, {3, u"None"}, {4, u"Parity"},
                                                   {5, u"Single-bit ECC"}, {6, u"Multi-bit ECC"}, {7, u"CRC"}};
SMBIOS_COUNT(kSmbiosMemoryArrayErrorCorrection);

// Shape and memory type are separate bytes of a memory device: a DDR4 SODIMM is 0x0D here and 0x1A
// in the next table.
SMBIOS_TABLE(kSmbiosMemoryFormFactors) = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"SIMM"}, {0x04, u"SIP"}, {0x05, u"Chip"}, {0x06, u"DIP"},
    {0x07, u"ZIP"}, {0x08, u"Proprietary Card"}, {0x09, u"DIMM"}, {0x0A, u"TSOP"}, {0x0B, u"Row of chips"},
    {0x0C, u"RIMM"}, {0x0D, u"SODIMM"}, {0x0E, u"SRIMM"}, {0x0F, u"FB-DIMM"}, {0x10, u"Die"}};
SMBIOS_COUNT(kSmbiosMemoryFormFactors);

// Keys 0x15 to 0x17 have no row, so a key cannot serve as an index: DDR3 is 0x18 but sits at index
// 20.
SMBIOS_TABLE(kSmbiosMemoryTypes) = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"DRAM"}, {0x04, u"EDRAM"}, {0x05, u"VRAM"}, {0x06, u"SRAM"},
    {0x07, u"RAM"}, {0x08, u"ROM"}, {0x09, u"FLASH"}, {0x0A, u"EEPROM"}, {0x0B, u"FEPROM"}, {0x0C, u"EPROM"},
    {0x0D, u"CDRAM"}, {0x0E, u"3DRAM"}, {0x0F, u"SDRAM"}, {0x10, u"SGRAM"}, {0x11, u"RDRAM"}, {0x12, u"DDR"},
    {0x13, u"DDR2"}, {0x14, u"DDR2 FB-DIMM"}, {0x18, u"DDR3"}, {0x19, u"FBD2"}, {0x1A, u"DDR4"},
    {0x1B, u"LPDDR"}, {0x1C, u"LPDDR2"}, {0x1D, u"LPDDR3"}, {0x1E, u"LPDDR4"},
    {0x1F, u"Logical non-volatile device"}, {0x20, u"HBM"}, {0x21, u"HBM2"}};
SMBIOS_COUNT(kSmbiosMemoryTypes);

// Bit numbers of a 16-bit field that add detail to the memory type. 0x2080 sets bits 7 and 13:
// Synchronous and Registered. Naming starts at bit 1, and keys from 8 up need the second byte.
SMBIOS_TABLE(kSmbiosMemoryTypeDetails) = {
    {1, u" Other"}, {2, u" Unknown"}, {3, u" Fast-paged"}, {4, u" Static column"}, {5, u" Pseudo-STATIC"},
    {6, u" RAMBUS "}, {7, u" Synchronous"}, {8, u" CMOS"}, {9, u" EDO"}, {10, u" Window DRAM"},
    {11, u" Cache DRAM"}, {12, u" Non-volatile"}, {13, u" Registered (Buffered)"},
    {14, u" Unbuffered (Unregistered)"}};
SMBIOS_COUNT(kSmbiosMemoryTypeDetails);

// Whole values, one technology for a device, in contrast to the operating modes below, which can
// be combined.
SMBIOS_TABLE(kSmbiosMemoryTechnologies) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" DRAM"}, {4, u" NVDIMM-N"},
                                           {5, u" NVDIMM-F"}, {6, u" NVDIMM-P"}, {7, u" Intel persistent memory"}};
SMBIOS_COUNT(kSmbiosMemoryTechnologies);

// Bit numbers from 1, for the modes a device is capable of and not the one in use. 0x0018 sets
// bits 3 and 4: it can serve as volatile or as byte-accessible persistent memory.
SMBIOS_TABLE(kSmbiosMemoryOperatingModes) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" Volatile memory"},
                                             {4, u" Byte-accessible persistent memory"},
                                             {5, u" Block-accessible persistent memory"}};
SMBIOS_COUNT(kSmbiosMemoryOperatingModes);

// SMBIOS shares this coding between the 32-bit and 64-bit memory error structures. Code 3 means
// that there is no error to report. A single-bit error is 0x06, and 0x0C when it is known to have
// been corrected.
SMBIOS_TABLE(kSmbiosMemErrorTypes) = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  OK"}, {0x04, u"  Bad read"}, {0x05, u"  Parity error"},
    {0x06, u"  Single-bit error"}, {0x07, u"  Double-bit error"}, {0x08, u"  Multi-bit error"},
    {0x09, u"  Nibble error"}, {0x0A, u"  Checksum error"}, {0x0B, u"  CRC error"},
    {0x0C, u"  Corrected single-bit error"}, {0x0D, u"  Corrected error"}, {0x0E, u"  Uncorrectable error"}};
SMBIOS_COUNT(kSmbiosMemErrorTypes);

// Tells how closely the error was located, to a single device (3) or only to a memory partition
// (4).
SMBIOS_TABLE(kSmbiosMemErrorGranularities) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  Device level"},
                                              {4, u"  Memory partition level"}};
SMBIOS_COUNT(kSmbiosMemErrorGranularities);

// Names the access that met the error, not the error itself: Read is 3 here, while Bad read is
// error type 4.
SMBIOS_TABLE(kSmbiosMemErrorOperations) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  Read"}, {4, u"  Write"},
                                           {5, u"  Partial Write"}};
SMBIOS_COUNT(kSmbiosMemErrorOperations);

SMBIOS_TABLE(kSmbiosPointingDeviceTypes) = {{1, u" Other"}, {2, u" Unknown"}, {3, u" Mouse"}, {4, u" Track Ball"},
                                            {5, u" Track Point"}, {6, u" Glide Point"}, {7, u" Touch Pad"}};
SMBIOS_COUNT(kSmbiosPointingDeviceTypes);

// Says how the device is attached, next to the table above that says what it is: a PS/2 mouse has
// type 3 and interface 4. Keys jump from 0x08 to 0xA0.
SMBIOS_TABLE(kSmbiosPointingDeviceInterfaces) = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" Serial"}, {0x04, u" PS/2"}, {0x05, u" Infrared"},
    {0x06, u" HP-HIL"}, {0x07, u" Bus mouse"}, {0x08, u" ADB(Apple Desktop Bus"},
    {0xA0, u" Bus mouse DB-9"}, {0xA1, u" Bus mouse mirco-DIN"}, {0xA2, u" USB"}};
SMBIOS_COUNT(kSmbiosPointingDeviceInterfaces);

// A battery that follows the Smart Battery specification can report 2 here and give its chemistry
// in a string field, so Unknown need not be the last word.
SMBIOS_TABLE(kSmbiosBatteryChemistries) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  Lead Acid"},
                                           {4, u"  Nickel Cadmium"}, {5, u"  Nickel metal hydride"},
                                           {6, u"  Lithium-ion"}, {7, u"  Zinc air"}, {8, u"  Lithium Polymer"}};
SMBIOS_COUNT(kSmbiosBatteryChemistries);

// Keys are the top three bits of a byte that SMBIOS shares with the location. The byte has to be
// shifted first: 0x67 >> 5 = 3, which is OK.
SMBIOS_TABLE(kSmbiosProbeStatus) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  OK"}, {4, u"  Non-critical"},
                                    {5, u"  Critical"}, {6, u"  Non-recoverable"}};
SMBIOS_COUNT(kSmbiosProbeStatus);

// The other part of that byte, its low five bits: 0x67 & 0x1F = 7, Motherboard. Without the mask
// the status bits would keep it from matching.
SMBIOS_TABLE(kSmbiosProbeLocations) = {
    {1, u"  Other"}, {2, u"  Unknown"}, {3, u"  Processor"}, {4, u"  Disk"}, {5, u"  Peripheral Bay"},
    {6, u"  System Management Module"}, {7, u"  Motherboard"}, {8, u"  Memory Module"}, {9, u"  Processor Module"},
    {10, u"  Power Unit"}, {11, u"  Add-in Card"}};
SMBIOS_COUNT(kSmbiosProbeLocations);

// Also the low five bits of a byte with the status above them: 0x71 gives status 3 and type 0x11,
// Passive Cooling. Keys jump from 0x09 to 0x10, which is sixteen and not ten.
SMBIOS_TABLE(kSmbiosCoolingDeviceTypes) = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  Fan"}, {0x04, u"  Centrifugal Blower"},
    {0x05, u"  Chip Fan"}, {0x06, u"  Cabinet Fan"}, {0x07, u"  Power Supply Fan"}, {0x08, u"  Heat Pipe"},
    {0x09, u"  Integrated Refrigeration"}, {0x10, u"  Active Cooling"}, {0x11, u"  Passive Cooling"}};
SMBIOS_COUNT(kSmbiosCoolingDeviceTypes);

// The numbers in the chip names are not the keys: LM78 is 0x04 and LM80 is 0x06.
SMBIOS_TABLE(kSmbiosManagementDeviceTypes) = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  LM75"}, {0x04, u"  LM78"}, {0x05, u"  LM79"},
    {0x06, u"  LM80"}, {0x07, u"  LM81"}, {0x08, u"  ADM9240"}, {0x09, u"  DS1780"}, {0x0A, u"  Maxim 1617"},
    {0x0B, u"  GL518SM"}, {0x0C, u"  W83781D"}, {0x0D, u"  HT82H791"}};
SMBIOS_COUNT(kSmbiosManagementDeviceTypes);

// Decides how the device's address is to be read: the same number is a port with 3 and a memory
// address with 4.
SMBIOS_TABLE(kSmbiosManagementAddressTypes) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  I/O Port"},
                                               {4, u"  Memory"}, {5, u"  SM Bus"}};
SMBIOS_COUNT(kSmbiosManagementAddressTypes);

// Describes the channel and not the devices on it; an RDRAM device has its own code, 0x11, among
// the memory types.
SMBIOS_TABLE(kSmbiosMemoryChannelTypes) = {{1, u"  Other"}, {2, u"  Unknown"}, {3, u"  RamBus"}, {4, u"  SyncLink"}};
SMBIOS_COUNT(kSmbiosMemoryChannelTypes);

// 0xFF05 stands for 5 to 0xFF, so each byte value finds a text. A newly assigned code 5 would need
// its own row and the range moved up to 0xFF06.
SMBIOS_TABLE(kSmbiosBmcInterfaceTypes) = {{0, u"  Unknown"}, {1, u"  KCS: Keyboard Controller Style"},
                                          {2, u"  SMIC: Server Management Interface Chip"},
                                          {3, u"  BT: Block Transfer"}, {4, u"  SSIF: SMBus System Interface"},
                                          {0xFF05, u"  Reserved for future assignment by this specification"}};
SMBIOS_COUNT(kSmbiosBmcInterfaceTypes);

// 0x3F00 stands for 0 to 0x3F, so a byte of 0 reads as an MCTP interface and not as a missing
// value. 0x40 and 0xF0 are exact keys; the values between them have no row.
SMBIOS_TABLE(kSmbiosHostInterfaceTypes) = {{0x3F00, u"  MCTP Host Interface"}, {0x40, u"  Network Host Interface"},
                                           {0xF0, u"  OEM defined"}};
SMBIOS_COUNT(kSmbiosHostInterfaceTypes);

// Each register width of a family is a code of its own: 4 and 5 for ARM, 6 to 8 for RISC-V. The
// width can therefore be told only from the row.
SMBIOS_TABLE(kSmbiosProcessorArchitectures) = {
    {0, u"  Reserved "}, {1, u"  IA32 (x86) "}, {2, u"  x64 (x86-64, Intel64, AMD64, EM64T) "},
    {3, u"  Intel Itanium architecture "}, {4, u"  32-bit ARM (Aarch32) "}, {5, u"  64-bit ARM (Aarch64) "},
    {6, u"  32-bit RISC-V (RV32) "}, {7, u"  64-bit RISC-V (RV64) "}, {8, u"  128-bit RISC-V (RV128) "}};
SMBIOS_COUNT(kSmbiosProcessorArchitectures);
