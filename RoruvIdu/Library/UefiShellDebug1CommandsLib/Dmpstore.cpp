// dmpstore [-b] [-d] [-all | [name] [-guid GUID]] [-sfo]
// dmpstore [-all | [name] [-guid GUID]] -s file
// dmpstore [-all | [name] [-guid GUID]] -l file
#include "Debug1Internal.h"
#include "DmpstoreFile.h"

#include <Guid/Guids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

const SHELL_OPTION_SPEC kDmpstoreOptions[] = {
    {u"-d", OptionFlag},   {u"-l", OptionValue},    {u"-s", OptionValue},
    {u"-all", OptionFlag}, {u"-guid", OptionValue}, {u"-sfo", OptionFlag},
    {NULL, OptionKindEnd},
};

// A GUID in text form is 32 hex digits in groups of 8, 4, 4, 4 and 12 with 4 dashes between them:
// 36 characters.
constexpr UINTN kGuidTextLength = 36;
// Beside the file being replaced, until it is whole.
constexpr const CHAR16 *kPartialSuffix = u".dmpstore-partial";

// Loading is not among these because it goes through the records of a file and not through the
// variables in the store.
enum class DmpstoreAction { Display, Delete, Save };

// Guid, when set, points at GuidStorage in the same object. A copied filter would still point into
// the one it was copied from, so pass it by reference.
struct DMPSTORE_FILTER {
  const CHAR16 *Name;     // NULL: any name
  const EFI_GUID *Guid;   // NULL: any GUID
  EFI_GUID GuidStorage;
};

// The state one run of the command shares between the handler and the functions that visit
// variables: the handler fills in the request, and they report back through Found.
struct DMPSTORE_WALK {
  DmpstoreAction Action;
  BOOLEAN Sfo;
  DMPSTORE_FILTER Filter;
  // Borrowed from DMPSTORE_SAVE, which owns the open partial file; it stays NULL for the other
  // actions.
  SHELL_FILE_HANDLE File;  // for a save
  // Set as soon as a variable passes the filter, even if reading or changing it then fails; the
  // handler uses it to choose the "nothing found" answer.
  BOOLEAN Found;
};

// One name as the store enumerated it.
struct DMPSTORE_NAME {
  // A pool copy owned by the list and freed by DmpstoreFreeNames.
  CHAR16 *Name;
  EFI_GUID Guid;
};

// The GUID must be equal, while the name is a pattern matched without regard to case: "boot*"
// takes both Boot0000 and BootOrder. Without a collation protocol a filter with a name matches
// nothing.
BOOLEAN DmpstoreTaken(const DMPSTORE_FILTER &Filter, const CHAR16 *Name, const EFI_GUID &Guid) {
  if (Filter.Guid != NULL && !(*Filter.Guid == Guid)) {
    return FALSE;
  }
  if (Filter.Name == NULL) {
    return TRUE;
  }
  return ShellCollation != NULL && ShellCollation->MetaiMatch(ShellCollation, (CHAR16 *)Name, (CHAR16 *)Filter.Name);
}

// "NV+RT+BS" and the like; "Invalid" for no attribute at all.
VOID DmpstoreAttrText(UINT32 Attributes, CHAR16 (&Text)[32]) {
  // Each piece starts with a plus sign, so none needs to know whether it is the first. All six
  // together come to 18 characters, well within the 32 of the buffer.
  Text[0] = 0;
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+NV");
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    // UEFI demands boot service access wherever runtime access is set, so the runtime bit alone is
    // enough to print both.
    StrAppendS(Text, ARRAY_SIZE(Text), u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+BS");
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+HR");
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+AW");
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    StrAppendS(Text, ARRAY_SIZE(Text), u"+AT");
  }
  if (Text[0] == 0) {
    StrCopyS(Text, ARRAY_SIZE(Text), u"Invalid");
  } else {
    // Drops the leading plus sign: "+NV+RT+BS" becomes "NV+RT+BS". StrSize counts the terminator,
    // so it moves along; the two ranges overlap, which MemCopy has to cope with.
    MemCopy(Text, Text + 1, StrSize(Text + 1));
  }
}

// Prefers the name the shell knows for the GUID and falls back to the GUID itself when there is no
// shell protocol or no such name.
VOID DmpstorePrintLine(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize) {
  CHAR16 AttrText[32];
  DmpstoreAttrText(Attributes, AttrText);
  const CHAR16 *GuidName = NULL;
  if (gEfiShellProtocol != NULL && !EFI_ERROR(gEfiShellProtocol->GetGuidName(&Guid, &GuidName)) &&
      GuidName != NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_HEADER_LINE2, gShellDebug1HiiHandle, AttrText, GuidName, Name,
                    DataSize);
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_HEADER_LINE, gShellDebug1HiiHandle, AttrText, &Guid, Name, DataSize);
  }
}

// The data as two lower-case digits a byte, for the standard format.
EFI_STATUS DmpstorePrintSfo(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                            const UINT8 *Data) {
  // Two characters a byte and one for the terminator, which the zeroed buffer already supplies: 3
  // data bytes need 7 characters.
  PoolPtr<CHAR16> Hex((CHAR16 *)PoolAllocZero((DataSize * 2 + 1) * sizeof(CHAR16)));
  if (Hex.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  static constexpr CHAR16 kDigits[] = u"0123456789abcdef";
  for (UINTN Index = 0; Index < DataSize; Index++) {
    // The high half of the byte comes first, so 0xA5 is written as "a5".
    Hex.Get()[Index * 2] = kDigits[Data[Index] >> 4];
    Hex.Get()[Index * 2 + 1] = kDigits[Data[Index] & 0xF];
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_VAR_SFO, gShellDebug1HiiHandle, Name, &Guid, (UINTN)Attributes,
                  DataSize, Hex.Get());
  return EFI_SUCCESS;
}

// Reads a variable into a new pool buffer (one byte at least, so an empty
// variable still has one).
EFI_STATUS DmpstoreRead(const CHAR16 *Name, const EFI_GUID &Guid, UINT32 *Attributes, UINTN *DataSize,
                        PoolPtr<UINT8> &Data) {
  UINTN Size = 0;
  // Asks with a size of 0 to learn the real one. EFI_BUFFER_TOO_SMALL is the expected answer here,
  // and a plain success goes on as well.
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, Attributes, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL && EFI_ERROR(Status)) {
    return Status;
  }
  Data.Reset((UINT8 *)PoolAllocZero(Size == 0 ? 1 : Size));
  if (Data.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // This call can still fail, for instance if the variable grew or went away since its size was
  // asked for, so its status is the one returned.
  Status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, Attributes, &Size, Data.Get());
  *DataSize = Size;
  return Status;
}

// Called by DmpstoreWalk for each collected name: filters it, reads the variable and carries out
// the action. A variable that does not pass the filter counts as success, so it cannot spoil the
// result of the walk.
EFI_STATUS DmpstoreHandle(DMPSTORE_WALK &Walk, const CHAR16 *Name, const EFI_GUID &Guid) {
  if (!DmpstoreTaken(Walk.Filter, Name, Guid)) {
    return EFI_SUCCESS;
  }
  Walk.Found = TRUE;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;
  PoolPtr<UINT8> Data;
  EFI_STATUS Status = DmpstoreRead(Name, Guid, &Attributes, &DataSize, Data);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  switch (Walk.Action) {
    case DmpstoreAction::Display:
      if (Walk.Sfo) {
        return DmpstorePrintSfo(Name, Guid, Attributes, DataSize, Data.Get());
      }
      DmpstorePrintLine(Name, Guid, Attributes, DataSize);
      ShellHexDump(2, 0, DataSize, Data.Get());
      return EFI_SUCCESS;
    case DmpstoreAction::Delete:
      // Setting a variable with a data size of 0 deletes it. The attributes are the ones just
      // read, so they agree with what the store holds.
      Status = gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, Attributes, 0, NULL);
      // The plain format reports the outcome with its status either way; the standard format has a
      // record only for a variable that was really deleted.
      if (!Walk.Sfo) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_DELETE_LINE, gShellDebug1HiiHandle, &Guid, Name, Status);
      } else if (!EFI_ERROR(Status)) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_DELETE_SFO, gShellDebug1HiiHandle, Name, &Guid);
      }
      return Status;
    case DmpstoreAction::Save: {
      DmpstorePrintLine(Name, Guid, Attributes, DataSize);
      // The record keeps the data size in 32 bits, so larger data is refused rather than cut.
      if (DataSize > MAX_UINT32) {
        return EFI_BAD_BUFFER_SIZE;
      }
      UINTN RecordSize = 0;
      PoolPtr<UINT8> Record(DmpstoreRecordBuild(Name, Guid, Attributes, (UINT32)DataSize, Data.Get(), &RecordSize));
      if (Record.Get() == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      UINTN Written = RecordSize;
      Status = ShellHandleWrite(Walk.File, &Written, Record.Get());
      // A write that took only part of the record counts as a device error; the walk then does not
      // end in success and the handler throws the partial file away.
      if (!EFI_ERROR(Status) && Written != RecordSize) {
        Status = EFI_DEVICE_ERROR;
      }
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Everything but the two named errors becomes SHELL_NOT_READY, running out of memory for one
// variable included. SHELL_OUT_OF_RESOURCES from DmpstoreWalk therefore means that the names could
// not be listed.
SHELL_STATUS DmpstoreResultOf(EFI_STATUS Status) {
  if (Status == EFI_DEVICE_ERROR) {
    return SHELL_DEVICE_ERROR;
  }
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  return SHELL_NOT_READY;
}

// Count is the number of filled entries, not the capacity of the array; DmpstoreCollect raises it
// only once an entry is complete, so a list cut short can be freed here too.
VOID DmpstoreFreeNames(DMPSTORE_NAME *Names, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolFree(Names[Index].Name);
  }
  PoolFree(Names);
}

// Lists every name the store gives, in its order, before any is acted on:
// a delete then cannot upset the enumeration, and a store of any size needs
// no stack per variable. *EndResult is how the enumeration ended.
EFI_STATUS DmpstoreCollect(DMPSTORE_NAME **Names, UINTN *Count, SHELL_STATUS *EndResult) {
  *Names = NULL;
  *Count = 0;
  *EndResult = SHELL_SUCCESS;
  // Capacity counts entries, while BufferSize counts bytes.
  UINTN Capacity = 0;
  UINTN BufferSize = 256;
  // The buffer has to start zeroed, because an empty name is what asks GetNextVariableName for the
  // first variable.
  PoolPtr<CHAR16> Buffer((CHAR16 *)PoolAllocZero(BufferSize));
  if (Buffer.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_GUID Guid = {};
  for (;;) {
    if (ShellBreakRequested()) {
      *EndResult = SHELL_ABORTED;
      // A break is not an error of the listing: the names gathered so far go back to the caller,
      // which sees SHELL_ABORTED, acts on none of them and frees them.
      return EFI_SUCCESS;
    }
    UINTN Size = BufferSize;
    // The name and GUID from the last round are the input that finds the next variable, so neither
    // may be changed between calls. Size is overwritten by the call and is set afresh from
    // BufferSize each round.
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Buffer.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The old contents must survive the growth, since the retry below still has to continue from
      // the previous name.
      CHAR16 *Grown = (CHAR16 *)PoolRealloc(BufferSize, Size, Buffer.Get());
      if (Grown == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      // The old block was given up to PoolRealloc, so the owner has to let go of it first; Reset
      // alone would free it a second time.
      Buffer.Release();
      Buffer.Reset(Grown);
      BufferSize = Size;
      Status = gRT->GetNextVariableName(&Size, Buffer.Get(), &Guid);
    }
    // This is the normal end of the enumeration, not a failure.
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    // The names found before the error are still handled, but the result starts out as a device
    // error, so a save from such a list is not kept.
    if (EFI_ERROR(Status)) {
      *EndResult = SHELL_DEVICE_ERROR;
      return EFI_SUCCESS;
    }
    if (*Count == Capacity) {
      // The array grows to 32, 64, 128 entries and so on: the 33rd name makes it 64. If growing
      // fails, the old array is still in *Names for the caller to free.
      const UINTN NewCapacity = Capacity == 0 ? 32 : Capacity * 2;
      DMPSTORE_NAME *Grown = (DMPSTORE_NAME *)PoolRealloc(Capacity * sizeof(DMPSTORE_NAME),
                                                         NewCapacity * sizeof(DMPSTORE_NAME), *Names);
      if (Grown == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      *Names = Grown;
      Capacity = NewCapacity;
    }
    // The buffer is reused for the next name, so the list needs its own copy.
    CHAR16 *Copy = (CHAR16 *)PoolAllocCopy(StrSize(Buffer.Get()), Buffer.Get());
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    (*Names)[*Count].Name = Copy;
    (*Names)[*Count].Guid = Guid;
    (*Count)++;
  }
}

// The variables are handled last-enumerated first. The result is that of
// the first-enumerated variable that failed, else how the enumeration
// ended.
SHELL_STATUS DmpstoreWalk(DMPSTORE_WALK &Walk) {
  DMPSTORE_NAME *Names = NULL;
  UINTN Count = 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(DmpstoreCollect(&Names, &Count, &Result))) {
    DmpstoreFreeNames(Names, Count);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Every failure overwrites Result while the index runs down, so the lowest one stays: with
  // failures at entries 5 and 2, the status of entry 2 is returned. Index is one above the entry
  // in use, which lets an unsigned counter stop at 0.
  for (UINTN Index = Count; Index > 0 && Result != SHELL_ABORTED; Index--) {
    if (ShellBreakRequested()) {
      // A break replaces an earlier failure, and the variables not yet reached are left alone.
      Result = SHELL_ABORTED;
      break;
    }
    EFI_STATUS Status = DmpstoreHandle(Walk, Names[Index - 1].Name, Names[Index - 1].Guid);
    if (EFI_ERROR(Status)) {
      Result = DmpstoreResultOf(Status);
    }
  }
  DmpstoreFreeNames(Names, Count);
  return Result;
}

VOID DmpstoreFreeNodes(LIST_LINK &Nodes) {
  while (!IsListEmpty(&Nodes)) {
    LIST_LINK *Link = GetFirstNode(&Nodes);
    // The link lies inside the node, so it has to leave the list before the node is freed.
    UnlinkListEntry(Link);
    SAVED_VARIABLE_NODE *Node = BASE_CR(Link, SAVED_VARIABLE_NODE, Link);
    ASSERT(Node->Signature == kSavedVariableSignature);
    PoolFree(Node);
  }
}

// Reads and checks every record of the file into Nodes. Nothing is set
// here, so a damaged record anywhere leaves the store as it was.
SHELL_STATUS DmpstoreReadFile(SHELL_FILE_HANDLE File, LIST_LINK &Nodes) {
  UINT64 FileSize = 0;
  if (EFI_ERROR(ShellHandleSize(File, &FileSize))) {
    return SHELL_DEVICE_ERROR;
  }
  UINT64 Position = 0;
  while (Position < FileSize) {
    UINT8 Header[kDmpstoreRecordHeader];
    UINTN Size = sizeof(Header);
    if (EFI_ERROR(ShellHandleRead(File, &Size, Header)) || Size != sizeof(Header)) {
      return SHELL_VOLUME_CORRUPTED;
    }
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    // The record starts with two 32-bit sizes, the name's at offset 0 and the data's at offset 4.
    // They are copied out because a byte array promises no alignment for a UINT32.
    MemCopy(&NameSize, Header, sizeof(UINT32));
    MemCopy(&DataSize, Header + 4, sizeof(UINT32));
    UINT64 RecordSize = 0;
    // The sizes are checked against what is left of the file before anything is allocated, so a
    // damaged size cannot ask for a huge buffer. The subtraction cannot wrap, as the loop runs
    // only while Position is below FileSize.
    if (!DmpstoreRecordSizesValid(NameSize, DataSize, FileSize - Position, &RecordSize)) {
      return SHELL_VOLUME_CORRUPTED;
    }
    PoolPtr<UINT8> Record((UINT8 *)PoolAlloc((UINTN)RecordSize));
    if (Record.Get() == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // The header has already been read from the file, so it is put in front of the rest to give
    // the parser the record in one piece.
    MemCopy(Record.Get(), Header, sizeof(Header));
    Size = (UINTN)(RecordSize - sizeof(Header));
    if (EFI_ERROR(ShellHandleRead(File, &Size, Record.Get() + sizeof(Header))) ||
        Size != RecordSize - sizeof(Header)) {
      return SHELL_VOLUME_CORRUPTED;
    }
    SAVED_VARIABLE_NODE *Node = NULL;
    EFI_STATUS Status = DmpstoreRecordParse(Record.Get(), (UINTN)RecordSize, &Node);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(Status)) {
      return SHELL_VOLUME_CORRUPTED;
    }
    // The list owns the node from here on, and the caller frees it even when a later record fails.
    // Adding at the back keeps the order of the file.
    LinkAtListBack(&Nodes, &Node->Link);
    Position += RecordSize;
  }
  return Position == FileSize ? SHELL_SUCCESS : SHELL_VOLUME_CORRUPTED;
}

// Works in two passes: the whole file is read and checked first, then the records that pass the
// filter are set in file order. A variable the store refuses is reported and the next one is
// tried, without changing the returned status.
SHELL_STATUS DmpstoreLoad(SHELL_FILE_HANDLE File, DMPSTORE_WALK &Walk) {
  LIST_LINK Nodes;
  InitEmptyList(&Nodes);
  SHELL_STATUS Result = DmpstoreReadFile(File, Nodes);
  if (Result != SHELL_SUCCESS) {
    // One message serves every way the read can fail; the returned status tells bad contents from
    // a lack of memory.
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_LOAD_BAD_FILE, gShellDebug1HiiHandle, u"dmpstore");
    DmpstoreFreeNodes(Nodes);
    return Result;
  }
  for (LIST_LINK *Link = GetFirstNode(&Nodes); !NodeIsListHead(&Nodes, Link); Link = GetNodeAfter(&Nodes, Link)) {
    const SAVED_VARIABLE_NODE *Node = BASE_CR(Link, SAVED_VARIABLE_NODE, Link);
    if (!DmpstoreTaken(Walk.Filter, Node->Name, Node->Guid)) {
      continue;
    }
    Walk.Found = TRUE;
    DmpstorePrintLine(Node->Name, Node->Guid, Node->Attributes, Node->DataSize);
    // Variables the store has but the file does not are left untouched.
    EFI_STATUS Status = gRT->SetVariable(Node->Name, (EFI_GUID *)&Node->Guid, Node->Attributes, Node->DataSize,
                                         Node->Data);
    if (EFI_ERROR(Status)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_LOAD_SET_FAIL, gShellDebug1HiiHandle, u"dmpstore", Node->Name,
                      Status);
    }
  }
  DmpstoreFreeNodes(Nodes);
  return SHELL_SUCCESS;
}

// Picks the message by which parts of the filter are set. The handler leaves the GUID out only for
// -all, so a plain dmpstore that matches nothing gets the message that names a GUID.
VOID DmpstoreNothingFound(const DMPSTORE_WALK &Walk) {
  const CHAR16 *Name = Walk.Filter.Name;
  const EFI_GUID *Guid = Walk.Filter.Guid;
  // The standard-format records carry no command name.
  if (Name != NULL && Guid != NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_NG, gShellDebug1HiiHandle, u"dmpstore", Guid, Name);
  } else if (Name != NULL) {
    if (Walk.Sfo) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_N_SFO, gShellDebug1HiiHandle, Name);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_N, gShellDebug1HiiHandle, u"dmpstore", Name);
    }
  } else if (Guid != NULL) {
    if (Walk.Sfo) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_G_SFO, gShellDebug1HiiHandle, Guid);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_G, gShellDebug1HiiHandle, u"dmpstore", Guid);
    }
  } else if (Walk.Sfo) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND_SFO, gShellDebug1HiiHandle);
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_NO_VAR_FOUND, gShellDebug1HiiHandle, u"dmpstore");
  }
}

// The last element of a path: the name a file in the same folder gets.
const CHAR16 *DmpstoreLeafName(const CHAR16 *Path) {
  // For "fs0:\dir\vars.bin" this ends at "vars.bin"; a path without any separator is its own last
  // element.
  const CHAR16 *Leaf = Path;
  for (const CHAR16 *At = Path; *At != 0; At++) {
    if (*At == u'\\' || *At == u'/' || *At == u':') {
      Leaf = At + 1;
    }
  }
  return Leaf;
}

// A save writes a partial file beside the old one and puts it in the old
// one's place only when every record is in it, so a failed save leaves the
// earlier save as it was.
struct DMPSTORE_SAVE {
  // Borrowed from the parsed arguments, so the package must outlive this object.
  const CHAR16 *Path;
  PoolPtr<CHAR16> PartialPath;
  ShellFileOwner Partial;
};

// Checks the target before any variable is read, then creates the partial file and leaves it open
// in Save for the walk to write to.
SHELL_STATUS DmpstoreSaveOpen(DMPSTORE_SAVE &Save) {
  // Closed when this function returns, so this handle is gone by the time DmpstoreSaveClose
  // removes the old file.
  ShellFileOwner Existing;
  // Opening for writing without the create flag finds out early whether an existing file can be
  // replaced; EFI_NOT_FOUND is fine and means a first save.
  EFI_STATUS Status = ShellOpenPath(Save.Path, Existing.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (!EFI_ERROR(Status)) {
    PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Existing.Get()));
    if (Info.Get() == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Save.Path);
      return SHELL_INVALID_PARAMETER;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_IS_DIRECTORY, gShellDebug1HiiHandle, u"dmpstore", Save.Path);
      return SHELL_INVALID_PARAMETER;
    }
  } else if (Status != EFI_NOT_FOUND) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Save.Path);
    return SHELL_INVALID_PARAMETER;
  }
  // For the path "vars" this is 4 + 17 + 1 = 22 characters, the last one for the terminator.
  const UINTN Characters = StrLen(Save.Path) + StrLen(kPartialSuffix) + 1;
  Save.PartialPath.Reset((CHAR16 *)PoolAllocZero(Characters * sizeof(CHAR16)));
  if (Save.PartialPath.Get() == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"dmpstore");
    return SHELL_OUT_OF_RESOURCES;
  }
  StrCopyS(Save.PartialPath.Get(), Characters, Save.Path);
  StrAppendS(Save.PartialPath.Get(), Characters, kPartialSuffix);
  // What an interrupted save left behind is no one's data.
  ShellRemovePath(Save.PartialPath.Get());
  Status = ShellOpenPath(Save.PartialPath.Get(), Save.Partial.Out(),
                         EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Save.Path);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Puts the partial file in place when Keep, else throws it away.
SHELL_STATUS DmpstoreSaveClose(DMPSTORE_SAVE &Save, BOOLEAN Keep) {
  if (!Keep) {
    // Deleting also closes the handle, so the owner has to give it up first or it would close it
    // again.
    SHELL_FILE_HANDLE Partial = Save.Partial.Release();
    ShellHandleDelete(&Partial);
    return SHELL_SUCCESS;
  }
  // The status is not looked at, because a first save has no old file to remove. What counts is
  // the check that follows: the name must be free before the partial file can take it.
  ShellRemovePath(Save.Path);
  if (!EFI_ERROR(ShellPathExists(Save.Path))) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_DELETE_FAIL, gShellDebug1HiiHandle, u"dmpstore", Save.Path);
    SHELL_FILE_HANDLE Partial = Save.Partial.Release();
    ShellHandleDelete(&Partial);
    return SHELL_ACCESS_DENIED;
  }
  PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(Save.Partial.Get()));
  const CHAR16 *Leaf = DmpstoreLeafName(Save.Path);
  const UINTN LeafSize = StrSize(Leaf);
  PoolPtr<EFI_FILE_INFO> Renamed(
      Info.Get() == NULL ? NULL : (EFI_FILE_INFO *)PoolAllocZero(SIZE_OF_EFI_FILE_INFO + LeafSize));
  // Stays in force when the file information or the buffer could not be had, so those cases end in
  // the same message as a failed rename.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Renamed.Get() != NULL) {
    // Only the fixed part is copied, which keeps the file's attributes and times; the name behind
    // it is replaced by the new one.
    MemCopy(Renamed.Get(), Info.Get(), SIZE_OF_EFI_FILE_INFO);
    MemCopy(Renamed->FileName, Leaf, LeafSize);
    Renamed->Size = SIZE_OF_EFI_FILE_INFO + LeafSize;
    // Setting file information with a different FileName renames the file. The name carries no
    // folder, so the file stays where it is.
    Status = gEfiShellProtocol->SetFileInfo(Save.Partial.Get(), Renamed.Get());
  }
  if (EFI_ERROR(Status)) {
    // The records are whole in the partial file; it stays for the user.
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_RENAME_FAIL, gShellDebug1HiiHandle, u"dmpstore",
                    Save.PartialPath.Get(), Save.Path);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// The order matters: flags that exclude each other are refused before any file is touched, the
// files are opened before the heading is printed, and a save is finished only after the walk. The
// "nothing found" answer comes last because it depends on Found and on the final status.
SHELL_STATUS EFIAPI DmpstoreCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  Debug1Args Package(Debug1Parse(u"dmpstore", kDmpstoreOptions, FALSE, &Status));
  if (Package.Get() == NULL) {
    return Status;
  }
  SHELL_ARG_PACKAGE *Args = Package.Get();
  if (ShellArgsPositionalCount(Args) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDebug1HiiHandle, u"dmpstore");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Load = ShellArgsHasFlag(Args, u"-l");
  const BOOLEAN Save = ShellArgsHasFlag(Args, u"-s");
  const BOOLEAN Delete = ShellArgsHasFlag(Args, u"-d");
  const BOOLEAN Sfo = ShellArgsHasFlag(Args, u"-sfo");
  const BOOLEAN All = ShellArgsHasFlag(Args, u"-all");
  const BOOLEAN GuidGiven = ShellArgsHasFlag(Args, u"-guid");
  // Only the first conflict found is reported. Deleting with -sfo is allowed and changes how the
  // deletions are printed.
  const CHAR16 *Conflict[2] = {NULL, NULL};
  if (All && GuidGiven) {
    Conflict[0] = u"-all";
    Conflict[1] = u"-guid";
  } else if (Load && Save) {
    Conflict[0] = u"-l";
    Conflict[1] = u"-s";
  } else if ((Load || Save) && Delete) {
    Conflict[0] = u"-l or -s";
    Conflict[1] = u"-d";
  } else if ((Load || Save) && Sfo) {
    Conflict[0] = u"-l or -s";
    Conflict[1] = u"-sfo";
  }
  if (Conflict[0] != NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FLAG_CONFLICT, gShellDebug1HiiHandle, u"dmpstore", Conflict[0],
                    Conflict[1]);
    return SHELL_INVALID_PARAMETER;
  }

  DMPSTORE_WALK Walk = {};
  // The conflicts are already ruled out, so the order of the tests does not matter. A load ends up
  // as Display here, which DmpstoreLoad does not look at.
  Walk.Action = Delete ? DmpstoreAction::Delete : Save ? DmpstoreAction::Save : DmpstoreAction::Display;
  Walk.Sfo = Sfo;
  Walk.Filter.Name = ShellArgsPositional(Args, 1);
  if (!All) {
    // Without -all and -guid only the UEFI global variables are taken; -all leaves the GUID
    // pointer NULL, while a name given with it still applies.
    Walk.Filter.GuidStorage = gEfiGlobalVariableGuid;
    if (GuidGiven) {
      const CHAR16 *Text = ShellArgsFlagValue(Args, u"-guid");
      // The length is checked first, so text that goes on after a well-formed GUID is refused.
      if (Text == NULL || StrLen(Text) != kGuidTextLength ||
          RETURN_ERROR(StrParseGuid(Text, &Walk.Filter.GuidStorage))) {
        ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellDebug1HiiHandle, u"dmpstore",
                        Text == NULL ? u"" : Text);
        return SHELL_INVALID_PARAMETER;
      }
    }
    Walk.Filter.Guid = &Walk.Filter.GuidStorage;
  }

  DMPSTORE_SAVE SaveFile = {};
  ShellFileOwner LoadFile;
  if (Save) {
    SaveFile.Path = ShellArgsFlagValue(Args, u"-s");
    if (SaveFile.Path == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"dmpstore", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    Status = DmpstoreSaveOpen(SaveFile);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
    // The walk only borrows the handle; SaveFile keeps the file open until DmpstoreSaveClose.
    Walk.File = SaveFile.Partial.Get();
  } else if (Load) {
    const CHAR16 *Path = ShellArgsFlagValue(Args, u"-l");
    if (Path == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDebug1HiiHandle, u"dmpstore", u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(ShellOpenPath(Path, LoadFile.Out(), EFI_FILE_MODE_READ))) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Path);
      return SHELL_INVALID_PARAMETER;
    }
    PoolPtr<EFI_FILE_INFO> Info(ShellHandleInfo(LoadFile.Get()));
    if (Info.Get() == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_FILE_OPEN_FAIL, gShellDebug1HiiHandle, u"dmpstore", Path);
      return SHELL_DEVICE_ERROR;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_IS_DIRECTORY, gShellDebug1HiiHandle, u"dmpstore", Path);
      return SHELL_INVALID_PARAMETER;
    }
  }

  if (Save) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_SAVE, gShellDebug1HiiHandle, SaveFile.Path);
  } else if (Load) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DMPSTORE_LOAD, gShellDebug1HiiHandle, ShellArgsFlagValue(Args, u"-l"));
  } else if (Sfo) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_SFO_HEADER, gShellDebug1HiiHandle, u"dmpstore");
  }

  Status = Load ? DmpstoreLoad(LoadFile.Get(), Walk) : DmpstoreWalk(Walk);
  if (Save) {
    // The old file is replaced only after a walk without a failure; a break or a single variable
    // that could not be read or written discards the partial file.
    const SHELL_STATUS Closed = DmpstoreSaveClose(SaveFile, /* Keep */ Status == SHELL_SUCCESS);
    // An earlier failure is kept, so the status tells why the walk failed and not how the clean-up
    // went.
    if (Status == SHELL_SUCCESS) {
      Status = Closed;
    }
  }
  // A file that could not be loaded has said why already.
  if (!Walk.Found && Status != SHELL_ABORTED && !(Load && Status != SHELL_SUCCESS)) {
    // When memory ran out before any variable matched, nothing is known about what the store
    // holds, so the message speaks of memory and the status stays.
    if (Status == SHELL_OUT_OF_RESOURCES) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_OUT_MEM, gShellDebug1HiiHandle, u"dmpstore");
    } else {
      DmpstoreNothingFound(Walk);
      Status = SHELL_NOT_FOUND;
    }
  }
  return Status;
}
