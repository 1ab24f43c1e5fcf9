// The system table and its companions: what firmware hands every image.
#include <Host/BlockDevice.h>
#include <Host/Collation.h>
#include <Host/Decompress.h>
#include <Host/DevicePath.h>
#include <Host/Hii.h>
#include <Host/Network.h>
#include <Host/Pci.h>
#include <Host/Serial.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Guid/Guids.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Host {
namespace {

// Builds the static system, boot services and runtime services tables that images are handed, and
// ends a run. StartPlatform fills the system table's header first, because the two service
// builders copy its revision, then seals the tables with checksums, optionally publishes the HOB
// list and DXE services as configuration tables, and installs the platform's protocols.
// ResetPlatform clears the components again, while EndRun calls the functions queued by AtEndOfRun
// and leaves the process. The tables are globals, so pointers to them keep their addresses for the
// life of the process.
EFI_SYSTEM_TABLE gSystemTable;
EFI_BOOT_SERVICES gBootServices;
EFI_RUNTIME_SERVICES gRuntimeServices;
DXE_SERVICES gDxeServices;
// Owns the text that gSystemTable.FirmwareVendor points into; changing it without setting that
// pointer again could leave the table with a dangling address.
std::u16string gFirmwareVendor;

// A HOB list with the hand-off information table and the end marker: what
// the driver-phase core finds before any module adds its own.
struct alignas(8) MinimalHobList {
  // A reader steps from entry to entry by HobLength, so End has to follow with no gap. Handoff is
  // 56 bytes, a multiple of 8, which puts End at offset 56.
  EFI_HOB_HANDOFF_INFO_TABLE Handoff;
  EFI_HOB_GENERIC_HEADER End;
};
MinimalHobList gHobList;

// Used as a stack: EndRun takes functions from the back.
std::vector<void (*)()> gAtEnd;
// Set once by the first EndRun, so a queued function that itself calls EndRun goes straight to the
// exit instead of starting the loop again.
bool gEnding = false;

// The DXE services this platform does not model answer EFI_UNSUPPORTED. Each
// stub has the member's own type: a call through a mismatched function type
// is undefined, and the sanitizers rightly report it.
EFI_STATUS EFIAPI DxeAddMemorySpace(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeAllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                         EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
// Serves four members of the same type: free and remove, for memory space and for I/O space.
EFI_STATUS EFIAPI DxeRangeOnly(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeGetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS,
                                              EFI_GCD_MEMORY_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
// Stands behind both SetMemorySpaceAttributes and SetMemorySpaceCapabilities, which share this
// signature.
EFI_STATUS EFIAPI DxeRangeValue(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeAddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeAllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64,
                                     EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeGetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeGetIoSpaceMap(UINTN *, EFI_GCD_IO_SPACE_DESCRIPTOR **) {
  return EFI_UNSUPPORTED;
}
// Answers EFI_NOT_FOUND, which tells the caller that no driver was dispatched, rather than that
// the service is missing.
EFI_STATUS EFIAPI DxeDispatch() { return EFI_NOT_FOUND; }
// Used for Schedule and Trust alike: whatever handle and file name are given, the file is reported
// as not found.
EFI_STATUS EFIAPI DxeFvFile(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DxeProcessFirmwareVolume(CONST VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}

// The map comes from boot services pool and passes to the caller, who frees it with FreePool. Both
// outputs are written only on success.
EFI_STATUS EFIAPI DxeGetMemorySpaceMap(UINTN *NumberOfDescriptors,
                                       EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  if (NumberOfDescriptors == nullptr || MemorySpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One range of system memory: enough for callers that only walk the map.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  EFI_STATUS Status = Bs::AllocatePool(EfiBootServicesData, sizeof(*Map), (VOID **)&Map);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Pool memory has no promised contents; clearing it leaves the descriptor's image and device
  // handles null.
  std::memset(Map, 0, sizeof(*Map));
  Map->BaseAddress = 0;
  // The range is 2 GiB long, covering addresses 0 through 0x7FFFFFFF.
  Map->Length = 0x80000000ULL;
  // Capabilities lists the cache modes the range could take and Attributes the one in force, so
  // the latter must stay a subset of the former.
  Map->Capabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  Map->Attributes = EFI_MEMORY_WB;
  Map->GcdMemoryType = EfiGcdMemoryTypeSystemMemory;
  *NumberOfDescriptors = 1;
  *MemorySpaceMap = Map;
  return EFI_SUCCESS;
}

// Fills what is needed to recognise and walk the list. The hand-off table's memory bounds stay
// zero from the memset.
void BuildHobList() {
  std::memset(&gHobList, 0, sizeof(gHobList));
  gHobList.Handoff.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  gHobList.Handoff.Header.HobLength = sizeof(gHobList.Handoff);
  gHobList.Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  gHobList.Handoff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // This is the address of the end marker itself, not of the byte after it.
  gHobList.Handoff.EfiEndOfHobList = (EFI_PHYSICAL_ADDRESS)(UINTN)&gHobList.End;
  gHobList.End.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  gHobList.End.HobLength = sizeof(gHobList.End);
}

// The memset makes a member that is not assigned below a null pointer, so a new service needs its
// own line here.
void BuildDxeServices() {
  std::memset(&gDxeServices, 0, sizeof(gDxeServices));
  gDxeServices.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  gDxeServices.Hdr.Revision = DXE_SERVICES_REVISION;
  gDxeServices.Hdr.HeaderSize = sizeof(gDxeServices);
  gDxeServices.AddMemorySpace = DxeAddMemorySpace;
  gDxeServices.AllocateMemorySpace = DxeAllocateMemorySpace;
  gDxeServices.FreeMemorySpace = DxeRangeOnly;
  gDxeServices.RemoveMemorySpace = DxeRangeOnly;
  gDxeServices.GetMemorySpaceDescriptor = DxeGetMemorySpaceDescriptor;
  gDxeServices.SetMemorySpaceAttributes = DxeRangeValue;
  gDxeServices.GetMemorySpaceMap = DxeGetMemorySpaceMap;
  gDxeServices.AddIoSpace = DxeAddIoSpace;
  gDxeServices.AllocateIoSpace = DxeAllocateIoSpace;
  gDxeServices.FreeIoSpace = DxeRangeOnly;
  gDxeServices.RemoveIoSpace = DxeRangeOnly;
  gDxeServices.GetIoSpaceDescriptor = DxeGetIoSpaceDescriptor;
  gDxeServices.GetIoSpaceMap = DxeGetIoSpaceMap;
  gDxeServices.Dispatch = DxeDispatch;
  gDxeServices.Schedule = DxeFvFile;
  gDxeServices.Trust = DxeFvFile;
  gDxeServices.ProcessFirmwareVolume = DxeProcessFirmwareVolume;
  gDxeServices.SetMemorySpaceCapabilities = DxeRangeValue;
  // The checksum covers the whole table and therefore comes last; a later change to a member needs
  // another call.
  UpdateTableCrc(gDxeServices.Hdr);
}

// Needs gSystemTable.Hdr.Revision to be set already, since it is copied into this header. As in
// the other builders, an unassigned member stays null.
void BuildBootServices() {
  EFI_BOOT_SERVICES &B = gBootServices;
  std::memset(&B, 0, sizeof(B));
  B.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  B.Hdr.Revision = gSystemTable.Hdr.Revision;
  B.Hdr.HeaderSize = sizeof(B);
  B.RaiseTPL = Bs::RaiseTPL;
  B.RestoreTPL = Bs::RestoreTPL;
  B.AllocatePages = Bs::AllocatePages;
  B.FreePages = Bs::FreePages;
  B.GetMemoryMap = Bs::GetMemoryMap;
  B.AllocatePool = Bs::AllocatePool;
  B.FreePool = Bs::FreePool;
  B.CreateEvent = Bs::CreateEvent;
  B.SetTimer = Bs::SetTimer;
  B.WaitForEvent = Bs::WaitForEvent;
  B.SignalEvent = Bs::SignalEvent;
  B.CloseEvent = Bs::CloseEvent;
  B.CheckEvent = Bs::CheckEvent;
  B.InstallProtocolInterface = Bs::InstallProtocolInterface;
  B.ReinstallProtocolInterface = Bs::ReinstallProtocolInterface;
  B.UninstallProtocolInterface = Bs::UninstallProtocolInterface;
  B.HandleProtocol = Bs::HandleProtocol;
  B.RegisterProtocolNotify = Bs::RegisterProtocolNotify;
  B.LocateHandle = Bs::LocateHandle;
  B.LocateDevicePath = Bs::LocateDevicePath;
  B.InstallConfigurationTable = Bs::InstallConfigurationTable;
  B.LoadImage = Bs::LoadImage;
  B.StartImage = Bs::StartImage;
  B.Exit = Bs::Exit;
  B.UnloadImage = Bs::UnloadImage;
  B.ExitBootServices = Bs::ExitBootServices;
  B.GetNextMonotonicCount = Bs::GetNextMonotonicCount;
  B.Stall = Bs::Stall;
  B.SetWatchdogTimer = Bs::SetWatchdogTimer;
  B.ConnectController = Bs::ConnectController;
  B.DisconnectController = Bs::DisconnectController;
  B.OpenProtocol = Bs::OpenProtocol;
  B.CloseProtocol = Bs::CloseProtocol;
  B.OpenProtocolInformation = Bs::OpenProtocolInformation;
  B.ProtocolsPerHandle = Bs::ProtocolsPerHandle;
  B.LocateHandleBuffer = Bs::LocateHandleBuffer;
  B.LocateProtocol = Bs::LocateProtocol;
  B.InstallMultipleProtocolInterfaces = Bs::InstallMultipleProtocolInterfaces;
  B.UninstallMultipleProtocolInterfaces = Bs::UninstallMultipleProtocolInterfaces;
  B.CalculateCrc32 = Bs::CalculateCrc32;
  B.CopyMem = Bs::CopyMem;
  B.SetMem = Bs::SetMem;
  B.CreateEventEx = Bs::CreateEventEx;
  UpdateTableCrc(B.Hdr);
}

void BuildRuntimeServices() {
  EFI_RUNTIME_SERVICES &R = gRuntimeServices;
  std::memset(&R, 0, sizeof(R));
  R.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  // Taken from the system table so that all three tables announce the same revision.
  R.Hdr.Revision = gSystemTable.Hdr.Revision;
  R.Hdr.HeaderSize = sizeof(R);
  R.GetTime = Rt::GetTime;
  R.SetTime = Rt::SetTime;
  R.GetWakeupTime = Rt::GetWakeupTime;
  R.SetWakeupTime = Rt::SetWakeupTime;
  R.SetVirtualAddressMap = Rt::SetVirtualAddressMap;
  R.ConvertPointer = Rt::ConvertPointer;
  R.GetVariable = Rt::GetVariable;
  R.GetNextVariableName = Rt::GetNextVariableName;
  R.SetVariable = Rt::SetVariable;
  R.GetNextHighMonotonicCount = Rt::GetNextHighMonotonicCount;
  R.ResetSystem = Rt::ResetSystem;
  R.UpdateCapsule = Rt::UpdateCapsule;
  R.QueryCapsuleCapabilities = Rt::QueryCapsuleCapabilities;
  R.QueryVariableInfo = Rt::QueryVariableInfo;
  UpdateTableCrc(R.Hdr);
}

}  // namespace

void StartPlatform(const PlatformOptions &Options) {
  std::memset(&gSystemTable, 0, sizeof(gSystemTable));
  gSystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  gSystemTable.Hdr.Revision = Options.SystemTableRevision;
  gSystemTable.Hdr.HeaderSize = sizeof(gSystemTable);
  // Keeps a copy, so the vendor pointer does not depend on how long the caller's options live.
  gFirmwareVendor = Options.FirmwareVendor;
  gSystemTable.FirmwareVendor = gFirmwareVendor.data();
  gSystemTable.FirmwareRevision = Options.FirmwareRevision;

  // Both builders read the revision stored above, and would copy zero if they ran before it.
  BuildBootServices();
  BuildRuntimeServices();
  gSystemTable.BootServices = &gBootServices;
  gSystemTable.RuntimeServices = &gRuntimeServices;
  // The two service pointers are part of the summed bytes, so they have to be in place first.
  UpdateTableCrc(gSystemTable.Hdr);

  // The tables are completed before they are installed, and what is installed is the address of a
  // global, which stays valid after this function returns.
  if (Options.PiTables) {
    BuildHobList();
    BuildDxeServices();
    EFI_GUID HobGuid = gEfiHobListGuid;
    EFI_GUID DxeGuid = gEfiDxeServicesTableGuid;
    Bs::InstallConfigurationTable(&HobGuid, &gHobList);
    Bs::InstallConfigurationTable(&DxeGuid, &gDxeServices);
  }

  // The platform's own protocols, which every image may locate.
  DevicePath::Install();
  Collation::Install();
  // HII configuration routing follows the same option as the HOB list and the DXE services.
  Hii::Install(Options.PiTables ? Hii::ConfigRouting::Installed : Hii::ConfigRouting::Absent);
  Decompress::Install();
}

// Usable at any time, but the table reads as zeros before StartPlatform and again after
// ResetPlatform.
EFI_SYSTEM_TABLE *SystemTable() { return &gSystemTable; }
EFI_BOOT_SERVICES *BootServices() { return &gBootServices; }
EFI_RUNTIME_SERVICES *RuntimeServices() { return &gRuntimeServices; }

// Header must be the first member of its table, with HeaderSize already set to the full size,
// because the sum runs over that many bytes from Header's own address. The CRC field lies within
// them and counts as zero, hence the clearing first.
void UpdateTableCrc(EFI_TABLE_HEADER &Header) {
  Header.CRC32 = 0;
  UINT32 Crc = 0;
  Bs::CalculateCrc32(&Header, Header.HeaderSize, &Crc);
  Header.CRC32 = Crc;
}

void ResetPlatform() {
  // Images first (they hold handles and pool), the core's database last.
  Images::Reset();
  Hii::Reset();
  BlockDevice::Reset();
  Network::Reset();
  Pci::Reset();
  Serial::Reset();
  Collation::Reset();
  Decompress::Reset();
  DevicePath::Reset();
  Console::Reset();
  Storage::Reset();
  Runtime::Reset();
  Machine::Reset();
  Core::Reset();
  // Only the system table is wiped here; the other tables are zeroed by their builders when they
  // are next built.
  std::memset(&gSystemTable, 0, sizeof(gSystemTable));
}

// Functions run in reverse order of registration: A then B runs B, then A. Duplicates are kept, so
// one added twice runs twice.
void AtEndOfRun(void (*Function)()) { gAtEnd.push_back(Function); }

[[noreturn]] void EndRun(int ExitCode, const char *Why) {
  if (!gEnding) {
    gEnding = true;
    // Emptiness is tested anew on each turn, so a function may register another and it still runs.
    // Each entry is copied and removed before its call, which keeps a nested push_back or EndRun
    // from disturbing it or running it twice.
    while (!gAtEnd.empty()) {
      auto Function = gAtEnd.back();
      gAtEnd.pop_back();
      Function();
    }
  }
  // _exit does not flush stdio buffers, so output still held there would be lost. Flushing here
  // also puts the run's output ahead of the message below.
  std::fflush(stdout);
  // Null and an empty string both mean that no message is printed.
  if (Why != nullptr && Why[0] != '\0') {
    std::fprintf(stderr, "tessel-run: %s\n", Why);
  }
  std::fflush(stderr);
  // The run may end deep inside an image; nothing above this frame can be
  // unwound or freed in order, so leave without running destructors.
  _exit(ExitCode);
}

}  // namespace Host
