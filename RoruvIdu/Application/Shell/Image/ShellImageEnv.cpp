// The environment around a start. Saving is a copy of the store's shell
// variables; applying goes through the pairs rule of the store (nothing
// non-volatile is deleted); taking back replaces the store with the saved
// copy plus every non-volatile variable that appeared meanwhile, so that a
// variable someone chose to keep across resets survives the restore too.
#include "ShellImageInternal.h"

#include <Library/MemoryAllocationLib.h>

#include "../EnvStore/ShellEnvStore.h"

namespace {

SHELL_ENV_NODE *EnvNodeCopy(const SHELL_ENV_NODE *From) {
  auto *Node = static_cast<SHELL_ENV_NODE *>(PoolAllocZero(sizeof(SHELL_ENV_NODE)));
  if (Node == NULL) {
    return NULL;
  }
  Node->Attributes = From->Attributes;
  Node->Key = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(From->Key), From->Key));
  Node->Value = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(From->Value), From->Value));
  if (Node->Key == NULL || Node->Value == NULL) {
    ShellEnvNodeFree(Node);
    return NULL;
  }
  return Node;
}

}  // namespace

EFI_STATUS ShellImageEnvApply(const CHAR16 *const *Environment, LIST_LINK *Saved) {
  InitEmptyList(Saved);
  EFI_STATUS Status = ShellEnvListLoad(Saved);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ShellEnvStoreReplaceFromPairs(Environment);
  if (EFI_ERROR(Status)) {
    ShellEnvListFree(Saved);
    return Status;
  }
  ShellImageEnvReload();
  return EFI_SUCCESS;
}

EFI_STATUS ShellImageEnvRestore(LIST_LINK *Saved) {
  LIST_LINK Now;
  InitEmptyList(&Now);
  EFI_STATUS Status = ShellEnvListLoad(&Now);
  for (LIST_LINK *Link = GetFirstNode(&Now); !EFI_ERROR(Status) && !NodeIsListHead(&Now, Link);
       Link = GetNodeAfter(&Now, Link)) {
    const SHELL_ENV_NODE *Entry = BASE_CR(Link, SHELL_ENV_NODE, Link);
    if ((Entry->Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 || ShellEnvListFind(Saved, Entry->Key) != NULL) {
      continue;
    }
    SHELL_ENV_NODE *Kept = EnvNodeCopy(Entry);
    if (Kept == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      LinkAtListBack(Saved, &Kept->Link);
    }
  }
  ShellEnvListFree(&Now);
  if (EFI_ERROR(Status)) {
    // Without knowing what is new, replacing could delete a kept variable.
    ShellEnvListFree(Saved);
  } else {
    Status = ShellEnvStoreReplace(Saved);
  }
  ShellImageEnvReload();
  return Status;
}

VOID ShellImageEnvReload(VOID) {
  ShellEnvListFree(&ShellEnvList);
  InitEmptyList(&ShellEnvList);
  ShellEnvListLoad(&ShellEnvList);
}
