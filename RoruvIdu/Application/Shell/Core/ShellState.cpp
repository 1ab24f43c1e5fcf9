// The running shell's record and the buffers its protocol hands out, which
// live until the command line that asked for them is done.
#include "Shell.h"

#include <Library/MemoryAllocationLib.h>

SHELL_STATE ShellInfoObject;
BOOLEAN ShellAsciiInputRedirect = FALSE;

VOID *ShellBufferListAdd(VOID *Buffer) {
  if (Buffer == NULL) {
    return NULL;
  }
  SHELL_BUFFER_NODE *Node = (SHELL_BUFFER_NODE *)PoolAllocZero(sizeof(SHELL_BUFFER_NODE));
  if (Node == NULL) {
    // Not recorded, so not handed out: the caller sees a failure, not a
    // buffer that nobody frees.
    PoolFree(Buffer);
    return NULL;
  }
  Node->Buffer = Buffer;
  LinkAtListBack(&ShellInfoObject.HandedOutBuffers, &Node->Link);
  return Buffer;
}

VOID ShellBufferListFree(LIST_LINK *ListHead) {
  while (!IsListEmpty(ListHead)) {
    SHELL_BUFFER_NODE *Node = BASE_CR(GetFirstNode(ListHead), SHELL_BUFFER_NODE, Link);
    UnlinkListEntry(&Node->Link);
    if (Node->Buffer != NULL) {
      PoolFree(Node->Buffer);
    }
    PoolFree(Node);
  }
}

VOID ShellBufferListRestore(LIST_LINK *SavedHead) {
  ShellBufferListFree(&ShellInfoObject.HandedOutBuffers);
  // The saved members still point at this head, so copying the two links
  // back is all it takes.
  ShellInfoObject.HandedOutBuffers = *SavedHead;
}
