// A volume over one host folder, and the device path of the disk partition
// it stands in for.
#include "Volume.h"

#include "HostNames.h"

#include <Protocol/DevicePath.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Host::Storage {
namespace {

constexpr UINT64 kPartitionStart = 0x800;
// 1 GiB less the first 1 MiB: what a host folder's partition claims to span.
constexpr UINT64 kPartitionSectors = 0x1FF800;

template <typename Node>
void AppendNode(std::vector<UINT8> &Path, Node &Made, UINT8 Type, UINT8 SubType) {
  Made.Header.Type = Type;
  Made.Header.SubType = SubType;
  Made.Header.Length[0] = (UINT8)sizeof(Node);
  Made.Header.Length[1] = 0;
  const auto *Bytes = (const UINT8 *)&Made;
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
}

// A partition GUID of version 4 form whose last bytes are the folder index,
// so that each volume of a run has its own and the next run gets the same.
EFI_GUID PartitionGuid(UINT32 Index) {
  return EFI_GUID{0xA5E1D15C,
                  0x7E55,
                  0x4E10,
                  {0x8F, 0x00, 0x00, 0x00, (UINT8)(Index >> 24), (UINT8)(Index >> 16),
                   (UINT8)(Index >> 8), (UINT8)Index}};
}

}  // namespace

std::vector<UINT8> VolumeDevicePath(UINT32 Index, UINT64 SizeInSectors, FolderBus Bus) {
  std::vector<UINT8> Path;
  ACPI_HID_DEVICE_PATH Root{};
  Root.HID = EISA_PNP_ID(0x0A03);
  Root.UID = 0;
  AppendNode(Path, Root, ACPI_DEVICE_PATH, ACPI_DP);

  PCI_DEVICE_PATH Pci{};
  switch (Bus) {
    case FolderBus::Scsi: {
      Pci.Device = 0x3;
      Pci.Function = 0x0;
      AppendNode(Path, Pci, HARDWARE_DEVICE_PATH, HW_PCI_DP);
      SCSI_DEVICE_PATH Scsi{};
      Scsi.Pun = (UINT16)Index;
      Scsi.Lun = 0;
      AppendNode(Path, Scsi, MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
      break;
    }
    case FolderBus::Usb: {
      Pci.Device = 0x1D;
      Pci.Function = 0x0;
      AppendNode(Path, Pci, HARDWARE_DEVICE_PATH, HW_PCI_DP);
      USB_DEVICE_PATH Usb{};
      // Port 0 means none; the folder index is one byte on a USB hub.
      Usb.ParentPortNumber = (UINT8)(Index + 1);
      Usb.InterfaceNumber = 0;
      AppendNode(Path, Usb, MESSAGING_DEVICE_PATH, MSG_USB_DP);
      break;
    }
    case FolderBus::Sata:
    case FolderBus::CdRom: {
      Pci.Function = 0x2;
      Pci.Device = 0x1F;
      AppendNode(Path, Pci, HARDWARE_DEVICE_PATH, HW_PCI_DP);
      SATA_DEVICE_PATH Sata{};
      Sata.HBAPortNumber = (UINT16)Index;
      Sata.PortMultiplierPortNumber = 0xFFFF;
      Sata.Lun = 0;
      AppendNode(Path, Sata, MESSAGING_DEVICE_PATH, MSG_SATA_DP);
      break;
    }
  }

  if (Bus == FolderBus::CdRom) {
    // The El Torito image of the first boot entry, in 2048-byte sectors.
    CDROM_DEVICE_PATH Cd{};
    Cd.BootEntry = 0;
    Cd.PartitionStart = 0x10;
    Cd.PartitionSize = SizeInSectors / 4;
    AppendNode(Path, Cd, MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
  } else {
    HARDDRIVE_DEVICE_PATH Disk{};
    Disk.PartitionNumber = 1;
    Disk.PartitionStart = kPartitionStart;
    Disk.PartitionSize = SizeInSectors;
    EFI_GUID Signature = PartitionGuid(Index);
    std::memcpy(Disk.Signature, &Signature, sizeof(Signature));
    Disk.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Disk.SignatureType = SIGNATURE_TYPE_GUID;
    AppendNode(Path, Disk, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  }

  EFI_DEVICE_PATH_PROTOCOL End{};
  End.Type = END_DEVICE_PATH_TYPE;
  End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End.Length[0] = END_DEVICE_PATH_LENGTH;
  const auto *Bytes = (const UINT8 *)&End;
  Path.insert(Path.end(), Bytes, Bytes + sizeof(End));
  return Path;
}

bool FolderBusFromName(const std::string &Name, FolderBus &Bus) {
  static const struct {
    const char *Name;
    FolderBus Bus;
  } kBuses[] = {{"sata", FolderBus::Sata},
                {"scsi", FolderBus::Scsi},
                {"usb", FolderBus::Usb},
                {"cdrom", FolderBus::CdRom}};
  for (const auto &Each : kBuses) {
    if (Name == Each.Name) {
      Bus = Each.Bus;
      return true;
    }
  }
  return false;
}

std::unique_ptr<Volume> VolumeCreate(const std::string &HostDir, UINT32 Index,
                                     const FolderOptions &Options, std::string &Problem) {
  // The root is fixed here, once, with its links resolved; what lies below
  // it is reached only through descriptors.
  char *Real = realpath(HostDir.c_str(), nullptr);
  if (Real == nullptr) {
    Problem = "cannot use the folder " + HostDir + ": " + std::strerror(errno);
    return nullptr;
  }
  std::string Root = Real;
  std::free(Real);
  int Fd = open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) {
    Problem = "cannot use " + HostDir + " as a file system: " +
              (errno == ENOTDIR ? std::string("it is not a folder") : std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<Volume> Made = VolumeNew();
  Made->Root = Root;
  Made->RootFd = Fd;
  Made->Index = Index;
  Made->ReadOnly = Options.ReadOnly;
  Made->Capacity = Options.Capacity;
  Made->Label = Options.Label;
  if (Made->Label.empty()) {
    std::string Base = Root == "/" ? "ROOT" : Root.substr(Root.find_last_of('/') + 1);
    if (!HostNameToName(Base, Made->Label) || Made->Label.size() > kMaxNameChars) {
      Made->Label = u"NO NAME";
    }
  }
  // The partition's size is fixed rather than the host volume's, so a
  // folder's device path (and every name derived from it) is the same on
  // every machine.
  Made->DevicePath = VolumeDevicePath(Index, kPartitionSectors, Options.Bus);
  return Made;
}

}  // namespace Host::Storage
