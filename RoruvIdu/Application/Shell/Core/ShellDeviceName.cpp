// The protocol's GetDeviceName: the name a device's drivers give it, else
// the name its parent's drivers give it as their child, else the text of
// its device path.
#include "Shell.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/ComponentName.h>

namespace {

// Up to Max distinct handles that opened a protocol of Device with one of
// the Wanted attributes, as the agent (drivers) or as the handle opened
// (parents, found on their own handles by the child they name).
UINTN DriversOf(EFI_HANDLE Device, EFI_HANDLE *Out, UINTN Max) {
  UINTN Found = 0;
  EFI_GUID **Protocols = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Device, &Protocols, &Count))) {
    return 0;
  }
  for (UINTN P = 0; P < Count; P++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
    UINTN Opened = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Device, Protocols[P], &Entries, &Opened))) {
      continue;
    }
    for (UINTN E = 0; E < Opened; E++) {
      if ((Entries[E].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) {
        continue;
      }
      BOOLEAN Known = FALSE;
      for (UINTN K = 0; K < Found; K++) {
        Known = Known || Out[K] == Entries[E].AgentHandle;
      }
      if (!Known && Found < Max) {
        Out[Found++] = Entries[E].AgentHandle;
      }
    }
    if (Entries != NULL) {
      PoolFree(Entries);
    }
  }
  PoolFree(Protocols);
  return Found;
}

// Handles on which some protocol is open for Device as their child.
UINTN ParentsOf(EFI_HANDLE Device, EFI_HANDLE *Out, UINTN Max) {
  UINTN Found = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles))) {
    return 0;
  }
  for (UINTN H = 0; H < HandleCount && Found < Max; H++) {
    EFI_GUID **Protocols = NULL;
    UINTN Count = 0;
    if (Handles[H] == Device || EFI_ERROR(gBS->ProtocolsPerHandle(Handles[H], &Protocols, &Count))) {
      continue;
    }
    BOOLEAN Parent = FALSE;
    for (UINTN P = 0; P < Count && !Parent; P++) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
      UINTN Opened = 0;
      if (EFI_ERROR(gBS->OpenProtocolInformation(Handles[H], Protocols[P], &Entries, &Opened))) {
        continue;
      }
      for (UINTN E = 0; E < Opened; E++) {
        Parent = Parent || ((Entries[E].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
                            Entries[E].ControllerHandle == Device);
      }
      if (Entries != NULL) {
        PoolFree(Entries);
      }
    }
    PoolFree(Protocols);
    if (Parent) {
      Out[Found++] = Handles[H];
    }
  }
  PoolFree(Handles);
  return Found;
}

// The name Driver gives Controller (with Child, when given) in the best of
// its languages for Language; NULL when it has none.
CHAR16 *NameFrom(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  struct {
    const EFI_GUID *Guid;
    BOOLEAN Iso639;
  } Kinds[] = {{&gEfiComponentName2ProtocolGuid, FALSE}, {&gEfiComponentNameProtocolGuid, TRUE}};
  for (const auto &Kind : Kinds) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
    if (EFI_ERROR(gBS->OpenProtocol(Driver, (EFI_GUID *)Kind.Guid, (VOID **)&Names, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Names == NULL) {
      continue;
    }
    CHAR8 *Best = PickBestLanguage(Names->SupportedLanguages, (UINTN)Kind.Iso639, Language != NULL ? Language : "",
                                   Names->SupportedLanguages, NULL);
    CHAR16 *Name = NULL;
    EFI_STATUS Status = Names->GetControllerName(Names, Controller, Child, Best, &Name);
    if (Best != NULL) {
      PoolFree(Best);
    }
    if (!EFI_ERROR(Status) && Name != NULL) {
      return Name;
    }
  }
  return NULL;
}

constexpr UINTN kMaxRelated = 32;

}  // namespace

EFI_STATUS EFIAPI ShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                     CHAR16 **BestDeviceName) {
  if (BestDeviceName == NULL || DeviceHandle == NULL ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = NULL;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    EFI_HANDLE Related[kMaxRelated];
    const CHAR16 *Name = NULL;
    UINTN Drivers = DriversOf(DeviceHandle, Related, kMaxRelated);
    for (UINTN I = 0; I < Drivers && Name == NULL; I++) {
      Name = NameFrom(Related[I], DeviceHandle, NULL, Language);
    }
    EFI_HANDLE Parents[kMaxRelated];
    UINTN ParentCount = Name == NULL ? ParentsOf(DeviceHandle, Parents, kMaxRelated) : 0;
    for (UINTN P = 0; P < ParentCount && Name == NULL; P++) {
      Drivers = DriversOf(Parents[P], Related, kMaxRelated);
      for (UINTN I = 0; I < Drivers && Name == NULL; I++) {
        Name = NameFrom(Related[I], Parents[P], DeviceHandle, Language);
      }
    }
    if (Name != NULL) {
      // The driver's own string: the caller gets a copy.
      *BestDeviceName = (CHAR16 *)PoolAllocCopy(StrSize(Name), Name);
      return *BestDeviceName != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    EFI_DEVICE_PATH_PROTOCOL *Path = HandleDevicePath(DeviceHandle);
    if (Path != NULL) {
      *BestDeviceName = DevicePathAsText(Path, TRUE, TRUE);
      return *BestDeviceName != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_NOT_FOUND;
}
