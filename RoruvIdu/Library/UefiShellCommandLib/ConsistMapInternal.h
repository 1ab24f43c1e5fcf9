// The pieces of the consistent names that the map list and the tests
// reach below the three public operations.
#pragma once

#include <Library/ShellCommandLib.h>

// Media kinds, which choose a name's prefix.
#define CONSIST_MEDIA_UNKNOWN 0u
#define CONSIST_MEDIA_FLOPPY 1u
#define CONSIST_MEDIA_HARD_DISK 2u
#define CONSIST_MEDIA_CDROM 3u

// One name while it is built.
typedef struct {
  UINTN HardwareIndex;
  UINT32 MediaKind;
  CHAR16 *Text;     // pool or NULL (empty)
  UINTN TextSize;   // bytes of Text's allocation
  BOOLEAN Digits;   // the next number or hex text is written in digits
} CONSIST_MAP_NAME;

// The two below read the path at DevicePath within its first MaxSize bytes,
// and nothing after its end-of-path node. The path is malformed, and the
// result NULL, when a node is shorter than a node header or runs past
// MaxSize, or no end-of-path node (of its own length) ends within MaxSize.

// The hardware part of the path as a new pool path: its hardware and (all
// but a few controller) ACPI nodes, each after one end-of-instance node per
// other node passed so far, then the end node. NULL when out of memory or
// when the path is malformed.
EFI_DEVICE_PATH_PROTOCOL *ConsistMapHardwarePath(const VOID *DevicePath, UINTN MaxSize);
// The consistent name of the path against Table, as ConsistMapMakeName
// gives it for a path of unknown size.
CHAR16 *ConsistMapNameWithin(const VOID *DevicePath, UINTN MaxSize, EFI_DEVICE_PATH_PROTOCOL *const *Table);

// Appends Value in decimal (digits state) or in base 25 'a'..'y' (letters
// state), then flips the state. EFI_OUT_OF_RESOURCES with the text kept.
EFI_STATUS ConsistMapAppendNumber(CONSIST_MAP_NAME *Name, UINT64 Value);
// Appends the hexadecimal digits of HexText recoded for the state (other
// characters skipped), then flips the state once. EFI_OUT_OF_RESOURCES with
// the text kept.
EFI_STATUS ConsistMapAppendString(CONSIST_MAP_NAME *Name, const CHAR16 *HexText);
