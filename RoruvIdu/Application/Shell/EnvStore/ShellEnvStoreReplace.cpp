// Replacing the store's shell variables as a whole. The store is moved from
// a snapshot taken first to the wanted set, touching only the variables that
// differ, and moved back to the snapshot when a write fails: an environment
// is never left half applied, and an unchanged non-volatile variable is not
// rewritten (the non-volatile store wears).
#include "ShellEnvStore.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// What happens to a non-volatile variable that the wanted set does not name.
enum class EnvUnnamedNonVolatile { Delete, Keep };

UINT32 EnvStoredAttributes(UINT32 Attributes) {
  return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? kShellEnvNonVolatile : kShellEnvVolatile;
}

EFI_STATUS EnvWrite(const CHAR16 *Key, UINT32 Attributes, UINTN Size, const CHAR16 *Value) {
  EFI_GUID Guid = gShellVariableGuid;
  return gRT->SetVariable(const_cast<CHAR16 *>(Key), &Guid, Attributes, Size, const_cast<CHAR16 *>(Value));
}

EFI_STATUS EnvDelete(const CHAR16 *Key) {
  EFI_STATUS Status = EnvWrite(Key, 0, 0, NULL);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

BOOLEAN EnvSameStored(const SHELL_ENV_NODE *Stored, const SHELL_ENV_NODE *Wanted) {
  if (Stored->Attributes != EnvStoredAttributes(Wanted->Attributes)) {
    return FALSE;
  }
  UINTN Size = StrLen(Wanted->Value) * sizeof(CHAR16);
  return StrLen(Stored->Value) * sizeof(CHAR16) == Size && MemCompare(Stored->Value, Wanted->Value, Size) == 0;
}

// Brings the store from Current (what it holds now) to Wanted, in which
// every value is non-empty.
EFI_STATUS EnvStoreMove(const LIST_LINK *Current, const LIST_LINK *Wanted, EnvUnnamedNonVolatile Unnamed) {
  for (LIST_LINK *Link = GetFirstNode(Current); !NodeIsListHead(Current, Link); Link = GetNodeAfter(Current, Link)) {
    auto *Stored = BASE_CR(Link, SHELL_ENV_NODE, Link);
    if (ShellEnvListFind(Wanted, Stored->Key) != NULL) {
      continue;
    }
    if (Unnamed == EnvUnnamedNonVolatile::Keep && (Stored->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      continue;
    }
    EFI_STATUS Status = EnvDelete(Stored->Key);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  for (LIST_LINK *Link = GetFirstNode(Wanted); !NodeIsListHead(Wanted, Link); Link = GetNodeAfter(Wanted, Link)) {
    auto *Entry = BASE_CR(Link, SHELL_ENV_NODE, Link);
    SHELL_ENV_NODE *Stored = ShellEnvListFind(Current, Entry->Key);
    if (Stored != NULL && EnvSameStored(Stored, Entry)) {
      continue;
    }
    UINT32 Attributes = EnvStoredAttributes(Entry->Attributes);
    if (Stored != NULL && Stored->Attributes != Attributes) {
      // A variable cannot change its attributes in one write.
      EFI_STATUS Status = EnvDelete(Entry->Key);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    EFI_STATUS Status = EnvWrite(Entry->Key, Attributes, StrLen(Entry->Value) * sizeof(CHAR16), Entry->Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Moves the store from Snapshot to Wanted; on failure, back to Snapshot as
// far as the store allows, and the first failure is returned.
EFI_STATUS EnvStoreApply(const LIST_LINK *Snapshot, const LIST_LINK *Wanted, EnvUnnamedNonVolatile Unnamed) {
  EFI_STATUS Status = EnvStoreMove(Snapshot, Wanted, Unnamed);
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  LIST_LINK Now;
  InitEmptyList(&Now);
  if (!EFI_ERROR(ShellEnvListLoad(&Now))) {
    // The snapshot came from the store, so its values are non-empty.
    EnvStoreMove(&Now, Snapshot, EnvUnnamedNonVolatile::Delete);
  }
  ShellEnvListFree(&Now);
  return Status;
}

// Takes out of List the entries with empty values (they stand for absent
// variables) and every entry but the last of one name.
VOID EnvListNormalise(LIST_LINK *List) {
  LIST_LINK *Link = GetFirstNode(List);
  while (!NodeIsListHead(List, Link)) {
    auto *Entry = BASE_CR(Link, SHELL_ENV_NODE, Link);
    LIST_LINK *Next = GetNodeAfter(List, Link);
    BOOLEAN Later = FALSE;
    for (LIST_LINK *Other = Next; !NodeIsListHead(List, Other); Other = GetNodeAfter(List, Other)) {
      if (StrCompare(BASE_CR(Other, SHELL_ENV_NODE, Link)->Key, Entry->Key) == 0) {
        Later = TRUE;
        break;
      }
    }
    if (Later || Entry->Value[0] == 0) {
      UnlinkListEntry(Link);
      ShellEnvNodeFree(Entry);
    }
    Link = Next;
  }
}

// A new entry for one "name=value" string whose '=' is at Equals.
SHELL_ENV_NODE *EnvNodeFromPair(const CHAR16 *Pair, UINTN Equals) {
  auto *Node = static_cast<SHELL_ENV_NODE *>(PoolAllocZero(sizeof(SHELL_ENV_NODE)));
  if (Node == NULL) {
    return NULL;
  }
  Node->Attributes = kShellEnvVolatile;
  UINTN ValueLength = StrLen(Pair + Equals + 1);
  Node->Key = static_cast<CHAR16 *>(PoolAllocZero((Equals + 1) * sizeof(CHAR16)));
  Node->Value = static_cast<CHAR16 *>(PoolAllocZero((ValueLength + 1) * sizeof(CHAR16)));
  if (Node->Key == NULL || Node->Value == NULL) {
    ShellEnvNodeFree(Node);
    return NULL;
  }
  MemCopy(Node->Key, Pair, Equals * sizeof(CHAR16));
  MemCopy(Node->Value, Pair + Equals + 1, ValueLength * sizeof(CHAR16));
  return Node;
}

// The index of the first '=' of Pair, or 0 when it has none or the name
// before it is empty (neither names a variable).
UINTN EnvPairEquals(const CHAR16 *Pair) {
  for (UINTN Index = 0; Pair[Index] != 0; Index++) {
    if (Pair[Index] == u'=') {
      return Index;
    }
  }
  return 0;
}

}  // namespace

EFI_STATUS ShellEnvStoreReplace(LIST_LINK *List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK Snapshot;
  InitEmptyList(&Snapshot);
  EFI_STATUS Status = ShellEnvListLoad(&Snapshot);
  if (!EFI_ERROR(Status)) {
    EnvListNormalise(List);
    Status = EnvStoreApply(&Snapshot, List, EnvUnnamedNonVolatile::Delete);
  }
  ShellEnvListFree(&Snapshot);
  ShellEnvListFree(List);
  return Status;
}

EFI_STATUS ShellEnvStoreReplaceFromPairs(const CHAR16 *const *Environment) {
  if (Environment == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (const CHAR16 *const *Pair = Environment; *Pair != NULL; Pair++) {
    if (EnvPairEquals(*Pair) == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  LIST_LINK Wanted;
  InitEmptyList(&Wanted);
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16 *const *Pair = Environment; *Pair != NULL; Pair++) {
    SHELL_ENV_NODE *Node = EnvNodeFromPair(*Pair, EnvPairEquals(*Pair));
    if (Node == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    LinkAtListBack(&Wanted, &Node->Link);
  }
  LIST_LINK Snapshot;
  InitEmptyList(&Snapshot);
  if (!EFI_ERROR(Status)) {
    Status = ShellEnvListLoad(&Snapshot);
  }
  if (!EFI_ERROR(Status)) {
    EnvListNormalise(&Wanted);
    for (LIST_LINK *Link = GetFirstNode(&Wanted); !NodeIsListHead(&Wanted, Link); Link = GetNodeAfter(&Wanted, Link)) {
      auto *Entry = BASE_CR(Link, SHELL_ENV_NODE, Link);
      SHELL_ENV_NODE *Stored = ShellEnvListFind(&Snapshot, Entry->Key);
      if (Stored != NULL && (Stored->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
        Entry->Attributes = kShellEnvNonVolatile;
      }
    }
    Status = EnvStoreApply(&Snapshot, &Wanted, EnvUnnamedNonVolatile::Keep);
  }
  ShellEnvListFree(&Snapshot);
  ShellEnvListFree(&Wanted);
  return Status;
}
