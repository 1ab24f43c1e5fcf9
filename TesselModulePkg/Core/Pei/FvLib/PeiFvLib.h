// Firmware volume walker of the early-phase core: volume header checks, the
// file walk of both file-system formats, section search through
// encapsulations and the a-priori list. Pure reading of the volume format:
// the core's PPIs and services over it live in FvServices/.
//
// Every function reads only inside the volume whose header PeiFvCheckVolume
// accepted, and only inside the file or section that holds the data.
#pragma once

#include <Uefi.h>
#include <Pi/PiDependency.h>
#include <Pi/PiPeiCis.h>

#include <Library/ByteReader.h>

// Accepts a volume only when its header, block map and extended header lie
// inside both BufferSize and FvLength. EFI_VOLUME_CORRUPTED otherwise.
EFI_STATUS PeiFvCheckVolume(const VOID *Buffer, UINT64 BufferSize);

BOOLEAN PeiFvGuidEqual(const EFI_GUID *A, const EFI_GUID *B);
BOOLEAN PeiFvIsFfs3(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader);

// Offset of the first file: behind the extended header when there is one,
// aligned up to 8.
UINT64 PeiFvFirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader);

// Walks the files of a checked volume. A NULL *FileHandle (or a name) starts
// at the first file. SearchType 0xFF takes PEIMs, combined modules and volume
// images; 0 takes every type but pads. A corrupt file (bad checksum, a size
// beyond the volume) ends the walk with EFI_VOLUME_CORRUPTED.
EFI_STATUS WalkFfsFiles(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, const EFI_GUID *FileName,
                        EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle);

// Size of a file whose header lies in the volume, 0 when it is inconsistent.
UINT64 PeiFvFileSize(const EFI_FFS_FILE_HEADER *File);
UINT32 PeiFvFileHeaderSize(const EFI_FFS_FILE_HEADER *File);

EFI_STATUS PeiFvGetFileInfo(const EFI_FIRMWARE_VOLUME_HEADER *FvHeader, BOOLEAN InstanceIsFfs3,
                            EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS PeiFvGetVolumeInfo(EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo);

// The sizes in the header of the section at the start of Bytes: the header
// (the 4-byte form, or the 8-byte one behind the extended-size marker) and
// the whole section. FALSE when that header does not fit in Bytes or the
// size is smaller than it; whether the section fits is the caller's question.
typedef struct {
  UINT32 HeaderSize;
  UINT64 Size; // header included
} PEI_FV_SECTION_SIZE;

BOOLEAN PeiFvSectionSize(const ByteReader &Bytes, PEI_FV_SECTION_SIZE *Found);

// Decodes a compression or GUID-defined section that has an extraction
// handler; *Output must stay valid for the rest of the phase. A status other
// than success makes the section invisible. EFI_NOT_FOUND means no handler.
typedef EFI_STATUS (*PEI_FV_EXTRACT_SECTION)(VOID *Context, const EFI_COMMON_SECTION_HEADER *Section,
                                             VOID **Output, UINTN *OutputSize, UINT32 *AuthenticationStatus);

#define PEI_FV_SECTION_CACHE_SIZE 16
// Encapsulations deeper than this are not opened, so a section that decodes
// to itself cannot recurse without end.
#define PEI_FV_MAX_SECTION_DEPTH 8

typedef struct {
  const EFI_COMMON_SECTION_HEADER *Section;
  VOID *Output;
  UINTN OutputSize;
  UINT32 AuthenticationStatus;
} PEI_FV_SECTION_CACHE_ENTRY;

typedef struct {
  UINTN Count;
  UINTN Next;
  PEI_FV_SECTION_CACHE_ENTRY Entry[PEI_FV_SECTION_CACHE_SIZE];
} PEI_FV_SECTION_CACHE;

typedef struct {
  PEI_FV_SECTION_CACHE *Cache;    // the core instance's cache, may be NULL
  PEI_FV_EXTRACT_SECTION Extract; // may be NULL: no extraction handlers
  VOID *Context;
} PEI_FV_SECTION_SEARCH;

// Depth-first search of Size bytes of sections; *Instance holds the wanted
// instance + 1 and is shared by the whole recursion.
EFI_STATUS SearchSectionTree(const PEI_FV_SECTION_SEARCH *Search, EFI_SECTION_TYPE SectionType, UINTN *Instance,
                             const VOID *Sections, UINTN Size, VOID **Output, UINT32 *AuthenticationStatus,
                             BOOLEAN IsFfs3);

// Section search inside a file of a checked volume; *OutputSize gets the size
// of the section data found.
EFI_STATUS PeiFvFindSectionInFile(const PEI_FV_SECTION_SEARCH *Search, const EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                                  BOOLEAN InstanceIsFfs3, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                  EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINTN *OutputSize,
                                  UINT32 *AuthenticationStatus);

// The a-priori list of a volume: the GUIDs of its raw section. EFI_NOT_FOUND
// when there is no a-priori file or it has no raw section.
EFI_STATUS PeiFvGetAprioriList(const PEI_FV_SECTION_SEARCH *Search, const EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                               const EFI_GUID **List, UINTN *Count);
