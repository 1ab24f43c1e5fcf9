// Boot#### variables from outside (an operating system can write any
// bytes): the checker reads nothing past the data, a variable it accepts
// reads into a record that matches it, writing the record back gives the
// same bytes (less any slack after the path's end node), and every pool
// block comes back.
#include <Guid/Guids.h>
#include <Host/Platform.h>
#include <Host/Services.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> ReadBack(const CHAR16 *Name) {
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  UINT32 Attributes = 0;
  UINTN Size = 0;
  if (Host::Rt::GetVariable((CHAR16 *)Name, &Guid, &Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  std::vector<uint8_t> Data(Size);
  Host::Rt::GetVariable((CHAR16 *)Name, &Guid, &Attributes, &Size, Data.data());
  return Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformWithDevicePathsOnce();
  // An exact-size copy, so a read past the end is the sanitizer's to see.
  std::unique_ptr<uint8_t[]> Exact(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size != 0) {
    std::memcpy(Exact.get(), Data, Size);
  }
  const size_t Before = Host::Memory::Outstanding().size();
  BM_LOAD_OPTION_LAYOUT Layout;
  const BOOLEAN Valid = BmLoadOptionValidate(Exact.get(), Size, &Layout);

  EFI_GUID Guid = gEfiGlobalVariableGuid;
  const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (Size == 0 || Host::Rt::SetVariable((CHAR16 *)u"Boot0001", &Guid, Attributes, Size, Exact.get()) != EFI_SUCCESS) {
    return 0;
  }
  BM_LOAD_OPTION Option;
  EFI_STATUS Status = BmLoadOptionRead(u"Boot0001", &Guid, &Option);
  if (Valid != !EFI_ERROR(Status) || (EFI_ERROR(Status) && Status != EFI_INVALID_PARAMETER)) {
    std::abort();
  }
  if (Valid) {
    if (Option.Attributes != Layout.Attributes || StrSize(Option.Description) != Layout.DescriptionSize ||
        DevicePathTotalSize(Option.FilePath) != Layout.FilePathSize ||
        Option.OptionalDataSize != Layout.OptionalDataSize || Option.OptionNumber != 1 ||
        Option.OptionType != LoadOptionTypeBoot) {
      std::abort();
    }
    if (BmLoadOptionWrite(&Option) != EFI_SUCCESS) {
      std::abort();
    }
    std::vector<uint8_t> Written = ReadBack(u"Boot0001");
    if (Layout.FilePathSize == Layout.FilePathListLength &&
        (Written.size() != Size || std::memcmp(Written.data(), Data, Size) != 0)) {
      std::abort();
    }
    BmLoadOptionRelease(&Option);
  }
  Host::Rt::SetVariable((CHAR16 *)u"Boot0001", &Guid, 0, 0, nullptr);
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  return 0;
}
