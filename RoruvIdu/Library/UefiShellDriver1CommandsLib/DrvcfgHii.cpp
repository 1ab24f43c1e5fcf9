// drvcfg's HII side: exporting the package lists of the HII database to a
// file and importing them back.
#include "Drvcfg.h"

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

#include "PackageFile.h"

namespace {

// Exports the list Handle names (every list for NULL) into a new pool
// buffer; *Size receives its bytes.
EFI_STATUS ExportLists(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle, PoolPtr<UINT8> &Buffer,
                       UINTN *Size) {
  *Size = 0;
  // Called without a buffer, the database answers EFI_BUFFER_TOO_SMALL and leaves the byte count
  // needed in *Size.
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // With any other answer there is no size to allocate: an error is passed on, and a plain
    // success, which means nothing to export, becomes EFI_NOT_FOUND.
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Buffer.Reset((UINT8 *)PoolAllocZero(*Size));
  if (Buffer.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // *Size goes in as the capacity of the buffer. If the database has grown since the size was
  // asked for, this call fails and the caller gets that error; Buffer still owns the memory.
  return Database->ExportPackageLists(Database, Handle, Size, (EFI_HII_PACKAGE_LIST_HEADER *)Buffer.Get());
}

// The HII database, or NULL once its absence has been reported.
EFI_HII_DATABASE_PROTOCOL *LocateDatabase() {
  EFI_HII_DATABASE_PROTOCOL *Database = NULL;
  if (EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PROTOCOL_NF, gShellDriver1HiiHandle, u"drvcfg", u"EfiHiiDatabaseProtocol",
                    &gEfiHiiDatabaseProtocolGuid);
    return NULL;
  }
  return Database;
}

// State that passes through the walk's Context pointer to MatchPath. Wanted is borrowed, so the
// text must outlive the walk, and Found has to start as FALSE because MatchPath never clears it.
struct PathMatch {
  const CHAR16 *Wanted;  // full text of the path looked for
  BOOLEAN Found;
};

// Visitor for PackageFileDevicePaths: FALSE ends the visits at the first match, TRUE asks for the
// next path. Paths are compared by their text form, and a path that can't be turned into text
// counts as no match.
BOOLEAN MatchPath(UINTN, UINT32, const EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Context) {
  PathMatch *Match = (PathMatch *)Context;
  PoolPtr<CHAR16> Text(DevicePathAsText(Path, FALSE, FALSE));
  if (Text.Get() != NULL && ShellCommandStriColl(Text.Get(), Match->Wanted) == 0) {
    Match->Found = TRUE;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Finds the registered package list that carries DevicePath by exporting each candidate list and
// walking its device-path packages. The first match wins. *HiiHandle is written only on success,
// so a caller must set it beforehand if it reads it after a failure.
EFI_STATUS DrvcfgHiiHandleOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HII_DATABASE_PROTOCOL *Database,
                                       EFI_HII_HANDLE *HiiHandle) {
  if (Database == NULL || DevicePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  // The type filter limits the answer to lists holding a device-path package, as no others could
  // match. Size counts bytes, not handles.
  EFI_STATUS Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  PoolPtr<EFI_HII_HANDLE> Handles((EFI_HII_HANDLE *)PoolAllocZero(Size));
  if (Handles.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size now holds the bytes filled in, and the loop below takes its bound from it: 24 bytes with
  // 8-byte handles make three rounds.
  Status = Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, NULL, &Size, Handles.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The two flags must be the same as in MatchPath, or equal paths could be written differently
  // and never match. The text is made once here and shared by all rounds.
  PoolPtr<CHAR16> Wanted(DevicePathAsText(DevicePath, FALSE, FALSE));
  if (Wanted.Get() == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
    PoolPtr<UINT8> Exported;
    UINTN ExportedSize = 0;
    // A list that can't be exported, for instance because it was removed after the handles were
    // listed, is passed over so that the others are still searched.
    if (EFI_ERROR(ExportLists(Database, Handles.Get()[Index], Exported, &ExportedSize))) {
      continue;
    }
    PathMatch Match = {Wanted.Get(), FALSE};
    // The walk returns nothing, so Match.Found is the sole sign of a hit.
    PackageFileDevicePaths(Exported.Get(), ExportedSize, MatchPath, &Match);
    if (Match.Found) {
      *HiiHandle = Handles.Get()[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Goes from a controller handle to its HII handle by way of its device path. A NULL Handle is a
// success with *HiiHandle left NULL, which ExportLists then takes as every list.
EFI_STATUS DrvcfgHiiHandleOfController(EFI_HANDLE Handle, EFI_HII_DATABASE_PROTOCOL *Database,
                                       EFI_HII_HANDLE *HiiHandle) {
  *HiiHandle = NULL;
  if (Database == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Handle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  // GET_PROTOCOL only borrows the interface: Path belongs to the handle and is neither freed nor
  // closed here.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, (VOID **)&Path, gImageHandle, NULL,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  return DrvcfgHiiHandleOfDevicePath(Path, Database, HiiHandle);
}

// Writes the list of the controller Driver, or every list when Driver is NULL, to FileName. The
// file is opened before the database is searched, so a bad name is reported first.
SHELL_STATUS DrvcfgExport(const CHAR16 *FileName, EFI_HANDLE Driver) {
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellOpenPath(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  // Owned takes over the file handle, which is why none of the returns below closes it.
  ShellFileOwner Owned(File);
  EFI_HII_DATABASE_PROTOCOL *Database = LocateDatabase();
  if (Database == NULL) {
    return SHELL_NOT_FOUND;
  }
  EFI_HII_HANDLE HiiHandle = NULL;
  // This can fail only for a given controller, one with no device path or no matching list, since
  // a NULL Driver succeeds at once.
  if (EFI_ERROR(DrvcfgHiiHandleOfController(Driver, Database, &HiiHandle))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_HANDLE_NOT, gShellDriver1HiiHandle, u"drvcfg",
                    HandleDbIndexFromHandle(Driver), u"Device");
    return SHELL_DEVICE_ERROR;
  }
  PoolPtr<UINT8> Buffer;
  UINTN Size = 0;
  EFI_STATUS Status = ExportLists(Database, HiiHandle, Buffer, &Size);
  // The write runs only after a good export, and a failure of either step ends in the same message
  // below.
  if (!EFI_ERROR(Status)) {
    Status = ShellHandleWrite(File, &Size, Buffer.Get());
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_WRITE_FAIL, gShellDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_COMP, gShellDriver1HiiHandle);
  return SHELL_SUCCESS;
}

namespace {

// State shared between DrvcfgImport and ImportList. Data is the start of the file buffer, to which
// list offsets are added. Status starts as SHELL_SUCCESS and carries a failure out of the walk,
// which has no result of its own.
struct ImportWalk {
  EFI_HII_DATABASE_PROTOCOL *Database;
  const UINT8 *Data;
  SHELL_STATUS Status;
};

// One device-path package of the file: the list it is in goes to the
// registered list with the same path.
BOOLEAN ImportList(UINTN ListOffset, UINT32 ListLength, const EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Context) {
  ImportWalk *Walk = (ImportWalk *)Context;
  EFI_HII_HANDLE HiiHandle = NULL;
  // A list without a registered counterpart is reported and skipped, and Status stays as it was.
  // If the second of three lists has no match, the first and third are still imported and the
  // command succeeds.
  if (EFI_ERROR(DrvcfgHiiHandleOfDevicePath(Path, Walk->Database, &HiiHandle))) {
    PoolPtr<CHAR16> Text(DevicePathAsText(Path, TRUE, TRUE));
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_IN_FILE_NF, gShellDriver1HiiHandle, Text.Get() != NULL ? Text.Get() : u"");
    return TRUE;
  }
  // A list after the first lies wherever the file put it; the database reads
  // it as the aligned header it is, so it gets a copy of its own.
  PoolPtr<UINT8> List((UINT8 *)PoolAllocCopy(ListLength, Walk->Data + ListOffset));
  if (List.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDriver1HiiHandle, u"drvcfg");
    Walk->Status = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  EFI_STATUS Status =
      Walk->Database->UpdatePackageList(Walk->Database, HiiHandle, (const EFI_HII_PACKAGE_LIST_HEADER *)List.Get());
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellDriver1HiiHandle, u"drvcfg",
                    u"HiiDatabase->UpdatePackageList", Status);
    Walk->Status = SHELL_DEVICE_ERROR;
    // FALSE ends the walk at the first failed update. Lists imported before it stay updated;
    // nothing is rolled back.
    return FALSE;
  }
  // LocateDevicePath moves the pointer it is given along the path, so it gets a copy and Path
  // stays put.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Handle = NULL;
  // This lookup only serves the message with the handle's number. The update is already done, so a
  // failure here is not an error.
  if (!EFI_ERROR(gBS->LocateDevicePath((EFI_GUID *)&gEfiHiiConfigAccessProtocolGuid, &Remaining, &Handle))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_DONE_HII, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle));
  }
  return TRUE;
}

}  // namespace

// Reads the whole file, checks it, then updates the database. With Driver given, the file's first
// list goes to that controller and the device paths in the file play no part; without it, each
// list finds its target by its own device path.
SHELL_STATUS DrvcfgImport(const CHAR16 *FileName, EFI_HANDLE Driver) {
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR(ShellOpenPath(FileName, &File, EFI_FILE_MODE_READ))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  ShellFileOwner Owned(File);
  EFI_HII_DATABASE_PROTOCOL *Database = LocateDatabase();
  if (Database == NULL) {
    return SHELL_NOT_FOUND;
  }
  UINT64 FileSize = 0;
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ShellHandleSize(File, &FileSize);
  // Where UINTN has 32 bits, the cast below would cut a larger size short: 0x100000010 would
  // become 16.
  if (!EFI_ERROR(Status) && FileSize > MAX_UINTN) {
    Status = EFI_BAD_BUFFER_SIZE;
  }
  if (!EFI_ERROR(Status)) {
    Size = (UINTN)FileSize;
    // An empty file still gets one byte, so a NULL pointer can only mean that memory ran out.
    // PackageFileCheck later refuses the empty content.
    Data.Reset((UINT8 *)PoolAllocZero(Size == 0 ? 1 : Size));
    Status = Data.Get() == NULL ? EFI_OUT_OF_RESOURCES : ShellHandleRead(File, &Size, Data.Get());
  }
  // The read stores the bytes it delivered in Size, so a short read shows up as a difference from
  // FileSize.
  if (EFI_ERROR(Status) || Size != FileSize) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_READ_FAIL, gShellDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  Owned.Reset();
  // The file is outside input: every list, package and device path in it
  // is checked before any of it reaches the database.
  if (PackageFileCheck(Data.Get(), Size) != PackageFileProblem::None) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDriver1HiiHandle, u"drvcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Driver != NULL) {
    EFI_HII_HANDLE HiiHandle = NULL;
    // Checking for NULL as well keeps the update from running without a target list.
    if (EFI_ERROR(DrvcfgHiiHandleOfController(Driver, Database, &HiiHandle)) || HiiHandle == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_HANDLE_NOT, gShellDriver1HiiHandle, u"drvcfg",
                      HandleDbIndexFromHandle(Driver), u"Device");
      return SHELL_DEVICE_ERROR;
    }
    // The first list of the file; its length was checked against the file.
    Status = Database->UpdatePackageList(Database, HiiHandle, (const EFI_HII_PACKAGE_LIST_HEADER *)Data.Get());
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellDriver1HiiHandle, u"drvcfg",
                      u"HiiDatabase->UpdatePackageList", Status);
      return SHELL_DEVICE_ERROR;
    }
  } else {
    ImportWalk Walk = {Database, Data.Get(), SHELL_SUCCESS};
    PackageFileDevicePaths(Data.Get(), Size, ImportList, &Walk);
    if (Walk.Status != SHELL_SUCCESS) {
      return Walk.Status;
    }
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DRVCFG_COMP, gShellDriver1HiiHandle);
  return SHELL_SUCCESS;
}
