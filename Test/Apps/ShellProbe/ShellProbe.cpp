// The Shell with one command group of its own, for tests: commands that
// return the status they are given, request an exit, show how their words
// were parsed, read and set shell variables and aliases, and print a text
// of their package in every colour.
//
//   probe-status N      returns SHELL_STATUS N (recorded in "lasterror")
//   probe-quiet N       returns N without touching "lasterror"
//   probe-exit N        requests an exit with code N
//   probe-args [-x] [-v VALUE] WORDS...
//   probe-getenv NAME   prints NAME=value
//   probe-setenv NAME VALUE [-nv]
//   probe-alias COMMAND ALIAS
//   probe-colours       prints a text of the group's package
//   probe-break         waits up to 100 stalls of 1 ms for a user break
#include "Shell.h"

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellProbeStrings.h"

namespace {

constexpr EFI_GUID kProbePackageListGuid = {0x3D1A7C52, 0x0B64, 0x4E9F, {0x8C, 0x21, 0x5A, 0x90, 0xE7, 0x13, 0x46, 0xBD}};
EFI_HII_HANDLE mProbeHii = NULL;

const SHELL_OPTION_SPEC kProbeOptions[] = {
    {u"-x", OptionFlag}, {u"-v", OptionValue}, {u"-nv", OptionFlag}, {NULL, OptionKindEnd}};

// Parses the words; NULL (with the message printed) when one is refused.
SHELL_ARG_PACKAGE *Parse(VOID) {
  ShellLibRebind();
  SHELL_ARG_PACKAGE *Package = NULL;
  CHAR16 *Problem = NULL;
  EFI_STATUS Status = ShellArgsParse(kProbeOptions, &Package, &Problem, TRUE);
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe: %r %s\r\n", Status, Problem != NULL ? Problem : u"");
    if (Problem != NULL) {
      PoolFree(Problem);
    }
    return NULL;
  }
  return Package;
}

UINT64 NumberAt(SHELL_ARG_PACKAGE *Package, UINTN Index) {
  UINT64 Value = 0;
  const CHAR16 *Text = ShellArgsPositional(Package, Index);
  if (Text != NULL) {
    ShellParseUint64(Text, &Value, FALSE, FALSE);
  }
  return Value;
}

SHELL_STATUS EFIAPI ProbeStatus(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Status = (SHELL_STATUS)NumberAt(Package, 1);
  ShellArgsFree(Package);
  return Status;
}

SHELL_STATUS EFIAPI ProbeExit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Code = NumberAt(Package, 1);
  ShellArgsFree(Package);
  ShellCommandToggleExit(FALSE, Code);
  return (SHELL_STATUS)Code;
}

SHELL_STATUS EFIAPI ProbeArgs(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellArgsHasFlag(Package, u"-x")) {
    ShellPrintAt(-1, -1, u"flag -x\r\n");
  }
  const CHAR16 *Value = ShellArgsFlagValue(Package, u"-v");
  if (Value != NULL) {
    ShellPrintAt(-1, -1, u"value [%s]\r\n", Value);
  }
  for (UINTN I = 1; I < ShellArgsPositionalCount(Package); I++) {
    ShellPrintAt(-1, -1, u"[%s]", ShellArgsPositional(Package, I));
  }
  ShellPrintAt(-1, -1, u"\r\n");
  ShellArgsFree(Package);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeGetEnv(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellArgsPositional(Package, 1);
  const CHAR16 *Value = Name != NULL ? gEfiShellProtocol->GetEnv(Name) : NULL;
  if (Value != NULL) {
    ShellPrintAt(-1, -1, u"%s=%s\r\n", Name, Value);
  } else {
    ShellPrintAt(-1, -1, u"%s is not set\r\n", Name != NULL ? Name : u"");
  }
  ShellArgsFree(Package);
  return Value != NULL ? SHELL_SUCCESS : SHELL_NOT_FOUND;
}

SHELL_STATUS EFIAPI ProbeSetEnv(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gEfiShellProtocol->SetEnv(ShellArgsPositional(Package, 1), ShellArgsPositional(Package, 2),
                                                !ShellArgsHasFlag(Package, u"-nv"));
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-setenv: %r\r\n", Status);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeAlias(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gEfiShellProtocol->SetAlias(ShellArgsPositional(Package, 1), ShellArgsPositional(Package, 2),
                                                  TRUE, TRUE);
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-alias: %r\r\n", Status);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_ACCESS_DENIED : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeColours(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ShellLibRebind();
  ShellPrintHiiAt(-1, -1, NULL, STR_PROBE_COLOURS, mProbeHii, u"white", u"yellow", u"blue", u"green");
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeBreak(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ShellLibRebind();
  for (UINTN Stalls = 0; Stalls < 100; Stalls++) {
    if (ShellBreakRequested()) {
      ShellPrintAt(-1, -1, u"break\r\n");
      return SHELL_ABORTED;
    }
    gBS->Stall(1000);
  }
  ShellPrintAt(-1, -1, u"no break\r\n");
  return SHELL_SUCCESS;
}

const CHAR16 *EFIAPI ProbeManFile(VOID) { return u"ShellProbe"; }

const SHELL_COMMAND_ENTRY kProbeCommands[] = {
    {u"probe-status", ProbeStatus, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-quiet", ProbeStatus, FALSE, STR_PROBE_HELP_STATUS},
    {u"probe-exit", ProbeExit, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-args", ProbeArgs, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-getenv", ProbeGetEnv, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-setenv", ProbeSetEnv, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-alias", ProbeAlias, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-colours", ProbeColours, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-break", ProbeBreak, TRUE, STR_PROBE_HELP_STATUS},
};
const SHELL_BUILTIN_ALIAS_ENTRY kProbeAliases[] = {{u"probe-args", u"pa"}};

EFI_STATUS ProbeRegister(EFI_HANDLE ImageHandle) {
  mProbeHii = HiiPublishPackages(&kProbePackageListGuid, ImageHandle, ShellProbeStrings, (const UINT8 *)NULL);
  if (mProbeHii == NULL) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegisterEntries(kProbeCommands, ARRAY_SIZE(kProbeCommands), ProbeManFile, u"Probe1", mProbeHii);
  return ShellBuiltinAliasAddEntries(kProbeAliases, ARRAY_SIZE(kProbeAliases));
}

VOID ProbeUnregister(VOID) {
  if (mProbeHii != NULL) {
    HiiUnpublishPackages(mProbeHii);
    mProbeHii = NULL;
  }
}

}  // namespace

const SHELL_COMMAND_GROUP ShellCommandGroups[] = {
    {ProbeRegister, ProbeUnregister},
    {NULL, NULL},
};

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ShellEntry(ImageHandle, SystemTable);
}
