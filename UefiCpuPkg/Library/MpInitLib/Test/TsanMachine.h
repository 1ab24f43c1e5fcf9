// The machine of the thread-sanitized tests: processors as threads, each
// with its own MSRs (an x2APIC, so its APIC registers are MSRs too),
// interrupt flag and IDTR. An INIT sent through the ICR abandons whatever
// the target runs at its next halt; a start-up IPI after it runs the start
// code on the target's thread. The power-management timer runs in real
// time. Without Start, one processor whose MSRs read 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TsanMachine {

constexpr uint16_t kPmTimerPort = 0x608;

// Processor 0 is the calling thread (the boot processor); every other one
// is a thread waiting for INIT-SIPI. StartCode runs on a processor's thread
// after each start-up IPI that follows an INIT.
// With BspBitFixed, bit 8 of IA32_APIC_BASE ignores writes, as QEMU's
// does.
void Start(const std::vector<uint32_t> &ApicIds, void (*StartCode)(), bool BspBitFixed = false);
// Ends every processor's thread; the calling thread is processor 0 again.
void Stop();

// The calling thread's processor's APIC id.
uint32_t OwnApicId();
// INITs and start-up IPIs taken by the processor with ApicId.
uint32_t InitCount(uint32_t ApicId);
std::string DebugText();

}  // namespace TsanMachine
