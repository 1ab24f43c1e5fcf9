// The map list: the names of the devices (FS0:, BLK0:, consistent names and
// those the user set), the default names' counters, and the rebuild that
// names every storage device afresh and points "path" at the file systems.
#include "CommandLibInternal.h"

#include <Library/DevicePathLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>

LIST_LINK ShellMapList = INITIALIZE_LIST_HEAD_VARIABLE(ShellMapList);
SHELL_MAP_NODE *ShellCurrentMap = NULL;
UINTN NextFsNumber = 0;
UINTN NextBlkNumber = 0;

namespace {

// Room for "BLK" and the digits of any UINTN.
constexpr UINTN kDefaultNameBytes = 100;

VOID ShellMapNodeFree(SHELL_MAP_NODE *Node) {
  if (Node->DevicePath != NULL) {
    PoolFree(Node->DevicePath);
  }
  if (Node->MapName != NULL) {
    PoolFree(Node->MapName);
  }
  if (Node->CurrentDirectoryPath != NULL) {
    PoolFree(Node->CurrentDirectoryPath);
  }
  PoolFree(Node);
}

// The value "path" takes when Name's search folders join it; NULL when out
// of memory. Old NULL or empty: the folders alone.
CHAR16 *ShellMapExtendedPath(const CHAR16 *Old, const CHAR16 *Name) {
  const BOOLEAN HadPath = Old != NULL && Old[0] != u'\0';
  return StrJoinFormat(NULL, u"%s%s%s\\efi\\tools\\;%s\\efi\\boot\\;%s\\", HadPath ? Old : u"", HadPath ? u";" : u"",
                       Name, Name, Name);
}

const CHAR16 *ShellMapGetEnv(const CHAR16 *Name) {
  if (gEfiShellProtocol == NULL || gEfiShellProtocol->GetEnv == NULL) {
    return NULL;
  }
  return gEfiShellProtocol->GetEnv(Name);
}

EFI_STATUS ShellMapSetEnv(const CHAR16 *Name, const CHAR16 *Value) {
  ASSERT_TEXT(gEfiShellProtocol != NULL, "gEfiShellProtocol != ((void *) 0)");
  if (gEfiShellProtocol == NULL || gEfiShellProtocol->SetEnv == NULL) {
    return EFI_NOT_READY;
  }
  return gEfiShellProtocol->SetEnv(Name, Value, /* Volatile */ TRUE);
}

// The device paths of every handle with Protocol, in the order of their
// texts, as a pool array of the handles' own paths (not copies). Handles
// without a path are left out. EFI_NOT_FOUND when no handle has the
// protocol, EFI_OUT_OF_RESOURCES.
EFI_STATUS ShellMapSortedPaths(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL ***Paths, UINTN *Count) {
  *Paths = NULL;
  *Count = 0;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(Protocol), NULL, &HandleCount, &Handles);
  if (EFI_ERROR(Status) || HandleCount == 0) {
    if (!EFI_ERROR(Status) && Handles != NULL) {
      PoolFree(Handles);
    }
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;
  }
  PoolPtr<EFI_HANDLE> OwnedHandles(Handles);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL *> Sorted;
  if (HandleCount <= MAX_UINTN / sizeof(EFI_DEVICE_PATH_PROTOCOL *)) {
    Sorted.Reset(
        static_cast<EFI_DEVICE_PATH_PROTOCOL **>(PoolAllocZero(HandleCount * sizeof(EFI_DEVICE_PATH_PROTOCOL *))));
  }
  if (Sorted.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(Handles[Index]);
    // A device without a path could never be found again by its name.
    if (Path != NULL) {
      Sorted[Used++] = Path;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Exchange = NULL;
  QuickSortRange(Sorted.Get(), Used, sizeof(EFI_DEVICE_PATH_PROTOCOL *), DevicePathOrder, &Exchange);
  *Paths = Sorted.Release();
  *Count = Used;
  return EFI_SUCCESS;
}

// Adds the next default name of the kind for DevicePath. A failure is an
// assertion: the list must name every device.
EFI_STATUS ShellMapAddDefault(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Block) {
  PoolPtr<CHAR16> Name(ShellMapNextDefaultName(Block));
  if (Name.Get() == NULL) {
    ASSERT_TEXT(FALSE, "Name != ((void *) 0)");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellMapListAdd(Name.Get(), DevicePath, 0, /* ExtendPath */ !Block);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// The mapping named by "cwd" up to its first ':' becomes current again.
EFI_STATUS ShellMapFindCurrentAgain(VOID) {
  const CHAR16 *Cwd = ShellMapGetEnv(u"cwd");
  if (Cwd == NULL) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR16> Name(CommandLibStrDup(Cwd));
  if (Name.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Colon = Name.Get();
  while (*Colon != u'\0' && *Colon != u':') {
    Colon++;
  }
  if (*Colon == u'\0') {
    return EFI_UNSUPPORTED;
  }
  Colon[1] = u'\0';
  ShellCurrentMap = ShellMapListFind(Name.Get());
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ShellMapListAdd(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT64 Flags,
                           BOOLEAN ExtendPath) {
  (VOID)Flags;  // kept as 0 whatever is asked
  if (Name == NULL || DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_MAP_NODE *Node = static_cast<SHELL_MAP_NODE *>(PoolAllocZero(sizeof(SHELL_MAP_NODE)));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Flags = 0;
  Node->MapName = CommandLibStrDup(Name);
  Node->DevicePath = DevicePathClone(DevicePath);
  // The new "path" is made before anything is linked, so that running out
  // of memory leaves the list and the variable as they were.
  PoolPtr<CHAR16> NewPath(ExtendPath ? ShellMapExtendedPath(ShellMapGetEnv(u"path"), Name) : NULL);
  if (Node->MapName == NULL || Node->DevicePath == NULL || (ExtendPath && NewPath.Get() == NULL)) {
    ShellMapNodeFree(Node);
    return EFI_OUT_OF_RESOURCES;
  }
  LinkAtListBack(&ShellMapList, &Node->Link);
  if (!ExtendPath) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellMapSetEnv(u"path", NewPath.Get());
  ASSERT_EFI_ERROR(Status);
  return Status;
}

SHELL_MAP_NODE *ShellMapListFind(const CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  for (LIST_LINK *Link = GetFirstNode(&ShellMapList); !NodeIsListHead(&ShellMapList, Link);
       Link = GetNodeAfter(&ShellMapList, Link)) {
    SHELL_MAP_NODE *Node = BASE_CR(Link, SHELL_MAP_NODE, Link);
    if (ShellCommandStriColl(Node->MapName, Name) == 0) {
      return Node;
    }
  }
  return NULL;
}

CHAR16 *ShellMapNextDefaultName(BOOLEAN Block) {
  CHAR16 *Name = static_cast<CHAR16 *>(PoolAllocZero(kDefaultNameBytes));
  if (Name == NULL) {
    return NULL;
  }
  if (Block) {
    WideBufPrint(Name, kDefaultNameBytes, u"BLK%d:", NextBlkNumber);
    NextBlkNumber++;
  } else {
    WideBufPrint(Name, kDefaultNameBytes, u"FS%d:", NextFsNumber);
    NextFsNumber++;
  }
  return Name;
}

VOID ShellMapListFreeAll(VOID) {
  ShellCurrentMap = NULL;
  while (!IsListEmpty(&ShellMapList)) {
    SHELL_MAP_NODE *Node = BASE_CR(GetFirstNode(&ShellMapList), SHELL_MAP_NODE, Link);
    UnlinkListEntry(&Node->Link);
    ShellMapNodeFree(Node);
  }
}

EFI_STATUS ShellMapRebuildAll(VOID) {
  NextFsNumber = 0;
  NextBlkNumber = 0;
  // Setting the empty value deletes the variable.
  ShellMapSetEnv(u"path", u"");
  const BOOLEAN HadCurrent = ShellCurrentMap != NULL;
  ShellMapListFreeAll();

  EFI_STATUS Result = EFI_SUCCESS;
  BOOLEAN Found = FALSE;

  EFI_DEVICE_PATH_PROTOCOL **Paths = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = ShellMapSortedPaths(&gEfiSimpleFileSystemProtocolGuid, &Paths, &Count);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Result = Status;
  }
  if (!EFI_ERROR(Status)) {
    EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
    // Without the table every file system still gets its default name.
    EFI_STATUS TableStatus = ConsistMapTableBuild(&Table);
    if (EFI_ERROR(TableStatus)) {
      Table = NULL;
      Result = TableStatus;
    }
    Found = Found || Count > 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      Status = ShellMapAddDefault(Paths[Index], /* Block */ FALSE);
      if (EFI_ERROR(Status)) {
        Result = Status;
        // Nothing was linked; a failed write of "path" keeps the mapping.
        if (Status == EFI_OUT_OF_RESOURCES) {
          continue;
        }
      }
      PoolPtr<CHAR16> Consistent(Table != NULL ? ConsistMapMakeName(Paths[Index], Table) : NULL);
      if (Consistent.Get() != NULL) {
        Status = ShellMapListAdd(Consistent.Get(), Paths[Index], 0, /* ExtendPath */ FALSE);
        ASSERT_EFI_ERROR(Status);
        if (EFI_ERROR(Status)) {
          Result = Status;
        }
      }
    }
    if (Table != NULL) {
      ConsistMapTableFree(Table);
    }
    PoolFree(Paths);
  }

  EFI_STATUS CurrentStatus = EFI_SUCCESS;
  if (HadCurrent) {
    CurrentStatus = ShellMapFindCurrentAgain();
  }

  Status = ShellMapSortedPaths(&gEfiBlockIoProtocolGuid, &Paths, &Count);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Result = Status;
  }
  if (!EFI_ERROR(Status)) {
    Found = Found || Count > 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      Status = ShellMapAddDefault(Paths[Index], /* Block */ TRUE);
      if (EFI_ERROR(Status)) {
        Result = Status;
      }
    }
    PoolFree(Paths);
  }

  if (EFI_ERROR(CurrentStatus)) {
    return CurrentStatus;
  }
  if (EFI_ERROR(Result)) {
    return Result;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
