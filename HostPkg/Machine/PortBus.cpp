// The I/O port bus, and the port hooks of the host build.
#include <Host/Machine.h>
#include <HostMachine.h>

#include "MachineInternal.h"

#include <map>
#include <utility>

namespace Host::Machine {
namespace {

struct Claim {
  UINT32 Count;
  std::shared_ptr<PortDevice> Device;
};

// Keyed by the first port of each claim; claims never overlap. The bus
// starts with the debug port on it, as after a reset, so a run that never
// resets the platform sees the same machine.
std::map<UINT16, Claim> &Claims() {
  static std::map<UINT16, Claim> Map;
  static bool Populated = false;
  if (!Populated) {
    Populated = true;
    Internal::DebugPortAttach();
  }
  return Map;
}

PortDevice *PortBusFind(UINT16 Port) {
  auto &Bus = Claims();
  auto It = Bus.upper_bound(Port);
  if (It == Bus.begin()) {
    return nullptr;
  }
  --It;
  if ((UINT32)Port - It->first < It->second.Count) {
    return It->second.Device.get();
  }
  return nullptr;
}

UINT32 AllOnes(UINT8 Width) { return Width >= 4 ? 0xFFFFFFFFu : ((1u << (Width * 8)) - 1); }

}  // namespace

bool AttachPortDevice(UINT16 First, UINT32 Count, std::shared_ptr<PortDevice> Device) {
  if (Device == nullptr || Count == 0 || Count > 0x10000u - First) {
    return false;
  }
  auto &Bus = Claims();
  for (const auto &[Start, Existing] : Bus) {
    if ((UINT32)First < Start + Existing.Count && (UINT32)Start < First + Count) {
      return false;
    }
  }
  Bus.emplace(First, Claim{Count, std::move(Device)});
  return true;
}

void DetachPortDevice(const PortDevice *Device) {
  auto &Bus = Claims();
  for (auto It = Bus.begin(); It != Bus.end();) {
    if (It->second.Device.get() == Device) {
      It = Bus.erase(It);
    } else {
      ++It;
    }
  }
}

UINT32 IoRead(UINT16 Port, UINT8 Width) {
  PortDevice *Device = PortBusFind(Port);
  UINT32 Mask = AllOnes(Width);
  if (Device == nullptr) {
    return Mask;
  }
  return Device->Read(Port, Width) & Mask;
}

void IoWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  PortDevice *Device = PortBusFind(Port);
  if (Device != nullptr) {
    Device->Write(Port, Width, Value & AllOnes(Width));
  }
}

namespace Internal {
void PortBusReset() { Claims().clear(); }
}  // namespace Internal

}  // namespace Host::Machine

using Host::Machine::IoRead;
using Host::Machine::IoWrite;

extern "C" {
uint8_t HostMachineIoRead8(uint16_t Port) { return (uint8_t)IoRead(Port, 1); }
uint16_t HostMachineIoRead16(uint16_t Port) { return (uint16_t)IoRead(Port, 2); }
uint32_t HostMachineIoRead32(uint16_t Port) { return IoRead(Port, 4); }
void HostMachineIoWrite8(uint16_t Port, uint8_t Value) { IoWrite(Port, 1, Value); }
void HostMachineIoWrite16(uint16_t Port, uint16_t Value) { IoWrite(Port, 2, Value); }
void HostMachineIoWrite32(uint16_t Port, uint32_t Value) { IoWrite(Port, 4, Value); }
}
