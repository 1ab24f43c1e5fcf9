// The records of the IPv4 driver that its layers share. The service and
// child records grow with the layers that use them; the interface layer
// needs only their route sets.
#pragma once

#include <Library/NetLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/ManagedNetwork.h>

#include "Ip4Config2Impl.h"
#include "Ip4Igmp.h"
#include "Ip4Input.h"
#include "Ip4Route.h"

#define IP4_SERVICE_SIGNATURE SIGNATURE_32('I', 'P', '4', 'S')
#define IP4_PROTOCOL_SIGNATURE SIGNATURE_32('I', 'P', '4', 'P')

typedef struct _IP4_SERVICE IP4_SERVICE;
typedef struct _IP4_PROTOCOL IP4_PROTOCOL;

typedef struct _IP4_LINK_IF IP4_LINK_IF;

// Service states.
#define IP4_SERVICE_UNSTARTED 0
#define IP4_SERVICE_STARTED 1
#define IP4_SERVICE_CONFIGED 2
#define IP4_SERVICE_DESTROY 3

// Child states.
#define IP4_STATE_UNCONFIGED 0
#define IP4_STATE_CONFIGED 1

struct _IP4_SERVICE {
  UINT32 Signature;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;  // the record is found from it
  UINTN State;
  UINTN ChildCount;
  LIST_LINK Children;  // IP4_PROTOCOL, by Link
  IP4_ROUTE_SET *DefaultRouteTable;
  LIST_LINK Interfaces;  // IP4_LINK_IF, by Link
  IP4_LINK_IF *DefaultInterface;
  IP4_ASSEMBLE_TABLE Assemble;
  IP4_MCAST_STATE IgmpCtrl;
  UINT32 MaxPacketSize;  // IPv4 payload bytes one frame holds
  BOOLEAN Promiscuous;   // the managed network's mode
  BOOLEAN InDestroy;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_CONFIG_DATA MnpConfig;
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_EVENT SecondTimer;
  UINT32 LinkMaxPayload;
  // The configuration: the next address applied first rebuilds the default
  // interface while Rebuilding is set.
  BOOLEAN Rebuilding;
  IP4_CONFIG2_STATE Config;
};

struct _IP4_PROTOCOL {
  UINT32 Signature;
  EFI_IP4_PROTOCOL Ip4Proto;  // the record is found from it
  EFI_HANDLE Handle;
  UINTN State;
  BOOLEAN InDestroy;
  IP4_SERVICE *Service;
  LIST_LINK Link;  // in the service's Children
  IP4_ROUTE_SET *RouteTable;
};

#define IP4_SERVICE_FROM_BINDING(Binding) BASE_CR(Binding, IP4_SERVICE, ServiceBinding)
#define IP4_INSTANCE_FROM_PROTOCOL(Proto) BASE_CR(Proto, IP4_PROTOCOL, Ip4Proto)
