// COM1 as the tests see it: a 16550 whose transmitter is always ready;
// what the line receives, and the register writes in order.
#pragma once

#include <Base.h>
#include <Host/Machine.h>

#include <string>
#include <utility>
#include <vector>

class SerialPort : public Host::Machine::PortDevice {
 public:
  UINT32 Read(UINT16 Port, UINT8) override { return Port == 0x3FD ? 0x60 : 0; }
  void Write(UINT16 Port, UINT8, UINT32 Value) override {
    Writes.push_back({Port, (UINT8)Value});
    if (Port == 0x3F8 && (Lcr & 0x80) == 0) {
      Text.push_back((char)Value);
    }
    if (Port == 0x3FB) {
      Lcr = (UINT8)Value;
    }
  }
  std::string Text;
  std::vector<std::pair<UINT16, UINT8>> Writes;
  UINT8 Lcr = 0;
};
