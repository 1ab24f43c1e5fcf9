// The two sides of drvcfg: HII package lists, and the driver configuration
// protocols.
#pragma once

#include "Driver1Internal.h"

#include <Protocol/DevicePath.h>
#include <Protocol/HiiDatabase.h>

// The registered package list whose device-path package names DevicePath
// (compared as full text, without regard to case). EFI_NOT_FOUND when none
// does; EFI_INVALID_PARAMETER without a database or a path.
EFI_STATUS DrvcfgHiiHandleOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HII_DATABASE_PROTOCOL *Database,
                                       EFI_HII_HANDLE *HiiHandle);
// The same for Handle's device path; success with no list for a NULL
// Handle, EFI_NOT_FOUND for a handle without a device path.
EFI_STATUS DrvcfgHiiHandleOfController(EFI_HANDLE Handle, EFI_HII_DATABASE_PROTOCOL *Database,
                                       EFI_HII_HANDLE *HiiHandle);

// drvcfg -o: the package lists of Driver's HII handle (every list without
// a driver) into FileName, which must not exist yet.
SHELL_STATUS DrvcfgExport(const CHAR16 *FileName, EFI_HANDLE Driver);
// drvcfg -i: the package lists of FileName into the database, checked
// whole first: with Driver, the file's first list updates Driver's list;
// without, each list updates the registered list its device path names.
SHELL_STATUS DrvcfgImport(const CHAR16 *FileName, EFI_HANDLE Driver);

struct DrvcfgRequest {
  const CHAR8 *Language;  // NULL without -l
  BOOLEAN ForceDefaults;
  UINT32 DefaultType;
  BOOLEAN AllChildren;
  BOOLEAN Validate;
  BOOLEAN SetOptions;
};

// Through driver configuration 2 or driver configuration, on DriverHandle
// (every configurable driver for NULL), its controllers (only
// ControllerHandle when given) and their children (only ChildHandle when
// given, all of them with AllChildren).
SHELL_STATUS DrvcfgViaConfigurationProtocol(const DrvcfgRequest &Request, EFI_HANDLE DriverHandle,
                                            EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);

// The action a driver asked for (an EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED
// value), with its messages; the stop and restart actions wait for Enter
// first. EFI_INVALID_PARAMETER, with nothing printed, for an unknown one.
EFI_STATUS DrvcfgPerformAction(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, UINTN Action);
