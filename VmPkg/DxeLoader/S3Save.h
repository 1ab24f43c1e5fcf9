// The stand-in's part in an S3 cycle (S3Save.cpp).
#pragma once
#include <Pi/PiPeiCis.h>

// On a normal boot asked for an S3 cycle: saves what the resume needs and
// sleeps (or, on a machine without S3, resets with a stale flag). Returns
// only when the boot was not asked for one.
VOID VmS3SaveAndSleep(const EFI_PEI_SERVICES **Services);
// TRUE once, on the boot after such a reset (and says so).
BOOLEAN VmS3AfterStaleReset(VOID);
// On a resume, before the resume PPI is called: every status code reported
// from now on is written to the debug port, and when the cycle has SMM's
// part, the SMM resume-state HOB is added.
VOID VmS3BeforeResume(const EFI_PEI_SERVICES **Services);
