// SMBIOS tables from a dump file, placed where a 32-bit entry point can
// name them and published through the configuration table.
#include <Host/Machine.h>
#include <Host/Services.h>
#include <Host/Smbios.h>

#include <Guid/SmbiosTable.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/mman.h>

namespace Host::Smbios {
namespace {

constexpr size_t kTableOffset = 0x20;

uint8_t Sum(const uint8_t *Bytes, size_t Length) {
  uint8_t Total = 0;
  for (size_t I = 0; I < Length; I++) {
    Total = uint8_t(Total + Bytes[I]);
  }
  return Total;
}

void PutLe(uint8_t *At, size_t Width, uint64_t Value) {
  for (size_t I = 0; I < Width; I++) {
    At[I] = uint8_t(Value >> (8 * I));
  }
}

}  // namespace

bool PublishDump(const std::string &Path, std::string &Problem) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Problem = "cannot read the SMBIOS dump " + Path;
    return false;
  }
  std::vector<uint8_t> File((std::istreambuf_iterator<char>(In)), {});
  const bool Is3 = File.size() >= kSmbios3EntrySize && std::memcmp(File.data(), "_SM3_", 5) == 0;
  const bool Is2 = !Is3 && File.size() >= kSmbios2EntrySize && std::memcmp(File.data(), "_SM_", 4) == 0;
  if (!Is2 && !Is3) {
    Problem = "no SMBIOS entry point (\"_SM_\" or \"_SM3_\") at the start of " + Path;
    return false;
  }
  if (File.size() < kTableOffset) {
    File.resize(kTableOffset, 0);
  }
  // The dump's own entry point and table, as they lie in the file. Room for
  // the table the entry point claims is mapped (zeros past the file, up to
  // a limit) but not held: the host build sees only the file's bytes, and
  // an image that reads memory directly finds zeros, not a fault.
  const size_t Bytes = File.size();
  const uint64_t Claimed = Is3 ? uint64_t(File[kSmbios3MaxSize]) | uint64_t(File[kSmbios3MaxSize + 1]) << 8 |
                                     uint64_t(File[kSmbios3MaxSize + 2]) << 16 | uint64_t(File[kSmbios3MaxSize + 3]) << 24
                               : uint64_t(File[kSmbios2TableLength]) | uint64_t(File[kSmbios2TableLength + 1]) << 8;
  constexpr uint64_t kMostMapped = 16u << 20;
  const size_t Mapped = size_t(std::max<uint64_t>(Bytes, kTableOffset + std::min(Claimed, kMostMapped)));
  int Flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
  Flags |= MAP_32BIT;
#endif
  void *Place = mmap(nullptr, Mapped, PROT_READ | PROT_WRITE, Flags, -1, 0);
  if (Place == MAP_FAILED || uint64_t(uintptr_t(Place)) + Mapped > 0x100000000ULL) {
    if (Place != MAP_FAILED) {
      munmap(Place, Mapped);
    }
    Problem = "no room below 4 GiB for the SMBIOS tables of " + Path;
    return false;
  }
  // The tables live as long as the run; the platform never unmaps them.
  uint8_t *Base = static_cast<uint8_t *>(Place);
  std::memcpy(Base, File.data(), Bytes);
  const uint64_t Table = uint64_t(uintptr_t(Base)) + kTableOffset;
  // The address changes; each checksum moves by the change, so one that
  // held still holds and one that did not stays as wrong.
  if (Is3) {
    const size_t Length = std::min<size_t>(std::max<size_t>(Base[kSmbios3Length], kSmbios3EntrySize), kTableOffset);
    const uint8_t Before = Sum(Base, Length);
    PutLe(Base + kSmbios3TableAddress, 8, Table);
    Base[kSmbios3Checksum] = uint8_t(Base[kSmbios3Checksum] + Before - Sum(Base, Length));
  } else {
    const size_t Length = std::min<size_t>(std::max<size_t>(Base[kSmbios2Length], kSmbios2EntrySize), kTableOffset);
    const uint8_t Before = Sum(Base, Length);
    const uint8_t InterBefore = Sum(Base + kSmbios2InterAnchor, 15);
    PutLe(Base + kSmbios2TableAddress, 4, Table);
    Base[kSmbios2InterChecksum] =
        uint8_t(Base[kSmbios2InterChecksum] + InterBefore - Sum(Base + kSmbios2InterAnchor, 15));
    Base[kSmbios2Checksum] = uint8_t(Base[kSmbios2Checksum] + Before - Sum(Base, Length));
  }
  mprotect(Base, Mapped, PROT_READ);
  Machine::HoldMemory(Base, Bytes, false);
  EFI_GUID Guid = Is3 ? gEfiSmbios3TableGuid : gEfiSmbiosTableGuid;
  EFI_STATUS Status = Bs::InstallConfigurationTable(&Guid, Base);
  if (EFI_ERROR(Status)) {
    Problem = "cannot publish the SMBIOS tables of " + Path;
    return false;
  }
  return true;
}

}  // namespace Host::Smbios
