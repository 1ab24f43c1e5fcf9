// The records of the IPv4 driver that its layers share. The service and
// child records grow with the layers that use them; the interface layer
// needs only their route sets.
#pragma once

#include <Library/NetLib.h>

#include "Ip4Igmp.h"
#include "Ip4Input.h"
#include "Ip4Route.h"

#define IP4_SERVICE_SIGNATURE SIGNATURE_32('I', 'P', '4', 'S')
#define IP4_PROTOCOL_SIGNATURE SIGNATURE_32('I', 'P', '4', 'P')

typedef struct _IP4_SERVICE IP4_SERVICE;
typedef struct _IP4_PROTOCOL IP4_PROTOCOL;

typedef struct _IP4_LINK_IF IP4_LINK_IF;

struct _IP4_SERVICE {
  UINT32 Signature;
  IP4_ROUTE_SET *DefaultRouteTable;
  LIST_LINK Interfaces;  // IP4_LINK_IF, by Link
  IP4_LINK_IF *DefaultInterface;
  IP4_ASSEMBLE_TABLE Assemble;
  IP4_MCAST_STATE IgmpCtrl;
  UINT32 MaxPacketSize;  // IPv4 payload bytes one frame holds
  BOOLEAN Promiscuous;   // the managed network's mode
  BOOLEAN InDestroy;
};

struct _IP4_PROTOCOL {
  UINT32 Signature;
  IP4_ROUTE_SET *RouteTable;
};
