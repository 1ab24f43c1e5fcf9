// What the sort library's tests reach beyond its public header.
#pragma once

#include <Uefi.h>

// Forgets the protocols found so far, so the next comparison locates them
// again (a test installs different instances between cases).
VOID SortLibForgetProtocols(VOID);
