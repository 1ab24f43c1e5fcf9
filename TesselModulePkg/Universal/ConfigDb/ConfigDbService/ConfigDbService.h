// ConfigDbService: the driver phase's configuration database, joining the
// early database from its HOB and this driver's own database.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/ConfigDbImageLib.h>
#include <Library/TplLockLib.h>
#include <Protocol/ConfigDb.h>

// The driver's own file, whose raw section is its image.
#define CONFIG_DB_SERVICE_FILE_GUID {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}}

struct FnTableEntry {
  LIST_LINK Link;
  PCD_PPI_CALLBACK Function;
};

struct CONFIG_DB_DRIVER_STATE {
  PCD_DATABASE_HEADER *PeiDb;
  PCD_DATABASE_HEADER *DxeDb;
  UINTN DxeDbSize;
  const UINT8 *OwnImage;
  UINTN OwnImageSize;
  const UINT8 *FullEarlyImage;
  UINTN FullEarlyImageSize;
  UINTN EarlyCount;
  UINTN EarlyPlain;
  UINTN DriverPlain;
  UINTN Total;
  LIST_LINK *Callbacks;
  const EFI_GUID **SpaceCache;
  UINTN SpaceCount;
  BOOLEAN SpaceCacheFilled;
  UINT64 VpdBase;
  TPL_LOCK Lock;
  EFI_EVENT LockEvent;
};
extern CONFIG_DB_DRIVER_STATE mPcdDatabase;

// The entry's work, with the early token count the registry gave this
// build: a database HOB with another count (or none) is fatal, since the
// fixed numbers other modules use would name other tokens.
EFI_STATUS ConfigDbServiceStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINTN EarlyTokenCount);
// Frees what a start holds (for tests that start again).
VOID ConfigDbServiceStop(VOID);

UINTN DxePcdGetSize(UINTN TokenNumber);
VOID *DriverGetWorker(UINTN GetSize, UINTN TokenNumber);
EFI_STATUS DriverSetWorker(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
EFI_STATUS DriverSetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
UINTN DriverExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber);
EFI_STATUS DriverCallbackRegister(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK Callback);
EFI_STATUS DriverCallbackCancel(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PPI_CALLBACK Callback);
EFI_STATUS DriverGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber);
EFI_STATUS DriverGetNextTokenSpace(const EFI_GUID **Guid);
EFI_STATUS DriverGetInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
VOID DriverSetSku(UINTN SkuId);
// SkuId's records applied to the driver database and, with UpdateEarly, to
// the early one from the whole early image; both or neither.
EFI_STATUS UpdateBothDatabases(UINT64 SkuId, BOOLEAN UpdateEarly);
VOID EFIAPI OnVariableLockProtocol(EFI_EVENT Event, VOID *Context);
