// The dynamic command protocol of UEFI Shell 2.2: a
// command that a driver adds to whichever shell runs.
#pragma once

#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <ShellBase.h>
#include <Uefi.h>

#define EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID \
  { 0x3C7200E9, 0x005F, 0x4EA4, { 0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3 } }
inline constexpr EFI_GUID gEfiShellDynamicCommandProtocolGuid = EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID;

typedef struct _EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

typedef SHELL_STATUS(EFIAPI *SHELL_COMMAND_HANDLER)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                    EFI_SYSTEM_TABLE *SystemTable,
                                                    EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                    EFI_SHELL_PROTOCOL *Shell);
// A pool string the shell frees; NULL when there is no help in Language.
typedef CHAR16 *(EFIAPI *SHELL_COMMAND_GETHELP)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, const CHAR8 *Language);

struct _EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  const CHAR16 *CommandName;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_COMMAND_GETHELP GetHelp;
};
EFI_SIZE(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, 24, 12);
EFI_LAYOUT(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, Handler, 8, 4);
EFI_LAYOUT(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL, GetHelp, 16, 8);
