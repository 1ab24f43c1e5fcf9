// The records of the IPv4 driver that its layers share. The service and
// child records grow with the layers that use them; the interface layer
// needs only their route sets.
#pragma once

#include <Library/NetLib.h>

#include "Ip4Route.h"

#define IP4_SERVICE_SIGNATURE SIGNATURE_32('I', 'P', '4', 'S')
#define IP4_PROTOCOL_SIGNATURE SIGNATURE_32('I', 'P', '4', 'P')

typedef struct _IP4_SERVICE IP4_SERVICE;
typedef struct _IP4_PROTOCOL IP4_PROTOCOL;

struct _IP4_SERVICE {
  UINT32 Signature;
  IP4_ROUTE_SET *DefaultRouteTable;
};

struct _IP4_PROTOCOL {
  UINT32 Signature;
  IP4_ROUTE_SET *RouteTable;
};
