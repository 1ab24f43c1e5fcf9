// Returning the core to its state at power-on.
#include "CoreInternal.h"

namespace Host::Core {

void Reset() {
  // The database first: its notify registrations name events. Pool and
  // pages last, after everything that might still hand them out.
  ProtocolsReset();
  EventsReset();
  WaitReset();
  ConfigTablesReset();
  MiscReset();
  MemoryReset();
  FixedMemoryMapReset();
  ClockReset();
}

}  // namespace Host::Core
