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

// The hardware part of DevicePath as a new pool path: its hardware and
// (all but a few controller) ACPI nodes, each after one end-of-instance
// node per other node passed so far, then the end node. NULL when out of
// memory or when a node is shorter than a node header.
EFI_DEVICE_PATH_PROTOCOL *ConsistMapHardwarePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Appends Value in decimal (digits state) or in base 25 'a'..'y' (letters
// state), then flips the state. EFI_OUT_OF_RESOURCES with the text kept.
EFI_STATUS ConsistMapAppendNumber(CONSIST_MAP_NAME *Name, UINT64 Value);
// Appends the hexadecimal digits of HexText recoded for the state (other
// characters skipped), then flips the state once. EFI_OUT_OF_RESOURCES with
// the text kept.
EFI_STATUS ConsistMapAppendString(CONSIST_MAP_NAME *Name, const CHAR16 *HexText);
