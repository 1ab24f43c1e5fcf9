// dh [-l Lang] [Handle | -p ProtId] [-d] [-v] [-sfo]
// dh decode [-p ProtId]
#include "Driver1Internal.h"

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>

namespace {

// Only -p and -l take a value. The flags -v and -verbose mean the same and are merged in DhRun.
const SHELL_OPTION_SPEC kDhOptions[] = {{u"-p", OptionValue},      {u"-d", OptionFlag},   {u"-v", OptionFlag},
                                        {u"-verbose", OptionFlag}, {u"-sfo", OptionFlag}, {u"-l", OptionValue},
                                        {NULL, OptionKindEnd}};

// Lets a device without a component name be shown by its device path. The -sfo record does not use
// this pair, as it has a separate field for the path.
constexpr UINT32 kNameFlags = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;

// The switches of one dh call, filled in by DhRun and passed down unchanged. There are no default
// values, so a new field must be set there too. Language is borrowed and not freed through this
// struct.
struct DhOptions {
  BOOLEAN Verbose;
  BOOLEAN Sfo;
  BOOLEAN DriverInfo;
  const CHAR8 *Language;
};

// Appends the formatted text to *Text; FALSE when out of memory.
BOOLEAN EFIAPI Append(PoolPtr<CHAR16> &Text, const CHAR16 *Format, ...) {
  // The join builds a new string from the old one, so the old text may be released only
  // afterwards, which Reset does. On failure the old text stays in place.
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Joined = StrJoinFormatV(Text.Get(), Format, Marker);
  VA_END(Marker);
  if (Joined == NULL) {
    return FALSE;
  }
  Text.Reset(Joined);
  return TRUE;
}

// The protocols of Handle as one text: each protocol's name (its GUID when
// it has none), with Verbose its interface's address, with ExtraInfo its
// dump, the entries and the end marked by Separator. NULL when it has none.
// *Status receives the status of listing them, so that a handle that went
// away can be told from an empty one.
CHAR16 *DhProtocolSummary(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator, BOOLEAN Verbose,
                          BOOLEAN ExtraInfo, EFI_STATUS *Status) {
  EFI_GUID **Guids = NULL;
  UINTN Count = 0;
  *Status = gBS->ProtocolsPerHandle(Handle, &Guids, &Count);
  if (EFI_ERROR(*Status)) {
    return NULL;
  }
  // The array comes from the pool and is freed here, but the GUIDs it points to belong to the
  // firmware and must not be freed.
  PoolPtr<EFI_GUID *> GuidList(Guids);
  PoolPtr<CHAR16> Text;
  for (UINTN Index = 0; Index < Count; Index++) {
    // A separator goes before each entry but the first, and one more follows the last. Entries A
    // and B with ";" give "A;B;" apart from the highlight marks. When memory runs out the result
    // is NULL although *Status still shows success, so the callers print an empty list.
    if (Text.Get() != NULL && !Append(Text, u"%s", Separator)) {
      return NULL;
    }
    PoolPtr<CHAR16> Name(HandleDbGuidName(Guids[Index], Language));
    // The doubled percent signs leave %H and %N in the text itself, as the shell's marks for
    // highlighted and normal output.
    BOOLEAN Appended =
        Name.Get() != NULL ? Append(Text, u"%%H%s%%N", Name.Get()) : Append(Text, u"%%H%g%%N", Guids[Index]);
    if (!Appended) {
      return NULL;
    }
    if (Verbose) {
      // Opening with GET_PROTOCOL needs no matching close. The pointer starts as NULL because the
      // status is not checked.
      VOID *Interface = NULL;
      gBS->OpenProtocol(Handle, Guids[Index], &Interface, gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
      if (!Append(Text, u"(%%H%x%%N)", Interface)) {
        return NULL;
      }
    }
    if (ExtraInfo) {
      // A protocol without a dump adds nothing. In verbose output the dump is an entry of its own
      // after a separator, otherwise it follows the name in parentheses.
      PoolPtr<CHAR16> Dump(HandleDbProtocolDump(Handle, Guids[Index], Verbose));
      if (Dump.Get() != NULL) {
        BOOLEAN Done = Verbose ? Append(Text, u"%s%s", Separator, Dump.Get()) : Append(Text, u"(%s)", Dump.Get());
        if (!Done) {
          return NULL;
        }
      }
    }
  }
  if (Text.Get() != NULL && !Append(Text, u"%s", Separator)) {
    return NULL;
  }
  // The caller takes over the buffer and must free it. A handle without protocols never started
  // the text, so this gives NULL.
  return Text.Release();
}

// Asks the driver for its own name and hands out a pool copy, which the caller frees. *Name is
// written only once the driver has returned a string.
EFI_STATUS DhDriverComponentName(EFI_HANDLE Driver, const CHAR8 *Language, CHAR16 **Name) {
  EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
  BOOLEAN Iso = FALSE;
  if (EFI_ERROR(gBS->OpenProtocol(Driver, (EFI_GUID *)&gEfiComponentName2ProtocolGuid, (VOID **)&Names, gImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    // The older protocol has the same layout as the newer one, so one pointer type serves both.
    // They differ in how languages are written, ISO 639-2 in the older and RFC 4646 in the newer,
    // and Iso remembers which picker to use.
    if (EFI_ERROR(gBS->OpenProtocol(Driver, (EFI_GUID *)&gEfiComponentNameProtocolGuid, (VOID **)&Names, gImageHandle,
                                    NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      return EFI_NOT_FOUND;
    }
    Iso = TRUE;
  }
  PoolPtr<CHAR8> Best(Iso ? HandleDbPickIso639Language(Names->SupportedLanguages, Language)
                          : HandleDbPickLanguage(Names->SupportedLanguages, Language));
  CHAR16 *Found = NULL;
  EFI_STATUS Status = Names->GetDriverName(Names, Best.Get(), &Found);
  // A driver that reports success but gives no string counts as having no name.
  if (EFI_ERROR(Status) || Found == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Name = (CHAR16 *)PoolAllocCopy(StrSize(Found), Found);
  return *Name == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Gives the file path the image was loaded from, as text that the caller frees. It fails for a
// handle that has no loaded image protocol.
EFI_STATUS DhDriverImagePath(EFI_HANDLE Handle, CHAR16 **Text) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded,
                                        gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Text = DevicePathAsText(Loaded->FilePath, TRUE, TRUE);
  return *Text == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// A driver's name for the listings: its component name, else its image's
// path, else NULL.
CHAR16 *DriverLabel(EFI_HANDLE Driver, const CHAR8 *Language) {
  // Both helpers hand out pool memory, so the caller frees the result whichever of them gave it.
  CHAR16 *Name = NULL;
  if (!EFI_ERROR(DhDriverComponentName(Driver, Language, &Name))) {
    return Name;
  }
  Name = NULL;
  if (!EFI_ERROR(DhDriverImagePath(Driver, &Name))) {
    return Name;
  }
  return NULL;
}

// Prints message Id for Number with Handle's device name, or "<Unknown>".
VOID PrintNamed(EFI_STRING_ID Id, EFI_HANDLE Handle, const CHAR8 *Language) {
  PoolPtr<CHAR16> Name(Driver1DeviceName(Handle, kNameFlags, Language));
  ShellPrintHiiAt(-1, -1, NULL, Id, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle),
                  Name.Get() != NULL ? Name.Get() : u"<Unknown>");
}

// A related-handle list (NULL and 0 when there is none).
struct HandleList {
  UINTN Count = 0;
  PoolPtr<EFI_HANDLE> Handles;
};

// Either handle may be NULL to leave that side open. Mask selects the relations wanted. A failed
// query becomes an empty list, so callers can loop over Count without checking a status.
VOID Related(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask, HandleList &List) {
  EFI_HANDLE *Buffer = NULL;
  if (EFI_ERROR(HandleDbRelatedHandles(Driver, Controller, Mask, &List.Count, &Buffer))) {
    // The failed call may have written a count, and the loops over the list would trust it.
    List.Count = 0;
    Buffer = NULL;
  }
  List.Handles.Reset(Buffer);
}

// Works as Related does, with a failure turned into an empty list.
VOID Children(EFI_HANDLE Controller, HandleList &List) {
  EFI_HANDLE *Buffer = NULL;
  if (EFI_ERROR(HandleDbChildControllers(Controller, &List.Count, &Buffer))) {
    List.Count = 0;
    Buffer = NULL;
  }
  List.Handles.Reset(Buffer);
}

// Shows a handle first as a device and then as a driver. The parts are independent: a handle may
// get both, one or neither.
VOID DhDriverModelBlock(EFI_HANDLE Handle, const CHAR8 *Language) {
  HandleList Drivers, Parents, Kids;
  Related(NULL, Handle, RelationDriverBinding | RelationDeviceDriver, Drivers);
  Related(NULL, Handle, RelationParentController, Parents);
  Children(Handle, Kids);
  // Either version of each protocol is enough for a YES. Both answers are used in the device part
  // and in the driver part.
  BOOLEAN Configurable = Driver1HandleHas(Handle, &gEfiDriverConfigurationProtocolGuid) ||
                         Driver1HandleHas(Handle, &gEfiDriverConfiguration2ProtocolGuid);
  BOOLEAN Diagnosable = Driver1HandleHas(Handle, &gEfiDriverDiagnosticsProtocolGuid) ||
                        Driver1HandleHas(Handle, &gEfiDriverDiagnostics2ProtocolGuid);
  // A handle with no drivers, parents or children is not treated as a device, and this part is
  // skipped.
  if (Drivers.Count != 0 || Parents.Count != 0 || Kids.Count != 0) {
    PoolPtr<CHAR16> Name(Driver1DeviceName(Handle, kNameFlags, Language));
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER1, gShellDriver1HiiHandle,
                    Name.Get() != NULL ? Name.Get() : u"<Unknown>");
    PoolPtr<CHAR16> Path(DevicePathAsText(HandleDevicePath(Handle), TRUE, FALSE));
    // The type follows from the relations. No parent gives ROOT even when there are children; one
    // parent and two children give BUS; one parent and no child gives DEVICE.
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER2, gShellDriver1HiiHandle,
                    Path.Get() != NULL ? Path.Get() : u"<None>",
                    Parents.Count == 0 ? u"ROOT" : (Kids.Count != 0 ? u"BUS" : u"DEVICE"),
                    Configurable ? u"YES" : u"NO", Diagnosable ? u"YES" : u"NO");
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER3, gShellDriver1HiiHandle, Drivers.Count == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < Drivers.Count; Index++) {
      PoolPtr<CHAR16> Label(DriverLabel(Drivers.Handles.Get()[Index], Language));
      ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER4B, gShellDriver1HiiHandle,
                      HandleDbIndexFromHandle(Drivers.Handles.Get()[Index]),
                      Label.Get() != NULL ? Label.Get() : u"<Unknown>");
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER5, gShellDriver1HiiHandle, Parents.Count == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < Parents.Count; Index++) {
      PrintNamed(STR_DH_OUTPUT_DRIVER5B, Parents.Handles.Get()[Index], Language);
    }
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER6, gShellDriver1HiiHandle, Kids.Count == 0 ? u"<None>" : u"");
    for (UINTN Index = 0; Index < Kids.Count; Index++) {
      PrintNamed(STR_DH_OUTPUT_DRIVER6B, Kids.Handles.Get()[Index], Language);
    }
  }
  // From here on the handle is looked at as a driver, so one without a driver binding is finished.
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, (VOID **)&Binding, gImageHandle,
                                  NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return;
  }
  HandleList Controllers;
  Related(Handle, NULL, RelationDevice | RelationController, Controllers);
  // The children are counted in a pass of their own because the driver's type is printed before
  // the controllers are listed. Two controllers with 0 and 3 children total 3 and give "Bus"; two
  // without children give "Device"; no controllers give "<Unknown>".
  UINTN ChildTotal = 0;
  for (UINTN Index = 0; Index < Controllers.Count; Index++) {
    HandleList Made;
    Related(Handle, Controllers.Handles.Get()[Index], RelationDevice | RelationChildController, Made);
    ChildTotal += Made.Count;
  }
  PoolPtr<CHAR16> Name;
  CHAR16 *Found = NULL;
  if (!EFI_ERROR(DhDriverComponentName(Handle, Language, &Found))) {
    Name.Reset(Found);
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER7, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle),
                  Name.Get() != NULL ? Name.Get() : u"<Unknown>");
  PoolPtr<CHAR16> Image;
  // Name already owns the earlier string, so the pointer is cleared before it is used for the
  // image path.
  Found = NULL;
  if (!EFI_ERROR(DhDriverImagePath(Handle, &Found))) {
    Image.Reset(Found);
  }
  ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER7B, gShellDriver1HiiHandle,
                  Image.Get() != NULL ? Image.Get() : u"<Unknown>");
  ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER8, gShellDriver1HiiHandle, (UINTN)Binding->Version,
                  ChildTotal > 0 ? u"Bus" : (Controllers.Count > 0 ? u"Device" : u"<Unknown>"),
                  Configurable ? u"YES" : u"NO", Diagnosable ? u"YES" : u"NO");
  ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DRIVER9, gShellDriver1HiiHandle, Controllers.Count == 0 ? u"None" : u"");
  for (UINTN Index = 0; Index < Controllers.Count; Index++) {
    EFI_HANDLE Controller = Controllers.Handles.Get()[Index];
    PrintNamed(STR_DH_OUTPUT_DRIVER9B, Controller, Language);
    // The first pass kept only the total, so the children are asked for again and printed under
    // their own controller.
    HandleList Made;
    Related(Handle, Controller, RelationDevice | RelationChildController, Made);
    for (UINTN Child = 0; Child < Made.Count; Child++) {
      PrintNamed(STR_DH_OUTPUT_DRIVER6C, Made.Handles.Get()[Child], Language);
    }
  }
}

// One handle. A handle that went away since it was listed is reported
// with the failing call, and the caller goes on with the next.
VOID DhShowHandle(EFI_HANDLE Handle, const DhOptions &Options, BOOLEAN Multiple) {
  EFI_STATUS Listed = EFI_SUCCESS;
  // The -sfo form prints one record and returns, so -v and -d have no effect on it. Protocols are
  // joined by ";" without addresses or dumps.
  if (Options.Sfo) {
    PoolPtr<CHAR16> Summary(DhProtocolSummary(Handle, Options.Language, u";", FALSE, FALSE, &Listed));
    if (EFI_ERROR(Listed)) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellDriver1HiiHandle, u"dh", u"ProtocolsPerHandle",
                      Listed);
      return;
    }
    // The record's fields are the handle's own values.
    const CHAR16 *DriverName = HandleDbDriverName(Handle, Options.Language);
    // The device path is left out of the name here, since the record carries it separately.
    PoolPtr<CHAR16> ControllerName(Driver1DeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME, Options.Language));
    PoolPtr<CHAR16> Path(DevicePathAsText(HandleDevicePath(Handle), TRUE, TRUE));
    // Missing values are printed as empty strings, so each record keeps the same fields. Multiple
    // only changes the record's name.
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_SFO, gShellDriver1HiiHandle, Multiple ? u"HandlesInfo" : u"HandleInfo",
                    DriverName != NULL ? DriverName : u"", ControllerName.Get() != NULL ? ControllerName.Get() : u"",
                    HandleDbIndexFromHandle(Handle), Path.Get() != NULL ? Path.Get() : u"",
                    Summary.Get() != NULL ? Summary.Get() : u"");
    return;
  }
  // Only a single handle in verbose form gets its entries on separate lines; in a listing they are
  // joined by spaces.
  const CHAR16 *Separator = (!Multiple && Options.Verbose) ? u"\r\n" : u" ";
  PoolPtr<CHAR16> Summary(DhProtocolSummary(Handle, Options.Language, Separator, Options.Verbose, TRUE, &Listed));
  if (EFI_ERROR(Listed)) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_UEFI_FUNC_WARN, gShellDriver1HiiHandle, u"dh", u"ProtocolsPerHandle", Listed);
    return;
  }
  const CHAR16 *Text = Summary.Get() != NULL ? Summary.Get() : u"";
  // Multiple is tested before Verbose, so a listing keeps its row layout even with -v. The verbose
  // text still contains the addresses and dumps.
  if (Multiple) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_ALL_LINE, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle),
                    Text);
  } else if (Options.Verbose) {
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_VERBOSE, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle),
                    Handle, Text);
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_SINGLE, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle), Text);
  }
  // This applies to listings too: with -d each row is followed by the handle's driver details.
  if (Options.DriverInfo) {
    DhDriverModelBlock(Handle, Options.Language);
  }
}

// Lists the handles carrying Guid, or takes no protocol filter when Guid is NULL. The heading
// tells which case applies, using the GUID itself when it has no name. The -sfo form prints no
// heading here.
SHELL_STATUS DhShowAllHandles(const EFI_GUID *Guid, const DhOptions &Options) {
  if (!Options.Sfo) {
    if (Guid == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_HEADER, gShellDriver1HiiHandle);
    } else {
      PoolPtr<CHAR16> Name(HandleDbGuidName(Guid, Options.Language));
      if (Name.Get() != NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_NAME_HEADER, gShellDriver1HiiHandle, Name.Get());
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_GUID_HEADER, gShellDriver1HiiHandle, Guid);
      }
    }
  }
  PoolPtr<EFI_HANDLE> Handles(HandleDbHandlesByProtocol(Guid));
  // The list ends with a NULL handle. A missing list is treated like an empty one and still
  // returns success.
  for (EFI_HANDLE *Each = Handles.Get(); Each != NULL && *Each != NULL; Each++) {
    DhShowHandle(*Each, Options, TRUE);
    // The break is checked after each handle, so the one in progress is always finished.
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// Reads exactly Count characters and does not stop at the end of the string, so the caller must
// know that many are there.
BOOLEAN HexDigits(const CHAR16 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!ShellIsHexDigit(Text[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Expects digits already checked by HexDigits, because other characters would give a meaningless
// value. More than 16 digits would push the first ones out; the longest group read here has 8.
UINT64 HexValue(const CHAR16 *Text, UINTN Count) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 C = Text[Index];
    // Setting bit 0x20 makes a letter lower case, so "B" and "b" both give 11. For "1F" the value
    // goes from 1 to 0x1F, which is 31.
    UINT64 Digit = C <= u'9' ? (UINT64)(C - u'0') : (UINT64)((C | 0x20) - u'a' + 10);
    Value = (Value << 4) | Digit;
  }
  return Value;
}

}  // namespace

// 8-4-4-4-12 hexadecimal digits, nothing more.
EFI_STATUS DhParseGuidText(const CHAR16 *Text, EFI_GUID *Guid) {
  static const UINTN kGroups[] = {8, 4, 4, 4, 12};
  UINTN Offset = 0;
  for (UINTN Group = 0; Group < ARRAY_SIZE(kGroups); Group++) {
    // Looks for the end of the string before HexDigits reads the whole group, so a short text is
    // refused without reading past its terminator.
    for (UINTN Index = 0; Index < kGroups[Group]; Index++) {
      if (Text[Offset + Index] == 0) {
        return EFI_UNSUPPORTED;
      }
    }
    if (!HexDigits(Text + Offset, kGroups[Group])) {
      return EFI_UNSUPPORTED;
    }
    Offset += kGroups[Group];
    // A dash follows each group but the last, at offsets 8, 13, 18 and 23.
    if (Group + 1 < ARRAY_SIZE(kGroups)) {
      if (Text[Offset] != u'-') {
        return EFI_UNSUPPORTED;
      }
      Offset++;
    }
  }
  // The offset is now 36, and anything after the last digit makes the text invalid.
  if (Text[Offset] != 0) {
    return EFI_UNSUPPORTED;
  }
  // *Guid is written only after the whole text has passed. The groups start at offsets 0, 9, 14,
  // 19 and 24. The text 00112233-4455-6677-8899-AABBCCDDEEFF gives Data1 0x00112233, Data2 0x4455
  // and Data3 0x6677, and Data4 holds 88 99 AA to FF in text order.
  Guid->Data1 = (UINT32)HexValue(Text, 8);
  Guid->Data2 = (UINT16)HexValue(Text + 9, 4);
  Guid->Data3 = (UINT16)HexValue(Text + 14, 4);
  Guid->Data4[0] = (UINT8)HexValue(Text + 19, 2);
  Guid->Data4[1] = (UINT8)HexValue(Text + 21, 2);
  // The last six bytes start after the dash at offset 23. Index 5 reads offsets 34 and 35, the
  // final two digits.
  for (UINTN Index = 0; Index < 6; Index++) {
    Guid->Data4[2 + Index] = (UINT8)HexValue(Text + 24 + 2 * Index, 2);
  }
  return EFI_SUCCESS;
}

namespace {

// Translates between protocol names and GUIDs, for the one given with -p or for all known ones. A
// name or GUID that is not found gets a message, but the command still succeeds.
SHELL_STATUS DhDecode(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
  if (ShellArgsHasFlag(Package, u"-p")) {
    const CHAR16 *Value = ShellArgsFlagValue(Package, u"-p");
    if (Value == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    EFI_GUID Guid;
    // The value is tried as a GUID first and taken as a name only when it does not have that form.
    if (!EFI_ERROR(DhParseGuidText(Value, &Guid))) {
      PoolPtr<CHAR16> Name(HandleDbGuidName(&Guid, Language));
      if (Name.Get() != NULL) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DECODE, gShellDriver1HiiHandle, Name.Get(), &Guid);
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_DH_NO_GUID_FOUND, gShellDriver1HiiHandle, &Guid);
      }
    } else {
      EFI_GUID *Found = NULL;
      if (!EFI_ERROR(HandleDbGuidFromName(Value, Language, &Found))) {
        ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DECODE, gShellDriver1HiiHandle, Value, Found);
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_DH_NO_NAME_FOUND, gShellDriver1HiiHandle, Value);
      }
    }
    return SHELL_SUCCESS;
  }
  // The first call passes no buffer and only asks for the count. An answer other than "buffer too
  // small" means there is nothing to list, which is not an error.
  UINTN Count = 0;
  if (HandleDbAllGuids(NULL, &Count) != EFI_BUFFER_TOO_SMALL) {
    return SHELL_SUCCESS;
  }
  PoolPtr<EFI_GUID> Guids((EFI_GUID *)PoolAllocZero(Count * sizeof(EFI_GUID)));
  if (Guids.Get() == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(HandleDbAllGuids(Guids.Get(), &Count))) {
    return SHELL_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolPtr<CHAR16> Name(HandleDbGuidName(&Guids.Get()[Index], Language));
    if (Name.Get() != NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_DH_OUTPUT_DECODE, gShellDriver1HiiHandle, Name.Get(), &Guids.Get()[Index]);
    } else {
      ShellPrintHiiAt(-1, -1, NULL, STR_DH_NO_GUID_FOUND, gShellDriver1HiiHandle, &Guids.Get()[Index]);
    }
  }
  return SHELL_SUCCESS;
}

// Chooses between listing, decoding and showing one handle. The order of the checks matters, since
// -p is allowed without a handle and with decode, but not with a handle.
SHELL_STATUS DhRun(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
  // The count includes the command name, so one word may follow it: a handle or "decode".
  if (ShellArgsPositionalCount(Package) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  DhOptions Options;
  Options.Verbose = ShellArgsHasFlag(Package, u"-v") || ShellArgsHasFlag(Package, u"-verbose");
  Options.Sfo = ShellArgsHasFlag(Package, u"-sfo");
  Options.DriverInfo = ShellArgsHasFlag(Package, u"-d");
  Options.Language = Language;
  const CHAR16 *First = ShellArgsPositional(Package, 1);
  if (First == NULL) {
    if (!ShellArgsHasFlag(Package, u"-p")) {
      return DhShowAllHandles(NULL, Options);
    }
    const CHAR16 *Value = ShellArgsFlagValue(Package, u"-p");
    if (Value == NULL) {
      ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    // Guid may point at Parsed, which therefore has to live until the listing below is done.
    EFI_GUID Parsed;
    const EFI_GUID *Guid = NULL;
    EFI_GUID *Named = NULL;
    if (!EFI_ERROR(DhParseGuidText(Value, &Parsed))) {
      Guid = &Parsed;
    } else if (!EFI_ERROR(HandleDbGuidFromName(Value, Language, &Named))) {
      Guid = Named;
    } else {
      // Unlike decode, a listing by an unknown name fails, because there is no protocol to filter
      // by.
      ShellPrintHiiAt(-1, -1, NULL, STR_DH_NO_NAME_FOUND, gShellDriver1HiiHandle, Value);
      return SHELL_NOT_FOUND;
    }
    return DhShowAllHandles(Guid, Options);
  }
  // This must come before the word is read as a handle, since "decode" is not a handle number.
  if (ShellCommandStriColl(First, u"decode") == 0) {
    return DhDecode(Package, Language);
  }
  // A handle already selects what to show, so a protocol filter beside it is refused.
  if (ShellArgsHasFlag(Package, u"-p")) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = NULL;
  UINT64 Number = 0;
  if (!Driver1RequireHandle(u"dh", Package, 1, &Handle, &Number)) {
    return SHELL_INVALID_PARAMETER;
  }
  DhShowHandle(Handle, Options, FALSE);
  return SHELL_SUCCESS;
}

}  // namespace

// When the helper passes no language, "en-us" is used, so DhRun and the functions below it can
// count on a language being set.
SHELL_STATUS EFIAPI DhCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1LanguageCommand(u"dh", kDhOptions, [](SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
    return DhRun(Package, Language != NULL ? Language : (const CHAR8 *)"en-us");
  });
}
