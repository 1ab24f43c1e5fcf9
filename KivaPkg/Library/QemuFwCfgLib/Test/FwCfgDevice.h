// A model of QEMU's fw_cfg device on the host machine's port bus: items by
// key, the file directory built from named files, the byte data port and
// the DMA interface, which reads its descriptor from and writes its data to
// this process's memory. Faults a test can switch on: a DMA that never
// completes, one that reports an error, a directory of any bytes.
#pragma once

#include <Host/Machine.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FwCfgDevice final : public Host::Machine::PortDevice {
 public:
  enum class DmaFault { None, Stuck, Error };

  bool DmaOffered = true;
  DmaFault Fault = DmaFault::None;
  std::map<UINT16, std::vector<UINT8>> Items;
  std::vector<std::pair<std::string, std::vector<UINT8>>> Files;
  // When set, item 0x19 is these bytes instead of the directory of Files.
  std::vector<UINT8> RawDirectory;
  bool UseRawDirectory = false;
  UINTN DmaRequests = 0;
  UINTN DataPortReads = 0;

  FwCfgDevice() {
    Items[0x0000] = {'Q', 'E', 'M', 'U'};
    Items[0x0005] = {1, 0};
  }

  static std::vector<UINT8> Text(const std::string &S) { return std::vector<UINT8>(S.begin(), S.end()); }
  void AddFile(const std::string &Name, std::vector<UINT8> Data) { Files.emplace_back(Name, std::move(Data)); }

  void Attach() {
    Host::Machine::AttachPortDevice(0x510, 2, Self());
    Host::Machine::AttachPortDevice(0x514, 8, Self());
  }
  std::shared_ptr<FwCfgDevice> Self() {
    if (!Shared) {
      Shared = std::shared_ptr<FwCfgDevice>(this, [](FwCfgDevice *) {});
    }
    return Shared;
  }

  UINT32 Read(UINT16 Port, UINT8 Width) override {
    if (Port == 0x511) {
      DataPortReads++;
      return Next();
    }
    return 0;
  }

  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    if (Port == 0x510 && Width == 2) {
      Select((UINT16)Value);
    } else if (Port == 0x514 && Width == 4) {
      DmaHigh = __builtin_bswap32(Value);
    } else if (Port == 0x518 && Width == 4) {
      UINT64 Address = (UINT64)DmaHigh << 32 | __builtin_bswap32(Value);
      Dma(reinterpret_cast<UINT8 *>((uintptr_t)Address));
    }
  }

 private:
  std::shared_ptr<FwCfgDevice> Shared;
  std::vector<UINT8> Current;
  size_t Offset = 0;
  UINT32 DmaHigh = 0;

  std::vector<UINT8> Directory() const {
    if (UseRawDirectory) {
      return RawDirectory;
    }
    std::vector<UINT8> D;
    auto Be32 = [&](UINT32 V) {
      for (int S = 24; S >= 0; S -= 8) D.push_back((UINT8)(V >> S));
    };
    Be32((UINT32)Files.size());
    UINT16 Key = 0x20;
    for (const auto &[Name, Data] : Files) {
      Be32((UINT32)Data.size());
      D.push_back((UINT8)(Key >> 8));
      D.push_back((UINT8)Key);
      D.push_back(0);
      D.push_back(0);
      UINT8 Field[56] = {};
      std::memcpy(Field, Name.data(), Name.size() < 56 ? Name.size() : 56);
      D.insert(D.end(), Field, Field + 56);
      Key++;
    }
    return D;
  }

  void Select(UINT16 Key) {
    Offset = 0;
    Current.clear();
    if (Key == 0x0001) {
      Current = {(UINT8)(DmaOffered ? 3 : 1), 0, 0, 0};
    } else if (Key == 0x0019) {
      Current = Directory();
    } else if (Key >= 0x20 && Key - 0x20u < Files.size()) {
      Current = Files[Key - 0x20].second;
    } else if (Items.count(Key) != 0) {
      Current = Items[Key];
    }
  }

  // Past the item's end the device reads zeros, as QEMU's does.
  UINT8 Next() { return Offset < Current.size() ? Current[Offset++] : (Offset++, 0); }

  void Dma(UINT8 *Descriptor) {
    DmaRequests++;
    UINT32 Control, Length;
    UINT64 Address;
    std::memcpy(&Control, Descriptor, 4);
    std::memcpy(&Length, Descriptor + 4, 4);
    std::memcpy(&Address, Descriptor + 8, 8);
    Control = __builtin_bswap32(Control);
    Length = __builtin_bswap32(Length);
    Address = __builtin_bswap64(Address);
    UINT32 Done = 0;
    if (Fault == DmaFault::Stuck) {
      return;
    }
    if (Fault == DmaFault::Error) {
      Done = __builtin_bswap32(1);
    } else if (Control & 2) {
      UINT8 *Target = reinterpret_cast<UINT8 *>((uintptr_t)Address);
      for (UINT32 I = 0; I < Length; I++) {
        Target[I] = Next();
      }
    }
    std::memcpy(Descriptor, &Done, 4);
  }
};
