// Device paths from outside (a variable, a file, a load option) through the
// library as its callers use it: the bounded validity test first, which must
// agree with the platform's own checked walk, then the node accessors over
// the whole path and every whole-path operation, whose results must be the
// nodes they were built from. Each path handed on sits in a heap block of
// exactly its size, so a read past its end is a sanitizer fault.
#include <Host/DevicePath.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

const UINT8 kEnd[] = {0x7F, 0xFF, 0x04, 0x00};
const UINT8 kEndInstance[] = {0x7F, 0x01, 0x04, 0x00};

const EFI_DEVICE_PATH_PROTOCOL *AsPath(const void *Data) {
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data);
}

// The bytes of a path the library handed out, which it must have made
// whole; the path is freed.
Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
  Check(Path != nullptr);
  size_t Size = Host::DevicePath::MeasureInMemory(Path);
  Check(Size != 0);
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  Bytes Copy(Start, Start + Size);
  PoolFree(Path);
  return Copy;
}

Bytes Join(std::initializer_list<std::span<const UINT8>> Parts) {
  Bytes Out;
  for (auto Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// The nodes of Path through the accessors; every node lies inside the path
// and a name GUID inside its node.
void WalkNodes(const Bytes &Path) {
  const VOID *Node = Path.data();
  size_t Offset = 0;
  while (!IsDevicePathEnd(Node)) {
    const UINTN Length = DevicePathNodeLen(Node);
    Check(Length >= sizeof(EFI_DEVICE_PATH_PROTOCOL) && Length <= Path.size() - Offset);
    Check(DevicePathType(Node) == Path[Offset] && DevicePathSubType(Node) == Path[Offset + 1]);
    Check((IsEndTypeNode(Node) != FALSE) == (Path[Offset] == END_DEVICE_PATH_TYPE));
    const EFI_GUID *Name = FvFileNodeNameGuid(Node);
    if (Name != nullptr) {
      Check(Path[Offset] == MEDIA_DEVICE_PATH && Path[Offset + 1] == MEDIA_PIWG_FW_FILE_DP);
      // Callers read all of it, so all of it lies inside the node.
      const UINT8 *NameBytes = reinterpret_cast<const UINT8 *>(Name);
      Check(NameBytes >= Path.data() + Offset && NameBytes + sizeof(EFI_GUID) <= Path.data() + Offset + Length);
    }
    Node = StepDevicePathNode(Node);
    Offset += Length;
  }
  Check(Offset + END_DEVICE_PATH_LENGTH == Path.size());
}

// The instances of Path, each as a path of its own.
std::vector<Bytes> Instances(const Bytes &Path) {
  std::vector<Bytes> Out;
  auto *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(AsPath(Path.data()));
  for (size_t Count = 0; Walk != nullptr; Count++) {
    Check(Count <= Path.size() / END_DEVICE_PATH_LENGTH);
    UINTN Size = 0;
    Bytes Instance = Take(DevicePathNextInstance(&Walk, &Size));
    Check(Size == Instance.size());
    Out.push_back(std::move(Instance));
  }
  return Out;
}

// The name a file node carries: the bytes after the path, as UCS-2 text.
std::u16string FileName(const uint8_t *Data, size_t Size) {
  std::u16string Name;
  for (size_t Index = 0; Index + 1 < Size && Name.size() < 256; Index += 2) {
    char16_t Unit = (char16_t)(Data[Index] | (Data[Index + 1] << 8));
    if (Unit == 0) {
      break;
    }
    Name.push_back(Unit);
  }
  return Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformWithDevicePathsOnce();

  auto Outside = std::make_unique<UINT8[]>(Size);
  if (Size != 0) {
    std::memcpy(Outside.get(), Data, Size);
  }
  const size_t Whole = Host::DevicePath::ValidSize({Outside.get(), Size});
  Check((DevicePathIsValid(Outside.get(), Size) != FALSE) == (Whole != 0));
  if (Whole == 0) {
    return 0;
  }
  // The test looks no further than the end node.
  Check(DevicePathIsValid(Outside.get(), Whole) != FALSE);
  Check(!DevicePathIsValid(Outside.get(), Whole - 1));

  const Bytes Path(Data, Data + Whole);
  WalkNodes(Path);
  const EFI_DEVICE_PATH_PROTOCOL *P = AsPath(Path.data());
  const std::span<const UINT8> Body(Path.data(), Whole - END_DEVICE_PATH_LENGTH);

  Check(DevicePathTotalSize(P) == Whole);
  Check(Take(DevicePathClone(P)) == Path);
  Check(Take(DevicePathJoin(P, nullptr)) == Path);
  Check(Take(DevicePathJoin(nullptr, P)) == Path);
  Check(Take(DevicePathJoin(P, P)) == Join({Body, Body, kEnd}));
  if (!IsDevicePathEnd(P)) {
    // The first node alone, as a caller builds one to append.
    const UINTN Length = DevicePathNodeLen(P);
    auto Node = std::make_unique<UINT8[]>(Length);
    std::memcpy(Node.get(), Path.data(), Length);
    Check(Take(DevicePathAddNode(P, AsPath(Node.get()))) ==
          Join({Body, std::span<const UINT8>(Node.get(), Length), kEnd}));
  }

  const Bytes Twice = Take(DevicePathAddInstance(P, P));
  Check(Twice == Join({Body, kEndInstance, Path}));
  // Any end-type node ends an instance; each comes back as its nodes and
  // the end of a whole path.
  std::vector<Bytes> Expected(1);
  for (size_t Offset = 0;;) {
    const UINT8 *Node = Path.data() + Offset;
    const size_t Length = Node[2] | (Node[3] << 8);
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      Expected.back().insert(Expected.back().end(), kEnd, kEnd + sizeof(kEnd));
      if (Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        break;
      }
      Expected.emplace_back();
    } else {
      Expected.back().insert(Expected.back().end(), Node, Node + Length);
    }
    Offset += Length;
  }
  Check(Instances(Path) == Expected);
  Check(Instances(Twice).size() == 2 * Expected.size());

  for (BOOLEAN DisplayOnly : {FALSE, TRUE}) {
    CHAR16 *Text = DevicePathAsText(P, DisplayOnly, TRUE);
    Check(Text != nullptr);
    PoolFree(Text);
  }

  // A file node behind the path, as the shell names a file on a device.
  std::u16string Name = FileName(Data + Whole, Size - Whole);
  EFI_HANDLE Device = nullptr;
  EFI_GUID DevicePathGuid = gEfiDevicePathProtocolGuid;
  Check(gBS->InstallProtocolInterface(&Device, &DevicePathGuid, EFI_NATIVE_INTERFACE,
                                      const_cast<UINT8 *>(Path.data())) == EFI_SUCCESS);
  Bytes File = Take(BuildFileDevicePath(Device, Name.c_str()));
  const UINTN NodeLength = 4 + (Name.size() + 1) * sizeof(CHAR16);
  Check(File.size() == Body.size() + NodeLength + END_DEVICE_PATH_LENGTH);
  Check(std::memcmp(File.data(), Body.data(), Body.size()) == 0);
  Check(File[Body.size()] == MEDIA_DEVICE_PATH && File[Body.size() + 1] == MEDIA_FILEPATH_DP);
  Check(std::memcmp(File.data() + Body.size() + 4, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16)) == 0);
  Check(gBS->UninstallProtocolInterface(Device, &DevicePathGuid, const_cast<UINT8 *>(Path.data())) ==
        EFI_SUCCESS);
  return 0;
}
