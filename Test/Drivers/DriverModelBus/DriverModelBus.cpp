// A bus driver for the driver-model tests. Its entry makes one root
// controller (a vendor hardware node and the root protocol) and installs a
// driver binding that, started on it, makes two children Ctrl(0) and
// Ctrl(1), each opening the root by child controller, as a real bus
// driver's children do. A remaining path of one Ctrl(N) node makes only
// that child. It names itself in English and French through component
// name 2 and component name, and runs diagnostics through driver
// diagnostics 2 and driver diagnostics: the result depends on the mode
// (standard passes, extended reports a device error, manufacturing is not
// supported), so every path of a caller shows.
//
// Its image is said to come from a firmware volume whose file has a
// user-interface section "DriverModelBus": the image handle carries that
// volume (firmware volume 2, reading that one section), and is its
// loaded image's device.
//
// Its first start also makes a short-lived root (a vendor device path
// and a private protocol) that goes away the first time anyone asks for the root's name in
// British English: a caller that lists handles and names them meets a
// handle that vanished under it.
#include "DriverModelTest.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

namespace {

// Sizes the child arrays and bounds the number in a Ctrl(N) node: with 2, N may be 0 or 1. Raising
// it also means adding names to both tables in ControllerName, because array entries without an
// initializer are null pointers.
constexpr UINT32 kChildCount = 2;

struct RootPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

// Installed by address as the root's device path, so it has to stay in place while the root
// exists. MakeChild also uses its vendor node as the prefix of the children's paths.
RootPath gRootPath;
DRIVER_MODEL_TEST_ROOT_PROTOCOL gRoot = {0x544F4F52};
EFI_HANDLE gRootHandle = NULL;
// A slot is NULL while its child does not exist. BusSupported, MakeChild, BusStop and
// ControllerName rely on that, so a slot is filled last when a child is made and cleared last when
// it is removed.
EFI_HANDLE gChildren[kChildCount];
// The pool copies installed as the children's device paths. They are kept here because
// uninstalling needs the same pointer that was installed, and BusStop frees them afterwards.
EFI_DEVICE_PATH_PROTOCOL *gChildPaths[kChildCount];
EFI_GUID gVanishingProtocolGuid = {0x5C1C8F4E, 0x2B7A, 0x4F0E, {0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x25}};
UINT32 gVanishing = 0x4E534156;
EFI_HANDLE gVanishingHandle = NULL;
// Stays TRUE after the short-lived handle is gone, so a later start does not make it again. The
// handle variable alone could not tell "not made yet" from "already removed".
BOOLEAN gVanishingMade = FALSE;
RootPath gVanishingPath;
DRIVER_MODEL_TEST_CHILD_PROTOCOL gChildProtocols[kChildCount];

// Checks the path first, then probes the root protocol with the same kind of open that BusStart
// uses. NULL asks for both children and an end node for none, so neither needs a number check.
EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                               EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (Remaining != NULL && !IsDevicePathEnd(Remaining)) {
    // The type, subtype and length are tested before the number is read, so a shorter or foreign
    // node is never read as a controller node. Ctrl(1) passes, while Ctrl(2) fails against a count
    // of 2 and gives EFI_UNSUPPORTED.
    if (DevicePathType(Remaining) != HARDWARE_DEVICE_PATH || DevicePathSubType(Remaining) != HW_CONTROLLER_DP ||
        DevicePathNodeLen(Remaining) != sizeof(DRIVER_MODEL_CONTROLLER_NODE) ||
        ((const DRIVER_MODEL_CONTROLLER_NODE *)Remaining)->ControllerNumber >= kChildCount) {
      return EFI_UNSUPPORTED;
    }
  }
  VOID *Root = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, &Root,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A by-driver open answers EFI_ALREADY_STARTED when this same driver holds the protocol. With
  // child 0 made and child 1 not, Ctrl(1) gives EFI_SUCCESS and Ctrl(0) gives EFI_ALREADY_STARTED.
  // A NULL or end path falls through and returns the open's own status.
  if (Status == EFI_ALREADY_STARTED && Remaining != NULL && !IsDevicePathEnd(Remaining)) {
    // Started already: a path to a child not made yet is still work for
    // it, as a real bus driver takes paths one child at a time.
    UINT32 Number = ((const DRIVER_MODEL_CONTROLLER_NODE *)Remaining)->ControllerNumber;
    return gChildren[Number] == NULL ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Reached only when the open above succeeded, so this undoes the probe and leaves the root free
  // for BusStart. Closing after EFI_ALREADY_STARTED would instead drop the open that a running
  // driver holds.
  gBS->CloseProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Number indexes the arrays unchecked, so the caller must keep it below kChildCount. The child is
// recorded only once its handle exists, and a failure before that leaves the slot NULL for another
// try.
EFI_STATUS MakeChild(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINT32 Number) {
  // Asking for an existing child succeeds without change, so BusStart can go over both numbers
  // when one is already there.
  if (gChildren[Number] != NULL) {
    return EFI_SUCCESS;
  }
  DRIVER_MODEL_CONTROLLER_NODE Node = {};
  Node.Header.Type = HARDWARE_DEVICE_PATH;
  Node.Header.SubType = HW_CONTROLLER_DP;
  SetDevicePathNodeLen(&Node, sizeof(Node));
  Node.ControllerNumber = Number;
  // Builds a new path from the root's vendor node plus this node, leaving gRootPath unchanged. The
  // result belongs to this function until the install succeeds, hence the free on the failure
  // path.
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathAddNode(&gRootPath.Vendor.Header, &Node.Header);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  gChildProtocols[Number].Number = Number;
  // A NULL handle makes the install create a new one and return it in Child. Both protocols go on
  // in one call, so a failure leaves no half-made child.
  EFI_HANDLE Child = NULL;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Child, (EFI_GUID *)&gEfiDevicePathProtocolGuid, Path,
                                                             (EFI_GUID *)&gDriverModelTestChildProtocolGuid,
                                                             &gChildProtocols[Number], NULL);
  if (EFI_ERROR(Status)) {
    PoolFree(Path);
    return Status;
  }
  VOID *Root = NULL;
  // Records the child as a user of the root, which is how the firmware knows the parent and child
  // relation and which handles to pass to BusStop. It must follow the install, because the open
  // names the child's handle.
  gBS->OpenProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, &Root, This->DriverBindingHandle, Child,
                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  gChildren[Number] = Child;
  gChildPaths[Number] = Path;
  return EFI_SUCCESS;
}

// Holds the root by driver, then makes the children the path asks for: NULL for both, Ctrl(N) for
// one, an end node for none. The two opens last until BusStop is called with no children.
EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  VOID *Root = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, &Root,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // An already started root is accepted here, because BusSupported lets a second start through to
  // add a child not made yet.
  if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
    return Status;
  }
  // The root's device path too, as a bus that builds its children's paths
  // on it holds it.
  VOID *Path = NULL;
  // On a later start this driver already has the path open. The result is not needed, since
  // MakeChild builds from gRootPath and not from Path.
  gBS->OpenProtocol(Controller, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &Path, This->DriverBindingHandle, Controller,
                    EFI_OPEN_PROTOCOL_BY_DRIVER);
  // An end node starts the controller without children. It returns before the short-lived root is
  // made, so that waits for a start that gets further.
  if (Remaining != NULL && IsDevicePathEnd(Remaining)) {
    return EFI_SUCCESS;
  }
  if (Remaining != NULL) {
    // The number is taken without a check because BusSupported has to accept the same path first.
    // MakeChild's result replaces an EFI_ALREADY_STARTED left by the open, so adding a second
    // child reports success.
    Status = MakeChild(This, Controller, ((const DRIVER_MODEL_CONTROLLER_NODE *)Remaining)->ControllerNumber);
  } else {
    // The status test stops at the first child that fails. It also means that EFI_ALREADY_STARTED
    // from the open skips the loop and is returned as it is.
    for (UINT32 Number = 0; Number < kChildCount && !EFI_ERROR(Status); Number++) {
      Status = MakeChild(This, Controller, Number);
    }
  }
  if (!EFI_ERROR(Status) && !gVanishingMade) {
    // Set before the install, so there is one attempt however it ends. If the install fails,
    // gVanishingHandle stays NULL and ControllerName has nothing to remove.
    gVanishingMade = TRUE;
    gVanishingPath.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
    gVanishingPath.Vendor.Header.SubType = HW_VENDOR_DP;
    SetDevicePathNodeLen(&gVanishingPath.Vendor, sizeof(gVanishingPath.Vendor));
    gVanishingPath.Vendor.Guid = gVanishingProtocolGuid;
    MakeDevicePathEndNode(&gVanishingPath.End);
    gBS->InstallMultipleProtocolInterfaces(&gVanishingHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &gVanishingPath,
                                           &gVanishingProtocolGuid, &gVanishing, NULL);
  }
  return Status;
}

// Works in two phases, as the driver binding protocol calls it: first with the child handles to
// destroy, then with a count of 0 to let go of the controller itself.
EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN ChildCount,
                          EFI_HANDLE *Children) {
  // Undoes BusStart's two opens. The root protocol's close gives the result, since that open is
  // what marks the controller as managed.
  if (ChildCount == 0) {
    gBS->CloseProtocol(Controller, (EFI_GUID *)&gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
    return gBS->CloseProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, This->DriverBindingHandle,
                              Controller);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < ChildCount; Index++) {
    for (UINT32 Number = 0; Number < kChildCount; Number++) {
      // Finds the slot by handle. For a list holding just child 1, slot 0 is skipped and slot 1
      // torn down. A handle that matches no slot is passed over and does not change the result.
      if (gChildren[Number] != Children[Index]) {
        continue;
      }
      // Has to come before the uninstall: removing a handle's last protocol destroys the handle,
      // and the close could then no longer name it.
      gBS->CloseProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, This->DriverBindingHandle,
                         Children[Index]);
      EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
          Children[Index], (EFI_GUID *)&gEfiDevicePathProtocolGuid, gChildPaths[Number],
          (EFI_GUID *)&gDriverModelTestChildProtocolGuid, &gChildProtocols[Number], NULL);
      if (EFI_ERROR(Status)) {
        // Still in use: keep the child open by it, as it was.
        VOID *Root = NULL;
        gBS->OpenProtocol(Controller, (EFI_GUID *)&gDriverModelTestRootProtocolGuid, &Root, This->DriverBindingHandle,
                          Children[Index], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        // Remembered instead of returned at once, so the remaining children in the list are still
        // handled. The slot keeps its handle and path, which lets a later stop try again.
        Result = EFI_DEVICE_ERROR;
      } else {
        // Freed only after the uninstall, because until then the handle database points at this
        // memory.
        PoolFree(gChildPaths[Number]);
        gChildren[Number] = NULL;
        gChildPaths[Number] = NULL;
      }
    }
  }
  return Result;
}

// The handle fields stay NULL until the entry point fills them in. 0x10 is the version, which
// ranks drivers competing for the same controller; the device drivers bind to the child protocol,
// so they do not compete with this one.
EFI_DRIVER_BINDING_PROTOCOL gBinding = {BusSupported, BusStart, BusStop, 0x10, NULL, NULL};

// Names, in English and French, through both name protocols.
CHAR8 kRfcLanguages[] = "en-US;fr-FR;en-GB";
// Three-letter codes run together without a separator, the older protocols' form, so "engfra" is
// "eng" and "fra". A caller passes one code, not the whole list.
CHAR8 kIsoLanguages[] = "engfra";

// Iso selects the code form of the protocol that was called. The comparison is exact: "fr" does
// not match "fr-FR", and "fra" is refused when Iso is false.
bool IsFrench(const CHAR8 *Language, bool Iso) {
  return DriverModelSameText(Language, Iso ? (const CHAR8 *)"fra" : (const CHAR8 *)"fr-FR");
}
bool IsEnglish(const CHAR8 *Language, bool Iso) {
  return DriverModelSameText(Language, Iso ? (const CHAR8 *)"eng" : (const CHAR8 *)"en-US");
}

// Shared by both name protocols. The names are literals, so the caller gets a pointer it must not
// free or change. On an error *Name is left untouched.
EFI_STATUS DriverName(const CHAR8 *Language, bool Iso, CHAR16 **Name) {
  if (Language == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsEnglish(Language, Iso)) {
    *Name = (CHAR16 *)u"Driver Model Test Bus";
  } else if (IsFrench(Language, Iso)) {
    *Name = (CHAR16 *)u"Bus de test du modele de pilotes";
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Names the root when Child is NULL, otherwise one of its children. The arguments, the controller
// and the language are all checked before the short-lived root is removed, so a refused request
// has no side effect.
EFI_STATUS ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language, bool Iso, CHAR16 **Name) {
  if (Language == NULL || Name == NULL || Controller == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Controller != gRootHandle) {
    return EFI_UNSUPPORTED;
  }
  bool French = IsFrench(Language, Iso);
  // British English exists only in the "en-GB" form, so a call through the older protocol never
  // removes the short-lived root. It gets the same names as American English.
  bool British = !Iso && DriverModelSameText(Language, "en-GB");
  if (!French && !British && !IsEnglish(Language, Iso)) {
    return EFI_UNSUPPORTED;
  }
  if (British && Child == NULL && gVanishingHandle != NULL) {
    // These two protocols are all that was installed on the handle, so removing both makes the
    // handle itself disappear. The interface pointers must be the ones BusStart installed.
    gBS->UninstallMultipleProtocolInterfaces(gVanishingHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &gVanishingPath,
                                             &gVanishingProtocolGuid, &gVanishing, NULL);
    // Makes the removal happen once; later British requests just return the name.
    gVanishingHandle = NULL;
  }
  if (Child == NULL) {
    *Name = (CHAR16 *)(French ? u"Racine de test" : u"Test Root Controller");
    return EFI_SUCCESS;
  }
  // A child removed by BusStop has a NULL slot and so no longer matches, which gives
  // EFI_UNSUPPORTED.
  for (UINT32 Number = 0; Number < kChildCount; Number++) {
    if (gChildren[Number] == Child) {
      static const CHAR16 *const kEnglish[kChildCount] = {u"Test Child 0", u"Test Child 1"};
      // The second name contains real quote characters and a caret, so whoever writes it into
      // quoted or escaped text has to handle them.
      static const CHAR16 *const kFrench[kChildCount] = {u"Enfant de test 0", u"Enfant de test \"1\" ^"};
      *Name = (CHAR16 *)(French ? kFrench[Number] : kEnglish[Number]);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Name2Driver(EFI_COMPONENT_NAME2_PROTOCOL *, CHAR8 *Language, CHAR16 **Name) {
  return DriverName(Language, false, Name);
}
EFI_STATUS EFIAPI Name2Controller(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(Controller, Child, Language, false, Name);
}
// Differs from the name 2 form only in passing true for Iso, so it takes "eng" and "fra" and
// refuses "en-US".
EFI_STATUS EFIAPI Name1Driver(EFI_COMPONENT_NAME2_PROTOCOL *, CHAR8 *Language, CHAR16 **Name) {
  return DriverName(Language, true, Name);
}
EFI_STATUS EFIAPI Name1Controller(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(Controller, Child, Language, true, Name);
}

EFI_COMPONENT_NAME2_PROTOCOL gName2 = {Name2Driver, Name2Controller, kRfcLanguages};
EFI_COMPONENT_NAME_PROTOCOL gName1 = {Name1Driver, Name1Controller, kIsoLanguages};

// Diagnostics: the mode decides the result, the language only which
// protocol answered (its first letter is put in the text).
EFI_STATUS RunDiagnostics(EFI_HANDLE Controller, EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8 *Language, bool Iso,
                          EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer) {
  if (Controller == NULL || Language == NULL || ErrorType == NULL || BufferSize == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the outputs are written, so a refused language leaves the caller's variables as
  // they were.
  if (!IsEnglish(Language, Iso) && !IsFrench(Language, Iso)) {
    return EFI_UNSUPPORTED;
  }
  *ErrorType = NULL;
  *BufferSize = 0;
  *Buffer = NULL;
  static const CHAR16 kText[] = u"diagnostics ran";
  // The size counts the terminator: 15 characters and the null make 16 CHAR16, or 32 bytes. The
  // copy comes from pool, and the caller frees it. If the allocation fails, the buffer stays NULL
  // with size 0 and the status is unaffected.
  CHAR16 *Text = (CHAR16 *)PoolAllocCopy(sizeof(kText), kText);
  if (Text != NULL) {
    *Buffer = Text;
    *BufferSize = sizeof(kText);
  }
  // The text is already in place here, so a caller gets a buffer to free with the error results
  // too, not just with success.
  switch (Type) {
    case EfiDriverDiagnosticTypeStandard:
      return EFI_SUCCESS;
    case EfiDriverDiagnosticTypeExtended:
      return EFI_DEVICE_ERROR;
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS EFIAPI Diag2Run(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE,
                           EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
                           CHAR16 **Buffer) {
  return RunDiagnostics(Controller, Type, Language, false, ErrorType, BufferSize, Buffer);
}
// The ISO form answers extended diagnostics with success, so a caller's
// choice of protocol shows in the status it reports.
EFI_STATUS EFIAPI Diag1Run(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *, EFI_HANDLE Controller, EFI_HANDLE,
                           EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
                           CHAR16 **Buffer) {
  EFI_STATUS Status = RunDiagnostics(Controller, Type, Language, true, ErrorType, BufferSize, Buffer);
  // Just the device error of a finished extended run is turned into success. A bad argument or
  // unknown language in extended mode keeps its own error.
  return Type == EfiDriverDiagnosticTypeExtended && Status == EFI_DEVICE_ERROR ? EFI_SUCCESS : Status;
}

EFI_DRIVER_DIAGNOSTICS2_PROTOCOL gDiag2 = {Diag2Run, kRfcLanguages};
EFI_DRIVER_DIAGNOSTICS_PROTOCOL gDiag1 = {Diag1Run, kIsoLanguages};

// Ties the image to its name: the entry point puts this GUID in the image's file path, and
// VolumeReadSection answers for the same GUID.
constexpr EFI_GUID kBusFileGuid = {0x5C1C8F4E, 0x2B7A, 0x4F0E, {0x9D, 0x31, 0x6A, 0x44, 0x0B, 0x8E, 0x71, 0x30}};

EFI_STATUS EFIAPI VolumeGetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *Attributes) {
  if (Attributes == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI VolumeSetAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI VolumeReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, VOID **, UINTN *,
                                 EFI_FV_FILETYPE *, EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_NOT_FOUND;
}
// Only the user-interface section of the bus driver's own file.
EFI_STATUS EFIAPI VolumeReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *NameGuid,
                                    EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                    UINT32 *Authentication) {
  if (NameGuid == NULL || Buffer == NULL || Size == NULL || Authentication == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // One section exists: instance 0 of the user-interface type in this driver's file. Instance 1,
  // or another file's GUID, gives EFI_NOT_FOUND.
  if (MemCompare(NameGuid, &kBusFileGuid, sizeof(EFI_GUID)) != 0 || Type != EFI_SECTION_USER_INTERFACE ||
      Instance != 0) {
    return EFI_NOT_FOUND;
  }
  static const CHAR16 kUiName[] = u"DriverModelBus";
  if (*Buffer != NULL) {
    return EFI_UNSUPPORTED;  // only the volume-allocates form is offered
  }
  *Buffer = PoolAllocCopy(sizeof(kUiName), kUiName);
  if (*Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Size = sizeof(kUiName);
  *Authentication = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI VolumeWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                                  EFI_FV_WRITE_FILE_DATA *) {
  return EFI_WRITE_PROTECTED;
}
// Reports no file from the first call on, so a caller cannot list the volume and must already know
// the file's GUID.
EFI_STATUS EFIAPI VolumeGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *, EFI_GUID *,
                                    EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI VolumeGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI VolumeSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

// The 0 and NULL are the key size and the parent handle. No key is needed because
// VolumeGetNextFile keeps no search position.
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = {VolumeGetAttributes,
                                         VolumeSetAttributes,
                                         VolumeReadFile,
                                         VolumeReadSection,
                                         VolumeWriteFile,
                                         VolumeGetNextFile,
                                         0,
                                         NULL,
                                         VolumeGetInfo,
                                         VolumeSetInfo};

}  // namespace

// Makes the root controller first, then gives the image its volume paths, and publishes the driver
// protocols last. No child is made here; that waits until the binding is started on the root.
EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The entry point runs the library constructors itself. This one sets gBS, which the calls below
  // depend on, so it must come first.
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  DevicePathLibConstructor(ImageHandle, SystemTable);
  gRootPath.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  gRootPath.Vendor.Header.SubType = HW_VENDOR_DP;
  SetDevicePathNodeLen(&gRootPath.Vendor, sizeof(gRootPath.Vendor));
  gRootPath.Vendor.Guid = gDriverModelTestRootPathGuid;
  MakeDevicePathEndNode(&gRootPath.End);
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&gRootHandle, (EFI_GUID *)&gEfiDevicePathProtocolGuid, &gRootPath,
                                             (EFI_GUID *)&gDriverModelTestRootProtocolGuid, &gRoot, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Static because the loaded image keeps pointers into it after the entry point has returned.
  static DriverModelImagePaths Paths;
  DriverModelNameImage(ImageHandle, kBusFileGuid, Paths);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    // The volume protocol is installed on the image handle below, so the image is its own device.
    // A caller goes from the loaded image to this handle, finds the volume there and reads the
    // name section.
    Loaded->DeviceHandle = ImageHandle;
  }
  // Both handles are filled in before the binding is published, since BusSupported and BusStart
  // pass DriverBindingHandle as the agent of their opens.
  gBinding.ImageHandle = ImageHandle;
  gBinding.DriverBindingHandle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces(
      &ImageHandle, (EFI_GUID *)&gEfiDriverBindingProtocolGuid, &gBinding, (EFI_GUID *)&gEfiComponentName2ProtocolGuid,
      &gName2, (EFI_GUID *)&gEfiComponentNameProtocolGuid, &gName1, (EFI_GUID *)&gEfiDriverDiagnostics2ProtocolGuid,
      &gDiag2, (EFI_GUID *)&gEfiDriverDiagnosticsProtocolGuid, &gDiag1, (EFI_GUID *)&gEfiFirmwareVolume2ProtocolGuid,
      &gVolume, NULL);
}
