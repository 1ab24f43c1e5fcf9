/*
 * Finds the HOB list through the system configuration table, keeps its address in mHobList, and
 * walks a list for GUID extension HOBs. HobListHead can supply the start of a walk; DxeNextGuidHob
 * returns one match's data and the place to resume. DxeHobLibReset drops the kept address, so the
 * next HobListHead call searches again.
 */
#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeHobLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
VOID *mHobList = NULL;
}  // namespace

VOID *HobListHead(VOID) {
  if (mHobList == NULL && gST != NULL) {
    for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
      if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid)) {
        mHobList = gST->ConfigurationTable[I].VendorTable;
        break;
      }
    }
  }
  ASSERT_TEXT(mHobList != NULL, "mHobList != ((void *) 0)");
  return mHobList;
}

VOID *DxeNextGuidHob(const EFI_GUID *Name, const VOID *Start, UINTN *DataSize, const VOID **Next) {
  const UINT8 *Hob = static_cast<const UINT8 *>(Start);
  while (Hob != NULL) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    // A zero length would leave Hob in place and loop forever, so a length below the header's ends
    // the walk too.
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name, Name)) {
      *DataSize = Header->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      // Passing this back as Start resumes just past the match; without a match it stays
      // unwritten.
      if (Next != NULL) {
        *Next = Hob + Header->HobLength;
      }
      return const_cast<UINT8 *>(Hob + sizeof(EFI_HOB_GUID_TYPE));
    }
    Hob += Header->HobLength;
  }
  return NULL;
}

VOID DxeHobLibReset(VOID) { mHobList = NULL; }
