// Hand-off block (HOB) layouts of the PI standard: the generic header, the
// phase hand-off information table, memory allocations and resources,
// GUID extensions, firmware volumes, the CPU and pool HOBs.
#pragma once

#include <Uefi/UefiMultiPhase.h>

// The numbers have gaps (0x0008, 0x000A and 0x000B have no name here), so code walking the list
// should step over a type it does not know by its length instead of treating it as an error.
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_FV2 0x0009
#define EFI_HOB_TYPE_FV3 0x000C
// Marks a block whose contents are to be ignored. Its HobLength still counts, since the walk needs
// it to reach the next block.
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

// HobLength includes this header, and blocks start on 8-byte boundaries. As the field is 16 bits
// wide, the longest block that is a multiple of 8 is 0xFFF8 bytes.
typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

typedef UINT32 EFI_BOOT_MODE;
#define BOOT_WITH_FULL_CONFIGURATION 0x00
#define BOOT_ON_S3_RESUME 0x11

// The first block of the list. The part still free for allocation lies between EfiFreeMemoryBottom
// and EfiFreeMemoryTop, inside the wider range from EfiMemoryBottom to EfiMemoryTop.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
// 8 bytes of header, 4 of Version and 4 of BootMode put the first address at 16 without padding.
// Widening EFI_BOOT_MODE would move the addresses.
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16);

// The payload follows directly behind these 24 bytes, and Name says how to read it. HobLength - 24
// is the room for it, which may include padding: 5 bytes of data in a block rounded up to 32 show
// as 8.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

typedef struct {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Spells out the padding that would follow the 4-byte type, so the header is 40 bytes for 32-bit
  // and 64-bit builds alike.
  UINT8 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);
static_assert(offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryBaseAddress) == 24);
static_assert(offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryType) == 40);

// Resource descriptors.
typedef UINT32 EFI_RESOURCE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY 0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO 0x00000001
#define EFI_RESOURCE_IO 0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE 0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT 0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED 0x00000005
#define EFI_RESOURCE_IO_RESERVED 0x00000006

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
// These are independent bits joined with OR, unlike the resource types above, which are plain
// numbers. Present, initialized and tested memory with the four cache modes below is 0x7 | 0x3C00
// = 0x3C07.
#define EFI_RESOURCE_ATTRIBUTE_PRESENT 0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED 0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED 0x00000004
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE 0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE 0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE 0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE 0x00002000

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);

// Firmware volumes known to the next phase.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
} EFI_HOB_FIRMWARE_VOLUME;
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
} EFI_HOB_FIRMWARE_VOLUME2;
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);

// The BOOLEAN ends at offset 29 and a GUID needs 4-byte alignment, so 3 bytes of padding precede
// FvName at 32. The first three members match the two shorter volume blocks.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
} EFI_HOB_FIRMWARE_VOLUME3;
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);
static_assert(offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32);

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  // An address width in bits, not a size in bytes: 36 means 2^36 bytes, or 64 GiB.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
} EFI_HOB_CPU;
static_assert(sizeof(EFI_HOB_CPU) == 16);

// The allocated bytes follow the header, so a pool block's usable size is HobLength - 8 and the
// 16-bit length limits one allocation to less than 64 KiB.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
} EFI_HOB_MEMORY_POOL;

// A cursor over the list, viewed as whichever HOB it points at.
typedef union {
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_HANDOFF_INFO_TABLE *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION *MemoryAllocation;
  EFI_HOB_RESOURCE_DESCRIPTOR *ResourceDescriptor;
  EFI_HOB_GUID_TYPE *Guid;
  EFI_HOB_FIRMWARE_VOLUME *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2 *FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3 *FirmwareVolume3;
  EFI_HOB_CPU *Cpu;
  EFI_HOB_MEMORY_POOL *Pool;
  // Gives byte-wise pointer arithmetic; adding a length to one of the typed pointers would scale
  // it by the size of that structure.
  UINT8 *Raw;
} EFI_PEI_HOB_POINTERS;

#define GET_HOB_TYPE(Hob) ((Hob).Header->HobType)
#define GET_HOB_LENGTH(Hob) ((Hob).Header->HobLength)
// Uses its argument twice, so pass a plain variable. A block at 0x1000 with length 0x38 leads to
// 0x1038; a length of 0 would lead back to the same block and the walk would not end.
#define GET_NEXT_HOB(Hob) ((VOID *)((Hob).Raw + GET_HOB_LENGTH(Hob)))
// Test this before stepping on: the end block is a real header that can be read, but nothing valid
// follows it.
#define END_OF_HOB_LIST(Hob) (GET_HOB_TYPE(Hob) == EFI_HOB_TYPE_END_OF_HOB_LIST)
