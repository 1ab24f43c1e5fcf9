// What the files of the machine model share and nobody else needs.
#pragma once

#include <Host/Machine.h>

#include <string>

namespace Host::Machine::Internal {

void PortBusReset();
void DebugPortReset();
void ProcessorReset();
void AssertionsReset();
void TrapReset();
void PhysicalMemoryReset();

// Attaches the debug port device to a freshly reset bus.
void DebugPortAttach();

// A complete "ASSERT " line reached the debug port. FromImage: a PE image
// wrote it, through the trap.
void AssertLineWritten(const std::string &Line, bool FromImage);

// True while the trap carries out an instruction of a PE image.
bool TrapActive();

}  // namespace Host::Machine::Internal
