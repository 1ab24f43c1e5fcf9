// Names of GUIDs both ways, names registered at run time, and the shell
// protocol's three naming members over them.
#include "HandleDbNamesInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiString.h>
#include <Protocol/UnicodeCollation.h>

// Maps protocol GUIDs to display names and back by joining rows of GUID, string id and dump
// function to strings in a published HII package. Fixed tables and a growable run-time array hold
// the rows, and a lookup turns a row's string id into text through this handle. Functions that
// need strings call HandleDbHiiInit first, which publishes the package on first use. Registration
// adds a string to the package and then a row that refers to it. HandleDbNamesFree releases the
// rows, the kept names and the package, so pointers obtained from them end there.
EFI_HII_HANDLE mHandleParsingHiiHandle = NULL;

namespace {

using namespace HandleDb;

constexpr EFI_GUID kPackageListGuid = HANDLE_PARSING_PACKAGE_LIST_GUID;

// Names given at run time; each row owns a pool copy of its GUID.
GUID_NAME_ENTRY *mRegisteredRows = NULL;
// Counts finished rows only. After a failed registration the array may have one slot more than
// this, and that slot must not be read.
UINTN mRegisteredCount = 0;

// Names handed out by EfiShellGetGuidName, one per string id, kept until
// the library ends so that callers never free them.
struct HandedOutName {
  // The key is the row's string id rather than its GUID, so rows that share a string also share
  // one kept name.
  EFI_STRING_ID StringId;
  CHAR16 *Name;
};
// Each name is a block of its own, so growing this array may move the entries but leaves the
// pointers already given to callers valid.
HandedOutName *mHandedOut = NULL;
UINTN mHandedOutCount = 0;

// Linear search that compares GUIDs by value; the first match wins. A count of zero returns NULL
// without touching Rows, so the empty registered list may be passed as NULL.
const GUID_NAME_ENTRY *FindIn(const GUID_NAME_ENTRY *Rows, UINTN Count, const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (CompareGuid(Rows[Index].Guid, &Guid)) {
      return &Rows[Index];
    }
  }
  return NULL;
}

// Compares names without regard to case. The collation protocol is looked
// up for each search rather than kept, since it may be replaced between
// searches; without one, letters compare by their ASCII case.
class NameComparer {
 public:
  NameComparer() {
    VOID *Interface = NULL;
    // The newer collation protocol is tried first, and the older one is located only if that
    // fails. Both are used through the same interface type. If neither is present, Collation_
    // stays NULL and Equal uses its own loop.
    if (!EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), NULL,
                                       &Interface)) ||
        !EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollationProtocolGuid), NULL,
                                       &Interface))) {
      Collation_ = (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
    }
  }
  BOOLEAN Equal(const CHAR16 *Left, const CHAR16 *Right) const {
    if (Collation_ != NULL) {
      return Collation_->StriColl(Collation_, (CHAR16 *)Left, (CHAR16 *)Right) == 0;
    }
    // The mismatch test comes before the terminator test, so a shorter string ends the loop at its
    // terminator and neither string is read past its end. For "Ab" and "aBc", the third step
    // compares the terminator with 'C' and returns FALSE.
    for (;; Left++, Right++) {
      if (Fold(*Left) != Fold(*Right)) {
        return FALSE;
      }
      if (*Left == u'\0') {
        return TRUE;
      }
    }
  }

 private:
  // Only a to z change: 'q' (0x71) becomes 0x71 - 0x61 + 0x41 = 0x51, 'Q'. Accented letters must
  // match exactly here.
  static CHAR16 Fold(CHAR16 Char) { return Char >= u'a' && Char <= u'z' ? (CHAR16)(Char - u'a' + u'A') : Char; }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation_ = NULL;
};

// The first row of Rows whose name in Language equals Name without regard
// to case.
const GUID_NAME_ENTRY *FindNameIn(const GUID_NAME_ENTRY *Rows, UINTN Count, const CHAR16 *Name,
                                  const CHAR8 *Language, const NameComparer &Names) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // Every row costs a string fetch, and the package must already be published. A row with no
    // string in this language is skipped rather than ending the search.
    PoolPtr<CHAR16> RowName(HiiFetchString(mHandleParsingHiiHandle, Rows[Index].StringId, Language));
    if (RowName.Get() != NULL && Names.Equal(Name, RowName.Get())) {
      return &Rows[Index];
    }
  }
  return NULL;
}

// Adds Name for every language of the package but the "x-UEFI" ones: a new
// id in the first, the same id in the others.
EFI_STATUS AddNameToPackage(const CHAR16 *Name, EFI_STRING_ID &StringId) {
  EFI_HII_STRING_PROTOCOL *Strings = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiStringProtocolGuid), NULL, (VOID **)&Strings)) ||
      Strings == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // This list is a private copy that the loop below cuts up in place. For "en-US;x-UEFI-a;fr-FR",
  // NewString creates the id with en-US, the middle entry is skipped, and SetString gives fr-FR
  // the same id.
  PoolPtr<CHAR8> Languages(HiiListLanguages(mHandleParsingHiiHandle));
  if (Languages.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Added = FALSE;
  CHAR8 *Language = Languages.Get();
  while (*Language != '\0') {
    CHAR8 *End = Language;
    while (*End != '\0' && *End != ';') {
      End++;
    }
    // Must be noted before the separator is overwritten; afterwards the end of the list and the
    // end of one entry look alike, and the walk could not tell whether to step past it.
    const BOOLEAN Last = *End == '\0';
    *End = '\0';
    // The first test drops empty entries, such as those left by doubled separators. Comparing six
    // characters excludes every language code that starts with the prefix.
    if (End != Language && AsciiStrCompareN(Language, "x-UEFI", 6) != 0) {
      EFI_STATUS Status =
          Added ? Strings->SetString(Strings, mHandleParsingHiiHandle, StringId, Language, (CHAR16 *)Name, NULL)
                : Strings->NewString(Strings, mHandleParsingHiiHandle, &StringId, Language, NULL, (CHAR16 *)Name,
                                     NULL);
      if (EFI_ERROR(Status)) {
        return EFI_OUT_OF_RESOURCES;
      }
      Added = TRUE;
    }
    Language = Last ? End : End + 1;
  }
  // A list with nothing but skipped entries never created an id, so it counts as a failure and
  // StringId is left as the caller set it.
  return Added ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

// Safe to repeat: once the handle is set, further calls publish nothing. A failed attempt leaves
// it NULL, so the next call tries again.
EFI_STATUS HandleDbHiiInit(VOID) {
  if (mHandleParsingHiiHandle == NULL) {
    mHandleParsingHiiHandle = HiiPublishPackages(&kPackageListGuid, gImageHandle, HandleParsingStrings, NULL);
    ASSERT_TEXT(mHandleParsingHiiHandle != NULL, "mHandleParsingHiiHandle != ((void *) 0)");
  }
  return mHandleParsingHiiHandle != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}

namespace HandleDb {

CHAR16 *PackageString(EFI_STRING_ID StringId) {
  if (EFI_ERROR(HandleDbHiiInit())) {
    return NULL;
  }
  return HiiFetchString(mHandleParsingHiiHandle, StringId, NULL);
}

}  // namespace HandleDb

// Needs no string package. A result from the registered list points into an array that the next
// registration may move, so don't hold the row across one; the GUID it points at is a separate
// block and stays put.
const GUID_NAME_ENTRY *HandleDbGuidEntry(const EFI_GUID *Guid) {
  ASSERT_TEXT(Guid != NULL, "Guid != ((void *) 0)");
  if (Guid == NULL) {
    return NULL;
  }
  const GUID_NAME_ENTRY *Row = FindIn(mRegisteredRows, mRegisteredCount, *Guid);
  if (Row == NULL) {
    Row = FindIn(kEmulationTable, kEmulationTableCount, *Guid);
  }
  if (Row == NULL) {
    Row = FindIn(kMainTable, kMainTableCount, *Guid);
  }
  return Row;
}

CHAR16 *HandleDbGuidName(const EFI_GUID *Guid, const CHAR8 *Language) {
  if (Guid == NULL || EFI_ERROR(HandleDbHiiInit())) {
    return NULL;
  }
  const GUID_NAME_ENTRY *Row = HandleDbGuidEntry(Guid);
  if (Row == NULL) {
    return NULL;
  }
  return HiiFetchString(mHandleParsingHiiHandle, Row->StringId, Language);
}

// Searches the fixed tables before the registered names, so a built-in name wins over a registered
// one with the same text. The GUID returned still belongs to its row: the caller must neither free
// nor change it.
EFI_STATUS HandleDbGuidFromName(const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid) {
  if (Name == NULL || Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(HandleDbHiiInit())) {
    return EFI_NOT_FOUND;
  }
  const NameComparer Names;
  const GUID_NAME_ENTRY *Row = FindNameIn(kEmulationTable, kEmulationTableCount, Name, Language, Names);
  if (Row == NULL) {
    Row = FindNameIn(kMainTable, kMainTableCount, Name, Language, Names);
  }
  if (Row == NULL) {
    Row = FindNameIn(mRegisteredRows, mRegisteredCount, Name, Language, Names);
  }
  if (Row == NULL) {
    return EFI_NOT_FOUND;
  }
  *Guid = const_cast<EFI_GUID *>(Row->Guid);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDbAllGuids(EFI_GUID *Guids, UINTN *Count) {
  if (Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The rows that exist, not a fixed figure: the emulation list may be
  // shorter than its nominal three rows.
  const UINTN Needed = kEmulationTableCount + kMainTableCount + mRegisteredCount;
  // The size test precedes the test of Guids, so a caller can pass a count of 0 with a NULL buffer
  // to learn the size. With 2, 100 and 1 rows in the three lists, Count comes back as 103.
  if (*Count < Needed) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Guids == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Next = 0;
  for (UINTN Index = 0; Index < kEmulationTableCount; Index++) {
    GuidCopy(&Guids[Next++], kEmulationTable[Index].Guid);
  }
  for (UINTN Index = 0; Index < kMainTableCount; Index++) {
    GuidCopy(&Guids[Next++], kMainTable[Index].Guid);
  }
  for (UINTN Index = 0; Index < mRegisteredCount; Index++) {
    GuidCopy(&Guids[Next++], mRegisteredRows[Index].Guid);
  }
  *Count = Needed;
  return EFI_SUCCESS;
}

CHAR16 *HandleDbProtocolDump(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose) {
  ASSERT_TEXT(TheHandle != NULL, "TheHandle != ((void *) 0)");
  ASSERT_TEXT(Guid != NULL, "Guid != ((void *) 0)");
  if (TheHandle == NULL || Guid == NULL) {
    return NULL;
  }
  const GUID_NAME_ENTRY *Row = HandleDbGuidEntry(Guid);
  // Registered rows have no dump function, so a GUID known only by a run-time name yields NULL
  // here.
  if (Row == NULL || Row->DumpFunction == NULL) {
    return NULL;
  }
  return Row->DumpFunction(TheHandle, Verbose);
}

EFI_STATUS ShellProtoRegisterGuidName(const EFI_GUID *Guid, const CHAR16 *TheName) {
  if (Guid == NULL || TheName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Refusing known GUIDs keeps each registered GUID unique and stops a registration from hiding a
  // built-in row, although the registered list is searched first.
  if (HandleDbGuidEntry(Guid) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  if (EFI_ERROR(HandleDbHiiInit())) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Room first, so a failure leaves the list as it was; an unused slot at
  // the end of a grown array does no harm.
  PoolPtr<EFI_GUID> GuidCopyOwned((EFI_GUID *)PoolAllocCopy(sizeof(EFI_GUID), Guid));
  if (GuidCopyOwned.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Rows = (GUID_NAME_ENTRY *)PoolRealloc(mRegisteredCount * sizeof(GUID_NAME_ENTRY),
                                              (mRegisteredCount + 1) * sizeof(GUID_NAME_ENTRY), mRegisteredRows);
  if (Rows == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Stored at once, because the reallocation may already have released the old block. If the next
  // step fails, the count is unchanged and the list reads as before.
  mRegisteredRows = Rows;
  EFI_STRING_ID StringId = 0;
  EFI_STATUS Status = AddNameToPackage(TheName, StringId);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Rows[mRegisteredCount].StringId = StringId;
  // Ownership passes to the row only after the last step that can fail; HandleDbNamesFree later
  // frees this copy.
  Rows[mRegisteredCount].Guid = GuidCopyOwned.Release();
  Rows[mRegisteredCount].DumpFunction = NULL;
  mRegisteredCount++;
  return EFI_SUCCESS;
}

CHAR16 *HandleDbMemoryTypeName(EFI_MEMORY_TYPE Type) {
  // The index is the memory type's value, so the order must follow the enumeration: 7 gives
  // EfiConventionalMemory.
  static const CHAR16 *const kNames[] = {
      u"EfiReservedMemoryType",      u"EfiLoaderCode",          u"EfiLoaderData",
      u"EfiBootServicesCode",        u"EfiBootServicesData",    u"EfiRuntimeServicesCode",
      u"EfiRuntimeServicesData",     u"EfiConventionalMemory",  u"EfiUnusableMemory",
      u"EfiACPIReclaimMemory",       u"EfiACPIMemoryNVS",       u"EfiMemoryMappedIO",
      u"EfiMemoryMappedIOPortSpace", u"EfiPalCode",             u"EfiPersistentMemory",
      u"EfiMaxMemoryType",
  };
  // Unsigned, so a value with the top bit set cannot pass as a negative index. The higher range is
  // then tested first, since it also satisfies the lower bound: 0x80000001 is an OS type,
  // 0x70000010 an OEM type and 16 unknown.
  const UINT32 Value = (UINT32)Type;
  if (Value < sizeof(kNames) / sizeof(kNames[0])) {
    return (CHAR16 *)PoolAllocCopy(StrSize(kNames[Value]), kNames[Value]);
  }
  // Types a loaded image may well carry (OEM and operating-system ranges, or
  // types of a later revision) get a name rather than stopping the shell.
  const EFI_STRING_ID Generic = Value >= 0x80000000u   ? STR_MEMTYPE_OS
                                : Value >= 0x70000000u ? STR_MEMTYPE_OEM
                                                       : STR_MEMTYPE_UNKNOWN;
  return AppendFormatted(NULL, Generic, (UINTN)Value);
}

// Row GUIDs and kept names go before the arrays that point at them. Resetting the pointers and
// counts allows a second call, or a fresh start in which the package is published again.
VOID HandleDbNamesFree(VOID) {
  for (UINTN Index = 0; Index < mRegisteredCount; Index++) {
    PoolFree((VOID *)mRegisteredRows[Index].Guid);
  }
  if (mRegisteredRows != NULL) {
    PoolFree(mRegisteredRows);
  }
  mRegisteredRows = NULL;
  mRegisteredCount = 0;
  for (UINTN Index = 0; Index < mHandedOutCount; Index++) {
    PoolFree(mHandedOut[Index].Name);
  }
  if (mHandedOut != NULL) {
    PoolFree(mHandedOut);
  }
  mHandedOut = NULL;
  mHandedOutCount = 0;
  if (mHandleParsingHiiHandle != NULL) {
    HiiUnpublishPackages(mHandleParsingHiiHandle);
    mHandleParsingHiiHandle = NULL;
  }
}

EFI_STATUS EFIAPI EfiShellRegisterGuidName(const EFI_GUID *Guid, const CHAR16 *GuidName) {
  return ShellProtoRegisterGuidName(Guid, GuidName);
}

EFI_STATUS EFIAPI EfiShellGetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName) {
  if (Guid == NULL || GuidName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const GUID_NAME_ENTRY *Row = HandleDbGuidEntry(Guid);
  if (Row == NULL) {
    return EFI_NOT_FOUND;
  }
  // A repeated request returns the same pointer, with the text in the language chosen when it was
  // first fetched.
  for (UINTN Index = 0; Index < mHandedOutCount; Index++) {
    if (mHandedOut[Index].StringId == Row->StringId) {
      *GuidName = mHandedOut[Index].Name;
      return EFI_SUCCESS;
    }
  }
  PoolPtr<CHAR16> Name(HandleDbGuidName(Guid, NULL));
  // An empty string counts as no name and is not kept, so a later call fetches it again.
  if (Name.Get() == NULL || Name[0] == u'\0') {
    return EFI_NOT_FOUND;
  }
  auto *Grown = (HandedOutName *)PoolRealloc(mHandedOutCount * sizeof(HandedOutName),
                                             (mHandedOutCount + 1) * sizeof(HandedOutName), mHandedOut);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  mHandedOut = Grown;
  mHandedOut[mHandedOutCount].StringId = Row->StringId;
  mHandedOut[mHandedOutCount].Name = Name.Release();
  *GuidName = mHandedOut[mHandedOutCount].Name;
  mHandedOutCount++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellGetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid) {
  if (GuidName == NULL || Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Found = NULL;
  EFI_STATUS Status = HandleDbGuidFromName(GuidName, NULL, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The caller gets its own copy, which remains usable after the library frees its rows.
  GuidCopy(Guid, Found);
  return EFI_SUCCESS;
}
