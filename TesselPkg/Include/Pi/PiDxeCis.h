// The DXE services table of the PI standard: global coherency domain
// (memory and I/O space) and dispatcher services of the driver-phase core.
#pragma once

#include <Uefi/UefiSpec.h>

// The number is laid out for a little-endian machine: its low byte 0x44 is 'D', the next 0x58 is
// 'X', so the eight bytes read as the text when seen in memory order.
#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL  // "DXE_SERV"
#define DXE_SPECIFICATION_MAJOR_REVISION 1
#define DXE_SPECIFICATION_MINOR_REVISION 70
// The major number fills the upper 16 bits and the minor number the lower 16, so 1 and 70 give
// 0x00010046. Revisions built this way compare correctly as plain integers.
#define DXE_SERVICES_REVISION ((DXE_SPECIFICATION_MAJOR_REVISION << 16) | (DXE_SPECIFICATION_MINOR_REVISION))

// The fixed UINT32 base makes the enum four bytes wide whatever the compiler would choose, which
// the descriptor layouts and the service signatures below rely on. Values count up from 0, so a
// new type inserted in the middle would renumber those after it and break callers built against
// the old order.
typedef enum : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  // The bound for range checks, not a memory type: with seven types numbered 0 to 6 it is 7, and a
  // valid type is below it.
  EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;

typedef enum : UINT32 {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum
} EFI_GCD_IO_TYPE;

// The two top-down searches come after EfiGcdAllocateAddress, as 3 and 4, so the direction of a
// search cannot be told by comparing with one bound; test the values by name.
typedef enum : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
} EFI_GCD_ALLOCATE_TYPE;

// One range of the memory space map, covering BaseAddress up to but not including BaseAddress +
// Length. Capabilities are the attributes the range could take, Attributes those currently set, so
// the second should be a subset of the first.
typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;
// The two sizes are for 8-byte and 4-byte pointers. With 8-byte pointers the type at offset 32 is
// followed by 4 bytes of padding, and the handles at 40 and 48 end at 56. With 4-byte pointers the
// handles end at 44, and the 8-byte alignment of UINT64 rounds that up to 48.
EFI_SIZE(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, 56, 48);

// The I/O counterpart of the memory descriptor. It has no capability or attribute words, so the
// type follows Length directly at offset 16.
typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_IO_SPACE_DESCRIPTOR;
EFI_SIZE(EFI_GCD_IO_SPACE_DESCRIPTOR, 40, 32);

// Adding a range makes it known to the map, and allocating then gives it an owner; the two steps
// have separate undo calls, remove for add and free for allocate.
typedef EFI_STATUS(EFIAPI *EFI_ADD_MEMORY_SPACE)(IN EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                 IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 IN UINT64 Length, IN UINT64 Capabilities);
// Alignment is a power of two given as its exponent: 12 asks for a 4 KiB boundary, 0 for none.
// BaseAddress carries the wanted address or upper limit in for the modes that need one, and the
// chosen address out.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      IN EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                      IN UINTN Alignment, IN UINT64 Length,
                                                      IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                      IN EFI_HANDLE ImageHandle,
                                                      IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_FREE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                  IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                    IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(
    IN EFI_PHYSICAL_ADDRESS BaseAddress, OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            IN UINT64 Length,
                                                            IN UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(
    IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length, IN UINT64 Capabilities);
// The service allocates the array and hands it over through MemorySpaceMap with its length in
// NumberOfDescriptors; the caller releases it with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(
    OUT UINTN *NumberOfDescriptors, OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_ADD_IO_SPACE)(IN EFI_GCD_IO_TYPE GcdIoType,
                                             IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                             IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_IO_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                  IN EFI_GCD_IO_TYPE GcdIoType,
                                                  IN UINTN Alignment, IN UINT64 Length,
                                                  IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                  IN EFI_HANDLE ImageHandle,
                                                  IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_FREE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                              IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                        OUT EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_MAP)(OUT UINTN *NumberOfDescriptors,
                                                 OUT EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);
// Clears the schedule-on-request state of one file, named by its volume handle and file GUID, so
// that a later Dispatch call can consider it.
typedef EFI_STATUS(EFIAPI *EFI_SCHEDULE)(IN EFI_HANDLE FirmwareVolumeHandle,
                                         IN CONST EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_TRUST)(IN EFI_HANDLE FirmwareVolumeHandle,
                                      IN CONST EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(IN CONST VOID *FirmwareVolumeHeader,
                                                        IN UINTN Size,
                                                        OUT EFI_HANDLE *FirmwareVolumeHandle);

// The order of the members is the binary interface: callers reach a service by its offset, so
// members must not be moved or removed. SetMemorySpaceCapabilities is the last slot, at 24 + 17 *
// 8 = 160 with 8-byte pointers, and not next to SetMemorySpaceAttributes.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
} DXE_SERVICES;
// A 24-byte header plus 18 pointers gives 168 or 96 bytes. This catches an added or dropped slot
// but not two swapped ones, because the size stays the same.
EFI_SIZE(DXE_SERVICES, 24 + 18 * 8, 24 + 18 * 4);

typedef DXE_SERVICES EFI_DXE_SERVICES;
