// Simple pointer protocol: relative movement and two buttons of a mouse or
// similar device.
#pragma once

#include <Uefi/UefiSpec.h>

#define EFI_SIMPLE_POINTER_PROTOCOL_GUID \
  { 0x31878C87, 0x0B75, 0x11D5, { 0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
inline constexpr EFI_GUID gEfiSimplePointerProtocolGuid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;

typedef struct _EFI_SIMPLE_POINTER_PROTOCOL EFI_SIMPLE_POINTER_PROTOCOL;

// Counts per millimetre of movement on each axis; 0 when the device has no
// such axis.
typedef struct {
  alignas(8) UINT64 ResolutionX;
  alignas(8) UINT64 ResolutionY;
  alignas(8) UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_MODE;
EFI_SIZE(EFI_SIMPLE_POINTER_MODE, 32, 32);

typedef struct {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_STATE;
EFI_SIZE(EFI_SIMPLE_POINTER_STATE, 16, 16);

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_RESET)(IN EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                     IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_GET_STATE)(IN EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                         OUT EFI_SIMPLE_POINTER_STATE *State);

struct _EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};
EFI_SIZE(EFI_SIMPLE_POINTER_PROTOCOL, 32, 16);
