// Loading PE32, PE32+ and TE images: describe an image through a read
// function, copy it to where it will run, and apply its base relocations.
//
// The image file is outside input: every offset and size it holds is checked
// against what the read function delivers or against LoadSize before it is
// used, with arithmetic that cannot wrap. A failure leaves the reason in
// ErrorCode.
#pragma once

#include <Uefi.h>
#include <IndustryStandard/PeImage.h>

// Reasons of the last failure (PE_IMAGE_CONTEXT.ErrorCode).
#define PE_IMAGE_ERROR_SUCCESS 0
#define PE_IMAGE_ERROR_IMAGE_READ 1             // read failed or came back short
#define PE_IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE 2
#define PE_IMAGE_ERROR_INVALID_SIGNATURE 3      // not PE32, PE32+ or TE
#define PE_IMAGE_ERROR_RUNTIME_WITHOUT_RELOCATIONS 4
#define PE_IMAGE_ERROR_INVALID_IMAGE_ADDRESS 5  // an address outside the image
#define PE_IMAGE_ERROR_INVALID_MACHINE_TYPE 6
#define PE_IMAGE_ERROR_INVALID_SECTION_ALIGNMENT 7
#define PE_IMAGE_ERROR_SECTION_NOT_LOADED 8     // a section does not fit the image
#define PE_IMAGE_ERROR_FAILED_RELOCATION 9
#define PE_IMAGE_ERROR_FAILED_ICACHE_FLUSH 10
#define PE_IMAGE_ERROR_UNSUPPORTED 11           // malformed or unsupported header data

// Reads Size bytes at FileOffset of the image file into Buffer. A read that
// reaches the end of the file returns EFI_SUCCESS with Size lowered to what
// was read.
typedef EFI_STATUS(EFIAPI *PE_IMAGE_READ)(VOID *ReadContext, UINTN FileOffset, UINTN *Size, VOID *Buffer);

// Filled by GetPeImageInfo and LoadPeImage; created zeroed by the caller,
// who sets ReadFunction and ReadContext, and ImageAddress before loading.
typedef struct {
  UINT64 ImageAddress;   // linked base; the caller sets where it is loaded
  UINT64 LoadSize;       // bytes the loaded image spans from ImageAddress
  UINT64 TargetAddress;  // where it will run, when not at ImageAddress
  UINT64 EntryPoint;
  PE_IMAGE_READ ReadFunction;
  VOID *ReadContext;
  VOID *FixupData;       // optional log of the values fixups wrote
  UINT32 SectionAlignment;
  UINT32 PeHeaderOffset;
  UINT32 DebugEntryRva;  // the CodeView debug directory entry, 0 if none
  VOID *CodeViewRecord;
  CHAR8 *PdbPath;
  UINT64 SizeOfHeaders;
  UINT32 CodeMemoryType;
  UINT32 DataMemoryType;
  UINT32 ErrorCode;
  UINT64 FixupDataSize;
  UINT16 Machine;
  UINT16 Subsystem;
  BOOLEAN NoRelocations;
  BOOLEAN TeImage;
  VOID *ResourceData;    // the "HII" resource's data, if any

  // Filled by GetPeImageInfo for the steps after it.
  UINT32 PdbPathLength;  // bytes of the record from PdbPath on
  UINT16 NumberOfSections;
  UINT16 TeStrippedSize;
  UINT32 SectionTableOffset;
  EFI_IMAGE_DATA_DIRECTORY RelocationDirectory;
  EFI_IMAGE_DATA_DIRECTORY ResourceDirectory;
  UINT32 AddressOfEntryPoint;
  UINT32 DebugDataSize;  // debug data loaded behind the sections
  UINT64 LinkedBase;     // the header's ImageBase
} PE_IMAGE_CONTEXT;

// Describes the image through Context->ReadFunction: format, machine,
// subsystem, LoadSize, linked ImageAddress, relocations, the CodeView entry.
// EFI_UNSUPPORTED or EFI_LOAD_ERROR with ErrorCode for a malformed image.
EFI_STATUS GetPeImageInfo(PE_IMAGE_CONTEXT *Context);

// Copies headers and sections to Context->ImageAddress (LoadSize bytes
// there), zero-fills, and finds the entry point, the CodeView record and the
// "HII" resource. Does not relocate.
EFI_STATUS LoadPeImage(PE_IMAGE_CONTEXT *Context);

// Applies the base relocations for TargetAddress (ImageAddress when 0) to
// the loaded image and rewrites its ImageBase; logs to FixupData when given.
EFI_STATUS RelocatePeImage(PE_IMAGE_CONTEXT *Context);

// The machine of a PE or TE image in memory; 0 for anything else.
UINT16 PeCoffLoaderGetMachineType(const VOID *Pe32Data);

// TRUE when the image in memory cannot be moved: a TE image without a
// relocation directory, or a PE image marked as stripped of relocations.
BOOLEAN PeCoffLoaderImageIsStripped(const VOID *ImageData);

// The ASCII name in the CodeView entry of the PE32, PE32+ or TE image that
// occupies ImageSize bytes at ImageBase, as the loader laid it out; NULL
// when the image has none, when the name has no terminating NUL inside its
// record, or when anything the image claims falls outside ImageSize bytes.
// The name points into the image.
const CHAR8 *PeCoffLoaderGetPdbPath(const VOID *ImageBase, UINT64 ImageSize);

// The read function over an image in memory whose size the caller does not
// know: copies Size bytes from Base + FileOffset (nothing when the two are
// the same address).
EFI_STATUS EFIAPI ReadImageBytes(VOID *Base, UINTN FileOffset, UINTN *Size, VOID *Buffer);

// The read function over an image buffer of known size: reads stop at its
// end, so no offset in the image can make the loader read past it.
typedef struct {
  const VOID *Base;
  UINTN Size;
} PE_IMAGE_BUFFER;

EFI_STATUS EFIAPI ReadImageBuffer(VOID *ImageBuffer, UINTN FileOffset, UINTN *Size, VOID *Buffer);

// The address of Rva in the loaded image (TeAdjust: StrippedSize - 40 for TE
// images, else 0), or NULL with ErrorCode 5 when it lies outside LoadSize.
VOID *ImageAddressOf(PE_IMAGE_CONTEXT *Context, UINT64 Rva, UINT64 TeAdjust);
