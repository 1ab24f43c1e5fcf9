// pci -i: the field-by-field reading of one function's configuration.
#include "PciInternal.h"

#include <Library/ShellOutputLib.h>

namespace {

// Null means that text goes to the shell. PciSay tests it on each call, so a change takes effect
// with the next piece of text.
PCI_TEXT_SINK gTextSink = NULL;
// The same switch for hex dumps. It is tested separately from the text sink, so one can be
// redirected while the other still goes to the shell.
PCI_DUMP_SINK gDumpSink = NULL;

}  // namespace

// Replaces both sinks together, so a caller that wants to keep one must pass it again. Passing
// NULL for either returns that kind of output to the shell. Only the pointers are stored, so the
// functions must stay callable until they are replaced.
VOID PciSetSinks(PCI_TEXT_SINK Text, PCI_DUMP_SINK Dump) {
  gTextSink = Text;
  gDumpSink = Dump;
}

// All text in both the class tree and this reading passes through here, which is what lets one
// sink capture the whole output. Callers widen register values to UINTN before passing them, since
// a variadic call does not convert arguments to what the format expects. Values of 64 bits are
// passed as UINT64 with an L in the conversion.
VOID EFIAPI PciSay(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  if (gTextSink != NULL) {
    gTextSink(Format, Marker);
  } else {
    ShellPrintAtMarker(-1, -1, Format, Marker);
  }
  // The sink receives the started marker and reads the arguments from it. Ending it stays the job
  // of this function, whichever branch ran.
  VA_END(Marker);
}

// Offset is the address shown beside the bytes and Data is where they are read from, so the two
// must be moved together. A dump of a table at 0x0C inside a capability adds 0x0C to both.
// DataSize is not checked here: callers must have cut it to the space they hold.
VOID PciDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *Data) {
  if (gDumpSink != NULL) {
    gDumpSink(Indent, Offset, DataSize, Data);
  } else {
    ShellHexDump(Indent, Offset, DataSize, Data);
  }
}

namespace {

// Gives 0 or 1, ready for a %d in the text. Bit(0x0142, 8) is 1 and Bit(0x0142, 7) is 0. Index
// must be below the width of UINTN, as a larger shift is undefined.
UINTN Bit(UINTN Value, UINTN Index) { return (Value >> Index) & 1; }

// Builds the value from bytes, low byte first, so At needs no alignment: the bytes 34 12 give
// 0x1234. There is no range check, and the caller must know that At + 1 is still inside the space.
UINT16 Get16(const UINT8 *Space, UINTN At) { return (UINT16)(Space[At] | (Space[At + 1] << 8)); }
UINT32 Get32(const UINT8 *Space, UINTN At) {
  // The casts come before the shifts because a UINT8 is promoted to a signed int. Without them a
  // top byte of 0x80 or more, shifted by 24, would run into the sign bit.
  return (UINT32)Space[At] | ((UINT32)Space[At + 1] << 8) | ((UINT32)Space[At + 2] << 16) |
         ((UINT32)Space[At + 3] << 24);
}

// Reads just the first sixteen bytes, whose layout does not depend on the header type. That is why
// it can run before anything is known about the function, for devices and bridges alike.
VOID ExplainCommonHeader(const UINT8 *Config) {
  PciSay(u"\r\n");
  PciSay(u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n", (UINTN)0, (UINTN)Get16(Config, 0), (UINTN)2,
         (UINTN)Get16(Config, 2));
  UINTN Command = Get16(Config, 4);
  PciSay(u"Command(%x): %E%04x%N\r\n", (UINTN)4, Command);
  // The index is the bit number. Even entries have no line end and odd ones do, which puts two
  // bits on each output line, so an entry added or removed shifts the pairing. The loop count of
  // 10 must match the table.
  static const CHAR16 *const kCommandBits[] = {
      u"  (00)I/O space access enabled:       %E%d%N", u"  (01)Memory space access enabled:    %E%d%N\r\n",
      u"  (02)Behave as bus master:           %E%d%N", u"  (03)Monitor special cycle enabled:  %E%d%N\r\n",
      u"  (04)Mem Write & Invalidate enabled: %E%d%N", u"  (05)Palette snooping is enabled:    %E%d%N\r\n",
      u"  (06)Assert PERR# when parity error: %E%d%N", u"  (07)Do address/data stepping:       %E%d%N\r\n",
      u"  (08)SERR# driver enabled:           %E%d%N", u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n"};
  for (UINTN I = 0; I < 10; I++) {
    PciSay(kCommandBits[I], Bit(Command, I));
  }
  UINTN Status = Get16(Config, 6);
  PciSay(u"Status(%x): %E%04x%N\r\n", (UINTN)6, Status);
  // As with the command bits, the first text of each pair leaves the line open and the second
  // closes it.
  PciSay(u"  (04)New Capabilities linked list:   %E%d%N", Bit(Status, 4));
  PciSay(u"  (05)66MHz Capable:                  %E%d%N\r\n", Bit(Status, 5));
  PciSay(u"  (07)Fast Back-to-Back Capable:      %E%d%N", Bit(Status, 7));
  PciSay(u"  (08)Master Data Parity Error:       %E%d%N\r\n", Bit(Status, 8));
  PciSay(u"  (09)DEVSEL timing:           ");
  static const CHAR16 *const kTiming[] = {u"%E    Fast%N", u"%E  Medium%N", u"%E    Slow%N", u"%EReserved%N"};
  // Two bits select one of four entries, so the index needs no check. A status of 0x0210 gives
  // (0x0210 >> 9) & 3 = 1, Medium. The text has no line end because the bit 11 text completes the
  // line.
  PciSay(kTiming[(Status >> 9) & 3]);
  PciSay(u"  (11)Signaled Target Abort:          %E%d%N\r\n", Bit(Status, 11));
  PciSay(u"  (12)Received Target Abort:          %E%d%N", Bit(Status, 12));
  PciSay(u"  (13)Received Master Abort:          %E%d%N\r\n", Bit(Status, 13));
  PciSay(u"  (14)Signaled System Error:          %E%d%N", Bit(Status, 14));
  PciSay(u"  (15)Detected Parity Error:          %E%d%N\r\n", Bit(Status, 15));
  PciSay(u"\r\n");
  PciSay(u"Revision ID(%x): %E%02x%N ", (UINTN)8, (UINTN)Config[8]);
  PciSay(u"BIST(%02x): ", (UINTN)0x0F);
  // Bit 7 says whether the function has a self test at all. The low four bits hold its result and
  // mean something only then, so they are left out otherwise.
  if ((Config[0x0F] & 0x80) != 0) {
    PciSay(u"Capable,Return: %E%02x%N\r\n", (UINTN)(Config[0x0F] & 0x0F));
  } else {
    PciSay(u" Incapable\r\n");
  }
  PciSay(u"Cache Line Size(%x): %E%02x%N                 ", (UINTN)0x0C, (UINTN)Config[0x0C]);
  PciSay(u"Latency Timer(%x): %E%02x%N\r\n", (UINTN)0x0D, (UINTN)Config[0x0D]);
  PciSay(u"Header Type(%02x):    %E%02x%N, ", (UINTN)0x0E, (UINTN)Config[0x0E]);
  // The header type byte carries two facts: bit 7 for multi-function and the low seven bits for
  // the layout. 0x81 is a multi-function P2P bridge, and the mask in the switch keeps bit 7 from
  // turning that into "Reserved".
  PciSay((Config[0x0E] & 0x80) != 0 ? u"Multi-function, " : u"Single function, ");
  switch (Config[0x0E] & 0x7F) {
    case 0:
      PciSay(u"PCI device\r\n");
      break;
    case 1:
      PciSay(u"P2P bridge\r\n");
      break;
    case 2:
      PciSay(u"CardBus bridge\r\n");
      break;
    default:
      PciSay(u"Reserved\r\n");
      break;
  }
  PciSay(u"Class: ");
  // Offset 8 is the revision, so the class code starts at 9. Bytes 9, 10 and 11 are interface,
  // subclass and base class, exactly the order PciClassText expects.
  PciClassText(Config + 9, TRUE);
  PciSay(u"\r\n");
}

// Indexed by the four-bit device/port type, which can reach 15 while the table ends at 10. Readers
// must check the range first, as ExplainCapabilityRegister does. The bare type numbers tested in
// the functions below are positions in this table: 4 is a root port, 6 a switch downstream port.
const CHAR16 *const kPortTypes[] = {u"PCI Express Endpoint",
                                    u"Legacy PCI Express Endpoint",
                                    u"Unknown Type",
                                    u"Unknonw Type",
                                    u"Root Port of PCI Express Root Complex",
                                    u"Upstream Port of PCI Express Switch",
                                    u"Downstream Port of PCI Express Switch",
                                    u"PCI Express to PCI/PCI-X Bridge",
                                    u"PCI/PCI-X to PCI Express Bridge",
                                    u"Root Complex Integrated Endpoint",
                                    u"Root Complex Event Collector"};

// Speed codes count from 1, hence the subtraction: code 3 reads entry 2, "8.0 GT/s". Code 0 and
// codes 6 to 15 are caught before the table is touched.
const CHAR16 *LinkSpeed(UINTN Value) {
  static const CHAR16 *const kSpeeds[] = {u"2.5 GT/s", u"5.0 GT/s", u"8.0 GT/s", u"16.0 GT/s", u"32.0 GT/s"};
  return Value >= 1 && Value <= 5 ? kSpeeds[Value - 1] : u"Reserved";
}

// PortType comes from the same register, already extracted by the caller. For 0x0142 the version
// is 2, the type is 4, a root port, the slot bit is 1 and the message number is 0.
VOID ExplainCapabilityRegister(UINTN Value, UINTN PortType) {
  PciSay(u"  Capability Version(3:0):          %E0x%04x%N\r\n", Value & 0xF);
  PciSay(u"  Device/PortType(7:4):             %E%s%N\r\n", PortType <= 10 ? kPortTypes[PortType] : u"Unknown Type");
  // Only a root port or a switch downstream port can have a slot below it. ExplainPcieCapability
  // uses the same two types, together with this bit, to decide whether slot registers are
  // explained.
  if (PortType == 4 || PortType == 6) {
    PciSay(u"  Slot Implemented(8):              %E%d%N\r\n", Bit(Value, 8));
  }
  PciSay(u"  Interrupt Message Number(13:9):   %E0x%05x%N\r\n", (Value >> 9) & 0x1F);
}

// Finishes a line whose label the caller has already printed. Sizes double from 128 bytes, so code
// 2 gives 512 and code 5 gives 4096. Codes 6 and 7 fit the three-bit field but have no size.
VOID PrintPayloadSize(UINTN Code) {
  if (Code <= 5) {
    PciSay(u"%E%d bytes%N\r\n", (UINTN)128 << Code);
  } else {
    PciSay(u"%EUnknown%N\r\n");
  }
}

// Each text table has one entry for every value its masked field can take, four for two bits and
// eight for three, so no index can run over. A value of 0x843 reads as 8.0 GT/s, width 4 and L1
// support.
VOID ExplainLinkCapabilities(UINTN Value) {
  static const CHAR16 *const kAspm[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
  static const CHAR16 *const kL0s[] = {u"Less than 64ns",
                                       u"64ns to less than 128ns",
                                       u"128ns to less than 256ns",
                                       u"256ns to less than 512ns",
                                       u"512ns to less than 1us",
                                       u"1us to less than 2us",
                                       u"2us-4us",
                                       u"More than 4us"};
  static const CHAR16 *const kL1[] = {u"Less than 1us",
                                      u"1us to less than 2us",
                                      u"2us to less than 4us",
                                      u"4us to less than 8us",
                                      u"8us to less than 16us",
                                      u"16us to less than 32us",
                                      u"32us-64us",
                                      u"More than 64us"};
  PciSay(u"  Maximum Link Speed(3:0):                            %E%s%N\r\n", LinkSpeed(Value & 0xF));
  // The field holds the lane count itself, not a code, so 0x10 prints as x16.
  PciSay(u"  Maximum Link Width(9:4):                            %Ex%d%N\r\n", (Value >> 4) & 0x3F);
  PciSay(u"  Active State Power Management Support(11:10):       %E%s Supported%N\r\n", kAspm[(Value >> 10) & 3]);
  PciSay(u"  L0s Exit Latency(14:12):                            %E%s%N\r\n", kL0s[(Value >> 12) & 7]);
  PciSay(u"  L1 Exit Latency(17:15):                             %E%s%N\r\n", kL1[(Value >> 15) & 7]);
  PciSay(u"  Clock Power Management(18):                         %E%d%N\r\n", Bit(Value, 18));
  PciSay(u"  Surprise Down Error Reporting Capable(19):          %E%d%N\r\n", Bit(Value, 19));
  PciSay(u"  Data Link Layer Link Active Reporting Capable(20):  %E%d%N\r\n", Bit(Value, 20));
  PciSay(u"  Link Bandwidth Notification Capability(21):         %E%d%N\r\n", Bit(Value, 21));
  PciSay(u"  Port Number(31:24):                                 %E0x%02x%N\r\n", (Value >> 24) & 0xFF);
}

// Speed and width sit in the same bits as in the link capabilities, but here they are what the
// link runs at, not its maximum. For 0x1041 that is 2.5 GT/s, width 4, with the slot clock bit
// set.
VOID ExplainLinkStatus(UINTN Value) {
  PciSay(u"  Current Link Speed(3:0):                            %E%s%N\r\n", LinkSpeed(Value & 0xF));
  PciSay(u"  Negotiated Link Width(9:4):                         %Ex%d%N\r\n", (Value >> 4) & 0x3F);
  PciSay(u"  Link Training(11):                                  %E%d%N\r\n", Bit(Value, 11));
  PciSay(u"  Slot Clock Configuration(12):                       %E%d%N\r\n", Bit(Value, 12));
  PciSay(u"  Data Link Layer Link Active(13):                    %E%d%N\r\n", Bit(Value, 13));
  PciSay(u"  Link Bandwidth Management Status(14):               %E%d%N\r\n", Bit(Value, 14));
  PciSay(u"  Link Autonomous Bandwidth Status(15):               %E%d%N\r\n", Bit(Value, 15));
}

VOID PrintBits(const CHAR16 *const *Lines, UINTN Count, UINTN Value, UINTN FirstBit) {
  for (UINTN I = 0; I < Count; I++) {
    PciSay(Lines[I], Bit(Value, FirstBit + I));
  }
}

// Multipliers for a slot power limit, chosen by a two-bit field. Slot capabilities and the
// captured limit of an upstream port use the same coding.
const CHAR16 *const kScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
// Shared by the attention and the power indicator, which code their state in the same two-bit way.
const CHAR16 *const kIndicators[] = {u"Reserved", u"On", u"Blink", u"Off"};

// Printed in bit order, with the two size fields between the runs of single bits. For 0x2810,
// relaxed ordering and no-snoop are on, the payload code is 0, so 128 bytes, and the read request
// code is 2, so 512 bytes.
VOID ExplainDeviceControl(UINTN Value, UINTN PortType) {
  static const CHAR16 *const kLow[] = {u"  Correctable Error Reporting Enable(0):    %E%d%N\r\n",
                                       u"  Non-Fatal Error Reporting Enable(1):      %E%d%N\r\n",
                                       u"  Fatal Error Reporting Enable(2):          %E%d%N\r\n",
                                       u"  Unsupported Request Reporting Enable(3):  %E%d%N\r\n",
                                       u"  Enable Relaxed Ordering(4):               %E%d%N\r\n"};
  static const CHAR16 *const kMiddle[] = {u"  Extended Tag Field Enable(8):             %E%d%N\r\n",
                                          u"  Phantom Functions Enable(9):              %E%d%N\r\n",
                                          u"  Auxiliary (AUX) Power PM Enable(10):      %E%d%N\r\n",
                                          u"  Enable No Snoop(11):                      %E%d%N\r\n"};
  PrintBits(kLow, 5, Value, 0);
  PciSay(u"  Max_Payload_Size(7:5):                    ");
  PrintPayloadSize((Value >> 5) & 7);
  PrintBits(kMiddle, 4, Value, 8);
  PciSay(u"  Max_Read_Request_Size(14:12):             ");
  PrintPayloadSize((Value >> 12) & 7);
  // Bit 15 carries this meaning only on a PCI Express to PCI/PCI-X bridge. For other types the bit
  // is left out and not given a wrong label.
  if (PortType == 7) {
    PciSay(u"  Bridge Configuration Retry Enable(15):  %E%d%N\r\n", Bit(Value, 15));
  }
}

VOID ExplainLinkControl(UINTN Value, UINTN PortType) {
  static const CHAR16 *const kAspmControl[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                               u"L0s and L1 Entry Enabled"};
  static const CHAR16 *const kHigh[] = {u"  Common Clock Configuration(6):                      %E%d%N\r\n",
                                        u"  Extended Synch(7):                                  %E%d%N\r\n",
                                        u"  Enable Clock Power Management(8):                   %E%d%N\r\n",
                                        u"  Hardware Autonomous Width Disable(9):               %E%d%N\r\n",
                                        u"  Link Bandwidth Management Interrupt Enable(10):     %E%d%N\r\n",
                                        u"  Link Autonomous Bandwidth Interrupt Enable(11):     %E%d%N\r\n"};
  PciSay(u"  Active State Power Management Control(1:0):         %E%s%N\r\n", kAspmControl[Value & 3]);
  // One bit chooses between two sizes, 64 bytes when clear and 128 when set. The line is left out
  // for both kinds of switch port.
  if (PortType != 5 && PortType != 6) {
    PciSay(u"  Read Completion Boundary (RCB)(3):                  %E%d byte%N\r\n",
           Bit(Value, 3) != 0 ? (UINTN)128 : (UINTN)64);
  }
  // Endpoints, upstream ports and the type 7 bridge are left out, because a link is disabled from
  // the port above it. Root ports and switch downstream ports get the line.
  if (PortType != 0 && PortType != 1 && PortType != 5 && PortType != 7 && PortType != 9) {
    PciSay(u"  Link Disable(4):                                    %E%d%N\r\n", Bit(Value, 4));
  }
  PrintBits(kHigh, 6, Value, 6);
}

// A full 32-bit value is needed, since the slot number starts at bit 19. For 0x00080C80 the power
// limit value is 0x19, its scale 1.0x and the slot number 1. Value and scale are printed apart and
// are not multiplied.
VOID ExplainSlotCapabilities(UINTN Value) {
  static const CHAR16 *const kLow[] = {u"  Attention Button Present(0):                        %E%d%N\r\n",
                                       u"  Power Controller Present(1):                        %E%d%N\r\n",
                                       u"  MRL Sensor Present(2):                              %E%d%N\r\n",
                                       u"  Attention Indicator Present(3):                     %E%d%N\r\n",
                                       u"  Power Indicator Present(4):                         %E%d%N\r\n",
                                       u"  Hot-Plug Surprise(5):                               %E%d%N\r\n",
                                       u"  Hot-Plug Capable(6):                                %E%d%N\r\n"};
  PrintBits(kLow, 7, Value, 0);
  PciSay(u"  Slot Power Limit Value(14:7):                       %E0x%02x%N\r\n", (Value >> 7) & 0xFF);
  PciSay(u"  Slot Power Limit Scale(16:15):                      %E%s%N\r\n", kScales[(Value >> 15) & 3]);
  PciSay(u"  Electromechanical Interlock Present(17):            %E%d%N\r\n", Bit(Value, 17));
  PciSay(u"  No Command Completed Support(18):                   %E%d%N\r\n", Bit(Value, 18));
  PciSay(u"  Physical Slot Number(31:19):                        %E%d%N\r\n", (Value >> 19) & 0x1FFF);
}

VOID ExplainSlotControl(UINTN Value) {
  static const CHAR16 *const kLow[] = {u"  Attention Button Pressed Enable(0):                 %E%d%N\r\n",
                                       u"  Power Fault Detected Enable(1):                     %E%d%N\r\n",
                                       u"  MRL Sensor Changed Enable(2):                       %E%d%N\r\n",
                                       u"  Presence Detect Changed Enable(3):                  %E%d%N\r\n",
                                       u"  Command Completed Interrupt Enable(4):              %E%d%N\r\n",
                                       u"  Hot-Plug Interrupt Enable(5):                       %E%d%N\r\n"};
  PrintBits(kLow, 6, Value, 0);
  // Code 0 is reserved and 1 to 3 are on, blink and off. With 0x01C0 the attention field is 3,
  // off, and the power field is 1, on.
  PciSay(u"  Attention Indicator Control(7:6):                   %E%s%N\r\n", kIndicators[(Value >> 6) & 3]);
  PciSay(u"  Power Indicator Control(9:8):                       %E%s%N\r\n", kIndicators[(Value >> 8) & 3]);
  PciSay(u"  Power Controller Control(10):                       %EPower ");
  // The sense is inverted: a set bit means that power is off. The label before it switches on the
  // highlight and this second half switches it off, so both calls must stay together.
  PciSay(Bit(Value, 10) != 0 ? u"Off%N\r\n" : u"On%N\r\n");
  PciSay(u"  Electromechanical Interlock Control(11):            %E%d%N\r\n", Bit(Value, 11));
  PciSay(u"  Data Link Layer State Changed Enable(12):           %E%d%N\r\n", Bit(Value, 12));
}

// Bits 0 to 4 and bit 8 record that something happened, while bits 5 to 7 show a present state and
// are therefore put into words.
VOID ExplainSlotStatus(UINTN Value) {
  static const CHAR16 *const kLow[] = {
      u"  Attention Button Pressed(0):           %E%d%N\r\n", u"  Power Fault Detected(1):               %E%d%N\r\n",
      u"  MRL Sensor Changed(2):                 %E%d%N\r\n", u"  Presence Detect Changed(3):            %E%d%N\r\n",
      u"  Command Completed(4):                  %E%d%N\r\n"};
  PrintBits(kLow, 5, Value, 0);
  PciSay(u"  MRL Sensor State(5):                   %EMRL ");
  PciSay(Bit(Value, 5) != 0 ? u" Opened%N\r\n" : u" Closed%N\r\n");
  PciSay(u"  Presence Detect State(6):              ");
  PciSay(Bit(Value, 6) != 0 ? u"%ECard Present in slot%N\r\n" : u"%ESlot Empty%N\r\n");
  PciSay(u"  Electromechanical Interlock Status(7): %EElectromechanical Interlock ");
  PciSay(Bit(Value, 7) != 0 ? u"Engaged%N\r\n" : u"Disengaged%N\r\n");
  PciSay(u"  Data Link Layer State Changed(8):      %E%d%N\r\n", Bit(Value, 8));
}

VOID ExplainRootControl(UINTN Value) {
  static const CHAR16 *const kLow[] = {u"  System Error on Correctable Error Enable(0):  %E%d%N\r\n",
                                       u"  System Error on Non-Fatal Error Enable(1):    %E%d%N\r\n",
                                       u"  System Error on Fatal Error Enable(2):        %E%d%N\r\n",
                                       u"  PME Interrupt Enable(3):                      %E%d%N\r\n",
                                       u"  CRS Software Visibility Enable(4):            %E%d%N\r\n"};
  PrintBits(kLow, 5, Value, 0);
}

// Needs the whole 32-bit register: the low half is the requester ID, and the two flags lie just
// above it in bits 16 and 17.
VOID ExplainRootStatus(UINTN Value) {
  PciSay(u"  PME Requester ID(15:0):                       %E0x%04x%N\r\n", Value & 0xFFFF);
  PciSay(u"  PME Status(16):                               %E%d%N\r\n", Bit(Value, 16));
  PciSay(u"  PME Pending(17):                              %E%d%N\r\n", Bit(Value, 17));
}

struct RegisterRow {
  // Takes two arguments, the offset and then the value. The number of digits in the text should
  // fit Width.
  const CHAR16 *Format;
  // Counted from the start of the capability, not of configuration space. It is also what the
  // switch in ExplainPcieCapability uses to pick the decoder.
  UINTN Offset;
  UINTN Width;  // bytes
  UINTN Part;   // 0 common, 1 device, 2 link, 3 slot, 4 root
};

// Rows must stay in rising order of offset, since the loop stops for good at the first one that
// does not fit. A new row shows its raw value at once, but needs a case in the switch to be broken
// into fields.
const RegisterRow kPcieRows[] = {
    {u"CapID(%2x):          %E%02x%N", 0x00, 1, 0},
    {u"            NextCap Ptr(%2x):    %E%02x%N\r\n", 0x01, 1, 0},
    {u"Cap Register(%2x):             %E%04x%N\r\n", 0x02, 2, 0},
    {u"Device Capabilities(%2x):      %E%08x%N\r\n", 0x04, 4, 1},
    {u"Device Control(%2x):           %E%04x%N\r\n", 0x08, 2, 1},
    {u"Device Status(%2x):            %E%04x%N\r\n", 0x0A, 2, 1},
    {u"Link Capabilities(%2x):        %E%08x%N\r\n", 0x0C, 4, 2},
    {u"Link Control(%2x):             %E%04x%N\r\n", 0x10, 2, 2},
    {u"Link Status(%2x):              %E%04x%N\r\n", 0x12, 2, 2},
    {u"Slot Capabilities(%2x):        %E%08x%N\r\n", 0x14, 4, 3},
    {u"Slot Control(%2x):             %E%04x%N\r\n", 0x18, 2, 3},
    {u"Slot Status(%2x):              %E%04x%N\r\n", 0x1A, 2, 3},
    {u"Root Control(%2x):             %E%04x%N\r\n", 0x1C, 2, 4},
    {u"Root Capabilities(%2x):        %E%04x%N\r\n", 0x1E, 2, 4},
    {u"Root Status(%2x):              %E%08x%N\r\n", 0x20, 4, 4},
};

// Walks kPcieRows, printing each register raw and then its fields if they apply to this port type.
// The type and the slot bit come from the capability register and are read up front, because later
// rows depend on them.
VOID ExplainPcieCapability(const UINT8 *Config, UINT8 Cap) {
  PciSay(u"\r\nPci Express device capability structure:\r\n");
  UINTN CapRegister = Get16(Config, Cap + 2);
  UINTN PortType = (CapRegister >> 4) & 0xF;
  for (const RegisterRow &Row : kPcieRows) {
    // Tested for each register, so a user break ends the listing between two registers and not
    // within one.
    if (ShellBreakRequested()) {
      return;
    }
    // A capability placed high in the header has fewer registers than the
    // table: those past the 256 bytes are not there to show.
    if (Cap + Row.Offset + Row.Width > PCI_CONFIG_SIZE) {
      // Leaving the loop is enough because later rows lie higher still. With the capability at
      // 0xE0, Root Capabilities ends exactly at 256 and is shown, while Root Status would end at
      // 260 and is not.
      return;
    }
    UINTN Value = Row.Width == 1   ? Config[Cap + Row.Offset]
                  : Row.Width == 2 ? Get16(Config, Cap + Row.Offset)
                                   : Get32(Config, Cap + Row.Offset);
    // The raw value comes before the test below, so a register that does not apply to this port
    // still appears, just without its fields.
    PciSay(Row.Format, Row.Offset, Value);
    // Common and device registers always qualify. Link registers are skipped for the two root
    // complex integrated types, 9 and 10. Slot registers need a port that can have a slot and the
    // bit saying it does, and root registers need a root port. An endpoint of type 0 thus gets
    // fields up to the link status, then raw values alone.
    BOOLEAN Allowed = Row.Part <= 1 || (Row.Part == 2 && PortType != 9 && PortType != 10) ||
                      (Row.Part == 3 && (PortType == 4 || PortType == 6) && Bit(CapRegister, 8) != 0) ||
                      (Row.Part == 4 && PortType == 4);
    if (!Allowed) {
      continue;
    }
    switch (Row.Offset) {
      case 0x02:
        ExplainCapabilityRegister(Value, PortType);
        break;
      case 0x04:
        PciSay(u"  Max_Payload_Size Supported(2:0):          ");
        PrintPayloadSize(Value & 7);
        PciSay(u"  Phantom Functions Supported(4:3):         %E%d%N\r\n", (Value >> 3) & 3);
        PciSay(u"  Extended Tag Field Supported(5):          %E%d-bit Tag field supported%N\r\n",
               Bit(Value, 5) != 0 ? (UINTN)8 : (UINTN)5);
        // Acceptable latencies are printed for the three endpoint types only, as they state what
        // an endpoint can tolerate.
        if (PortType == 0 || PortType == 1 || PortType == 9) {
          UINTN L0s = (Value >> 6) & 7;
          PciSay(u"  Endpoint L0s Acceptable Latency(8:6):     ");
          // The coding changes unit halfway. Codes 0 to 3 give 64 to 512 ns, codes 4 to 6 give 1,
          // 2 and 4 us after subtracting 4, and 7 means no limit.
          if (L0s <= 3) {
            PciSay(u"%EMaximum of %d ns%N\r\n", (UINTN)64 << L0s);
          } else if (L0s <= 6) {
            PciSay(u"%EMaximum of %d us%N\r\n", (UINTN)1 << (L0s - 4));
          } else {
            PciSay(u"%ENo limit%N\r\n");
          }
          UINTN L1 = (Value >> 9) & 7;
          PciSay(u"  Endpoint L1 Acceptable Latency(11:9):     ");
          // The L1 scale is in microseconds throughout: code 0 is 1 us and code 6 is 64 us. Code 7
          // has to be caught, or it would print as 128 us.
          if (L1 <= 6) {
            PciSay(u"%EMaximum of %d us%N\r\n", (UINTN)1 << L1);
          } else {
            PciSay(u"%ENo limit%N\r\n");
          }
        }
        PciSay(u"  Role-based Error Reporting(15):           %E%d%N\r\n", Bit(Value, 15));
        // The upper bits depend on the port. An upstream port shows the power limit it was given,
        // an endpoint its reset capability, and other types print neither.
        if (PortType == 5) {
          PciSay(u"  Captured Slot Power Limit Value(25:18):   %E0x%02x%N\r\n", (Value >> 18) & 0xFF);
          PciSay(u"  Captured Slot Power Limit Scale(27:26):   %E%s%N\r\n", kScales[(Value >> 26) & 3]);
        } else if (PortType == 0 || PortType == 1 || PortType == 9) {
          PciSay(u"  Function Level Reset Capability(28):      %E%d%N\r\n", Bit(Value, 28));
        }
        break;
      case 0x0A: {
        static const CHAR16 *const kStatus[] = {u"  Correctable Error Detected(0):            %E%d%N\r\n",
                                                u"  Non-Fatal Error Detected(1):              %E%d%N\r\n",
                                                u"  Fatal Error Detected(2):                  %E%d%N\r\n",
                                                u"  Unsupported Request Detected(3):          %E%d%N\r\n",
                                                u"  AUX Power Detected(4):                    %E%d%N\r\n",
                                                u"  Transactions Pending(5):                  %E%d%N\r\n"};
        for (UINTN I = 0; I < 6; I++) {
          PciSay(kStatus[I], Bit(Value, I));
        }
        break;
      }
      case 0x08:
        ExplainDeviceControl(Value, PortType);
        break;
      case 0x0C:
        ExplainLinkCapabilities(Value);
        break;
      case 0x10:
        ExplainLinkControl(Value, PortType);
        break;
      case 0x12:
        ExplainLinkStatus(Value);
        break;
      case 0x14:
        ExplainSlotCapabilities(Value);
        break;
      case 0x18:
        ExplainSlotControl(Value);
        break;
      case 0x1A:
        ExplainSlotStatus(Value);
        break;
      case 0x1C:
        ExplainRootControl(Value);
        break;
      case 0x1E:
        PciSay(u"  CRS Software Visibility(0):                   %E%d%N\r\n", Bit(Value, 0));
        break;
      case 0x20:
        ExplainRootStatus(Value);
        break;
      // The capability ID and next pointer rows end here, since their raw values already say
      // everything.
      default:
        break;
    }
  }
}

// One extended capability: its fields, then its bytes. Fields are read
// only inside the space; a dump never passes its end.
VOID ExplainExtendedCapability(const UINT8 *Space, UINT16 Offset, UINTN LinkWidth) {
  const UINT8 *Cap = Space + Offset;
  // Bytes from this capability to the end of the space, the limit for everything below. Offset
  // must lie inside the space, because the subtraction is unsigned and would wrap to a huge limit.
  UINTN Left = PCI_EXPRESS_CONFIG_SIZE - Offset;
  // A field that crosses the end reads as 0, so the layout of the output stays the same but such a
  // zero looks like a real one. With 16 bytes left, F32(0x0C) is read and F32(0x10) gives 0.
  auto F32 = [&](UINTN At) -> UINTN { return At + 4 <= Left ? Get32(Cap, At) : 0; };
  auto F16 = [&](UINTN At) -> UINTN { return At + 2 <= Left ? Get16(Cap, At) : 0; };
  UINT16 Id = Get16(Cap, 0);
  switch (Id) {
    case 0x01: {
      static const CHAR16 *const kNames[] = {u"UncorrectableErrorStatus",
                                             u"UncorrectableErrorMask",
                                             u"UncorrectableErrorSeverity",
                                             u"CorrectableErrorStatus",
                                             u"CorrectableErrorMask",
                                             u"AdvancedErrorCapAndControl",
                                             u"HeaderLog1",
                                             u"HeaderLog2",
                                             u"HeaderLog3",
                                             u"HeaderLog4",
                                             u"RootErrorCommand",
                                             u"RootErrorStatus"};
      PciSay(u"  Advanced Error Reporting\r\n");
      for (UINTN I = 0; I < 12; I++) {
        // Twelve consecutive dwords from offset 4, in the order of the names. RootErrorCommand is
        // entry 10 and so comes from 4 + 40 = 0x2C.
        PciSay(u"    %-31s%08x\r\n", kNames[I], F32(4 + 4 * I));
      }
      PciSay(u"    %-31s%04x\r\n", u"ErrorSourceIdentification", F16(0x34));
      PciSay(u"    %-31s%04x\r\n", u"CorrectableErrorSourceIden", F16(0x36));
      for (UINTN I = 0; I < 4; I++) {
        PciSay(u"    TlpPrefixLog%d                  %08x\r\n", I + 1, F32(0x38 + 4 * I));
      }
      break;
    }
    case 0x03:
      // The low half comes first in the space. The cast to UINT64 has to precede the shift,
      // because UINTN has 32 bits on some platforms and a shift by 32 would then be undefined.
      PciSay(u"  Serial Number\r\n    %-31s%L16x\r\n", u"SerialNumber", (UINT64)F32(4) | ((UINT64)F32(8) << 32));
      break;
    case 0x0D: {
      UINTN Capability = F16(4);
      PciSay(u"  ACS\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"CapabilityRegister", Capability, u"ControlRegister",
             F16(6));
      // The egress control vector is present only if capability bit 5 is set. Without this test,
      // the bytes of whatever follows would be printed under its name.
      if (Bit(Capability, 5) != 0) {
        for (UINTN I = 0; I < 32 && 8 + I < Left; I++) {
          PciSay(u"    EgressControlVectorByte[%x]    %02x\r\n", I + 1, (UINTN)Cap[8 + I]);
        }
      }
      break;
    }
    case 0x0E:
      PciSay(u"  ARI\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"AriCapability", F16(4), u"AriControl", F16(6));
      break;
    case 0x18:
      PciSay(u"  Latency Tolerance Reporting\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"MaxSnoopLatency", F16(4),
             u"MaxNoSnoopLatency", F16(6));
      break;
    case 0x0B:
      PciSay(u"  VendorSpecific\r\n    %-31s%04x\r\n", u"VendorSpecificHeader", F32(4));
      break;
    case 0x17: {
      UINTN Capability = F32(4);
      PciSay(u"  TPH\r\n    %-31s%08x\r\n    %-31s%04x\r\n    TphTable (optional):\r\n", u"TphRequesterCapability",
             Capability, u"TphRequesterControl", F16(8));
      UINTN Table = 2 * ((Capability >> 16) & 0x7FF);
      // Guards the subtraction in the next line. If Left were below 0x0C, the unsigned difference
      // would wrap and the dump would run far past the space.
      if (0x0C < Left) {
        // Dumps the smaller of the table size and the bytes that remain, as the size comes from
        // the device and may claim more than the space holds.
        PciDump(8, Offset + 0x0C, Table < Left - 0x0C ? Table : Left - 0x0C, Cap + 0x0C);
      }
      break;
    }
    // Both IDs share one register layout, so they share one reading and one heading.
    case 0x02:
    case 0x08: {
      UINTN Dword = F32(4);
      UINTN Items = Dword & 7;
      PciSay(u"  Virtual (Multi) Channel Capability\r\n");
      PciSay(u"    %-31s%08x\r\n    %-31s%08x\r\n    %-31s%08x\r\n    %-31s%08x\r\n", u"ExtendedVcCount", Items,
             u"PortCapability1", Dword >> 3, u"PortCapability2", F32(8) & 0xFFFFFF, u"ArbitrationTableOffset",
             Left > 0x0B ? (UINTN)Cap[0x0B] : (UINTN)0);
      PciSay(u"    %-31s%04x\r\n    %-31s%04x\r\n", u"PortVcControl", F16(0x0C), u"PortVcStatus", F16(0x0E));
      // The count is read from the device, so the loop also demands that a whole 12-byte item
      // fits. Items start at 0x10, which puts the second at 0x1C.
      for (UINTN I = 0; I < Items && 0x10 + 12 * I + 12 <= Left; I++) {
        UINTN Item = 0x10 + 12 * I;
        PciSay(u"  Virtual Channel Capability Extended Item[%x]\r\n", I + 1);
        // The first dword is split in two: its low three bytes are the capability and its top byte
        // is the table offset. The status is the upper half of the third dword, hence 0x0A.
        PciSay(u"    %-31s%08x\r\n    %-31s%08x\r\n    %-31s%08x\r\n    %-31s%04x\r\n", u"ResourceCapability",
               F32(Item) & 0xFFFFFF, u"ArbitrationTableOffset", F32(Item) >> 24, u"ResourceControl", F32(Item + 4),
               u"ResourceStatus", F16(Item + 0x0A));
      }
      break;
    }
    case 0x04:
      PciSay(u"  Power Budgeting\r\n    %-31s%02x\r\n    %-31s%08x\r\n    %-31s%02x\r\n", u"DataSelect", (UINTN)Cap[4],
             u"Data", F32(8), u"PowerBudgetCapability", Left > 0x0C ? (UINTN)(Cap[0x0C] & 1) : (UINTN)0);
      break;
    case 0x05: {
      UINTN Self = F32(4);
      PciSay(u"  Link Declaration\r\n    %-31s%08x\r\n", u"ElementSelfDescription", Self);
      for (UINTN I = 0; I < ((Self >> 8) & 0xFF) && 0x0C + 4 * I + 4 <= Left; I++) {
        PciSay(u"    LinkEntry[%x]                  %08x\r\n", I + 1, F32(0x0C + 4 * I));
      }
      break;
    }
    case 0x06:
      PciSay(u"  Link Control\r\n    %-31s%08x\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"RootComplexLinkCapabilities",
             F32(4), u"RootComplexLinkControl", F16(8), u"RootComplexLinkStatus", F16(0x0A));
      break;
    case 0x07:
      PciSay(u"  Event Collector Endpoint Association\r\n    %-31s%04x\r\n", u"AssociationBitmap", F32(4));
      break;
    case 0x0A:
      PciSay(u"  RCRB\r\n    %-31s%04x\r\n    %-31s%04x\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"VendorId", F16(4),
             u"DeviceId", F16(6), u"RcrbCapabilities", F32(8), u"RcrbControl", F32(0x0C));
      break;
    case 0x12: {
      PciSay(u"  MultiCast Capability\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"MultiCastCapability", F16(4),
             u"MulticastControl", F16(6));
      static const CHAR16 *const kNames[] = {u"McBaseAddress", u"McReceiveAddress", u"McBlockAll",
                                             u"McBlockUntranslated", u"McOverlayBar"};
      for (UINTN I = 0; I < 5; I++) {
        UINTN At = 8 + 8 * I;
        // Five 64-bit registers, low half first, each 8 bytes after the last. McBlockAll is entry
        // 2, at 8 + 16 = 0x18.
        PciSay(u"    %-31s%L16x\r\n", kNames[I], (UINT64)F32(At) | ((UINT64)F32(At + 4) << 32));
      }
      break;
    }
    case 0x15: {
      // The number of resizable BARs is kept in the first control register, so it is read once
      // before the loop. A control value of 0x0040 gives 2.
      UINTN Count = (F16(8) >> 5) & 7;
      // Each entry is a capability dword followed by its control register, 8 bytes in all. The
      // limit tests the end of the control field, the later of the two reads.
      for (UINTN I = 0; I < Count && 8 + 8 * I + 2 <= Left; I++) {
        PciSay(u"  Resizeable Bar Capability [%x]\r\n    %-31s%08x\r\n    %-31s%04x\r\n", I + 1,
               u"ResizableBarCapability", F32(4 + 8 * I), u"ResizableBarControl", F16(8 + 8 * I));
      }
      break;
    }
    case 0x16: {
      UINTN Capability = F32(4);
      PciSay(u"  DPA\r\n    %-31s%04x\r\n    %-31s%04x\r\n    %-31s%04x\r\n    %-31s%04x\r\n", u"DpaCapability",
             Capability, u"DpaLatencyIndicator", F32(8), u"DpaStatus", F16(0x0C), u"DpaControl", F16(0x0E));
      // The comparison includes the end value because the field holds the highest index and not a
      // count: 3 means four array bytes, from 0x10 to 0x13.
      for (UINTN I = 0; I <= (Capability & 0xF) && 0x10 + I < Left; I++) {
        PciSay(u"    DpaPowerAllocationArray[%x]    %02x\r\n", I + 1, (UINTN)Cap[0x10 + I]);
      }
      break;
    }
    case 0x19: {
      PciSay(
          u"  Secondary PCI Express Extended Capability\r\n    %-31s%08x\r\n    %-31s%08x\r\n"
          u"    EqualizationControl:\r\n",
          u"LinkControl3", F32(4), u"LaneErrorStatus", F32(8));
      // Two bytes of equalization control per lane, so a width of 16 makes 32 bytes. A width of 0
      // leaves an empty table.
      UINTN Table = 2 * LinkWidth;
      if (0x0C < Left) {
        PciDump(8, Offset + 0x0C, Table < Left - 0x0C ? Table : Left - 0x0C, Cap + 0x0C);
      }
      break;
    }
    default:
      PciSay(u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n", (UINTN)Id);
      // Returns instead of breaking, so an unknown ID gets this message and no raw dump.
      return;
  }
  // Each ID handled above ends here with its raw bytes. The link width goes along because the size
  // of a capability with one entry per lane cannot be found without it.
  PciDump(4, Offset, PciExtendedCapabilitySize(Space, Offset, LinkWidth), Cap);
}

}  // namespace

// Entry point of the reading: common header, then the PCI Express capability, then the extended
// ones. Space must hold the full extended space if ExtendedRead is true. ExtCapId narrows the last
// part to one ID, while the first two parts are printed regardless.
VOID PciExplain(const UINT8 *Space, BOOLEAN ExtendedRead, UINT16 ExtCapId) {
  ExplainCommonHeader(Space);
  UINT8 Cap = PciFindCapability(Space, 0x10);
  // A function without the PCI Express capability has no extended ones to explain, so the header
  // is all it gets. The same holds when the extended space was not read, even if the capability
  // was found.
  if (Cap == 0 || !ExtendedRead) {
    return;
  }
  ExplainPcieCapability(Space, Cap);
  // The maximum width from bits 4 to 9 of the link capabilities, needed for the tables with one
  // entry per lane. The register ends 0x10 bytes into the capability, so with Cap at 0xF4 it would
  // cross the 256-byte limit, and the width is taken as 0.
  UINTN LinkWidth = Cap + 0x10 <= PCI_CONFIG_SIZE ? (Get32(Space, Cap + 0x0C) >> 4) & 0x3F : 0;
  // Extended capabilities start on dword boundaries, so one slot per dword is enough for any list
  // that does not repeat an offset. The same size is passed on as the limit.
  UINT16 Offsets[PCI_EXPRESS_CONFIG_SIZE / 4];
  UINTN Count = PciExtendedCapabilities(Space, Offsets, PCI_EXPRESS_CONFIG_SIZE / 4);
  for (UINTN I = 0; I < Count && !ShellBreakRequested(); I++) {
    // 0xFFFF selects all capabilities. Any other value is compared with the ID in the first two
    // bytes of each, so an ID that occurs several times is explained each time.
    if (ExtCapId == 0xFFFF || Get16(Space, Offsets[I]) == ExtCapId) {
      ExplainExtendedCapability(Space, Offsets[I], LinkWidth);
    }
  }
}
