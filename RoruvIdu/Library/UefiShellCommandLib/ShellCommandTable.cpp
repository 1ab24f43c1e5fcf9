// The sorted table of built-in commands, the profile list it builds, and
// the commands that other images offer through the dynamic-command
// protocol.
#include "CommandLibInternal.h"

#include <Library/UefiBootServicesTableLib.h>

namespace {

// A list holds at most 999,998 members; a search over a damaged one ends there.
constexpr UINTN kMaxCommandSteps = 999998;

// FALSE when the first characters already tell two names apart: two ASCII
// characters that differ with case folded differ under any collation, and
// this spares the collation call for nearly every command in the table.
BOOLEAN CommandLibMayMatch(const CHAR16 *A, const CHAR16 *B) {
  const CHAR16 First = A[0] >= u'a' && A[0] <= u'z' ? A[0] - (u'a' - u'A') : A[0];
  const CHAR16 Second = B[0] >= u'a' && B[0] <= u'z' ? B[0] - (u'a' - u'A') : B[0];
  return First >= 0x80 || Second >= 0x80 || First == Second;
}

// TRUE when the profile list already names ProfileName as a whole entry.
// (A mere substring test would take "Debug" for entered once "Debug1" is.)
BOOLEAN CommandLibProfileListed(const CHAR16 *ProfileName, UINTN Length) {
  for (const CHAR16 *At = mProfileList; At != NULL && *At != u'\0';) {
    // At is just after a ';'. Entries end in ';'.
    if (*At == u';') {
      At++;
      continue;
    }
    const CHAR16 *End = At;
    while (*End != u'\0' && *End != u';') {
      End++;
    }
    if (static_cast<UINTN>(End - At) == Length && StrCompareN(At, ProfileName, Length) == 0) {
      return TRUE;
    }
    At = End;
  }
  return FALSE;
}

// The profile list with ProfileName entered: written in place when the
// allocation has room, else into a new buffer that CommandLibProfileCommit
// puts in the old one's place. NULL, with the list untouched, when out of
// memory or when the size would not fit.
CHAR16 *CommandLibProfileGrow(const CHAR16 *ProfileName, UINTN Length, UINTN *NewSize) {
  ASSERT(mProfileList != NULL || mProfileListSize == 0);
  const UINTN Used = mProfileList != NULL ? StrLen(mProfileList) : 0;
  // The leading ';' when starting, the name, its ';' and the terminator.
  const UINTN Start = Used == 0 ? 1 : 0;
  if (Length > PcdMaximumUnicodeStringLength || Used > PcdMaximumUnicodeStringLength - Length - 2) {
    return NULL;
  }
  const UINTN Needed = (Used + Start + Length + 2) * sizeof(CHAR16);
  CHAR16 *Buffer = mProfileList;
  *NewSize = mProfileListSize;
  if (Buffer == NULL || Needed > mProfileListSize) {
    // Room for growth, as the other growing appends keep it.
    UINTN Size = Needed > mProfileListSize * 2 ? Needed : mProfileListSize * 2;
    Buffer = static_cast<CHAR16 *>(PoolAllocZero(Size));
    if (Buffer == NULL) {
      return NULL;
    }
    for (UINTN Index = 0; Index < Used; Index++) {
      Buffer[Index] = mProfileList[Index];
    }
    *NewSize = Size;
  }
  UINTN At = Used;
  if (Start != 0) {
    Buffer[At++] = u';';
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Buffer[At++] = ProfileName[Index];
  }
  Buffer[At++] = u';';
  Buffer[At] = u'\0';
  return Buffer;
}

VOID CommandLibProfileCommit(CHAR16 *Buffer, UINTN Size) {
  if (Buffer != mProfileList && mProfileList != NULL) {
    PoolFree(mProfileList);
  }
  mProfileList = Buffer;
  mProfileListSize = Size;
}

}  // namespace

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *ShellDynamicCommandLookup(const CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid),
                                        NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    VOID *Interface = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid),
                                      &Interface)) ||
        Interface == NULL) {
      continue;
    }
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *>(Interface);
    // Another image's instance: a missing name answers nothing.
    if (Command->CommandName != NULL && ShellCommandStriColl(Name, Command->CommandName) == 0) {
      Found = Command;
    }
  }
  if (Handles != NULL) {
    PoolFree(Handles);
  }
  return Found;
}

SHELL_COMMAND_NODE *ShellCommandFind(const CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  // Every line looks its first word up here: the list is proven sound once
  // by GetFirstNode, and the search follows the links from there.
  UINTN Steps = 0;
  for (LIST_LINK *Link = GetFirstNode(&ShellCommandList);
       Link != NULL && Link != &ShellCommandList && Steps < kMaxCommandSteps; Link = Link->ForwardLink, Steps++) {
    SHELL_COMMAND_NODE *Node = BASE_CR(Link, SHELL_COMMAND_NODE, Link);
    ASSERT_TEXT(Node->CommandString != NULL, "Node->CommandString != ((void *) 0)");
    if (Node->CommandString != NULL && CommandLibMayMatch(Name, Node->CommandString) &&
        ShellCommandStriColl(Name, Node->CommandString) == 0) {
      return Node;
    }
  }
  return NULL;
}

BOOLEAN ShellCommandTableContains(const CHAR16 *Name) {
  ASSERT_TEXT(Name != NULL, "CommandString != ((void *) 0)");
  if (Name == NULL) {
    return FALSE;
  }
  return ShellCommandFind(Name) != NULL || ShellDynamicCommandLookup(Name) != NULL;
}

EFI_STATUS ShellCommandTableAdd(const CHAR16 *Name, SHELL_BUILTIN_HANDLER Handler,
                                SHELL_GET_MAN_FILENAME ManFileNameOf, UINT32 Level,
                                const CHAR16 *ProfileName, BOOLEAN AffectsLastError,
                                EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId) {
  if (Name == NULL || Handler == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ShellCommandTableContains(Name)) {
    return EFI_ALREADY_STARTED;
  }
  SHELL_COMMAND_NODE *Node = static_cast<SHELL_COMMAND_NODE *>(PoolAllocZero(sizeof(SHELL_COMMAND_NODE)));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->CommandString = CommandLibStrDup(Name);
  if (Node->CommandString == NULL) {
    PoolFree(Node);
    return EFI_OUT_OF_RESOURCES;
  }
  Node->ManFileNameOf = ManFileNameOf;
  Node->Handler = Handler;
  Node->AffectsLastError = AffectsLastError;
  Node->HiiHandle = HiiHandle;
  Node->HelpStringId = HelpStringId;

  // The profile list is prepared before anything is linked, so running out
  // of memory leaves both the list and the table as they were.
  if (ProfileName != NULL && ProfileName[0] != u'\0') {
    const UINTN Length = StrLen(ProfileName);
    if (!CommandLibProfileListed(ProfileName, Length)) {
      UINTN NewSize = 0;
      CHAR16 *NewList = CommandLibProfileGrow(ProfileName, Length, &NewSize);
      if (NewList == NULL) {
        PoolFree(Node->CommandString);
        PoolFree(Node);
        return EFI_OUT_OF_RESOURCES;
      }
      CommandLibProfileCommit(NewList, NewSize);
    }
  }
  CommandLibLinkSorted<SHELL_COMMAND_NODE, &SHELL_COMMAND_NODE::CommandString>(&ShellCommandList, Node);
  return EFI_SUCCESS;
}

EFI_STATUS ShellCommandRegisterEntries(const SHELL_COMMAND_ENTRY *Entries, UINTN Count,
                                       SHELL_GET_MAN_FILENAME ManFileNameOf, const CHAR16 *ProfileName,
                                       EFI_HII_HANDLE HiiHandle) {
  if (Entries == NULL && Count != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    const SHELL_COMMAND_ENTRY &Entry = Entries[Index];
    EFI_STATUS Status = ShellCommandTableAdd(Entry.Name, Entry.Handler, ManFileNameOf, /* Level */ 0, ProfileName,
                                             Entry.AffectsLastError, HiiHandle, Entry.HelpStringId);
    if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}
