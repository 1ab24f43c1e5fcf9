// Text to device path: the inverse of the forms ToText writes, plus the
// long forms of the shortcuts. A text node that is not "Name(arguments)" is
// a file path, as the display format says.
#include "DevicePathInternal.h"

#include <cstdlib>

namespace Host::DevicePath {
namespace {

using Args = std::vector<std::u16string_view>;
using Bytes = std::vector<UINT8>;

// Takes decimal, or hex after 0x, and gives nullopt on empty text, a stray character or overflow.
// The 20-character cap fits the longest decimal UINT64, 18446744073709551615, and also counts
// leading zeros and the prefix. A bare "0x" is not longer than two characters, so it stays decimal
// and fails at the x.
std::optional<UINT64> Number(std::u16string_view Text) {
  if (Text.empty() || Text.size() > 20) {
    return std::nullopt;
  }
  unsigned Base = 10;
  if (Text.size() > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  UINT64 Value = 0;
  for (char16_t C : Text) {
    unsigned Digit;
    if (C >= u'0' && C <= u'9') {
      Digit = C - u'0';
    } else if (Base == 16 && C >= u'a' && C <= u'f') {
      Digit = C - u'a' + 10;
    } else if (Base == 16 && C >= u'A' && C <= u'F') {
      Digit = C - u'A' + 10;
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, since the product itself would wrap. With 1844674407370955161 read
    // so far, a next digit of 5 still passes, while 6 lowers the limit to 1844674407370955160 and
    // is refused.
    if (Value > (UINT64_MAX - Digit) / Base) {
      return std::nullopt;
    }
    Value = Value * Base + Digit;
  }
  return Value;
}

// Passes on the failures of Number and adds the field's upper bound, so callers can narrow the
// result to the field's width without losing bits.
std::optional<UINT64> NumberAtMost(std::u16string_view Text, UINT64 Max) {
  auto Value = Number(Text);
  if (!Value || *Value > Max) {
    return std::nullopt;
  }
  return Value;
}

int HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Two digits per byte in text order, either case: "0aFF" gives 0A FF. Empty text gives an empty
// vector, not a failure, which is how a node without payload gets through.
std::optional<Bytes> HexBytes(std::u16string_view Text) {
  if (Text.size() % 2 != 0) {
    return std::nullopt;
  }
  Bytes Out;
  for (size_t I = 0; I < Text.size(); I += 2) {
    int High = HexDigit(Text[I]);
    int Low = HexDigit(Text[I + 1]);
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    Out.push_back(static_cast<UINT8>(High << 4 | Low));
  }
  return Out;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in the mixed-endian byte order of
// EFI_GUID.
std::optional<Bytes> Guid(std::u16string_view Text) {
  // Fixing the length and the four hyphens leaves 32 characters for digits. A further hyphen
  // elsewhere is dropped below, and the size check on Raw then catches the shortfall.
  if (Text.size() != 36 || Text[8] != u'-' || Text[13] != u'-' || Text[18] != u'-' ||
      Text[23] != u'-') {
    return std::nullopt;
  }
  std::u16string Digits;
  for (char16_t C : Text) {
    if (C != u'-') Digits.push_back(C);
  }
  auto Raw = HexBytes(Digits);
  if (!Raw || Raw->size() != 16) {
    return std::nullopt;
  }
  Bytes &R = *Raw;
  // The first three fields are stored low byte first, the last eight bytes as written:
  // 00112233-4455-6677-8899-aabbccddeeff begins 33 22 11 00 55 44 77 66 88 99.
  return Bytes{R[3], R[2], R[1], R[0], R[5], R[4], R[7], R[6],
               R[8], R[9], R[10], R[11], R[12], R[13], R[14], R[15]};
}

std::optional<Bytes> Ipv4Address(std::u16string_view Text) {
  Bytes Out;
  while (Out.size() < 4) {
    size_t Dot = Text.find(u'.');
    auto Part = NumberAtMost(Text.substr(0, Dot), 255);
    // The dot must be missing on the fourth part and on no other. "1.2.3" fails at its third part
    // because no dot follows, "1.2.3.4.5" at its fourth because one does.
    if (!Part || (Dot == std::u16string_view::npos) != (Out.size() == 3)) {
      return std::nullopt;
    }
    Out.push_back(static_cast<UINT8>(*Part));
    Text = Dot == std::u16string_view::npos ? std::u16string_view{} : Text.substr(Dot + 1);
  }
  return Out;
}

// Builds one node: the constructor writes the four-byte header with a zero length, Put appends
// fields in node order without padding, and Finish fills in the length. Bytes taken before Finish
// would still carry length 0.
class Node {
 public:
  Node(UINT8 Type, UINT8 SubType) : Out{Type, SubType, 0, 0} {}
  // Appends the low Size bytes of Value, lowest first, whatever the host's byte order: Put(0x1234,
  // 2) adds 34 12. Higher bits are dropped, so callers check the range first.
  void Put(UINT64 Value, size_t Size) {
    for (size_t I = 0; I < Size; I++) {
      Out.push_back(static_cast<UINT8>(Value >> (8 * I)));
    }
  }
  void Put(const Bytes &Data) { Out.insert(Out.end(), Data.begin(), Data.end()); }
  std::optional<Bytes> Finish() {
    // The length field has 16 bits and counts the header too, so a longer node cannot be described
    // and is refused rather than cut.
    if (Out.size() > 0xFFFF) {
      return std::nullopt;
    }
    Out[2] = static_cast<UINT8>(Out.size());
    Out[3] = static_cast<UINT8>(Out.size() >> 8);
    return Out;
  }

 private:
  Bytes Out;
};

std::optional<Bytes> VendorNode(UINT8 Type, UINT8 SubType, const Args &A) {
  if (A.empty() || A.size() > 2) return std::nullopt;
  auto G = Guid(A[0]);
  // A missing second argument counts as empty vendor data; one that is present but not valid hex
  // fails the whole node.
  auto Data = A.size() == 2 ? HexBytes(A[1]) : Bytes{};
  if (!G || !Data) return std::nullopt;
  Node N(Type, SubType);
  N.Put(*G);
  N.Put(*Data);
  return N.Finish();
}

// Type arrives as an optional so that the "Path" form can hand over its parse result unchecked;
// the null and range tests for it are made here. Data becomes the bytes after the header as they
// stand.
std::optional<Bytes> GenericNode(std::optional<UINT64> Type, std::u16string_view SubType,
                                 std::u16string_view Data) {
  auto Sub = NumberAtMost(SubType, 255);
  auto Payload = HexBytes(Data);
  if (!Type || *Type > 255 || !Sub || !Payload) return std::nullopt;
  Node N(static_cast<UINT8>(*Type), static_cast<UINT8>(*Sub));
  N.Put(*Payload);
  return N.Finish();
}

std::optional<Bytes> AcpiNode(UINT32 Hid, std::u16string_view Uid) {
  auto U = NumberAtMost(Uid, UINT32_MAX);
  if (!U) return std::nullopt;
  Node N(ACPI_DEVICE_PATH, ACPI_DP);
  N.Put(Hid, 4);
  N.Put(*U, 4);
  return N.Finish();
}

// Accepts "PNP" plus four hex digits, or a plain 32-bit number. PNP0A03 gives Id 0x0A03, which
// EISA_PNP_ID moves to the upper half above the PNP vendor code: 0x0A0341D0. The prefix must be
// upper case, the digits need not be.
std::optional<UINT32> AcpiHid(std::u16string_view Text) {
  if (Text.size() == 7 && Text.substr(0, 3) == u"PNP") {
    UINT32 Id = 0;
    for (char16_t C : Text.substr(3)) {
      int Digit = HexDigit(C);
      if (Digit < 0) return std::nullopt;
      Id = Id << 4 | static_cast<UINT32>(Digit);
    }
    return EISA_PNP_ID(Id);
  }
  auto Value = NumberAtMost(Text, UINT32_MAX);
  if (!Value) return std::nullopt;
  return static_cast<UINT32>(*Value);
}

std::optional<Bytes> Ipv4Node(const Args &A) {
  // One argument is the short display form with just the remote address, four add protocol,
  // address origin and local address, six add gateway and mask. What is absent is stored as zero.
  if (A.size() != 1 && A.size() != 4 && A.size() != 6) return std::nullopt;
  Bytes Zero(4, 0);
  auto Remote = Ipv4Address(A[0]);
  std::optional<Bytes> Local = Zero, Gateway = Zero, Mask = Zero;
  UINT64 Protocol = 0;
  UINT8 Static = 0;
  if (A.size() >= 4) {
    if (A[1] == u"TCP") {
      Protocol = 6;
    } else if (A[1] == u"UDP") {
      Protocol = 17;
    } else {
      auto P = NumberAtMost(A[1], 0xFFFF);
      if (!P) return std::nullopt;
      Protocol = *P;
    }
    if (A[2] == u"Static") {
      Static = 1;
    } else if (A[2] != u"DHCP") {
      return std::nullopt;
    }
    Local = Ipv4Address(A[3]);
  }
  if (A.size() == 6) {
    Gateway = Ipv4Address(A[4]);
    Mask = Ipv4Address(A[5]);
  }
  if (!Remote || !Local || !Gateway || !Mask) return std::nullopt;
  Node N(MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
  // The text names the remote address first but the node stores the local one first. The two zero
  // fields are the ports, which the text form doesn't carry. The node is 27 bytes long even when
  // gateway and mask were not given.
  N.Put(*Local);
  N.Put(*Remote);
  N.Put(0, 2);
  N.Put(0, 2);
  N.Put(Protocol, 2);
  N.Put(Static, 1);
  N.Put(*Gateway);
  N.Put(*Mask);
  return N.Finish();
}

std::optional<Bytes> IscsiNode(const Args &A) {
  if (A.size() != 7) return std::nullopt;
  auto Group = NumberAtMost(A[1], 0xFFFF);
  auto Lun = Number(A[2]);
  if (!Group || !Lun) return std::nullopt;
  UINT16 Options = 0;
  if (A[3] == u"CRC32") Options |= 0x0002;
  else if (A[3] != u"None") return std::nullopt;
  if (A[4] == u"CRC32") Options |= 0x0008;
  else if (A[4] != u"None") return std::nullopt;
  // The two authentication bits have three spellings: 0x0800 for None, 0x1000 for CHAP_UNI, and
  // neither bit for CHAP_BI, so that last name is checked but sets nothing.
  if (A[5] == u"None") Options |= 0x0800;
  else if (A[5] == u"CHAP_UNI") Options |= 0x1000;
  else if (A[5] != u"CHAP_BI") return std::nullopt;
  // Zero is the stored value for TCP; another protocol is given as a number.
  UINT64 Protocol = 0;
  if (A[6] != u"TCP") {
    auto P = NumberAtMost(A[6], 0xFFFF);
    if (!P) return std::nullopt;
    Protocol = *P;
  }
  Node N(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP);
  N.Put(Protocol, 2);
  N.Put(Options, 2);
  // The LUN goes in highest byte first, unlike the other numbers here, so the little-endian Put is
  // used one byte at a time. LUN 1 becomes seven zero bytes and then 01. Iscsi in ToText reads it
  // back in the same order.
  for (int I = 7; I >= 0; I--) {
    N.Put(static_cast<UINT8>(*Lun >> (8 * I)), 1);
  }
  N.Put(*Group, 2);
  // The target name is stored as one byte per character, so non-ASCII text is refused, as is a
  // zero, which would end the name early. The terminator follows the loop.
  for (char16_t C : A[0]) {
    if (C == 0 || C > 0x7F) return std::nullopt;
    N.Put(static_cast<UINT8>(C), 1);
  }
  N.Put(0, 1);
  return N.Finish();
}

std::optional<Bytes> HardDriveNode(const Args &A) {
  // Needs all five arguments: partition, signature type, signature, start and size. The short
  // display form leaves out the last two and is not accepted back.
  if (A.size() != 5) return std::nullopt;
  auto Partition = NumberAtMost(A[0], UINT32_MAX);
  auto Start = Number(A[3]);
  auto Size = Number(A[4]);
  if (!Partition || !Start || !Size) return std::nullopt;
  Bytes Signature(16, 0);
  // The text has no field for the partition table format, so it follows from the signature type:
  // MBR switches it to PCAT, while GPT and numeric types keep this value.
  UINT8 MbrType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  UINT8 SignatureType;
  if (A[1] == u"MBR") {
    auto Value = NumberAtMost(A[2], UINT32_MAX);
    if (!Value) return std::nullopt;
    // An MBR signature fills just the first four of the 16 signature bytes, low byte first, and
    // the rest stay zero: 0x12345678 is stored as 78 56 34 12.
    for (int I = 0; I < 4; I++) Signature[I] = static_cast<UINT8>(*Value >> (8 * I));
    MbrType = MBR_TYPE_PCAT;
    SignatureType = SIGNATURE_TYPE_MBR;
  } else if (A[1] == u"GPT") {
    auto G = Guid(A[2]);
    if (!G) return std::nullopt;
    Signature = *G;
    SignatureType = SIGNATURE_TYPE_GUID;
  } else {
    auto Type = NumberAtMost(A[1], 255);
    // For a signature type given by number the 16 bytes are taken in text order, with no GUID
    // reordering, matching the plain hex that ToText writes for such types.
    auto Raw = HexBytes(A[2]);
    if (!Type || !Raw || Raw->size() != 16) return std::nullopt;
    Signature = *Raw;
    SignatureType = static_cast<UINT8>(*Type);
  }
  Node N(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  N.Put(*Partition, 4);
  N.Put(*Start, 8);
  N.Put(*Size, 8);
  N.Put(Signature);
  N.Put(MbrType, 1);
  N.Put(SignatureType, 1);
  return N.Finish();
}

// Stores the name as 16-bit characters with a terminator, so a two-character name makes a node of
// 4 + 4 + 2 = 10 bytes. A zero inside the name is refused because a reader would stop there.
std::optional<Bytes> FileNode(std::u16string_view Name) {
  Node N(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
  for (char16_t C : Name) {
    if (C == 0) return std::nullopt;
    N.Put(C, 2);
  }
  N.Put(0, 2);
  return N.Finish();
}

// Arguments split at the commas; a name with an empty argument list has one
// empty argument.
Args Split(std::u16string_view Text) {
  Args Out;
  size_t Start = 0;
  // Runs one step past the end so that the last argument is stored as well: "1,2" gives "1" and
  // "2", and "1," gives "1" and an empty one.
  for (size_t I = 0; I <= Text.size(); I++) {
    if (I == Text.size() || Text[I] == u',') {
      Out.push_back(Text.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  return Out;
}

std::optional<Bytes> Named(std::u16string_view Name, std::u16string_view Inner) {
  // Has to come before Split, since a comma in a file name is part of the name and not a
  // separator.
  if (Name == u"File") {
    return FileNode(Inner);
  }
  Args A = Split(Inner);
  // Each name is tested together with its argument count, so a known name with the wrong count
  // matches nothing and reaches the nullopt at the end. The test also keeps the A[I] accesses
  // within range.
  auto Need = [&](size_t Count) { return A.size() == Count; };
  auto Num = [&](size_t I, UINT64 Max) { return NumberAtMost(A[I], Max); };

  if (Name == u"Pci" && Need(2)) {
    auto Device = Num(0, 0xFF), Function = Num(1, 0xFF);
    if (!Device || !Function) return std::nullopt;
    Node N(HARDWARE_DEVICE_PATH, HW_PCI_DP);
    // The text gives device, then function, but the node stores them the other way round:
    // Pci(0x1f,0x2) ends in 02 1F.
    N.Put(*Function, 1);
    N.Put(*Device, 1);
    return N.Finish();
  }
  if (Name == u"Ctrl" && Need(1)) {
    auto Controller = Num(0, UINT32_MAX);
    if (!Controller) return std::nullopt;
    Node N(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP);
    N.Put(*Controller, 4);
    return N.Finish();
  }
  if (Name == u"VenHw") return VendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, A);
  if (Name == u"VenMsg") return VendorNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, A);
  if (Name == u"VenMedia") return VendorNode(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, A);

  struct Shortcut {
    std::u16string_view Name;
    UINT32 PnpId;
  };
  // The same names and ids stand in the switch of Acpi in ToText.cpp; a change in one table needs
  // the other, or text written there no longer reads back.
  static constexpr Shortcut kAcpiShortcuts[] = {
      {u"PciRoot", 0x0A03}, {u"PcieRoot", 0x0A08}, {u"Floppy", 0x0604},
      {u"Keyboard", 0x0301}, {u"Serial", 0x0501},  {u"ParallelPort", 0x0401}};
  for (const Shortcut &S : kAcpiShortcuts) {
    if (Name == S.Name && Need(1)) return AcpiNode(EISA_PNP_ID(S.PnpId), A[0]);
  }
  if (Name == u"Acpi" && Need(2)) {
    auto Hid = AcpiHid(A[0]);
    if (!Hid) return std::nullopt;
    return AcpiNode(*Hid, A[1]);
  }

  if (Name == u"USB" && Need(2)) {
    auto Port = Num(0, 0xFF), Interface = Num(1, 0xFF);
    if (!Port || !Interface) return std::nullopt;
    Node N(MESSAGING_DEVICE_PATH, MSG_USB_DP);
    N.Put(*Port, 1);
    N.Put(*Interface, 1);
    return N.Finish();
  }
  if (Name == u"Scsi" && Need(2)) {
    auto Pun = Num(0, 0xFFFF), Lun = Num(1, 0xFFFF);
    if (!Pun || !Lun) return std::nullopt;
    Node N(MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
    N.Put(*Pun, 2);
    N.Put(*Lun, 2);
    return N.Finish();
  }
  if (Name == u"Sata" && Need(3)) {
    auto Hba = Num(0, 0xFFFF), Multiplier = Num(1, 0xFFFF), Lun = Num(2, 0xFFFF);
    if (!Hba || !Multiplier || !Lun) return std::nullopt;
    Node N(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
    N.Put(*Hba, 2);
    N.Put(*Multiplier, 2);
    N.Put(*Lun, 2);
    return N.Finish();
  }
  if (Name == u"MAC" && Need(2)) {
    auto Address = HexBytes(A[0]);
    auto IfType = Num(1, 0xFF);
    if (!Address || Address->size() > 32 || !IfType) return std::nullopt;
    // The address field is 32 bytes wide whatever the hardware uses, so a six-byte address gets 26
    // zero bytes and the node is 37 bytes long.
    Address->resize(32, 0);
    Node N(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
    N.Put(*Address);
    N.Put(*IfType, 1);
    return N.Finish();
  }
  if (Name == u"IPv4") return Ipv4Node(A);
  if (Name == u"iSCSI") return IscsiNode(A);

  if (Name == u"HD") return HardDriveNode(A);
  if (Name == u"CDROM" && Need(3)) {
    auto Entry = Num(0, UINT32_MAX);
    auto Start = Number(A[1]), Size = Number(A[2]);
    if (!Entry || !Start || !Size) return std::nullopt;
    Node N(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
    N.Put(*Entry, 4);
    N.Put(*Start, 8);
    N.Put(*Size, 8);
    return N.Finish();
  }
  // "Fv" is accepted as a second spelling for a volume; ToText writes "FvVol".
  if ((Name == u"FvFile" || Name == u"FvVol" || Name == u"Fv") && Need(1)) {
    auto G = Guid(A[0]);
    if (!G) return std::nullopt;
    Node N(MEDIA_DEVICE_PATH, Name == u"FvFile" ? MEDIA_PIWG_FW_FILE_DP : MEDIA_PIWG_FW_VOL_DP);
    N.Put(*G);
    return N.Finish();
  }

  struct Family {
    std::u16string_view Name;
    UINT8 Type;
  };
  static constexpr Family kGeneric[] = {{u"HardwarePath", HARDWARE_DEVICE_PATH},
                                        {u"AcpiPath", ACPI_DEVICE_PATH},
                                        {u"Msg", MESSAGING_DEVICE_PATH},
                                        {u"MediaPath", MEDIA_DEVICE_PATH},
                                        {u"BbsPath", BBS_DEVICE_PATH}};
  // The counterpart of Generic in ToText.cpp: the name fixes the type, leaving subtype and hex
  // data as arguments.
  for (const Family &F : kGeneric) {
    if (Name == F.Name && Need(2)) return GenericNode(F.Type, A[0], A[1]);
  }
  if (Name == u"Path" && Need(3)) return GenericNode(Number(A[0]), A[1], A[2]);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<UINT8>> NodeFromText(std::u16string_view Text) {
  if (Text.empty()) {
    return std::nullopt;
  }
  size_t Open = Text.find(u'(');
  // Without both an opening parenthesis and a final closing one the text is a file path. With
  // both, an unknown name is an error and not a file, so "foo(1)" gives nullopt.
  if (Open == std::u16string_view::npos || Text.back() != u')') {
    return FileNode(Text);
  }
  // Cuts at the first opening and the last closing parenthesis, so File(a(b)) passes on "a(b)".
  // The length can't wrap, since the closing one is the last character and lies behind the opening
  // one.
  return Named(Text.substr(0, Open), Text.substr(Open + 1, Text.size() - Open - 2));
}

// Splits at slashes and commas outside parentheses and joins the nodes, giving up at the first bad
// one. PciRoot(0x0)/Pci(0x1,0x0) yields 12 + 6 bytes and a 4-byte end node; the comma inside Pci
// is passed over at depth 1. Empty text gives the end node alone.
std::optional<std::vector<UINT8>> PathFromText(std::u16string_view Text) {
  Bytes Out;
  int Depth = 0;
  size_t Start = 0;
  for (size_t I = 0; I <= Text.size(); I++) {
    // The extra round at I == Text.size() closes the last token; the zero stands in for a
    // character there and keeps the read inside the view.
    char16_t C = I < Text.size() ? Text[I] : u'\0';
    if (C == u'(') Depth++;
    if (C == u')' && Depth > 0) Depth--;
    if (I < Text.size() && (Depth > 0 || (C != u'/' && C != u','))) {
      continue;
    }
    std::u16string_view Token = Text.substr(Start, I - Start);
    Start = I + 1;
    // Empty tokens are skipped, so a leading or doubled slash adds no node.
    if (!Token.empty()) {
      auto Node = NodeFromText(Token);
      if (!Node) return std::nullopt;
      Out.insert(Out.end(), Node->begin(), Node->end());
    }
    if (C == u',') {
      Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
    }
  }
  // Parentheses left open hid any later separators from the loop, so the split can't be relied on
  // and the whole path is refused.
  if (Depth != 0) {
    return std::nullopt;
  }
  Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Out;
}

namespace {

std::u16string_view Measure(const CHAR16 *Text) {
  // Text comes from an image; a bound keeps a missing terminator finite.
  size_t Length = 0;
  while (Length < kMaxPathBytes && Text[Length] != 0) {
    Length++;
  }
  return {Text, Length};
}

// Null stands for missing text, text that doesn't parse and a failed allocation alike. The parsed
// vector dies on return, hence the pool copy for the caller.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToNodeMember(const CHAR16 *Text) {
  if (Text == nullptr) return nullptr;
  auto Node = NodeFromText(Measure(Text));
  return Node ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(*Node)) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToPathMember(const CHAR16 *Text) {
  if (Text == nullptr) return nullptr;
  auto Path = PathFromText(Measure(Text));
  return Path ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(*Path)) : nullptr;
}

}  // namespace

constinit const EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL kFromTextProtocol = {TextToNodeMember,
                                                                        TextToPathMember};

}  // namespace Host::DevicePath
