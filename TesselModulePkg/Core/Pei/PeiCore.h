// The early-phase core's own record and the functions its parts call on
// each other: PPI database and services table, HOBs and memory, firmware
// volumes, image loading and the dispatcher.
//
// All state lives in one PEI_DISPATCHER_STATE on the core's stack; modules
// reach it only through the services pointer, which is the address of its
// ServicesPointer field. The core keeps no writable globals, because it runs
// in place from a volume and is later copied from those very bytes.
#pragma once

#include <Uefi.h>
#include <Pi/PiHob.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/CpuIo.h>
#include <Ppi/LoadFile.h>
#include <Ppi/Security2.h>
#include <PeiDepex.h>
#include <PeiFvLib.h>

#define PEI_CORE_SIGNATURE SIGNATURE_32('P', 'e', 'i', 'C')

// State of one file of a volume's dispatch list.
#define PEIM_STATE_NOT_DISPATCHED 0
#define PEIM_STATE_DISPATCHED 1
#define PEIM_STATE_REGISTER_FOR_SHADOW 2
#define PEIM_STATE_SHADOWED 3

// Growth steps of the record's arrays.
#define PEI_PPI_GROWTH 64
#define PEI_CALLBACK_GROWTH 32
#define PEI_DISPATCH_NOTIFY_GROWTH 8
#define PEI_FV_GROWTH 8
#define PEI_TEMP_FILE_GROWTH 32

// Modes of LoadPeimImage.
#define PEIM_LOAD_NORMAL 0
#define PEIM_LOAD_SHADOW 2

// The core's file name, the caller id of its status codes.
#define PEI_CORE_FILE_GUID \
  {0x52C05B14, 0x0B98, 0x496C, {0xBC, 0x3B, 0x04, 0xB5, 0x02, 0x11, 0xD6, 0x80}}
// Type of the data record carried by the core's status codes.
#define PEI_STATUS_CODE_SPECIFIC_DATA_GUID \
  {0x335984BD, 0xE805, 0x409A, {0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6}}
// The memory-allocation HOB that describes the stack in permanent memory.
#define PEI_STACK_HOB_GUID \
  {0x4ED4BF27, 0x4092, 0x42E9, {0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD}}

// Status code values the core reports.
#define PEI_PC_CORE_STARTED 0x03020000u
#define PEI_PC_PEIM_BEGIN 0x03020002u
#define PEI_PC_PEIM_END 0x03020003u
#define PEI_EC_RESET_NOT_AVAILABLE 0x03021000u
#define PEI_EC_DXEIPL_NOT_FOUND 0x03021001u
#define PEI_STATUS_PROGRESS 0x00000001u
#define PEI_STATUS_ERROR_MINOR 0x40000002u
#define PEI_STATUS_ERROR_MAJOR 0x80000002u

// How far a region moved, and in which direction.
typedef struct {
  UINTN Delta;
  BOOLEAN Upward;
} MOVE_DELTA;

// A region of temporary RAM and where it went.
typedef struct {
  UINTN Base;
  UINTN Size;
  UINTN Delta;
  BOOLEAN Upward;
} MOVED_RANGE;

typedef struct {
  EFI_FIRMWARE_VOLUME_HEADER *VolumeHeader;
  EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi; // NULL: the dispatcher skips the volume
  EFI_PEI_FV_HANDLE VolumeHandle;
  UINTN PeimCount;
  UINT8 *PeimState;
  EFI_PEI_FILE_HANDLE *FvFileHandles;
  BOOLEAN Scanned;
  UINT32 AuthenticationStatus;
  // How many leading FvFileHandles came from the volume's a-priori file;
  // AprioriFileCount of the record is this value of the volume dispatched.
  UINTN AprioriCount;
} PEI_VOLUME_RECORD;

// A volume announced before a PPI for its format was installed.
typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
} PEI_UNKNOWN_VOLUME;

struct PEI_DISPATCHER_STATE;

typedef VOID(EFIAPI *PEI_CORE_MAIN)(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                    const EFI_PEI_PPI_DESCRIPTOR *PpiList, PEI_DISPATCHER_STATE *OldRecord);

struct PEI_DISPATCHER_STATE {
  UINTN Signature;
  EFI_PEI_SERVICES *ServicesPointer;

  // PPI database.
  UINTN PpiCount;
  UINTN PpiCapacity;
  UINTN PpiNotifiedCount;
  EFI_PEI_PPI_DESCRIPTOR **PpiDescriptors;
  UINTN CallbackCount;
  UINTN CallbackCapacity;
  EFI_PEI_NOTIFY_DESCRIPTOR **CallbackDescriptors;
  UINTN DispatchNotifyCount;
  UINTN DispatchNotifyCapacity;
  UINTN DispatchNotifyDone;
  EFI_PEI_NOTIFY_DESCRIPTOR **DispatchNotifyDescriptors;

  // Volumes.
  UINTN FvCount;
  UINTN FvCapacity;
  PEI_VOLUME_RECORD *Fv;
  PEI_UNKNOWN_VOLUME *UnknownVolumes;
  UINTN UnknownVolumeCapacity;
  UINTN UnknownVolumeCount;

  // Dispatch position.
  EFI_PEI_FILE_HANDLE *CurrentFileHandles;
  UINTN AprioriFileCount;
  UINTN CurrentFvIndex;
  UINTN CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE DispatchingFile;
  BOOLEAN PeimWaiting;
  BOOLEAN PeimRanThisPass;
  BOOLEAN ResumePass;

  EFI_HOB_HANDOFF_INFO_TABLE *HobList;
  BOOLEAN MemoryInstallPending;
  BOOLEAN PeiMemoryInstalled;
  EFI_PEI_SECURITY2_PPI *SecurityPpi;
  EFI_PEI_SERVICES ServiceTable;
  EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;

  // Permanent memory and the move into it.
  EFI_PHYSICAL_ADDRESS PhysicalMemoryBegin;
  EFI_PHYSICAL_ADDRESS PhysicalMemorySize;
  EFI_PHYSICAL_ADDRESS FreePhysicalMemoryTop;
  MOVE_DELTA HeapDelta;
  MOVE_DELTA StackDelta;
  MOVED_RANGE MemoryPages;
  PEI_CORE_MAIN ShadowedCoreMain;

  PEI_FV_SECTION_CACHE SectionCache;

  UINTN TempFileCapacity;
  EFI_PEI_FILE_HANDLE *TempFileHandles;
  EFI_GUID *TempFileGuid;

  MOVED_RANGE Holes[3];

  // How many volume images are being processed inside one another's
  // notifications; deeper ones wait for the dispatcher, so a volume nested
  // many times over cannot run the stack out.
  UINTN VolumeImageDepth;
};

// ---------------------------------------------------------------------------
// Entry and dispatcher (Dispatcher/).

extern "C" VOID EFIAPI PhaseOneCoreEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                         const EFI_PEI_PPI_DESCRIPTOR *PpiList);
VOID EFIAPI PhaseOneCoreMain(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                             PEI_DISPATCHER_STATE *OldRecord);
// Started by the stack switch on the new stack.
VOID EFIAPI PhaseOneCoreResume(VOID *SecCoreData, VOID *OldRecord);

// The dependency expression of a file against the installed PPIs. Size
// bounds the expression to its section.
BOOLEAN DepexSatisfied(const EFI_PEI_SERVICES **PeiServices, const VOID *Expression, UINTN Size);

EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);

// ---------------------------------------------------------------------------
// Services table and PPI database (Services/).

// The record behind a services pointer; a bad signature is an assertion.
PEI_DISPATCHER_STATE *PeiStateFromServices(const EFI_PEI_SERVICES **PeiServices);
// The services pointer of a record (the address of its ServicesPointer).
const EFI_PEI_SERVICES **PeiServicesOf(PEI_DISPATCHER_STATE *State);

// Fills ServiceTable from the template. KeepCpuIoAndPciCfg keeps the two
// members already in the table (the shadowed copy's re-entry).
VOID PeiInitServiceTable(PEI_DISPATCHER_STATE *State, BOOLEAN KeepCpuIoAndPciCfg);

EFI_STATUS AddPpiDescriptors(PEI_DISPATCHER_STATE *State, const EFI_PEI_PPI_DESCRIPTOR *List, BOOLEAN Single);
EFI_STATUS AddNotifyDescriptors(PEI_DISPATCHER_STATE *State, const EFI_PEI_NOTIFY_DESCRIPTOR *List,
                                BOOLEAN Single);
VOID RunNotifications(PEI_DISPATCHER_STATE *State, UINTN Kind, UINTN FirstPpi, UINTN EndPpi, UINTN FirstNotify,
                      UINTN EndNotify);
VOID RunPendingDispatchNotifications(PEI_DISPATCHER_STATE *State);

// The services, callable directly by the core's other parts.
EFI_STATUS EFIAPI PeiInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EFIAPI PeiReInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS EFIAPI PeiLocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
EFI_STATUS EFIAPI PeiNotifyPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

// Reports a status code with the core's file GUID as caller id; EFI_SUCCESS
// when no status code PPI is there yet.
EFI_STATUS ReportCoreStatus(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
// A progress code carrying Size bytes of Data in a status-code data record.
EFI_STATUS ReportCoreStatusWithData(EFI_STATUS_CODE_VALUE Value, const VOID *Data, UINTN Size);

// ---------------------------------------------------------------------------
// HOBs, memory and the move to permanent memory (Memory/).

// The PHIT at the bottom of the temporary heap; sets State->HobList.
VOID PeiBuildPhit(PEI_DISPATCHER_STATE *State, const EFI_SEC_PEI_HAND_OFF *SecCoreData);
// Appends the HOBs handed over by the phase before (the SEC HOB-data PPI).
EFI_STATUS PeiInstallSecHobData(PEI_DISPATCHER_STATE *State, const EFI_HOB_GENERIC_HEADER *SecHobList);

EFI_STATUS EFIAPI PeiCreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);
EFI_STATUS EFIAPI PeiAllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI PeiAllocatePages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiFreePages(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI PeiInstallPeiMemory(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength);

// Zeroed pool of the core's own; failure is an assertion.
VOID *PeiCoreAllocateZeroPool(PEI_DISPATCHER_STATE *State, UINTN Size);

// Moves stack, heap, pages and IDT into permanent memory. Does not return
// when it moves: the core goes on through PhaseOneCoreMain on the new stack.
VOID SwitchToPermanentMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State);
VOID RelocateHeapPages(PEI_DISPATCHER_STATE *State, BOOLEAN AlreadyMoved);
VOID ConvertMovedPointer(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State, VOID **Slot);
VOID ConvertDescriptorPointers(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State,
                               EFI_PEI_PPI_DESCRIPTOR *Descriptor);
// Re-entry on the new stack (OldRecord given, ShadowedCoreMain NULL):
// converts the record and the HOB list, then, unless on an S3 resume, loads
// the core's own file into memory and enters that copy. Never returns.
VOID PeiReenterFromMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_DISPATCHER_STATE *State);

// ---------------------------------------------------------------------------
// Firmware volumes (FvServices/).

#define PEI_FV_PPI_INSTANCE_SIGNATURE SIGNATURE_32('P', 'F', 'W', 'V')

typedef struct {
  UINTN Signature;
  BOOLEAN IsFfs3;
  EFI_PEI_FIRMWARE_VOLUME_PPI Ppi;
} PEI_FV_PPI_INSTANCE;

// TRUE for a volume PPI of the core's own kind (signature and revision).
BOOLEAN PeiIsCoreVolumePpi(const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi);

// First entry: installs the FFS2 and FFS3 volume PPIs, records the boot
// volume and registers the FV info notifications.
VOID PeiInstallVolumePpis(PEI_DISPATCHER_STATE *State);
VOID PeiInitializeBootVolume(PEI_DISPATCHER_STATE *State, const EFI_SEC_PEI_HAND_OFF *SecCoreData);
VOID PeiRegisterVolumeNotifications(PEI_DISPATCHER_STATE *State);
// Shadowed copy: replaces both volume PPIs with this copy's instances and
// points the volume records at them.
VOID PeiReinstallVolumePpis(PEI_DISPATCHER_STATE *State);

PEI_VOLUME_RECORD *PeiVolumeRecordOfHandle(PEI_DISPATCHER_STATE *State, EFI_PEI_FV_HANDLE VolumeHandle);
// The innermost known volume whose range contains the file.
PEI_VOLUME_RECORD *PeiVolumeRecordOfFile(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle);

// A section of a file in the volume of record Index, with the size of its
// data; the status includes the volume's. A PPI not of the core's kind only
// answers instance 0 through FindSectionByType, the status is then the
// record's and the size comes from the section header before the data.
EFI_STATUS FwVolFindSectionOfRecord(PEI_DISPATCHER_STATE *State, UINTN Index, EFI_SECTION_TYPE SectionType,
                                    UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                    UINTN *SectionSize, UINT32 *AuthenticationStatus);

EFI_STATUS ProcessFvFile(PEI_DISPATCHER_STATE *State, PEI_VOLUME_RECORD *ParentVolume,
                         EFI_PEI_FILE_HANDLE FileHandle);

// The file services of the services table.
EFI_STATUS EFIAPI PeiFfsFindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle);
EFI_STATUS EFIAPI PeiFfsFindNextFile(const EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsFindSectionData(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFI_STATUS EFIAPI PeiFfsFindSectionData3(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                         VOID **SectionData, UINT32 *AuthenticationStatus);
EFI_STATUS EFIAPI PeiFfsFindFileByName(const EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);

// ---------------------------------------------------------------------------
// Image loading (Image/).

// First entry: the dispatch notification that remembers the security PPI.
VOID PeiRegisterSecurityNotify(PEI_DISPATCHER_STATE *State);
// Installs the core's load-file PPI and remembers its descriptor.
VOID PeiInstallLoadFilePpi(PEI_DISPATCHER_STATE *State);
// Shadowed copy: replaces the load-file PPI with this copy's.
VOID PeiReinstallLoadFilePpi(PEI_DISPATCHER_STATE *State);

EFI_STATUS LoadPeimImage(PEI_DISPATCHER_STATE *State, EFI_PEI_FILE_HANDLE FileHandle, UINTN Mode,
                         EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);
// EFI_SECURITY_VIOLATION keeps the file from running; EFI_NOT_FOUND (no
// security PPI, image not refused) lets it run.
EFI_STATUS CheckImageAuthentication(PEI_DISPATCHER_STATE *State, UINT32 AuthenticationStatus,
                                    EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE FileHandle);
