// The disks of a run, each installed on its own handle.
#include <Host/Services.h>
#include <Protocol/DevicePath.h>

#include "Disk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Host::BlockDevice {
namespace {

// The protocol database keeps the GUID pointers it is given.
EFI_GUID gBlockIoGuid = gEfiBlockIoProtocolGuid;
EFI_GUID gDevicePathGuid = gEfiDevicePathProtocolGuid;

// A list of owners, so a disk never moves while it is installed.
std::vector<std::unique_ptr<Disk>> &Disks() {
  static std::vector<std::unique_ptr<Disk>> Added;
  return Added;
}

// Copies the raw bytes of the node, so Node must be a packed structure without pointers; its size
// here has to agree with the Length in its header.
template <typename Node>
void AppendNode(std::vector<UINT8> &Path, const Node &Made) {
  const UINT8 *Bytes = (const UINT8 *)&Made;
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Made));
}

void SetNodeHeader(EFI_DEVICE_PATH_PROTOCOL &Header, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Header.Type = Type;
  Header.SubType = SubType;
  // Length is two separate bytes, low one first, so that a node may start at an odd address: 10 is
  // stored as 0x0A, 0x00.
  Header.Length[0] = (UINT8)(Length & 0xFF);
  Header.Length[1] = (UINT8)(Length >> 8);
}

#pragma pack(push, 1)
struct UsbNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
#pragma pack(pop)
static_assert(sizeof(UsbNode) == 6);

Disk *DiskOfHandle(EFI_HANDLE Handle) {
  for (const std::unique_ptr<Disk> &Each : Disks()) {
    if (Each->Handle == Handle) {
      return Each.get();
    }
  }
  return nullptr;
}

// Fixed and removable disks are counted apart because they take their ports from different ranges.
// Disks leave the list only all together in Reset, so the count is also the next free index: with
// two fixed disks and one removable, the next fixed disk gets index 2 and the next removable one
// index 1.
UINT16 CountOf(bool Removable) {
  UINT16 Count = 0;
  for (const std::unique_ptr<Disk> &Each : Disks()) {
    Count += Each->Media.RemovableMedia == (Removable ? TRUE : FALSE) ? 1 : 0;
  }
  return Count;
}

// SATA has 32 ports and the first ones belong to the folders; a USB port
// number is one byte, 0 meaning none.
constexpr UINT16 kSataPorts = 32;
constexpr UINT16 kUsbPorts = 255;

// Taken by each new disk and by each medium put back in, so an id is not handed out again before
// Reset.
UINT32 gNextMediaId = 1;

}  // namespace

// Compares addresses and never reads through This, so a stale or foreign pointer is answered with
// nullptr and not dereferenced.
Disk *DiskOfProtocol(const EFI_BLOCK_IO_PROTOCOL *This) {
  for (const std::unique_ptr<Disk> &Each : Disks()) {
    if (This != nullptr && &Each->Protocol == This) {
      return Each.get();
    }
  }
  return nullptr;
}

// Builds the path as one run of bytes: 12 for the root, 6 for the PCI node, then 6 for USB or 10
// for SATA, and 4 for the end node, which makes 28 or 32.
std::vector<UINT8> DiskDevicePath(bool Usb, UINT16 Port) {
  std::vector<UINT8> Path;
  ACPI_HID_DEVICE_PATH Root{};
  SetNodeHeader(Root.Header, ACPI_DEVICE_PATH, ACPI_DP, sizeof(Root));
  Root.HID = EISA_PNP_ID(0x0A03);
  Root.UID = 0;
  AppendNode(Path, Root);
  PCI_DEVICE_PATH Pci{};
  SetNodeHeader(Pci.Header, HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(Pci));
  if (Usb) {
    Pci.Device = 0x1D;
    Pci.Function = 0x0;
    AppendNode(Path, Pci);
    UsbNode Node{};
    SetNodeHeader(Node.Header, MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(Node));
    // The cast loses nothing for ports from AddDisk, which stops at 255.
    Node.ParentPortNumber = (UINT8)Port;
    Node.InterfaceNumber = 0;
    AppendNode(Path, Node);
  } else {
    Pci.Device = 0x1F;
    Pci.Function = 0x2;
    AppendNode(Path, Pci);
    SATA_DEVICE_PATH Sata{};
    SetNodeHeader(Sata.Header, MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(Sata));
    Sata.HBAPortNumber = Port;
    // 0xFFFF says that the disk is attached directly, without a port multiplier.
    Sata.PortMultiplierPortNumber = 0xFFFF;
    Sata.Lun = 0;
    AppendNode(Path, Sata);
  }
  // Readers step from node to node by Length and stop at this one; without it they would run past
  // the vector.
  EFI_DEVICE_PATH_PROTOCOL End{};
  SetNodeHeader(End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH);
  AppendNode(Path, End);
  return Path;
}

// Returns the new handle, or nullptr with the reason in Problem. The checks that need no file come
// first, so they can return with nothing to close; after the open, each failing return must close
// Fd itself, as Disk has no destructor that does.
EFI_HANDLE AddDisk(const std::string &Path, std::string &Problem, const DiskOptions &Options) {
  // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 12 & 11 is 8 and is
  // refused. 0 and 1 ask for no alignment.
  if (Options.IoAlign > 1 && (Options.IoAlign & (Options.IoAlign - 1)) != 0) {
    Problem = "the buffer alignment of " + Path + " is not a power of two";
    return nullptr;
  }
  UINT16 Index = CountOf(Options.Removable);
  if (Options.Removable ? Index >= kUsbPorts : Index >= kSataPorts - kFirstSataPort) {
    Problem = "no free port for the disk " + Path;
    return nullptr;
  }

  struct stat Info {};
  // Looking before opening matters because open can block on a FIFO. A failing stat is passed over
  // here, since the open below then reports the cause.
  if (stat(Path.c_str(), &Info) == 0 && !S_ISREG(Info.st_mode)) {
    Problem = "the disk image " + Path + " is not a regular file";
    return nullptr;
  }
  bool ReadOnly = Options.ReadOnly;
  int Fd = open(Path.c_str(), (ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // An image that may not be written is still usable, so it is opened again for reading and the
  // medium reported as read-only.
  if (Fd < 0 && !ReadOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    ReadOnly = true;
    Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (Fd < 0) {
    Problem = "cannot open the disk image " + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Asks again through the descriptor, as the name may have come to mean another file since the
  // first look. The size used below comes from this call.
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    Problem = "the disk image " + Path + " is not a regular file";
    close(Fd);
    return nullptr;
  }
  // A partial block at the end is out of reach: 700 bytes give 1 block and a LastBlock of 0.
  UINT64 Blocks = (UINT64)Info.st_size / kBlockSize;
  if (Blocks == 0) {
    Problem = "the disk image " + Path + " holds no whole block of 512 bytes";
    close(Fd);
    return nullptr;
  }

  // On the heap from the start, so the addresses of Media, Protocol and the path bytes stay the
  // same when the owner moves into the list.
  auto Made = std::make_unique<Disk>();
  Made->Fd = Fd;
  Made->Protocol = kDiskMembers;
  Made->Protocol.Media = &Made->Media;
  Made->Media = {};
  Made->Media.MediaId = gNextMediaId++;
  Made->Media.RemovableMedia = Options.Removable ? TRUE : FALSE;
  Made->Media.MediaPresent = TRUE;
  Made->Media.LogicalPartition = FALSE;
  Made->Media.ReadOnly = ReadOnly ? TRUE : FALSE;
  // Every write reaches the image file before the member returns.
  Made->Media.WriteCaching = FALSE;
  Made->Media.BlockSize = kBlockSize;
  Made->Media.IoAlign = Options.IoAlign;
  Made->Media.LastBlock = Blocks - 1;
  Made->Media.LowestAlignedLba = 0;
  Made->Media.LogicalBlocksPerPhysicalBlock = 1;
  Made->Media.OptimalTransferLengthGranularity = 0;
  // Index 0 becomes USB port 1, or the first SATA port after those of the folders. The vector must
  // not change once installed, because its data pointer is handed out.
  Made->DevicePath = Options.Removable ? DiskDevicePath(true, (UINT16)(Index + 1))
                                       : DiskDevicePath(false, (UINT16)(kFirstSataPort + Index));

  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one. The closing null is cast because a variadic call needs it at
  // full pointer width.
  EFI_STATUS Status = Bs::InstallMultipleProtocolInterfaces(
      &Handle, &gDevicePathGuid, (VOID *)Made->DevicePath.data(), &gBlockIoGuid,
      (VOID *)&Made->Protocol, (VOID *)nullptr);
  if (EFI_ERROR(Status)) {
    Problem = "cannot install the block device of " + Path;
    close(Fd);
    return nullptr;
  }
  Made->Handle = Handle;
  Disks().push_back(std::move(Made));
  return Handle;
}

// Splits "disk.img,ro,align=16" at its commas: the first part is the path, the others are options
// in any order. A path therefore cannot contain a comma, and a trailing comma yields an empty
// word, which is refused as unknown.
EFI_HANDLE AddDiskArgument(const std::string &Argument, std::string &Problem) {
  size_t Comma = Argument.find(',');
  std::string Path = Argument.substr(0, Comma);
  DiskOptions Options;
  while (Comma != std::string::npos) {
    size_t Next = Argument.find(',', Comma + 1);
    std::string Word = Argument.substr(Comma + 1, Next == std::string::npos ? std::string::npos
                                                                             : Next - Comma - 1);
    if (Word == "ro") {
      Options.ReadOnly = true;
    } else if (Word == "usb") {
      Options.Removable = true;
    } else if (Word.rfind("align=", 0) == 0 && Word.size() > 6 &&
               Word.find_first_not_of("0123456789", 6) == std::string::npos && Word.size() <= 16) {
      // The tests above leave at least one digit and nothing but digits, so stoul finds a number
      // to convert.
      Options.IoAlign = (UINT32)std::stoul(Word.substr(6));
    } else {
      Problem = "unknown disk option '" + Word + "' (known: ro, usb, align=N)";
      return nullptr;
    }
    Comma = Next;
  }
  if (Path.empty()) {
    Problem = "--disk needs a file name";
    return nullptr;
  }
  return AddDisk(Path, Problem, Options);
}

// False means that the handle is no disk of ours or that its medium is fixed. Asking for the
// present state succeeds without a new MediaId or a notification.
bool SetMediaPresent(EFI_HANDLE Handle, bool Present) {
  Disk *Found = DiskOfHandle(Handle);
  if (Found == nullptr || !Found->Media.RemovableMedia) {
    return false;
  }
  if ((Found->Media.MediaPresent != FALSE) == Present) {
    return true;
  }
  Found->Media.MediaPresent = Present ? TRUE : FALSE;
  if (Present) {
    // A medium put back in counts as a new one: earlier MediaIds go stale.
    Found->Media.MediaId = gNextMediaId++;
  }
  // Reinstalling the same interface is the UEFI way to tell drivers of the change; it comes last
  // so that they see the new media record.
  Bs::ReinstallProtocolInterface(Found->Handle, &gBlockIoGuid, &Found->Protocol,
                                 &Found->Protocol);
  return true;
}

// The interfaces leave the database before clear frees the memory they point to. The next disk
// added starts again at MediaId 1.
void Reset() {
  for (const std::unique_ptr<Disk> &Each : Disks()) {
    if (Each->Handle != nullptr) {
      Bs::UninstallMultipleProtocolInterfaces(Each->Handle, &gDevicePathGuid,
                                              (VOID *)Each->DevicePath.data(), &gBlockIoGuid,
                                              (VOID *)&Each->Protocol, (VOID *)nullptr);
    }
    close(Each->Fd);
  }
  Disks().clear();
  gNextMediaId = 1;
}

}  // namespace Host::BlockDevice
