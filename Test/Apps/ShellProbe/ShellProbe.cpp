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
//   probe-alias COMMAND ALIAS [-n]   (-n: do not replace an existing alias)
//   probe-colours       prints a text of the group's package
//   probe-break         waits up to 100 stalls of 1 ms for a user break
//   probe-shells        counts the handles carrying a shell protocol, and
//                       those whose instance is the bound one
//   probe-maps          lists the mappings with their device paths
//   probe-find PATTERN  lists the files a pattern finds, as commands see them
//   probe-write NAME TEXT [-a]  writes TEXT (UCS-2 with its mark, or ASCII
//                       with -a) to a new file
//   probe-cat NAME      prints a text file line by line
//   probe-cd DIR [MAP]  sets the current directory (of MAP when given)
//   probe-mapof MAP     names every mapping of MAP's device path, and
//                       whether the caller's device path stayed intact
//   probe-guid NAME     the GUID of a protocol name and the name of that GUID
//   probe-devname MAP   the name of the device behind a mapping
#include "Shell.h"

#include <Library/ShellArgsLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellProbeStrings.h"

namespace {

// Identifies this group's string package list in the HII database. ProbeRegister publishes the
// strings under it.
constexpr EFI_GUID kProbePackageListGuid = {0x3D1A7C52, 0x0B64, 0x4E9F, {0x8C, 0x21, 0x5A, 0x90, 0xE7, 0x13, 0x46, 0xBD}};
// Set by ProbeRegister and cleared by ProbeUnregister. ProbeColours takes its text from this
// handle, and the command table's help string ids are registered together with it, so it has to
// stay published while the commands can run.
EFI_HII_HANDLE mProbeHii = nullptr;

// Shared by the commands that parse through Parse, so each of them accepts all four options even
// when it looks at none of them. Only -v takes a value. The null entry ends the table and must
// stay last.
const SHELL_OPTION_SPEC kProbeOptions[] = {{u"-x", OptionFlag},
                                           {u"-v", OptionValue},
                                           {u"-nv", OptionFlag},
                                           {u"-n", OptionFlag},
                                           {nullptr, OptionKindEnd}};

// Parses the words; NULL (with the message printed) when one is refused.
SHELL_ARG_PACKAGE *Parse(VOID) {
  // Every command handler here makes this call before it uses the shell protocol or prints, either
  // directly or by way of Parse. A new handler that skips Parse has to make it itself.
  ShellLibRebind();
  SHELL_ARG_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  EFI_STATUS Status = ShellArgsParse(kProbeOptions, &Package, &Problem, TRUE);
  if (EFI_ERROR(Status)) {
    // Problem can still be null when parsing fails, so %s gets an empty string instead of a null
    // pointer.
    ShellPrintAt(-1, -1, u"probe: %r %s\r\n", Status, Problem != nullptr ? Problem : u"");
    if (Problem != nullptr) {
      PoolFree(Problem);
    }
    return nullptr;
  }
  return Package;
}

// Index counts the command's own word as 0, so the first argument is at 1. A missing word yields
// 0, which makes "probe-status" without a number return SHELL_SUCCESS.
UINT64 NumberAt(SHELL_ARG_PACKAGE *Package, UINTN Index) {
  UINT64 Value = 0;
  const CHAR16 *Text = ShellArgsPositional(Package, Index);
  if (Text != nullptr) {
    ShellParseUint64(Text, &Value, FALSE, FALSE);
  }
  return Value;
}

// Serves both probe-status and probe-quiet. The two differ only in the third field of their
// kProbeCommands entries, not in anything done here.
SHELL_STATUS EFIAPI ProbeStatus(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  // The number is taken out before the package is freed, because it is parsed from a word the
  // package holds.
  SHELL_STATUS Status = (SHELL_STATUS)NumberAt(Package, 1);
  ShellArgsFree(Package);
  return Status;
}

SHELL_STATUS EFIAPI ProbeExit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Code = NumberAt(Package, 1);
  ShellArgsFree(Package);
  // This only asks for the exit; the handler still returns normally, with the same number as its
  // status.
  ShellCommandToggleExit(FALSE, Code);
  return (SHELL_STATUS)Code;
}

// For "probe-args -x -v 7 a b" the output is "flag -x", "value [7]" and "[a][b]", each on its own
// line. The flags come first whatever their place among the words, and -n and -nv are accepted but
// not shown.
SHELL_STATUS EFIAPI ProbeArgs(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellArgsHasFlag(Package, u"-x")) {
    ShellPrintAt(-1, -1, u"flag -x\r\n");
  }
  const CHAR16 *Value = ShellArgsFlagValue(Package, u"-v");
  if (Value != nullptr) {
    ShellPrintAt(-1, -1, u"value [%s]\r\n", Value);
  }
  // Starts at 1 to leave out the command's own name. Without further words only the line end is
  // printed.
  for (UINTN I = 1; I < ShellArgsPositionalCount(Package); I++) {
    ShellPrintAt(-1, -1, u"[%s]", ShellArgsPositional(Package, I));
  }
  ShellPrintAt(-1, -1, u"\r\n");
  ShellArgsFree(Package);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeGetEnv(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellArgsPositional(Package, 1);
  // The shell protocol's GetEnv answers a null name with a list of all variable names, so a
  // missing word must not reach it. It is reported as not set instead.
  const CHAR16 *Value = Name != nullptr ? gEfiShellProtocol->GetEnv(Name) : nullptr;
  if (Value != nullptr) {
    ShellPrintAt(-1, -1, u"%s=%s\r\n", Name, Value);
  } else {
    ShellPrintAt(-1, -1, u"%s is not set\r\n", Name != nullptr ? Name : u"");
  }
  ShellArgsFree(Package);
  // Only the pointer is tested here. Value came from the shell and not from the package, so
  // freeing the package first does not matter.
  return Value != nullptr ? SHELL_SUCCESS : SHELL_NOT_FOUND;
}

SHELL_STATUS EFIAPI ProbeSetEnv(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  // The last argument asks for a volatile variable. Without -nv it is TRUE; with -nv it becomes
  // FALSE and the variable is stored to outlast a reset.
  EFI_STATUS Status = gEfiShellProtocol->SetEnv(ShellArgsPositional(Package, 1), ShellArgsPositional(Package, 2),
                                                !ShellArgsHasFlag(Package, u"-nv"));
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-setenv: %r\r\n", Status);
  }
  ShellArgsFree(Package);
  // Any failure becomes the same shell status; the exact EFI status shows only in the printed
  // line.
  return EFI_ERROR(Status) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeAlias(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  // The third argument permits replacing an existing alias and is TRUE unless -n is given. The
  // fourth makes the alias volatile, so these aliases are not kept across a reset.
  EFI_STATUS Status = gEfiShellProtocol->SetAlias(ShellArgsPositional(Package, 1), ShellArgsPositional(Package, 2),
                                                  !ShellArgsHasFlag(Package, u"-n"), TRUE);
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-alias: %r\r\n", Status);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_ACCESS_DENIED : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeColours(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ShellLibRebind();
  // The four words fill the placeholders of the packaged string in order, so a change to that
  // string's placeholders needs a matching change here.
  ShellPrintHiiAt(-1, -1, nullptr, STR_PROBE_COLOURS, mProbeHii, u"white", u"yellow", u"blue", u"green");
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeBreak(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ShellLibRebind();
  // The break is tested before each stall, so one that is already pending is reported without any
  // wait. Stall counts in microseconds: 100 rounds of 1000 make at least 100 ms when no break
  // comes.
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

SHELL_STATUS EFIAPI ProbeShells(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ShellLibRebind();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // A failed search, which includes finding no handle at all, is counted as zero shells and not
  // reported as an error.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gEfiShellProtocolGuid, nullptr, &Count, &Handles))) {
    Count = 0;
  }
  UINTN Bound = 0;
  for (UINTN I = 0; I < Count; I++) {
    VOID *Interface = nullptr;
    // Compares interface pointers, not handles: a handle counts as bound when it carries the very
    // instance this image uses. With a second shell's instance also installed, the line would read
    // "shells 2, bound 1".
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], (EFI_GUID *)&gEfiShellProtocolGuid, &Interface)) &&
        Interface == gEfiShellProtocol) {
      Bound++;
    }
  }
  // LocateHandleBuffer allocates the array from pool and leaves freeing it to the caller.
  if (Handles != nullptr) {
    PoolFree(Handles);
  }
  ShellPrintAt(-1, -1, u"shells %d, bound %d\r\n", (INT32)Count, (INT32)Bound);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeMaps(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ShellLibRebind();
  for (LIST_LINK *L = GetFirstNode(&ShellMapList); !NodeIsListHead(&ShellMapList, L);
       L = GetNodeAfter(&ShellMapList, L)) {
    // The list links sit inside the map nodes, so BASE_CR steps back from the link to the node
    // that contains it.
    SHELL_MAP_NODE *Map = BASE_CR(L, SHELL_MAP_NODE, Link);
    // The text is a fresh allocation for each mapping and is freed within the same round. When
    // none can be made, the mapping is still listed, with "?" for its path.
    CHAR16 *Text = DevicePathAsText(Map->DevicePath, FALSE, TRUE);
    ShellPrintAt(-1, -1, u"%s %s\r\n", Map->MapName, Text != nullptr ? Text : u"?");
    if (Text != nullptr) {
      PoolFree(Text);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeFind(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Pattern = ShellArgsPositional(Package, 1);
  EFI_SHELL_FILE_INFO *List = nullptr;
  // A missing pattern never reaches ShellGlobOpen; it takes the same error path as a failed
  // search.
  EFI_STATUS Status = Pattern != nullptr ? ShellGlobOpen(Pattern, EFI_FILE_MODE_READ, &List) : EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Status) || List == nullptr) {
    ShellPrintAt(-1, -1, u"probe-find: %r\r\n", EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
  } else {
    // List is the head of the ring and not a found file, so the walk begins at the node after it
    // and stops on coming back to it.
    for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
      ShellPrintAt(-1, -1, u"%s\r\n", BASE_CR(L, EFI_SHELL_FILE_INFO, Link)->FullName);
    }
    ShellGlobClose(&List);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeWrite(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // A table of its own, because kProbeOptions has no -a. Parse is bound to that shared table, so
  // this command calls ShellArgsParse directly and prints nothing when the words are refused.
  static const SHELL_OPTION_SPEC Table[] = {{u"-a", OptionFlag}, {nullptr, OptionKindEnd}};
  ShellLibRebind();
  SHELL_ARG_PACKAGE *Package = nullptr;
  if (EFI_ERROR(ShellArgsParse(Table, &Package, nullptr, FALSE))) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellArgsPositional(Package, 1);
  const CHAR16 *Text = ShellArgsPositional(Package, 2);
  SHELL_FILE_HANDLE File = nullptr;
  // UEFI accepts the create mode only together with both read and write, hence all three bits
  // although nothing is read back.
  EFI_STATUS Status = Name != nullptr && Text != nullptr
                          ? ShellOpenPath(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)
                          : EFI_INVALID_PARAMETER;
  if (!EFI_ERROR(Status)) {
    if (ShellArgsHasFlag(Package, u"-a")) {
      // Holds at most 256 characters; the loop stops there or at the NUL, which is not written.
      // Each character keeps only its low byte, so this form suits plain ASCII text.
      CHAR8 Bytes[256];
      UINTN Size = 0;
      for (; Text[Size] != 0 && Size < sizeof(Bytes); Size++) {
        Bytes[Size] = (CHAR8)Text[Size];
      }
      Status = ShellHandleWrite(File, &Size, Bytes);
    } else {
      // The byte order mark goes first so that a reader can tell the file is UCS-2. For the text
      // "ab" the file gets 2 bytes of mark and 4 of text, 6 in all, with no terminating NUL.
      CHAR16 Mark = 0xFEFF;
      UINTN Size = sizeof(Mark);
      Status = ShellHandleWrite(File, &Size, &Mark);
      // ShellHandleWrite takes the size by pointer, so the variable is loaded afresh for the text.
      // If the mark could not be written, the text is skipped and that first error is the one
      // reported.
      Size = StrLen(Text) * sizeof(CHAR16);
      if (!EFI_ERROR(Status)) {
        Status = ShellHandleWrite(File, &Size, (VOID *)Text);
      }
    }
    ShellHandleClose(&File);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-write: %r\r\n", Status);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeCat(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellArgsPositional(Package, 1);
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = Name != nullptr ? ShellOpenPath(Name, &File, EFI_FILE_MODE_READ) : EFI_INVALID_PARAMETER;
  if (!EFI_ERROR(Status)) {
    BOOLEAN Ascii = FALSE;
    // Every line is a separate allocation, freed once printed, and a null result ends the loop.
    // Ascii is passed to the reader by address, and its value picks the "a" or "u" in front of
    // each line.
    for (CHAR16 *Line; (Line = ShellFileHandleReadLineAlloc(File, &Ascii)) != nullptr;) {
      ShellPrintAt(-1, -1, u"%s|%s\r\n", Ascii ? u"a" : u"u", Line);
      PoolFree(Line);
    }
    ShellHandleClose(&File);
  } else {
    ShellPrintAt(-1, -1, u"probe-cat: %r\r\n", Status);
  }
  ShellArgsFree(Package);
  // The result reflects only whether the file could be opened; an empty file prints nothing and
  // succeeds.
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeCd(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  // The words are swapped on purpose: SetCurDir takes the file system first and the directory
  // second, while the command line has DIR first and the optional MAP after it.
  EFI_STATUS Status = gEfiShellProtocol->SetCurDir(ShellArgsPositional(Package, 2), ShellArgsPositional(Package, 1));
  // Read after the change, so the line shows the directory actually in effect, also when SetCurDir
  // has failed.
  const CHAR16 *Cwd = gEfiShellProtocol->GetEnv(u"cwd");
  ShellPrintAt(-1, -1, u"probe-cd: %r, cwd %s\r\n", Status, Cwd != nullptr ? Cwd : u"(none)");
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeMapOf(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Map = ShellArgsPositional(Package, 1);
  const EFI_DEVICE_PATH_PROTOCOL *Path = Map != nullptr ? gEfiShellProtocol->GetDevicePathFromMap(Map) : nullptr;
  if (Path == nullptr) {
    ShellPrintAt(-1, -1, u"probe-mapof: no mapping\r\n");
    ShellArgsFree(Package);
    return SHELL_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathClone(Path);
  // GetMapFromDevicePath moves the pointer it is given along the path. Walk takes that movement,
  // while Copy keeps the start, which is needed for the comparison and for freeing.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Copy;
  const CHAR16 *Names = gEfiShellProtocol->GetMapFromDevicePath(&Walk);
  // The sizes are compared first, so that MemCompare runs only over two paths of equal length and
  // cannot read past the end of the copy.
  BOOLEAN Intact = DevicePathTotalSize(Copy) == DevicePathTotalSize(Path) &&
                   MemCompare(Copy, Path, DevicePathTotalSize(Path)) == 0;
  // "yes" means the pointer was left on the end node, so the whole path was used up in finding the
  // mapping.
  ShellPrintAt(-1, -1, u"%s %s, walked to the end: %s\r\n", Names != nullptr ? Names : u"(none)",
               Intact ? u"intact" : u"changed", IsDevicePathEnd(Walk) ? u"yes" : u"no");
  PoolFree(Copy);
  ShellArgsFree(Package);
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeGuid(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_GUID Guid = {};
  const CHAR16 *Back = nullptr;
  EFI_STATUS Status = gEfiShellProtocol->GetGuidFromName(ShellArgsPositional(Package, 1), &Guid);
  if (!EFI_ERROR(Status)) {
    // Turns the GUID just found back into a name, which checks both directions in one command.
    // Status then covers both lookups, and Back is used only when both succeeded.
    Status = gEfiShellProtocol->GetGuidName(&Guid, &Back);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-guid: %r\r\n", Status);
  } else {
    ShellPrintAt(-1, -1, u"%g %s\r\n", &Guid, Back);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ProbeDevName(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_ARG_PACKAGE *Package = Parse();
  if (Package == nullptr) {
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = gEfiShellProtocol->GetDevicePathFromMap(ShellArgsPositional(Package, 1));
  // LocateDevicePath moves this pointer to the part of the path it could not match, so Path itself
  // is left alone. The cast is needed because the call takes a non-const path.
  EFI_DEVICE_PATH_PROTOCOL *Walk = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Device = nullptr;
  CHAR16 *Name = nullptr;
  // The steps are chained through Status: no mapping, no device for the path, or no name for the
  // device each end in the same error line, with the status telling them apart.
  EFI_STATUS Status = Path == nullptr ? EFI_NOT_FOUND
                                   : gBS->LocateDevicePath((EFI_GUID *)&gEfiDevicePathProtocolGuid, &Walk, &Device);
  if (!EFI_ERROR(Status)) {
    Status = gEfiShellProtocol->GetDeviceName(Device, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                              (CHAR8 *)"en", &Name);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintAt(-1, -1, u"probe-devname: %r\r\n", Status);
  } else {
    ShellPrintAt(-1, -1, u"%s\r\n", Name);
    // Name is allocated for the caller, so it is freed here, in the only branch where it was
    // filled in.
    PoolFree(Name);
  }
  ShellArgsFree(Package);
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

const CHAR16 *EFIAPI ProbeManFile(VOID) { return u"ShellProbe"; }

// The third field decides whether a command's result goes into "lasterror"; probe-quiet is the one
// entry with FALSE. All entries share one help text, whose id is looked up in the package behind
// mProbeHii.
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
    {u"probe-shells", ProbeShells, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-maps", ProbeMaps, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-find", ProbeFind, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-write", ProbeWrite, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-cat", ProbeCat, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-cd", ProbeCd, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-mapof", ProbeMapOf, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-guid", ProbeGuid, TRUE, STR_PROBE_HELP_STATUS},
    {u"probe-devname", ProbeDevName, TRUE, STR_PROBE_HELP_STATUS},
};
const SHELL_BUILTIN_ALIAS_ENTRY kProbeAliases[] = {{u"probe-args", u"pa"}};

// The strings must be published first, because the commands are registered with the resulting
// handle. If that fails, no command or alias is added.
EFI_STATUS ProbeRegister(EFI_HANDLE ImageHandle) {
  // The null pointer ends the variable list of packages. It is cast because a bare null constant
  // might not be passed as a full pointer through variable arguments.
  mProbeHii = HiiPublishPackages(&kProbePackageListGuid, ImageHandle, ShellProbeStrings, (const UINT8 *)nullptr);
  if (mProbeHii == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegisterEntries(kProbeCommands, ARRAY_SIZE(kProbeCommands), ProbeManFile, u"Probe1", mProbeHii);
  return ShellBuiltinAliasAddEntries(kProbeAliases, ARRAY_SIZE(kProbeAliases));
}

VOID ProbeUnregister(VOID) {
  // The test lets this run when publishing failed, and clearing the handle makes a second call do
  // nothing.
  if (mProbeHii != nullptr) {
    HiiUnpublishPackages(mProbeHii);
    mProbeHii = nullptr;
  }
}

}  // namespace

// The pair of nulls marks the end of the table, so a further group has to be added before it.
const SHELL_COMMAND_GROUP ShellCommandGroups[] = {
    {ProbeRegister, ProbeUnregister},
    {nullptr, nullptr},
};

// Adds nothing of its own to the start: ShellEntry gets both arguments unchanged and its status
// becomes the image's. The probe commands come in solely through ShellCommandGroups.
EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ShellEntry(ImageHandle, SystemTable);
}
