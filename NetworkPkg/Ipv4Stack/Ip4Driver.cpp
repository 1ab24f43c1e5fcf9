// The IPv4 driver: one service per controller that offers both a managed
// network and ARP, and the service binding that makes IPv4 children on it.
//
// Start builds the whole service before the service binding goes on the
// controller, and undoes every step when one fails, so a refused Start
// leaves the controller as it found it.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DpcLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Arp.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ManagedNetwork.h>

#include "Ip4Driver.h"
#include "Ip4If.h"
#include "Ip4Impl.h"
#include "Ip4Receive.h"

namespace {

// Binds IPv4 to a network controller through one IP4_NIC_SERVICE record, which the service
// binding, the timers, the children and the stop path all reach. Ip4BindingStart fills in the
// record, lets Ip4ServiceBuild open the managed network and create the default interface,
// publishes the protocols, then starts receiving and the timers. Children join and leave the
// service's list under TPL_CALLBACK, the level at which the timer callbacks also run. A restart is
// signalled at TPL_NOTIFY and carried out later as a deferred call. Ip4ServiceTeardown serves both
// a failed Start and Ip4BindingStop, skipping what was never built.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

EFI_STATUS EFIAPI Ip4BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ip4BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Ip4BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer);

// Both handles stay NULL until Ipv4StackInstall fills them in; Supported, Start and Stop then use
// DriverBindingHandle as the agent of their protocol opens.
EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding = {Ip4BindingSupported, Ip4BindingStart, Ip4BindingStop, 0xa, NULL,
                                                 NULL};

// Publishes a new child's protocol on ChildHandle, where a NULL handle value asks for a new
// handle, then opens the managed network in the child's name. Each failure undoes the earlier
// steps, so no half-made child stays on the service.
EFI_STATUS EFIAPI Ip4ChildCreate(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == NULL || ChildHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING(This);
  IP4_CHILD *IpInstance = static_cast<IP4_CHILD *>(PoolAllocZero(sizeof(IP4_CHILD)));
  if (IpInstance == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Ip4ChildInit(Service, IpInstance);

  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(ChildHandle, G(gEfiIp4ProtocolGuid),
                                                             &IpInstance->Protocol, NULL);
  if (EFI_ERROR(Status)) {
    Ip4ChildClean(IpInstance);
    PoolFree(IpInstance);
    return Status;
  }
  IpInstance->Handle = *ChildHandle;

  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NULL;
  Status = gBS->OpenProtocol(Service->MnpChild, G(gEfiManagedNetworkProtocolGuid), (VOID **)&Mnp, Service->Image,
                             IpInstance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(IpInstance->Handle, G(gEfiIp4ProtocolGuid), &IpInstance->Protocol,
                                             NULL);
    Ip4ChildClean(IpInstance);
    PoolFree(IpInstance);
    return Status;
  }

  // Timer callbacks run at TPL_CALLBACK, so raising to it keeps them out while the list and
  // ChildCount change together. Ip4BindingStop compares the count to see whether a child went
  // away.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  LinkAtListBack(&Service->Children, &IpInstance->Link);
  Service->ChildCount++;
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}

// Closes the child's opens, uninstalls its protocol and cleans its state, and only then unlinks
// and frees it. A refused uninstall or clean leaves the child on the list with Destroying cleared,
// so a later call can try again.
EFI_STATUS EFIAPI Ip4ChildDestroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == NULL || ChildHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING(This);
  EFI_IP4_PROTOCOL *Ip4 = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(ChildHandle, G(gEfiIp4ProtocolGuid), (VOID **)&Ip4, Service->Image, ChildHandle,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  IP4_CHILD *IpInstance = IP4_INSTANCE_FROM_PROTOCOL(Ip4);
  // Another driver's protocol of the same GUID has no record behind it.
  if (IpInstance->Signature != IP4_CHILD_SIGNATURE || IpInstance->Service != Service) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // Uninstalling the protocol can make its users call DestroyChild for the same handle again. The
  // nested call finds the flag set and reports success, leaving the work to the outer one.
  if (IpInstance->Destroying) {
    gBS->RestoreTPL(OldTpl);
    return EFI_SUCCESS;
  }
  IpInstance->Destroying = TRUE;
  gBS->CloseProtocol(Service->MnpChild, G(gEfiManagedNetworkProtocolGuid), Service->Image, ChildHandle);
  // Closed while the child handle still exists: the uninstall below may
  // take the handle with it.
  if (IpInstance->ArpOpened) {
    gBS->CloseProtocol(IpInstance->Interface->ArpHandle, G(gEfiArpProtocolGuid), Service->Image, ChildHandle);
    IpInstance->ArpOpened = FALSE;
  }

  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(ChildHandle, G(gEfiIp4ProtocolGuid),
                                                               &IpInstance->Protocol, NULL);
  if (EFI_ERROR(Status)) {
    // The child stays usable: it keeps its view of the managed network.
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NULL;
    gBS->OpenProtocol(Service->MnpChild, G(gEfiManagedNetworkProtocolGuid), (VOID **)&Mnp, Service->Image,
                      ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    EFI_ARP_PROTOCOL *Arp = NULL;
    // ARP is reopened only when the interface still has an ARP child. ArpOpened is set again only
    // when the open succeeds, since a later destroy closes ARP on that flag alone.
    if (IpInstance->Interface != NULL && IpInstance->Interface->ArpHandle != NULL &&
        !EFI_ERROR(gBS->OpenProtocol(IpInstance->Interface->ArpHandle, G(gEfiArpProtocolGuid), (VOID **)&Arp,
                                     Service->Image, ChildHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER))) {
      IpInstance->ArpOpened = TRUE;
    }
    IpInstance->Destroying = FALSE;
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  Status = Ip4ChildClean(IpInstance);
  if (EFI_ERROR(Status)) {
    gBS->InstallMultipleProtocolInterfaces(&ChildHandle, G(gEfiIp4ProtocolGuid), &IpInstance->Protocol, NULL);
    IpInstance->Destroying = FALSE;
    gBS->RestoreTPL(OldTpl);
    return Status;
  }
  UnlinkListEntry(&IpInstance->Link);
  Service->ChildCount--;
  gBS->RestoreTPL(OldTpl);
  PoolFree(IpInstance);
  return EFI_SUCCESS;
}

VOID EFIAPI Ip4SecondTick(EFI_EVENT, VOID *Context) {
  IP4_NIC_SERVICE *Service = static_cast<IP4_NIC_SERVICE *>(Context);
  ASSERT(Service->Signature == IP4_SERVICE_SIGNATURE);
  Ip4ServiceSecondTick(Service);
}

// Automatic configuration starts again: a DHCP exchange of the old link
// (bound or not) ends first, so that a new one begins.
VOID EFIAPI Ip4ReconfigRun(VOID *Context) {
  IP4_NIC_SERVICE *Service = static_cast<IP4_NIC_SERVICE *>(Context);
  ASSERT(Service->Signature == IP4_SERVICE_SIGNATURE);
  if (Service->State > IP4_SERVICE_UNSTARTED) {
    Service->State = IP4_SERVICE_UNSTARTED;
  }
  Service->Rebuilding = TRUE;
  Ip4CfgDhcpDestroy(&Service->Config);
  Ip4CfgAutoStart(&Service->Config);
}

// Runs at TPL_NOTIFY, too high for protocol work, so it only queues Ip4ReconfigRun, which runs
// when deferred calls are dispatched.
VOID EFIAPI Ip4ReconfigSignal(EFI_EVENT, VOID *Context) { NetDpcQueue(Ip4ReconfigRun, Context); }

// The half-second look at the medium: a cable back under the DHCP policy
// asks for a new lease.
VOID EFIAPI Ip4MediaWatch(EFI_EVENT, VOID *Context) {
  IP4_NIC_SERVICE *Service = static_cast<IP4_NIC_SERVICE *>(Context);
  ASSERT(Service->Signature == IP4_SERVICE_SIGNATURE);
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_STATUS Status = Service->Mnp->GetModeData(Service->Mnp, NULL, &Mode);
  // Any error but EFI_NOT_STARTED leaves MediaPresent as it was, so a failed look is not taken for
  // a pulled cable.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    return;
  }
  // Only the change from absent to present counts. With looks of present, absent, present,
  // present, Back is FALSE, FALSE, TRUE, FALSE, so a restart is signalled once.
  BOOLEAN Back = !Service->MediaPresent && Mode.MediaPresent;
  Service->MediaPresent = Mode.MediaPresent;
  if (Back && Service->Config.Policy == Ip4Config2PolicyDhcp) {
    // RestartEvent notifies at TPL_NOTIFY, above this callback, so Ip4ReconfigSignal has queued
    // its call by the time SignalEvent returns; the dispatch then runs it without waiting for a
    // later one.
    gBS->SignalEvent(Service->RestartEvent);
    NetDpcDispatch();
  }
}

// Undoes what Start built, in any state Start may have left it.
EFI_STATUS Ip4ServiceTeardown(IP4_NIC_SERVICE *Service) {
  Service->State = IP4_SERVICE_DESTROY;
  Service->Destroying = TRUE;
  // The timers go first: their callbacks take the service as context, and the media look uses Mnp,
  // which is released further down.
  if (Service->SecondTimer != NULL) {
    gBS->SetTimer(Service->SecondTimer, TimerCancel, 0);
    gBS->CloseEvent(Service->SecondTimer);
    Service->SecondTimer = NULL;
  }
  if (Service->MediaTimer != NULL) {
    gBS->SetTimer(Service->MediaTimer, TimerCancel, 0);
    gBS->CloseEvent(Service->MediaTimer);
    Service->MediaTimer = NULL;
  }
  // Freed while Mnp is still open, because Ip4LinkFree cancels frames and the receive request
  // through it.
  if (Service->DefaultLink != NULL) {
    EFI_STATUS Status = Ip4LinkFree(Service->DefaultLink, NULL);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Service->DefaultLink = NULL;
  }
  if (Service->DefaultRoutes != NULL) {
    Ip4RouteSetFree(Service->DefaultRoutes);
    Service->DefaultRoutes = NULL;
  }
  Ip4AssemblyTableClean(&Service->Reassembly);
  // Its DHCP child goes before the managed network it runs over.
  Ip4CfgStateTearDown(&Service->Config);
  if (Service->RestartEvent != NULL) {
    gBS->CloseEvent(Service->RestartEvent);
    Service->RestartEvent = NULL;
  }
  Service->Rebuilding = FALSE;
  if (Service->MacLabel != NULL) {
    PoolFree(Service->MacLabel);
    Service->MacLabel = NULL;
  }
  // Close first, destroy second: a protocol still held BY_DRIVER would make its uninstall call
  // this driver's Stop.
  if (Service->Mnp != NULL) {
    gBS->CloseProtocol(Service->MnpChild, G(gEfiManagedNetworkProtocolGuid), Service->Image, Service->Controller);
    Service->Mnp = NULL;
  }
  // Our groups leave the receive filter with the managed network child.
  Ip4IgmpClean(&Service->McastState);
  if (Service->MnpChild != NULL) {
    NetDestroyChild(Service->Controller, Service->Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                    Service->MnpChild);
    Service->MnpChild = NULL;
  }
  return EFI_SUCCESS;
}

// The all-systems group, which every IPv4 host is in from the start.
EFI_STATUS Ip4JoinAllSystems(IP4_NIC_SERVICE *Service) {
  IP4_MCAST_GROUP *Group = static_cast<IP4_MCAST_GROUP *>(PoolAllocZero(sizeof(IP4_MCAST_GROUP)));
  if (Group == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Group->Address = IP4_ALLSYSTEM_ADDRESS;
  Group->RefCnt = 1;
  Group->DelayTime = 0;
  Group->WeReported = FALSE;
  // Both the address mapping and the filter change must succeed before the group is linked;
  // otherwise the record is freed and McastState does not learn of it.
  EFI_STATUS Status = Ip4McastMac(Service->Mnp, IP4_ALLSYSTEM_ADDRESS, &Group->Mac);
  if (!EFI_ERROR(Status)) {
    Status = Service->Mnp->Groups(Service->Mnp, TRUE, &Group->Mac);
    // The managed network reports EFI_ALREADY_STARTED when the group is already in its filter,
    // which is the state wanted here.
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (EFI_ERROR(Status)) {
    PoolFree(Group);
    return Status;
  }
  LinkAtListFront(&Service->McastState.Groups, &Group->Link);
  return EFI_SUCCESS;
}

// Builds the parts in the order they depend on each other: the managed network must be open and
// configured before the group, the interface and the packet size can be worked out. An error
// returns at once and leaves the earlier parts standing, because Ip4BindingStart then calls
// Ip4ServiceTeardown. The timers are created here but not armed.
EFI_STATUS Ip4ServiceBuild(IP4_NIC_SERVICE *Service) {
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4SecondTick, Service,
                                       &Service->SecondTimer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ip4MediaWatch, Service,
                              &Service->MediaTimer);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ip4ReconfigSignal, Service, &Service->RestartEvent);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Service->MediaPresent = TRUE;
  Status = NetCreateChild(Service->Controller, Service->Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                          &Service->MnpChild);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->OpenProtocol(Service->MnpChild, G(gEfiManagedNetworkProtocolGuid), (VOID **)&Service->Mnp,
                             Service->Image, Service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    // Left NULL so that teardown does not close an open that was never made.
    Service->Mnp = NULL;
    return Status;
  }
  Status = Service->Mnp->Configure(Service->Mnp, &Service->MnpConfig);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Read after Configure, as an unconfigured instance answers EFI_NOT_STARTED, which would fail
  // the build. MaxPacketSize below is worked out from this copy.
  Status = Service->Mnp->GetModeData(Service->Mnp, NULL, &Service->SnpMode);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Ip4JoinAllSystems(Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = NetMacText(Service->Controller, &Service->MacLabel);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Service->DefaultLink = Ip4LinkCreate(Service->Mnp, Service->Controller, Service->Image);
  if (Service->DefaultLink == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  LinkAtListFront(&Service->Interfaces, &Service->DefaultLink->Link);

  // Room for IPv4 payload in one frame: a medium that carries 1500 bytes leaves 1480 after a
  // 20-byte header, and 1476 when the controller has a VLAN id, whose tag takes 4 more.
  Service->MaxPacketSize = Service->SnpMode.MaxPacketSize - IP4_MIN_HEADLEN;
  if (NetVlanIdOfHandle(Service->Controller) != 0) {
    Service->MaxPacketSize -= 4;
  }
  Service->LinkMaxPayload = Service->MaxPacketSize;
  return Ip4CfgStateSetUp(&Service->Config, Service);
}

// Destroys Child when its handle is in the buffer; EFI_SUCCESS when it is
// not, EFI_INVALID_PARAMETER for a NULL buffer or entry.
EFI_STATUS Ip4ListedChildDestroy(IP4_NIC_SERVICE *Service, IP4_CHILD *Child, EFI_HANDLE *ChildHandleBuffer,
                                 UINTN NumberOfChildren) {
  // The whole buffer is read even after a match, so a NULL entry is reported wherever it stands.
  // With handles {A, NULL} and Child A, the child is destroyed and the result is still
  // EFI_INVALID_PARAMETER; a failed destroy returns its own error instead.
  BOOLEAN Listed = FALSE;
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (ChildHandleBuffer == NULL || ChildHandleBuffer[Index] == NULL) {
      Result = EFI_INVALID_PARAMETER;
      continue;
    }
    Listed = Listed || ChildHandleBuffer[Index] == Child->Handle;
  }
  if (Listed) {
    EFI_STATUS Status = Service->ServiceBinding.DestroyChild(&Service->ServiceBinding, Child->Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return Result;
}

// The controller qualifies when it offers both service bindings. TEST_PROTOCOL only asks whether
// each is there, so no open is recorded and nothing needs closing.
EFI_STATUS EFIAPI Ip4BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = gBS->OpenProtocol(Controller, G(gEfiManagedNetworkServiceBindingProtocolGuid), NULL,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->OpenProtocol(Controller, G(gEfiArpServiceBindingProtocolGuid), NULL, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Status carries the first failure past the remaining stages to the single clean-up at the end,
// which tears the service down and frees it. A controller that already has the IPv4 service
// binding is refused before anything is allocated.
EFI_STATUS EFIAPI Ip4BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, G(gEfiIp4ServiceBindingProtocolGuid), NULL, This->DriverBindingHandle,
                                   Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  // Zeroed memory matters: Ip4ServiceTeardown reads a NULL pointer as a part that was never built.
  IP4_NIC_SERVICE *Service = static_cast<IP4_NIC_SERVICE *>(PoolAllocZero(sizeof(IP4_NIC_SERVICE)));
  if (Service == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Service->Signature = IP4_SERVICE_SIGNATURE;
  Service->ServiceBinding.CreateChild = Ip4ChildCreate;
  Service->ServiceBinding.DestroyChild = Ip4ChildDestroy;
  Service->State = IP4_SERVICE_UNSTARTED;
  Service->MediaPresent = TRUE;
  // Lists and tables are initialised before the first step that needs a teardown, because that
  // cleans the reassembly table and the group state however far Start got.
  InitEmptyList(&Service->Children);
  InitEmptyList(&Service->Interfaces);
  Ip4AssemblyTableInit(&Service->Reassembly);
  Ip4IgmpInit(&Service->McastState);
  Service->Image = This->DriverBindingHandle;
  Service->Controller = Controller;
  Service->MnpConfig.ProtocolTypeFilter = 0x0800;
  Service->MnpConfig.EnableUnicastReceive = TRUE;
  Service->MnpConfig.EnableMulticastReceive = TRUE;
  Service->MnpConfig.EnableBroadcastReceive = TRUE;
  Service->MnpConfig.FlushQueuesOnReset = TRUE;

  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  Service->DefaultRoutes = Ip4RouteSetCreate();
  if (Service->DefaultRoutes != NULL) {
    Status = Ip4ServiceBuild(Service);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallMultipleProtocolInterfaces(&Controller, G(gEfiIp4ServiceBindingProtocolGuid),
                                                    &Service->ServiceBinding, G(gEfiIp4Config2ProtocolGuid),
                                                    &Service->Config.Ip4Config2, NULL);
    if (!EFI_ERROR(Status)) {
      Status = Ip4CfgApplyStored(&Service->Config);
      if (!EFI_ERROR(Status)) {
        // DefaultLink is read again because the stored configuration was applied in between; NULL
        // fails Start instead of being dereferenced.
        Status = Service->DefaultLink == NULL ? EFI_OUT_OF_RESOURCES
                                                   : Ip4LinkStartReceive(Service->DefaultLink, Ip4FrameAccept,
                                                                         Service);
      }
      // Ip4LinkStartReceive answers this when a receive request is already outstanding, which is
      // all Start needs.
      if (Status == EFI_ALREADY_STARTED) {
        Status = EFI_SUCCESS;
      }
      if (!EFI_ERROR(Status)) {
        // Timer periods are in units of 100 ns: 10000000 is one second, and 5000000 below is half
        // a second.
        Status = gBS->SetTimer(Service->SecondTimer, TimerPeriodic, 10000000);
      }
      if (!EFI_ERROR(Status)) {
        Status = gBS->SetTimer(Service->MediaTimer, TimerPeriodic, 5000000);
      }
      if (EFI_ERROR(Status)) {
        // Withdrawn before the teardown below, so that no one finds a binding whose service is
        // being freed.
        gBS->UninstallMultipleProtocolInterfaces(Controller, G(gEfiIp4ServiceBindingProtocolGuid),
                                                 &Service->ServiceBinding, G(gEfiIp4Config2ProtocolGuid),
                                                 &Service->Config.Ip4Config2, NULL);
      }
    }
  }
  if (EFI_ERROR(Status)) {
    Ip4ServiceTeardown(Service);
    PoolFree(Service);
    return Status;
  }
  mIp4NextId = (UINT16)NetRandom(NetRandomSeed());
  return EFI_SUCCESS;
}

// Serves three kinds of call: a list of children to destroy, the loss of a DHCP or ARP child this
// driver uses, and the end of the whole service. Controller may therefore be a protocol child's
// handle, while NicHandle is the one that holds the IPv4 binding.
EFI_STATUS EFIAPI Ip4BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  EFI_HANDLE NicHandle = NetFindNicHandle(Controller, &gEfiManagedNetworkProtocolGuid);
  if (NicHandle == NULL) {
    NicHandle = NetFindNicHandle(Controller, &gEfiArpProtocolGuid);
  }
  BOOLEAN DhcpChild = FALSE;
  if (NicHandle == NULL) {
    NicHandle = NetFindNicHandle(Controller, &gEfiDhcp4ProtocolGuid);
    DhcpChild = NicHandle != NULL;
  }
  if (NicHandle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(NicHandle, G(gEfiIp4ServiceBindingProtocolGuid), (VOID **)&Binding,
                                  This->DriverBindingHandle, NicHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING(Binding);
  ASSERT(Service->Signature == IP4_SERVICE_SIGNATURE);
  // Only the DHCP exchange ends; the service and its children stay.
  if (DhcpChild) {
    return Ip4CfgDhcpDestroy(&Service->Config);
  }

  if (NumberOfChildren != 0) {
    // Each pass destroys the listed children it finds; destroying one may
    // change the list under the walk, so the walk starts again after it.
    EFI_STATUS Result = EFI_SUCCESS;
    UINTN Before;
    // With two listed children A and B, destroying A drops ChildCount from 2 to 1 and restarts the
    // walk at B; destroying B makes it 0 and ends both loops. A pass that destroys nothing leaves
    // Before equal to ChildCount and ends the outer loop, so a child that refuses cannot keep it
    // going.
    do {
      Before = Service->ChildCount;
      LIST_LINK *Link = GetFirstNode(&Service->Children);
      while (!NodeIsListHead(&Service->Children, Link)) {
        IP4_CHILD *Child = BASE_CR(Link, IP4_CHILD, Link);
        LIST_LINK *Next = GetNodeAfter(&Service->Children, Link);
        UINTN Count = Service->ChildCount;
        EFI_STATUS Status = Ip4ListedChildDestroy(Service, Child, ChildHandleBuffer, NumberOfChildren);
        // The first error is kept for the caller, but the remaining children are still tried.
        if (EFI_ERROR(Status) && Result == EFI_SUCCESS) {
          Result = Status;
        }
        // Next was taken before the destroy and may point into a freed child, so a changed count
        // discards it.
        if (Service->ChildCount != Count) {
          Next = GetFirstNode(&Service->Children);
        }
        Link = Next;
      }
    } while (Service->ChildCount != Before && Service->ChildCount != 0);
    return Result;
  }

  // The default interface's ARP going away takes only that interface: the
  // service stays, with a fresh one that waits for an address again.
  if (Service->DefaultLink != NULL && Service->DefaultLink->ArpHandle != NULL &&
      Controller == Service->DefaultLink->ArpHandle) {
    EFI_STATUS Status = Ip4CfgResetLink(Service);
    Service->State = IP4_SERVICE_UNSTARTED;
    return Status;
  }

  // With no children named but some still on the list, nothing is torn down and the call succeeds;
  // the service goes only with an empty list.
  if (!IsListEmpty(&Service->Children)) {
    return EFI_SUCCESS;
  }
  UINTN OldState = Service->State;
  EFI_STATUS Status = Ip4ServiceTeardown(Service);
  if (EFI_ERROR(Status)) {
    Service->State = OldState;
    return Status;
  }
  // Uses NicHandle, since Controller may be the handle of a protocol child, which the binding is
  // not installed on.
  gBS->UninstallMultipleProtocolInterfaces(NicHandle, G(gEfiIp4ServiceBindingProtocolGuid), &Service->ServiceBinding,
                                           G(gEfiIp4Config2ProtocolGuid), &Service->Config.Ip4Config2, NULL);
  PoolFree(Service);
  Ip4ControllerNameTableFree();
  return EFI_SUCCESS;
}

}  // namespace

EFI_DRIVER_BINDING_PROTOCOL *Ip4DriverBinding() { return &gIp4DriverBinding; }

namespace {

// The IPsec watch ends only after the default unload succeeded, since after a refusal the image
// keeps running and still needs it.
EFI_STATUS EFIAPI Ip4Unload(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = NetDefaultUnload(ImageHandle);
  if (!EFI_ERROR(Status)) {
    Ip4IpSecUnwatch();
  }
  return Status;
}

}  // namespace

// The binding goes on the image handle itself, followed by the component names and the IPsec
// watch. Each later step is skipped when an earlier one fails, and that first error is returned.
EFI_STATUS EFIAPI Ipv4StackInstall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Loaded->Unload = Ip4Unload;
  gIp4DriverBinding.ImageHandle = ImageHandle;
  gIp4DriverBinding.DriverBindingHandle = ImageHandle;
  Status = gBS->InstallMultipleProtocolInterfaces(&gIp4DriverBinding.DriverBindingHandle,
                                                  G(gEfiDriverBindingProtocolGuid), &gIp4DriverBinding, NULL);
  if (!EFI_ERROR(Status)) {
    Status = Ip4ComponentNameInstall(gIp4DriverBinding.DriverBindingHandle);
  }
  if (!EFI_ERROR(Status)) {
    Ip4IpSecWatch();
  }
  ASSERT_EFI_ERROR(Status);
  return Status;
}
