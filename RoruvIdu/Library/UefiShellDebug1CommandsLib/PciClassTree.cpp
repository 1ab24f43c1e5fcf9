// The class-code text tree of the pci command.
#include "PciInternal.h"

#include <Library/ShellOutputLib.h>

namespace {

// Closes each table below. FindRow stops at a null Text rather than at the code, because 0x00 is a
// valid code in nearly all of these tables. A row that has nothing to print therefore needs an
// empty string as its text: with NULL there, the search would end early and the rows after it
// could not be reached.
#define END_ROW \
  { 0, NULL, NULL }

// Shared last level for subclasses that name no programming interface. Interface 0x00 matches and
// prints as nothing, while a value such as 0x01 runs into the end row and prints as UNDEFINED.
// This differs from a NULL Next pointer, under which even interface 0x00 comes out as UNDEFINED.
const PCI_CLASS_TEXT_NODE kNoInterface[] = {{0x00, u"", NULL}, END_ROW};

// The codes are bit combinations: 0x01 and 0x02 give OM and PI for the primary channel, 0x04 and
// 0x08 the same for the secondary, and 0x80 adds Master. So 0x8A is 0x80 + 0x08 + 0x02 and reads
// "Master, PI-primary, PI-secondary". The lookup compares whole bytes and tests no bits, so each
// combination has its own row, and a value with any of bits 4 to 6 set, such as 0x10, finds none.
const PCI_CLASS_TEXT_NODE kIdeInterfaces[] = {{0x00, u"", NULL},
                                              {0x01, u"OM-primary", NULL},
                                              {0x02, u"PI-primary", NULL},
                                              {0x03, u"OM/PI-primary", NULL},
                                              {0x04, u"OM-secondary", NULL},
                                              {0x05, u"OM-primary, OM-secondary", NULL},
                                              {0x06, u"PI-primary, OM-secondary", NULL},
                                              {0x07, u"OM/PI-primary, OM-secondary", NULL},
                                              {0x08, u"PI-secondary", NULL},
                                              {0x09, u"OM-primary, PI-secondary", NULL},
                                              {0x0A, u"PI-primary, PI-secondary", NULL},
                                              {0x0B, u"OM/PI-primary, PI-secondary", NULL},
                                              {0x0C, u"OM/PI-secondary", NULL},
                                              {0x0D, u"OM-primary, OM/PI-secondary", NULL},
                                              {0x0E, u"PI-primary, OM/PI-secondary", NULL},
                                              {0x0F, u"OM/PI-primary, OM/PI-secondary", NULL},
                                              {0x80, u"Master", NULL},
                                              {0x81, u"Master, OM-primary", NULL},
                                              {0x82, u"Master, PI-primary", NULL},
                                              {0x83, u"Master, OM/PI-primary", NULL},
                                              {0x84, u"Master, OM-secondary", NULL},
                                              {0x85, u"Master, OM-primary, OM-secondary", NULL},
                                              {0x86, u"Master, PI-primary, OM-secondary", NULL},
                                              {0x87, u"Master, OM/PI-primary, OM-secondary", NULL},
                                              {0x88, u"Master, PI-secondary", NULL},
                                              {0x89, u"Master, OM-primary, PI-secondary", NULL},
                                              {0x8A, u"Master, PI-primary, PI-secondary", NULL},
                                              {0x8B, u"Master, OM/PI-primary, PI-secondary", NULL},
                                              {0x8C, u"Master, OM/PI-secondary", NULL},
                                              {0x8D, u"Master, OM-primary, OM/PI-secondary", NULL},
                                              {0x8E, u"Master, PI-primary, OM/PI-secondary", NULL},
                                              {0x8F, u"Master, OM/PI-primary, OM/PI-secondary", NULL},
                                              END_ROW};
// Used by mass storage subclass 0x06. Interface 0x00 is a known value without a name, so it prints
// as empty text instead of UNDEFINED.
const PCI_CLASS_TEXT_NODE kSataInterfaces[] = {
    {0x00, u"", NULL}, {0x01, u"AHCI", NULL}, {0x02, u"Serial Storage Bus", NULL}, END_ROW};
// Used by mass storage subclass 0x08. The class bytes 02 08 01, in the order they lie in
// configuration space, end here on "NVM Express".
const PCI_CLASS_TEXT_NODE kNvmInterfaces[] = {
    {0x00, u"", NULL}, {0x01, u"NVMHCI", NULL}, {0x02, u"NVM Express", NULL}, END_ROW};
// Belongs to the PCI/PCI bridge row alone. An ordinary bridge has interface 0x00 and gets no extra
// text, and 0x01 marks one that decodes subtractively.
const PCI_CLASS_TEXT_NODE kBridgeInterfaces[] = {{0x00, u"", NULL}, {0x01, u"Subtractive decode", NULL}, END_ROW};
// Here 0x00 is a real name, UHCI, not an empty entry. The codes are far apart, up to 0xFE, which
// is one reason rows are searched by code and not indexed by it.
const PCI_CLASS_TEXT_NODE kUsbInterfaces[] = {{0x00, u"UHCI", NULL},
                                              {0x10, u"OHCI", NULL},
                                              {0x20, u"EHCI", NULL},
                                              {0x30, u"xHCI", NULL},
                                              {0x80, u"No specific programming interface", NULL},
                                              {0xFE, u"(Not Host Controller)", NULL},
                                              END_ROW};
// Interfaces of the plain serial controller, communication subclass 0x00. The multiport serial
// controller does not share this table, so a nonzero interface there prints as UNDEFINED.
const PCI_CLASS_TEXT_NODE kSerialInterfaces[] = {
    {0x00, u"Generic XT-compatible", NULL}, {0x01, u"16450-compatible", NULL},
    {0x02, u"16550-compatible", NULL},      {0x03, u"16650-compatible", NULL},
    {0x04, u"16750-compatible", NULL},      {0x05, u"16850-compatible", NULL},
    {0x06, u"16950-compatible", NULL},      END_ROW};
// Interfaces of display subclass 0x00. Both values are named, so a VGA adapter with interface 0x00
// prints "VGA compatible" as its third part.
const PCI_CLASS_TEXT_NODE kVgaInterfaces[] = {
    {0x00, u"VGA compatible", NULL}, {0x01, u"8514 compatible", NULL}, END_ROW};

// Subclasses of base class 0x00. The second row is how a VGA device is told apart when its base
// class is 0x00 and not the display class 0x03.
const PCI_CLASS_TEXT_NODE kPre20[] = {
    {0x00, u"Non-VGA device", kNoInterface}, {0x01, u"VGA device", kNoInterface}, END_ROW};
// Three rows, IDE, Serial ATA and non-volatile memory, lead to interface tables of their own. The
// 0x80 row is matched exactly like the others and is no fallback: subclass 0x09 has no row and
// prints as UNDEFINED, not as "Other mass storage controller".
const PCI_CLASS_TEXT_NODE kMassStorage[] = {{0x00, u"SCSI", kNoInterface},
                                            {0x01, u"IDE controller", kIdeInterfaces},
                                            {0x02, u"Floppy disk controller", kNoInterface},
                                            {0x03, u"IPI controller", kNoInterface},
                                            {0x04, u"RAID controller", kNoInterface},
                                            {0x05, u"ATA controller with ADMA interface", kNoInterface},
                                            {0x06, u"Serial ATA controller", kSataInterfaces},
                                            {0x07, u"Serial Attached SCSI (SAS) controller", kNoInterface},
                                            {0x08, u"Non-volatile memory subsystem", kNvmInterfaces},
                                            {0x80, u"Other mass storage controller", kNoInterface},
                                            END_ROW};
// No row here has named interfaces, so a network controller with a nonzero interface byte shows
// its subclass followed by UNDEFINED.
const PCI_CLASS_TEXT_NODE kNetwork[] = {{0x00, u"Ethernet controller", kNoInterface},
                                        {0x01, u"Token ring controller", kNoInterface},
                                        {0x02, u"FDDI controller", kNoInterface},
                                        {0x03, u"ATM controller", kNoInterface},
                                        {0x04, u"ISDN controller", kNoInterface},
                                        {0x05, u"WorldFip controller", kNoInterface},
                                        {0x06, u"PICMG 2.14 Multi Computing", kNoInterface},
                                        {0x07, u"InfiniBand controller", kNoInterface},
                                        {0x80, u"Other network controller", kNoInterface},
                                        END_ROW};
// Only the first row leads on to named interfaces. An XGA or 3D controller with interface 0x00
// ends in empty text.
const PCI_CLASS_TEXT_NODE kDisplay[] = {{0x00, u"VGA/8514 controller", kVgaInterfaces},
                                        {0x01, u"XGA controller", kNoInterface},
                                        {0x02, u"3D controller", kNoInterface},
                                        {0x80, u"Other display controller", kNoInterface},
                                        END_ROW};
// The "Other" code is 0x80 here as in most of the subclass tables, which leaves a gap after 0x03.
// Values in the gap, 0x04 for example, print as UNDEFINED until a row is added for them.
const PCI_CLASS_TEXT_NODE kMultimedia[] = {{0x00, u"Video device", kNoInterface},
                                           {0x01, u"Audio device", kNoInterface},
                                           {0x02, u"Computer Telephony device", kNoInterface},
                                           {0x03, u"Mixed mode device", kNoInterface},
                                           {0x80, u"Other multimedia device", kNoInterface},
                                           END_ROW};
const PCI_CLASS_TEXT_NODE kMemory[] = {{0x00, u"RAM memory controller", kNoInterface},
                                       {0x01, u"Flash memory controller", kNoInterface},
                                       {0x80, u"Other memory controller", kNoInterface},
                                       END_ROW};
// Only the 0x04 row has an interface table. The semi-transparent bridge at 0x09 uses the shared
// empty one, so its interface is named for 0x00 alone and prints as UNDEFINED for 0x01.
const PCI_CLASS_TEXT_NODE kBridge[] = {{0x00, u"Host/PCI bridge", kNoInterface},
                                       {0x01, u"PCI/ISA bridge", kNoInterface},
                                       {0x02, u"PCI/EISA bridge", kNoInterface},
                                       {0x03, u"PCI/Micro Channel bridge", kNoInterface},
                                       {0x04, u"PCI/PCI bridge", kBridgeInterfaces},
                                       {0x05, u"PCI/PCMCIA bridge", kNoInterface},
                                       {0x06, u"NuBus bridge", kNoInterface},
                                       {0x07, u"CardBus bridge", kNoInterface},
                                       {0x08, u"RACEway bridge", kNoInterface},
                                       {0x09, u"Semi-transparent PCI/PCI bridge", kNoInterface},
                                       {0x0A, u"InfiniBand/PCI host bridge", kNoInterface},
                                       {0x0B, u"Advanced Switching to PCI host bridge", kNoInterface},
                                       {0x80, u"Other bridge type", kNoInterface},
                                       END_ROW};
// The serial controller is the one row whose interface byte is spelled out. The others accept 0x00
// silently and show any other value as UNDEFINED.
const PCI_CLASS_TEXT_NODE kCommunication[] = {{0x00, u"Serial controller", kSerialInterfaces},
                                              {0x01, u"Parallel port", kNoInterface},
                                              {0x02, u"Multiport serial controller", kNoInterface},
                                              {0x03, u"Modem", kNoInterface},
                                              {0x04, u"GPIB controller", kNoInterface},
                                              {0x05, u"Smart Card", kNoInterface},
                                              {0x80, u"Other communication device", kNoInterface},
                                              END_ROW};
// Each row uses the shared empty interface table, so a nonzero interface on a PIC or timer prints
// as UNDEFINED. To name such values, give the row a table of its own, as the USB row of kSerialBus
// has.
const PCI_CLASS_TEXT_NODE kSystem[] = {{0x00, u"PIC", kNoInterface},
                                       {0x01, u"DMA controller", kNoInterface},
                                       {0x02, u"System timer", kNoInterface},
                                       {0x03, u"RTC controller", kNoInterface},
                                       {0x04, u"Generic PCI Hot-Plug controller", kNoInterface},
                                       {0x05, u"SD Host controller", kNoInterface},
                                       {0x06, u"IOMMU", kNoInterface},
                                       {0x07, u"Root Complex Event Collector", kNoInterface},
                                       {0x80, u"Other system peripheral", kNoInterface},
                                       END_ROW};
const PCI_CLASS_TEXT_NODE kInput[] = {{0x00, u"Keyboard controller", kNoInterface},
                                      {0x01, u"Digitizer (pen)", kNoInterface},
                                      {0x02, u"Mouse controller", kNoInterface},
                                      {0x03, u"Scanner controller", kNoInterface},
                                      {0x04, u"Gameport controller", kNoInterface},
                                      {0x80, u"Other input controller", kNoInterface},
                                      END_ROW};
const PCI_CLASS_TEXT_NODE kDocking[] = {
    {0x00, u"Generic docking station", kNoInterface}, {0x80, u"Other type of docking station", kNoInterface}, END_ROW};
// The codes jump from 0x02 to 0x10 and then go up in steps of 0x10. Row position therefore says
// nothing about the code: the Alpha row is fourth but answers to 0x10.
const PCI_CLASS_TEXT_NODE kProcessor[] = {{0x00, u"386", kNoInterface},
                                          {0x01, u"486", kNoInterface},
                                          {0x02, u"Pentium", kNoInterface},
                                          {0x10, u"Alpha", kNoInterface},
                                          {0x20, u"PowerPC", kNoInterface},
                                          {0x30, u"MIPS", kNoInterface},
                                          {0x40, u"Co-processor", kNoInterface},
                                          {0x80, u"Other processor", kNoInterface},
                                          END_ROW};
// Only the USB row leads to named interfaces. The bytes 30 03 0C pass from base 0x0C to this
// table, match 0x03, and end on "xHCI" in kUsbInterfaces.
const PCI_CLASS_TEXT_NODE kSerialBus[] = {{0x00, u"IEEE 1394", kNoInterface},
                                          {0x01, u"ACCESS.bus", kNoInterface},
                                          {0x02, u"SSA", kNoInterface},
                                          {0x03, u"USB", kUsbInterfaces},
                                          {0x04, u"Fibre Channel", kNoInterface},
                                          {0x05, u"System Management Bus", kNoInterface},
                                          {0x06, u"InfiniBand", kNoInterface},
                                          {0x07, u"IPMI", kNoInterface},
                                          {0x08, u"SERCOS", kNoInterface},
                                          {0x09, u"CANbus", kNoInterface},
                                          {0x80, u"Other bus type", kNoInterface},
                                          END_ROW};
// Codes come in groups at 0x00, 0x10 and 0x20. A value between groups, such as 0x02, has no row
// and does not fall back to the nearest one.
const PCI_CLASS_TEXT_NODE kWireless[] = {{0x00, u"iRDA compatible controller", kNoInterface},
                                         {0x01, u"Consumer IR controller", kNoInterface},
                                         {0x10, u"RF controller", kNoInterface},
                                         {0x11, u"Bluetooth", kNoInterface},
                                         {0x12, u"Broadband", kNoInterface},
                                         {0x20, u"Ethernet (802.11a)", kNoInterface},
                                         {0x21, u"Ethernet (802.11b)", kNoInterface},
                                         {0x80, u"Other type of wireless controller", kNoInterface},
                                         END_ROW};
const PCI_CLASS_TEXT_NODE kIntelligentIo[] = {{0x00, u"I2O Architecture", kNoInterface}, END_ROW};
// The rows start at 0x01, unlike the other subclass tables. Subclass 0x00 under base 0x0F
// therefore finds nothing, and both the subclass and the interface print as UNDEFINED.
const PCI_CLASS_TEXT_NODE kSatellite[] = {{0x01, u"TV", kNoInterface},
                                          {0x02, u"Audio", kNoInterface},
                                          {0x03, u"Voice", kNoInterface},
                                          {0x04, u"Data", kNoInterface},
                                          {0x80, u"Other satellite communication controller", kNoInterface},
                                          END_ROW};
const PCI_CLASS_TEXT_NODE kEncryption[] = {{0x00, u"Network & computing Encrypt/Decrypt", kNoInterface},
                                           {0x10, u"Entertainment Encrypt/Decrypt", kNoInterface},
                                           {0x80, u"Other Encrypt/Decrypt", kNoInterface},
                                           END_ROW};
const PCI_CLASS_TEXT_NODE kAcquisition[] = {{0x00, u"DPIO modules", kNoInterface},
                                            {0x01, u"Performance counters", kNoInterface},
                                            {0x10, u"Communications synchronization", kNoInterface},
                                            {0x20, u"Management card", kNoInterface},
                                            {0x80, u"Other DAQ & SP controllers", kNoInterface},
                                            END_ROW};
const PCI_CLASS_TEXT_NODE kAccelerators[] = {{0x00, u"Processing Accelerator", kNoInterface}, END_ROW};
const PCI_CLASS_TEXT_NODE kInstrumentation[] = {{0x00, u"Non-Essential Instrumentation Function", kNoInterface},
                                                END_ROW};

// Root of the tree, searched with the base class byte. Next points to the subclass table, whose
// rows in turn point to interface tables, so a table must be defined above the rows that name it.
// The last entry has a NULL Next: for 0xFF the description prints, and both lower levels come out
// as UNDEFINED. Base codes 0x14 to 0xFE have no row at all. The texts end in a space, which
// appears before the separating dash.
const PCI_CLASS_TEXT_NODE kBaseClasses[] = {{0x00, u"Pre 2.0 device ", kPre20},
                                            {0x01, u"Mass Storage Controller ", kMassStorage},
                                            {0x02, u"Network Controller ", kNetwork},
                                            {0x03, u"Display Controller ", kDisplay},
                                            {0x04, u"Multimedia Device ", kMultimedia},
                                            {0x05, u"Memory Controller ", kMemory},
                                            {0x06, u"Bridge Device ", kBridge},
                                            {0x07, u"Simple Communications Controllers ", kCommunication},
                                            {0x08, u"Base System Peripherals ", kSystem},
                                            {0x09, u"Input Devices ", kInput},
                                            {0x0A, u"Docking Stations ", kDocking},
                                            {0x0B, u"Processors ", kProcessor},
                                            {0x0C, u"Serial Bus Controllers ", kSerialBus},
                                            {0x0D, u"Wireless Controllers ", kWireless},
                                            {0x0E, u"Intelligent IO Controllers ", kIntelligentIo},
                                            {0x0F, u"Satellite Communications Controllers ", kSatellite},
                                            {0x10, u"Encryption/Decryption Controllers ", kEncryption},
                                            {0x11, u"Data Acquisition & Signal Processing Controllers ", kAcquisition},
                                            {0x12, u"Processing Accelerators ", kAccelerators},
                                            {0x13, u"Non-Essential Instrumentation ", kInstrumentation},
                                            {0xFF, u"Device does not fit in any defined classes ", NULL},
                                            END_ROW};

// Linear search of one level of the tree. The result points into the constant tables, so the
// caller neither frees nor changes it. If a code were listed twice, the first row would win.
const PCI_CLASS_TEXT_NODE *FindRow(const PCI_CLASS_TEXT_NODE *Rows, UINT8 Code) {
  // The test on Rows has to come first, since the 0xFF base class passes its NULL Next straight in
  // here. That case skips the loop and counts as not found.
  for (; Rows != NULL && Rows->Text != NULL; Rows++) {
    if (Rows->Code == Code) {
      return Rows;
    }
  }
  // Reached for a null table as well as for a code without a row, so callers handle the two alike.
  return NULL;
}

}  // namespace

// Prints the names for a three-byte class code stored as in configuration space: interface first,
// subclass second, base class last. Each level is looked up in the table that the level above
// points to. For the bytes 01 06 01 the walk is Mass Storage, Serial ATA, AHCI. No line end is
// printed, so the caller adds its own.
VOID PciClassText(const UINT8 ClassCode[3], BOOLEAN IncludeInterface) {
  const CHAR16 *Undefined = u"UNDEFINED";
  const PCI_CLASS_TEXT_NODE *Base = FindRow(kBaseClasses, ClassCode[2]);
  // Each step tests the one before, so a miss carries downward. With an unknown base class neither
  // lower byte is looked up, because the same subclass number means different things under
  // different bases.
  const PCI_CLASS_TEXT_NODE *Sub = Base == NULL ? NULL : FindRow(Base->Next, ClassCode[1]);
  const PCI_CLASS_TEXT_NODE *Interface = Sub == NULL ? NULL : FindRow(Sub->Next, ClassCode[0]);
  // A missing level gets the UNDEFINED text, so no null string reaches the print call. An empty
  // string from a matched row is kept as it is.
  const CHAR16 *Texts[3] = {Base == NULL ? Undefined : Base->Text, Sub == NULL ? Undefined : Sub->Text,
                            Interface == NULL ? Undefined : Interface->Text};
  // The interface is looked up in either case and this flag affects the output alone. With it set,
  // an empty interface text still leaves the second dash at the end of the line.
  if (IncludeInterface) {
    PciSay(u"%s - %s - %s", Texts[0], Texts[1], Texts[2]);
  } else {
    PciSay(u"%s - %s", Texts[0], Texts[1]);
  }
}
