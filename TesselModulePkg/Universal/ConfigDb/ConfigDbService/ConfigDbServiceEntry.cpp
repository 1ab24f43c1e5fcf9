// ConfigDbService's entry, its protocol tables and their thin members, and
// the variable locks.
#include <Guid/Guids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ConfigDbAccessors.h>
#include <Library/DebugLib.h>
#include <Library/DxeHobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/VariableLock.h>

#include "ConfigDbService.h"

// Joins two configuration databases at driver start and publishes them through four protocol
// tables. ConfigDbServiceStart reads and checks the driver's own image, builds the writable driver
// database from it, finds the early database among the HOBs, and derives the counts that every
// token lookup relies on. Protocol calls pass through the thin members here into the Driver
// functions, all working on the shared mPcdDatabase. That state must be complete before the tables
// are installed, because another module may call in at once. ConfigDbServiceStop releases what the
// start allocated, and OnVariableLockProtocol asks for the locks that HII tokens request.
VOID UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

const EFI_GUID kFullGuid = PCD_FULL_PROTOCOL_GUID;
const EFI_GUID kPiGuid = EFI_PCD_PROTOCOL_GUID;
const EFI_GUID kInfoGuid = GET_PCD_INFO_PROTOCOL_GUID;
const EFI_GUID kInfoPiGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
const EFI_GUID kLockGuid = VARIABLE_LOCK_PROTOCOL_GUID;
const EFI_GUID kOwnFile = CONFIG_DB_SERVICE_FILE_GUID;
const EFI_GUID kDatabaseHobGuid = PCD_DATABASE_HOB_GUID;

// Supplies the phase-specific half of ConfigDbAccessors: the typed members in the tables below
// reach this driver's workers through these static functions.
struct DriverPhase {
  // DriverGetWorker takes the size first, so the arguments change places here. Both are UINTN, so
  // the compiler would not notice a mix-up.
  static VOID *Get(UINTN TokenNumber, UINTN Size) { return DriverGetWorker(Size, TokenNumber); }
  static UINTN Size(UINTN TokenNumber) { return DxePcdGetSize(TokenNumber); }
  static UINTN ExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber) { return DriverExToNumber(Guid, ExTokenNumber); }
  static EFI_STATUS Set(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return DriverSetWorker(TokenNumber, Data, Size, IsPointer);
  }
  static EFI_STATUS SetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return DriverSetByGuid(ExTokenNumber, Guid, Data, Size, IsPointer);
  }
};
using Access = ConfigDbAccessors<DriverPhase>;

VOID EFIAPI SetSku(UINTN SkuId) { DriverSetSku(SkuId); }
// Stands in both kFull and kPi where Access::Set16Ex would otherwise be, so neither table offers a
// way around the check.
EFI_STATUS EFIAPI Set16Ex(const EFI_GUID *G, UINTN T, UINT16 V) {
  // The default-store id belongs to the early phase alone.
  BOOLEAN StoreId = G != NULL && CompareGuid(G, &gEfiTesselModulePkgTokenSpaceGuid) && T == PCD_EX_DEFAULT_STORE_ID;
  ASSERT_TEXT(!StoreId, "!(CompareGuid (Guid, &gEfiTesselModulePkgTokenSpaceGuid) && (ExTokenNumber == 196612U))");
  if (StoreId) {
    return EFI_INVALID_PARAMETER;
  }
  return Access::Set16Ex(G, T, V);
}
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *G, UINTN T, PCD_PPI_CALLBACK F) {
  return DriverCallbackRegister(G, T, F);
}
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *G, UINTN T, PCD_PPI_CALLBACK F) {
  return DriverCallbackCancel(G, T, F);
}
// DriverGetNextToken reads through T without testing it, so NULL is refused here.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *G, UINTN *T) {
  return T == NULL ? EFI_INVALID_PARAMETER : DriverGetNextToken(G, T);
}
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **G) { return DriverGetNextTokenSpace(G); }
// A NULL Guid makes DriverGetInfo treat T as a plain token number instead of looking it up in the
// maps.
EFI_STATUS EFIAPI GetInfoByToken(UINTN T, EFI_PCD_INFO *Info) { return DriverGetInfo(NULL, T, Info); }
EFI_STATUS EFIAPI GetInfoByGuid(const EFI_GUID *G, UINTN T, EFI_PCD_INFO *Info) { return DriverGetInfo(G, T, Info); }
// The driver database's field is the one that counts: the start seeds it from the early database,
// and DriverSetSku updates it.
UINTN EFIAPI GetSku(VOID) { return (UINTN)mPcdDatabase.DxeDb->ActiveSkuId; }

// The initialisers are positional and must follow the member order of the protocol structure. Two
// members with the same signature could be swapped without a compile error, and callers would then
// reach the wrong service.
const PCD_FULL_PROTOCOL kFull = {
    SetSku,           Access::Get8,      Access::Get16,     Access::Get32,   Access::Get64,   Access::GetPtr,
    Access::GetBool,  Access::GetSize,   Access::Get8Ex,    Access::Get16Ex, Access::Get32Ex, Access::Get64Ex,
    Access::GetPtrEx, Access::GetBoolEx, Access::GetSizeEx, Access::Set8,    Access::Set16,   Access::Set32,
    Access::Set64,    Access::SetPtr,    Access::SetBool,   Access::Set8Ex,  Set16Ex,         Access::Set32Ex,
    Access::Set64Ex,  Access::SetPtrEx,  Access::SetBoolEx, CallbackOnSet,   CancelCallback,  GetNextToken,
    GetNextTokenSpace};
// Gets and sets are offered by GUID only. The callback and enumeration members are the same
// functions as in kFull, so a NULL GUID still selects plain token numbers there.
const EFI_PCD_PROTOCOL kPi = {SetSku,           Access::Get8Ex,    Access::Get16Ex,   Access::Get32Ex,
                              Access::Get64Ex,  Access::GetPtrEx,  Access::GetBoolEx, Access::GetSizeEx,
                              Access::Set8Ex,   Set16Ex,           Access::Set32Ex,   Access::Set64Ex,
                              Access::SetPtrEx, Access::SetBoolEx, CallbackOnSet,     CancelCallback,
                              GetNextToken,     GetNextTokenSpace};
const GET_PCD_INFO_PROTOCOL kInfo = {GetInfoByToken, GetInfoByGuid, GetSku};
const EFI_GET_PCD_INFO_PROTOCOL kInfoPi = {GetInfoByGuid, GetSku};

// A fatal fault of the set-up: said, asserted, and the driver installs
// nothing, so no module reads tokens from a database that is not there.
EFI_STATUS Fatal(EFI_STATUS Status, const CHAR8 *Why) {
  DEBUG((DEBUG_ERROR, "ConfigDbService - %a\n", Why));
  ASSERT_EFI_ERROR(Status);
  // Also clears the state, so a later start finds no remains of this one.
  ConfigDbServiceStop();
  return Status;
}

// Goes from the image handle to its loaded-image record, from there to the firmware volume on the
// device handle, and then to the raw section of the driver's own file.
EFI_STATUS ReadOwnImage(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                          (VOID **)&Loaded);
  // Success with a NULL interface is turned into EFI_NOT_FOUND, so the caller sees a failure and
  // Loaded is not dereferenced.
  if (EFI_ERROR(Status) || Loaded == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = NULL;
  Status = gBS->HandleProtocol(Loaded->DeviceHandle, const_cast<EFI_GUID *>(&gEfiFirmwareVolume2ProtocolGuid),
                               (VOID **)&Fv);
  if (EFI_ERROR(Status) || Fv == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // A NULL buffer asks ReadSection to allocate one from pool. On success it belongs to
  // mPcdDatabase, and ConfigDbServiceStop frees it.
  VOID *Buffer = NULL;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  Status = Fv->ReadSection(Fv, &kOwnFile, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication);
  if (EFI_ERROR(Status) || Buffer == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  mPcdDatabase.OwnImage = static_cast<const UINT8 *>(Buffer);
  mPcdDatabase.OwnImageSize = Size;
  return EFI_SUCCESS;
}

}  // namespace

VOID ConfigDbServiceStop(VOID) {
  // Closed first, so the notification cannot run over databases that are freed further down.
  if (mPcdDatabase.LockEvent != NULL) {
    gBS->CloseEvent(mPcdDatabase.LockEvent);
  }
  if (mPcdDatabase.Callbacks != NULL) {
    for (UINTN I = 0; I < mPcdDatabase.Total; I++) {
      LIST_LINK *Head = &mPcdDatabase.Callbacks[I];
      // Takes the first node until the list is empty, so no link is read from a node already
      // freed. Link is the first member of FnTableEntry, so the node's address is also the address
      // of the allocation.
      while (!IsListEmpty(Head)) {
        LIST_LINK *Node = GetFirstNode(Head);
        UnlinkListEntry(Node);
        PoolFree(Node);
      }
    }
    PoolFree(mPcdDatabase.Callbacks);
  }
  if (mPcdDatabase.SpaceCache != NULL) {
    PoolFree(mPcdDatabase.SpaceCache);
  }
  if (mPcdDatabase.DxeDb != NULL) {
    PoolFree(mPcdDatabase.DxeDb);
  }
  if (mPcdDatabase.OwnImage != NULL) {
    PoolFree(const_cast<UINT8 *>(mPcdDatabase.OwnImage));
  }
  // PeiDb and FullEarlyImage point into HOB data and are only forgotten here, not freed. With
  // every pointer NULL and Total 0, a second stop has nothing to free.
  MemZero(&mPcdDatabase, sizeof(mPcdDatabase));
}

EFI_STATUS ConfigDbServiceStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINTN EarlyTokenCount) {
  // Must come first, because every gBS call below depends on it.
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  // Before anything of this driver's state changes: a running instance
  // keeps serving its protocols from it.
  VOID *Installed = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&kFullGuid), NULL, &Installed))) {
    ASSERT_TEXT(FALSE, "&gPcdProtocolGuid already installed in database");
    return EFI_ALREADY_STARTED;
  }
  MemZero(&mPcdDatabase, sizeof(mPcdDatabase));
  mPcdDatabase.Lock = TplLockInit(TPL_NOTIFY);
  VOID *Utilities = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDevicePathUtilitiesProtocolGuid), NULL, &Utilities);
  ASSERT_EFI_ERROR(Status);
  VOID *HobList = HobListHead();
  if (HobList == NULL) {
    return Fatal(EFI_NOT_FOUND, "There is no HOB list.");
  }

  Status = ReadOwnImage(ImageHandle);
  if (EFI_ERROR(Status)) {
    return Fatal(Status, "The driver's own database image cannot be read.");
  }
  // Every image and database is checked once here: the services then
  // index their tables and follow their offsets without further bounds.
  if (EFI_ERROR(ConfigDbCheck(mPcdDatabase.OwnImage, mPcdDatabase.OwnImageSize, ConfigDbForm::Image, EarlyTokenCount,
                              NULL))) {
    return Fatal(EFI_VOLUME_CORRUPTED, "The driver's own database image is unusable.");
  }
  // The header is copied to a local first, because its fields decide how large the database
  // allocation must be.
  PCD_DATABASE_HEADER Own;
  MemCopy(&Own, mPcdDatabase.OwnImage, sizeof(Own));
  mPcdDatabase.DxeDbSize = ConfigDbSize(&Own);
  mPcdDatabase.DxeDb = static_cast<PCD_DATABASE_HEADER *>(PoolAllocZero(mPcdDatabase.DxeDbSize));
  ASSERT_TEXT(mPcdDatabase.DxeDb != NULL, "ConfigDbServiceDb != ((void *) 0)");
  if (mPcdDatabase.DxeDb == NULL) {
    return Fatal(EFI_OUT_OF_RESOURCES, "No memory for the driver database.");
  }
  // Only Own.Length bytes come from the image. Whatever ConfigDbSize counts beyond them keeps the
  // zeros of PoolAllocZero.
  MemCopy(mPcdDatabase.DxeDb, mPcdDatabase.OwnImage, Own.Length);

  // Without the early database, or with one of another registry, every
  // fixed token number would name another token: that is fatal.
  UINTN Size = 0;
  // Receives the position after the first match, so that the second search goes on from there.
  // Both HOBs carry the same GUID and are told apart by order alone: first the database, then
  // optionally the whole image.
  const VOID *Next = NULL;
  auto *Early = static_cast<PCD_DATABASE_HEADER *>(DxeNextGuidHob(&kDatabaseHobGuid, HobList, &Size, &Next));
  if (Early == NULL) {
    return Fatal(EFI_NOT_FOUND, "The early phase left no database.");
  }
  if (EFI_ERROR(ConfigDbCheck(Early, Size, ConfigDbForm::Database, 0, NULL)) ||
      Early->LocalTokenCount != EarlyTokenCount) {
    return Fatal(EFI_VOLUME_CORRUPTED, "The early database is unusable or of another registry.");
  }
  // Points straight at the HOB data, so later sets of early tokens change that memory in place.
  mPcdDatabase.PeiDb = Early;
  UINTN FullSize = 0;
  const VOID *Full = DxeNextGuidHob(&kDatabaseHobGuid, Next, &FullSize, NULL);
  if (Full != NULL) {
    if (EFI_ERROR(ConfigDbCheck(Full, FullSize, ConfigDbForm::Image, 0, NULL))) {
      return Fatal(EFI_VOLUME_CORRUPTED, "The whole early image is unusable.");
    }
    mPcdDatabase.FullEarlyImage = static_cast<const UINT8 *>(Full);
    mPcdDatabase.FullEarlyImageSize = FullSize;
  }
  // The early phase has already chosen a SKU, so FALSE leaves its database alone and only the
  // driver database receives the SKU's records.
  if (Early->ActiveSkuId != 0) {
    Status = UpdateBothDatabases(Early->ActiveSkuId, FALSE);
    ASSERT_EFI_ERROR(Status);
  }
  // A nonzero value carried over makes DriverSetSku refuse any different SKU later; zero leaves
  // the choice open.
  mPcdDatabase.DxeDb->ActiveSkuId = Early->ActiveSkuId;

  // Early tokens are numbered first, then the driver's, with the plain ones ahead of the mapped
  // ones in each. With 10 early tokens, 3 of them mapped, and 6 driver tokens, 2 of them mapped,
  // EarlyPlain is 7, DriverPlain is 4 and Total is 16: numbers 1 to 7 and 11 to 14 are plain.
  mPcdDatabase.EarlyCount = Early->LocalTokenCount;
  mPcdDatabase.EarlyPlain = (UINTN)Early->LocalTokenCount - Early->ExMapCount;
  mPcdDatabase.DriverPlain = (UINTN)mPcdDatabase.DxeDb->LocalTokenCount - mPcdDatabase.DxeDb->ExMapCount;
  mPcdDatabase.Total = mPcdDatabase.EarlyCount + mPcdDatabase.DxeDb->LocalTokenCount;
  // Each map entry adds at most one token space, so this sum bounds the cache.
  // DriverGetNextTokenSpace fills it without a bounds test and depends on that.
  UINTN Spaces = (UINTN)Early->ExMapCount + mPcdDatabase.DxeDb->ExMapCount;
  mPcdDatabase.SpaceCache = static_cast<const EFI_GUID **>(PoolAllocZero((Spaces + 1) * sizeof(EFI_GUID *)));
  mPcdDatabase.Callbacks = static_cast<LIST_LINK *>(PoolAllocZero((mPcdDatabase.Total + 1) * sizeof(LIST_LINK)));
  ASSERT_TEXT(mPcdDatabase.Callbacks != NULL, "mCallbackFnTable != ((void *) 0)");
  if (mPcdDatabase.Callbacks == NULL || mPcdDatabase.SpaceCache == NULL) {
    return Fatal(EFI_OUT_OF_RESOURCES, "No memory for the callback table.");
  }
  // An empty list head points to itself, so zeroed memory is not yet a usable list.
  for (UINTN I = 0; I < mPcdDatabase.Total; I++) {
    InitEmptyList(&mPcdDatabase.Callbacks[I]);
  }

  // The first installation creates the handle, and the second adds the information protocols to
  // it.
  EFI_HANDLE Handle = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &kFullGuid, &kFull, &kPiGuid, &kPi, NULL);
  ASSERT_EFI_ERROR(Status);
  EFI_STATUS InfoStatus =
      gBS->InstallMultipleProtocolInterfaces(&Handle, &kInfoGuid, &kInfo, &kInfoPiGuid, &kInfoPi, NULL);
  ASSERT_EFI_ERROR(InfoStatus);

  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnVariableLockProtocol, NULL, &mPcdDatabase.LockEvent);
  ASSERT_EFI_ERROR(Status);
  VOID *Registration = NULL;
  Status = gBS->RegisterProtocolNotify(const_cast<EFI_GUID *>(&kLockGuid), mPcdDatabase.LockEvent, &Registration);
  ASSERT_EFI_ERROR(Status);
  // A protocol notification reports later installations only. Signalling once by hand covers a
  // lock protocol that is already present.
  Status = gBS->SignalEvent(mPcdDatabase.LockEvent);
  ASSERT_EFI_ERROR(Status);

  // Read through the driver's own accessors, so the databases, counts and lock must be ready by
  // now. Until this is stored, a VPD token has no base and reads as NULL.
  mPcdDatabase.VpdBase = Access::Get64Ex(&gEfiTesselModulePkgTokenSpaceGuid, PCD_EX_VPD_BASE_ADDRESS);
  return InfoStatus;
}

VOID EFIAPI OnVariableLockProtocol(EFI_EVENT Event, VOID *Context) {
  VARIABLE_LOCK_PROTOCOL *Lock = NULL;
  // Expected on the start's own signal when the lock protocol is not there yet; the registered
  // notification runs this again once it is.
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&kLockGuid), NULL, (VOID **)&Lock)) || Lock == NULL) {
    return;
  }
  PCD_DATABASE_HEADER *Dbs[] = {mPcdDatabase.PeiDb, mPcdDatabase.DxeDb};
  for (PCD_DATABASE_HEADER *Db : Dbs) {
    // Walks local indexes, so mapped tokens are covered as well as plain ones.
    for (UINTN I = 0; I < Db->LocalTokenCount; I++) {
      UINT32 Token = ConfigDbLocalToken(Db, I);
      if (!ConfigDbIsHii(Token)) {
        continue;
      }
      HII_VARIABLE_REF Ref = ConfigDbHiiRef(Db, Token);
      if ((Ref.VariableFlags & HII_VARIABLE_FLAG_LOCK) == 0) {
        continue;
      }
      // Tokens that share a variable each make their own request. A refusal is asserted, but the
      // walk goes on to the remaining tokens.
      EFI_STATUS Status = Lock->RequestToLock(Lock, ConfigDbVariableName(Db, Ref), ConfigDbGuidAt(Db, Ref.GuidIndex));
      ASSERT_EFI_ERROR(Status);
    }
  }
}
