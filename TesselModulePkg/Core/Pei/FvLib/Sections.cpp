// Section search through compression and GUID-defined encapsulations, and the
// a-priori list. Section sizes are bounded by the bytes of their container.
#include "PeiFvLib.h"

#include <Library/DebugLib.h>

namespace {

// Finds the wanted instance of a section type by walking sections in order and descending into
// compressed and GUID-defined ones on the way. SearchTree walks one container; OpenEncapsulation
// gets the inner bytes from the cache, the extraction handler or the section itself; SearchInner
// runs SearchTree over them one level deeper. All levels share one instance counter through a
// pointer, so matches count in the order they are met. The a-priori list builds on this: its file
// is found by name, and its first raw section is taken as an array of GUIDs.
const EFI_GUID AprioriName = PEI_APRIORI_FILE_NAME_GUID;

// Authentication-status bit meaning "not tested": such outputs are decoded
// again next time instead of being cached.
constexpr UINT32 AuthStatusNotTested = 0x04;
// Status of a GUID-defined section used in place whose signature nobody checked.
constexpr UINT32 AuthStatusInPlace = 0x06;

using SectionView = PEI_FV_SECTION_SIZE;

// Reads the header of the section at the start of Rest, the bytes that
// remain of its container; FALSE when it does not fit there. Decoded outputs
// and in-place data may start at any byte, which the reader does not mind.
BOOLEAN ReadSection(const ByteReader &Rest, SectionView *View) {
  // The sizes go into a local first, so *View is written only when the section is accepted.
  SectionView Found;
  if (!PeiFvSectionSize(Rest, &Found)) {
    return FALSE;
  }
  // A size the short field could hold does not need the long header.
  if (Found.HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER2) && Found.Size <= EFI_SECTION_SIZE_EXTENDED) {
    return FALSE;
  }
  // PeiFvSectionSize leaves this test to its caller. Once it has passed, View.Size can be used to
  // cut the section out of Rest.
  if (Found.Size > Rest.Size()) {
    return FALSE;
  }
  *View = Found;
  return TRUE;
}

EFI_STATUS SearchTree(const PEI_FV_SECTION_SEARCH *Search, EFI_SECTION_TYPE SectionType, UINTN *Instance,
                      const UINT8 *Sections, UINTN Size, VOID **Output, UINTN *OutputSize, UINT32 *AuthStatus,
                      BOOLEAN IsFfs3, UINTN Depth);

// Searches an encapsulation's decoded output; a hit ORs Status into the result.
EFI_STATUS SearchInner(const PEI_FV_SECTION_SEARCH *Search, EFI_SECTION_TYPE SectionType, UINTN *Instance,
                       const VOID *Inner, UINTN InnerSize, UINT32 Status, VOID **Output, UINTN *OutputSize,
                       UINT32 *AuthStatus, BOOLEAN IsFfs3, UINTN Depth) {
  // The nested status is collected in a local, so the caller's value changes only on a hit. The OR
  // adds up the layers: an in-place section with 0x06 around a layer with 0 reports 0x06.
  UINT32 Found = 0;
  EFI_STATUS Result = SearchTree(Search, SectionType, Instance, static_cast<const UINT8 *>(Inner), InnerSize, Output,
                                 OutputSize, &Found, IsFfs3, Depth + 1);
  if (!EFI_ERROR(Result)) {
    *AuthStatus = Found | Status;
  }
  return Result;
}

// Every failure to open the section comes back as EFI_NOT_FOUND, so SearchTree simply goes on with
// the next one. The section's address is the cache key, so the volume must stay where it is for as
// long as the cache is used.
EFI_STATUS OpenEncapsulation(const PEI_FV_SECTION_SEARCH *Search, const ByteReader &Bytes, const SectionView &View, EFI_SECTION_TYPE SectionType, UINTN *Instance, VOID **Output,
                             UINTN *OutputSize, UINT32 *AuthStatus, BOOLEAN IsFfs3, UINTN Depth) {
  const auto *Section = reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(Bytes.Data());
  const UINT8 Type = Bytes.Le8(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Type));
  PEI_FV_SECTION_CACHE *Cache = Search->Cache;
  if (Cache != NULL) {
    BOOLEAN Cached = FALSE;
    for (UINTN I = 0; I < Cache->Count && I < PEI_FV_SECTION_CACHE_SIZE; I++) {
      const PEI_FV_SECTION_CACHE_ENTRY &E = Cache->Entry[I];
      if (E.Section != Section) {
        continue;
      }
      Cached = TRUE;
      EFI_STATUS Status = SearchInner(Search, SectionType, Instance, E.Output, E.OutputSize, E.AuthenticationStatus,
                                      Output, OutputSize, AuthStatus, IsFfs3, Depth);
      if (!EFI_ERROR(Status)) {
        return Status;
      }
    }
    // The cached output has been searched in full and its matches are already taken off *Instance.
    // Decoding the section again here would count them twice.
    if (Cached) {
      return EFI_NOT_FOUND;
    }
  }

  VOID *Inner = NULL;
  UINTN InnerSize = 0;
  UINT32 Status = 0;
  // A missing Extract function gives the same status as a missing handler, so both cases take the
  // same path below.
  EFI_STATUS Extracted = Search->Extract != NULL
                             ? Search->Extract(Search->Context, Section, &Inner, &InnerSize, &Status)
                             : EFI_NOT_FOUND;
  // Compressed data cannot be used without decoding, so any error hides the section. A
  // GUID-defined section gets a second chance below, but only when no handler exists; a handler
  // that fails hides it too.
  if (Type == EFI_SECTION_COMPRESSION) {
    if (EFI_ERROR(Extracted)) {
      return EFI_NOT_FOUND;
    }
  } else if (Extracted == EFI_NOT_FOUND) {
    // No handler: the data is usable in place unless it must be processed.
    UINT32 GuidedHeader = View.HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER) ? sizeof(EFI_GUID_DEFINED_SECTION)
                                                                                : sizeof(EFI_GUID_DEFINED_SECTION2);
    // The section must cover its whole GUID-defined header before DataOffset and Attributes are
    // read. They follow the GUID, at 4 + 16 = 20 in the short form and at 8 + 16 = 24 in the long
    // one.
    if (View.Size < GuidedHeader) {
      return EFI_NOT_FOUND;
    }
    const UINT64 Fields = View.HeaderSize + sizeof(EFI_GUID);
    UINT16 DataOffset = Bytes.Le16(Fields);
    UINT16 Attributes = Bytes.Le16(Fields + sizeof(UINT16));
    // DataOffset counts from the start of the section, so it must lie behind the GUID-defined
    // header and not past the end. A value equal to View.Size is allowed and leaves an empty
    // container.
    if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0 || DataOffset < GuidedHeader ||
        DataOffset > View.Size) {
      return EFI_NOT_FOUND;
    }
    Inner = const_cast<UINT8 *>(Bytes.At(DataOffset, View.Size - DataOffset));
    InnerSize = static_cast<UINTN>(View.Size - DataOffset);
    Status = (Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0 ? AuthStatusInPlace : 0;
  } else if (EFI_ERROR(Extracted)) {
    return EFI_NOT_FOUND;
  }
  // A null output of size 0 passes as an empty container, in which the search finds nothing.
  if (Inner == NULL && InnerSize != 0) {
    return EFI_NOT_FOUND;
  }

  // The entry is stored before the inner search, so a later search can skip the decoding even if
  // this one finds nothing. Slots are filled in a ring: after slot 15 comes slot 0 again,
  // replacing the oldest entry, while Count stops at 16.
  if (Cache != NULL && (Status & AuthStatusNotTested) == 0) {
    UINTN Slot = Cache->Next % PEI_FV_SECTION_CACHE_SIZE;
    Cache->Entry[Slot] = {Section, Inner, InnerSize, Status};
    Cache->Next = (Slot + 1) % PEI_FV_SECTION_CACHE_SIZE;
    if (Cache->Count < PEI_FV_SECTION_CACHE_SIZE) {
      Cache->Count++;
    }
  }
  return SearchInner(Search, SectionType, Instance, Inner, InnerSize, Status, Output, OutputSize, AuthStatus, IsFfs3,
                     Depth);
}

// On a miss *Instance stays lowered by the matches passed, which lets the caller carry on counting
// behind an encapsulation. *Output is NULL unless a section was found.
EFI_STATUS SearchTree(const PEI_FV_SECTION_SEARCH *Search, EFI_SECTION_TYPE SectionType, UINTN *Instance,
                      const UINT8 *Sections, UINTN Size, VOID **Output, UINTN *OutputSize, UINT32 *AuthStatus,
                      BOOLEAN IsFfs3, UINTN Depth) {
  *Output = NULL;
  const ByteReader Container(Sections, Size);
  UINTN Parsed = 0;
  while (Parsed < Size) {
    const ByteReader Rest = Container.Sub(Parsed, Size - Parsed);
    // A tail shorter than a section header is left to ReadSection, which refuses it, so it ends
    // the search without the assertion.
    if (Rest.Size() >= sizeof(EFI_COMMON_SECTION_HEADER)) {
      // A section of no size would hold the walk in place: the file is
      // corrupt, and a module must not silently go missing over it.
      const UINT32 SectionLength = Rest.Le24(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Size));
      ASSERT(SectionLength != 0);
      if (SectionLength == 0) {
        return EFI_NOT_FOUND;
      }
    }
    SectionView View;
    if (!ReadSection(Rest, &View)) {
      // A section that claims more than its container ends the search there.
      return EFI_NOT_FOUND;
    }
    // A long-form section in a volume of the older format is neither matched nor opened, but its
    // size is still used to step over it.
    BOOLEAN Skip = View.HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER2) && !IsFfs3;
    if (Skip) {
      DEBUG((DEBUG_ERROR, "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
    }
    const UINT8 Type = Rest.Le8(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Type));
    if (!Skip && Type == SectionType) {
      // With *Instance at 2 the first match lowers it to 1 and the second to 0, and the second is
      // returned. When the wanted type is itself an encapsulation, such a section is counted here
      // and not opened.
      if (--*Instance == 0) {
        *Output = const_cast<UINT8 *>(Rest.At(View.HeaderSize, View.Size - View.HeaderSize));
        *OutputSize = static_cast<UINTN>(View.Size - View.HeaderSize);
        *AuthStatus = 0;
        return EFI_SUCCESS;
      }
    } else if (!Skip && Depth < PEI_FV_MAX_SECTION_DEPTH &&
               (Type == EFI_SECTION_COMPRESSION || Type == EFI_SECTION_GUID_DEFINED)) {
      EFI_STATUS Status = OpenEncapsulation(Search, Rest.Sub(0, View.Size), View, SectionType, Instance, Output, OutputSize,
                                            AuthStatus, IsFfs3, Depth);
      if (!EFI_ERROR(Status)) {
        return Status;
      }
    }
    // View.Size <= Size - Parsed, so the aligned step cannot wrap past Size
    // by more than 3; the loop test then ends the walk.
    UINT64 Step = (View.Size + 3) & ~static_cast<UINT64>(3);
    // Sections start at multiples of 4 from the container's start, so one of 45 bytes moves the
    // walk by 48. The last section may lack its padding, so a step past the end is a normal
    // finish.
    if (Step >= Size - Parsed) {
      break;
    }
    Parsed += static_cast<UINTN>(Step);
  }
  return EFI_NOT_FOUND;
}

} // namespace

BOOLEAN PeiFvSectionSize(const ByteReader &Bytes, PEI_FV_SECTION_SIZE *Found) {
  UINT64 Size = Bytes.Le24(OFFSET_OF(EFI_COMMON_SECTION_HEADER, Size));
  UINT32 HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
  if (Size == EFI_SECTION_SIZE_EXTENDED) {
    Size = Bytes.Le32(OFFSET_OF(EFI_COMMON_SECTION_HEADER2, ExtendedSize));
    HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
  // Both tests use the header form chosen above, so the long form needs 8 bytes present and a size
  // of at least 8. A short section of size 4 is accepted and has no data.
  if (Bytes.Size() < HeaderSize || Size < HeaderSize) {
    return FALSE;
  }
  *Found = {HeaderSize, Size};
  return TRUE;
}

EFI_STATUS SearchSectionTree(const PEI_FV_SECTION_SEARCH *Search, EFI_SECTION_TYPE SectionType, UINTN *Instance,
                             const VOID *Sections, UINTN Size, VOID **Output, UINT32 *AuthenticationStatus,
                             BOOLEAN IsFfs3) {
  // An *Instance of 0 is refused because the search lowers the counter before it compares it with
  // 0, so it would wrap to the largest UINTN.
  if (Search == NULL || Instance == NULL || *Instance == 0 || Sections == NULL || Output == NULL ||
      AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // SearchTree needs a place for the size of the data found; callers of this function do not get
  // it.
  UINTN OutputSize = 0;
  return SearchTree(Search, SectionType, Instance, static_cast<const UINT8 *>(Sections), Size, Output, &OutputSize,
                    AuthenticationStatus, IsFfs3, 0);
}

EFI_STATUS PeiFvFindSectionInFile(const PEI_FV_SECTION_SEARCH *Search, const EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                                  BOOLEAN InstanceIsFfs3, EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                  EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData, UINTN *OutputSize,
                                  UINT32 *AuthenticationStatus) {
  if (Search == NULL || SectionData == NULL || OutputSize == NULL || AuthenticationStatus == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FV_FILE_INFO Info;
  EFI_STATUS Status = PeiFvGetFileInfo(FvHeader, InstanceIsFfs3, FileHandle, &Info);
  // Callers count instances from 0 and the search from 1, so MAX_UINTN would wrap to 0 when 1 is
  // added. Whatever reason PeiFvGetFileInfo had to refuse the file, the caller sees EFI_NOT_FOUND.
  if (EFI_ERROR(Status) || SectionInstance == MAX_UINTN) {
    return EFI_NOT_FOUND;
  }
  UINTN Instance = SectionInstance + 1;
  UINT32 Found = 0;
  Status = SearchTree(Search, SectionType, &Instance, static_cast<const UINT8 *>(Info.Buffer), Info.BufferSize,
                      SectionData, OutputSize, &Found, InstanceIsFfs3, 0);
  if (!EFI_ERROR(Status)) {
    *AuthenticationStatus = Found;
  }
  return Status;
}

// *List points into the section data without a copy, so it is valid only as long as the volume or
// the decoded output behind it. A partial GUID at the end is dropped: 40 bytes give a count of 2.
// After a failed search *List is NULL and *Count is 0.
EFI_STATUS PeiFvGetAprioriList(const PEI_FV_SECTION_SEARCH *Search, const EFI_FIRMWARE_VOLUME_HEADER *FvHeader,
                               const EFI_GUID **List, UINTN *Count) {
  if (FvHeader == NULL || List == NULL || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *List = NULL;
  *Count = 0;
  EFI_PEI_FILE_HANDLE File = NULL;
  // The name decides the match, so the type passed here has no effect. A corrupt file met on the
  // way is also reported as EFI_NOT_FOUND.
  EFI_STATUS Status = WalkFfsFiles(FvHeader, &AprioriName, EFI_FV_FILETYPE_ALL, &File);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  VOID *Data = NULL;
  UINTN Size = 0;
  UINT32 Auth = 0;
  // A null Search is not tested above; it is refused in this call and ends as EFI_NOT_FOUND.
  Status = PeiFvFindSectionInFile(Search, FvHeader, PeiFvIsFfs3(FvHeader), EFI_SECTION_RAW, 0, File, &Data, &Size,
                                  &Auth);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  *List = static_cast<const EFI_GUID *>(Data);
  *Count = Size / sizeof(EFI_GUID);
  return EFI_SUCCESS;
}
