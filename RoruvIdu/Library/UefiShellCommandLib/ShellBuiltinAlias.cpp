// The built-in aliases, kept in collation order of their alias texts, which
// the alias command and the protocol's SetAlias protect.
#include "CommandLibInternal.h"

// Keeps the built-in aliases in one shared list, ordered by alias text, and answers whether a word
// is one of their commands or aliases. Adding copies both strings, so the caller keeps its own,
// and duplicates are not refused. Scoped pointers free partial allocations until the finished node
// is linked, after which the list owns it.
EFI_STATUS ShellBuiltinAliasAdd(const CHAR16 *Command, const CHAR16 *Alias) {
  if (Command == NULL || Alias == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<SHELL_ALIAS_NODE> Node(static_cast<SHELL_ALIAS_NODE *>(PoolAllocZero(sizeof(SHELL_ALIAS_NODE))));
  if (Node.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR16> CommandCopy(CommandLibStrDup(Command));
  PoolPtr<CHAR16> AliasCopy(CommandLibStrDup(Alias));
  if (CommandCopy.Get() == NULL || AliasCopy.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->CommandString = CommandCopy.Release();
  Node->Alias = AliasCopy.Release();
  CommandLibLinkSorted<SHELL_ALIAS_NODE, &SHELL_ALIAS_NODE::Alias>(&ShellBuiltinAliasList, Node.Release());
  return EFI_SUCCESS;
}

// A failed entry does not stop the rest from being added; the first error is what comes back. NULL
// Entries with a Count of 0 succeeds.
EFI_STATUS ShellBuiltinAliasAddEntries(const SHELL_BUILTIN_ALIAS_ENTRY *Entries, UINTN Count) {
  if (Entries == NULL && Count != 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_STATUS Status = ShellBuiltinAliasAdd(Entries[Index].Command, Entries[Index].Alias);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

BOOLEAN ShellBuiltinAliasMatches(const CHAR16 *Name) {
  ASSERT_TEXT(Name != NULL, "Alias != ((void *) 0)");
  if (Name == NULL) {
    return FALSE;
  }
  // The whole list is scanned, since its order follows the alias text alone and a command name may
  // sit anywhere.
  for (LIST_LINK *Link = GetFirstNode(&ShellBuiltinAliasList); !NodeIsListHead(&ShellBuiltinAliasList, Link);
       Link = GetNodeAfter(&ShellBuiltinAliasList, Link)) {
    const SHELL_ALIAS_NODE *Node = BASE_CR(Link, SHELL_ALIAS_NODE, Link);
    ASSERT_TEXT(Node->CommandString != NULL && Node->Alias != NULL,
                "Node->CommandString != ((void *) 0) && Node->Alias != ((void *) 0)");
    if (Node->CommandString == NULL || Node->Alias == NULL) {
      continue;
    }
    if (ShellCommandStriColl(Name, Node->CommandString) == 0 || ShellCommandStriColl(Name, Node->Alias) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}
