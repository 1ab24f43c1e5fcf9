// The runtime component's state as a whole.
#include <Host/Platform.h>

#include "RuntimeInternal.h"

namespace Host::Runtime {

void Reset() {
  ResetVariables();
  ResetTime();
}

}  // namespace Host::Runtime
