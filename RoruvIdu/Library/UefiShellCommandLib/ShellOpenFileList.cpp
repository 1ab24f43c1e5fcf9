// The files opened through the shell protocol, remembered with the path
// they were opened by, and the end-of-file test that the protocol offers.
#include "CommandLibInternal.h"

#include <Library/FileHandleLib.h>

namespace {

// Linear search from the front. ShellOpenFileListAdd links at the front, so if one handle was
// added twice the latest entry is found first and hides the older one until it is removed.
SHELL_OPEN_FILE_NODE *CommandLibOpenFileFind(SHELL_FILE_HANDLE Handle) {
  for (LIST_LINK *Link = GetFirstNode(&ShellOpenFileList); !NodeIsListHead(&ShellOpenFileList, Link);
       Link = GetNodeAfter(&ShellOpenFileList, Link)) {
    SHELL_OPEN_FILE_NODE *Node = BASE_CR(Link, SHELL_OPEN_FILE_NODE, Link);
    ASSERT_TEXT(Node->Entry != NULL, "Node->Entry != ((void *) 0)");
    // Entry is tested again so that the walk passes over a node without one where the assertion
    // returns.
    if (Node->Entry != NULL && Node->Entry->Handle == Handle) {
      return Node;
    }
  }
  return NULL;
}

}  // namespace

SHELL_FILE_HANDLE ShellOpenFileListAdd(SHELL_FILE_HANDLE Handle, const CHAR16 *Path) {
  if (Handle == NULL || Path == NULL) {
    return NULL;
  }
  // Each of the three blocks has an owner until all exist, so the early return below frees
  // whichever were obtained and the list is untouched.
  PoolPtr<SHELL_OPEN_FILE_NODE> Node(
      static_cast<SHELL_OPEN_FILE_NODE *>(PoolAllocZero(sizeof(SHELL_OPEN_FILE_NODE))));
  PoolPtr<SHELL_OPEN_FILE> Entry(static_cast<SHELL_OPEN_FILE *>(PoolAllocZero(sizeof(SHELL_OPEN_FILE))));
  PoolPtr<CHAR16> Copy(CommandLibStrDup(Path));
  if (Node.Get() == NULL || Entry.Get() == NULL || Copy.Get() == NULL) {
    return NULL;
  }
  Entry->Handle = Handle;
  Entry->Path = Copy.Release();
  Node->Entry = Entry.Release();
  // Linked last, once the node is complete. From here the list owns all three blocks.
  LinkAtListFront(&ShellOpenFileList, &Node.Release()->Link);
  return Handle;
}

BOOLEAN ShellOpenFileListRemove(SHELL_FILE_HANDLE Handle) {
  SHELL_OPEN_FILE_NODE *Node = CommandLibOpenFileFind(Handle);
  if (Node == NULL) {
    return FALSE;
  }
  // The link lies inside the node, so it must leave the list before the node is freed.
  UnlinkListEntry(&Node->Link);
  PoolFree(Node->Entry->Path);
  PoolFree(Node->Entry);
  PoolFree(Node);
  return TRUE;
}

const CHAR16 *ShellOpenFileListPath(SHELL_FILE_HANDLE Handle) {
  SHELL_OPEN_FILE_NODE *Node = CommandLibOpenFileFind(Handle);
  // The string still belongs to the entry and is gone after ShellOpenFileListRemove.
  return Node != NULL ? Node->Entry->Path : NULL;
}

BOOLEAN ShellFileHandleAtEnd(SHELL_FILE_HANDLE Handle) {
  ASSERT_TEXT(Handle != NULL, "Handle != ((void *) 0)");
  EFI_FILE_HANDLE File = static_cast<EFI_FILE_HANDLE>(Handle);
  UINT64 Position = 0;
  if (File == NULL || EFI_ERROR(EfiFileGetPosition(File, &Position))) {
    return FALSE;
  }
  PoolPtr<EFI_FILE_INFO> Info(EfiFileGetInfo(File));
  // Reading the information must not move the file: put the position back
  // whatever the file did.
  EfiFileSetPosition(File, Position);
  if (Info.Get() == NULL) {
    return FALSE;
  }
  // Equality only: position 11 in a file of 10 bytes gives FALSE, as does a failed read above.
  return Position == Info->FileSize;
}
