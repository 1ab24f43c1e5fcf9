// The encoder of the UEFI compressed-data format: an 8-byte header (the
// compressed size, then the original size, both 32-bit little-endian), a bit
// stream of Huffman-coded blocks, and a final zero byte. Decoding belongs to
// the firmware's decompress protocol; this system only encodes.
#pragma once

#include <Uefi.h>

// The largest source the 32-bit header can describe.
#define COMPRESS_MAX_SOURCE_SIZE 0xFFFFFFFFULL

// Codes the whole of Source into Destination, storing at most
// *DestinationSize bytes, and sets *DestinationSize to the size of the whole
// output. A NULL Destination with a size of 0 asks for the size (at the
// cost of a full compression).
//   EFI_SUCCESS            the whole output was stored
//   EFI_BUFFER_TOO_SMALL   the output is larger than the size given; the
//                          bytes that fitted are stored
//   EFI_BAD_BUFFER_SIZE    the source, or the output it would give, is too
//                          large for the header's 32-bit fields; no header
//                          is stored and *DestinationSize is left alone
//   EFI_INVALID_PARAMETER  DestinationSize is NULL, or a buffer is NULL
//                          while its size is not 0
//   EFI_OUT_OF_RESOURCES   the work buffers cannot be had; nothing is stored
// One compression runs at a time: the encoder's state is module-wide.
EFI_STATUS CompressBuffer(const VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize);
