// devices [-l Lang] [-sfo]
// devtree [-b] [-d] [-l Lang] [DeviceHandle]
// drivers [-l Lang] [-sfo]
#include "Driver1Internal.h"

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>

namespace {

// Prints three views of the handle database: a row for each related device, a tree of controllers,
// and a row for each driver. The handlers at the bottom pair an option table with a Run function,
// which checks its arguments, takes a list of handles and prints as it goes. Lists and strings
// that must be freed are held in PoolPtr, so the early returns release them too. A failed relation
// query counts as no relation, so one bad handle does not end a listing. A break request is looked
// at between handles and ends the command with SHELL_ABORTED.
const SHELL_OPTION_SPEC kDevicesOptions[] = {{u"-sfo", OptionFlag}, {u"-l", OptionValue}, {NULL, OptionKindEnd}};
// The NULL entry ends a table, as no count goes with it. The value of -l is fetched by
// Driver1Language.
const SHELL_OPTION_SPEC kDevtreeOptions[] = {{u"-d", OptionFlag}, {u"-l", OptionValue}, {NULL, OptionKindEnd}};
const SHELL_OPTION_SPEC kDriversOptions[] = {{u"-sfo", OptionFlag}, {u"-l", OptionValue}, {NULL, OptionKindEnd}};

// Passes NULL for the list, so only the count comes back and there is nothing to free. A NULL
// Driver or Controller leaves that side of the relation open.
UINTN RelatedCount(EFI_HANDLE Driver, EFI_HANDLE Controller, UINT64 Mask) {
  UINTN Count = 0;
  if (EFI_ERROR(HandleDbRelatedHandles(Driver, Controller, Mask, &Count, NULL))) {
    return 0;
  }
  return Count;
}

UINTN ChildCount(EFI_HANDLE Controller) {
  UINTN Count = 0;
  if (EFI_ERROR(HandleDbChildControllers(Controller, &Count, NULL))) {
    return 0;
  }
  return Count;
}

// Allows both sources of a name; devtree -d narrows this to the device path alone.
constexpr UINT32 kNameFlags = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;

SHELL_STATUS DevicesRun(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
  // The command name is itself positional 0, so a count of 1 means no arguments.
  if (ShellArgsPositionalCount(Package) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"devices");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ShellArgsHasFlag(Package, u"-sfo");
  if (Sfo) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_SFO_HEADER, gShellDriver1HiiHandle, u"devices");
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_DEVICES_HEADER_LINES, gShellDriver1HiiHandle);
  }
  PoolPtr<EFI_HANDLE> Handles(HandleDbHandlesByProtocol(NULL));
  // The list ends with a NULL handle. If there is no list at all, the loop is skipped and only the
  // header appears.
  for (EFI_HANDLE *Each = Handles.Get(); Each != NULL && *Each != NULL; Each++) {
    PoolPtr<CHAR16> Name(Driver1DeviceName(*Each, kNameFlags, Language));
    UINTN Parents = RelatedCount(NULL, *Each, RelationParentController);
    UINTN Children = ChildCount(*Each);
    UINTN DriverCount = 0;
    EFI_HANDLE *DriverList = NULL;
    if (EFI_ERROR(HandleDbRelatedHandles(NULL, *Each, RelationDriverBinding | RelationDeviceDriver, &DriverCount,
                                         &DriverList))) {
      // Cleared so that the loop below does not run and PoolPtr has nothing to free.
      DriverCount = 0;
      DriverList = NULL;
    }
    PoolPtr<EFI_HANDLE> Drivers(DriverList);
    // Parents are tested first, so a handle with no parent and three children is R, not B. With a
    // parent, having children makes it B and having none makes it D.
    CHAR16 Type = Parents == 0 ? u'R' : (Children > 0 ? u'B' : u'D');
    BOOLEAN Configurable = FALSE, Diagnosable = FALSE;
    // One driver with the protocol is enough to set a flag for the device. Either version of the
    // diagnostics protocol counts.
    for (UINTN Index = 0; Index < DriverCount; Index++) {
      Configurable |= Driver1HandleHas(DriverList[Index], &gEfiDriverConfigurationProtocolGuid);
      Diagnosable |= Driver1HandleHas(DriverList[Index], &gEfiDriverDiagnosticsProtocolGuid) ||
                     Driver1HandleHas(DriverList[Index], &gEfiDriverDiagnostics2ProtocolGuid);
    }
    // A handle with no parent, driver or child is not listed, even when it has a name.
    if (Name.Get() != NULL && (Parents != 0 || DriverCount != 0 || Children != 0)) {
      UINTN Number = HandleDbIndexFromHandle(*Each);
      if (Sfo) {
        // Through the record writer: a name holding '^' or '"' must survive parse.
        SHELL_SFO_RECORD Record;
        // Fields are positional, so their order here is the format a reader of the output depends
        // on. The handle number is hexadecimal and the counts are decimal.
        ShellSfoBegin(&Record, u"DevicesInfo");
        ShellSfoAddFieldFormat(&Record, u"%x", Number);
        ShellSfoAddFieldFormat(&Record, u"%c", Type);
        ShellSfoAddFieldFormat(&Record, u"%c", Configurable ? u'Y' : u'N');
        ShellSfoAddFieldFormat(&Record, u"%c", Diagnosable ? u'Y' : u'N');
        ShellSfoAddFieldFormat(&Record, u"%d", Parents);
        ShellSfoAddFieldFormat(&Record, u"%d", DriverCount);
        ShellSfoAddFieldFormat(&Record, u"%d", Children);
        ShellSfoAddField(&Record, Name.Get());
        ShellSfoEnd(&Record);
      } else {
        ShellPrintHiiAt(-1, -1, NULL, STR_DEVICES_ITEM_LINE, gShellDriver1HiiHandle, Number, Type,
                        Configurable ? u'X' : u'-', Diagnosable ? u'X' : u'-', Parents, DriverCount, Children,
                        Name.Get());
      }
    }
    // Checked after the row is out, so a break never leaves half a row.
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// Prints a handle and then, depth first, its children. SHELL_ABORTED passes up through every
// level, so a break deep in the tree stops the whole walk.
SHELL_STATUS DevtreePrintNode(EFI_HANDLE Handle, UINTN Indent, BOOLEAN ByDevicePath, const CHAR8 *Language) {
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  // Driver and image handles are left out together with anything below them. Returning success
  // lets the caller go on with the next sibling. A handle named on the command line is treated the
  // same way.
  if (Driver1HandleHas(Handle, &gEfiDriverBindingProtocolGuid) ||
      Driver1HandleHas(Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  PoolPtr<CHAR16> Name(Driver1DeviceName(Handle, ByDevicePath ? EFI_DEVICE_NAME_USE_DEVICE_PATH : kNameFlags, Language));
  // Indent blanks, one more, then the line.
  ShellPrintAt(-1, -1, u"%*s ", Indent, u"");
  ShellPrintHiiAt(-1, -1, NULL, STR_DEVTREE_OUTPUT, gShellDriver1HiiHandle, HandleDbIndexFromHandle(Handle),
                  Name.Get() != NULL ? Name.Get() : u"Unknown");
  UINTN Count = 0;
  EFI_HANDLE *List = NULL;
  // A failed query makes the handle a leaf; its own line is already printed, so this is no error.
  if (EFI_ERROR(HandleDbChildControllers(Handle, &Count, &List))) {
    return SHELL_SUCCESS;
  }
  PoolPtr<EFI_HANDLE> Children(List);
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < Count && Status == SHELL_SUCCESS; Index++) {
    // Two more columns a level: a root starts after 1 blank, its child after 3 and its grandchild
    // after 5.
    Status = DevtreePrintNode(List[Index], Indent + 2, ByDevicePath, Language);
  }
  return Status;
}

SHELL_STATUS DevtreeRun(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
  if (ShellArgsPositionalCount(Package) > 2) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"devtree");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN ByDevicePath = ShellArgsHasFlag(Package, u"-d");
  // With a handle given, the tree starts there, even if that handle has parents of its own.
  if (ShellArgsPositionalCount(Package) == 2) {
    EFI_HANDLE Handle = NULL;
    UINT64 Number = 0;
    if (!Driver1RequireHandle(u"devtree", Package, 1, &Handle, &Number)) {
      return SHELL_INVALID_PARAMETER;
    }
    return DevtreePrintNode(Handle, 0, ByDevicePath, Language);
  }
  // The roots are taken from the live handles: handle numbers are never
  // given again, so a handle that went away leaves a gap in them that must
  // not hide the roots numbered after it.
  PoolPtr<EFI_HANDLE> Handles(HandleDbHandlesByProtocol(&gEfiDevicePathProtocolGuid));
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (EFI_HANDLE *Each = Handles.Get(); Each != NULL && *Each != NULL; Each++) {
    // A handle with a parent is printed below that parent, so starting from it here as well would
    // show it twice.
    if (RelatedCount(NULL, *Each, RelationParentController) != 0) {
      continue;
    }
    Status = DevtreePrintNode(*Each, 0, ByDevicePath, Language);
    if (Status == SHELL_ABORTED) {
      break;
    }
  }
  return Status;
}

// The user-interface section of firmware file File in the volume on
// Device, as a terminated pool string; NULL when there is none.
CHAR16 *VolumeFileUiName(EFI_HANDLE Device, const EFI_GUID *File) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
  // Device comes from the loaded image and may be NULL, which must not reach HandleProtocol.
  if (Device == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Device, (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Volume))) {
    return NULL;
  }
  // NULL on entry asks ReadSection to allocate the buffer from pool; the caller then has to free
  // it.
  VOID *Buffer = NULL;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Authentication)) ||
      Buffer == NULL) {
    return NULL;
  }
  // Takes over the buffer at once, so it is freed on return whether or not the copy below can be
  // allocated.
  PoolPtr<CHAR16> Section((CHAR16 *)Buffer);
  // The section's size bounds the name; a missing terminator is supplied.
  UINTN Length = StrnLenS(Section.Get(), Size / sizeof(CHAR16));
  // The extra zeroed character is the terminator. A 10-byte section without one gives Length 5 and
  // a 6-character allocation. If the allocation fails, the caller sees the same NULL as for a file
  // without a name.
  CHAR16 *Name = (CHAR16 *)PoolAllocZero((Length + 1) * sizeof(CHAR16));
  if (Name != NULL) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Name[Index] = Section.Get()[Index];
    }
  }
  return Name;
}

// The name of the image whose loaded image protocol is on Handle: the
// user-interface section of the first firmware-volume file of its path
// that has one, else the text of its file path (display-only, with
// shortcuts); NULL when there is none.
CHAR16 *ImageNameOf(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  // DriversRun passes NULL when it could not read the driver's binding, so that case ends here
  // quietly.
  if (Handle == NULL ||
      EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->FilePath == NULL) {
    return NULL;
  }
  // The path is the firmware's; each step is bounded by its node length.
  const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath;
  // A node shorter than its 4-byte header ends the walk: stepping by a length of zero would stay
  // on the same node forever.
  while (!IsDevicePathEnd(Node) && DevicePathNodeLen(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const EFI_GUID *File = FvFileNodeNameGuid(Node);
    if (File != NULL) {
      CHAR16 *Name = VolumeFileUiName(Loaded->DeviceHandle, File);
      // A file without a name does not end the search; a later node of the path may still give
      // one.
      if (Name != NULL) {
        return Name;
      }
    }
    Node = StepDevicePathNode(Node);
  }
  return DevicePathAsText(Loaded->FilePath, TRUE, TRUE);
}

// The image's whole path (its device's path joined with its file path) as
// a shell path, else as device-path text; NULL when there is none.
CHAR16 *ImagePathOf(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    return NULL;
  }
  // The join is a new allocation, freed here, while the two paths it is made from stay with their
  // owners.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Whole(DevicePathJoin(HandleDevicePath(Loaded->DeviceHandle), Loaded->FilePath));
  if (Whole.Get() == NULL) {
    return NULL;
  }
  // Without the shell protocol, or when the shell has no path for this device path, the text form
  // below is used. Either way the caller owns the string.
  if (gEfiShellProtocol != NULL) {
    CHAR16 *Path = gEfiShellProtocol->GetFilePathFromDevicePath(Whole.Get());
    if (Path != NULL) {
      return Path;
    }
  }
  return DevicePathAsText(Whole.Get(), TRUE, TRUE);
}

SHELL_STATUS DriversRun(SHELL_ARG_PACKAGE *Package, const CHAR8 *Language) {
  if (ShellArgsPositionalCount(Package) > 1) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_TOO_MANY, gShellDriver1HiiHandle, u"drivers");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ShellArgsHasFlag(Package, u"-sfo");
  if (Sfo) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_SFO_HEADER, gShellDriver1HiiHandle, u"drivers");
  } else {
    ShellPrintHiiAt(-1, -1, NULL, STR_DRIVERS_HEADER_LINES, gShellDriver1HiiHandle);
  }
  PoolPtr<EFI_HANDLE> Handles(HandleDbHandlesByProtocol(&gEfiDriverBindingProtocolGuid));
  for (EFI_HANDLE *Each = Handles.Get(); Each != NULL && *Each != NULL; Each++) {
    UINTN Devices = 0;
    EFI_HANDLE *ControllerList = NULL;
    // Asks from the driver's side: Controller is NULL, so the answer is the controllers this
    // driver manages.
    if (EFI_ERROR(
            HandleDbRelatedHandles(*Each, NULL, RelationDevice | RelationController, &Devices, &ControllerList))) {
      Devices = 0;
      ControllerList = NULL;
    }
    PoolPtr<EFI_HANDLE> Controllers(ControllerList);
    UINTN Children = 0;
    for (UINTN Index = 0; Index < Devices; Index++) {
      // Children are counted for each controller and added up, so controllers with 3 and 0
      // children give 3.
      Children += RelatedCount(*Each, ControllerList[Index], RelationDevice | RelationChildController);
    }
    EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
    // Shown as the version if the binding cannot be opened; ImageHandle then stays NULL.
    UINT32 Version = 0xFFFFFFFF;
    EFI_HANDLE ImageHandle = NULL;
    // A GET_PROTOCOL open needs no matching CloseProtocol.
    if (!EFI_ERROR(gBS->OpenProtocol(*Each, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, (VOID **)&Binding, gImageHandle,
                                     NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Version = Binding->Version;
      ImageHandle = Binding->ImageHandle;
    }
    BOOLEAN Configurable = Driver1HandleHas(*Each, &gEfiDriverConfigurationProtocolGuid);
    BOOLEAN Diagnosable = Driver1HandleHas(*Each, &gEfiDriverDiagnostics2ProtocolGuid) ||
                          Driver1HandleHas(*Each, &gEfiDriverDiagnosticsProtocolGuid);
    // Not held in a PoolPtr, unlike the names made by the functions above: this string is not
    // freed here.
    const CHAR16 *DriverName = HandleDbDriverName(*Each, Language);
    // Children outrank devices: a driver with 2 devices and 3 children is B, with 2 devices and no
    // children D, and with neither it is "?".
    CHAR16 Type = Children > 0 ? u'B' : (Devices > 0 ? u'D' : u'?');
    UINTN Number = HandleDbIndexFromHandle(*Each);
    if (Sfo) {
      PoolPtr<CHAR16> ImagePath(ImagePathOf(*Each));
      SHELL_SFO_RECORD Record;
      ShellSfoBegin(&Record, u"DriversInfo");
      ShellSfoAddFieldFormat(&Record, u"%x", Number);
      ShellSfoAddFieldFormat(&Record, u"%x", Version);
      ShellSfoAddFieldFormat(&Record, u"%c", Type);
      ShellSfoAddFieldFormat(&Record, u"%c", Configurable ? u'Y' : u'N');
      ShellSfoAddFieldFormat(&Record, u"%c", Diagnosable ? u'Y' : u'N');
      ShellSfoAddFieldFormat(&Record, u"%d", Devices);
      ShellSfoAddFieldFormat(&Record, u"%d", Children);
      ShellSfoAddField(&Record, DriverName);
      ShellSfoAddField(&Record, ImagePath.Get());
      ShellSfoEnd(&Record);
    } else {
      PoolPtr<CHAR16> ImageName(ImageNameOf(ImageHandle));
      // Zero counts show as "-".
      CHAR16 DeviceText[24] = u"-";
      CHAR16 ChildText[24] = u"-";
      if (Devices != 0) {
        // The buffer size is given in bytes. Its 24 characters have room for the 20 digits of the
        // largest 64-bit count.
        WideBufPrint(DeviceText, sizeof(DeviceText), u"%d", Devices);
      }
      if (Children != 0) {
        WideBufPrint(ChildText, sizeof(ChildText), u"%d", Children);
      }
      // The name column holds 35 characters.
      CHAR16 Shown[36] = {};
      if (DriverName != NULL) {
        // Stops at 35 of the 36 zeroed characters, so the last one remains as terminator however
        // long the name is. A NULL name leaves the column empty.
        for (UINTN Index = 0; Index < 35 && DriverName[Index] != 0; Index++) {
          Shown[Index] = DriverName[Index];
        }
      }
      ShellPrintHiiAt(-1, -1, NULL, STR_DRIVERS_ITEM_LINE, gShellDriver1HiiHandle, Number, Version, Type,
                      Configurable ? u'X' : u'-', Diagnosable ? u'X' : u'-', DeviceText, ChildText, Shown,
                      ImageName.Get() != NULL ? ImageName.Get() : u"");
    }
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Turns the value of -l into an 8-bit string owned by *Language. Without -l it returns TRUE and
// leaves *Language as it was. *Status is written only when FALSE is returned, so callers should
// read it only then.
BOOLEAN Driver1Language(const CHAR16 *CommandName, const SHELL_ARG_PACKAGE *Package, PoolPtr<CHAR8> *Language,
                        SHELL_STATUS *Status) {
  if (!ShellArgsHasFlag(Package, u"-l")) {
    return TRUE;
  }
  const CHAR16 *Value = ShellArgsFlagValue(Package, u"-l");
  // The flag was given as the last word or otherwise without a value, which is an error rather
  // than a request for the default.
  if (Value == NULL) {
    ShellPrintHiiAt(-1, -1, NULL, STR_GEN_NO_VALUE, gShellDriver1HiiHandle, CommandName, u"-l");
    *Status = SHELL_INVALID_PARAMETER;
    return FALSE;
  }
  UINTN Length = StrLen(Value);
  // One byte a character and a zero at the end: "en-US" takes 6 bytes.
  Language->Reset((CHAR8 *)PoolAllocZero(Length + 1));
  if (Language->Get() == NULL) {
    *Status = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // Keeps only the low byte, which is enough for language codes, as they are ASCII.
    Language->Get()[Index] = (CHAR8)Value[Index];
  }
  return TRUE;
}

// This handler and the two after it differ only in name, option table and Run function; neither of
// the UEFI entry parameters is used.
SHELL_STATUS EFIAPI DevicesCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1LanguageCommand(u"devices", kDevicesOptions, DevicesRun);
}
SHELL_STATUS EFIAPI DevtreeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1LanguageCommand(u"devtree", kDevtreeOptions, DevtreeRun);
}
SHELL_STATUS EFIAPI DriversCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return Driver1LanguageCommand(u"drivers", kDriversOptions, DriversRun);
}
