// The names the IPv4 driver gives itself and its children, for both
// versions of the component name protocol.
#include <Library/BaseMemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/Ip4.h>
#include <Protocol/ManagedNetwork.h>

#include "Ip4Driver.h"

namespace {

// Answers requests for a readable name of the IPv4 driver or of one of its children, through two
// protocol tables that share the same two members. The driver's name comes from a constant table.
// A child's name is composed from its current mode data, once the open records on the controller
// show that the child belongs there. The composed text goes into one image-wide table that is
// freed and rebuilt for each child named, and can also be freed from outside.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

CHAR8 kIsoLanguages[] = "eng";
CHAR8 kRfcLanguages[] = "en";
CHAR8 kDriverLanguages[] = "eng;en";
CHAR16 kDriverName[] = u"IP4 Network Service Driver";
// One entry serves both protocol versions because its language string lists both codes; the NULL
// pair ends the table.
const NAME_TABLE_ENTRY mIp4DriverNameTable[] = {{kDriverLanguages, kDriverName}, {NULL, NULL}};

// Rebuilt for every request: it names the one child asked about.
NAME_TABLE_ENTRY *mIp4ControllerNameTable = NULL;

EFI_STATUS DriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name, BOOLEAN Iso) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return NameTableLookup(Language, This->SupportedLanguages, mIp4DriverNameTable, Name, Iso);
}

// A child of ours on Controller: it opened the managed network there as a
// child controller.
BOOLEAN IsOurChild(EFI_HANDLE Controller, EFI_HANDLE Child) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  // The list exists only after a successful call, so this exit has nothing to free. A controller
  // without the managed network protocol ends here too.
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, G(gEfiManagedNetworkProtocolGuid), &Entries, &Count))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    // The handle alone proves nothing, since an open by a driver also records a controller handle.
    // Attributes is a bit mask, hence the test with &.
    Found = Entries[Index].ControllerHandle == Child &&
            (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  }
  // The boot service allocated the list from pool and leaves it to the caller to free.
  gBS->FreePool(Entries);
  return Found;
}

// "IPv4 (SrcIP=a.b.c.d)" for a configured child, else "IPv4 (Not started)".
VOID ChildName(const EFI_IP4_MODE_DATA &Mode, CHAR16 *Out, UINTN Capacity) {
  const CHAR16 *Fixed = u"IPv4 (Not started)";
  UINTN At = 0;
  auto Put = [&](CHAR16 C) {
    // Keeps one slot back for the terminator, so a long text is cut instead of overrunning Out.
    // The longest text here is 28 characters: 12 before the address, 15 for the address and the
    // bracket.
    if (At + 1 < Capacity) {
      Out[At++] = C;
    }
  };
  if (!(Mode.IsStarted && Mode.IsConfigured)) {
    for (const CHAR16 *P = Fixed; *P != 0; P++) {
      Put(*P);
    }
  } else {
    for (const CHAR16 *P = u"IPv4 (SrcIP="; *P != 0; P++) {
      Put(*P);
    }
    for (UINTN Byte = 0; Byte < 4; Byte++) {
      UINT8 Value = Mode.ConfigData.StationAddress.Addr[Byte];
      if (Value >= 100) {
        Put(CHAR16(u'0' + Value / 100));
      }
      // Tests the value and not the digit, so that an inner zero is kept: 105 gives 1, then 105 /
      // 10 % 10 = 0, then 5, while 7 gives one digit.
      if (Value >= 10) {
        Put(CHAR16(u'0' + Value / 10 % 10));
      }
      Put(CHAR16(u'0' + Value % 10));
      Put(Byte < 3 ? u'.' : u')');
    }
  }
  Out[At] = 0;
}

EFI_STATUS ControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE ChildHandle,
                          CHAR8 *Language, CHAR16 **Name, BOOLEAN Iso) {
  // A NULL ChildHandle asks for the controller's own name, which is not offered. The NULL tests
  // come first so that the search gets real handles.
  if (This == NULL || ChildHandle == NULL || Controller == NULL || !IsOurChild(Controller, ChildHandle)) {
    return EFI_UNSUPPORTED;
  }
  EFI_IP4_PROTOCOL *Ip4 = NULL;
  EFI_STATUS Status =
      gBS->OpenProtocol(ChildHandle, G(gEfiIp4ProtocolGuid), (VOID **)&Ip4, Ip4DriverBinding()->DriverBindingHandle,
                        ChildHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Ip4 == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_MODE_DATA Mode;
  Status = Ip4->GetModeData(Ip4, &Mode, NULL, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Text[80];
  ChildName(Mode, Text, sizeof(Text) / sizeof(Text[0]));
  // The old names go only after the queries have succeeded, so a failed query leaves the table as
  // it was. Both adds then start from an empty table.
  Ip4ControllerNameTableFree();
  Status = NameTableAdd(kIsoLanguages, kIsoLanguages, &mIp4ControllerNameTable, Text, /* Iso639Mode */ TRUE);
  if (!EFI_ERROR(Status)) {
    Status = NameTableAdd(kRfcLanguages, kRfcLanguages, &mIp4ControllerNameTable, Text, /* Iso639Mode */ FALSE);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return NameTableLookup(Language, This->SupportedLanguages, mIp4ControllerNameTable, Name, Iso);
}

// Declared early because IsIsoTable needs its address, while its initializer needs the functions
// that follow.
extern EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName;

// One member serves both tables: the older one is asked in ISO 639-2 codes.
BOOLEAN IsIsoTable(EFI_COMPONENT_NAME2_PROTOCOL *This) { return This == &gIp4ComponentName; }

EFI_STATUS EFIAPI Ip4DriverNameGet(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return DriverName(This, Language, Name, IsIsoTable(This));
}
EFI_STATUS EFIAPI Ip4ControllerNameGet(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                       CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(This, Controller, Child, Language, Name, IsIsoTable(This));
}

EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2 = {Ip4DriverNameGet, Ip4ControllerNameGet, kRfcLanguages};
// The two tables differ in their language list and their address, and the address is what
// IsIsoTable goes by; a copy of this table would be treated as the newer version.
EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName = {Ip4DriverNameGet, Ip4ControllerNameGet, kIsoLanguages};

}  // namespace

EFI_STATUS Ip4ComponentNameInstall(EFI_HANDLE BindingHandle) {
  // One call installs both protocols, so a failure leaves neither of them on the handle.
  return gBS->InstallMultipleProtocolInterfaces(&BindingHandle, G(gEfiComponentNameProtocolGuid), &gIp4ComponentName,
                                                G(gEfiComponentName2ProtocolGuid), &gIp4ComponentName2, NULL);
}

VOID Ip4ControllerNameTableFree() {
  if (mIp4ControllerNameTable != NULL) {
    NameTableFree(mIp4ControllerNameTable);
    // Clearing the pointer lets this run repeatedly and gives the next NameTableAdd an empty table
    // to start from.
    mIp4ControllerNameTable = NULL;
  }
}
