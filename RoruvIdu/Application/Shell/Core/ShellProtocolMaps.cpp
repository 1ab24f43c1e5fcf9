// The protocol's mapping members: device paths of map names and back, the
// map table itself, and the current directory of each mapping and of the
// shell.
#include "Shell.h"

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Turns mapping names into device paths and back, adds and removes mappings, and reads or changes
// the directory each mapping keeps. The functions share ShellMapList and ShellCurrentMap, the
// mapping that a directory without a name refers to. A directory change is first stored in its map
// node and then, when that node is the current one, copied into the "cwd" variable that
// ShellGetCurDir(NULL) reads.
CHAR16 *CopyOf(const CHAR16 *Text) { return (CHAR16 *)PoolAllocCopy(StrSize(Text), Text); }

const CHAR16 *FirstColon(const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text == u':') {
      return Text;
    }
  }
  return NULL;
}

// Unlinks the node before freeing what it owns. Clearing ShellCurrentMap keeps a later
// ShellSetCurDir from using freed memory; it gets NULL there and answers EFI_NOT_FOUND instead.
VOID FreeMapNode(SHELL_MAP_NODE *Node) {
  UnlinkListEntry(&Node->Link);
  if (ShellCurrentMap == Node) {
    ShellCurrentMap = NULL;
  }
  PoolFree(Node->DevicePath);
  PoolFree(Node->MapName);
  if (Node->CurrentDirectoryPath != NULL) {
    PoolFree(Node->CurrentDirectoryPath);
  }
  PoolFree(Node);
}

// The directory as the shell keeps it: '\' first unless it is empty, no
// trailing '\', so "efi", "\efi" and "\efi\" all name the same place.
CHAR16 *StoredDirectory(const CHAR16 *Dir) {
  while (*Dir == u'\\') {
    Dir++;
  }
  // With the leading '\' characters already skipped, "\efi\" arrives as "efi\", becomes "\efi\"
  // here and ends as "\efi" after the trim. A lone "\" arrives empty and is stored as "", so the
  // root has no '\' of its own.
  CHAR16 *Stored = StrJoinFormat(NULL, *Dir != 0 ? u"\\%s" : u"%s", Dir);
  if (Stored != NULL) {
    UINTN Length = StrLen(Stored);
    while (Length > 0 && Stored[Length - 1] == u'\\') {
      Stored[--Length] = 0;
    }
  }
  return Stored;
}

EFI_STATUS SetShellCwd(const SHELL_MAP_NODE *Map) {
  // Name and directory are simply joined: "fs0:" and "\efi" give "fs0:\efi". A mapping whose
  // directory was never set gives just "fs0:".
  CHAR16 *Cwd = StrJoinFormat(NULL, u"%s%s", Map->MapName,
                              Map->CurrentDirectoryPath != NULL ? Map->CurrentDirectoryPath : u"");
  if (Cwd == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellInternalSetEnv(u"cwd", Cwd, TRUE);
  PoolFree(Cwd);
  return Status;
}

// Map's directory becomes Dir in its stored form; FALSE, with the old one
// kept, when there is no memory for it.
BOOLEAN ReplaceDirectory(SHELL_MAP_NODE *Map, const CHAR16 *Dir) {
  CHAR16 *Stored = StoredDirectory(Dir);
  if (Stored == NULL) {
    return FALSE;
  }
  if (Map->CurrentDirectoryPath != NULL) {
    PoolFree(Map->CurrentDirectoryPath);
  }
  Map->CurrentDirectoryPath = Stored;
  return TRUE;
}

}  // namespace

const EFI_DEVICE_PATH_PROTOCOL *EFIAPI ShellGetDevicePathFromMap(const CHAR16 *Mapping) {
  if (Mapping == NULL) {
    return NULL;
  }
  UINTN Length = StrLen(Mapping);
  // The lookup is made with the colon in place, so "fs0" and "fs0:" find the same mapping.
  CHAR16 *Name = Length > 0 && Mapping[Length - 1] == u':' ? CopyOf(Mapping) : StrJoinFormat(NULL, u"%s:", Mapping);
  if (Name == NULL) {
    return NULL;
  }
  SHELL_MAP_NODE *Node = ShellMapListFind(Name);
  PoolFree(Name);
  // The path still belongs to the map node: the caller must not free it, and it is gone once the
  // mapping is removed or replaced.
  return Node != NULL ? Node->DevicePath : NULL;
}

// The caller's pointer moves past the part that the mappings name; the
// caller's device path itself is never written.
const CHAR16 *EFIAPI ShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  // Collects the names of all mappings whose whole device path equals the caller's, joined by ';'.
  // The result goes on the handed-out buffer list, so the shell frees it, not the caller.
  if (DevicePath == NULL || *DevicePath == NULL) {
    return NULL;
  }
  CHAR16 *Names = NULL;
  for (LIST_LINK *L = GetFirstNode(&ShellMapList); !NodeIsListHead(&ShellMapList, L);
       L = GetNodeAfter(&ShellMapList, L)) {
    SHELL_MAP_NODE *Node = BASE_CR(L, SHELL_MAP_NODE, Link);
    const EFI_DEVICE_PATH_PROTOCOL *Mine = Node->DevicePath;
    if (DevicePathOrder(&Mine, DevicePath) != 0) {
      continue;
    }
    // The new string is built from the old one, which can be freed only afterwards. "fs0:"
    // followed by "blk1:" gives "fs0:;blk1:".
    CHAR16 *Longer = StrJoinFormat(Names, Names != NULL ? u";%s" : u"%s", Node->MapName);
    if (Names != NULL) {
      PoolFree(Names);
    }
    Names = Longer;
    if (Names == NULL) {
      return NULL;
    }
  }
  // Only a match moves the caller's pointer. The match covered the full path, so what remains is
  // the end node.
  if (Names != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = *DevicePath;
    while (!IsEndTypeNode(Walk)) {
      Walk = StepDevicePathNode(Walk);
    }
    *DevicePath = Walk;
  }
  return (const CHAR16 *)ShellBufferListAdd(Names);
}

EFI_STATUS EFIAPI ShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping) {
  // The test for an empty name must come before the last, where a length of 0 would make the index
  // wrap around.
  if (Mapping == NULL || *Mapping == 0 || Mapping[StrLen(Mapping) - 1] != u':') {
    return EFI_INVALID_PARAMETER;
  }
  // No device path means that the mapping is to be deleted.
  if (DevicePath == NULL) {
    SHELL_MAP_NODE *Node = IsListEmpty(&ShellMapList) ? NULL : ShellMapListFind(Mapping);
    if (Node == NULL) {
      return EFI_NOT_FOUND;
    }
    FreeMapNode(Node);
    return EFI_SUCCESS;
  }
  // LocateDevicePath moves the pointer it is given, so it works on Walk, and DevicePath still
  // names the whole path when the mapping is added. The handle found is not used; a path is
  // accepted if a file system or, failing that, a block device lies on it.
  EFI_DEVICE_PATH_PROTOCOL *Walk = (EFI_DEVICE_PATH_PROTOCOL *)DevicePath;
  EFI_HANDLE Handle = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiSimpleFileSystemProtocolGuid, &Walk, &Handle))) {
    Walk = (EFI_DEVICE_PATH_PROTOCOL *)DevicePath;
    if (EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiBlockIoProtocolGuid, &Walk, &Handle))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // A name has one mapping at a time, so an old one goes first, and its stored directory with it.
  SHELL_MAP_NODE *Old = ShellMapListFind(Mapping);
  if (Old != NULL) {
    FreeMapNode(Old);
  }
  return ShellMapListAdd(Mapping, DevicePath, 0, FALSE);
}

const CHAR16 *EFIAPI ShellGetCurDir(const CHAR16 *Mapping) {
  if (IsListEmpty(&ShellMapList)) {
    return NULL;
  }
  if (Mapping == NULL) {
    return ShellProtocolInstance.GetEnv(u"cwd");
  }
  SHELL_MAP_NODE *Node = ShellMapListFind(Mapping);
  if (Node == NULL) {
    return NULL;
  }
  // The caller owns this one.
  return StrJoinFormat(NULL, u"%s%s", Node->MapName,
                       Node->CurrentDirectoryPath != NULL ? Node->CurrentDirectoryPath : u"");
}

// Without FileSystem, Dir may name a mapping, which then becomes the current one, or else applies
// to the current mapping. With FileSystem, only that mapping's directory changes and the current
// mapping stays as it is.
EFI_STATUS EFIAPI ShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir) {
  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsListEmpty(&ShellMapList)) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<CHAR16> Owned(CopyOf(Dir));
  CHAR16 *Path = Owned.Get();
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The path is tidied in place, hence the copy of the caller's constant string.
  PathCanonicalize(Path);
  SHELL_MAP_NODE *Map = NULL;
  EFI_STATUS Status = EFI_SUCCESS;
  if (FileSystem == NULL) {
    const CHAR16 *Colon = FirstColon(Path);
    const CHAR16 *Rest = Path;
    if (Colon != NULL) {
      CHAR16 *Name = CopyOf(Path);
      if (Name == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      // Cuts the copy just after the colon while Path stays whole for Rest. For "fs1:\efi" the
      // colon is at 3, so Name[4] becomes 0, leaving "fs1:", and Rest is "\efi".
      Name[Colon - Path + 1] = 0;
      Map = ShellMapListFind(Name);
      PoolFree(Name);
      if (Map == NULL) {
        return EFI_NOT_FOUND;
      }
      ShellCurrentMap = Map;
      Rest = Colon + 1;
    } else {
      Map = ShellCurrentMap;
      if (Map == NULL) {
        return EFI_NOT_FOUND;
      }
    }
    // A bare map name ("fs1:") keeps that mapping's directory.
    if (Colon == NULL || *Rest != 0) {
      if (!ReplaceDirectory(Map, Rest)) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
  } else {
    // A directory that carries a mapping name of its own is refused here, with the same status as
    // an unknown FileSystem.
    Map = FirstColon(Path) == NULL ? ShellMapListFind(FileSystem) : NULL;
    if (Map == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    if (!ReplaceDirectory(Map, Path)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Back to the pool before the shell's cwd takes its own copy.
  Owned.Reset();
  // "cwd" describes the current mapping only, so a new directory on another one leaves it alone.
  if (Map == ShellCurrentMap) {
    Status = SetShellCwd(Map);
  }
  return Status;
}
