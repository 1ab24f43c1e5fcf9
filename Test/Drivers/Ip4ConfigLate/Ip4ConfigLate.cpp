// Two IPv4 interfaces, "eth0" and "eth1", whose configuration protocol
// answers a manual address with EFI_NOT_READY: eth0 applies it a second
// later and signals the events registered for the manual address; eth1
// never does. Everything else is taken as given. For ifconfig's wait on a
// pending address; nothing here is an IPv4 driver.
#include <Uefi.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

namespace {

EFI_BOOT_SERVICES *gBs;
EFI_GUID gServiceGuid = gEfiIp4ServiceBindingProtocolGuid;
EFI_GUID gConfigGuid = gEfiIp4Config2ProtocolGuid;

// The limit holds per interface: a fifth event registered on one of them gets
// EFI_OUT_OF_RESOURCES.
constexpr UINTN kMaxEvents = 4;

struct LateInterface {
  EFI_IP4_CONFIG2_PROTOCOL Config;  // first: the record is found from it
  EFI_SERVICE_BINDING_PROTOCOL Service;
  const CHAR16 *Name;
  UINT8 MacLast;
  // Decides whether SetData arms the timer. Where it is false, a pending address stays pending for
  // good.
  BOOLEAN Applies;
  UINT32 Policy;
  // The address last given to SetData. It reaches Manual, the one GetData reports, only through
  // Applied.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Pending;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
  // A null entry is a free slot.
  EFI_EVENT Notify[kMaxEvents];
  EFI_EVENT Timer;
};

LateInterface gInterfaces[2];

// The cast holds only while Config is the first member of LateInterface, so that both share one
// address.
LateInterface *Of(EFI_IP4_CONFIG2_PROTOCOL *This) { return reinterpret_cast<LateInterface *>(This); }

void Copy(VOID *To, const VOID *From, UINTN Size) {
  for (UINTN I = 0; I < Size; I++) static_cast<UINT8 *>(To)[I] = static_cast<const UINT8 *>(From)[I];
}

// The timer's notification. Manual is updated before the events are signalled, so a waiter that
// wakes and calls GetData sees the new address. The events stay registered and are signalled again
// for the next address.
VOID EFIAPI Applied(EFI_EVENT, VOID *Context) {
  LateInterface *If = static_cast<LateInterface *>(Context);
  If->Manual = If->Pending;
  for (EFI_EVENT Event : If->Notify) {
    if (Event != nullptr) gBs->SignalEvent(Event);
  }
}

// A policy takes effect at once, while a manual address is only parked in Pending.
EFI_STATUS EFIAPI SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, VOID *Data) {
  LateInterface *If = Of(This);
  if (Type == Ip4Config2DataTypePolicy && Size == 4) {
    Copy(&If->Policy, Data, 4);
    return EFI_SUCCESS;
  }
  if (Type == Ip4Config2DataTypeManualAddress && Size == sizeof(If->Pending)) {
    Copy(&If->Pending, Data, Size);
    // The timer counts in units of 100 ns, so 10,000,000 is one second. A second address within
    // that second replaces Pending and restarts the wait, so only the later one is applied.
    if (If->Applies) gBs->SetTimer(If->Timer, TimerRelative, 10000000);
    return EFI_NOT_READY;
  }
  // Interface information can only be read.
  return Type == Ip4Config2DataTypeInterfaceInfo ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

// A buffer that is too small gets the required size back in *Size, so a caller can ask with size
// 0, allocate and call again.
EFI_STATUS EFIAPI GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data) {
  LateInterface *If = Of(This);
  if (Type == Ip4Config2DataTypeInterfaceInfo) {
    if (*Size < sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO)) {
      *Size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO);
      return EFI_BUFFER_TOO_SMALL;
    }
    // Zeroing the structure also ends the name, since the loop below copies the characters without
    // their terminator.
    EFI_IP4_CONFIG2_INTERFACE_INFO Info = {};
    for (UINTN I = 0; If->Name[I] != 0; I++) Info.Name[I] = If->Name[I];
    Info.IfType = 1;
    Info.HwAddressSize = 6;
    // 0x02 marks a locally administered address. The interfaces get 02:00:00:00:00:20 and
    // 02:00:00:00:00:21.
    Info.HwAddress.Addr[0] = 0x02;
    Info.HwAddress.Addr[5] = If->MacLast;
    // Zero until Applied has run, so a pending address doesn't show here.
    Info.StationAddress = If->Manual.Address;
    Info.SubnetMask = If->Manual.SubnetMask;
    Copy(Data, &Info, sizeof(Info));
    return EFI_SUCCESS;
  }
  if (Type == Ip4Config2DataTypePolicy) {
    if (*Size < 4) {
      *Size = 4;
      return EFI_BUFFER_TOO_SMALL;
    }
    Copy(Data, &If->Policy, 4);
    *Size = 4;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Events for other data types are accepted but not stored, and so are never signalled. An event
// registered twice takes two slots and needs two calls of UnregisterNotify.
EFI_STATUS EFIAPI RegisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  if (Type != Ip4Config2DataTypeManualAddress) return EFI_SUCCESS;
  // Slot is a reference, so the assignment changes the array itself.
  for (EFI_EVENT &Slot : Of(This)->Notify) {
    if (Slot == nullptr) {
      Slot = Event;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI UnregisterNotify(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT Event) {
  for (EFI_EVENT &Slot : Of(This)->Notify) {
    if (Slot == Event) {
      Slot = nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The service binding can be found on the handle, but no child can be created from it.
EFI_STATUS EFIAPI NoChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoDestroy(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE) { return EFI_UNSUPPORTED; }

// Tables in data, as the image's relocations expect of any driver.
EFI_IP4_CONFIG2_PROTOCOL gConfigTemplate = {SetData, GetData, RegisterNotify, UnregisterNotify};
EFI_SERVICE_BINDING_PROTOCOL gServiceTemplate = {NoChild, NoDestroy};
const CHAR16 *gNames[2] = {u"eth0", u"eth1"};

}  // namespace

EFI_IMAGE_ENTRY
EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  gBs = SystemTable->BootServices;
  for (UINTN I = 0; I < 2; I++) {
    LateInterface &If = gInterfaces[I];
    If.Config = gConfigTemplate;
    If.Service = gServiceTemplate;
    If.Name = gNames[I];
    If.MacLast = (UINT8)(0x20 + I);
    If.Applies = I == 0;
    // The timer is created before the protocols are installed, because SetData may arm it as soon
    // as a caller can reach the interface. The record is its context, which tells Applied which
    // interface to update.
    EFI_STATUS Status = gBs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Applied, &If, &If.Timer);
    if (EFI_ERROR(Status)) return Status;
    // A fresh null on each pass gives each interface a handle of its own.
    EFI_HANDLE Handle = nullptr;
    Status = gBs->InstallMultipleProtocolInterfaces(&Handle, &gServiceGuid, &If.Service, &gConfigGuid, &If.Config,
                                                    nullptr);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}
