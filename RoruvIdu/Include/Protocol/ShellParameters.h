// The shell parameters protocol of UEFI Shell 2.2: the
// words of the command line and the standard handles of one started image.
#pragma once

#include <ShellBase.h>
#include <Uefi.h>

#define EFI_SHELL_PARAMETERS_PROTOCOL_GUID \
  { 0x752F3136, 0x4E16, 0x4FDC, { 0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA } }
inline constexpr EFI_GUID gEfiShellParametersProtocolGuid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;

typedef struct _EFI_SHELL_PARAMETERS_PROTOCOL {
  // Argc words, Argv[0] naming the command or image itself.
  CHAR16 **Argv;
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
} EFI_SHELL_PARAMETERS_PROTOCOL;
EFI_SIZE(EFI_SHELL_PARAMETERS_PROTOCOL, 40, 20);
EFI_LAYOUT(EFI_SHELL_PARAMETERS_PROTOCOL, Argc, 8, 4);
EFI_LAYOUT(EFI_SHELL_PARAMETERS_PROTOCOL, StdIn, 16, 8);
EFI_LAYOUT(EFI_SHELL_PARAMETERS_PROTOCOL, StdOut, 24, 12);
EFI_LAYOUT(EFI_SHELL_PARAMETERS_PROTOCOL, StdErr, 32, 16);
