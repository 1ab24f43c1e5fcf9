// ConfigDbEarly's entry, its PPI tables and their thin members.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ConfigDbAccessors.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Ppi/EndOfPeiPhase.h>

#include "ConfigDbEarly.h"

namespace {

// Brings the early configuration database to life and publishes it. The entry finds the image in
// this module's raw section, checks it, copies it into a GUID HOB and makes a second, zeroed HOB
// for callback slots. It then installs the PPI tables, whose members forward to the Early workers
// directly or through the shared accessor template. The workers find both HOBs by GUID on each
// call, so the HOBs must exist before a PPI is installed or a callback registered. The last steps
// hook the end of the phase and the setting of the default-store id.
const EFI_GUID kFullPpiGuid = PCD_FULL_PPI_GUID;
const EFI_GUID kPiPpiGuid = EFI_PEI_PCD_PPI_GUID;
const EFI_GUID kInfoFullGuid = GET_PCD_INFO_FULL_PPI_GUID;
const EFI_GUID kInfoPiGuid = EFI_GET_PCD_INFO_PPI_GUID;
const EFI_GUID kEndOfPeiGuid = EFI_END_OF_PEI_PPI_GUID;
const EFI_GUID kDatabaseHobGuid = PCD_DATABASE_HOB_GUID;
const EFI_GUID kCallbackHobGuid = CONFIG_DB_EARLY_FILE_GUID;

// Binds the phase-neutral ConfigDbAccessors template to this phase's workers. The template calls
// these by name, so names and signatures must stay as it expects them.
struct EarlyPhase {
  static VOID *Get(UINTN TokenNumber, UINTN Size) { return EarlyGetWorker(TokenNumber, Size); }
  static UINTN Size(UINTN TokenNumber) { return PeiPcdGetSize(TokenNumber); }
  static UINTN ExToNumber(const EFI_GUID *Guid, UINTN ExTokenNumber) { return EarlyExToNumber(Guid, ExTokenNumber); }
  static EFI_STATUS Set(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return EarlySetWorker(TokenNumber, Data, Size, IsPointer);
  }
  static EFI_STATUS SetByGuid(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
    return EarlySetByGuid(ExTokenNumber, Guid, Data, Size, IsPointer);
  }
};
using Access = ConfigDbAccessors<EarlyPhase>;

VOID EFIAPI SetSku(UINTN SkuId) { EarlySetSku(SkuId); }
// NULL is refused here because EarlyCallbackWorker uses NULL to mark a free slot: registering it
// would report success and store nothing.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *G, UINTN T, PCD_PPI_CALLBACK F) {
  return F == NULL ? EFI_INVALID_PARAMETER : EarlyCallbackWorker(TRUE, F, G, T);
}
// Cancelling NULL would match the first free slot and report success, so it is refused before the
// worker sees it.
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *G, UINTN T, PCD_PPI_CALLBACK F) {
  return F == NULL ? EFI_INVALID_PARAMETER : EarlyCallbackWorker(FALSE, F, G, T);
}
// The worker dereferences the number without a test, so NULL must stop here. GetNextTokenSpace
// needs no such guard, as its worker tests the pointer itself.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *G, UINTN *T) {
  return T == NULL ? EFI_INVALID_PARAMETER : EarlyGetNextToken(G, T);
}
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **G) { return EarlyGetNextTokenSpace(G); }

// A NULL GUID makes the worker read the number as a plain token, not as one inside a token space.
EFI_STATUS EFIAPI GetInfoByToken(UINTN T, EFI_PCD_INFO *Info) { return EarlyGetInfo(NULL, T, Info); }
EFI_STATUS EFIAPI GetInfoByGuid(const EFI_GUID *G, UINTN T, EFI_PCD_INFO *Info) { return EarlyGetInfo(G, T, Info); }
UINTN EFIAPI GetSku(VOID) {
  PCD_DATABASE_HEADER *Db = EarlyDatabase();
  return Db == NULL ? 0 : (UINTN)Db->ActiveSkuId;
}

// The initialisers are positional and must follow the member order of the PPI structure. Swapping
// two entries of the same function type would still compile and send callers to the wrong
// accessor.
const PCD_FULL_PPI kFullPpi = {
    SetSku,           Access::Get8,      Access::Get16,     Access::Get32,   Access::Get64,   Access::GetPtr,
    Access::GetBool,  Access::GetSize,   Access::Get8Ex,    Access::Get16Ex, Access::Get32Ex, Access::Get64Ex,
    Access::GetPtrEx, Access::GetBoolEx, Access::GetSizeEx, Access::Set8,    Access::Set16,   Access::Set32,
    Access::Set64,    Access::SetPtr,    Access::SetBool,   Access::Set8Ex,  Access::Set16Ex, Access::Set32Ex,
    Access::Set64Ex,  Access::SetPtrEx,  Access::SetBoolEx, CallbackOnSet,   CancelCallback,  GetNextToken,
    GetNextTokenSpace};
// This table offers tokens by GUID and number alone, so it carries the Ex accessors and leaves out
// the plain ones.
const EFI_PEI_PCD_PPI kPiPpi = {SetSku,           Access::Get8Ex,    Access::Get16Ex,   Access::Get32Ex,
                                Access::Get64Ex,  Access::GetPtrEx,  Access::GetBoolEx, Access::GetSizeEx,
                                Access::Set8Ex,   Access::Set16Ex,   Access::Set32Ex,   Access::Set64Ex,
                                Access::SetPtrEx, Access::SetBoolEx, CallbackOnSet,     CancelCallback,
                                GetNextToken,     GetNextTokenSpace};
const GET_PCD_INFO_FULL_PPI kInfoFull = {GetInfoByToken, GetInfoByGuid, GetSku};
const EFI_GET_PCD_INFO_PPI kInfoPi = {GetInfoByGuid, GetSku};

// The terminate flag on the last descriptor is what ends the list, so a descriptor added later
// must go before it. The PEI core keeps pointers to these descriptors, which is why they have
// static storage.
const EFI_PEI_PPI_DESCRIPTOR kPcdPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kFullPpiGuid, (VOID *)&kFullPpi},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kPiPpiGuid, (VOID *)&kPiPpi}};
const EFI_PEI_PPI_DESCRIPTOR kInfoPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&kInfoFullGuid, (VOID *)&kInfoFull},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kInfoPiGuid, (VOID *)&kInfoPi}};
const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&kEndOfPeiGuid,
    OnEndOfPei};

// The data of a new GUID HOB of Length bytes, or NULL after an assertion.
UINT8 *NewGuidHob(const EFI_GUID &Name, UINTN Length) {
  // The limit keeps the 16-bit HOB length from wrapping: 0xFFE0 bytes of data plus the 24 of
  // header and name give 0xFFF8, the largest multiple of 8 that fits.
  ASSERT_TEXT(Length <= CONFIG_DB_HOB_DATA_MAX, "DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))");
  if (Length > CONFIG_DB_HOB_DATA_MAX) {
    return NULL;
  }
  auto *Hob = static_cast<EFI_HOB_GUID_TYPE *>(
      EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + Length)));
  ASSERT_TEXT(Hob != NULL, "Hob != ((void *) 0)");
  if (Hob == NULL) {
    return NULL;
  }
  GuidCopy(&Hob->Name, &Name);
  return reinterpret_cast<UINT8 *>(Hob + 1);
}

}  // namespace

UINT8 *ConfigDbEarlyNewGuidHob(const EFI_GUID &Name, UINTN Length) { return NewGuidHob(Name, Length); }

// The first GUID HOB of Name: its data and the bytes of it.
UINT8 *ConfigDbEarlyFindGuidHob(const EFI_GUID &Name, UINTN *Length) {
  for (auto *Hob = static_cast<UINT8 *>(FirstHobOfType(EFI_HOB_TYPE_GUID_EXTENSION)); Hob != NULL;) {
    auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    // The length is tested first, so the name is not read from a HOB too short to hold one.
    if (Guid->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) && CompareGuid(&Guid->Name, &Name)) {
      if (Length != NULL) {
        *Length = Guid->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
      }
      // The search stops at the first match from the start of the list. A later HOB with the same
      // name, such as the full image OnEndOfPei adds, therefore does not replace the live
      // database.
      return Hob + sizeof(EFI_HOB_GUID_TYPE);
    }
    Hob = static_cast<UINT8 *>(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob + Guid->Header.HobLength));
  }
  return NULL;
}

PCD_DATABASE_HEADER *EarlyDatabase(VOID) {
  UINT8 *Data = ConfigDbEarlyFindGuidHob(kDatabaseHobGuid, NULL);
  ASSERT(Data != NULL);
  return reinterpret_cast<PCD_DATABASE_HEADER *>(Data);
}

PCD_PPI_CALLBACK *EarlyCallbackSlots(VOID) {
  return reinterpret_cast<PCD_PPI_CALLBACK *>(ConfigDbEarlyFindGuidHob(kCallbackHobGuid, NULL));
}

const VOID *EarlyRawSection(EFI_PEI_FILE_HANDLE File, UINTN *Size) {
  VOID *Data = NULL;
  const EFI_PEI_SERVICES **Services = GetServicesPointer();
  if (Services == NULL || (*Services)->FfsFindSectionData(Services, EFI_SECTION_RAW, File, &Data) != EFI_SUCCESS ||
      Data == NULL) {
    return NULL;
  }
  // The section header lies right before the data: 4 bytes, or 8 when its
  // 24-bit size says 0xFFFFFF and a 32-bit size follows.
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  // In the short form the three bytes at -4 hold the section's size and the byte at -1 its type. A
  // size of 0x104 includes the 4-byte header and gives 0x100 bytes of data.
  UINT32 Short = LoadUnaligned32(Bytes - 4) & 0xFFFFFF;
  if (Bytes[-1] == EFI_SECTION_RAW && Short != 0xFFFFFF && Short >= 4) {
    *Size = Short - 4;
    return Data;
  }
  // In the long form the type sits at -5, the 0xFFFFFF marker at -8 and the real size at -4. That
  // size counts all 8 header bytes: 0x1000108 gives 0x1000100 bytes of data.
  UINT32 Long = LoadUnaligned32(Bytes - 4);
  if (Bytes[-5] == EFI_SECTION_RAW && (LoadUnaligned32(Bytes - 8) & 0xFFFFFF) == 0xFFFFFF && Long >= 8) {
    *Size = Long - 8;
    return Data;
  }
  return NULL;
}

EFI_STATUS EFIAPI ConfigDbEarlyEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  ASSERT(FileHandle != NULL);
  // Has to come before EarlyRawSection, which fetches the services through GetServicesPointer.
  SetServicesPointer(PeiServices);
  UINTN Size = 0;
  const VOID *Image = FileHandle == NULL ? NULL : EarlyRawSection(FileHandle, &Size);
  ASSERT(Image != NULL);
  if (Image == NULL) {
    return EFI_NOT_FOUND;
  }
  // The whole image is checked here, once: every later access of either
  // phase relies on its tables and offsets lying inside the database.
  const CHAR8 *Problem = NULL;
  EFI_STATUS Status = ConfigDbCheck(Image, Size, ConfigDbForm::Image, 0, &Problem);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "ConfigDbEarly - The database image at %p (0x%lx bytes) is unusable: %a\n", Image, (UINT64)Size, Problem));
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  // A raw section's data is only 4-byte aligned: the header is read out.
  PCD_DATABASE_HEADER Header;
  MemCopy(&Header, Image, sizeof(Header));
  const PCD_DATABASE_HEADER *H = &Header;
  // The HOB is sized by ConfigDbSize, while just Length bytes are copied from the image. Whatever
  // lies beyond Length starts as zero.
  UINTN DbSize = ConfigDbSize(H);
  UINT8 *Db = NewGuidHob(kDatabaseHobGuid, DbSize);
  if (Db == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemZero(Db, DbSize);
  MemCopy(Db, Image, H->Length);
  // Eight slots per local token, plain and Ex alike. With 4-byte pointers that is 32 bytes a
  // token, so the HOB limit of 0xFFE0 bytes allows 2047 tokens; NewGuidHob refuses more.
  UINTN SlotBytes = (UINTN)H->LocalTokenCount * CONFIG_DB_CALLBACK_SLOTS * sizeof(PCD_PPI_CALLBACK);
  UINT8 *Slots = NewGuidHob(kCallbackHobGuid, SlotBytes);
  if (Slots == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A NULL slot means free, so leftover bytes here would be called as functions on the next set.
  MemZero(Slots, SlotBytes);

  Status = EarlyInstallPpi(kPcdPpiList);
  ASSERT_EFI_ERROR(Status);
  Status = EarlyInstallPpi(kInfoPpiList);
  ASSERT_EFI_ERROR(Status);
  Status = EarlyNotifyPpi(&kEndOfPeiNotify);
  ASSERT_EFI_ERROR(Status);
  // Registered through the worker, which needs both HOBs in place. The GUID marks the number as an
  // Ex number; the callback cancels itself once it has handled a set.
  Status = EarlyCallbackWorker(TRUE, OnDefaultStoreIdSet, &gEfiTesselModulePkgTokenSpaceGuid, PCD_EX_DEFAULT_STORE_ID);
  ASSERT_EFI_ERROR(Status);
  return Status;
}
