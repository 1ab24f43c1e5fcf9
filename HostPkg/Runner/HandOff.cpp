// The HOB list from a file and the firmware volume of host files.
#include <Host/HandOff.h>
#include <Host/Services.h>
#include <Guid/Guids.h>
#include <Pi/PiHob.h>
#include <Protocol/FirmwareVolume2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace Host {
namespace HandOff {
namespace {

// The installed configuration table points straight into this storage, so it must not be resized
// or cleared while an image may still read the list.
std::vector<UINT64> gHobs;  // 8-aligned, as a HOB list is
// Orders GUIDs by their raw bytes. The order means nothing in itself; the map only needs it to be
// consistent, with equal GUIDs comparing equal.
struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp(&A, &B, sizeof(A)) < 0; }
};
std::map<EFI_GUID, std::vector<UINT8>, GuidLess> gFiles;
// Null until AddVolumeFile first installs the protocol, which then fills in the handle; the null
// test there keeps the volume to one installation.
EFI_HANDLE gVolume = nullptr;
EFI_FIRMWARE_VOLUME2_PROTOCOL gFv;

// A null *Buffer asks for a pool allocation of the file's size, which the caller then owns.
// Otherwise *BufferSize gives the room in the caller's own buffer.
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = gFiles.find(*NameGuid);
  if (It == gFiles.end() || SectionType != 0x19 || SectionInstance != 0) {
    return EFI_NOT_FOUND;
  }
  const std::vector<UINT8> &Data = It->second;
  if (*Buffer == nullptr) {
    EFI_STATUS Status = Bs::AllocatePool(EfiBootServicesData, Data.size(), Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (*BufferSize < Data.size()) {
    // Fills what fits and reports the full size: 10 bytes of room for a 64-byte file get the first
    // 10 bytes, a *BufferSize of 64 and a warning, which EFI_ERROR does not count as an error.
    std::memcpy(*Buffer, Data.data(), *BufferSize);
    *BufferSize = Data.size();
    *AuthenticationStatus = 0;
    return EFI_WARN_BUFFER_TOO_SMALL;
  }
  std::memcpy(*Buffer, Data.data(), Data.size());
  *BufferSize = Data.size();
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

bool ReadFile(const std::string &Path, std::vector<UINT8> &Bytes) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), {});
  return !In.bad();
}

bool ParseGuid(const std::string &Text, EFI_GUID &Guid) {
  unsigned A, B, C, D[8];
  char Tail;
  // Exactly 11 conversions means the eleven numbers were read and nothing followed; a leftover
  // character lands in Tail and makes it 12. In 00112233-4455-6677-8899-AABBCCDDEEFF, Data1 is
  // 0x00112233 and Data4 starts with 0x88.
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &A, &B, &C, &D[0], &D[1], &D[2], &D[3],
                  &D[4], &D[5], &D[6], &D[7], &Tail) != 11) {
    return false;
  }
  Guid.Data1 = A;
  Guid.Data2 = (UINT16)B;
  Guid.Data3 = (UINT16)C;
  for (int I = 0; I < 8; I++) {
    Guid.Data4[I] = (UINT8)D[I];
  }
  return true;
}

}  // namespace

bool LoadHobListFile(const std::string &Path, std::string &Problem) {
  std::vector<UINT8> Bytes;
  if (!ReadFile(Path, Bytes)) {
    Problem = "cannot read the HOB list " + Path;
    return false;
  }
  const std::string Where = "the HOB list " + Path + ": ";
  // The least that can be valid is the hand-off HOB and an end header. With whole 8-byte units
  // here and in each HOB length, At stays 8-aligned.
  if (Bytes.size() < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER) || Bytes.size() % 8 != 0) {
    Problem = Where + "too short, or not a whole number of 8-byte units";
    return false;
  }
  gHobs.assign(Bytes.size() / 8, 0);
  std::memcpy(gHobs.data(), Bytes.data(), Bytes.size());
  auto *List = reinterpret_cast<UINT8 *>(gHobs.data());
  size_t At = 0;
  size_t End = SIZE_MAX;
  for (size_t Count = 0; At + sizeof(EFI_HOB_GENERIC_HEADER) <= Bytes.size(); Count++) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, List + At, sizeof(Header));
    if (Count == 0 && (Header.HobType != EFI_HOB_TYPE_HANDOFF || Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE))) {
      Problem = Where + "it does not begin with the hand-off HOB";
      return false;
    }
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      End = At;
      break;
    }
    // A length of 0 would leave At in place for good, and one past the remaining bytes would read
    // beyond the list. The loop condition keeps At within Bytes, so the subtraction cannot wrap.
    if (Header.HobLength < sizeof(Header) || Header.HobLength % 8 != 0 || Header.HobLength > Bytes.size() - At) {
      Problem = Where + "HOB " + std::to_string(Count) + " has a bad length";
      return false;
    }
    At += Header.HobLength;
  }
  if (End == SIZE_MAX) {
    Problem = Where + "it has no end HOB";
    return false;
  }
  // The hand-off HOB names where the list ends, in this process.
  auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  // Only this address is rewritten; the other HOBs keep the values from the file.
  Phit->EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS)(UINTN)(List + End);
  EFI_GUID HobGuid = gEfiHobListGuid;
  if (EFI_ERROR(Bs::InstallConfigurationTable(&HobGuid, List))) {
    Problem = Where + "the configuration table cannot be installed";
    return false;
  }
  return true;
}

bool AddVolumeFile(const std::string &Spec, std::string &Problem) {
  // Splits at the first equals sign, so the file's path may itself contain one.
  size_t Equals = Spec.find('=');
  EFI_GUID Name;
  if (Equals == std::string::npos || !ParseGuid(Spec.substr(0, Equals), Name)) {
    Problem = "--fv-file takes GUID=FILE, not " + Spec;
    return false;
  }
  std::vector<UINT8> Bytes;
  if (!ReadFile(Spec.substr(Equals + 1), Bytes)) {
    Problem = "cannot read " + Spec.substr(Equals + 1);
    return false;
  }
  // A repeated GUID replaces the earlier file. ReadSection searches the map on each call, so files
  // added after the protocol is installed are found too.
  gFiles[Name] = std::move(Bytes);
  if (gVolume == nullptr) {
    std::memset(&gFv, 0, sizeof(gFv));
    gFv.ReadSection = ReadSection;
    EFI_GUID Fv2 = gEfiFirmwareVolume2ProtocolGuid;
    if (EFI_ERROR(Bs::InstallProtocolInterface(&gVolume, &Fv2, EFI_NATIVE_INTERFACE, &gFv))) {
      Problem = "the firmware volume cannot be installed";
      return false;
    }
  }
  return true;
}

EFI_HANDLE VolumeHandle() { return gVolume; }

void Reset() {
  // Drops the records held here without uninstalling anything; with gVolume null again, the next
  // AddVolumeFile installs the protocol on a new handle.
  gHobs.clear();
  gFiles.clear();
  gVolume = nullptr;
}

}  // namespace HandOff
}  // namespace Host
