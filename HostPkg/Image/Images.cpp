// The image services: LoadImage, StartImage, Exit, UnloadImage and
// ExitBootServices, over PE images mapped by our loader and host images
// opened as shared objects.
//
//   LoadImage -> loaded -> StartImage -> running -> return or Exit -> done
//
//   loaded   Exit or UnloadImage frees it at once
//   running  may start others; Exit comes back to its own StartImage
//   done     an application, or a driver that failed, is freed; a driver
//            that succeeded stays until UnloadImage asks its Unload
#include <Host/Core.h>
#include <Host/Images.h>
#include <Host/Runtime.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Guid/Guids.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include "ImagesInternal.h"
#include "PeCoff.h"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace Host {
namespace {

using Images::Internal::HostImage;

// Larger files are not images this platform will ever be asked to run.
constexpr UINT64 kMaxImageFile = 512u << 20;

enum class ImageKind { Firmware, Pe, Host };

struct ImageRecord {
  EFI_HANDLE Handle = nullptr;
  ImageKind Kind = ImageKind::Pe;
  UINT16 Subsystem = Pe::kSubsystemEfiApplication;
  std::string Name;
  EFI_LOADED_IMAGE_PROTOCOL Info = {};
  // Pool this record owns. The image may point Info's fields elsewhere;
  // these are what is freed.
  EFI_DEVICE_PATH_PROTOCOL *LoadedDevicePath = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *FilePath = nullptr;
  VOID *LoadOptions = nullptr;
  Pe::Image PeImage;
  HostImage Library;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  bool Started = false;
  bool SecurityRefused = false;
  // While it runs: where Exit returns to, and what it hands back.
  std::jmp_buf *ExitJump = nullptr;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
};

struct ImagesState {
  std::map<EFI_HANDLE, std::unique_ptr<ImageRecord>> Records;
  EFI_HANDLE Firmware = nullptr;
  // The images being run, innermost last.
  std::vector<ImageRecord *> Running;
  Images::SecurityPolicy Policy;
  std::string LastProblem;
};

ImagesState &State() {
  static ImagesState Images;
  return Images;
}

ImageRecord *ImageFind(EFI_HANDLE Handle) {
  auto &Records = State().Records;
  auto It = Records.find(Handle);
  return It == Records.end() ? nullptr : It->second.get();
}

bool ImageIsRunning(const ImageRecord &Image) {
  for (const ImageRecord *Running : State().Running) {
    if (Running == &Image) {
      return true;
    }
  }
  return false;
}

void ImageMemoryTypes(UINT16 Subsystem, EFI_LOADED_IMAGE_PROTOCOL &Info) {
  if (Subsystem == Pe::kSubsystemEfiApplication) {
    Info.ImageCodeType = EfiLoaderCode;
    Info.ImageDataType = EfiLoaderData;
  } else if (Subsystem == Pe::kSubsystemEfiRuntimeDriver) {
    Info.ImageCodeType = EfiRuntimeServicesCode;
    Info.ImageDataType = EfiRuntimeServicesData;
  } else {
    Info.ImageCodeType = EfiBootServicesCode;
    Info.ImageDataType = EfiBootServicesData;
  }
}

void ImageFreePool(VOID *Buffer) {
  if (Buffer != nullptr) {
    Bs::FreePool(Buffer);
  }
}

// Closes what the image opened as an agent, as firmware does when an image
// goes: records naming a handle that no longer exists would otherwise
// stay in every protocol's open list. Dropped directly rather than through
// CloseProtocol, which refuses a record whose controller is already gone.
void ImageCloseOpenedProtocols(EFI_HANDLE Agent) { Core::CloseProtocolsOpenedBy(Agent); }

// The interface points into the record about to be freed, so it must not
// stay installed: whoever still holds it open (exclusively, or as a driver
// whose Stop refused) loses it.
void ImageUninstallForGood(EFI_HANDLE Handle, EFI_GUID Guid, VOID *Interface) {
  if (Bs::UninstallProtocolInterface(Handle, &Guid, Interface) != EFI_ACCESS_DENIED) {
    return;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN EntryCount = 0;
  if (!EFI_ERROR(Bs::OpenProtocolInformation(Handle, &Guid, &Entries, &EntryCount))) {
    for (UINTN E = 0; E < EntryCount; E++) {
      Bs::CloseProtocol(Handle, &Guid, Entries[E].AgentHandle, Entries[E].ControllerHandle);
    }
    ImageFreePool(Entries);
  }
  Bs::UninstallProtocolInterface(Handle, &Guid, Interface);
}

// Takes the image out of the protocol database and frees all it holds,
// without calling its Unload function.
void ImageFree(EFI_HANDLE Handle) {
  auto &Records = State().Records;
  auto It = Records.find(Handle);
  if (It == Records.end()) {
    return;
  }
  std::unique_ptr<ImageRecord> Image = std::move(It->second);
  Records.erase(It);
  if (State().Firmware == Handle) {
    State().Firmware = nullptr;
    Core::SetCoreImageHandle(nullptr);
  }

  ImageCloseOpenedProtocols(Handle);
  EFI_GUID DevicePathGuid = gEfiLoadedImageDevicePathProtocolGuid;
  EFI_GUID LoadedImageGuid = gEfiLoadedImageProtocolGuid;
  ImageUninstallForGood(Handle, DevicePathGuid, Image->LoadedDevicePath);
  ImageUninstallForGood(Handle, LoadedImageGuid, &Image->Info);
  ImageFreePool(Image->LoadedDevicePath);
  ImageFreePool(Image->FilePath);
  ImageFreePool(Image->LoadOptions);
  if (Image->Kind == ImageKind::Pe) {
    Machine::RemoveImageRange(Image->PeImage.Base());
    Image->PeImage.Release();
  } else if (Image->Kind == ImageKind::Host) {
    Images::Internal::HostImageUnload(Image->Library);
  }
}

EFI_STATUS ImageFail(EFI_STATUS Status, const std::string &Problem) {
  State().LastProblem = Problem;
  return Status;
}

// Reads the file a device path names from the simple file system that
// holds it. Device and FilePart tell where it was found.
EFI_STATUS ImageReadFile(EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<UINT8> &Bytes,
                         EFI_HANDLE &Device, EFI_DEVICE_PATH_PROTOCOL *&FilePart) {
  EFI_GUID FileSystemGuid = gEfiSimpleFileSystemProtocolGuid;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
  if (EFI_ERROR(Bs::LocateDevicePath(&FileSystemGuid, &Remaining, &Device))) {
    return ImageFail(EFI_NOT_FOUND, "no file system holds the device path");
  }
  std::u16string Name;
  if (!Images::Internal::DevicePathFileName(Remaining, Name)) {
    return ImageFail(EFI_NOT_FOUND, "the device path names no file");
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (EFI_ERROR(Bs::HandleProtocol(Device, &FileSystemGuid, (VOID **)&FileSystem)) ||
      FileSystem == nullptr) {
    return ImageFail(EFI_NOT_FOUND, "the file system went away");
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return ImageFail(Status, "cannot open the volume");
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Name.data(), EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return ImageFail(Status, "cannot open " + Images::Internal::Utf8(Name));
  }

  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  UINTN InfoSize = 0;
  std::vector<UINT64> InfoBuffer;
  Status = File->GetInfo(File, &InfoGuid, &InfoSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    InfoBuffer.resize(InfoSize / sizeof(UINT64) + 1);
    Status = File->GetInfo(File, &InfoGuid, &InfoSize, InfoBuffer.data());
  }
  const EFI_FILE_INFO *Info = (const EFI_FILE_INFO *)InfoBuffer.data();
  if (EFI_ERROR(Status) || InfoSize < SIZE_OF_EFI_FILE_INFO) {
    File->Close(File);
    return ImageFail(EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR, "cannot read the file's size");
  }
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0 || Info->FileSize > kMaxImageFile) {
    File->Close(File);
    return ImageFail(EFI_LOAD_ERROR, "not an image file");
  }
  Bytes.resize((size_t)Info->FileSize);
  size_t Done = 0;
  while (Done < Bytes.size()) {
    UINTN Chunk = Bytes.size() - Done;
    Status = File->Read(File, &Chunk, Bytes.data() + Done);
    if (EFI_ERROR(Status)) {
      File->Close(File);
      return ImageFail(EFI_DEVICE_ERROR, "cannot read the file");
    }
    if (Chunk == 0) {
      break;
    }
    Done += Chunk;
  }
  Bytes.resize(Done);
  File->Close(File);
  FilePart = Remaining;
  return EFI_SUCCESS;
}

EFI_STATUS ImageMap(const UINT8 *Data, size_t Size, ImageRecord &Image) {
  if (Images::Internal::HostImageIsElf(Data, Size)) {
    std::string Problem;
    EFI_STATUS Status = Images::Internal::HostImageLoad(Data, Size, Image.Library, Problem);
    if (EFI_ERROR(Status)) {
      return ImageFail(Status, Problem);
    }
    Image.Kind = ImageKind::Host;
    Image.Entry = (EFI_IMAGE_ENTRY_POINT)Image.Library.Entry;
    Image.Subsystem = Image.Library.Subsystem;
    Image.Info.ImageBase = Image.Library.Base;
    Image.Info.ImageSize = Image.Library.Size;
    return EFI_SUCCESS;
  }
  Pe::CheckResult Result = Pe::Load(Data, Size, Pe::kNativeMachine, Image.PeImage);
  if (EFI_ERROR(Result.Status)) {
    return ImageFail(Result.Status, Pe::ProblemText(Result.Why));
  }
  Image.Kind = ImageKind::Pe;
  Image.Entry = (EFI_IMAGE_ENTRY_POINT)Image.PeImage.EntryPoint();
  Image.Subsystem = Image.PeImage.Info().Subsystem;
  Image.Info.ImageBase = Image.PeImage.Base();
  Image.Info.ImageSize = Image.PeImage.Size();
  return EFI_SUCCESS;
}

EFI_STATUS ImageLoad(EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                     const VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  State().LastProblem.clear();
  if (ImageHandle == nullptr || ImageFind(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer == nullptr && DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (DevicePath != nullptr && Images::Internal::DevicePathSize(DevicePath) == 0) {
    return EFI_INVALID_PARAMETER;
  }

  std::vector<UINT8> FileBytes;
  const UINT8 *Data = (const UINT8 *)SourceBuffer;
  size_t Size = SourceSize;
  EFI_HANDLE Device = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *FilePart = DevicePath;
  if (SourceBuffer == nullptr) {
    EFI_STATUS Status = ImageReadFile(DevicePath, FileBytes, Device, FilePart);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Data = FileBytes.data();
    Size = FileBytes.size();
  } else if (DevicePath != nullptr) {
    // The image came from memory; its device is still what the path
    // leads to, and the rest of the path is its file.
    EFI_GUID DevicePathGuid = gEfiDevicePathProtocolGuid;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    if (!EFI_ERROR(Bs::LocateDevicePath(&DevicePathGuid, &Remaining, &Device))) {
      FilePart = Remaining;
    } else {
      Device = nullptr;
    }
  }

  EFI_STATUS Security = EFI_SUCCESS;
  if (State().Policy) {
    Security = State().Policy(DevicePath, Data, Size);
    if (EFI_ERROR(Security) && Security != EFI_SECURITY_VIOLATION) {
      return ImageFail(Security, "refused by the security policy");
    }
  }

  auto Image = std::make_unique<ImageRecord>();
  EFI_STATUS Status = ImageMap(Data, Size, *Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL &Info = Image->Info;
  Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Info.ParentHandle = ParentImageHandle;
  Info.SystemTable = SystemTable();
  Info.DeviceHandle = Device;
  ImageMemoryTypes(Image->Subsystem, Info);
  Image->SecurityRefused = Security == EFI_SECURITY_VIOLATION;

  Image->LoadedDevicePath = Images::Internal::DevicePathPoolCopy(DevicePath, Status);
  if (!EFI_ERROR(Status)) {
    Image->FilePath = Images::Internal::DevicePathPoolCopy(FilePart, Status);
  }
  Info.FilePath = Image->FilePath;
  std::u16string Name;
  Image->Name = Images::Internal::DevicePathFileName(FilePart, Name)
                    ? Images::Internal::Utf8(Name)
                    : "an image loaded from memory";

  EFI_HANDLE Handle = nullptr;
  EFI_GUID LoadedImageGuid = gEfiLoadedImageProtocolGuid;
  EFI_GUID DevicePathGuid = gEfiLoadedImageDevicePathProtocolGuid;
  if (!EFI_ERROR(Status)) {
    Status = Bs::InstallProtocolInterface(&Handle, &LoadedImageGuid, EFI_NATIVE_INTERFACE, &Info);
  }
  if (!EFI_ERROR(Status)) {
    // Installed even without a path (as NULL), as firmware does.
    Status = Bs::InstallProtocolInterface(&Handle, &DevicePathGuid, EFI_NATIVE_INTERFACE,
                                          Image->LoadedDevicePath);
    if (EFI_ERROR(Status)) {
      Bs::UninstallProtocolInterface(Handle, &LoadedImageGuid, &Info);
    }
  }
  if (EFI_ERROR(Status)) {
    ImageFreePool(Image->LoadedDevicePath);
    ImageFreePool(Image->FilePath);
    if (Image->Kind == ImageKind::Host) {
      Images::Internal::HostImageUnload(Image->Library);
    }
    return ImageFail(Status, "cannot install the image's protocols");
  }
  Image->Handle = Handle;
  if (Image->Kind == ImageKind::Pe) {
    Machine::AddImageRange(Image->PeImage.Base(), Image->PeImage.Size(), Image->Name);
  }
  State().Records[Handle] = std::move(Image);
  *ImageHandle = Handle;
  return Security;
}

EFI_STATUS ImageStart(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ImageRecord *Image = ImageFind(ImageHandle);
  if (Image == nullptr || Image->Started || Image->Entry == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->SecurityRefused) {
    return EFI_SECURITY_VIOLATION;
  }
  Image->Started = true;
  State().Running.push_back(Image);
  // An image that leaves at a raised TPL (an Exit from a notify function,
  // a RaiseTPL it never restored) must not leave its caller there.
  EFI_TPL CallerTpl = Core::CurrentTpl();

  // Exit, from any depth inside the image, comes back here.
  std::jmp_buf Jump;
  Image->ExitJump = &Jump;
  volatile EFI_STATUS Status = EFI_SUCCESS;
  if (setjmp(Jump) == 0) {
    Status = Image->Entry(ImageHandle, SystemTable());
    Image->ExitStatus = Status;
  } else {
    Status = Image->ExitStatus;
  }
  Image->ExitJump = nullptr;
  State().Running.pop_back();
  if (Core::CurrentTpl() > CallerTpl) {
    Bs::RestoreTPL(CallerTpl);
  }

  if (ExitData != nullptr && ExitDataSize != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
    *ExitData = Image->ExitData;
  } else {
    ImageFreePool(Image->ExitData);
  }
  Image->ExitData = nullptr;
  Image->ExitDataSize = 0;

  if (Image->Subsystem == Pe::kSubsystemEfiApplication || EFI_ERROR(Status)) {
    ImageFree(ImageHandle);
  }
  return Status;
}

EFI_STATUS ImageExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                     CHAR16 *ExitData) {
  ImageRecord *Image = ImageFind(ImageHandle);
  if (Image == nullptr || Image->Kind == ImageKind::Firmware) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    ImageFree(ImageHandle);
    return EFI_SUCCESS;
  }
  if (State().Running.empty() || State().Running.back() != Image) {
    return EFI_INVALID_PARAMETER;
  }
  Image->ExitStatus = ExitStatus;
  Image->ExitData = ExitData;
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  std::longjmp(*Image->ExitJump, 1);
}

EFI_STATUS ImageUnload(EFI_HANDLE ImageHandle) {
  ImageRecord *Image = ImageFind(ImageHandle);
  if (Image == nullptr || ImageIsRunning(*Image)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Started) {
    if (Image->Info.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Image->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  ImageFree(ImageHandle);
  return EFI_SUCCESS;
}

EFI_STATUS ImageExitBootServices(UINTN MapKey) {
  // The caller must hold the current memory map: any allocation since its
  // GetMemoryMap changed the key.
  if (MapKey != Core::MemoryMapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  // The watchdog guards boot services only; it must not reset the machine
  // under the operating system.
  Core::ArmWatchdog(0);
  Core::SignalEventGroup(gEfiEventExitBootServicesGuid);
  // From here on only runtime variables are reachable.
  Runtime::EnterRuntime();
  return EFI_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Boot services
// ---------------------------------------------------------------------------
namespace Bs {

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                            EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                            UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  // BootPolicy only matters to load-file devices, which this platform has
  // none of.
  (void)BootPolicy;
  return ImageLoad(ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return ImageStart(ImageHandle, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                       CHAR16 *ExitData) {
  return ImageExit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle) { return ImageUnload(ImageHandle); }

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  (void)ImageHandle;
  return ImageExitBootServices(MapKey);
}

}  // namespace Bs

// ---------------------------------------------------------------------------
// The runner's and the tests' side
// ---------------------------------------------------------------------------
namespace Images {

EFI_HANDLE FirmwareImageHandle() {
  ImagesState &Images = State();
  if (Images.Firmware != nullptr) {
    return Images.Firmware;
  }
  auto Image = std::make_unique<ImageRecord>();
  Image->Kind = ImageKind::Firmware;
  Image->Subsystem = Pe::kSubsystemEfiBootServiceDriver;
  Image->Name = "the platform";
  Image->Started = true;
  EFI_LOADED_IMAGE_PROTOCOL &Info = Image->Info;
  Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Info.SystemTable = SystemTable();
  Internal::HostProgramRange(Info.ImageBase, Info.ImageSize);
  ImageMemoryTypes(Image->Subsystem, Info);
  EFI_HANDLE Handle = nullptr;
  EFI_GUID LoadedImageGuid = gEfiLoadedImageProtocolGuid;
  if (EFI_ERROR(
          Bs::InstallProtocolInterface(&Handle, &LoadedImageGuid, EFI_NATIVE_INTERFACE, &Info))) {
    return nullptr;
  }
  Image->Handle = Handle;
  Images.Records[Handle] = std::move(Image);
  Images.Firmware = Handle;
  Core::SetCoreImageHandle(Handle);
  return Handle;
}

EFI_STATUS LoadFromFile(const std::string &Path, EFI_HANDLE *ImageHandle) {
  State().LastProblem.clear();
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return ImageFail(EFI_NOT_FOUND, "cannot read the file");
  }
  // Read whole in one go: a character at a time through the stream costs
  // more than a short script's run.
  std::vector<UINT8> Bytes;
  char Chunk[65536];
  while (In.read(Chunk, sizeof(Chunk)) || In.gcount() > 0) {
    Bytes.insert(Bytes.end(), Chunk, Chunk + In.gcount());
  }
  std::string Base =
      Path.substr(Path.find_last_of('/') == std::string::npos ? 0 : Path.find_last_of('/') + 1);
  std::u16string Name = u"\\";
  for (unsigned char C : Base) {
    Name.push_back(C < 0x80 ? (char16_t)C : u'_');
  }
  std::vector<UINT8> DevicePath = Internal::DevicePathForFile(Name);
  return ImageLoad(FirmwareImageHandle(), (EFI_DEVICE_PATH_PROTOCOL *)DevicePath.data(),
                   Bytes.empty() ? (const VOID *)"" : Bytes.data(), Bytes.size(), ImageHandle);
}

EFI_STATUS SetLoadOptions(EFI_HANDLE ImageHandle, const void *Options, UINT32 Size) {
  ImageRecord *Image = ImageFind(ImageHandle);
  if (Image == nullptr || (Options == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = nullptr;
  if (Size != 0) {
    EFI_STATUS Status = Bs::AllocatePool(EfiBootServicesData, Size, &Copy);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memcpy(Copy, Options, Size);
  }
  ImageFreePool(Image->LoadOptions);
  Image->LoadOptions = Copy;
  Image->Info.LoadOptions = Copy;
  Image->Info.LoadOptionsSize = Size;
  return EFI_SUCCESS;
}

void SetSecurityPolicy(SecurityPolicy Policy) { State().Policy = std::move(Policy); }

std::string LastLoadProblem() { return State().LastProblem; }

size_t LoadedImageCount() {
  ImagesState &Images = State();
  return Images.Records.size() - (Images.Firmware != nullptr ? 1 : 0);
}

void Reset() {
  ImagesState &Images = State();
  while (!Images.Records.empty()) {
    ImageFree(Images.Records.begin()->first);
  }
  Images.Running.clear();
  Images.Firmware = nullptr;
  Images.Policy = nullptr;
  Images.LastProblem.clear();
}

}  // namespace Images
}  // namespace Host
