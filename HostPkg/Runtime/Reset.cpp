// ResetSystem ends the run, with an exit code that tells which reset was
// asked for; and the runtime services this machine has no use for. The text
// it prints is made in ResetText.cpp, which tests link without ending a run.
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Host::Runtime {
namespace {
std::string gResetRecordFile;
}  // namespace

void SetResetRecordFile(const std::string &Path) { gResetRecordFile = Path; }

}  // namespace Host::Runtime

namespace Host::Rt {
namespace {

// One line: the raw type, the status, the data size and the data in hex,
// each byte as it came (the data is read no further than its size).
void RecordReset(UINT32 Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data) {
  if (Runtime::gResetRecordFile.empty()) {
    return;
  }
  FILE *File = std::fopen(Runtime::gResetRecordFile.c_str(), "w");
  if (File == nullptr) {
    return;
  }
  std::fprintf(File, "type=%u status=0x%llx size=%llu data=", Type, (unsigned long long)Status,
               (unsigned long long)DataSize);
  const UINT8 *Bytes = (const UINT8 *)Data;
  for (UINTN I = 0; Bytes != nullptr && I < DataSize; I++) {
    std::fprintf(File, "%02x", Bytes[I]);
  }
  std::fprintf(File, "\n");
  std::fclose(File);
}

}  // namespace

VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                        VOID *ResetData) {
  // The caller may pass any number; read it as one, since a value outside
  // the enumeration must not be loaded as an EFI_RESET_TYPE.
  static_assert(sizeof(ResetType) == sizeof(UINT32));
  UINT32 Raw = 0;
  std::memcpy(&Raw, &ResetType, sizeof(Raw));
  std::string Text = Runtime::DescribeReset(Raw, ResetStatus, DataSize, ResetData);
  RecordReset(Raw, ResetStatus, DataSize, ResetData);
  // A type no firmware knows is taken as a cold reset.
  int Type = Raw <= EfiResetPlatformSpecific ? (int)Raw : (int)EfiResetCold;
  // EndRun prints the text after the end-of-run functions have given the
  // terminal back, so it is not lost on a console's alternate screen.
  EndRun(kExitResetBase + Type, Text.c_str());
}

// The machine keeps its identity mapping: there are no pointers to convert.
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN MemoryMapSize, UINTN DescriptorSize,
                                       UINT32 DescriptorVersion,
                                       EFI_MEMORY_DESCRIPTOR *VirtualMap) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConvertPointer(UINTN DebugDisposition, VOID **Address) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                EFI_PHYSICAL_ADDRESS ScatterGatherList) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                           EFI_RESET_TYPE *ResetType) {
  return EFI_UNSUPPORTED;
}

}  // namespace Host::Rt
