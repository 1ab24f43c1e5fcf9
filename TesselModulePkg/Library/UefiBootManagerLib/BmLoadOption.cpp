// Load options and their order variables.
#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/ByteReader.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/VariableLock.h>

namespace {

constexpr EFI_GUID kVariableLockProtocolGuid = VARIABLE_LOCK_PROTOCOL_GUID;
constexpr UINT32 kOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile attribute these variables are gone after a reset, so recovery options
// have to be written again on each boot.
constexpr UINT32 kRecoveryAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Attributes in 4 bytes, then the length of the file path list in 2. The description follows
// directly.
constexpr UINTN kHeaderSize = 6;
// Type, subtype and a 16-bit length that counts these four bytes as well.
constexpr UINTN kNodeHeaderSize = 4;

// Both arrays are indexed by LOAD_OPTION_TYPE and must follow the order of its values.
const CHAR16 *const kPrefixes[] = {u"Driver", u"SysPrep", u"Boot", u"PlatformRecovery"};
// Recovery options have no order variable, hence the NULL. Code that reads or writes an order has
// to keep that kind out.
const CHAR16 *const kOrderNames[] = {u"DriverOrder", u"SysPrepOrder", u"BootOrder", NULL};

// Stores the value byte by byte, low byte first, so To needs no alignment: 0x1234 with Width 2
// becomes 34 12. Width may be at most 8.
VOID WriteLe(UINT8 *To, UINT64 Value, UINTN Width) {
  for (UINTN I = 0; I < Width; I++) {
    To[I] = (UINT8)(Value >> (8 * I));
  }
}

// The kind's order as a pool array (NULL, Count 0 when there is none). An
// odd trailing byte is not an entry.
EFI_STATUS BmOrderRead(LOAD_OPTION_TYPE OptionType, UINT16 **Order, UINTN *Count) {
  *Order = NULL;
  *Count = 0;
  VOID *Value = NULL;
  UINTN Size = 0;
  // OptionType is used as an index without a check. Callers pass Driver, SysPrep or Boot, the
  // kinds that have an order name.
  EFI_STATUS Status = ReadGlobalVariableAlloc(kOrderNames[OptionType], &Value, &Size);
  // A missing order variable is an empty order, not a failure. Adding the first option depends on
  // this.
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Value == NULL || Size < sizeof(UINT16)) {
    if (Value != NULL) {
      PoolFree(Value);
    }
    return EFI_SUCCESS;
  }
  ByteReader Reader(Value, Size);
  // Size / 2 drops an odd last byte: 5 bytes give 2 numbers. The array passes to the caller, who
  // frees it.
  UINT16 *Numbers = (UINT16 *)PoolAlloc((Size / 2) * sizeof(UINT16));
  if (Numbers == NULL) {
    PoolFree(Value);
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Size / 2; I++) {
    Numbers[I] = Reader.Le16(I * 2);
  }
  PoolFree(Value);
  *Order = Numbers;
  *Count = Size / 2;
  return EFI_SUCCESS;
}

// Asks with a zero-sized buffer, so an existing variable answers with an error such as "buffer too
// small" and still counts as present. The type and number must be valid, since the result of
// BmLoadOptionName is not looked at.
BOOLEAN BmOptionVariableExists(LOAD_OPTION_TYPE OptionType, UINTN Number) {
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(OptionType, Number, Name);
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  EFI_STATUS Status = gRT->GetVariable(Name, &Guid, &Attributes, &Size, NULL);
  // Anything but "not there" means a variable of that name may hold data.
  return Status != EFI_NOT_FOUND;
}

EFI_STATUS BmOptionVariableDelete(LOAD_OPTION_TYPE OptionType, UINTN Number) {
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(OptionType, Number, Name);
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  // Setting a variable with size 0 and no attributes deletes it.
  return gRT->SetVariable(Name, &Guid, 0, 0, NULL);
}

}  // namespace

// Walks a raw option in one pass, description first and then device path nodes, checking each read
// against the size. Layout may be NULL when only the verdict matters, and it is written only on
// success.
BOOLEAN BmLoadOptionValidate(const VOID *Data, UINTN Size, BM_LOAD_OPTION_LAYOUT *Layout) {
  ByteReader Reader(Data, Size);
  if (Data == NULL || Size <= kHeaderSize) {
    return FALSE;
  }
  BM_LOAD_OPTION_LAYOUT Found = {};
  Found.Attributes = Reader.Le32(0);
  Found.FilePathListLength = Reader.Le16(4);
  // The description, one whole character at a time, up to its NUL.
  UINTN Offset = kHeaderSize;
  for (;;) {
    // Refuses a description that runs to the end of the data without a NUL, including one that
    // leaves half a character.
    if (!Reader.Contains(Offset, sizeof(CHAR16))) {
      return FALSE;
    }
    UINT16 Character = Reader.Le16(Offset);
    Offset += sizeof(CHAR16);
    if (Character == 0) {
      break;
    }
  }
  // The size includes the NUL. A description of "Boot" takes 10 bytes, which puts the path at
  // offset 16.
  Found.DescriptionSize = Offset - kHeaderSize;
  Found.FilePathOffset = Offset;
  if (Found.FilePathListLength == 0 || !Reader.Contains(Offset, Found.FilePathListLength)) {
    return FALSE;
  }
  // Nodes are read through a view of the path list alone, so a node cannot reach into the optional
  // data.
  ByteReader List = Reader.Sub(Offset, Found.FilePathListLength);
  UINTN Walked = 0;
  for (;;) {
    if (!List.Contains(Walked, kNodeHeaderSize)) {
      return FALSE;
    }
    const UINT8 Type = List.Le8(Walked);
    const UINT8 SubType = List.Le8(Walked + 1);
    const UINT16 Length = List.Le16(Walked + 2);
    // A length below 4 could leave the walk standing still on the same node forever. One beyond
    // the list would run out of it.
    if (Length < kNodeHeaderSize || !List.Contains(Walked, Length)) {
      return FALSE;
    }
    Walked += Length;
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // The device-path services take no other end node for a whole path.
      if (Length != END_DEVICE_PATH_LENGTH) {
        return FALSE;
      }
      break;
    }
  }
  // Covers the first complete path with its end node. The list may hold more bytes after it.
  Found.FilePathSize = Walked;
  // Counted from the declared list length, not from the walked size: with a list of 40 bytes whose
  // first path takes 24, optional data starts 40 bytes after the path offset.
  Found.OptionalDataOffset = Offset + Found.FilePathListLength;
  // Cannot wrap, since the list was shown to fit inside Size.
  Found.OptionalDataSize = Size - Found.OptionalDataOffset;
  if (Layout != NULL) {
    *Layout = Found;
  }
  return TRUE;
}

// Name needs room for the prefix, four digits and the NUL, 21 characters for PlatformRecovery. On
// FALSE it is left unwritten.
BOOLEAN BmLoadOptionName(LOAD_OPTION_TYPE OptionType, UINTN OptionNumber, CHAR16 *Name) {
  if ((UINT32)OptionType >= LoadOptionTypeMax || OptionNumber > 0xFFFF) {
    return FALSE;
  }
  static const CHAR16 kDigits[] = u"0123456789ABCDEF";
  UINTN Length = 0;
  for (const CHAR16 *Prefix = kPrefixes[OptionType]; *Prefix != 0; Prefix++) {
    Name[Length++] = *Prefix;
  }
  // Highest digit first, four in all and in upper case, so number 0x1A of the Boot kind becomes
  // Boot001A. BmLoadOptionNameParse accepts just this form.
  for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
    Name[Length++] = kDigits[(OptionNumber >> Shift) & 0xF];
  }
  Name[Length] = 0;
  return TRUE;
}

// NULL stands both for an unknown type and for PlatformRecovery, which has no order.
const CHAR16 *BmLoadOptionOrderName(LOAD_OPTION_TYPE OptionType) {
  return (UINT32)OptionType < LoadOptionTypeMax ? kOrderNames[OptionType] : NULL;
}

// Fills the record with its own copies, so the caller keeps its buffers and later calls
// BmLoadOptionRelease. OptionNumber is not range-checked, which lets an unassigned number through
// for BmLoadOptionAdd to replace.
EFI_STATUS BmLoadOptionInit(BM_LOAD_OPTION *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                            const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                            const UINT8 *OptionalData, UINT32 OptionalDataSize) {
  // Optional data and its size must be given together or not at all.
  if (Option == NULL || Description == NULL || FilePath == NULL || (OptionalData == NULL) != (OptionalDataSize == 0) ||
      (UINT32)OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // Clears the record without freeing anything, so it must not own buffers at this point. The NULL
  // pointers also let the failure path release a half-filled record.
  MemZero(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = (CHAR16 *)PoolAllocCopy(StrSize(Description), Description);
  Option->FilePath = DevicePathClone(FilePath);
  if (OptionalData != NULL) {
    Option->OptionalData = (UINT8 *)PoolAllocCopy(OptionalDataSize, OptionalData);
    Option->OptionalDataSize = OptionalDataSize;
  }
  // A record with a missing copy would fail far from here: it is not made.
  if (Option->Description == NULL || Option->FilePath == NULL ||
      (OptionalData != NULL && Option->OptionalData == NULL)) {
    BmLoadOptionRelease(Option);
    // Release frees the buffers but leaves the pointers. Clearing them keeps a later release by
    // the caller from freeing them twice.
    MemZero(Option, sizeof(*Option));
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Packs the record into the byte layout that BmLoadOptionValidate accepts and stores it under its
// own name. The order variable is not touched.
EFI_STATUS BmLoadOptionWrite(const BM_LOAD_OPTION *Option) {
  if (Option == NULL || Option->OptionNumber > 0xFFFF || Option->FilePath == NULL ||
      (UINT32)Option->OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // A record without a description is stored with an empty one, which still takes the two bytes of
  // its NUL.
  const CHAR16 *Description = Option->Description == NULL ? u"" : Option->Description;
  const UINTN DescriptionSize = StrSize(Description);
  const UINTN PathSize = DevicePathTotalSize(Option->FilePath);
  // The path length is stored in 16 bits, so a longer path would be cut. A size of 0 means the
  // path could not be measured.
  if (PathSize == 0 || PathSize > MAX_UINT16 || (Option->OptionalData == NULL && Option->OptionalDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = kHeaderSize + DescriptionSize + PathSize + Option->OptionalDataSize;
  PoolPtr<UINT8> Image((UINT8 *)PoolAlloc(Size));
  if (Image.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *At = Image.Get();
  WriteLe(At, Option->Attributes, 4);
  WriteLe(At + 4, PathSize, 2);
  MemCopy(At + kHeaderSize, Description, DescriptionSize);
  MemCopy(At + kHeaderSize + DescriptionSize, Option->FilePath, PathSize);
  if (Option->OptionalDataSize != 0) {
    MemCopy(At + kHeaderSize + DescriptionSize + PathSize, Option->OptionalData, Option->OptionalDataSize);
  }
  CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
  BmLoadOptionName(Option->OptionType, Option->OptionNumber, Name);
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  UINT32 Attributes = kOptionAttributes;
  // A recovery option is volatile and gets a lock request before it is written. If the lock
  // protocol is absent, the option is written all the same.
  if (Option->OptionType == LoadOptionTypePlatformRecovery) {
    Attributes = kRecoveryAttributes;
    VARIABLE_LOCK_PROTOCOL *Lock = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&kVariableLockProtocolGuid, NULL, (VOID **)&Lock)) && Lock != NULL) {
      EFI_STATUS Locked = Lock->RequestToLock(Lock, Name, &Guid);
      ASSERT_EFI_ERROR(Locked);
    }
  }
  return gRT->SetVariable(Name, &Guid, Attributes, Size, Image.Get());
}

// Reverses BmLoadOptionName and is as strict: exact prefix, exactly four digits, upper case.
// Either output may be NULL.
BOOLEAN BmLoadOptionNameParse(const CHAR16 *VariableName, LOAD_OPTION_TYPE *OptionType, UINTN *OptionNumber) {
  if (VariableName == NULL) {
    return FALSE;
  }
  const UINTN Length = StrLen(VariableName);
  if (Length <= 4) {
    return FALSE;
  }
  for (UINT32 Kind = 0; Kind < LoadOptionTypeMax; Kind++) {
    const UINTN PrefixLength = StrLen(kPrefixes[Kind]);
    // The length has to fit as well as the prefix, which rules out BootOrder. BootNext passes this
    // test and fails on its first digit, N.
    if (Length != PrefixLength + 4 || MemCompare(VariableName, kPrefixes[Kind], PrefixLength * sizeof(CHAR16)) != 0) {
      continue;
    }
    UINTN Number = 0;
    for (UINTN I = PrefixLength; I < Length; I++) {
      const CHAR16 C = VariableName[I];
      UINTN Digit = 0;
      if (C >= u'0' && C <= u'9') {
        Digit = C - u'0';
      } else if (C >= u'A' && C <= u'F') {
        Digit = C - u'A' + 10;
      } else {
        return FALSE;
      }
      // Shifts in one hex digit per step: 001A gives 0, 0, 1 and then 26.
      Number = Number * 16 + Digit;
    }
    if (OptionType != NULL) {
      *OptionType = (LOAD_OPTION_TYPE)Kind;
    }
    if (OptionNumber != NULL) {
      *OptionNumber = Number;
    }
    return TRUE;
  }
  return FALSE;
}

// Derives type and number from the variable's name and the rest from its validated contents. On
// success the caller owns the copies in Option.
EFI_STATUS BmLoadOptionRead(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, BM_LOAD_OPTION *Option) {
  LOAD_OPTION_TYPE Type = LoadOptionTypeBoot;
  UINTN Number = 0;
  if (VariableName == NULL || VendorGuid == NULL || Option == NULL ||
      !BmLoadOptionNameParse(VariableName, &Type, &Number)) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(VariableName, VendorGuid, (VOID **)Data.Out(), &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BM_LOAD_OPTION_LAYOUT Layout;
  // The record keeps the optional size in 32 bits, so anything larger is refused before the cast
  // below.
  if (!BmLoadOptionValidate(Data.Get(), Size, &Layout) || Layout.OptionalDataSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }
  // The description and the path are copied from aligned buffers: in the
  // variable they may lie at any byte.
  PoolPtr<CHAR16> Description(
      (CHAR16 *)PoolAllocCopy(Layout.DescriptionSize, Data.Get() + Layout.FilePathOffset - Layout.DescriptionSize));
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(
      (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Layout.FilePathSize, Data.Get() + Layout.FilePathOffset));
  if (Description.Get() == NULL || Path.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // BmLoadOptionInit takes no pointer with a zero size, so empty optional data has to be passed as
  // NULL.
  const UINT8 *OptionalData = Layout.OptionalDataSize == 0 ? NULL : Data.Get() + Layout.OptionalDataOffset;
  Status = BmLoadOptionInit(Option, Number, Type, Layout.Attributes, Description.Get(), Path.Get(), OptionalData,
                            (UINT32)Layout.OptionalDataSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Set after BmLoadOptionInit, which clears the whole record.
  Option->VendorGuid = *VendorGuid;
  return EFI_SUCCESS;
}

// Finds the lowest number that neither the order, BootNext nor an existing variable uses. It
// reserves nothing, so the number is free only until someone writes it.
EFI_STATUS BmFreeOptionNumberFind(LOAD_OPTION_TYPE OptionType, UINT16 *FreeNumber) {
  if (FreeNumber == NULL ||
      (OptionType != LoadOptionTypeDriver && OptionType != LoadOptionTypeBoot && OptionType != LoadOptionTypeSysPrep)) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT16> Order;
  UINTN Count = 0;
  EFI_STATUS Status = BmOrderRead(OptionType, Order.Out(), &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // BootNext counts only when it is the one number it should be.
  BOOLEAN HasNext = FALSE;
  UINT16 Next = 0;
  if (OptionType == LoadOptionTypeBoot) {
    PoolPtr<UINT8> Value;
    UINTN Size = 0;
    // A BootNext of another size is ignored. A valid one blocks its number, as a new option under
    // it would otherwise be started on the next boot.
    if (!EFI_ERROR(ReadGlobalVariableAlloc(u"BootNext", (VOID **)Value.Out(), &Size)) && Size == sizeof(UINT16)) {
      HasNext = TRUE;
      Next = ByteReader(Value.Get(), Size).Le16(0);
    }
  }
  // A bitmap of the numbers in use, so the walk is linear.
  PoolPtr<UINT8> Used((UINT8 *)PoolAllocZero(0x10000 / 8));
  if (Used.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Count; I++) {
    // One bit per number: 0x1A is 26, so byte 3, bit 2. All 65536 numbers fit in 8192 bytes.
    Used[Order[I] / 8] |= (UINT8)(1u << (Order[I] % 8));
  }
  if (HasNext) {
    Used[Next / 8] |= (UINT8)(1u << (Next % 8));
  }
  for (UINTN Number = 0; Number <= 0xFFFF; Number++) {
    if ((Used[Number / 8] & (1u << (Number % 8))) != 0) {
      continue;
    }
    // An option variable outside every order is someone's data: keep it.
    if (BmOptionVariableExists(OptionType, Number)) {
      continue;
    }
    *FreeNumber = (UINT16)Number;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS BmOptionOrderWrite(LOAD_OPTION_TYPE OptionType, const UINT16 *Order, UINTN Count) {
  // The comparison with LoadOptionTypeBoot keeps out PlatformRecovery, whose order name is NULL.
  if ((UINT32)OptionType > LoadOptionTypeBoot || (Order == NULL && Count != 0) || Count > 0x10000) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Guid = gEfiGlobalVariableGuid;
  // An empty order is stored by deleting the variable. If it was not there to begin with, the goal
  // is already met.
  if (Count == 0) {
    EFI_STATUS Status = gRT->SetVariable((CHAR16 *)kOrderNames[OptionType], &Guid, 0, 0, NULL);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  PoolPtr<UINT8> Bytes((UINT8 *)PoolAlloc(Count * 2));
  if (Bytes.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Count; I++) {
    WriteLe(Bytes.Get() + I * 2, Order[I], 2);
  }
  return gRT->SetVariable((CHAR16 *)kOrderNames[OptionType], &Guid, kOptionAttributes, Count * 2, Bytes.Get());
}

// Writes the option variable and then appends its number to the order, so it comes last in boot
// priority. An unassigned number is chosen here and stays in Option for the caller.
EFI_STATUS BmLoadOptionAdd(BM_LOAD_OPTION *Option) {
  if (Option == NULL || (UINT32)Option->OptionType > LoadOptionTypeBoot) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 Number = 0;
    EFI_STATUS Status = BmFreeOptionNumberFind(Option->OptionType, &Number);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Option->OptionNumber = Number;
  }
  if (Option->OptionNumber > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPtr<UINT16> Order;
  UINTN Count = 0;
  EFI_STATUS Status = BmOrderRead(Option->OptionType, Order.Out(), &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN I = 0; I < Count; I++) {
    // Tested before anything is written, so an option already in the order keeps its stored
    // contents.
    if (Order[I] == Option->OptionNumber) {
      return EFI_ALREADY_STARTED;
    }
  }
  if (Count >= 0x10000) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<UINT16> Longer((UINT16 *)PoolAlloc((Count + 1) * sizeof(UINT16)));
  if (Longer.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    MemCopy(Longer.Get(), Order.Get(), Count * sizeof(UINT16));
  }
  Longer[Count] = (UINT16)Option->OptionNumber;
  // The option first: a failure at either step then leaves the order
  // naming only options that exist.
  Status = BmLoadOptionWrite(Option);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BmOptionOrderWrite(Option->OptionType, Longer.Get(), Count + 1);
  if (EFI_ERROR(Status)) {
    // Takes back the variable just written, so that no option is left outside the order. The
    // caller gets the order's failure, not the result of this delete.
    BmOptionVariableDelete(Option->OptionType, Option->OptionNumber);
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS BmLoadOptionDelete(UINTN OptionNumber, LOAD_OPTION_TYPE OptionType) {
  if ((UINT32)OptionType >= LoadOptionTypeMax || OptionNumber > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // Recovery options have no order to edit, so their variable is deleted directly.
  if (OptionType != LoadOptionTypePlatformRecovery) {
    PoolPtr<UINT16> Order;
    UINTN Count = 0;
    EFI_STATUS Status = BmOrderRead(OptionType, Order.Out(), &Count);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINTN I = 0; I < Count; I++) {
      if (Order[I] != OptionNumber) {
        continue;
      }
      // Closes the gap by moving the tail down one place: removing 1 from {3, 1, 4} leaves {3, 4}.
      // For the last entry the length is 0.
      MemCopy(Order.Get() + I, Order.Get() + I + 1, (Count - I - 1) * sizeof(UINT16));
      // The order first: when it cannot change, the option it names stays.
      Status = BmOptionOrderWrite(OptionType, Order.Get(), Count - 1);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      break;
    }
  }
  // Reached also when the order did not name the option, so a stray variable can be deleted too.
  return BmOptionVariableDelete(OptionType, OptionNumber);
}

// Returns the boot options in BootOrder sequence, to be freed with BmLoadOptionArrayRelease. NULL
// with Count 0 covers an empty order as well as a failed read or allocation.
BM_LOAD_OPTION *BmBootOptionsCollect(UINTN *Count) {
  *Count = 0;
  PoolPtr<UINT16> Order;
  UINTN OrderCount = 0;
  if (EFI_ERROR(BmOrderRead(LoadOptionTypeBoot, Order.Out(), &OrderCount)) || OrderCount == 0) {
    return NULL;
  }
  BM_LOAD_OPTION *Options = (BM_LOAD_OPTION *)PoolAllocZero(OrderCount * sizeof(BM_LOAD_OPTION));
  if (Options == NULL) {
    return NULL;
  }
  UINTN Read = 0;
  for (UINTN I = 0; I < OrderCount; I++) {
    CHAR16 Name[LOAD_OPTION_NAME_LENGTH];
    BmLoadOptionName(LoadOptionTypeBoot, Order[I], Name);
    EFI_GUID Guid = gEfiGlobalVariableGuid;
    // Read moves on only after a success, so the results stay packed and a failed entry's slot is
    // used by the next one.
    if (!EFI_ERROR(BmLoadOptionRead(Name, &Guid, &Options[Read]))) {
      Read++;
      continue;
    }
    DebugPortPrint(DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!\n", Name);
    // Changes the stored order during the loop. The loop runs over the copy read at the start, so
    // its index stays right.
    BmLoadOptionDelete(Order[I], LoadOptionTypeBoot);
  }
  if (Read == 0) {
    PoolFree(Options);
    return NULL;
  }
  *Count = Read;
  return Options;
}

// Compares contents and ignores the option number and vendor GUID, so an option is recognised
// under another number. Returns the index of the first match, or -1.
INTN BmLoadOptionFind(const BM_LOAD_OPTION *Key, const BM_LOAD_OPTION *Array, UINTN Count) {
  if (Key == NULL || Array == NULL) {
    return -1;
  }
  const UINTN KeyPathSize = DevicePathTotalSize(Key->FilePath);
  for (UINTN I = 0; I < Count; I++) {
    const BM_LOAD_OPTION &E = Array[I];
    if (E.OptionType != Key->OptionType || E.Attributes != Key->Attributes ||
        E.OptionalDataSize != Key->OptionalDataSize) {
      continue;
    }
    if (E.Description == NULL || Key->Description == NULL || StrCompare(E.Description, Key->Description) != 0) {
      continue;
    }
    // A shorter path cannot match, and ruling it out first keeps the comparison from reading past
    // its end.
    if (E.FilePath == NULL || Key->FilePath == NULL || DevicePathTotalSize(E.FilePath) < KeyPathSize ||
        MemCompare(E.FilePath, Key->FilePath, KeyPathSize) != 0) {
      continue;
    }
    if (E.OptionalDataSize != 0 && MemCompare(E.OptionalData, Key->OptionalData, E.OptionalDataSize) != 0) {
      continue;
    }
    return (INTN)I;
  }
  return -1;
}

// Frees what the record owns, not the record itself, which may be an array element or a local. The
// pointers stay set, so a record must not be released twice.
EFI_STATUS BmLoadOptionRelease(BM_LOAD_OPTION *Option) {
  if (Option == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->Description != NULL) PoolFree(Option->Description);
  if (Option->FilePath != NULL) PoolFree(Option->FilePath);
  if (Option->OptionalData != NULL) PoolFree(Option->OptionalData);
  return EFI_SUCCESS;
}

// Count is the number of filled records, as BmBootOptionsCollect reports it. The array itself has
// to come from the pool.
EFI_STATUS BmLoadOptionArrayRelease(BM_LOAD_OPTION *Array, UINTN Count) {
  if (Array == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN I = 0; I < Count; I++) {
    BmLoadOptionRelease(&Array[I]);
  }
  PoolFree(Array);
  return EFI_SUCCESS;
}

// The value comes back in a pool buffer that the caller frees, as BmOrderRead does.
EFI_STATUS ReadGlobalVariableAlloc(const CHAR16 *Name, VOID **Value, UINTN *Size) {
  return ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, Value, Size);
}
