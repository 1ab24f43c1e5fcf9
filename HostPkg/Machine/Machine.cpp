// The machine model's state as a whole.
#include <Host/Machine.h>
#include <Host/Platform.h>

#include "MachineInternal.h"

namespace Host::Machine {

void Reset() {
  // The trap first: nothing may fault into a half-reset model.
  Internal::TrapReset();
  Internal::AssertionsReset();
  Internal::ProcessorReset();
  Internal::DebugPortReset();
  Internal::PortBusReset();
  Internal::PhysicalMemoryReset();
  Internal::DebugPortAttach();
}

}  // namespace Host::Machine
