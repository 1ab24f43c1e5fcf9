// The local APIC library on the model processor: xAPIC registers in a page
// the test holds at the APIC base, x2APIC registers as MSRs (which QEMU's
// emulator does not offer), and the topology leaves of several vendors.
#include <Base.h>
#include <Host/Machine.h>
#include <Library/LocalApicLib.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Host::Machine;

// Drives the library against a scripted processor. The fixture points the base MSR at its own page
// and loads a plain starting set of CPUID leaves; a test then overrides the leaves, MSRs or page
// words it is about, calls the library, and looks at the page, the MSRs and the recorded
// assertions. Tests that call Reset midway have to set the assertion policy, CPUID and base MSR
// again before going on. The topology tests compare whole package, core and thread triples through
// Locate.
constexpr UINT32 kFamily6Signature = 0x000306A9;
constexpr UINT32 kHtt = 1u << 28;                 // CPUID 1 EDX
constexpr UINT32 kTopologyExtensions = 1u << 22;  // CPUID 0x80000001 ECX

// The alignment is needed because ApicBaseAddress clears the low 12 bits of the MSR; a page at any
// other address would be missed.
struct alignas(4096) ApicPage {
  UINT32 Words[1024];
  // Takes the byte offset the library uses and turns it into a word index: 0x310 is word 196.
  UINT32 &Reg(UINTN Offset) { return Words[Offset / 4]; }
};

class LocalApicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    // With this policy the code after a failed assertion still runs, so tests can check both the
    // assertion text and the refusal that follows it.
    SetAssertPolicy(AssertPolicy::Return);
    std::memset(&Page, 0, sizeof(Page));
    HoldMemory(&Page, sizeof(Page), true);
    WriteMsr(MSR_IA32_APIC_BASE, (UINT64)(UINTN)&Page | APIC_BASE_EN | APIC_BASE_BSP);
    // The top byte of EBX makes the initial APIC id 3, and the flag in EDX lets ApicLocation go on
    // to the topology leaves.
    SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0x03000000, 0, kHtt});
    SetCpuid(0, kAnySubleaf, {0xD, 0x756E6547, 0x6C65746E, 0x49656E69});  // a vendor other than "AuthenticAMD"
    // Leaf 0xB is within the maximum leaf 0xD but reports no level, so ids and topology fall back
    // to the older leaves unless a test fills it.
    SetCpuid(0xB, kAnySubleaf, {0, 0, 0, 0});
    SetCpuid(0x80000000, kAnySubleaf, {0x80000008, 0, 0, 0});
    SetCpuid(0x80000001, kAnySubleaf, {0, 0, 0, 0});
  }
  void TearDown() override {
    ReleaseMemory(&Page);
    Reset();
  }
  // Sets one bit on top of the current value, so the page address and the enable bit survive.
  void UseX2Apic() { WriteMsr(MSR_IA32_APIC_BASE, ReadMsr(MSR_IA32_APIC_BASE) | APIC_BASE_EXTD); }

  ApicPage Page;
};

TEST_F(LocalApicTest, XApicRegistersAreMemoryAtTheBase) {
  EXPECT_EQ(ApicModeRead(), (UINTN)LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(ApicBaseAddress(), (UINTN)&Page);
  // The id sits in the top byte. It differs from the initial id 3, so a result of 5 must come from
  // the register and not from CPUID.
  Page.Reg(XAPIC_ID_OFFSET) = 0x05000000;
  EXPECT_EQ(ApicIdRead(), 5u);
  StoreLocalApicReg(XAPIC_TIMER_INIT_COUNT_OFFSET, 0x1234);
  EXPECT_EQ(Page.Reg(XAPIC_TIMER_INIT_COUNT_OFFSET), 0x1234u);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(LocalApicTest, FamilyFiveHasNoBaseMsrAndIsAlwaysXApic) {
  SetCpuid(1, kAnySubleaf, {0x00000543, 0, 0, 0});
  WriteMsr(MSR_IA32_APIC_BASE, 0);  // would assert if it were read
  EXPECT_FALSE(ApicBaseMsrPresent());
  EXPECT_EQ(ApicModeRead(), (UINTN)LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ(ApicBaseAddress(), (UINTN)0xFEE00000);
  EXPECT_TRUE(Assertions().empty());
}

TEST_F(LocalApicTest, DisabledApicIsAnAssertion) {
  WriteMsr(MSR_IA32_APIC_BASE, (UINT64)(UINTN)&Page);
  (void)ApicModeRead();
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_NE(Assertions()[0].find("ApicBaseMsr.Bits.EN != 0"), std::string::npos);
}

TEST_F(LocalApicTest, X2ApicRegistersAreMsrs) {
  UseX2Apic();
  EXPECT_EQ(ApicModeRead(), (UINTN)LOCAL_APIC_MODE_X2APIC);
  WriteMsr(0x80F, 0x1FF);
  EXPECT_EQ(ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET), 0x1FFu);
  WriteMsr(0x802, 0x1234);  // a 32-bit id, no shift
  EXPECT_EQ(ApicIdRead(), 0x1234u);
  EXPECT_EQ(ApicIdInitial(), 0x1234u);
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET, 0x30);
  EXPECT_EQ(ReadMsr(0x832), 0x30u);
  EXPECT_EQ(Page.Reg(XAPIC_LVT_TIMER_OFFSET), 0u) << "no memory access in x2APIC mode";

  ApicSendIpi(APIC_ICR_INIT_ONE, 0x1234);
  // The destination 0x1234 fills the upper 32 bits and the command 0x4500 the lower ones, in a
  // single write.
  EXPECT_EQ(ReadMsr(X2APIC_MSR_ICR_ADDRESS), 0x0000123400004500ULL);
  EXPECT_TRUE(Assertions().empty());
}

// Alignment is a rule of the memory-mapped registers: an x2APIC register
// is the MSR of offset / 16 whatever the low bits.
TEST_F(LocalApicTest, AlignmentIsAssertedOnlyForMemoryMappedRegisters) {
  (void)ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET + 2);
  StoreLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET + 1, 0);
  ASSERT_EQ(Assertions().size(), 2u);
  EXPECT_NE(Assertions()[0].find("(MmioOffset & 0x3) == 0"), std::string::npos) << Assertions()[0];

  Reset();
  SetAssertPolicy(AssertPolicy::Return);
  SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0, 0, 0});
  WriteMsr(MSR_IA32_APIC_BASE, APIC_BASE_EN | APIC_BASE_EXTD);
  WriteMsr(0x80F, 0x1FF);
  // The shift by 4 drops the low bits: 0xF2 still gives MSR 0x80F, and 0x321 below gives 0x832.
  EXPECT_EQ(ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET + 2), 0x1FFu);
  StoreLocalApicReg(XAPIC_LVT_TIMER_OFFSET + 1, 0x31);
  EXPECT_EQ(ReadMsr(0x832), 0x31u);
  EXPECT_TRUE(Assertions().empty()) << Assertions()[0];
}

TEST_F(LocalApicTest, X2ApicForbiddenOffsetsAreAssertions) {
  UseX2Apic();
  struct Case {
    bool Write;
    UINTN Offset;
    const char *Text;
  } Cases[] = {
      {false, XAPIC_DFR_OFFSET, "MmioOffset != 0x0e0"},
      {false, XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310"},
      {true, XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310"},
      {true, XAPIC_ICR_LOW_OFFSET, "MmioOffset != 0x300"},
  };
  // Each case starts from a fresh machine, so the single assertion counted below belongs to that
  // case alone.
  for (const Case &C : Cases) {
    Reset();
    SetAssertPolicy(AssertPolicy::Return);
    SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0, 0, 0});
    WriteMsr(MSR_IA32_APIC_BASE, APIC_BASE_EN | APIC_BASE_EXTD);
    // 0x831 is the MSR that offset 0x310 would translate to if it were let through.
    WriteMsr(0x831, 0x77);
    if (C.Write) {
      StoreLocalApicReg(C.Offset, 1);
    } else {
      (void)ReadLocalApicReg(C.Offset);
    }
    ASSERT_EQ(Assertions().size(), 1u) << C.Offset;
    EXPECT_NE(Assertions()[0].find(C.Text), std::string::npos) << Assertions()[0];
    EXPECT_EQ(ReadMsr(0x831), 0x77u) << "a refused write reaches no register";
  }
}

TEST_F(LocalApicTest, ModeOnlyMovesToX2Apic) {
  ApicModeSetX2();
  EXPECT_EQ(ApicModeRead(), (UINTN)LOCAL_APIC_MODE_X2APIC);
  // The second call finds x2APIC mode already set and must leave the MSR as it is.
  ApicModeSetX2();
  EXPECT_EQ(ReadMsr(MSR_IA32_APIC_BASE) & (APIC_BASE_EN | APIC_BASE_EXTD), (UINT64)(APIC_BASE_EN | APIC_BASE_EXTD));
  Reset();
  SetCpuid(1, kAnySubleaf, {0x00000543, 0, 0, 0});
  WriteMsr(MSR_IA32_APIC_BASE, 0);
  EnableX2ApicProcedure(nullptr);
  EXPECT_EQ(ReadMsr(MSR_IA32_APIC_BASE), 0u) << "no base MSR: nothing to switch";
}

TEST_F(LocalApicTest, XApicIpiWritesBothHalvesAndRestoresHigh) {
  Page.Reg(XAPIC_ICR_HIGH_OFFSET) = 0xAB000000;
  ASSERT_TRUE(InterruptsEnabled());
  // The page is plain memory, so the delivery status bit stays clear and both waits in ApicSendIpi
  // end at once.
  ApicSendIpi(APIC_ICR_SIPI_ONE | 0x9F, 3);
  EXPECT_EQ(Page.Reg(XAPIC_ICR_LOW_OFFSET), (UINT32)(APIC_ICR_SIPI_ONE | 0x9F));
  EXPECT_EQ(Page.Reg(XAPIC_ICR_HIGH_OFFSET), 0xAB000000u) << "the caller's destination comes back";
  EXPECT_TRUE(InterruptsEnabled());
  ApicSendIpi(APIC_ICR_INIT_ONE, 0x100);
  ASSERT_EQ(Assertions().size(), 1u);
  EXPECT_NE(Assertions()[0].find("ApicId <= 0xff"), std::string::npos);
  EXPECT_EQ(Page.Reg(XAPIC_ICR_LOW_OFFSET), (UINT32)(APIC_ICR_SIPI_ONE | 0x9F)) << "nothing sent to 0x100";
}

TEST_F(LocalApicTest, InitialIdFromLeafBOrLeafOne) {
  SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0x07000000, 0, 0});
  EXPECT_EQ(ApicIdInitial(), 7u) << "leaf 0xB reports no level";
  // A nonzero EBX marks the leaf as valid, and EDX then gives the id in full width instead of the
  // 8 bits of leaf 1.
  SetCpuid(0xB, kAnySubleaf, {1, 2, 0x100, 0x123});
  EXPECT_EQ(ApicIdInitial(), 0x123u);
  // 0x23 is what remains of 0x123 in 8 bits, so the two sources disagree and the test shows which
  // one wins.
  Page.Reg(XAPIC_ID_OFFSET) = 0x23000000;
  EXPECT_EQ(ApicIdRead(), 0x123u) << "an id of 256 or more does not fit the xAPIC register";
  SetCpuid(0, kAnySubleaf, {0xA, 0, 0, 0});
  EXPECT_EQ(ApicIdInitial(), 7u) << "leaf 0xB above the maximum leaf is not read";
  // The initial id is now 7, below 0x100, so the register is believed again.
  EXPECT_EQ(ApicIdRead(), 0x23u);
}

TEST_F(LocalApicTest, VirtualWireAndMasks) {
  Page.Reg(XAPIC_SPURIOUS_VECTOR_OFFSET) = 0xFFFF00FF;
  Page.Reg(XAPIC_LVT_LINT0_OFFSET) = 0xFFFFFFFF;
  Page.Reg(XAPIC_LVT_LINT1_OFFSET) = 0x00012000 | 0x31;  // masked, low polarity
  ApicVirtualWire();
  // The low nine bits are replaced by 0x10F, the enable bit and vector 0x0F, while the upper bits
  // stay.
  EXPECT_EQ(Page.Reg(XAPIC_SPURIOUS_VECTOR_OFFSET), 0xFFFF010Fu);
  EXPECT_EQ(Page.Reg(XAPIC_LVT_LINT0_OFFSET), 0xFFFE5FFFu);
  // From 0x12031 the vector 0x31 is kept, bits 13 and 16 are cleared, and mode 4 adds 0x400.
  EXPECT_EQ(Page.Reg(XAPIC_LVT_LINT1_OFFSET), 0x00000431u);
  // Both LINT entries were just left unmasked, so the mask bits found below come from these calls.
  ApicMaskLint();
  ApicMaskTimer();
  EXPECT_NE(Page.Reg(XAPIC_LVT_LINT0_OFFSET) & APIC_LVT_MASK, 0u);
  EXPECT_NE(Page.Reg(XAPIC_LVT_LINT1_OFFSET) & APIC_LVT_MASK, 0u);
  EXPECT_NE(Page.Reg(XAPIC_LVT_TIMER_OFFSET) & APIC_LVT_MASK, 0u);
}

TEST_F(LocalApicTest, Vendor) {
  EXPECT_FALSE(IsAmdVendor());
  SetCpuid(0, kAnySubleaf, {0xD, 0x68747541, 0x444D4163, 0x69746E65});
  EXPECT_TRUE(IsAmdVendor());
}

struct Location {
  UINT32 Package, Core, Thread;
  bool operator==(const Location &O) const { return Package == O.Package && Core == O.Core && Thread == O.Thread; }
};

// The fields start at 99, a value no test expects, so one that ApicLocation left unwritten would
// show.
Location Locate(UINT32 ApicId) {
  Location L{99, 99, 99};
  ApicLocation(ApicId, &L.Package, &L.Core, &L.Thread);
  return L;
}

TEST_F(LocalApicTest, LocationFromLeafB) {
  // SMT level of shift 1, core level of shift 4.
  SetCpuid(0xB, 0, {1, 2, 0x100, 0});
  SetCpuid(0xB, 1, {4, 8, 0x201, 0});
  // The core width is 4 - 1 = 3. 0x13 is binary 1 001 1: package 1, core 1, thread 1.
  EXPECT_EQ(Locate(0x13), (Location{1, 1, 1}));
  EXPECT_EQ(Locate(0x0E), (Location{0, 7, 0}));

  // No core level: the walk ends at an invalid level and the core field is 0.
  SetCpuid(0xB, 1, {0, 0, 0x001, 0});
  // With a core width of 0, all bits above the thread bit fall to the package: 0x13 >> 1 = 9.
  EXPECT_EQ(Locate(0x13), (Location{9, 0, 1}));
  EXPECT_TRUE(Assertions().empty());

  // Level type 2 in the first sub-leaf, where the thread level has to be, triggers the assertion.
  SetCpuid(0xB, 0, {1, 2, 0x200, 0});
  (void)Locate(1);
  ASSERT_FALSE(Assertions().empty());
  EXPECT_NE(Assertions()[0].find("LevelType == 0x01"), std::string::npos);
}

TEST_F(LocalApicTest, LocationWithoutLeafB) {
  // 8 logical processors, 4 cores per package: thread width 1, core width 2.
  SetCpuid(0, kAnySubleaf, {0xA, 0x756E6547, 0x6C65746E, 0x49656E69});
  SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0x00080000, 0, kHtt});
  // The field from bit 14 holds the core count less one, so 3 means 4 cores and 8 / 4 = 2 threads
  // each.
  SetCpuid(4, kAnySubleaf, {3u << 14, 0, 0, 0});
  EXPECT_EQ(Locate(0x0B), (Location{1, 1, 1}));
  EXPECT_EQ(Locate(0x06), (Location{0, 3, 0}));
  // Without leaf 4 a package is one core.
  SetCpuid(0, kAnySubleaf, {0x3, 0x756E6547, 0x6C65746E, 0x49656E69});
  // All 8 threads belong to the one core, so the thread width is 3: 0x0B is binary 1 011, package
  // 1 and thread 3.
  EXPECT_EQ(Locate(0x0B), (Location{1, 0, 3}));
}

TEST_F(LocalApicTest, LocationOnAmdExtendedLeaves) {
  SetCpuid(0, kAnySubleaf, {0x10, 0x68747541, 0x444D4163, 0x69746E65});
  SetCpuid(1, kAnySubleaf, {0x00A00F11, 0x00100000, 0, kHtt});
  SetCpuid(0x80000000, kAnySubleaf, {0x80000020, 0, 0, 0});
  SetCpuid(0x80000001, kAnySubleaf, {0, 0, kTopologyExtensions, 0});
  SetCpuid(0x80000008, kAnySubleaf, {0, 0, 4u << 12, 0});  // 16 threads
  SetCpuid(0x8000001E, kAnySubleaf, {0, 1u << 8, 0, 0});   // 2 threads per core
  // 16 threads at 2 per core make 8 cores, so the widths are 1 and 3: 0x1D is binary 1 110 1.
  EXPECT_EQ(Locate(0x1D), (Location{1, 6, 1}));
  // Without the extension bit, the generic leaf 4 count applies.
  SetCpuid(0x80000001, kAnySubleaf, {0, 0, 0, 0});
  // Leaf 4 now says 8 cores and leaf 1 still says 16 threads, so the other path arrives at the
  // same widths.
  SetCpuid(4, kAnySubleaf, {7u << 14, 0, 0, 0});
  EXPECT_EQ(Locate(0x1D), (Location{1, 6, 1}));
}

TEST_F(LocalApicTest, NoHyperThreadingFlagMeansAllZero) {
  // Leaf 1 still counts 8 threads here, but without the flag the widths are not even computed.
  SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0x00080000, 0, 0});
  EXPECT_EQ(Locate(0x1F), (Location{0, 0, 0}));
}

TEST_F(LocalApicTest, BrokenTopologyTablesStayBounded) {
  // A leaf 0xB whose levels never end, and a leaf 1 with fewer threads
  // than leaf 4 has cores: neither hangs nor divides by zero.
  SetCpuid(0xB, 0, {1, 2, 0x100, 0});
  SetCpuid(0xB, kAnySubleaf, {1, 2, 0x301, 0});
  // Type 3 neither names a core level nor ends the list, so the walk stops at its bound with core
  // width 0: 5 is package 2, thread 1.
  EXPECT_EQ(Locate(0x5), (Location{2, 0, 1}));
  SetCpuid(0, kAnySubleaf, {0xA, 0x756E6547, 0x6C65746E, 0x49656E69});
  SetCpuid(1, kAnySubleaf, {kFamily6Signature, 0x00010000, 0, kHtt});
  SetCpuid(4, kAnySubleaf, {7u << 14, 0, 0, 0});
  // 1 / 8 rounds down to 0 threads per core, which is taken as thread width 0. The 8 cores need 3
  // bits, so 5 is all core number.
  EXPECT_EQ(Locate(0x5), (Location{0, 5, 0}));
}

}  // namespace
