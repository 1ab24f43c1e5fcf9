// The Image component of the host platform: the PE/COFF loader, host images
// (Linux shared objects with the same entry point) and what the image
// services offer the runner and tests beyond the boot services themselves.
#pragma once

#include <Uefi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Host::Pe {

// Every reason the loader refuses an image, one per check, in the order the
// checks run. The status each maps to is ProblemStatus.
enum class Problem : uint8_t {
  None,
  DosHeaderTruncated,
  DosMagic,
  PeHeaderOutsideFile,
  PeSignature,
  MachineUnsupported,
  OptionalHeaderTruncated,
  OptionalMagicMismatch,
  SubsystemUnsupported,
  DirectoryCountInvalid,
  SectionAlignmentInvalid,
  SizeOfImageInvalid,
  SizeOfHeadersInvalid,
  SectionCountInvalid,
  SectionTableOutsideHeaders,
  SectionRawDataOutsideFile,
  SectionOutsideImage,
  SectionOverlapsHeaders,
  SectionsOverlap,
  RelocationDirectoryInvalid,
  RelocationBlockInvalid,
  RelocationTypeUnsupported,
  RelocationTargetOutsideImage,
  RelocationsStripped,
  ImportTablePresent,
  EntryPointOutsideImage,
  OutOfMemory,
};

const char *ProblemText(Problem Why);
EFI_STATUS ProblemStatus(Problem Why);

// The machine an image must be built for to run in this process.
#if defined(MDE_CPU_X64)
constexpr UINT16 kNativeMachine = EFI_IMAGE_MACHINE_X64;
#else
constexpr UINT16 kNativeMachine = EFI_IMAGE_MACHINE_IA32;
#endif

// What validation learned about an image; valid only after a clean check.
struct Headers {
  UINT16 Machine = 0;
  UINT16 Subsystem = 0;
  bool Pe32Plus = false;
  bool RelocsStripped = false;
  UINT64 PreferredBase = 0;
  UINT32 SizeOfImage = 0;
  UINT32 SizeOfHeaders = 0;
  UINT32 SectionAlignment = 0;
  UINT32 EntryRva = 0;
  UINT32 SectionTableOffset = 0;
  UINT16 NumberOfSections = 0;
  UINT32 RelocationRva = 0;
  UINT32 RelocationSize = 0;
  UINT32 RelocationCount = 0;  // fixups other than padding
};

struct CheckResult {
  EFI_STATUS Status = EFI_SUCCESS;
  Problem Why = Problem::None;
  Headers Info;
};

// Checks every header, section and relocation of the file in Data for an
// image of Machine, changing nothing. Never reads outside [Data, Data+Size).
CheckResult Check(const UINT8 *Data, size_t Size, UINT16 Machine);

// A loaded image: SizeOfImage bytes of readable, writable and executable
// memory holding the headers and sections, relocated for its address. Owns
// the mapping; moving hands it on.
class Image {
 public:
  Image() = default;
  ~Image();
  Image(Image &&Other) noexcept;
  Image &operator=(Image &&Other) noexcept;
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  bool Loaded() const { return mBase != nullptr; }
  UINT8 *Base() const { return mBase; }
  size_t Size() const { return mInfo.SizeOfImage; }
  const Headers &Info() const { return mInfo; }
  void *EntryPoint() const { return mBase == nullptr ? nullptr : mBase + mInfo.EntryRva; }
  void Release();

 private:
  friend CheckResult Load(const UINT8 *, size_t, UINT16, Image &);
  UINT8 *mBase = nullptr;
  void *mMapping = nullptr;
  size_t mMappingSize = 0;
  Headers mInfo;
};

// Checks the file, then maps a fresh copy and applies its base relocations
// for wherever it landed. Out is left empty on failure.
CheckResult Load(const UINT8 *Data, size_t Size, UINT16 Machine, Image &Out);

}  // namespace Host::Pe

namespace Host::Images {

// The handle of the platform itself: the parent of what the runner starts,
// carrying a loaded image protocol. Made on first use after StartPlatform.
EFI_HANDLE FirmwareImageHandle();

// Reads a host file and loads it with a file-path device path naming it,
// as the runner's image; LastLoadProblem explains a failure.
EFI_STATUS LoadFromFile(const std::string &Path, EFI_HANDLE *ImageHandle);

// Gives a loaded image its load options (copied into pool owned by the
// image until it is unloaded).
EFI_STATUS SetLoadOptions(EFI_HANDLE ImageHandle, const void *Options, UINT32 Size);

// Asked before every load with the device path (may be NULL) and the file's
// bytes. EFI_ACCESS_DENIED refuses the load; EFI_SECURITY_VIOLATION loads
// the image but returns that status with the handle, and StartImage then
// refuses it. An empty policy allows everything.
using SecurityPolicy = std::function<EFI_STATUS(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                const void *File, UINTN FileSize)>;
void SetSecurityPolicy(SecurityPolicy Policy);

// Why the last LoadImage that failed refused its file ("" when it did not).
std::string LastLoadProblem();

// Images loaded and not yet unloaded, the firmware image excluded.
size_t LoadedImageCount();

// A host image (shared object) that is a driver exports this symbol as a
// UINT16 holding its PE subsystem (11 boot-service driver, 12 runtime
// driver); without it the image is an application.
constexpr const char *kHostSubsystemSymbol = "_ModuleSubsystem";

}  // namespace Host::Images
