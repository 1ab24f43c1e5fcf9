// Registration of the file and system command set and the start every
// handler shares.
#include "Level2Internal.h"

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellLevel2CommandsLib.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Guid/Guids.h>
#include <Protocol/SimpleFileSystem.h>

// Publishes the string package, hands the command tables to the shell, and holds small helpers
// that the handlers use. ShellLevel2CommandsRegister has to run first: it fills
// gShellLevel2HiiHandle, which the registrations, the parser and the handlers' messages then read.
// A handler starts with Level2Parse, which passes that handle on so that a rejected word can be
// reported. ShellLevel2CommandsUnregister withdraws the package and clears the handle again. The
// remaining functions keep no state, and those that return a pool buffer leave it to the caller to
// free.
EFI_HII_HANDLE gShellLevel2HiiHandle = NULL;

namespace {

constexpr EFI_GUID kLevel2PackageListGuid = {0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// Registered as a callback for both command tables, so their help comes under one shared manual
// name.
const CHAR16 *EFIAPI Level2ManFileName(VOID) { return u"ShellCommands"; }

// In the order they register; the clock commands come after the aliases.
const SHELL_COMMAND_ENTRY kLevel2Commands[] = {
    {u"attrib", AttribCommandHandler, TRUE, STR_GET_HELP_ATTRIB},
    {u"cd", CdCommandHandler, TRUE, STR_GET_HELP_CD},
    {u"cp", CpCommandHandler, TRUE, STR_GET_HELP_CP},
    {u"load", LoadCommandHandler, TRUE, STR_GET_HELP_LOAD},
    {u"map", MapCommandHandler, TRUE, STR_GET_HELP_MAP},
    {u"mkdir", MkdirCommandHandler, TRUE, STR_GET_HELP_MKDIR},
    {u"mv", MvCommandHandler, TRUE, STR_GET_HELP_MV},
    {u"parse", ParseCommandHandler, TRUE, STR_GET_HELP_PARSE},
    {u"reset", ResetCommandHandler, TRUE, STR_GET_HELP_RESET},
    {u"set", SetCommandHandler, FALSE, STR_GET_HELP_SET},
    {u"ls", LsCommandHandler, TRUE, STR_GET_HELP_LS},
    {u"rm", RmCommandHandler, TRUE, STR_GET_HELP_RM},
    {u"vol", VolCommandHandler, TRUE, STR_GET_HELP_VOL},
};

// Rows have the same layout as in the main table; the last field is a string id that is looked up
// in the package published at registration.
const SHELL_COMMAND_ENTRY kLevel2ClockCommands[] = {
    {u"date", DateCommandHandler, TRUE, STR_GET_HELP_DATE},
    {u"time", TimeCommandHandler, TRUE, STR_GET_HELP_TIME},
    {u"timezone", TimezoneCommandHandler, TRUE, STR_GET_HELP_TIMEZONE},
};

// The command comes first and its alias second. The two cd rows carry an argument, so cd.. typed
// without a space still means cd with the word "..".
const SHELL_BUILTIN_ALIAS_ENTRY kLevel2Aliases[] = {
    {u"rm", u"del"},    {u"ls", u"dir"},     {u"cp", u"copy"},  {u"mkdir", u"md"},    {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"},     {u"mv", u"move"},  {u"map", u"mount"},
};

}  // namespace

SHELL_ARG_PACKAGE *Level2Parse(const CHAR16 *CommandName, const SHELL_OPTION_SPEC *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS *Status) {
  // Both preparation calls come before the parse, because the parser belongs to the library being
  // bound here.
  EFI_STATUS Bound = ShellLibRebind();
  ASSERT_EFI_ERROR(Bound);
  Bound = ShellCommandLibPrepare();
  ASSERT_EFI_ERROR(Bound);
  return ShellCommandParseWords(CommandName, Table, AlwaysAllowNumbers, gShellLevel2HiiHandle, STR_GEN_PROBLEM,
                                Status);
}

EFI_STATUS ShellLevel2CommandsRegister(EFI_HANDLE ImageHandle) {
  // The package goes first because the registrations below pass its handle along with their string
  // ids.
  gShellLevel2HiiHandle =
      HiiPublishPackages(&kLevel2PackageListGuid, ImageHandle, Level2CommandsStrings, (const UINT8 *)NULL);
  ASSERT(gShellLevel2HiiHandle != NULL);
  // Where asserts are compiled out, this test is what stops commands from being registered without
  // strings.
  if (gShellLevel2HiiHandle == NULL) {
    return EFI_DEVICE_ERROR;
  }
  ShellCommandRegisterEntries(kLevel2Commands, ARRAY_SIZE(kLevel2Commands), Level2ManFileName, u"",
                              gShellLevel2HiiHandle);
  ShellBuiltinAliasAddEntries(kLevel2Aliases, ARRAY_SIZE(kLevel2Aliases));
  ShellCommandRegisterEntries(kLevel2ClockCommands, ARRAY_SIZE(kLevel2ClockCommands), Level2ManFileName, u"",
                              gShellLevel2HiiHandle);
  return EFI_SUCCESS;
}

VOID ShellLevel2CommandsUnregister(VOID) {
  // Clearing the handle makes a second call do nothing, and the test also covers a registration
  // that failed.
  if (gShellLevel2HiiHandle != NULL) {
    HiiUnpublishPackages(gShellLevel2HiiHandle);
    gShellLevel2HiiHandle = NULL;
  }
}

EFI_FILE_SYSTEM_INFO *Level2FsInfoGet(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *)Handle;
  if (File == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  // A size of zero with no buffer makes the driver answer EFI_BUFFER_TOO_SMALL and store the size
  // it needs. Another answer, or a size below the fixed part of the structure, counts as
  // unreadable.
  EFI_STATUS Status = File->GetInfo(File, (EFI_GUID *)&gEfiFileSystemInfoGuid, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_SYSTEM_INFO) {
    return NULL;
  }
  // One terminator more than asked, so a label the volume left open ends.
  EFI_FILE_SYSTEM_INFO *Info = (EFI_FILE_SYSTEM_INFO *)PoolAllocZero(Size + sizeof(CHAR16));
  if (Info == NULL) {
    return NULL;
  }
  if (EFI_ERROR(File->GetInfo(File, (EFI_GUID *)&gEfiFileSystemInfoGuid, &Size, Info))) {
    PoolFree(Info);
    return NULL;
  }
  return Info;
}

BOOLEAN Level2IsDotName(const CHAR16 *Name) {
  return Name != NULL && (StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0);
}

CHAR16 *Level2Dup(const CHAR16 *Text) { return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text); }

// Both buffers are zeroed and one character longer than Count, so the copies are terminated even
// when a text is cut. Comparing "FS0:" with "fs01" for a Count of 3 therefore compares "FS0" with
// "fs0". A result of -1 can mean either a lower order or a failed allocation.
INTN StrnCompareNoCase(const CHAR16 *First, const CHAR16 *Second, UINTN Count) {
  CHAR16 *A = (CHAR16 *)PoolAllocZero((Count + 1) * sizeof(CHAR16));
  CHAR16 *B = (CHAR16 *)PoolAllocZero((Count + 1) * sizeof(CHAR16));
  INTN Order = -1;
  if (A != NULL && B != NULL) {
    for (UINTN I = 0; I < Count && First[I] != u'\0'; I++) {
      A[I] = First[I];
    }
    for (UINTN I = 0; I < Count && Second[I] != u'\0'; I++) {
      B[I] = Second[I];
    }
    Order = ShellCommandStriColl(A, B);
  }
  if (A != NULL) {
    PoolFree(A);
  }
  if (B != NULL) {
    PoolFree(B);
  }
  return Order;
}

// The two number ranges agree once the top bit is gone: EFI_NOT_FOUND is the error bit plus 14,
// and 14 is SHELL_NOT_FOUND.
SHELL_STATUS Level2StatusOf(EFI_STATUS Status) { return (SHELL_STATUS)(Status & ~MAX_BIT); }
