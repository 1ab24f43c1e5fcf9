// The two protocols of an older shell that the shell library still runs
// under when no shell of this revision is present: its environment (paths,
// file lists, variables) and its interface to the image it started
// (arguments and standard files). Only the members the library uses are
// laid out here.
#pragma once

#include <Library/BaseLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>
#include <Uefi.h>

#define SHELL_ENVIRONMENT2_PROTOCOL_GUID \
  { 0x47C7B221, 0xC42A, 0x11D2, { 0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
#define SHELL_INTERFACE_PROTOCOL_GUID \
  { 0x47C7B223, 0xC42A, 0x11D2, { 0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
// The signature an environment of the right revision carries.
#define SHELL_ENVIRONMENT2_SIGNATURE_GUID \
  { 0xD2C18636, 0x40E5, 0x4EB5, { 0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87 } }
inline constexpr EFI_GUID gShellEnvironment2ProtocolGuid = SHELL_ENVIRONMENT2_PROTOCOL_GUID;
inline constexpr EFI_GUID gShellInterfaceProtocolGuid = SHELL_INTERFACE_PROTOCOL_GUID;
inline constexpr EFI_GUID gShellEnvironment2SignatureGuid = SHELL_ENVIRONMENT2_SIGNATURE_GUID;

// One entry of the older shell's file lists.
inline constexpr UINT32 SHELL_OLD_FILE_ARG_SIGNATURE = 0x66617267;  // "graf"
typedef struct {
  UINT32 Signature;
  LIST_LINK Link;
  EFI_STATUS Status;
  CHAR16 *FullName;
  CHAR16 *FileName;
  EFI_FILE_PROTOCOL *Handle;
  EFI_FILE_INFO *Info;
} SHELL_OLD_FILE_ARG;

typedef struct {
  // SHELL_ENVIRONMENT2_SIGNATURE_GUID for this revision.
  EFI_GUID Signature;
  // The device path of a shell path (pool; the caller frees), or NULL.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *NameToPath)(CHAR16 *Path);
  // Appends a SHELL_OLD_FILE_ARG for every file the pattern matches.
  EFI_STATUS(EFIAPI *FileMetaArg)(CHAR16 *Pattern, LIST_LINK *ListHead);
  EFI_STATUS(EFIAPI *FreeFileList)(LIST_LINK *ListHead);
  // The current directory of a device (NULL: the current device), or NULL.
  CHAR16 *(EFIAPI *CurDir)(CHAR16 *DeviceName);
  // The value of a variable, or NULL.
  CHAR16 *(EFIAPI *GetEnv)(CHAR16 *Name);
  // TRUE once the user asked to break the running command.
  BOOLEAN(EFIAPI *GetExecutionBreak)(VOID);
} EFI_SHELL_ENVIRONMENT2;

typedef struct {
  EFI_HANDLE ImageHandle;
  VOID *Info;
  CHAR16 **Argv;
  UINTN Argc;
  // The redirections in force for the image; output is written through
  // StdOut whenever there are any.
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  EFI_FILE_PROTOCOL *StdIn;
  EFI_FILE_PROTOCOL *StdOut;
  EFI_FILE_PROTOCOL *StdErr;
} EFI_SHELL_INTERFACE;
