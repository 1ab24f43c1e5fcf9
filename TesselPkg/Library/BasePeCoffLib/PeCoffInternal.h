// Shared steps of the PE/COFF and TE loader.
#pragma once

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/PeCoffLib.h>

// Records Code and hands back Status, so failure sites read as one line.
inline EFI_STATUS PeCoffFail(PE_IMAGE_CONTEXT *Context, UINT32 Code, EFI_STATUS Status) {
  Context->ErrorCode = Code;
  return Status;
}

// How much lower a TE image's bytes lie than its RVAs and file offsets say.
inline UINT64 PeCoffTeAdjust(const PE_IMAGE_CONTEXT *Context) {
  return Context->TeImage ? (UINT64)Context->TeStrippedSize - sizeof(EFI_TE_IMAGE_HEADER) : 0;
}

// Reads exactly Size bytes of the image file at FileOffset: a failing read
// keeps its status, a short one gives EFI_UNSUPPORTED; both are code 1.
EFI_STATUS PeCoffRead(PE_IMAGE_CONTEXT *Context, UINT64 FileOffset, UINTN Size, VOID *Buffer);

// Section Index of the table, read from the image file.
EFI_STATUS PeCoffReadSection(PE_IMAGE_CONTEXT *Context, UINTN Index, EFI_IMAGE_SECTION_HEADER *Section);

// Bytes of the CodeView record header before the symbol file path, by the
// record's signature; 0 for a signature no loader knows.
UINT32 PeCoffCodeViewHeaderSize(UINT32 Signature);
