// ls [-r] [-a[attrib]] [-sfo] [file]
#include "Level2Internal.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

namespace {

// Lists files as text lines or, with -sfo, as comma-style records, optionally through the whole
// tree. LsCommandHandler turns the words into an LsRequest, a directory and a pattern, and
// LsListOneDirectory prints one level and calls itself for the levels below. Each entry has its
// times shifted to the clock's zone before it is filtered and printed. A found flag travels up
// through the recursion, so the outermost call alone decides between success, an empty listing and
// not found.
const SHELL_OPTION_SPEC kLsOptions[] = {
    {u"-r", OptionFlag}, {u"-a", OptionPrefix}, {u"-sfo", OptionFlag}, {NULL, OptionKindEnd}};

// Stands for a bare -a. It equals the union of the five attribute letters, which is why
// LetterCount is needed to tell the two apart.
constexpr UINT64 kAllAttributes = EFI_FILE_VALID_ATTR;

// What the handler fixed, handed unchanged down the recursion.
struct LsRequest {
  BOOLEAN Recursive;
  // Zero means that -a was not given, which hides hidden and system entries.
  UINT64 Mask;
  // Counts the letters typed after -a, repeats included; zero for a bare -a.
  UINTN LetterCount;
  BOOLEAN Sfo;
  // Borrowed from the handler, which frees it after the listing returns.
  const CHAR16 *Pattern;
  INT16 TimeZone;
};

BOOLEAN IsLeapYear(UINT16 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month is used as an index and must be 1 to 12; callers have to check it first.
UINT8 DaysInMonth(UINT16 Year, UINT8 Month) {
  static const UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Floor division, so that negative carries move to the previous unit.
INT32 FloorDiv(INT32 Value, INT32 By, INT32 *Remainder) {
  // C++ division rounds toward zero, so a negative remainder is lifted by one unit: -30 by 60
  // gives 0 and -30 first, then -1 and 30. By must be positive.
  INT32 Quotient = Value / By;
  INT32 Rest = Value % By;
  if (Rest < 0) {
    Rest += By;
    Quotient--;
  }
  *Remainder = Rest;
  return Quotient;
}

// Suffix must be exactly four characters long, such as ".efi", because the last four characters of
// Name are compared with it as a whole. Shorter names do not match.
BOOLEAN EndsWithNoCase(const CHAR16 *Name, const CHAR16 *Suffix) {
  const UINTN Length = StrLen(Name);
  return Length >= 4 && ShellCommandStriColl(Name + Length - 4, Suffix) == 0;
}

BOOLEAN EndsInSeparator(const CHAR16 *Path) {
  const UINTN Length = StrLen(Path);
  return Length != 0 && (Path[Length - 1] == u'\\' || Path[Length - 1] == u'/');
}

}  // namespace

// Converts Time, stamped in its own zone, into LocalZone in place.
VOID LsShiftTimeToZone(EFI_TIME *Time, INT16 LocalZone) {
  if (Time->TimeZone == LocalZone) {
    return;
  }
  INT32 Rest = 0;
  // Adding the old zone gives UTC and subtracting LocalZone gives the new local time. Take 23:30
  // on 31 December 2023 in zone 60, moved to zone 0: 90 minutes become 30 and carry 1, 24 hours
  // become 0 and carry 1, and day 32 rolls over to 1 January 2024. Both zones must be real
  // offsets, since the unspecified marker would be taken as a number.
  INT32 Minutes = (INT32)Time->Minute + (INT32)Time->TimeZone - (INT32)LocalZone;
  INT32 Hours = (INT32)Time->Hour + FloorDiv(Minutes, 60, &Rest);
  Time->Minute = (UINT8)Rest;
  INT32 Days = FloorDiv(Hours, 24, &Rest);
  Time->Hour = (UINT8)Rest;
  INT32 Day = (INT32)Time->Day + Days;
  INT32 Month = Time->Month;
  INT32 Year = Time->Year;
  while (Day > DaysInMonth((UINT16)Year, (UINT8)Month)) {
    Day -= DaysInMonth((UINT16)Year, (UINT8)Month);
    if (++Month > 12) {
      Month = 1;
      Year++;
    }
  }
  // The month steps back before its length is added, because the days borrowed are those of the
  // earlier month. Moving 00:10 on 1 March 2024 from zone 0 to zone 60 gives 23:10 and day 0,
  // which becomes 29 February.
  while (Day < 1) {
    if (--Month < 1) {
      Month = 12;
      Year--;
    }
    Day += DaysInMonth((UINT16)Year, (UINT8)Month);
  }
  // The zone field of Time keeps its old value, so a second call on the same time would shift it
  // again.
  Time->Day = (UINT8)Day;
  Time->Month = (UINT8)Month;
  Time->Year = (UINT16)Year;
}

namespace {

// Path made absolute against the current directory and canonical, without
// trailing '*'s; NULL when it cannot be made.
CHAR16 *LsQualifyPath(const CHAR16 *Path) {
  CHAR16 *Full = NULL;
  // A colon marks a path that already names its volume; other paths are put below the current
  // directory.
  if (StrStr(Path, u":") == NULL) {
    const CHAR16 *Cwd = gEfiShellProtocol->GetCurDir(NULL);
    if (Cwd == NULL) {
      return NULL;
    }
    Full = StrJoinFormat(NULL, u"%s\\%s", Cwd, Path[0] == u'\\' ? Path + 1 : Path);
  } else {
    Full = Level2Dup(Path);
  }
  if (Full == NULL) {
    return NULL;
  }
  // Only stars at the very end are cut: "fs0:\docs\*" becomes "fs0:\docs\", while "*.efi" keeps
  // its star. The caller frees the result.
  PathCanonicalize(Full);
  for (UINTN Length = StrLen(Full); Length != 0 && Full[Length - 1] == u'*'; Length--) {
    Full[Length - 1] = u'\0';
  }
  return Full;
}

VOID LsPrintDirectoryHeader(const CHAR16 *Path) {
  CHAR16 *Full = LsQualifyPath(Path);
  if (Full != NULL) {
    // Column 0 on the cursor's present row starts the header at the left edge without moving to
    // another line.
    ShellPrintHiiAt(0, gST->ConOut->Mode->CursorRow, NULL, STR_LS_HEADER_LINE, gShellLevel2HiiHandle, Full);
    PoolFree(Full);
  }
}

VOID LsPrintFooter(UINT64 Files, UINT64 Bytes, UINT64 Dirs) {
  ShellPrintHiiAt(-1, -1, NULL, STR_LS_FOOTER_LINE, gShellLevel2HiiHandle, Files, Bytes, Dirs);
}

VOID LsPrintVolumeRecord(EFI_SHELL_FILE_INFO *List) {
  SHELL_FILE_HANDLE Handle = NULL;
  SHELL_FILE_HANDLE Opened = NULL;
  EFI_SHELL_FILE_INFO *First = NULL;
  for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
    First = First == NULL ? Entry : First;
    // A handle the search already opened is preferred, as any file on the volume can answer for
    // it. Only when no entry has one is the first entry opened here.
    if (Entry->Handle != NULL) {
      Handle = Entry->Handle;
      break;
    }
  }
  if (Handle == NULL && First != NULL) {
    CHAR16 *Full = LsQualifyPath(First->FullName);
    if (Full != NULL) {
      // The result needs no check: if the open fails, Opened stays NULL and Level2FsInfoGet then
      // returns NULL, which leads to the empty record.
      gEfiShellProtocol->OpenFileByName(Full, &Opened, EFI_FILE_MODE_READ);
      PoolFree(Full);
    }
    Handle = Opened;
  }
  // A volume whose information cannot be read still gets its record, with
  // empty fields, so a reader finds the records where it expects them.
  EFI_FILE_SYSTEM_INFO *Info = Level2FsInfoGet(Handle);
  SHELL_SFO_RECORD Record;
  ShellSfoBegin(&Record, u"VolumeInfo");
  if (Info != NULL) {
    ShellSfoAddField(&Record, Info->VolumeLabel);
    ShellSfoAddFieldFormat(&Record, u"%Ld", Info->VolumeSize);
    ShellSfoAddFieldFormat(&Record, u"%5s", Info->ReadOnly ? u"TRUE" : u"FALSE");
    ShellSfoAddFieldFormat(&Record, u"%Ld", Info->FreeSpace);
    ShellSfoAddFieldFormat(&Record, u"%Ld", (UINT64)Info->BlockSize);
    PoolFree(Info);
  } else {
    // The count must match the number of fields added in the branch above.
    for (UINTN I = 0; I < 5; I++) {
      ShellSfoAddField(&Record, u"");
    }
  }
  ShellSfoEnd(&Record);
  // Only the handle opened here is closed; one taken from the list belongs to the list.
  if (Opened != NULL) {
    gEfiShellProtocol->CloseFile(Opened);
  }
}

// Adds two fields, time and then date with the day first: 9:05:07 on 3 November 2023 gives
// "09:05:07" and "03.11.2023".
VOID LsAddTimeFields(SHELL_SFO_RECORD *Record, const EFI_TIME &Time) {
  ShellSfoAddFieldFormat(Record, u"%02d:%02d:%02d", (UINTN)Time.Hour, (UINTN)Time.Minute, (UINTN)Time.Second);
  ShellSfoAddFieldFormat(Record, u"%02d.%02d.%04d", (UINTN)Time.Day, (UINTN)Time.Month, (UINTN)Time.Year);
}

// Readers of the output find fields by position, so the order matters: name, two sizes,
// attributes, then two fields for each of three times, ten in all. Entry->Info must not be NULL.
VOID LsPrintFileRecord(EFI_SHELL_FILE_INFO *Entry) {
  const UINT64 A = Entry->Info->Attribute;
  SHELL_SFO_RECORD Record;
  ShellSfoBegin(&Record, u"FileInfo");
  ShellSfoAddField(&Record, Entry->FullName);
  ShellSfoAddFieldFormat(&Record, u"%Ld", Entry->Info->FileSize);
  ShellSfoAddFieldFormat(&Record, u"%Ld", Entry->Info->PhysicalSize);
  // Letters appear in the fixed order a, d, h, r, s. A read-only directory gives "dr", and an
  // entry with none of these bits gives an empty field.
  ShellSfoAddFieldFormat(&Record, u"%s%s%s%s%s", (A & EFI_FILE_ARCHIVE) ? u"a" : u"",
                         (A & EFI_FILE_DIRECTORY) ? u"d" : u"", (A & EFI_FILE_HIDDEN) ? u"h" : u"",
                         (A & EFI_FILE_READ_ONLY) ? u"r" : u"", (A & EFI_FILE_SYSTEM) ? u"s" : u"");
  LsAddTimeFields(&Record, Entry->Info->CreateTime);
  LsAddTimeFields(&Record, Entry->Info->LastAccessTime);
  LsAddTimeFields(&Record, Entry->Info->ModificationTime);
  ShellSfoEnd(&Record);
}

BOOLEAN LsEntryShown(const LsRequest &Request, UINT64 Attribute) {
  if (Request.Mask == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  // The letters are joined by "and": with -ahr a file that is only read-only is left out, because
  // it lacks the hidden bit. All five letters demand all five bits, while a bare -a has the same
  // mask but a LetterCount of 0 and shows everything.
  if (Request.Mask != kAllAttributes || Request.LetterCount == 5) {
    return (Attribute & Request.Mask) == Request.Mask;
  }
  return TRUE;
}

VOID LsShiftEntryTimes(EFI_FILE_INFO *Info) {
  EFI_TIME Now;
  // Without a clock or a known zone there is nothing to convert to, and the times stay as stored.
  if (EFI_ERROR(gRT->GetTime(&Now, NULL)) || Now.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    return;
  }
  EFI_TIME *const Times[] = {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime};
  for (EFI_TIME *Time : Times) {
    // The month check protects the table lookup in DaysInMonth, since a zeroed time has month 0.
    // Times without a zone are left alone.
    if (Time->TimeZone != EFI_UNSPECIFIED_TIMEZONE && Time->Month >= 1 && Time->Month <= 12) {
      LsShiftTimeToZone(Time, Now.TimeZone);
    }
  }
}

// Lists one level of DirPath and, with -r, the levels below. Found is the
// caller's found flag, NULL at the top.
SHELL_STATUS LsListOneDirectory(const LsRequest &Request, const CHAR16 *DirPath, BOOLEAN *Found, BOOLEAN Unfiltered) {
  // Starting from the caller's value means the write at the end cannot turn an earlier TRUE back
  // into FALSE.
  BOOLEAN FoundHere = Found != NULL ? *Found : FALSE;
  BOOLEAN HeaderDone = FALSE;
  UINT64 FileCount = 0;
  UINT64 DirCount = 0;
  UINT64 Bytes = 0;
  SHELL_STATUS Status = SHELL_SUCCESS;

  // The separator is added only where it is missing: "fs0:\" gives "fs0:\*" and "fs0:\docs" gives
  // "fs0:\docs\*".
  CHAR16 *Search = StrJoinFormat(NULL, EndsInSeparator(DirPath) ? u"%s%s" : u"%s\\%s", DirPath, Request.Pattern);
  if (Search == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PathCanonicalize(Search);
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Searched = ShellGlobOpen(Search, EFI_FILE_MODE_READ, &List);
  if (!EFI_ERROR(Searched) && (List == NULL || IsListEmpty(&List->Link))) {
    if (List != NULL) {
      ShellGlobClose(&List);
    }
    PoolFree(Search);
    return SHELL_SUCCESS;
  }
  // A failed search leaves Status at SHELL_SUCCESS, so with -r the levels below are still visited;
  // a pattern such as *.efi may match only there.
  if (!EFI_ERROR(Searched)) {
    // The command and volume records belong to the outermost level, so they are not repeated for
    // each subdirectory.
    if (Request.Sfo && Found == NULL) {
      ShellSfoWriteCommand(u"ls");
      LsPrintVolumeRecord(List);
    }
    for (LIST_LINK *L = GetFirstNode(&List->Link); !NodeIsListHead(&List->Link, L); L = GetNodeAfter(&List->Link, L)) {
      if (ShellBreakRequested()) {
        Status = SHELL_ABORTED;
        break;
      }
      EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
      if (Entry->Info == NULL) {
        continue;
      }
      // Changes the entry in place and runs once per entry, before both output forms read the
      // times.
      LsShiftEntryTimes(Entry->Info);
      if (!LsEntryShown(Request, Entry->Info->Attribute)) {
        continue;
      }
      // The header waits for the first entry that passes the filter, so a level with nothing to
      // show prints neither header nor footer.
      if (!Request.Sfo && !HeaderDone) {
        CHAR16 *Where = Level2Dup(Search);
        if (Where != NULL) {
          PathDropLastElement(Where);
          LsPrintDirectoryHeader(Where);
          PoolFree(Where);
        }
      }
      const BOOLEAN Directory = (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      if (Request.Sfo) {
        LsPrintFileRecord(Entry);
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_LS_LINE_START_ALL, gShellLevel2HiiHandle, &Entry->Info->ModificationTime,
                        Directory ? u"<DIR>" : u"", (Entry->Info->Attribute & EFI_FILE_READ_ONLY) ? u'r' : u' ',
                        Entry->Info->FileSize);
        if (Directory) {
          ShellPrintHiiAt(-1, -1, NULL, STR_LS_LINE_END_DIR, gShellLevel2HiiHandle, Entry->FileName);
        } else if (EndsWithNoCase(Entry->FileName, u".nsh") || EndsWithNoCase(Entry->FileName, u".efi")) {
          ShellPrintHiiAt(-1, -1, NULL, STR_LS_LINE_END_EXE, gShellLevel2HiiHandle, Entry->FileName);
        } else {
          ShellPrintHiiAt(-1, -1, NULL, STR_LS_LINE_END_FILE, gShellLevel2HiiHandle, Entry->FileName);
        }
      }
      if (Directory) {
        DirCount++;
      } else {
        FileCount++;
        // The byte total covers files only; directories are counted but their sizes are not added.
        Bytes += Entry->Info->FileSize;
      }
      FoundHere = TRUE;
      HeaderDone = TRUE;
    }
    if (!Request.Sfo && HeaderDone && Status != SHELL_ABORTED) {
      LsPrintFooter(FileCount, Bytes, DirCount);
    }
  }
  // This level's matches are released before the descent, so they do not pile up with the depth of
  // the tree.
  if (List != NULL) {
    ShellGlobClose(&List);
  }

  if (Request.Recursive && Status == SHELL_SUCCESS) {
    // A second search with "*" is needed because the pattern and the attribute filter may exclude
    // the very directories to descend into.
    CHAR16 *All = StrJoinFormat(NULL, EndsInSeparator(DirPath) ? u"%s*" : u"%s\\*", DirPath);
    if (All == NULL) {
      Status = SHELL_OUT_OF_RESOURCES;
    } else {
      EFI_SHELL_FILE_INFO *Children = NULL;
      if (!EFI_ERROR(ShellGlobOpen(All, EFI_FILE_MODE_READ, &Children)) && Children != NULL) {
        for (LIST_LINK *L = GetFirstNode(&Children->Link);
             Status == SHELL_SUCCESS && !NodeIsListHead(&Children->Link, L); L = GetNodeAfter(&Children->Link, L)) {
          if (ShellBreakRequested()) {
            Status = SHELL_ABORTED;
            break;
          }
          EFI_SHELL_FILE_INFO *Entry = BASE_CR(L, EFI_SHELL_FILE_INFO, Link);
          // Following "." or ".." would lead back to the same or a higher directory and never end.
          if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
              !Level2IsDotName(Entry->FileName)) {
            // Passing the address of FoundHere collects hits from below and also marks the call as
            // an inner one. The last argument is read only at the top, so its value has no effect
            // here.
            Status = LsListOneDirectory(Request, Entry->FullName, &FoundHere, FALSE);
          }
        }
      }
      if (Children != NULL) {
        ShellGlobClose(&Children);
      }
      PoolFree(All);
    }
  }

  if (Found != NULL) {
    *Found = FoundHere;
  } else if (!FoundHere && Status != SHELL_ABORTED) {
    // Nothing shown is an error only for a name or pattern. An empty directory gets a header and a
    // footer of zeros, or no further output with -sfo.
    if (!Unfiltered) {
      Status = SHELL_NOT_FOUND;
    } else if (!Request.Sfo) {
      LsPrintDirectoryHeader(DirPath);
      LsPrintFooter(0, 0, 0);
    }
  }
  PoolFree(Search);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"ls", kLsOptions, FALSE, &Status);
  if (Package == NULL) {
    return Status;
  }
  // Word 0 is the command itself, so at most one path is accepted.
  if (ShellArgsPositionalCount(Package) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"ls");
    ShellArgsFree(Package);
    return SHELL_INVALID_PARAMETER;
  }
  LsRequest Request = {};
  Request.Recursive = ShellArgsHasFlag(Package, u"-r");
  Request.Sfo = ShellArgsHasFlag(Package, u"-sfo");
  if (ShellArgsHasFlag(Package, u"-a")) {
    const CHAR16 *Letters = ShellArgsFlagValue(Package, u"-a");
    for (const CHAR16 *Walk = Letters != NULL ? Letters : u""; *Walk != u'\0'; Walk++) {
      switch (*Walk) {
        case u'a':
        case u'A':
          Request.Mask |= EFI_FILE_ARCHIVE;
          break;
        case u'd':
        case u'D':
          Request.Mask |= EFI_FILE_DIRECTORY;
          break;
        case u'h':
        case u'H':
          Request.Mask |= EFI_FILE_HIDDEN;
          break;
        case u'r':
        case u'R':
          Request.Mask |= EFI_FILE_READ_ONLY;
          break;
        case u's':
        case u'S':
          Request.Mask |= EFI_FILE_SYSTEM;
          break;
        default:
          ShellPrintHiiAt(-1, -1, NULL, STR_GEN_ATTRIBUTE, gShellLevel2HiiHandle, u"ls", Letters);
          ShellArgsFree(Package);
          return SHELL_INVALID_PARAMETER;
      }
      Request.LetterCount++;
    }
    // No letters followed -a, so the mask becomes the full set that LsEntryShown treats as no
    // filter.
    if (Request.Mask == 0) {
      Request.Mask = kAllAttributes;
    }
  }

  CHAR16 *DirPath = NULL;
  CHAR16 *Pattern = NULL;
  BOOLEAN Unfiltered = TRUE;
  const CHAR16 *Cwd = gEfiShellProtocol->GetCurDir(NULL);
  const CHAR16 *Path = ShellArgsPositional(Package, 1);
  // The current directory is needed unless the path names its own volume.
  if (Path == NULL || StrStr(Path, u":") == NULL) {
    if (Cwd == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_CWD, gShellLevel2HiiHandle, u"ls");
      ShellArgsFree(Package);
      return SHELL_NOT_FOUND;
    }
  }
  if (Path == NULL) {
    DirPath = StrJoinFormat(NULL, u"%s\\", Cwd);
    Pattern = Level2Dup(u"*");
  } else {
    DirPath = StrStr(Path, u":") == NULL ? StrJoinFormat(NULL, u"%s\\%s", Cwd, Path) : Level2Dup(Path);
    // A directory is listed whole; anything else is split into directory and pattern below.
    if (DirPath != NULL && !EFI_ERROR(ShellPathIsDirectory(Path))) {
      Pattern = Level2Dup(u"*");
    } else if (DirPath != NULL) {
      Unfiltered = FALSE;
      UINTN Cut = 0;
      // Cut ends just past the last backslash or colon. For "fs0:\docs\*.efi" it is 10, giving the
      // pattern "*.efi" and the directory "fs0:\docs\". For "fs0:a.txt" the colon makes it 4.
      for (UINTN I = 0; DirPath[I] != u'\0'; I++) {
        if (DirPath[I] == u'\\' || DirPath[I] == u':') {
          Cut = I + 1;
        }
      }
      // The copy must come before the terminator is written, or the pattern would be empty.
      Pattern = Level2Dup(DirPath + Cut);
      DirPath[Cut] = u'\0';
    }
  }
  if (DirPath == NULL || Pattern == NULL) {
    Status = SHELL_OUT_OF_RESOURCES;
  } else {
    EFI_TIME Now;
    INT16 Zone = EFI_UNSPECIFIED_TIMEZONE;
    EFI_STATUS Timed = gRT->GetTime(&Now, NULL);
    // A clock that cannot be read costs only a warning, and the listing goes on.
    if (EFI_ERROR(Timed)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellLevel2HiiHandle, u"ls", u"gRT->GetTime", Timed);
    } else {
      Zone = Now.TimeZone;
    }
    Request.Pattern = Pattern;
    Request.TimeZone = Zone;
    // NULL for the found flag marks this call as the outermost one.
    Status = LsListOneDirectory(Request, DirPath, NULL, Unfiltered);
  }
  // The messages use DirPath, so the buffers are freed only after them. A break by the user prints
  // no message.
  if (Status == SHELL_NOT_FOUND) {
    ShellPrintHiiAt(-1, -1, NULL, STR_LS_FILE_NOT_FOUND, gShellLevel2HiiHandle, u"ls", DirPath);
  } else if (Status != SHELL_SUCCESS && Status != SHELL_ABORTED) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"ls", DirPath != NULL ? DirPath : u"");
  }
  if (DirPath != NULL) {
    PoolFree(DirPath);
  }
  if (Pattern != NULL) {
    PoolFree(Pattern);
  }
  ShellArgsFree(Package);
  return Status;
}
