// memmap [-b] [-sfo]
#include "Debug1Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

const SHELL_OPTION_SPEC kMemmapOptions[] = {{u"-sfo", OptionFlag}, {NULL, OptionKindEnd}};

// Covers types 0 to 14 and bounds both kTypeNames and the page counters. Raising it needs a
// matching row in the table, or the added entries would have NULL names.
constexpr UINT32 kNamedTypes = 15;

// Table and Sfo are the labels for the two output forms. Counted decides whether pages of the type
// enter the grand total; reserved, unusable and both MMIO types stay out of it but still get their
// own lines.
struct MEMMAP_TYPE_NAME {
  const CHAR16 *Table;
  const CHAR16 *Sfo;
  BOOLEAN Counted;
};

// Indexed by the UEFI memory type.
constexpr MEMMAP_TYPE_NAME kTypeNames[kNamedTypes] = {
    {u"Reserved", u"Reserved", FALSE},
    {u"LoaderCode", u"LoaderCode", TRUE},
    {u"LoaderData", u"LoaderData", TRUE},
    {u"BS_Code", u"BootServiceCode", TRUE},
    {u"BS_Data", u"BootServiceData", TRUE},
    {u"RT_Code", u"RuntimeCode", TRUE},
    {u"RT_Data", u"RuntimeData", TRUE},
    {u"Available", u"Available", TRUE},
    {u"Unusable", u"UnusableMemory", FALSE},
    {u"ACPI_Recl", u"ACPIReclaimMemory", TRUE},
    {u"ACPI_NVS", u"ACPIMemoryNVS", TRUE},
    {u"MMIO", u"MemoryMappedIO", FALSE},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace", FALSE},
    {u"PalCode", u"PalCode", TRUE},
    {u"Persistent", u"Persistent", TRUE},
};

// Pages of one type above the named ones, in a list kept in type order.
struct MEMMAP_OTHER_TYPE {
  LIST_LINK Link;
  UINT32 Type;
  UINT64 Pages;
};

// Pages are 4 KB, so the shift is by 12: 3 pages give 12288 bytes.
UINT64 PagesToBytes(UINT64 Pages) { return Pages << EFI_PAGE_SHIFT; }

// Adds pages to the record for Type, or creates one. The search stops at the first larger type,
// which is where a new record belongs.
VOID MemmapCountOther(LIST_LINK &Others, UINT32 Type, UINT64 Pages) {
  LIST_LINK *Link = GetFirstNode(&Others);
  for (; !NodeIsListHead(&Others, Link); Link = GetNodeAfter(&Others, Link)) {
    MEMMAP_OTHER_TYPE *Entry = BASE_CR(Link, MEMMAP_OTHER_TYPE, Link);
    if (Entry->Type == Type) {
      Entry->Pages += Pages;
      return;
    }
    if (Entry->Type > Type) {
      break;
    }
  }
  // Without memory for a record the type misses only its own summary line.
  MEMMAP_OTHER_TYPE *Entry = (MEMMAP_OTHER_TYPE *)PoolAllocZero(sizeof(MEMMAP_OTHER_TYPE));
  if (Entry == NULL) {
    return;
  }
  Entry->Type = Type;
  Entry->Pages = Pages;
  // Linking at the back of a node places the record just before it. With 20 and 40 listed, 30
  // stops at 40 and lands between them. If no larger type exists, Link is the list head and the
  // record goes last, which also covers an empty list.
  LinkAtListBack(Link, &Entry->Link);
}

VOID MemmapFreeOthers(LIST_LINK &Others) {
  while (!IsListEmpty(&Others)) {
    LIST_LINK *Link = GetFirstNode(&Others);
    // Unlinking comes before the free because the link lives inside the record being released.
    UnlinkListEntry(Link);
    PoolFree(BASE_CR(Link, MEMMAP_OTHER_TYPE, Link));
  }
}

// Reads the map into a pool buffer a little larger than asked for, since
// the allocation itself may add a descriptor.
EFI_STATUS MemmapRead(PoolPtr<UINT8> &Map, UINTN &MapSize, UINTN &DescriptorSize, UINT32 &Version) {
  UINTN MapKey = 0;
  MapSize = 0;
  // This call passes no buffer just to learn the size, so EFI_BUFFER_TOO_SMALL is the expected
  // answer. Even a success is turned into an error, since it would leave nothing to read.
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, NULL, &MapKey, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  // With a 48-byte stride, for example, the extra 1024 bytes leave room for 21 more descriptors.
  MapSize += SIZE_1KB;
  Map.Reset((UINT8 *)PoolAllocZero(MapSize));
  if (Map.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // MapSize goes in as the capacity and comes out as the bytes actually written. The caller's walk
  // depends on that second value, not on the padded one.
  Status = gBS->GetMemoryMap(&MapSize, (EFI_MEMORY_DESCRIPTOR *)Map.Get(), &MapKey, &DescriptorSize, &Version);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A descriptor shorter than the record, or another layout, cannot be
  // walked as one.
  if (Version != EFI_MEMORY_DESCRIPTOR_VERSION || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    // Version and DescriptorSize are already filled in here, and the command handler prints them
    // for this error.
    return EFI_INCOMPATIBLE_VERSION;
  }
  return EFI_SUCCESS;
}

// Prints the table form's closing block: the named types, then the other types in ascending order,
// then the total.
VOID MemmapSummary(const UINT64 (&Pages)[kNamedTypes], LIST_LINK &Others, UINT64 Total) {
  // The summary block's order, which is not the types' order.
  static constexpr UINT8 kSummaryOrder[] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 7, 14};
  UINT64 Values[ARRAY_SIZE(kSummaryOrder) * 2];
  for (UINTN Index = 0; Index < ARRAY_SIZE(kSummaryOrder); Index++) {
    // Each type takes two neighbouring slots, pages then bytes. Position 12 in the order is type
    // 7, so available memory lands in Values[24] and Values[25].
    Values[Index * 2] = Pages[kSummaryOrder[Index]];
    Values[Index * 2 + 1] = PagesToBytes(Pages[kSummaryOrder[Index]]);
  }
  // The arguments are matched to the string by position, so kSummaryOrder, this list and the
  // string's placeholders have to change together.
  ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_SUMMARY, gShellDebug1HiiHandle, Values[0], Values[1], Values[2], Values[3],
                  Values[4], Values[5], Values[6], Values[7], Values[8], Values[9], Values[10], Values[11], Values[12],
                  Values[13], Values[14], Values[15], Values[16], Values[17], Values[18], Values[19], Values[20],
                  Values[21], Values[22], Values[23], Values[24], Values[25], Values[26], Values[27]);
  for (LIST_LINK *Link = GetFirstNode(&Others); !NodeIsListHead(&Others, Link); Link = GetNodeAfter(&Others, Link)) {
    const MEMMAP_OTHER_TYPE *Entry = BASE_CR(Link, MEMMAP_OTHER_TYPE, Link);
    ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_OTHER_SUMMARY, gShellDebug1HiiHandle, (UINTN)Entry->Type, Entry->Pages,
                    PagesToBytes(Entry->Pages));
  }
  const UINT64 Bytes = PagesToBytes(Total);
  // The shift by 20 gives whole megabytes, rounded down: 1048576 pages are 4294967296 bytes, shown
  // as 4096.
  ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_TOTAL, gShellDebug1HiiHandle, Bytes >> 20, Bytes);
}

// Gives bytes without page counts, in an order of its own with the total first. Types above the
// named ones have no field here, though their pages are part of Total.
VOID MemmapSummarySfo(const UINT64 (&Pages)[kNamedTypes], UINT64 Total) {
  auto B = [&Pages](UINT32 Type) { return PagesToBytes(Pages[Type]); };
  ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_SUMMARY_SFO, gShellDebug1HiiHandle, PagesToBytes(Total),
                  B(EfiReservedMemoryType), B(EfiBootServicesCode), B(EfiBootServicesData), B(EfiRuntimeServicesCode),
                  B(EfiRuntimeServicesData), B(EfiLoaderCode), B(EfiLoaderData), B(EfiConventionalMemory),
                  B(EfiMemoryMappedIO), B(EfiMemoryMappedIOPortSpace), B(EfiUnusableMemory), B(EfiACPIReclaimMemory),
                  B(EfiACPIMemoryNVS), B(EfiPalCode), B(EfiPersistentMemory));
}

}  // namespace

SHELL_STATUS EFIAPI MemmapCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"memmap", kMemmapOptions, TRUE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  if (ShellArgsPositionalCount(Package.Get()) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"memmap");
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> Map;
  UINTN MapSize = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Read = MemmapRead(Map, MapSize, DescriptorSize, Version);
  // Adds detail only. This status is also an error, so the general failure message follows and the
  // command ends below.
  if (Read == EFI_INCOMPATIBLE_VERSION) {
    ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_BAD_VERSION, gShellDebug1HiiHandle, u"memmap", (UINTN)Version,
                    DescriptorSize);
  }
  if (EFI_ERROR(Read)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_GET_FAILED, gShellDebug1HiiHandle, u"memmap");
    return SHELL_ACCESS_DENIED;
  }
  const BOOLEAN Sfo = ShellArgsHasFlag(Package.Get(), u"-sfo");
  if (Sfo) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_SFO_HEADER, gShellDebug1HiiHandle, u"memmap");
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_HEAD, gShellDebug1HiiHandle);
  }
  UINT64 Pages[kNamedTypes] = {};
  UINT64 Total = 0;
  LIST_LINK Others;
  // The head must be valid even if no other type turns up, because the free at the end walks it
  // regardless.
  InitEmptyList(&Others);
  // Whole descriptors only: a map size that is not a multiple of the
  // stride leaves its tail unread.
  for (UINTN Offset = 0; Offset <= MapSize && MapSize - Offset >= DescriptorSize; Offset += DescriptorSize) {
    // Steps use the firmware's DescriptorSize, not the size of the structure, because firmware may
    // use longer descriptors. MemmapRead has refused shorter ones, so the stride cannot be zero
    // and the loop advances.
    const EFI_MEMORY_DESCRIPTOR *Descriptor = (const EFI_MEMORY_DESCRIPTOR *)(Map.Get() + Offset);
    const UINT64 Start = Descriptor->PhysicalStart;
    // The end address is inclusive: 2 pages from 0x1000 end at 0x2FFF.
    const UINT64 End = Start + PagesToBytes(Descriptor->NumberOfPages) - 1;
    const UINT64 Count = Descriptor->NumberOfPages;
    if (Descriptor->Type < kNamedTypes) {
      const MEMMAP_TYPE_NAME &Name = kTypeNames[Descriptor->Type];
      ShellPrintHiiAt(-1, -1, NULL, Sfo ? STR_MEMMAP_LINE_SFO : STR_MEMMAP_LINE, gShellDebug1HiiHandle,
                      Sfo ? Name.Sfo : Name.Table, Start, End, Count, Descriptor->Attribute);
      // The type's own counter grows whether or not it is Counted, so reserved memory shows in the
      // summary while staying out of Total.
      Pages[Descriptor->Type] += Count;
      if (Name.Counted) {
        Total += Count;
      }
    } else {
      // The SFO form prints no line for these types, but their pages are still added to Total and
      // to the list.
      if (!Sfo) {
        ShellPrintHiiAt(-1, -1, NULL, STR_MEMMAP_LINE_OTHER, gShellDebug1HiiHandle, (UINTN)Descriptor->Type, Start,
                        End, Count, Descriptor->Attribute);
      }
      Total += Count;
      MemmapCountOther(Others, Descriptor->Type, Count);
    }
  }
  if (Sfo) {
    MemmapSummarySfo(Pages, Total);
  } else {
    MemmapSummary(Pages, Others, Total);
  }
  // The list is filled in both output forms, so it is released after either summary.
  MemmapFreeOthers(Others);
  return SHELL_SUCCESS;
}
