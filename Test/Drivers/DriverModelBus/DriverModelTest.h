// What the driver-model test drivers share: the private protocols a root
// controller and its children carry, and small helpers every one of them
// uses. They are test fixtures, so each keeps its state in globals: one
// image, one root controller.
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>

// On the root controller the bus driver's entry makes.
#define DRIVER_MODEL_TEST_ROOT_PROTOCOL_GUID \
  { 0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x20 } }
// On each child the bus driver makes; what the device drivers bind to.
#define DRIVER_MODEL_TEST_CHILD_PROTOCOL_GUID \
  { 0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x21 } }
// The vendor node of the root controller's device path.
#define DRIVER_MODEL_TEST_ROOT_PATH_GUID \
  { 0x5C1C8F4E, 0x2B7A, 0x4F0E, { 0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x22 } }

inline constexpr EFI_GUID gDriverModelTestRootProtocolGuid = DRIVER_MODEL_TEST_ROOT_PROTOCOL_GUID;
inline constexpr EFI_GUID gDriverModelTestChildProtocolGuid = DRIVER_MODEL_TEST_CHILD_PROTOCOL_GUID;
inline constexpr EFI_GUID gDriverModelTestRootPathGuid = DRIVER_MODEL_TEST_ROOT_PATH_GUID;

typedef struct {
  UINT32 Number;  // the child's controller number
} DRIVER_MODEL_TEST_CHILD_PROTOCOL;

typedef struct {
  UINT32 Signature;
} DRIVER_MODEL_TEST_ROOT_PROTOCOL;

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
} DRIVER_MODEL_CONTROLLER_NODE;
#pragma pack(pop)
static_assert(sizeof(DRIVER_MODEL_CONTROLLER_NODE) == 8);

// Compares two ASCII language texts.
inline bool DriverModelSameText(const CHAR8 *A, const CHAR8 *B) {
  if (A == nullptr || B == nullptr) {
    return false;
  }
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}
