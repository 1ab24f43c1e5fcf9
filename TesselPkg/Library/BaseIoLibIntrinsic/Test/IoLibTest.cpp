// Port FIFO transfers in both modes, the SEV decision that picks the mode,
// and PCI configuration access through 0xCF8/0xCFC.
#include <Base.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/CpuLib.h>
#include <Library/IoLib.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DebugLibInternal.h"

namespace {

using namespace Host::Machine;

constexpr UINT16 kFifoPort = 0x600;

struct Access {
  UINT16 Port;
  UINT8 Width;
  UINT32 Value;
  bool Write;
  bool operator==(const Access &) const = default;
};

// Records every access; reads answer a counter that steps by one per read,
// so the order and width of the reads show in the bytes.
class RecordingDevice final : public PortDevice {
 public:
  std::vector<Access> Log;
  UINT32 Next = 0x11223344;
  UINT32 Read(UINT16 Port, UINT8 Width) override {
    UINT32 Value = Next++;
    Log.push_back({Port, Width, Value, false});
    return Value;
  }
  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    Log.push_back({Port, Width, Value, true});
  }
};

void ForceSev(bool Hypervisor, UINT32 MaxExtended, bool SevSupported, UINT64 SevStatus) {
  SetCpuid(1, kAnySubleaf, {0, 0, Hypervisor ? BIT31 : 0u, 0});
  SetCpuid(0x80000000, kAnySubleaf, {MaxExtended, 0, 0, 0});
  SetCpuid(0x8000001F, kAnySubleaf, {SevSupported ? BIT1 : 0u, 0, 0, 0});
  WriteMsr(0xC0010131, SevStatus);
}

class IoLib : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    DebugPortForgetProbe();
    SetAssertPolicy(AssertPolicy::Return);
    Device = std::make_shared<RecordingDevice>();
    ASSERT_TRUE(AttachPortDevice(kFifoPort, 4, Device));
  }
  void TearDown() override { Host::ResetPlatform(); }

  std::shared_ptr<RecordingDevice> Device;
};

TEST_F(IoLib, SevUnrollOnlyForSevWithoutEs) {
  const struct {
    bool Hypervisor;
    UINT32 MaxExtended;
    bool Sev;
    UINT64 Status;
    bool Unroll;
  } Cases[] = {
      {true, 0x8000001F, true, 1, true},   {true, 0x80000021, true, 1, true},
      {false, 0x8000001F, true, 1, false}, {true, 0x8000001E, true, 1, false},
      {true, 0x8000001F, false, 1, false}, {true, 0x8000001F, true, 3, false},
      {true, 0x8000001F, true, 0, false},  {true, 0x8000001F, true, 0x5, true},
  };
  for (const auto &Case : Cases) {
    ForceSev(Case.Hypervisor, Case.MaxExtended, Case.Sev, Case.Status);
    EXPECT_EQ(IoFifoSevUnrollNeeded() != 0, Case.Unroll)
        << Case.Hypervisor << " " << std::hex << Case.MaxExtended << " " << Case.Sev << " "
        << Case.Status;
  }
}

// One transfer of each item size in each mode, from and into an unaligned
// buffer; both modes must issue the same accesses and move the same bytes.
TEST_F(IoLib, FifoModesMoveTheSameBytes) {
  const UINTN kCount = 5;
  for (UINTN Size : {1u, 2u, 4u}) {
    std::vector<Access> WriteLogs[2];
    std::vector<UINT8> ReadBytes[2];
    for (int Unrolled = 0; Unrolled < 2; Unrolled++) {
      ForceSev(Unrolled != 0, 0x8000001F, true, 1);
      ASSERT_EQ(IoFifoSevUnrollNeeded() != 0, Unrolled != 0);

      UINT8 Source[1 + 4 * kCount];
      for (UINTN I = 0; I < sizeof(Source); I++) {
        Source[I] = (UINT8)(0xA0 + I);
      }
      Device->Log.clear();
      switch (Size) {
        case 1: PortWriteFifo8(kFifoPort, kCount, Source + 1); break;
        case 2: PortWriteFifo16(kFifoPort, kCount, Source + 1); break;
        default: PortWriteFifo32(kFifoPort, kCount, Source + 1); break;
      }
      WriteLogs[Unrolled] = Device->Log;

      std::vector<UINT8> Target(2 + Size * kCount, 0xEE);
      Device->Next = 0x11223344;
      switch (Size) {
        case 1: PortReadFifo8(kFifoPort, kCount, Target.data() + 1); break;
        case 2: PortReadFifo16(kFifoPort, kCount, Target.data() + 1); break;
        default: PortReadFifo32(kFifoPort, kCount, Target.data() + 1); break;
      }
      EXPECT_EQ(Target.front(), 0xEE);
      EXPECT_EQ(Target.back(), 0xEE);  // nothing past Count items
      ReadBytes[Unrolled] = Target;
    }
    EXPECT_EQ(WriteLogs[0], WriteLogs[1]) << Size;
    EXPECT_EQ(ReadBytes[0], ReadBytes[1]) << Size;

    // What the writes carried: consecutive little-endian items of Source.
    ASSERT_EQ(WriteLogs[0].size(), kCount);
    for (UINTN Item = 0; Item < kCount; Item++) {
      UINT32 Expected = 0;
      for (UINTN Byte = 0; Byte < Size; Byte++) {
        Expected |= (UINT32)(0xA0 + 1 + Item * Size + Byte) << (8 * Byte);
      }
      EXPECT_EQ(WriteLogs[0][Item], (Access{kFifoPort, (UINT8)Size, Expected, true}));
    }
    // And the reads: item k is the counter value k, low bytes first.
    UINT32 FirstValue = 0x11223344;
    UINT32 Mask = Size == 4 ? 0xFFFFFFFFu : ((1u << (8 * Size)) - 1);
    UINT32 Got = 0;
    for (UINTN Byte = 0; Byte < Size; Byte++) {
      Got |= (UINT32)ReadBytes[0][1 + Size + Byte] << (8 * Byte);
    }
    EXPECT_EQ(Got, (FirstValue + 1) & Mask);
  }
}

TEST_F(IoLib, FifoOfNoItemsTouchesNothing) {
  for (int Unrolled = 0; Unrolled < 2; Unrolled++) {
    ForceSev(Unrolled != 0, 0x8000001F, true, 1);
    UINT8 Byte = 0x5A;
    PortWriteFifo8(kFifoPort, 0, &Byte);
    PortReadFifo32(kFifoPort, 0, &Byte);
    EXPECT_TRUE(Device->Log.empty());
    EXPECT_EQ(Byte, 0x5A);
  }
}

// Configuration space of one function behind 0xCF8/0xCFC.
class PciConfigDevice final : public PortDevice {
 public:
  UINT32 Address = 0x12345678;
  UINT8 Space[256] = {};
  UINT32 SelectedBdf = 0x80000000 | (1u << 16) | (2u << 11) | (3u << 8);
  std::vector<bool> InterruptsDuringData;

  UINT32 Read(UINT16 Port, UINT8 Width) override {
    if (Port == 0xCF8) {
      return Address;
    }
    InterruptsDuringData.push_back(InterruptsEnabled());
    if ((Address & 0xFFFFFF00) != SelectedBdf) {
      return 0xFFFFFFFF;
    }
    UINT32 Value = 0;
    UINTN Offset = (Address & 0xFC) + (Port - 0xCFC);
    for (UINT8 Byte = 0; Byte < Width; Byte++) {
      Value |= (UINT32)Space[Offset + Byte] << (8 * Byte);
    }
    return Value;
  }
  void Write(UINT16 Port, UINT8 Width, UINT32 Value) override {
    if (Port == 0xCF8) {
      Address = Value;
      return;
    }
    InterruptsDuringData.push_back(InterruptsEnabled());
    if ((Address & 0xFFFFFF00) != SelectedBdf) {
      return;
    }
    UINTN Offset = (Address & 0xFC) + (Port - 0xCFC);
    for (UINT8 Byte = 0; Byte < Width; Byte++) {
      Space[Offset + Byte] = (UINT8)(Value >> (8 * Byte));
    }
  }
};

TEST_F(IoLib, PciConfigurationThroughTheLegacyPorts) {
  auto Pci = std::make_shared<PciConfigDevice>();
  ASSERT_TRUE(AttachPortDevice(0xCF8, 8, Pci));
  for (UINTN I = 0; I < 256; I++) {
    Pci->Space[I] = (UINT8)I;
  }
  SetInterrupts(true);

  EXPECT_EQ(PciCf8Read16(1, 2, 3, 0x02), 0x0302);
  EXPECT_EQ(PciCf8Read8(1, 2, 3, 0x43), 0x43);
  EXPECT_EQ(PciCf8Read32(1, 2, 3, 0xFC), 0xFFFEFDFCu);
  EXPECT_EQ(PciCf8Read32(0, 0, 0, 0x00), 0xFFFFFFFFu);  // nothing at 0:0.0 here
  PciCf8Write16(1, 2, 3, 0x06, 0xBEEF);
  PciCf8Write8(1, 2, 3, 0x41, 0x99);
  PciCf8Write32(1, 2, 3, 0x10, 0xCAFEF00D);
  EXPECT_EQ(Pci->Space[0x06], 0xEF);
  EXPECT_EQ(Pci->Space[0x07], 0xBE);
  EXPECT_EQ(Pci->Space[0x41], 0x99);
  EXPECT_EQ(PciCf8Read32(1, 2, 3, 0x10), 0xCAFEF00Du);

  // The address port is put back and interrupts were off during the data
  // access and on again after it.
  EXPECT_EQ(Pci->Address, 0x12345678u);
  EXPECT_TRUE(InterruptsEnabled());
  for (bool Enabled : Pci->InterruptsDuringData) {
    EXPECT_FALSE(Enabled);
  }
  SetInterrupts(false);
  PciCf8Read8(1, 2, 3, 0);
  EXPECT_FALSE(InterruptsEnabled());
  EXPECT_TRUE(Assertions().empty());

  // Out-of-range or misaligned addresses assert and reach no device.
  UINTN Accesses = Pci->InterruptsDuringData.size();
  EXPECT_EQ(PciCf8Read16(1, 2, 3, 0x03), 0xFFFF);
  EXPECT_EQ(PciCf8Read32(1, 32, 0, 0), 0xFFFFFFFFu);
  PciCf8Write8(256, 0, 0, 0, 1);
  PciCf8Write8(0, 0, 8, 0, 1);
  EXPECT_EQ(Pci->InterruptsDuringData.size(), Accesses);
  EXPECT_EQ(Assertions().size(), 4u);
}

TEST_F(IoLib, ProcessorIntrinsicsReachTheModel) {
  SetCpuid(0x40000000, 2, {1, 2, 3, 4});
  UINT32 Eax, Ebx, Ecx, Edx;
  EXPECT_EQ(CpuidLeafEx(0x40000000, 2, &Eax, &Ebx, &Ecx, &Edx), 0x40000000u);
  EXPECT_EQ(Eax, 1u);
  EXPECT_EQ(Ebx, 2u);
  EXPECT_EQ(Ecx, 3u);
  EXPECT_EQ(Edx, 4u);
  CpuidLeaf(0x40000000, nullptr, nullptr, nullptr, nullptr);

  EXPECT_EQ(MsrWrite64(0x3A, 0x1234567890ULL), 0x1234567890ULL);
  EXPECT_EQ(MsrRead64(0x3A), 0x1234567890ULL);

  InterruptsEnable();
  EXPECT_TRUE(InterruptsSaveAndDisable());
  EXPECT_FALSE(InterruptsAreEnabled());
  InterruptsRestore(TRUE);
  EXPECT_TRUE(InterruptsAreEnabled());
  UINT64 Halts = HaltCount();
  CpuHalt();
  EXPECT_EQ(HaltCount(), Halts + 1);
}

}  // namespace
