// Graphics output protocol (UEFI 2.x, "Graphics Output Protocol"): the
// modes of a display and its linear frame buffer.
#pragma once

#include <Uefi.h>

#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID \
  { 0x9042A9DE, 0x23DC, 0x4A38, { 0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A } }
inline constexpr EFI_GUID gEfiGraphicsOutputProtocolGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

typedef struct _EFI_GRAPHICS_OUTPUT_PROTOCOL EFI_GRAPHICS_OUTPUT_PROTOCOL;

// Meaningful only when the pixel format is PixelBitMask; for other formats the masks must not be
// used.
typedef struct {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
} EFI_PIXEL_BITMASK;

// Fixed underlying type: a driver may hand over any number here.
typedef enum : UINT32 {
  // Names give the byte order in memory: here red is at the lowest address, in the next format
  // blue is.
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  // No linear frame buffer to write to; drawing has to go through Blt.
  PixelBltOnly,
  PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;
static_assert(sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4);

typedef struct {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // The row pitch in pixels, which may exceed HorizontalResolution. With 1366 visible and 1376 per
  // line at 4 bytes a pixel, the second row starts at byte 5504, not 5464.
  UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
EFI_SIZE(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, 36, 36);
EFI_LAYOUT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine, 32, 32);

typedef struct {
  // A count, so valid mode numbers run from 0 to MaxMode - 1.
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;
EFI_SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, 40, 32);
// The address is 64 bits wide on 32-bit builds too, where 16 bytes precede it.
EFI_LAYOUT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase, 24, 16);

// Blt buffers use this blue-first order whatever the mode's pixel format.
typedef struct {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

typedef enum {
  // Uses the first pixel of BltBuffer as the colour for the whole rectangle.
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;

// *Info is a pool block the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                UINT32 ModeNumber);
// Coordinates and sizes are in pixels, but Delta is the bytes per row of BltBuffer. 0 stands for
// rows of exactly Width pixels; for a part of an image 100 pixels wide, pass 400.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
    UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

struct _EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT Blt;
  // Describes the current mode. SetMode changes it, so resolution, pitch and frame buffer address
  // must be read again afterwards.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
EFI_SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL, 32, 16);
EFI_LAYOUT(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode, 24, 12);
