// Root bridges and PCI functions over the dumped configuration bytes.
#include <Host/Machine.h>
#include <Host/Pci.h>
#include <Host/Services.h>
#include <HostMachine.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace Host::Pci {
namespace {

// The protocol database keeps the GUID pointers it is given.
EFI_GUID gRootBridgeIoGuid = gEfiPciRootBridgeIoProtocolGuid;
EFI_GUID gPciIoGuid = gEfiPciIoProtocolGuid;
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;

// One installed PCI function. The protocol database holds pointers to PciIo and to the bytes of
// Path, so neither may move or change size while Handle is set.
struct Node {
  EFI_PCI_IO_PROTOCOL PciIo;  // first: the protocol's address is the node's
  Function Data;
  EFI_HANDLE Handle = nullptr;
  std::vector<UINT8> Path;
};

#pragma pack(push, 1)
// Packed because clients walk it as a raw list of ACPI descriptors: each must start right where
// the one before ends, and the end tag closes the list.
struct Resources {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Bus;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Io;
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Memory;
  UINT8 End[2];
};
#pragma pack(pop)

// One root bridge per segment. Windows is handed out by address from BridgeConfiguration, and Path
// is held by the protocol database.
struct Bridge {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;  // first, as for Node
  EFI_HANDLE Handle = nullptr;
  Resources Windows;
  std::vector<UINT8> Path;
};

// Owners that never move while installed.
std::vector<std::unique_ptr<Bridge>> &Bridges() {
  static std::vector<std::unique_ptr<Bridge>> Made;
  return Made;
}
std::vector<std::unique_ptr<Node>> &Nodes() {
  static std::vector<std::unique_ptr<Node>> Made;
  return Made;
}

// Null means that no such function was added; BridgeConfig turns this into an empty slot.
Node *Find(UINT16 Segment, UINT8 Bus, UINT8 Device, UINT8 FunctionNumber) {
  for (const std::unique_ptr<Node> &Each : Nodes()) {
    const Function &F = Each->Data;
    if (F.Segment == Segment && F.Bus == Bus && F.Device == Device &&
        F.FunctionNumber == FunctionNumber) {
      return Each.get();
    }
  }
  return nullptr;
}

// Looks for the address among the known bridges and does not cast This, so a pointer that is not
// one of them gives null and is never read.
Bridge *BridgeOf(const EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) {
  for (const std::unique_ptr<Bridge> &Each : Bridges()) {
    if (&Each->Protocol == This) {
      return Each.get();
    }
  }
  return nullptr;
}

Node *NodeOf(const EFI_PCI_IO_PROTOCOL *This) {
  for (const std::unique_ptr<Node> &Each : Nodes()) {
    if (&Each->PciIo == This) {
      return Each.get();
    }
  }
  return nullptr;
}

// Fits every protocol member it is assigned to, because the compiler deduces Args from the
// member's type.
template <typename... Args>
EFI_STATUS EFIAPI Unsupported(Args...) {
  return EFI_UNSUPPORTED;
}

// Count elements of Size bytes between Space (Bytes long, or none: an
// absent function, whose reads give all ones and whose writes are lost)
// and Buffer, from Offset; Fifo keeps the offset, Fill the buffer. A range
// that leaves the space is refused before anything moves.
EFI_STATUS Transfer(std::vector<UINT8> *Space, bool Write, UINT64 Offset, UINTN Size, UINTN Count,
                    bool Fifo, bool Fill, VOID *Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A FIFO transfer touches the same element over and over, so its reach is one element, whatever
  // the count.
  UINT64 Span = Fifo ? Size : (UINT64)Size * Count;
  // The offset is compared first, so that the subtraction cannot wrap. In 256 bytes, offset 0xFC
  // with two 4-byte elements needs 8 where 4 are left and is refused. A count of 0 passes and
  // moves nothing.
  if (Space != nullptr && Count != 0 && (Offset > Space->size() || Span > Space->size() - Offset)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN I = 0; I < Count; I++) {
    UINT64 At = Fifo ? Offset : Offset + (UINT64)I * Size;
    // With Fill the buffer is a single element: a write repeats it across the space, and a read
    // leaves the last element in it.
    UINT8 *Element = Fill ? Bytes : Bytes + (UINT64)I * Size;
    if (Space == nullptr) {
      if (!Write) {
        std::memset(Element, 0xFF, Size);
      }
    } else if (Write) {
      std::memcpy(Space->data() + At, Element, Size);
    } else {
      std::memcpy(Element, Space->data() + At, Size);
    }
  }
  return EFI_SUCCESS;
}

// Width codes: 0-3 plain, 4-7 FIFO, 8-11 fill; the low two bits the size.
bool WidthOf(UINTN Width, UINTN &Size, bool &Fifo, bool &Fill) {
  if (Width >= (UINTN)EfiPciWidthMaximum) {
    return false;
  }
  Size = (UINTN)1 << (Width & 3);
  Fifo = Width >= 4 && Width < 8;
  Fill = Width >= 8;
  return true;
}

// The address packs the register in bits 0-7, the function in 8-15, the device in 16-23, the bus
// in 24-31 and an extended register in 32-63.
EFI_STATUS BridgeConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, bool Write, UINTN Width,
                        UINT64 Address, UINTN Count, VOID *Buffer) {
  UINTN Size = 0;
  bool Fifo = false, Fill = false;
  if (BridgeOf(This) == nullptr || !WidthOf(Width, Size, Fifo, Fill)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Extended = (UINT32)(Address >> 32);
  // A nonzero extended register replaces the low byte: 0x00000100001F0200 is register 0x100 of
  // device 1f, function 2 on bus 0.
  UINT64 Register = Extended != 0 ? Extended : (Address & 0xFF);
  UINT8 Device = (UINT8)(Address >> 16), Fn = (UINT8)(Address >> 8), Bus = (UINT8)(Address >> 24);
  // The fields are 8 bits wide, but only 5 bits of device and 3 of function exist.
  if (Device > 0x1F || Fn > 7) {
    return EFI_INVALID_PARAMETER;
  }
  // A function that is not there is no error: the null space makes reads return all ones, which is
  // how a bus scan recognises an empty slot.
  Node *Found = Find((UINT16)This->SegmentNumber, Bus, Device, Fn);
  return Transfer(Found == nullptr ? nullptr : &Found->Data.Config, Write, Register, Size, Count,
                  Fifo, Fill, Buffer);
}

// Memory through the platform's memory-access layer, element by element.
EFI_STATUS BridgeMemory(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, bool Write, UINTN Width,
                        UINT64 Address, UINTN Count, VOID *Buffer) {
  UINTN Size = 0;
  bool Fifo = false, Fill = false;
  if (BridgeOf(This) == nullptr || Buffer == nullptr || !WidthOf(Width, Size, Fifo, Fill)) {
    return EFI_INVALID_PARAMETER;
  }
  // Each element is one access of the full width. A failure stops the loop, and elements moved
  // before it stay moved.
  for (UINTN I = 0; I < Count; I++) {
    UINT64 At = Fifo ? Address : Address + (UINT64)I * Size;
    UINT8 *Element = (UINT8 *)Buffer + (Fill ? 0 : (UINT64)I * Size);
    int Done = Write ? HostMachineMemoryWrite(At, Element, Size)
                     : HostMachineMemoryRead(At, Element, Size);
    if (Done != 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// Ports through the platform's port bus; 8-byte ports do not exist.
EFI_STATUS BridgePorts(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, bool Write, UINTN Width,
                       UINT64 Address, UINTN Count, VOID *Buffer) {
  UINTN Size = 0;
  bool Fifo = false, Fill = false;
  if (BridgeOf(This) == nullptr || Buffer == nullptr || !WidthOf(Width, Size, Fifo, Fill) ||
      Size == 8) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Span = Fifo ? Size : (UINT64)Size * Count;
  // The first test keeps the subtraction from wrapping. Port 0xFFFC with two 4-byte elements would
  // need 8 ports where 4 are left, so the call fails before a port is touched.
  if (Address > 0xFFFF || (Count != 0 && Span > 0x10000 - Address)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = 0; I < Count; I++) {
    UINT16 Port = (UINT16)(Fifo ? Address : Address + I * Size);
    UINT8 *Element = (UINT8 *)Buffer + (Fill ? 0 : I * Size);
    if (Write) {
      // Zeroed first because 1- and 2-byte elements fill only the low bytes of the value.
      UINT32 Value = 0;
      std::memcpy(&Value, Element, Size);
      Machine::IoWrite(Port, (UINT8)Size, Value);
    } else {
      UINT32 Value = Machine::IoRead(Port, (UINT8)Size);
      std::memcpy(Element, &Value, Size);
    }
  }
  return EFI_SUCCESS;
}

// The protocol's read and write of one space: Each in that direction.
using BridgeTransfer = EFI_STATUS (*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, bool Write, UINTN Width,
                                      UINT64 Address, UINTN Count, VOID *Buffer);
// Space and direction are template arguments, so every pair yields a plain function with the
// protocol's signature, which has no room for them.
template <BridgeTransfer Each, bool Write>
EFI_STATUS EFIAPI BridgeAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                               EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                               UINTN Count, VOID *Buffer) {
  return Each(This, Write, Width, Address, Count, Buffer);
}

// Either output may be null, but not both. Zero attributes supported goes with the SetAttributes
// that AddBridge leaves unsupported.
EFI_STATUS EFIAPI BridgeGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, UINT64 *Supports,
                                      UINT64 *Attributes) {
  if (Supports == nullptr && Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Supports != nullptr) {
    *Supports = 0;
  }
  if (Attributes != nullptr) {
    *Attributes = 0;
  }
  return EFI_SUCCESS;
}

// The result points into the Bridge itself. The caller must not free it, and it is gone after
// Reset.
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Out) {
  Bridge *Found = BridgeOf(This);
  if (Found == nullptr || Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Out = &Found->Windows;
  return EFI_SUCCESS;
}

EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Window(UINT8 Type, UINT64 First, UINT64 Last) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Made = {};
  Made.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  // The ACPI length leaves out the descriptor's first 3 bytes, the tag and the length field
  // itself.
  Made.Len = (UINT16)(sizeof(Made) - 3);
  Made.ResType = Type;
  Made.AddrRangeMin = First;
  Made.AddrRangeMax = Last;
  // Last is inclusive: buses 0 to 0xFF give 0x100, and 0xC0000000 to 0xFEBFFFFF gives 0x3EC00000.
  Made.AddrLen = Last - First + 1;
  return Made;
}

void SetNodeHeader(EFI_DEVICE_PATH_PROTOCOL &Header, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Header.Type = Type;
  Header.SubType = SubType;
  // Stored as two separate bytes, low byte first, since path nodes follow each other without
  // alignment.
  Header.Length[0] = (UINT8)(Length & 0xFF);
  Header.Length[1] = (UINT8)(Length >> 8);
}

template <typename Made>
void Append(std::vector<UINT8> &Path, const Made &Node) {
  const UINT8 *Bytes = (const UINT8 *)&Node;
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
}

// Root bridge UIDs: each segment's bridge starts at bus 0, and a bus no
// bridge leads to is taken for the start of a root of its own, so no two
// functions share a path.
std::vector<UINT8> RootPath(UINT16 Segment, UINT8 FirstBus) {
  ACPI_HID_DEVICE_PATH Root = {};
  SetNodeHeader(Root.Header, ACPI_DEVICE_PATH, ACPI_DP, sizeof(Root));
  Root.HID = EISA_PNP_ID(0x0A03);
  // Segment 1 with first bus 0x20 gives 1 * 256 + 32 = 288. A bus fits in 8 bits, so two different
  // pairs never share a UID. The path is left without an end node, so that callers can append to
  // it.
  Root.UID = (UINT32)Segment * 256 + FirstBus;
  std::vector<UINT8> Path;
  Append(Path, Root);
  return Path;
}

// Goes last: readers of a path stop at this node, so anything appended after it is not seen.
void EndPath(std::vector<UINT8> &Path) {
  EFI_DEVICE_PATH_PROTOCOL End = {};
  SetNodeHeader(End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(End));
  Append(Path, End);
}

// The bridge (a type-1 header whose secondary bus, byte 0x19, is the
// function's bus) that leads to F, if any.
const Function *BridgeTo(const Function &F) {
  for (const std::unique_ptr<Node> &Each : Nodes()) {
    const Function &Up = Each->Data;
    // The mask drops the multi-function bit of the header type. A bridge whose secondary bus is
    // its own bus is passed over, as it leads nowhere. The fixed indexes rely on AddFunctions
    // having refused spaces under 256 bytes.
    if (Up.Segment == F.Segment && (Up.Config[0x0E] & 0x7F) == 1 && Up.Config[0x19] == F.Bus &&
        Up.Bus != F.Bus) {
      return &Up;
    }
  }
  return nullptr;
}

// PciRoot, the bridges down to the function's bus, then the function. The
// climb is bounded, so bridges that lead to each other still end it.
std::vector<UINT8> FunctionPath(const Function &F) {
  std::vector<const Function *> Chain = {&F};
  // Bus 0 is the root, so the climb ends there. It also ends at a bus that no bridge leads to,
  // which then becomes the first bus of a root of its own.
  while (Chain.size() < 32 && Chain.back()->Bus != 0) {
    const Function *Up = BridgeTo(*Chain.back());
    if (Up == nullptr) {
      break;
    }
    Chain.push_back(Up);
  }
  // Uses the bus of the topmost function reached, not that of F.
  std::vector<UINT8> Path = RootPath(F.Segment, Chain.back()->Bus);
  // Walks the chain backwards, since it was gathered from the function up and a path runs from the
  // root down. The test comes before the decrement takes effect, which suits an unsigned index.
  for (size_t I = Chain.size(); I-- > 0;) {
    PCI_DEVICE_PATH Pci = {};
    SetNodeHeader(Pci.Header, HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(Pci));
    Pci.Function = Chain[I]->FunctionNumber;
    Pci.Device = Chain[I]->Device;
    Append(Path, Pci);
  }
  EndPath(Path);
  return Path;
}

// Reaches only the function's own bytes, so nothing here reads as an empty slot. An offset past a
// 256-byte space is refused by Transfer with EFI_UNSUPPORTED.
EFI_STATUS FunctionConfig(EFI_PCI_IO_PROTOCOL *This, bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                          UINT32 Offset, UINTN Count, VOID *Buffer) {
  Node *Found = NodeOf(This);
  UINTN Size = 0;
  bool Fifo = false, Fill = false;
  if (Found == nullptr || !WidthOf(Width, Size, Fifo, Fill)) {
    return EFI_INVALID_PARAMETER;
  }
  return Transfer(&Found->Data.Config, Write, Offset, Size, Count, Fifo, Fill, Buffer);
}
EFI_STATUS EFIAPI FunctionConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                     UINT32 Offset, UINTN Count, VOID *Buffer) {
  return FunctionConfig(This, false, Width, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI FunctionConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer) {
  return FunctionConfig(This, true, Width, Offset, Count, Buffer);
}

// All four outputs are required; a null one fails the call before the others are written.
EFI_STATUS EFIAPI FunctionLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus,
                                   UINTN *Device, UINTN *Fn) {
  Node *Found = NodeOf(This);
  if (Found == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr ||
      Fn == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = Found->Data.Segment;
  *Bus = Found->Data.Bus;
  *Device = Found->Data.Device;
  *Fn = Found->Data.FunctionNumber;
  return EFI_SUCCESS;
}

bool AddBridge(UINT16 Segment, std::string &Problem) {
  // A segment that already has its bridge is a success, so AddFunctions can call this for every
  // function.
  for (const std::unique_ptr<Bridge> &Each : Bridges()) {
    if (Each->Protocol.SegmentNumber == Segment) {
      return true;
    }
  }
  auto Made = std::make_unique<Bridge>();
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL &P = Made->Protocol;
  // Clears the members that are not assigned below, so none holds a stray value.
  std::memset(&P, 0, sizeof(P));
  P.PollMem = Unsupported;
  P.PollIo = Unsupported;
  P.Mem = {BridgeAccess<BridgeMemory, false>, BridgeAccess<BridgeMemory, true>};
  P.Io = {BridgeAccess<BridgePorts, false>, BridgeAccess<BridgePorts, true>};
  P.Pci = {BridgeAccess<BridgeConfig, false>, BridgeAccess<BridgeConfig, true>};
  P.CopyMem = Unsupported;
  P.Map = Unsupported;
  P.Unmap = Unsupported;
  P.AllocateBuffer = Unsupported;
  P.FreeBuffer = Unsupported;
  P.Flush = Unsupported;
  P.GetAttributes = BridgeGetAttributes;
  P.SetAttributes = Unsupported;
  P.Configuration = BridgeConfiguration;
  P.SegmentNumber = Segment;
  // Every bus, the whole port space and the 32-bit memory window below the
  // local interrupt controllers.
  Made->Windows.Bus = Window(ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0xFF);
  Made->Windows.Io = Window(ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0xFFFF);
  Made->Windows.Memory = Window(ACPI_ADDRESS_SPACE_TYPE_MEM, 0xC0000000, 0xFEBFFFFF);
  Made->Windows.End[0] = ACPI_END_TAG_DESCRIPTOR;
  Made->Windows.End[1] = 0;
  // Built and closed before the install, which hands out the address of its bytes.
  Made->Path = RootPath(Segment, 0);
  EndPath(Made->Path);
  // The arguments are pairs of GUID and interface, ended by a null. The handle starts as null, so
  // a new one is created.
  EFI_STATUS Status =
      Bs::InstallMultipleProtocolInterfaces(&Made->Handle, &gRootBridgeIoGuid, &Made->Protocol,
                                            &gDevicePathGuid, Made->Path.data(), nullptr);
  if (EFI_ERROR(Status)) {
    Problem = "cannot install the root bridge of segment " + std::to_string(Segment);
    return false;
  }
  // Kept only after a successful install; on failure Made is destroyed on return. Moving the
  // unique_ptr leaves the Bridge at the address just installed.
  Bridges().push_back(std::move(Made));
  return true;
}

}  // namespace

// Checks the whole batch before it adds a function, so a duplicate or a wrong size leaves the
// lists and the protocol database as they were.
bool AddFunctions(const std::vector<Function> &Functions, std::string &Problem) {
  for (size_t I = 0; I < Functions.size(); I++) {
    const Function &F = Functions[I];
    bool Twice = Find(F.Segment, F.Bus, F.Device, F.FunctionNumber) != nullptr;
    // Compares with earlier entries only; a later twin is caught when its own turn comes.
    for (size_t J = 0; J < I && !Twice; J++) {
      const Function &G = Functions[J];
      Twice = G.Segment == F.Segment && G.Bus == F.Bus && G.Device == F.Device &&
              G.FunctionNumber == F.FunctionNumber;
    }
    if (Twice) {
      char Name[32];
      std::snprintf(Name, sizeof(Name), "%04x:%02x:%02x.%x", F.Segment, F.Bus, F.Device,
                    F.FunctionNumber);
      Problem = std::string("PCI function ") + Name + " is given twice";
      return false;
    }
    if (F.Config.size() != 256 && F.Config.size() != 4096) {
      Problem = "a PCI function holds 256 or 4096 bytes";
      return false;
    }
  }
  for (const Function &F : Functions) {
    if (!AddBridge(F.Segment, Problem)) {
      return false;
    }
    auto Made = std::make_unique<Node>();
    // Clears the protocol alone. The rest of the node holds vectors, which must not be
    // overwritten.
    std::memset(&Made->PciIo, 0, sizeof(Made->PciIo));
    EFI_PCI_IO_PROTOCOL &P = Made->PciIo;
    P.PollMem = Unsupported;
    P.PollIo = Unsupported;
    // A function offers its configuration space only; memory and ports are reached through the
    // root bridge.
    P.Mem = {Unsupported, Unsupported};
    P.Io = {Unsupported, Unsupported};
    P.Pci = {FunctionConfigRead, FunctionConfigWrite};
    P.CopyMem = Unsupported;
    P.Map = Unsupported;
    P.Unmap = Unsupported;
    P.AllocateBuffer = Unsupported;
    P.FreeBuffer = Unsupported;
    P.Flush = Unsupported;
    P.GetLocation = FunctionLocation;
    P.Attributes = Unsupported;
    P.GetBarAttributes = Unsupported;
    P.SetBarAttributes = Unsupported;
    Made->Data = F;
    // Listed before it is installed, because BridgeTo searches this list when the paths are made.
    Nodes().push_back(std::move(Made));
  }
  // Paths once every function is known, so a bridge listed after the
  // functions behind it still leads to them.
  for (const std::unique_ptr<Node> &Each : Nodes()) {
    // A set handle marks a function from an earlier call. It keeps its installed path, even if
    // this call adds a bridge that leads to it.
    if (Each->Handle != nullptr) {
      continue;
    }
    Each->Path = FunctionPath(Each->Data);
    EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(
        &Each->Handle, &gPciIoGuid, &Each->PciIo, &gDevicePathGuid, Each->Path.data(), nullptr);
    if (EFI_ERROR(Status)) {
      char Name[32];
      std::snprintf(Name, sizeof(Name), "%04x:%02x:%02x.%x", Each->Data.Segment, Each->Data.Bus,
                    Each->Data.Device, Each->Data.FunctionNumber);
      Problem =
          std::string("cannot install PCI function ") + Name + " (its device path is another's)";
      return false;
    }
  }
  return true;
}

// Gives the live bytes, not a copy, so configuration writes through either protocol show in them.
// The pointer holds until Reset; null means that there is no such function.
const std::vector<UINT8> *ConfigOf(UINT16 Segment, UINT8 Bus, UINT8 Device, UINT8 FunctionNumber) {
  Node *Found = Find(Segment, Bus, Device, FunctionNumber);
  return Found == nullptr ? nullptr : &Found->Data.Config;
}

void Reset() {
  // Uninstalls before the lists are cleared, since the protocol database holds pointers into the
  // nodes and their paths.
  for (const std::unique_ptr<Node> &Each : Nodes()) {
    // Nodes that never got a handle have nothing to uninstall.
    if (Each->Handle != nullptr) {
      Bs::UninstallMultipleProtocolInterfaces(Each->Handle, &gPciIoGuid, &Each->PciIo,
                                              &gDevicePathGuid, Each->Path.data(), nullptr);
    }
  }
  Nodes().clear();
  for (const std::unique_ptr<Bridge> &Each : Bridges()) {
    if (Each->Handle != nullptr) {
      Bs::UninstallMultipleProtocolInterfaces(Each->Handle, &gRootBridgeIoGuid, &Each->Protocol,
                                              &gDevicePathGuid, Each->Path.data(), nullptr);
    }
  }
  Bridges().clear();
}

}  // namespace Host::Pci
