// Device path to text. The forms follow the UEFI display format as the
// independent formatter of Linux distributions renders it, so the two agree
// byte for byte on the node types the platform's devices carry; a node of a
// kind not listed here, or too short for its kind, gets the generic
// "Path(type,subtype,data)" family of forms.
#include "DevicePathInternal.h"

#include <cinttypes>
#include <cstdio>

namespace Host::DevicePath {
namespace {

// Fixed fields of a node, read little-endian at offsets already checked
// against the node's length by the caller.
struct NodeView {
  // Borrowed from the caller, so a view must not outlive the buffer.
  const UINT8 *Bytes;
  // The whole node in bytes, with the four-byte header included; offsets into Bytes count from the
  // header too.
  size_t Length;
  UINT8 Type() const { return Bytes[0]; }
  UINT8 SubType() const { return Bytes[1]; }
  UINT64 Le(size_t Offset, size_t Size) const {
    UINT64 Value = 0;
    // Walks from the highest byte down, so 34 12 gives 0x1234. Reading single bytes also avoids
    // any alignment demand on packed nodes. Size may be 8 at most.
    for (size_t I = Size; I-- > 0;) {
      Value = (Value << 8) | Bytes[Offset + I];
    }
    return Value;
  }
  UINT16 U16(size_t Offset) const { return static_cast<UINT16>(Le(Offset, 2)); }
  UINT32 U32(size_t Offset) const { return static_cast<UINT32>(Le(Offset, 4)); }
  UINT64 U64(size_t Offset) const { return Le(Offset, 8); }
};

// Collects the output as UTF-16. Out is open to the formatters so that names taken from a node can
// be appended directly, past the fixed buffer of Format.
class Text {
 public:
  void Add(const char *Ascii) {
    while (*Ascii != '\0') {
      // The step through unsigned char stops a byte of 0x80 or more from being sign-extended into
      // 0xFF80 and the like.
      Out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*Ascii++)));
    }
  }
  void Format(const char *Format, auto... Values) {
    // snprintf cuts whatever exceeds 95 characters, so Format is for pieces of bounded length;
    // payloads and names go through Hex or Out.
    char Buffer[96];
    std::snprintf(Buffer, sizeof(Buffer), Format, Values...);
    Add(Buffer);
  }
  void Guid(const UINT8 *G) {
    Format("%08" PRIx32 "-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           static_cast<UINT32>(G[0] | G[1] << 8 | G[2] << 16 | static_cast<UINT32>(G[3]) << 24),
           G[4] | G[5] << 8, G[6] | G[7] << 8, G[8], G[9], G[10], G[11], G[12], G[13], G[14],
           G[15]);
  }
  void Hex(const UINT8 *Data, size_t Size) {
    for (size_t I = 0; I < Size; I++) {
      Format("%02x", Data[I]);
    }
  }
  std::u16string Out;
};

// Shows the type as a name or number and everything after the header as hex: hardware subtype 9
// with the one byte AB becomes HardwarePath(9,ab). Length must be at least 4, or the subtraction
// below wraps.
void Generic(Text &T, const NodeView &N) {
  switch (N.Type()) {
    case HARDWARE_DEVICE_PATH: T.Format("HardwarePath(%u,", N.SubType()); break;
    case ACPI_DEVICE_PATH: T.Format("AcpiPath(%u,", N.SubType()); break;
    case MESSAGING_DEVICE_PATH: T.Format("Msg(%u,", N.SubType()); break;
    case MEDIA_DEVICE_PATH: T.Format("MediaPath(%u,", N.SubType()); break;
    case BBS_DEVICE_PATH: T.Format("BbsPath(%u,", N.SubType()); break;
    default: T.Format("Path(%u,%u,", N.Type(), N.SubType()); break;
  }
  T.Hex(N.Bytes + 4, N.Length - 4);
  T.Add(")");
}

void Vendor(Text &T, const NodeView &N, const char *Name) {
  T.Format("%s(", Name);
  T.Guid(N.Bytes + 4);
  // The comma appears only when data follows the GUID, so a bare vendor node prints one argument.
  // Callers have checked that the GUID is complete.
  if (N.Length > sizeof(VENDOR_DEVICE_PATH)) {
    T.Add(",");
    T.Hex(N.Bytes + sizeof(VENDOR_DEVICE_PATH), N.Length - sizeof(VENDOR_DEVICE_PATH));
  }
  T.Add(")");
}

// Returns false for an unknown subtype or a node that is too short, and does so before writing
// anything. Acpi, Messaging and Media keep the same rule, since AppendNode then lets Generic write
// to the same Text.
bool Hardware(Text &T, const NodeView &N) {
  switch (N.SubType()) {
    case HW_PCI_DP:
      if (N.Length < 6) return false;
      T.Format("Pci(0x%x,0x%x)", N.Bytes[5], N.Bytes[4]);
      return true;
    case HW_VENDOR_DP:
      if (N.Length < sizeof(VENDOR_DEVICE_PATH)) return false;
      Vendor(T, N, "VenHw");
      return true;
    case HW_CONTROLLER_DP:
      if (N.Length < 8) return false;
      T.Format("Ctrl(0x%" PRIx32 ")", N.U32(4));
      return true;
  }
  return false;
}

bool Acpi(Text &T, const NodeView &N, Shortcuts Allow) {
  if (N.SubType() != ACPI_DP || N.Length < sizeof(ACPI_HID_DEVICE_PATH)) {
    return false;
  }
  UINT32 Hid = N.U32(4);
  UINT32 Uid = N.U32(8);
  // The low half marks a PNP id and the high half is the product number: 0x0A0341D0 splits into
  // 0x41D0 and 0x0A03 and prints as PciRoot.
  if (Allow == Shortcuts::On && (Hid & 0xFFFF) == PNP_EISA_ID_CONST) {
    const char *Name = nullptr;
    switch (Hid >> 16) {
      case 0x0A03: Name = "PciRoot"; break;
      case 0x0A08: Name = "PcieRoot"; break;
      case 0x0604: Name = "Floppy"; break;
      case 0x0301: Name = "Keyboard"; break;
      case 0x0501: Name = "Serial"; break;
      case 0x0401: Name = "ParallelPort"; break;
    }
    if (Name != nullptr) {
      T.Format("%s(0x%" PRIx32 ")", Name, Uid);
      return true;
    }
  }
  // Reached by PNP ids with no short name and by all of them when shortcuts are off: 0x0C0F41D0
  // with uid 1 prints Acpi(PNP0C0F,0x1). Ids of other vendors print as a raw number.
  if ((Hid & 0xFFFF) == PNP_EISA_ID_CONST) {
    T.Format("Acpi(PNP%04" PRIX32 ",0x%" PRIx32 ")", Hid >> 16, Uid);
  } else {
    T.Format("Acpi(0x%08" PRIx32 ",0x%" PRIx32 ")", Hid, Uid);
  }
  return true;
}

void Ipv4Address(Text &T, const UINT8 *A) { T.Format("%u.%u.%u.%u", A[0], A[1], A[2], A[3]); }

// IPv4 node: local 4, remote 8, ports 12 and 14, protocol 16, static 18;
// gateway 19 and mask 23 since UEFI 2.3 (27 bytes; older nodes have 19).
void Ipv4(Text &T, const NodeView &N, Display Form) {
  T.Add("IPv4(");
  Ipv4Address(T, N.Bytes + 8);
  // The short form stops after the remote address; FromText accepts that single argument as well.
  if (Form == Display::Full) {
    UINT16 Protocol = N.U16(16);
    if (Protocol == 6) {
      T.Add(",TCP,");
    } else if (Protocol == 17) {
      T.Add(",UDP,");
    } else {
      T.Format(",0x%x,", Protocol);
    }
    T.Add(N.Bytes[18] != 0 ? "Static," : "DHCP,");
    Ipv4Address(T, N.Bytes + 4);
    // Gateway and mask are read only if the node is long enough to hold both, giving six
    // arguments, otherwise four.
    if (N.Length >= 27) {
      T.Add(",");
      Ipv4Address(T, N.Bytes + 19);
      T.Add(",");
      Ipv4Address(T, N.Bytes + 23);
    }
  }
  T.Add(")");
}

// iSCSI node: protocol 4, login options 6, LUN 8 (8 bytes, shown with byte 0
// most significant), portal group 16, target name from 18.
void Iscsi(Text &T, const NodeView &N) {
  T.Add("iSCSI(");
  // The name ends at a zero byte or at the end of the node, so a missing terminator doesn't lead
  // past it.
  for (size_t I = 18; I < N.Length && N.Bytes[I] != 0; I++) {
    T.Out.push_back(static_cast<char16_t>(N.Bytes[I]));
  }
  UINT64 Lun = 0;
  for (size_t I = 8; I < 16; I++) {
    Lun = (Lun << 8) | N.Bytes[I];
  }
  UINT16 Options = N.U16(6);
  // 0x0800 is tested first and so wins if 0x1000 is set too; with neither bit the result is
  // CHAP_BI.
  T.Format(",%u,0x%" PRIx64 ",%s,%s,%s,", N.U16(16), Lun, (Options & 0x0002) ? "CRC32" : "None",
           (Options & 0x0008) ? "CRC32" : "None",
           (Options & 0x0800) ? "None" : (Options & 0x1000) ? "CHAP_UNI" : "CHAP_BI");
  UINT16 Protocol = N.U16(4);
  if (Protocol == 0) {
    T.Add("TCP)");
  } else {
    T.Format("0x%x)", Protocol);
  }
}

bool Messaging(Text &T, const NodeView &N, Display Form) {
  switch (N.SubType()) {
    case MSG_USB_DP:
      if (N.Length < 6) return false;
      T.Format("USB(%u,%u)", N.Bytes[4], N.Bytes[5]);
      return true;
    case MSG_VENDOR_DP:
      if (N.Length < sizeof(VENDOR_DEVICE_PATH)) return false;
      Vendor(T, N, "VenMsg");
      return true;
    case MSG_MAC_ADDR_DP: {
      // Header, 32 address bytes and the interface type at offset 36 make 37.
      if (N.Length < 37) return false;
      UINT8 IfType = N.Bytes[36];
      T.Add("MAC(");
      // Interface types 0 and 1 show the six address bytes in use; for others the width isn't
      // known here, so the full field is printed with its padding.
      T.Hex(N.Bytes + 4, (IfType == 0 || IfType == 1) ? 6 : 32);
      T.Format(",%u)", IfType);
      return true;
    }
    case MSG_IPv4_DP:
      // 19 bytes reach just past the static flag at offset 18, the last field that Ipv4 reads
      // without a check of its own.
      if (N.Length < 19) return false;
      Ipv4(T, N, Form);
      return true;
    case MSG_SCSI_DP:
      if (N.Length < sizeof(SCSI_DEVICE_PATH)) return false;
      T.Format("Scsi(%u,%u)", N.U16(4), N.U16(6));
      return true;
    case MSG_SATA_DP:
      if (N.Length < sizeof(SATA_DEVICE_PATH)) return false;
      T.Format("Sata(%u,%u,%u)", N.U16(4), N.U16(6), N.U16(8));
      return true;
    case MSG_ISCSI_DP:
      if (N.Length < 18) return false;
      Iscsi(T, N);
      return true;
  }
  return false;
}

bool Media(Text &T, const NodeView &N, Display Form) {
  switch (N.SubType()) {
    case MEDIA_HARDDRIVE_DP: {
      if (N.Length < sizeof(HARDDRIVE_DEVICE_PATH)) return false;
      UINT32 Partition = N.U32(4);
      // The layout is partition at 4, start at 8, size at 16, signature at 24 and its type at 41.
      // That type decides how the 16 signature bytes are read: as a 32-bit number, a GUID or plain
      // hex.
      UINT8 SignatureType = N.Bytes[41];
      if (SignatureType == SIGNATURE_TYPE_MBR) {
        T.Format("HD(%" PRIu32 ",MBR,0x%08" PRIx32, Partition, N.U32(24));
      } else if (SignatureType == SIGNATURE_TYPE_GUID) {
        T.Format("HD(%" PRIu32 ",GPT,", Partition);
        T.Guid(N.Bytes + 24);
      } else {
        T.Format("HD(%" PRIu32 ",%u,", Partition, SignatureType);
        T.Hex(N.Bytes + 24, 16);
      }
      if (Form == Display::Full) {
        T.Format(",0x%" PRIx64 ",0x%" PRIx64, N.U64(8), N.U64(16));
      }
      T.Add(")");
      return true;
    }
    case MEDIA_CDROM_DP:
      if (N.Length < 24) return false;
      T.Format("CDROM(%" PRIu32, N.U32(4));
      if (Form == Display::Full) {
        T.Format(",0x%" PRIx64 ",0x%" PRIx64, N.U64(8), N.U64(16));
      }
      T.Add(")");
      return true;
    case MEDIA_VENDOR_DP:
      if (N.Length < sizeof(VENDOR_DEVICE_PATH)) return false;
      Vendor(T, N, "VenMedia");
      return true;
    case MEDIA_FILEPATH_DP:
      T.Add("File(");
      // Needs no minimum length: I + 1 < N.Length keeps both bytes of a character inside the node,
      // drops an odd last byte, and prints File() for an empty name.
      for (size_t I = 4; I + 1 < N.Length; I += 2) {
        char16_t C = static_cast<char16_t>(N.U16(I));
        if (C == 0) break;
        T.Out.push_back(C);
      }
      T.Add(")");
      return true;
    case MEDIA_PIWG_FW_FILE_DP:
    case MEDIA_PIWG_FW_VOL_DP:
      if (N.Length < 20) return false;
      T.Add(N.SubType() == MEDIA_PIWG_FW_FILE_DP ? "FvFile(" : "FvVol(");
      T.Guid(N.Bytes + 4);
      T.Add(")");
      return true;
  }
  return false;
}

void AppendNode(Text &T, const NodeView &N, Display Form, Shortcuts Allow) {
  bool Done = false;
  switch (N.Type()) {
    case HARDWARE_DEVICE_PATH: Done = Hardware(T, N); break;
    case ACPI_DEVICE_PATH: Done = Acpi(T, N, Allow); break;
    case MESSAGING_DEVICE_PATH: Done = Messaging(T, N, Form); break;
    case MEDIA_DEVICE_PATH: Done = Media(T, N, Form); break;
  }
  // Also catches types without a case above, BBS among them.
  if (!Done) {
    Generic(T, N);
  }
}

}  // namespace

std::optional<std::u16string> NodeToText(std::span<const UINT8> Node, Display Form,
                                         Shortcuts Allow) {
  // The length field lies in the header, so four bytes must exist before it is read. The length
  // found there must then cover the header and fit the span; bytes behind the node are ignored.
  if (Node.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    return std::nullopt;
  }
  size_t Length = NodeLength(Node.data());
  if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Node.size()) {
    return std::nullopt;
  }
  Text T;
  // An end node is valid input: end-of-instance gives a comma, any other subtype an empty string,
  // not nullopt.
  if (Node[0] == END_DEVICE_PATH_TYPE) {
    if (Node[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
      T.Add(",");
    }
    return T.Out;
  }
  AppendNode(T, NodeView{Node.data(), Length}, Form, Allow);
  return T.Out;
}

std::optional<std::u16string> PathToText(std::span<const UINT8> Path, Display Form,
                                         Shortcuts Allow) {
  size_t Size = ValidSize(Path);
  if (Size == 0) {
    return std::nullopt;
  }
  Text T;
  bool First = true;
  // The loop has no bounds check of its own and relies on ValidSize having accepted the path. A
  // node length of 0 would keep it on the same spot forever.
  for (size_t Offset = 0; !IsEndEntire(Path.data() + Offset);) {
    NodeView N{Path.data() + Offset, NodeLength(Path.data() + Offset)};
    if (N.Type() == END_DEVICE_PATH_TYPE) {
      // Any other end subtype closes one instance, as the end-of-instance
      // node does.
      T.Add(",");
      // Suppresses the slash at the start of each instance, so two instances come out as a/b,c and
      // not a/b,/c.
      First = true;
    } else {
      if (!First) {
        T.Add("/");
      }
      AppendNode(T, N, Form, Allow);
      First = false;
    }
    Offset += N.Length;
  }
  return T.Out;
}

namespace {

CHAR16 *EFIAPI NodeToTextMember(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
  if (Node == nullptr) {
    return nullptr;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Node);
  // The caller gives just a pointer, so the span is as long as the node itself claims; a claim
  // below four bytes is refused in NodeToText.
  auto Text = NodeToText({Bytes, NodeLength(Bytes)}, DisplayOnly ? Display::Short : Display::Full,
                         AllowShortcuts ? Shortcuts::On : Shortcuts::Off);
  return Text ? PoolText(*Text) : nullptr;
}

// Measures the path first because the protocol passes no size; 0 means no usable path and returns
// null, as a failed conversion does.
CHAR16 *EFIAPI PathToTextMember(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
  size_t Size = MeasureInMemory(Path);
  if (Size == 0) {
    return nullptr;
  }
  auto Text = PathToText({reinterpret_cast<const UINT8 *>(Path), Size},
                         DisplayOnly ? Display::Short : Display::Full,
                         AllowShortcuts ? Shortcuts::On : Shortcuts::Off);
  return Text ? PoolText(*Text) : nullptr;
}

}  // namespace

// Constant-initialized like the from-text table, so Install can use it at any time.
constinit const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kToTextProtocol = {NodeToTextMember,
                                                                    PathToTextMember};

}  // namespace Host::DevicePath
