// The command library's state, its set-up and tear-down, the choice of the
// collation instance and the exit request.
#include "CommandLibInternal.h"

#include <Guid/Guids.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>

// Holds the lists, flags and collation instance shared across the command library, and takes them
// from set-up to tear-down. Set-up empties everything and then picks a collation instance,
// preferring one that offers the platform language. ShellCommandStriColl compares through that
// instance, so the sorted lists depend on it staying the same while they hold nodes. Tear-down
// frees the lists and drops the instance, so that a later set-up chooses again.
LIST_LINK ShellCommandList = INITIALIZE_LIST_HEAD_VARIABLE(ShellCommandList);
LIST_LINK ShellBuiltinAliasList = INITIALIZE_LIST_HEAD_VARIABLE(ShellBuiltinAliasList);
LIST_LINK ShellScriptStack = INITIALIZE_LIST_HEAD_VARIABLE(ShellScriptStack);
LIST_LINK ShellOpenFileList = INITIALIZE_LIST_HEAD_VARIABLE(ShellOpenFileList);
CHAR16 *mProfileList = NULL;
// Bytes allocated for mProfileList, which may be more than its text takes up.
UINTN mProfileListSize = 0;
EFI_UNICODE_COLLATION_PROTOCOL *ShellCollation = NULL;
BOOLEAN EchoOn = TRUE;
BOOLEAN ExitPending = FALSE;
BOOLEAN ExitOnlyScript = FALSE;
UINT64 PendingExitCode = 0;

namespace {

// "PlatformLang" as a terminated ASCII string in pool, or NULL. The
// variable's bytes come from whoever wrote it: they need not end in a NUL.
CHAR8 *CommandLibPlatformLang(VOID) {
  PoolPtr<CHAR8> Value;
  UINTN Size = 0;
  // The MAX_UINTN test keeps Size + 1 below from wrapping to 0.
  if (EFI_ERROR(ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, (VOID **)Value.Out(), &Size)) ||
      Value.Get() == NULL || Size == MAX_UINTN) {
    return NULL;
  }
  // The extra zeroed byte is the terminator: five bytes of "en-US" go into a six-byte buffer.
  PoolPtr<CHAR8> Text(static_cast<CHAR8 *>(PoolAllocZero(Size + 1)));
  if (Text.Get() == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    Text[Index] = Value[Index];
  }
  // An empty value counts as no language, and the buffer is then freed on return.
  return Text[0] != '\0' ? Text.Release() : NULL;
}

// TRUE when the instance offers Language by the RFC 4646 best-language rule.
BOOLEAN CommandLibCollationOffers(const EFI_UNICODE_COLLATION_PROTOCOL *Collation, const CHAR8 *Language) {
  if (Collation->SupportedLanguages == NULL) {
    return FALSE;
  }
  PoolPtr<CHAR8> Best(PickBestLanguage(Collation->SupportedLanguages, /* Iso639Language */ FALSE, Language, NULL));
  return Best.Get() != NULL;
}

CHAR16 CommandLibFoldAscii(CHAR16 Char) { return Char >= u'a' && Char <= u'z' ? Char - (u'a' - u'A') : Char; }

}  // namespace

EFI_STATUS ShellCommandLibPrepare(VOID) {
  if (ShellCollation != NULL) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR8> Language(CommandLibPlatformLang());
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), NULL, &Count,
                              &Handles);
  // A failed search is treated as zero handles, so it ends in EFI_UNSUPPORTED below.
  if (EFI_ERROR(Status)) {
    Handles = NULL;
    Count = 0;
  }
  PoolPtr<EFI_HANDLE> OwnedHandles(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = NULL;
    if (EFI_ERROR(gBS->OpenProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid),
                                    &Interface, gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Interface == NULL) {
      continue;
    }
    EFI_UNICODE_COLLATION_PROTOCOL *Collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
    // The first usable instance is the fallback; a later one replaces it only by offering the
    // platform language.
    if (ShellCollation == NULL) {
      ShellCollation = Collation;
    }
    if (Language.Get() == NULL) {
      break;
    }
    if (CommandLibCollationOffers(Collation, Language.Get())) {
      ShellCollation = Collation;
      break;
    }
  }
  return ShellCollation != NULL ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

INTN ShellCommandStriColl(const CHAR16 *A, const CHAR16 *B) {
  ASSERT_TEXT(ShellCollation != NULL, "ShellCollation != ((void *) 0)");
  if (ShellCollation != NULL) {
    return ShellCollation->StriColl(ShellCollation, const_cast<CHAR16 *>(A), const_cast<CHAR16 *>(B));
  }
  // Stops at the first difference or at A's end. If B ends first, its NUL differs from A's
  // character, so neither string is read past its terminator. "ab" against "ABC" stops at NUL and
  // 'C' and gives 0 - 67 = -67.
  while (*A != u'\0' && CommandLibFoldAscii(*A) == CommandLibFoldAscii(*B)) {
    A++;
    B++;
  }
  return static_cast<INTN>(CommandLibFoldAscii(*A)) - static_cast<INTN>(CommandLibFoldAscii(*B));
}

// The heads are reset without freeing what they link, so after earlier use ShellCommandLibTearDown
// must run first or those nodes are lost.
EFI_STATUS ShellCommandLibSetUp(VOID) {
  InitEmptyList(&ShellCommandList);
  InitEmptyList(&ShellBuiltinAliasList);
  InitEmptyList(&ShellScriptStack);
  InitEmptyList(&ShellOpenFileList);
  InitEmptyList(&ShellMapList);
  ShellCurrentMap = NULL;
  NextFsNumber = 0;
  NextBlkNumber = 0;
  EchoOn = TRUE;
  ExitPending = FALSE;
  ExitOnlyScript = FALSE;
  PendingExitCode = 0;
  mProfileList = NULL;
  mProfileListSize = 0;
  return ShellCommandLibPrepare();
}

VOID ShellCommandLibTearDown(VOID) {
  // Each pass takes the first node afresh and unlinks it before freeing, so no link is read from
  // freed memory.
  while (!IsListEmpty(&ShellCommandList)) {
    SHELL_COMMAND_NODE *Node = BASE_CR(GetFirstNode(&ShellCommandList), SHELL_COMMAND_NODE, Link);
    UnlinkListEntry(&Node->Link);
    PoolFree(Node->CommandString);
    PoolFree(Node);
  }
  while (!IsListEmpty(&ShellBuiltinAliasList)) {
    SHELL_ALIAS_NODE *Node = BASE_CR(GetFirstNode(&ShellBuiltinAliasList), SHELL_ALIAS_NODE, Link);
    UnlinkListEntry(&Node->Link);
    PoolFree(Node->CommandString);
    PoolFree(Node->Alias);
    PoolFree(Node);
  }
  // The loop ends only because each pop takes an entry off the stack.
  while (!IsListEmpty(&ShellScriptStack)) {
    ShellScriptStackPop();
  }
  while (!IsListEmpty(&ShellOpenFileList)) {
    SHELL_OPEN_FILE_NODE *Node = BASE_CR(GetFirstNode(&ShellOpenFileList), SHELL_OPEN_FILE_NODE, Link);
    UnlinkListEntry(&Node->Link);
    ASSERT_TEXT(Node->Entry != NULL, "Node->Entry != ((void *) 0)");
    if (Node->Entry != NULL) {
      PoolFree(Node->Entry->Path);
      PoolFree(Node->Entry);
    }
    PoolFree(Node);
  }
  ShellMapListFreeAll();
  if (mProfileList != NULL) {
    PoolFree(mProfileList);
  }
  mProfileList = NULL;
  mProfileListSize = 0;
  ShellCollation = NULL;
}

// A second call cancels a pending request. After (TRUE, 5) an exit is pending for the script only,
// with code 5; the next call clears both flags whatever its ScriptOnly, yet still stores its own
// ExitCode.
VOID ShellCommandToggleExit(BOOLEAN ScriptOnly, UINT64 ExitCode) {
  ExitPending = !ExitPending;
  ExitOnlyScript = ExitPending ? ScriptOnly : FALSE;
  PendingExitCode = ExitCode;
}

BOOLEAN ShellCommandGetScriptExit(VOID) { return ExitOnlyScript; }
