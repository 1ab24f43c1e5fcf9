// Pieces of bcfg shared by its sub-commands.
#pragma once

#include <Uefi.h>

#include <Library/ShellCommandLib.h>

#include <Library/ShellOutputLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/DevicePath.h>

#include "BcfgCommandsStrings.h"

extern EFI_HII_HANDLE gShellBcfgHiiHandle;

enum class BcfgTarget : UINT32 { Boot = 0, Driver = 1, None = 2 };
enum class BcfgOperation : UINT32 { Dump, Add, Addp, Addh, Rm, Mv, Opt, Mod, Modf, Modp, Modh, None };

// One parsed command line. Numbers are kept at full width: they are
// checked against the order before anything narrows them.
struct BcfgRequest {
  BcfgTarget Target = BcfgTarget::None;
  BcfgOperation Operation = BcfgOperation::None;
  UINT64 Position = 0;
  UINT64 NewPosition = 0;
  UINTN HandleNumber = 0;
  CHAR16 *FileName = NULL;     // pool
  CHAR16 *Description = NULL;  // pool
  UINT16 *Order = NULL;        // pool, the order list read at start
  const CHAR16 *OptData = NULL;
};

inline LOAD_OPTION_TYPE BcfgOptionType(BcfgTarget Target) {
  return Target == BcfgTarget::Driver ? LoadOptionTypeDriver : LoadOptionTypeBoot;
}

// Prints message Id of the command's package with "bcfg" first.
template <typename... Args>
VOID BcfgPrint(EFI_STRING_ID Id, Args... Arguments) {
  ShellPrintHiiAt(-1, -1, NULL, Id, gShellBcfgHiiHandle, u"bcfg", Arguments...);
}

SHELL_STATUS BcfgDump(const BcfgRequest &Request, UINTN OrderCount, BOOLEAN Verbose);
SHELL_STATUS BcfgAdd(const BcfgRequest &Request, UINTN OrderCount);
SHELL_STATUS BcfgRemove(const BcfgRequest &Request, UINTN OrderCount);
SHELL_STATUS BcfgMove(const BcfgRequest &Request, UINTN OrderCount);
SHELL_STATUS BcfgAddOptional(const BcfgRequest &Request, UINTN OrderCount);
SHELL_STATUS BcfgModify(const BcfgRequest &Request, UINTN OrderCount);

// The device path for a file word: the whole path (add, modf) or the part
// from its first hard-drive node on (addp, modp). *Path is new pool. The
// message is printed on failure.
SHELL_STATUS BcfgFilePath(const CHAR16 *FileName, BOOLEAN FromPartition, EFI_DEVICE_PATH_PROTOCOL **Path);
// The handle's relations that make it a controller in the driver model.
BOOLEAN BcfgHandleHasRelations(EFI_HANDLE Handle);
// The handle the request's handle number names, whether it has those
// relations and its own device path (NULL when none); NULL, after the
// message, when no handle has that number.
EFI_HANDLE BcfgRequestHandle(const BcfgRequest &Request, BOOLEAN *Related, EFI_DEVICE_PATH_PROTOCOL **Own);
// Handle's loaded image's device with the image's file path appended, as
// new pool; the first failing open's status.
EFI_STATUS BcfgDriverImagePath(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
