// The decompress protocol of this platform: it expands data in the UEFI
// compressed format (an 8-byte header of the compressed and the original
// size, then blocks of Huffman-coded literals, match lengths and positions),
// as firmware's own decompressor would. The input comes from outside, so
// every table, length and position is checked: a corrupted stream is
// EFI_INVALID_PARAMETER, and nothing is read or written outside the buffers
// given.
#pragma once

#include <Protocol/Decompress.h>
#include <Uefi.h>

namespace Host::Decompress {

// Bytes of the header: compressed size, then original size, 32-bit each.
constexpr UINT32 kHeaderSize = 8;

// Checks the header and gives the original size and the scratch size that
// Decode needs. EFI_INVALID_PARAMETER when Source is shorter than the header
// or than the compressed size the header names.
EFI_STATUS GetInfo(const VOID *Source, UINT32 SourceSize, UINT32 &DestinationSize,
                   UINT32 &ScratchSize);

// Expands Source into Destination, which must hold the original size (a
// larger buffer keeps its bytes past it). Scratch, of at least the size that
// GetInfo gives, holds the code tables; it needs no alignment.
// EFI_INVALID_PARAMETER when the stream is corrupted, when a buffer is too
// small, or when a pointer the sizes need is NULL; Destination's contents
// are then unspecified.
EFI_STATUS Decode(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                  UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize);

// Installs the protocol on a handle of its own (once per run) and returns
// the handle, or nullptr when it cannot be installed.
EFI_HANDLE Install();

// Forgets the handle; the core's own reset removes it from the database.
void Reset();

}  // namespace Host::Decompress
