// Asks the variable driver to make a variable read-only from the end of
// the driver phase on.
#pragma once

#include <Uefi.h>

#define VARIABLE_LOCK_PROTOCOL_GUID {0xCD3D0A05, 0x9E24, 0x437C, {0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38}}

typedef struct _VARIABLE_LOCK_PROTOCOL VARIABLE_LOCK_PROTOCOL;
typedef EFI_STATUS(EFIAPI *VARIABLE_LOCK_REQUEST_TO_LOCK)(const VARIABLE_LOCK_PROTOCOL *This,
                                                          const CHAR16 *VariableName, const EFI_GUID *VendorGuid);
struct _VARIABLE_LOCK_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
