// Early-phase services: the PEI services table, PPI and notification
// descriptors, the firmware-volume PPI with its file and volume information,
// the FV info PPIs and the hand-off record from the phase before.
#pragma once

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiHob.h>
#include <Uefi/UefiMultiPhase.h>

// Both handle types are VOID *, so the compiler accepts a file handle where a volume handle is
// meant. Check the argument order by hand.
typedef VOID *EFI_PEI_FV_HANDLE;
typedef VOID *EFI_PEI_FILE_HANDLE;
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// The header of a variable-length record: the data starts HeaderSize bytes from its beginning, and
// Size counts those data bytes without the header.
typedef struct {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;
EFI_SIZE(EFI_STATUS_CODE_DATA, 20, 20);

typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;
// This and the next type are only declared here, because the services table holds just pointers to
// them. Ppi/CpuIo.h completes them and includes this header, so including it from here would make
// a cycle.
typedef struct _EFI_PEI_CPU_IO_PPI EFI_PEI_CPU_IO_PPI;
typedef struct _EFI_PEI_PCI_CFG2_PPI EFI_PEI_PCI_CFG2_PPI;

#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040
// A mask, the callback bit 0x20 together with the dispatch bit 0x40; testing against it tells a
// notification descriptor from a PPI descriptor.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060
// Set on the last real entry of a descriptor array, not on an empty entry behind it. A list of one
// PPI therefore has the flags 0x80000010, and without this bit a reader would run past the array.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;
// Flags is a UINTN, so it widens with the pointers and the three members have no padding: 3 * 8 or
// 3 * 4 bytes.
EFI_SIZE(EFI_PEI_PPI_DESCRIPTOR, 24, 12);
EFI_LAYOUT(EFI_PEI_PPI_DESCRIPTOR, Guid, 8, 4);
EFI_LAYOUT(EFI_PEI_PPI_DESCRIPTOR, Ppi, 16, 8);

// Ppi is the interface whose installation triggered the call, and NotifyDescriptor is the entry
// that asked for it, so one function can serve several descriptors and tell them apart by Guid.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// Has the same shape as the PPI descriptor, with the function where that one has the interface
// pointer. Only the bits in Flags show which of the two an entry is.
struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
EFI_SIZE(EFI_PEI_NOTIFY_DESCRIPTOR, 24, 12);
EFI_LAYOUT(EFI_PEI_NOTIFY_DESCRIPTOR, Notify, 16, 8);

// File and volume information.
typedef struct {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
} EFI_FV_FILE_INFO;
// With 8-byte pointers BufferSize ends at 36 and the structure is padded to 40; with 4-byte
// pointers it ends at 32 and needs no padding.
EFI_SIZE(EFI_FV_FILE_INFO, 40, 32);
EFI_LAYOUT(EFI_FV_FILE_INFO, FileAttributes, 20, 20);
EFI_LAYOUT(EFI_FV_FILE_INFO, Buffer, 24, 24);
EFI_LAYOUT(EFI_FV_FILE_INFO, BufferSize, 32, 28);

// Extends EFI_FV_FILE_INFO at its end, so the shared members keep their offsets. With 8-byte
// pointers the new member falls into the old padding and the size stays 40, but with 4-byte
// pointers it grows from 32 to 36. A buffer of the shorter type must not be passed where this one
// is expected, even though it happens to fit on 64-bit builds.
typedef struct {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  UINT32 AuthenticationStatus;
} EFI_FV_FILE_INFO2;
EFI_SIZE(EFI_FV_FILE_INFO2, 40, 36);
EFI_LAYOUT(EFI_FV_FILE_INFO2, AuthenticationStatus, 36, 32);

// The low five bits hold the alignment as a power-of-two exponent, so 12 means 4096 bytes. Mask
// them out before use, because the flags below share the word.
#define EFI_FV_FILE_ATTRIB_ALIGNMENT 0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED 0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED 0x00000200

typedef struct {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  VOID *FvStart;
  UINT64 FvSize;
} EFI_FV_INFO;
EFI_LAYOUT(EFI_FV_INFO, FvFormat, 4, 4);
EFI_LAYOUT(EFI_FV_INFO, FvName, 20, 20);
// The 4-byte attributes and two 16-byte GUIDs end at 36. An 8-byte pointer has to move up to 40,
// while a 4-byte one can stay at 36, and FvSize then falls on an 8-byte boundary in both cases.
EFI_LAYOUT(EFI_FV_INFO, FvStart, 40, 36);
EFI_LAYOUT(EFI_FV_INFO, FvSize, 48, 40);
EFI_SIZE(EFI_FV_INFO, 56, 48);

// The firmware-volume PPI, one per file-system format GUID.
typedef struct _EFI_PEI_FIRMWARE_VOLUME_PPI EFI_PEI_FIRMWARE_VOLUME_PPI;

#define EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE SIGNATURE_32('P', 'F', 'V', 'P')
#define EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION 0x00010030

// Turns a volume in memory into the handle that the other functions of this interface take, so it
// comes first for a new volume.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_PROCESS_FV)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer,
                                                  UINTN BufferSize, EFI_PEI_FV_HANDLE *FvHandle);
// FileHandle is read as well as written: a NULL handle starts at the beginning of the volume, and
// the handle of the last file found continues behind it. Initialize it before the first call.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_FILE_TYPE)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
// FvHandle is passed by address here, unlike in the type search, so that the volume in which the
// file was found can be reported back.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_FILE_NAME)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      const EFI_GUID *FileName, EFI_PEI_FV_HANDLE *FvHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_FILE_INFO)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_FILE_INFO2)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_INFO)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_SECTION)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                    EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                                    VOID **SectionData);
// SearchInstance counts matching sections from 0, which lets a caller reach the second and later
// ones; the shorter form above has no such index.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_SECTION2)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                     UINT32 *AuthenticationStatus);

// Every function takes the interface itself as its first argument, so an implementation can reach
// data kept beside its copy. The signature and revision stand behind the eight pointers, at 64 or
// 32, and not in front as in the tables that begin with EFI_TABLE_HEADER.
struct _EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_PEI_FV_PROCESS_FV ProcessVolume;
  EFI_PEI_FV_FIND_FILE_TYPE FindFileByType;
  EFI_PEI_FV_FIND_FILE_NAME FindFileByName;
  EFI_PEI_FV_GET_FILE_INFO GetFileInfo;
  EFI_PEI_FV_GET_INFO GetVolumeInfo;
  EFI_PEI_FV_FIND_SECTION FindSectionByType;
  EFI_PEI_FV_GET_FILE_INFO2 GetFileInfo2;
  EFI_PEI_FV_FIND_SECTION2 FindSectionByType2;
  UINT32 Signature;
  UINT32 Revision;
};
EFI_SIZE(EFI_PEI_FIRMWARE_VOLUME_PPI, 72, 40);
EFI_LAYOUT(EFI_PEI_FIRMWARE_VOLUME_PPI, FindSectionByType2, 56, 28);
EFI_LAYOUT(EFI_PEI_FIRMWARE_VOLUME_PPI, Signature, 64, 32);

// FV info PPIs: a volume announced to the core.
typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  // The following pointer needs 8-byte alignment on 64-bit builds, which leaves a gap of 4 bytes
  // after this member; on 32-bit builds there is none.
  UINT32 FvInfoSize;
  // This and the next member name the volume and file that this volume was extracted from; both
  // are NULL for a volume that is not nested in another.
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
} EFI_PEI_FIRMWARE_VOLUME_INFO_PPI;
EFI_SIZE(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, 48, 32);
EFI_LAYOUT(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, FvInfoSize, 24, 20);
EFI_LAYOUT(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFvName, 32, 24);
EFI_LAYOUT(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName, 40, 28);

// Repeats the members of the first version at the same offsets and adds the status at the end,
// where 4 bytes of trailing padding bring the 64-bit size to 56. The two versions are published
// under different GUIDs, so the GUID tells whether the last member may be read.
typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
  UINT32 AuthenticationStatus;
} EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI;
EFI_SIZE(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, 56, 36);
EFI_LAYOUT(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, AuthenticationStatus, 48, 32);

// The hand-off record from the phase before; read only.
typedef struct {
  // The pointer behind this 16-bit member starts at 8 or 4, so 6 or 2 bytes of padding follow it.
  UINT16 DataSize;
  VOID *BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  VOID *TemporaryRamBase;
  UINTN TemporaryRamSize;
  // The part of the temporary memory that the early phase may use for its own data; it must not
  // overlap the stack described by the last two members.
  VOID *PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  VOID *StackBase;
  UINTN StackSize;
} EFI_SEC_PEI_HAND_OFF;
EFI_SIZE(EFI_SEC_PEI_HAND_OFF, 72, 36);
EFI_LAYOUT(EFI_SEC_PEI_HAND_OFF, BootFirmwareVolumeBase, 8, 4);
EFI_LAYOUT(EFI_SEC_PEI_HAND_OFF, StackSize, 64, 32);

// The services table.
#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL
// Major number 1 in the upper half and minor number 60 (0x3C) in the lower half.
#define PEI_SERVICES_REVISION 0x0001003C

// PeiServices is a pointer to the table pointer, here and in most services below. Reading through
// it at the time of a call finds the current table even if the pointer has been changed since.
// PpiList is an array that ends at the entry carrying EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST.
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts the interfaces with the same GUID from 0; raising it until the service returns
// EFI_NOT_FOUND visits them in turn.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
// Length covers the whole block with its header, not just the payload. A GUID block with 16 bytes
// of data needs 24 + 16 = 40.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
// Volumes are walked by index, whereas the file search below continues from the handle left by the
// previous call. Only the file search needs its handle initialized.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE *VolumeHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                                        EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(const EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(const EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
// Pages counts units of 4 KiB, so 3 asks for 12288 bytes. The result is a physical address of 64
// bits even on 32-bit builds and has to be cast before use as a pointer.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
// The table has FreePages but no matching call for pool, so pool memory taken here cannot be given
// back one buffer at a time.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// The size comes before the value, the reverse of the C library's memset. Clearing 16 bytes is
// SetMem(Buffer, 16, 0); with the last two swapped it would write nothing, and the compiler would
// not object.
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(const EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, const EFI_GUID *CallerId,
                                                       const EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(const EFI_PEI_SERVICES **PeiServices);
// This and the next five services, up to the shadow registration, lack the PeiServices argument
// that most others start with. VolumeHandle is also passed by value, unlike in the interface's own
// search by name, so it returns no volume.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(const EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
// Asks for the calling module to be run again from permanent memory. Its entry point is therefore
// entered twice; EFI_SUCCESS marks the first registration and EFI_ALREADY_STARTED the second pass.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(const EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                           UINT32 *AuthenticationStatus);
// Returns nothing, so a caller cannot learn of a failure from a status as with the older form, but
// it can choose the kind of reset and pass data along.
typedef VOID(EFIAPI *EFI_PEI_RESET2_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                            VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FREE_PAGES)(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                               UINTN Pages);

// As in the DXE table, the position of a member is its contract with modules built separately. New
// members belong at the end, together with a matching change to the checks below.
struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // This and the next member point to interface structures, not functions. They take up
  // pointer-sized slots like the rest, so the offsets behind them follow the same count.
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  EFI_PEI_FREE_PAGES FreePages;
};
// The last slot starts at 240 or 132, so one more pointer gives 248 (0xF8) or 136 (0x88).
EFI_SIZE(EFI_PEI_SERVICES, 0xF8, 0x88);
EFI_LAYOUT(EFI_PEI_SERVICES, InstallPpi, 24, 24);
EFI_LAYOUT(EFI_PEI_SERVICES, FfsFindNextVolume, 88, 56);
// 24 + 18 * 8 = 168 and 24 + 18 * 4 = 96. Checks at several points of the table narrow down where
// a slot was added or lost, which the total size alone would not show.
EFI_LAYOUT(EFI_PEI_SERVICES, CpuIo, 168, 96);
EFI_LAYOUT(EFI_PEI_SERVICES, FfsFindFileByName, 184, 104);
EFI_LAYOUT(EFI_PEI_SERVICES, FreePages, 240, 132);

// The entry point of an early-phase module.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices);

// GUIDs the walker and its callers name.
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID \
  {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}}
// Differs from the format above mainly in allowing files of 16 MiB and more, whose size does not
// fit the 24-bit field. Like the other GUIDs here it is a brace initializer, so code that needs
// its address must first define an object with it.
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}}
#define EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID \
  {0x49EDB1C1, 0xBF21, 0x4761, {0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39}}
#define EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID \
  {0xEA7CA24B, 0xDED5, 0x4DAD, {0xA3, 0x89, 0xBF, 0x82, 0x7E, 0x8F, 0x9B, 0x38}}
// Names the file whose contents are an array of module GUIDs to be dispatched ahead of the others,
// in the order listed.
#define PEI_APRIORI_FILE_NAME_GUID \
  {0x1B45CC0A, 0x156A, 0x428A, {0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}}
#define EFI_PEI_DECOMPRESS_PPI_GUID \
  {0x1A36E4E7, 0xFAB6, 0x476A, {0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7}}
