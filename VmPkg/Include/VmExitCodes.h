// What the firmware writes to the exit device (isa-debug-exit at 0xF4) to
// end the virtual machine; QEMU exits with (code << 1) | 1.
#pragma once

#define VM_EXIT_PORT 0xF4

#define VM_EXIT_SUCCESS 0x10        // the DXE hand-off was reached, HOB list sound
#define VM_EXIT_BAD_HOB_LIST 0x11   // the HOB list given to the DXE loader is malformed
#define VM_EXIT_CPU_EXCEPTION 0x12  // a processor exception reached SEC's handler
#define VM_EXIT_NO_CORE 0x13        // SEC found no core in the early-phase volume
#define VM_EXIT_CORE_RETURNED 0x14  // the core's entry returned to SEC
#define VM_EXIT_BAD_HAND_OFF 0x15   // the stand-in core found the hand-off wrong
#define VM_EXIT_RESUME_FAILED 0x16  // the S3 resume came back to the DXE loader
