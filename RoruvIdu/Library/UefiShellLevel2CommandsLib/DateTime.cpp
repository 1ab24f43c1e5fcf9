// date, time and timezone: the real-time clock through GetTime and SetTime.
//
// Every number a user types is checked against the range of the field it
// goes to before it is stored, so "time 266:30" or "date 3/5/67536" is an
// invalid argument rather than a different valid time after the value was
// cut to the field's width.
#include "Level2SystemInternal.h"

#include <Library/BaseLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Shows and sets the firmware clock's date, time and zone. Each handler parses its options, then
// either prints what GetTime returns or passes the typed words to a setter. The setters share one
// path: TimeTextIsValid checks the shape of the text, PartValue turns its parts into numbers,
// ranges are tested, and only then is a freshly read EFI_TIME changed and written back with
// SetTime. Reading first matters, because SetTime writes the whole structure and the fields the
// user didn't name must keep their values. Zones are held in minutes with the sign EFI_TIME uses.
struct TimeZoneRow {
  INT16 TimeZone;
  EFI_STRING_ID Name;
};

// Positive zones lie west of Greenwich: local time = UTC - TimeZone.
const TimeZoneRow kTimeZones[] = {
    {720, STR_TIMEZONE_M12},   {660, STR_TIMEZONE_M11},   {600, STR_TIMEZONE_M10},
    {540, STR_TIMEZONE_M9},    {480, STR_TIMEZONE_M8},    {420, STR_TIMEZONE_M7},
    {360, STR_TIMEZONE_M6},    {300, STR_TIMEZONE_M5},    {270, STR_TIMEZONE_M430},
    {240, STR_TIMEZONE_M4},    {210, STR_TIMEZONE_M330},  {180, STR_TIMEZONE_M3},
    {120, STR_TIMEZONE_M2},    {60, STR_TIMEZONE_M1},     {0, STR_TIMEZONE_0},
    {-60, STR_TIMEZONE_P1},    {-120, STR_TIMEZONE_P2},   {-180, STR_TIMEZONE_P3},
    {-210, STR_TIMEZONE_P330}, {-240, STR_TIMEZONE_P4},   {-270, STR_TIMEZONE_P430},
    {-300, STR_TIMEZONE_P5},   {-330, STR_TIMEZONE_P530}, {-345, STR_TIMEZONE_P545},
    {-360, STR_TIMEZONE_P6},   {-390, STR_TIMEZONE_P630}, {-420, STR_TIMEZONE_P7},
    {-480, STR_TIMEZONE_P8},   {-540, STR_TIMEZONE_P9},   {-570, STR_TIMEZONE_P930},
    {-600, STR_TIMEZONE_P10},  {-660, STR_TIMEZONE_P11},  {-720, STR_TIMEZONE_P12},
    {-780, STR_TIMEZONE_P13},  {-840, STR_TIMEZONE_P14},  {EFI_UNSPECIFIED_TIMEZONE, STR_TIMEZONE_LOCAL},
};
// Adding or dropping a zone means changing this count as well.
static_assert(ARRAY_SIZE(kTimeZones) == 36);

// Marks a part without digits. It is larger than any limit, so range tests have to exclude it
// explicitly; cut to a UINT8 field it becomes 255, to a UINT16 field 65535.
constexpr UINTN kAllOnes = ~(UINTN)0;

const TimeZoneRow *TimeZoneFind(INT16 TimeZone) {
  for (const TimeZoneRow &Row : kTimeZones) {
    if (Row.TimeZone == TimeZone) {
      return &Row;
    }
  }
  return NULL;
}

// Accepts plain decimal digits and nothing else, which keeps the subtraction in PartValue within 0
// to 9.
BOOLEAN IsDigit(CHAR16 C) { return C >= u'0' && C <= u'9'; }

// The digits of Text up to Stop (or its end) as a number; kAllOnes for no
// digits at all, and a number above Limit is reported as Limit + 1, so a
// caller range-checks the whole value, never a cut one.
UINTN PartValue(const CHAR16 *Text, CHAR16 Stop, UINTN Limit, const CHAR16 **Next) {
  // Expects text already checked to hold only digits and separators; it doesn't test the
  // characters itself.
  UINTN Value = 0;
  BOOLEAN Any = FALSE;
  for (; *Text != 0 && *Text != Stop; Text++) {
    Any = TRUE;
    // Once Value is above Limit it stops growing, so a long run of digits can't overflow. For
    // "266" with Limit 23 it goes 2, 26, then stays, and 24 is returned.
    if (Value <= Limit) {
      Value = Value * 10 + (UINTN)(*Text - u'0');
    }
  }
  *Next = *Text == Stop ? Text + 1 : Text;
  // Next now stands behind the separator, or on the terminator if the text ended. A further call
  // from the terminator finds no digits and lands here, which is how a missing last part is
  // noticed.
  if (!Any) {
    return kAllOnes;
  }
  return Value > Limit ? Limit + 1 : Value;
}

VOID PrintGetTimeFailure(const CHAR16 *Command, EFI_STATUS Status) {
  ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellLevel2HiiHandle, Command, u"gRT->GetTime", Status);
}

// The sign character and the absolute hours and minutes of a zone as the
// commands show it: a positive zone is shown as UTC-hh:mm.
VOID ZoneParts(INT16 TimeZone, const CHAR16 **Sign, UINTN *Hours, UINTN *Minutes) {
  *Sign = TimeZone > 0 ? u"-" : u"+";
  // Zone -345 gives "+", 5 and 45; zone 300 gives "-", 5 and 0. Zero is shown with "+".
  UINTN Absolute = (UINTN)(TimeZone < 0 ? -(INTN)TimeZone : (INTN)TimeZone);
  *Hours = Absolute / 60;
  *Minutes = Absolute % 60;
}

VOID PrintTimeLine(const EFI_TIME &Time) {
  // The unspecified zone is a marker and no offset. Taken as minutes, its value 2047 would print
  // as 34:07.
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    ShellPrintHiiAt(-1, -1, NULL, STR_TIME_FORMAT_LOCAL, gShellLevel2HiiHandle, (UINTN)Time.Hour, (UINTN)Time.Minute,
                    (UINTN)Time.Second);
    return;
  }
  const CHAR16 *Sign = NULL;
  UINTN Hours = 0, Minutes = 0;
  ZoneParts(Time.TimeZone, &Sign, &Hours, &Minutes);
  ShellPrintHiiAt(-1, -1, NULL, STR_TIME_FORMAT, gShellLevel2HiiHandle, (UINTN)Time.Hour, (UINTN)Time.Minute,
                  (UINTN)Time.Second, Sign, Hours, Minutes);
}

// Dates ---------------------------------------------------------------------

// Sets the date of Word ("mm/dd/[yy]yy", parts may be empty). An empty part
// leaves its field all-ones, which SetTime refuses.
SHELL_STATUS DateSet(const CHAR16 *Word) {
  // Exactly two separators are needed and the text must start with a digit, so the month can't be
  // empty, while "3//24" passes this test with an empty day.
  if (!TimeTextIsValid(Word, u'/', 2, 2, FALSE)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"date", Word);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  EFI_STATUS Status = gRT->GetTime(&Time, NULL);
  if (EFI_ERROR(Status)) {
    PrintGetTimeFailure(u"date", Status);
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"date", Word);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Next = Word;
  UINTN Month = PartValue(Next, u'/', 12, &Next);
  UINTN Day = PartValue(Next, u'/', 31, &Next);
  UINTN Year = PartValue(Next, u'/', 9999, &Next);
  // Limit + 1 coming back from PartValue fails here. The day is checked against 31 for every
  // month; whether it exists in that month is left to SetTime.
  if ((Month != kAllOnes && (Month == 0 || Month > 12)) || (Day != kAllOnes && (Day == 0 || Day > 31)) ||
      (Year != kAllOnes && Year > 9999)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"date", Word);
    return SHELL_INVALID_PARAMETER;
  }
  if (Year != kAllOnes && Year < 100) {
    // Two-digit years from 0 to 97 fall in the 2000s, 98 and 99 in the 1900s: 97 becomes 2097 and
    // 98 becomes 1998. The test is on the value, so "0024" also means 2024.
    Year += Year < 98 ? 2000 : 1900;
  }
  // Real values fit after the checks above, so the casts lose nothing of them.
  Time.Month = (UINT8)Month;
  Time.Day = (UINT8)Day;
  Time.Year = (UINT16)Year;
  Status = gRT->SetTime(&Time);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"date", Word);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Times ---------------------------------------------------------------------

const SHELL_OPTION_SPEC kTimeOptions[] = {{u"-d", OptionValue}, {u"-tz", OptionValue}, {NULL, OptionKindEnd}};

// *Value becomes PartValue of Word up to Limit when Word is one or more
// decimal digits and nothing else; FALSE otherwise.
BOOLEAN DecimalWord(const CHAR16 *Word, UINTN Limit, UINTN *Value) {
  // With empty words refused, the result can't be kAllOnes. It may still be Limit + 1, so callers
  // test the range themselves.
  if (*Word == 0) {
    return FALSE;
  }
  for (const CHAR16 *C = Word; *C != 0; C++) {
    if (!IsDigit(*C)) {
      return FALSE;
    }
  }
  // Stop is the terminator here, so the whole word is one part, and Next isn't used afterwards.
  const CHAR16 *Next = NULL;
  *Value = PartValue(Word, 0, Limit, &Next);
  return TRUE;
}

// The zone of a "-tz" value: "_local", or minutes -1440..1440 with an
// optional sign, stored negated. FALSE for anything else.
BOOLEAN TimeZoneOfWord(const CHAR16 *Word, INT16 *TimeZone, const CHAR16 **Shown) {
  *Shown = Word;
  if (ShellCommandStriColl(Word, u"_local") == 0) {
    *TimeZone = EFI_UNSPECIFIED_TIMEZONE;
    return TRUE;
  }
  BOOLEAN Negative = FALSE;
  // One sign at most is taken off; a second one, as in "+-60", fails in DecimalWord. An error
  // message then shows the word without its sign.
  if (*Word == u'-') {
    Negative = TRUE;
    Word++;
  } else if (*Word == u'+') {
    Word++;
  }
  *Shown = Word;
  UINTN Minutes = 0;
  if (!DecimalWord(Word, 1440, &Minutes) || Minutes > 1440) {
    return FALSE;
  }
  // "-300" gives Signed -300 and is stored as 300, a zone west of Greenwich; "60" is stored as
  // -60. The limit of 1440 fits an INT16 either way.
  INTN Signed = Negative ? -(INTN)Minutes : (INTN)Minutes;
  *TimeZone = (INT16)-Signed;
  return TRUE;
}

// The daylight flags of a "-d" value: 0, 1 or 3 as a decimal number.
BOOLEAN DaylightOfWord(const CHAR16 *Word, UINT8 *Daylight) {
  UINTN Value = 0;
  // 4 and above come back as 4 and fail. The value 2 is refused here, although TimeCommandHandler
  // has a line to show it.
  if (!DecimalWord(Word, 3, &Value) || (Value != 0 && Value != 1 && Value != 3)) {
    return FALSE;
  }
  *Daylight = (UINT8)Value;
  return TRUE;
}

// Sets the time, the zone, the daylight flags or any mix of them; NULL means that part stays as it
// is. All words are parsed before the clock is touched, so one bad word changes nothing.
SHELL_STATUS TimeSetFromWords(const CHAR16 *Word, const CHAR16 *ZoneWord, const CHAR16 *DaylightWord) {
  INT16 TimeZone = 0;
  UINT8 Daylight = 0;
  if (ZoneWord != NULL) {
    const CHAR16 *Shown = NULL;
    if (!TimeZoneOfWord(ZoneWord, &TimeZone, &Shown)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_VAL, gShellLevel2HiiHandle, u"time", Shown, u"-tz");
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (DaylightWord != NULL && !DaylightOfWord(DaylightWord, &Daylight)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_VAL, gShellLevel2HiiHandle, u"time", DaylightWord, u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Hour = 0, Minute = 0, Second = 0;
  if (Word != NULL) {
    if (!TimeTextIsValid(Word, u':', 1, 2, FALSE)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"time", Word);
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Next = Word;
    Hour = PartValue(Next, u':', 23, &Next);
    Minute = PartValue(Next, u':', 59, &Next);
    Second = PartValue(Next, u':', 59, &Next);
    // "14:30" has no third part, so PartValue returns kAllOnes and the seconds become 0. This must
    // come before the range test, which treats Second as a plain number. An empty minute, as in
    // "14:", stays all-ones and is left for SetTime to refuse.
    if (Second == kAllOnes) {
      Second = 0;
    }
    if ((Hour != kAllOnes && Hour > 23) || (Minute != kAllOnes && Minute > 59) || Second > 59) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"time", Word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Read again instead of reusing the caller's copy, so the date and other unnamed fields are
  // current when written back.
  EFI_TIME Time;
  EFI_STATUS Status = gRT->GetTime(&Time, NULL);
  if (EFI_ERROR(Status)) {
    PrintGetTimeFailure(u"time", Status);
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"time", Word != NULL ? Word : u"");
    return SHELL_INVALID_PARAMETER;
  }
  if (Word != NULL) {
    Time.Hour = (UINT8)Hour;
    Time.Minute = (UINT8)Minute;
    Time.Second = (UINT8)Second;
  }
  if (ZoneWord != NULL) {
    Time.TimeZone = TimeZone;
  }
  if (DaylightWord != NULL) {
    Time.Daylight = Daylight;
  }
  // Also when only the zone or the flags changed.
  Status = gRT->SetTime(&Time);
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"time", Word != NULL ? Word : u"");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Time zones ----------------------------------------------------------------

const SHELL_OPTION_SPEC kTimezoneOptions[] = {
    {u"-l", OptionFlag}, {u"-f", OptionFlag}, {u"-s", OptionTimestamp}, {NULL, OptionKindEnd}};

// The zone of a "-s" value: "_local", or [-]hh:mm naming a zone of the
// table ("-05:00" is 300, "08:00" is -480). FALSE for anything else.
BOOLEAN TimezoneOfWord(const CHAR16 *Word, INT16 *TimeZone) {
  // Tested first because the digit check that follows would refuse this word.
  if (ShellCommandStriColl(Word, u"_local") == 0) {
    *TimeZone = EFI_UNSPECIFIED_TIMEZONE;
    return TRUE;
  }
  if (!TimeTextIsValid(Word, u':', 1, 1, TRUE)) {
    return FALSE;
  }
  // The sign is taken off before the hours are read, since PartValue knows no signs, and applied
  // to the sum afterwards. So "-05:30" means 330 minutes west as a whole.
  BOOLEAN West = *Word == u'-';
  const CHAR16 *Next = West ? Word + 1 : Word;
  UINTN Hours = PartValue(Next, u':', 24, &Next);
  UINTN Minutes = PartValue(Next, u':', 59, &Next);
  // An empty minute part comes back as kAllOnes and is refused here, unlike in "time", where it
  // goes on to SetTime.
  if (Hours > 24 || Minutes > 59) {
    return FALSE;
  }
  UINTN Offset = Hours * 60 + Minutes;
  // Needed on top of the separate limits: "24:30" passes both of them but makes 1470 minutes.
  if (Offset > 1440) {
    return FALSE;
  }
  INT16 Zone = (INT16)(West ? (INTN)Offset : -(INTN)Offset);
  // Only listed zones are accepted: "05:45" gives -345, which is in the table, while "-05:45"
  // gives 345, which isn't. "time -tz" has no such restriction.
  if (TimeZoneFind(Zone) == NULL) {
    return FALSE;
  }
  *TimeZone = Zone;
  return TRUE;
}

// Changes the zone field alone; hour and date are written back as read, with no conversion to the
// new zone.
SHELL_STATUS TimezoneSet(const CHAR16 *Word) {
  INT16 Zone = 0;
  if (!TimezoneOfWord(Word, &Zone)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"timezone", Word);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_TIME Time;
  EFI_STATUS Status = gRT->GetTime(&Time, NULL);
  if (EFI_ERROR(Status)) {
    PrintGetTimeFailure(u"timezone", Status);
  } else {
    Time.TimeZone = Zone;
    Status = gRT->SetTime(&Time);
  }
  if (EFI_ERROR(Status)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"timezone", Word);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Prints the current zone, as an offset or, when Full is set, as its name from the table.
SHELL_STATUS TimezoneShow(BOOLEAN Full) {
  EFI_TIME Time;
  EFI_STATUS Status = gRT->GetTime(&Time, NULL);
  if (EFI_ERROR(Status)) {
    PrintGetTimeFailure(u"timezone", Status);
    return SHELL_DEVICE_ERROR;
  }
  const TimeZoneRow *Row = TimeZoneFind(Time.TimeZone);
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    if (Full) {
      // Row can't be NULL here as long as the table keeps its entry for the unspecified zone.
      ShellPrintHiiAt(-1, -1, NULL, Row->Name, gShellLevel2HiiHandle);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_TIMEZONE_LOCAL_SHORT, gShellLevel2HiiHandle);
    }
    return SHELL_SUCCESS;
  }
  if (Row != NULL && Full) {
    ShellPrintHiiAt(-1, -1, NULL, Row->Name, gShellLevel2HiiHandle);
    return SHELL_SUCCESS;
  }
  const CHAR16 *Sign = NULL;
  UINTN Hours = 0, Minutes = 0;
  ZoneParts(Time.TimeZone, &Sign, &Hours, &Minutes);
  ShellPrintHiiAt(-1, -1, NULL, STR_TIMEZONE_SIMPLE, gShellLevel2HiiHandle, Sign, Hours, Minutes);
  // A zone without a table row has no name to show, so the full form prints the offset and adds a
  // note.
  if (Row == NULL && Full) {
    ShellPrintHiiAt(-1, -1, NULL, STR_TIMEZONE_NI, gShellLevel2HiiHandle);
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Checks shape only: digits with Least to Most separators, starting with a digit after an optional
// minus. Later parts may be empty and may have any number of digits; their values are left to
// PartValue and its callers. "12:30" has one separator and so passes for "time" (1 to 2) but would
// fail where 2 are required.
BOOLEAN TimeTextIsValid(const CHAR16 *Text, CHAR16 Separator, UINTN Least, UINTN Most, BOOLEAN MinusAllowed) {
  if (Text == NULL) {
    return FALSE;
  }
  if (MinusAllowed && *Text == u'-') {
    Text++;
  }
  if (!IsDigit(*Text)) {
    return FALSE;
  }
  UINTN Count = 0;
  for (; *Text != 0; Text++) {
    if (*Text == Separator) {
      Count++;
    } else if (!IsDigit(*Text)) {
      return FALSE;
    }
  }
  return Count >= Least && Count <= Most;
}

// Without a date word it prints the date, otherwise it sets it, and -sfo then has no effect.
SHELL_STATUS EFIAPI DateCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  static const SHELL_OPTION_SPEC kDateOptions[] = {{u"-sfo", OptionFlag}, {NULL, OptionKindEnd}};
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"date", kDateOptions, TRUE, &Status);
  if (Package == NULL) {
    return Status;
  }
  UINTN Words = ShellArgsPositionalCount(Package);
  if (Words > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"date");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Words == 2) {
    Status = DateSet(ShellArgsPositional(Package, 1));
  } else {
    EFI_TIME Time;
    EFI_STATUS Got = gRT->GetTime(&Time, NULL);
    if (EFI_ERROR(Got)) {
      PrintGetTimeFailure(u"date", Got);
      Status = SHELL_DEVICE_ERROR;
    } else if (ShellArgsHasFlag(Package, u"-sfo")) {
      ShellSfoWriteCommand(u"date");
      SHELL_SFO_RECORD Record;
      ShellSfoBegin(&Record, u"Date");
      // This record holds day, month, year, while the plain output below passes month first.
      ShellSfoAddFieldFormat(&Record, u"%02d", (UINTN)Time.Day);
      ShellSfoAddFieldFormat(&Record, u"%02d", (UINTN)Time.Month);
      ShellSfoAddFieldFormat(&Record, u"%04d", (UINTN)Time.Year);
      ShellSfoEnd(&Record);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_DATE_FORMAT, gShellLevel2HiiHandle, (UINTN)Time.Month, (UINTN)Time.Day,
                      (UINTN)Time.Year);
    }
  }
  ShellArgsFree(Package);
  return Status;
}

// The order of the tests decides the meaning. A lone "-d" without a value asks for the daylight
// setting, so it has to be recognised before the branch that reports a missing value for -d.
SHELL_STATUS EFIAPI TimeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"time", kTimeOptions, TRUE, &Status);
  if (Package == NULL) {
    return Status;
  }
  EFI_TIME Time;
  EFI_STATUS Got = gRT->GetTime(&Time, NULL);
  UINTN Words = ShellArgsPositionalCount(Package);
  BOOLEAN Daylight = ShellArgsHasFlag(Package, u"-d");
  const CHAR16 *DaylightWord = ShellArgsFlagValue(Package, u"-d");
  BOOLEAN Zone = ShellArgsHasFlag(Package, u"-tz");
  const CHAR16 *ZoneWord = ShellArgsFlagValue(Package, u"-tz");
  if (EFI_ERROR(Got)) {
    PrintGetTimeFailure(u"time", Got);
    Status = SHELL_DEVICE_ERROR;
  } else if (Words > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"time");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Words == 1 && !Daylight && !Zone) {
    PrintTimeLine(Time);
    ShellPrintAt(-1, -1, u"\r\n");
  } else if (Words == 1 && Daylight && DaylightWord == NULL && !Zone) {
    PrintTimeLine(Time);
    static const EFI_STRING_ID kDaylightLines[] = {STR_TIME_DST0, STR_TIME_DST1, STR_TIME_DST2, STR_TIME_DST3};
    // The value comes from the clock, so it is checked before it is used as an index.
    if (Time.Daylight < ARRAY_SIZE(kDaylightLines)) {
      ShellPrintHiiAt(-1, -1, NULL, kDaylightLines[Time.Daylight], gShellLevel2HiiHandle);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_ERROR, gShellLevel2HiiHandle, u"time", u"gRT->GetTime",
                      u"TheTime.Daylight", (UINTN)Time.Daylight);
    }
  } else if (Zone && ZoneWord == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellLevel2HiiHandle, u"time", u"-tz");
    Status = SHELL_INVALID_PARAMETER;
  } else if (Daylight && DaylightWord == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellLevel2HiiHandle, u"time", u"-d");
    Status = SHELL_INVALID_PARAMETER;
  } else {
    // By now each option given has a value, so a NULL word means the option was absent. Words is 1
    // here when only options were typed, and the time itself then stays unchanged.
    Status = TimeSetFromWords(Words == 2 ? ShellArgsPositional(Package, 1) : NULL, ZoneWord, DaylightWord);
  }
  ShellArgsFree(Package);
  return Status;
}

// Sets the zone with -s, lists the table with -l, or else shows the current zone. The table is
// printed in its own order, from west to east with the local entry last.
SHELL_STATUS EFIAPI TimezoneCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  SHELL_ARG_PACKAGE *Package = Level2Parse(u"timezone", kTimezoneOptions, TRUE, &Status);
  if (Package == NULL) {
    return Status;
  }
  BOOLEAN List = ShellArgsHasFlag(Package, u"-l");
  BOOLEAN Full = ShellArgsHasFlag(Package, u"-f");
  if (ShellArgsPositionalCount(Package) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellLevel2HiiHandle, u"timezone");
    Status = SHELL_INVALID_PARAMETER;
  } else if (ShellArgsHasFlag(Package, u"-s")) {
    const CHAR16 *Word = ShellArgsFlagValue(Package, u"-s");
    // -s can't be combined with the two display options. Between those two -l wins, as -f only
    // matters to TimezoneShow.
    if (List || Full) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_PARAM_INV, gShellLevel2HiiHandle, u"timezone", u"-l or -f");
      Status = SHELL_INVALID_PARAMETER;
    } else if (Word == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellLevel2HiiHandle, u"timezone", u"-s");
      Status = SHELL_INVALID_PARAMETER;
    } else {
      Status = TimezoneSet(Word);
    }
  } else if (List) {
    for (const TimeZoneRow &Row : kTimeZones) {
      ShellPrintHiiAt(-1, -1, NULL, Row.Name, gShellLevel2HiiHandle);
    }
  } else {
    Status = TimezoneShow(Full);
  }
  ShellArgsFree(Package);
  return Status;
}
