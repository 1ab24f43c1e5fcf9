// Image formats of the PE/COFF standard (the DOS stub header, PE32 and PE32+
// headers, the section table, data directories, base relocations, the debug
// directory with its CodeView records and the resource directory), and the
// TE header of the PI standard, which replaces the DOS and PE headers of an
// image by a 40-byte header of its own.
//
// Images are read from outside bytes: code reads these structures from a
// copy or through the unaligned accessors, never through a pointer into an
// image at an arbitrary offset.
#pragma once

#include <Base.h>

// ---------------------------------------------------------------------------
// Machines and subsystems.

#define IMAGE_FILE_MACHINE_I386 0x014C
#define IMAGE_FILE_MACHINE_EBC 0x0EBC
#define IMAGE_FILE_MACHINE_X64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xAA64

#define EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION 10
#define EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER 12

// ---------------------------------------------------------------------------
// The DOS stub header: only its signature and the offset of the PE header
// matter to a loader.

#define EFI_IMAGE_DOS_SIGNATURE SIGNATURE_16('M', 'Z')

typedef struct {
  UINT16 e_magic;
  UINT16 e_cblp;
  UINT16 e_cp;
  UINT16 e_crlc;
  UINT16 e_cparhdr;
  UINT16 e_minalloc;
  UINT16 e_maxalloc;
  UINT16 e_ss;
  UINT16 e_sp;
  UINT16 e_csum;
  UINT16 e_ip;
  UINT16 e_cs;
  UINT16 e_lfarlc;
  UINT16 e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid;
  UINT16 e_oeminfo;
  UINT16 e_res2[10];
  UINT32 e_lfanew;
} EFI_IMAGE_DOS_HEADER;

// ---------------------------------------------------------------------------
// PE signature, file header and optional headers.

#define EFI_IMAGE_NT_SIGNATURE SIGNATURE_32('P', 'E', '\0', '\0')

typedef struct {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
} EFI_IMAGE_FILE_HEADER;

// Characteristics.
#define EFI_IMAGE_FILE_RELOCS_STRIPPED 0x0001
#define EFI_IMAGE_FILE_EXECUTABLE_IMAGE 0x0002
#define EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE 0x0020
#define EFI_IMAGE_FILE_32BIT_MACHINE 0x0100
#define EFI_IMAGE_FILE_DLL 0x2000

typedef struct {
  UINT32 VirtualAddress;
  UINT32 Size;
} EFI_IMAGE_DATA_DIRECTORY;

#define EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES 16

// Data directory indexes.
#define EFI_IMAGE_DIRECTORY_ENTRY_EXPORT 0
#define EFI_IMAGE_DIRECTORY_ENTRY_IMPORT 1
#define EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE 2
#define EFI_IMAGE_DIRECTORY_ENTRY_EXCEPTION 3
#define EFI_IMAGE_DIRECTORY_ENTRY_SECURITY 4
#define EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC 5
#define EFI_IMAGE_DIRECTORY_ENTRY_DEBUG 6

#define EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x010B
#define EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x020B

typedef struct {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER32;

typedef struct {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
} EFI_IMAGE_OPTIONAL_HEADER64;

// The optional header without its data directories.
#define EFI_IMAGE_OPTIONAL_HEADER32_FIXED_SIZE 96
#define EFI_IMAGE_OPTIONAL_HEADER64_FIXED_SIZE 112

typedef struct {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER32 OptionalHeader;
} EFI_IMAGE_NT_HEADERS32;

typedef struct {
  UINT32 Signature;
  EFI_IMAGE_FILE_HEADER FileHeader;
  EFI_IMAGE_OPTIONAL_HEADER64 OptionalHeader;
} EFI_IMAGE_NT_HEADERS64;

// ---------------------------------------------------------------------------
// Section table.

#define EFI_IMAGE_SIZEOF_SHORT_NAME 8

typedef struct {
  UINT8 Name[EFI_IMAGE_SIZEOF_SHORT_NAME];
  union {
    UINT32 PhysicalAddress;
    UINT32 VirtualSize;
  } Misc;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
} EFI_IMAGE_SECTION_HEADER;

#define EFI_IMAGE_SCN_CNT_CODE 0x00000020
#define EFI_IMAGE_SCN_CNT_INITIALIZED_DATA 0x00000040
#define EFI_IMAGE_SCN_CNT_UNINITIALIZED_DATA 0x00000080
#define EFI_IMAGE_SCN_MEM_DISCARDABLE 0x02000000
#define EFI_IMAGE_SCN_MEM_EXECUTE 0x20000000
#define EFI_IMAGE_SCN_MEM_READ 0x40000000
#define EFI_IMAGE_SCN_MEM_WRITE 0x80000000

// ---------------------------------------------------------------------------
// Base relocations: blocks of {page RVA, block size} followed by 16-bit
// entries, type in the high 4 bits and the offset in the page below.

typedef struct {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;
} EFI_IMAGE_BASE_RELOCATION;

#define EFI_IMAGE_REL_BASED_ABSOLUTE 0
#define EFI_IMAGE_REL_BASED_HIGH 1
#define EFI_IMAGE_REL_BASED_LOW 2
#define EFI_IMAGE_REL_BASED_HIGHLOW 3
#define EFI_IMAGE_REL_BASED_HIGHADJ 4
#define EFI_IMAGE_REL_BASED_DIR64 10

// ---------------------------------------------------------------------------
// Debug directory and CodeView records.

typedef struct {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;
  UINT32 FileOffset;
} EFI_IMAGE_DEBUG_DIRECTORY_ENTRY;

#define EFI_IMAGE_DEBUG_TYPE_CODEVIEW 2

#define CODEVIEW_SIGNATURE_NB10 SIGNATURE_32('N', 'B', '1', '0')
#define CODEVIEW_SIGNATURE_RSDS SIGNATURE_32('R', 'S', 'D', 'S')
#define CODEVIEW_SIGNATURE_MTOC SIGNATURE_32('M', 'T', 'O', 'C')

// Each header is followed by the NUL-terminated path of the symbol file.
typedef struct {
  UINT32 Signature;
  UINT32 Offset;
  UINT32 TimeDateStamp;
  UINT32 Age;
} EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY;

typedef struct {
  UINT32 Signature;
  UINT8 Guid[16];
  UINT32 Age;
} EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY;

typedef struct {
  UINT32 Signature;
  UINT8 MachOUuid[16];
} EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY;

// ---------------------------------------------------------------------------
// Resource directory: a tree of directories whose entries name either a
// subdirectory or a data entry, by offsets from the directory's start.

typedef struct {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 NumberOfNamedEntries;
  UINT16 NumberOfIdEntries;
} EFI_IMAGE_RESOURCE_DIRECTORY;

// Bit 31 of Name: the low bits are the offset of a directory string. Bit 31
// of OffsetToData: the low bits are the offset of a subdirectory, else of a
// data entry.
typedef struct {
  UINT32 Name;
  UINT32 OffsetToData;
} EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY;

#define EFI_IMAGE_RESOURCE_NAME_IS_STRING 0x80000000u
#define EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY 0x80000000u

// Followed by Length UTF-16 code units, not terminated.
typedef struct {
  UINT16 Length;
} EFI_IMAGE_RESOURCE_DIRECTORY_STRING;

typedef struct {
  UINT32 OffsetToData; // an RVA, not an offset in the directory
  UINT32 Size;
  UINT32 CodePage;
  UINT32 Reserved;
} EFI_IMAGE_RESOURCE_DATA_ENTRY;

// ---------------------------------------------------------------------------
// TE: the headers of a PE image up to its section table (StrippedSize bytes)
// replaced by this one. RVAs and file offsets inside keep the values of the
// original image, so a TE image's bytes lie StrippedSize - 40 lower than its
// RVAs say.

#define EFI_TE_IMAGE_HEADER_SIGNATURE SIGNATURE_16('V', 'Z')

#define EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC 0
#define EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG 1

typedef struct {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];
} EFI_TE_IMAGE_HEADER;

// ---------------------------------------------------------------------------
// Layouts, identical in the 32-bit and 64-bit builds.

static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);
static_assert(OFFSET_OF(EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C);
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);
static_assert(OFFSET_OF(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16);
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == EFI_IMAGE_OPTIONAL_HEADER32_FIXED_SIZE);
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == EFI_IMAGE_OPTIONAL_HEADER64_FIXED_SIZE);
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS32, OptionalHeader) == 24);
static_assert(OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader) == 24);
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);
static_assert(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(OFFSET_OF(EFI_IMAGE_SECTION_HEADER, Characteristics) == 36);
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8);
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);
static_assert(OFFSET_OF(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 12);
static_assert(OFFSET_OF(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset) == 24);
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY) == 16);
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) == 24);
static_assert(sizeof(EFI_IMAGE_DEBUG_CODEVIEW_MTOC_ENTRY) == 20);
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY) == 16);
static_assert(sizeof(EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY) == 8);
static_assert(sizeof(EFI_IMAGE_RESOURCE_DATA_ENTRY) == 16);
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(OFFSET_OF(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(OFFSET_OF(EFI_TE_IMAGE_HEADER, BaseOfCode) == 12);
static_assert(OFFSET_OF(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(OFFSET_OF(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);
