// The exception report as COM1 receives it: the register lines of both
// processor widths, the page-fault flags, and the search for the image that
// holds the faulting address, which must stay inside its bound.
#include <Base.h>
#include <Host/Machine.h>
#include <Library/CpuExceptionHandlerLib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SerialPort.h"

namespace {

using namespace Host::Machine;

// The print library ends each line as a terminal wants it.
std::string Crlf(const std::string &Text) {
  std::string Out;
  for (char Ch : Text) {
    // Only the line feed gets a partner: "a\n" becomes "a\r\n", so the expected texts below can be
    // written with plain line ends.
    if (Ch == '\n') {
      Out += '\r';
    }
    Out += Ch;
  }
  return Out;
}

// Each test starts on a reset machine with a fake serial port at the eight ports from 0x3F8. The
// code under test writes to it as it would to COM1; Serial->Writes then holds the raw port writes
// and Serial->Text the characters sent.
class ExceptionDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    Serial = std::make_shared<SerialPort>();
    ASSERT_TRUE(AttachPortDevice(0x3F8, 8, Serial));
  }
  void TearDown() override { Reset(); }
  std::shared_ptr<SerialPort> Serial;
};

TEST_F(ExceptionDumpTest, SerialSetUpIs115200Baud) {
  ExceptionSerialInit();
  // The order is part of the check: the 0 and the 1 are divisor bytes only between the two writes
  // to 0x3FB, the first of which opens the latch and the second closes it.
  std::vector<std::pair<UINT16, UINT8>> Expected = {{0x3FB, 0x87}, {0x3F9, 0}, {0x3F8, 1}, {0x3FB, 7}};
  EXPECT_EQ(Serial->Writes, Expected);
  EXPECT_EQ(Serial->Text, "") << "the divisor is no text";
}

// The name table has 22 entries, so 21 is the last valid index and 22 the first that must take the
// fallback. Vector 15 reads "Reserved" from the table itself, and the largest UINTN shows that the
// bound is compared unsigned.
TEST_F(ExceptionDumpTest, Names) {
  EXPECT_STREQ(ExceptionName(12), "#SS - Stack Fault Fault");
  EXPECT_STREQ(ExceptionName(21), "#CP - Control Protection");
  EXPECT_STREQ(ExceptionName(15), "Reserved");
  EXPECT_STREQ(ExceptionName(22), "Reserved");
  EXPECT_STREQ(ExceptionName(~(UINTN)0), "Reserved");
}

#if defined(__x86_64__)
// Gives every listed register its own value, counting up from 0x1000, so that a register printed
// under a wrong label shows up in the text. ExceptionData is not in the list and stays 0 until a
// test sets it.
EXCEPTION_CONTEXT_X64 SampleContext() {
  EXCEPTION_CONTEXT_X64 C = {};
  // The order is that of the report's lines: Rip gets 0x1000, Cs 0x1001, and Tr, the 41st, 0x1028.
  // Inserting a register shifts every later value, so the expected text must change with it.
  UINT64 *Regs[] = {&C.Rip, &C.Cs,  &C.Rflags, &C.Rax, &C.Rcx, &C.Rdx, &C.Rbx, &C.Rsp, &C.Rbp, &C.Rsi,
                    &C.Rdi, &C.R8,  &C.R9,     &C.R10, &C.R11, &C.R12, &C.R13, &C.R14, &C.R15, &C.Ds,
                    &C.Es,  &C.Fs,  &C.Gs,     &C.Ss,  &C.Cr0, &C.Cr2, &C.Cr3, &C.Cr4, &C.Cr8, &C.Dr0,
                    &C.Dr1, &C.Dr2, &C.Dr3,    &C.Dr6, &C.Dr7, &C.Gdtr[0], &C.Gdtr[1], &C.Ldtr, &C.Idtr[0],
                    &C.Idtr[1], &C.Tr};
  UINT64 V = 0x1000;
  for (UINT64 *R : Regs) {
    *R = V++;
  }
  return C;
}

TEST_F(ExceptionDumpTest, PageFaultReportX64) {
  EXCEPTION_CONTEXT_X64 C = SampleContext();
  C.ExceptionData = 0x2;
  ExceptionDumpContext(14, &C, 3);
  char Fx[64];
  // This line prints the address of the save area inside C, which is not known until run time, so
  // it is built here and appended to the fixed text.
  snprintf(Fx, sizeof(Fx), "FXSAVE_STATE - %016llX\n", (unsigned long long)(UINTN)&C.FxSaveState);
  std::string Expected =
      "!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000003 !!!!\n"
      "ExceptionData - 0000000000000002  I:0 R:0 U:0 W:1 P:0 PK:0 SS:0 SGX:0\n"
      "RIP  - 0000000000001000, CS  - 0000000000001001, RFLAGS - 0000000000001002\n"
      "RAX  - 0000000000001003, RCX - 0000000000001004, RDX - 0000000000001005\n"
      "RBX  - 0000000000001006, RSP - 0000000000001007, RBP - 0000000000001008\n"
      "RSI  - 0000000000001009, RDI - 000000000000100A\n"
      "R8   - 000000000000100B, R9  - 000000000000100C, R10 - 000000000000100D\n"
      "R11  - 000000000000100E, R12 - 000000000000100F, R13 - 0000000000001010\n"
      "R14  - 0000000000001011, R15 - 0000000000001012\n"
      "DS   - 0000000000001013, ES  - 0000000000001014, FS  - 0000000000001015\n"
      "GS   - 0000000000001016, SS  - 0000000000001017\n"
      "CR0  - 0000000000001018, CR2 - 0000000000001019, CR3 - 000000000000101A\n"
      "CR4  - 000000000000101B, CR8 - 000000000000101C\n"
      "DR0  - 000000000000101D, DR1 - 000000000000101E, DR2 - 000000000000101F\n"
      "DR3  - 0000000000001020, DR6 - 0000000000001021, DR7 - 0000000000001022\n"
      "GDTR - 0000000000001023 0000000000001024, LDTR - 0000000000001025\n"
      "IDTR - 0000000000001026 0000000000001027,   TR - 0000000000001028\n";
  Expected += Fx;
  EXPECT_EQ(Serial->Text, Crlf(Expected));
}

TEST_F(ExceptionDumpTest, FlagsAndErrorCodeLinesX64) {
  EXCEPTION_CONTEXT_X64 C = SampleContext();
  C.ExceptionData = 0x807D;  // every flag the line names, and bit 1 clear
  ExceptionDumpContext(14, &C, 0);
  // 0x807D is bit 15 (SGX), bits 6 to 2 (SS, PK, I, R, U) and bit 0 (P); W is bit 1, the one left
  // at 0.
  EXPECT_NE(Serial->Text.find(Crlf("ExceptionData - 000000000000807D  I:1 R:1 U:1 W:0 P:1 PK:1 SS:1 SGX:1\n")),
            std::string::npos)
      << Serial->Text;
  // Text keeps growing from dump to dump, so it is emptied first; otherwise the search would find
  // the page fault's error code line.
  Serial->Text.clear();
  ExceptionDumpContext(6, &C, 0);
  EXPECT_EQ(Serial->Text.find("ExceptionData"), std::string::npos) << "#UD pushes no error code";
  Serial->Text.clear();
  C.ExceptionData = 0x18;
  ExceptionDumpContext(13, &C, 0x12);
  // rfind limited to position 0 matches only at the very start of the text. With RIP directly
  // after the code's line end, it also shows that the flag list belongs to vector 14 alone.
  EXPECT_EQ(Serial->Text.rfind(Crlf("!!!! X64 Exception Type - 0D(#GP - General Protection)  CPU Apic ID - 00000012 !!!!\n"
                                    "ExceptionData - 0000000000000018\nRIP "),
                               0),
            0u)
      << Serial->Text;
}
#else
TEST_F(ExceptionDumpTest, PageFaultReportIa32) {
  EXCEPTION_CONTEXT_IA32 C = {};
  // Again in the order of the report, from 0x100 for Eip to 0x11F for Tr. Unlike the 64-bit list,
  // Idtr comes before Ldtr here.
  UINT32 *Regs[] = {&C.Eip, &C.Cs,  &C.Eflags, &C.Eax, &C.Ecx, &C.Edx, &C.Ebx, &C.Esp, &C.Ebp, &C.Esi,
                    &C.Edi, &C.Ds,  &C.Es,     &C.Fs,  &C.Gs,  &C.Ss,  &C.Cr0, &C.Cr2, &C.Cr3, &C.Cr4,
                    &C.Dr0, &C.Dr1, &C.Dr2,    &C.Dr3, &C.Dr6, &C.Dr7, &C.Gdtr[0], &C.Gdtr[1], &C.Idtr[0],
                    &C.Idtr[1], &C.Ldtr, &C.Tr};
  UINT32 V = 0x100;
  for (UINT32 *R : Regs) {
    *R = V++;
  }
  C.ExceptionData = 0x2;
  ExceptionDumpContext(14, &C, 1);
  char Fx[64];
  snprintf(Fx, sizeof(Fx), "FXSAVE_STATE - %08X\n", (unsigned)(UINTN)&C.FxSaveState);
  std::string Expected =
      "!!!! IA32 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000001 !!!!\n"
      "ExceptionData - 00000002  I:0 R:0 U:0 W:1 P:0 PK:0 SS:0 SGX:0\n"
      "EIP  - 00000100, CS  - 00000101, EFLAGS - 00000102\n"
      "EAX  - 00000103, ECX - 00000104, EDX - 00000105, EBX - 00000106\n"
      "ESP  - 00000107, EBP - 00000108, ESI - 00000109, EDI - 0000010A\n"
      "DS   - 0000010B, ES  - 0000010C, FS  - 0000010D, GS  - 0000010E, SS - 0000010F\n"
      "CR0  - 00000110, CR2 - 00000111, CR3 - 00000112, CR4 - 00000113\n"
      "DR0  - 00000114, DR1 - 00000115, DR2 - 00000116, DR3 - 00000117\n"
      "DR6  - 00000118, DR7 - 00000119\n"
      "GDTR - 0000011A 0000011B, IDTR - 0000011C 0000011D\n"
      "LDTR - 0000011E, TR - 0000011F\n";
  Expected += Fx;
  EXPECT_EQ(Serial->Text, Crlf(Expected));
}
#endif

// A PE32+ image laid out in memory: DOS header, PE header, optional header
// with a debug directory that points at a CodeView record.
struct FakeImage {
  // Filled with zeros, so a field that no test writes reads as 0. The size must not change after
  // construction, since tests keep addresses taken from Base().
  std::vector<UINT8> Bytes;
  explicit FakeImage(size_t Size) : Bytes(Size, 0) {}
  UINTN Base() const { return (UINTN)Bytes.data(); }
  // T sets how many bytes are written, so callers name it: a plain literal would be an int and
  // overwrite the field after a 16-bit one. memcpy allows any alignment; Offset plus the size of T
  // must fit in Bytes.
  template <typename T>
  void Put(size_t Offset, T Value) {
    std::memcpy(&Bytes[Offset], &Value, sizeof(T));
  }
};

// Header at Offset; its debug record names Pdb (or none when null).
void BuildPe(FakeImage &I, size_t Offset, const char *Pdb, UINT32 ImageSize = 0x1000) {
  I.Put<UINT16>(Offset, 0x5A4D);
  // The offset of the PE header counts from the DOS header, not from the start of the buffer.
  I.Put<UINT16>(Offset + 0x3C, 0x80);
  size_t Pe = Offset + 0x80;
  I.Put<UINT32>(Pe, 0x00004550);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  size_t Opt = Pe + 24;
  I.Put<UINT16>(Opt, 0x20B);
  I.Put<UINT32>(Opt + 16, 0x400);  // entry point
  I.Put<UINT32>(Opt + 56, ImageSize);
  I.Put<UINT32>(Opt + 108, 16);
  if (Pdb != nullptr) {
    // In PE32+ the directories start 112 bytes into the optional header, 8 bytes each, and the
    // debug directory has index 6. The RVA counts from Offset, so the entry lies at Offset +
    // 0x300.
    I.Put<UINT32>(Opt + 112 + 8 * 6, 0x300);  // debug directory RVA
    I.Put<UINT32>(Opt + 112 + 8 * 6 + 4, 28);
    // Type 2 marks a CodeView record; its size and RVA follow in the same 28-byte entry.
    I.Put<UINT32>(Offset + 0x300 + 12, 2);
    // The name follows 24 bytes of signature, GUID and age. "Probe.pdb" with its terminator takes
    // 10 more, which makes 34.
    I.Put<UINT32>(Offset + 0x300 + 16, 24 + (UINT32)strlen(Pdb) + 1);
    I.Put<UINT32>(Offset + 0x300 + 20, 0x340);
    I.Put<UINT32>(Offset + 0x340, 0x53445352);  // "RSDS"
    std::memcpy(&I.Bytes[Offset + 0x340 + 24], Pdb, strlen(Pdb) + 1);
  }
}


TEST_F(ExceptionDumpTest, ImageWithProgramDatabase) {
  FakeImage I(0x2000);
  BuildPe(I, 0x1000, "Probe.pdb");
  // The header sits at 0x1000, so the search has to go down from 0x1812 and report that header as
  // the base, not the start of the buffer. Entry point RVA 0x400 then gives 0x1400.
  UINTN Rip = I.Base() + 0x1812;
  DumpImageOfIpAbove(Rip, I.Base());
  char Expected[256];
  snprintf(Expected, sizeof(Expected),
           "!!!! Find image based on IP(0x%X) Probe.pdb (ImageBase=%016llX, EntryPoint=%016llX) !!!!\n",
           (unsigned)Rip, (unsigned long long)(I.Base() + 0x1000),
           (unsigned long long)(I.Base() + 0x1400));
  EXPECT_EQ(Serial->Text, Crlf(Expected));
}

TEST_F(ExceptionDumpTest, ImageWithoutDebugRecordOrOneOutsideIt) {
  FakeImage I(0x2000);
  // Without a name the debug directory stays zero, yet the image itself must still be reported.
  BuildPe(I, 0x0, nullptr);
  DumpImageOfIpAbove(I.Base() + 0x900, I.Base());
  EXPECT_NE(Serial->Text.find(") (No PDB)  (ImageBase="), std::string::npos) << Serial->Text;
  Serial->Text.clear();
  // A debug directory past the image's size is not followed.
  BuildPe(I, 0x0, "Far.pdb", 0x200);
  // The directory's RVA 0x300 lies beyond the size 0x200, so the name is left out although its
  // record is there in memory.
  DumpImageOfIpAbove(I.Base() + 0x900, I.Base());
  EXPECT_NE(Serial->Text.find("(No PDB) "), std::string::npos) << Serial->Text;
}

TEST_F(ExceptionDumpTest, NoImageBelowTheAddress) {
  FakeImage I(0x1000);
  // The buffer is all zeros, so no signature matches on the way down to the floor.
  DumpImageOfIpAbove(I.Base() + 0xFF0, I.Base());
  EXPECT_EQ(Serial->Text, Crlf("!!!! Can't find image information. !!!!\n"));
}

TEST_F(ExceptionDumpTest, ScanStopsAtItsFloor) {
  // An image header below the floor is not reached: the search reads
  // nothing under it (under the address sanitizer, a read of the guard
  // before the buffer would be reported).
  FakeImage I(0x3000);
  BuildPe(I, 0x0, "Below.pdb");
  DumpImageOfIpAbove(I.Base() + 0x2800, I.Base() + 0x1000);
  EXPECT_EQ(Serial->Text, Crlf("!!!! Can't find image information. !!!!\n"));
  Serial->Text.clear();
  // The same image and address with the floor lowered to the header: the name is found now, so the
  // floor alone caused the miss above.
  DumpImageOfIpAbove(I.Base() + 0x2800, I.Base());
  EXPECT_NE(Serial->Text.find("Below.pdb"), std::string::npos);
}

TEST_F(ExceptionDumpTest, ScanIsBoundedBelowTheAddress) {
  // Far more than the bound between the header and the address: the search
  // gives up before it gets there instead of walking to address 0.
  FakeImage I(EXCEPTION_IMAGE_SCAN_LIMIT + 0x2000);
  // The largest possible size keeps the image's extent from being the reason for a miss.
  BuildPe(I, 0x0, "Distant.pdb", 0xFFFFFFFF);
  DumpImageOfIpAbove(I.Base() + EXCEPTION_IMAGE_SCAN_LIMIT + 0x1000, I.Base());
  EXPECT_EQ(Serial->Text, Crlf("!!!! Can't find image information. !!!!\n"));
  Serial->Text.clear();
  // 0x1000 inside the limit the same header is found; the call above started 0x1000 beyond it.
  DumpImageOfIpAbove(I.Base() + EXCEPTION_IMAGE_SCAN_LIMIT - 0x1000, I.Base());
  EXPECT_NE(Serial->Text.find("Distant.pdb"), std::string::npos);
}

TEST_F(ExceptionDumpTest, TeImage) {
  FakeImage I(0x1000);
  size_t H = 0x100;
  I.Put<UINT16>(H, 0x5A56);
  I.Put<UINT16>(H + 2, 0x8664);
  I.Put<UINT16>(H + 6, 0x1E8);       // stripped size: RVA 0 lies at H + 0x28 - 0x1E8
  I.Put<UINT32>(H + 8, 0x300);       // entry point RVA
  // RVAs count from where the unstripped image would begin: 0x100 + 0x28 - 0x1E8 is 0xC0 below the
  // buffer. The directory at 0x200 therefore has RVA 0x2C0 and the record at 0x240 has RVA 0x300.
  UINTN RvaBase = I.Base() + H + 0x28 - 0x1E8;
  I.Put<UINT32>(H + 32, (UINT32)(I.Base() + 0x200 - RvaBase));  // debug directory
  I.Put<UINT32>(H + 36, 28);
  I.Put<UINT32>(0x200 + 12, 2);
  I.Put<UINT32>(0x200 + 16, 40);
  I.Put<UINT32>(0x200 + 20, (UINT32)(I.Base() + 0x240 - RvaBase));
  I.Put<UINT32>(0x240, 0x3031424E);  // "NB10"
  // In an NB10 record the name starts after 16 bytes; the 7 bytes copied include the terminator.
  std::memcpy(&I.Bytes[0x240 + 16], "Te.pdb", 7);
  DumpImageOfIpAbove(I.Base() + 0x800, I.Base() + 0x80);
  char Expected[256];
  // The two addresses have different origins: ImageBase is the TE header itself, while the entry
  // point is counted from RvaBase.
  snprintf(Expected, sizeof(Expected),
           "!!!! Find image based on IP(0x%X) Te.pdb (ImageBase=%016llX, EntryPoint=%016llX) !!!!\n",
           (unsigned)(I.Base() + 0x800), (unsigned long long)(I.Base() + H),
           (unsigned long long)(RvaBase + 0x300));
  EXPECT_EQ(Serial->Text, Crlf(Expected));
  // An unknown machine is no TE header.
  Serial->Text.clear();
  I.Put<UINT16>(H + 2, 0x1234);
  DumpImageOfIpAbove(I.Base() + 0x800, I.Base() + 0x80);
  EXPECT_EQ(Serial->Text, Crlf("!!!! Can't find image information. !!!!\n"));
}

}  // namespace

namespace {

TEST_F(ExceptionDumpTest, ReportIsSerialSetUpRegistersAndImage) {
  FakeImage I(0x2000);
  // ExceptionReport takes no floor for the search, so this header at the start of the buffer is
  // what ends it before it leaves the buffer.
  BuildPe(I, 0x0, "Faulting.pdb");
  EXCEPTION_CONTEXT C = {};
#if defined(__x86_64__)
  C.Rip = I.Base() + 0x1234;
#else
  C.Eip = (UINT32)(I.Base() + 0x1234);
#endif
  // 1 is the free state, so the report can take the lock at once, and the same value must be back
  // afterwards.
  volatile UINTN Lock = 1;
  EXPECT_TRUE(ExceptionReport(6, &C, 2, &Lock));
  EXPECT_EQ(Lock, 1u) << "the display lock is given back";
  ASSERT_GE(Serial->Writes.size(), 4u);
  EXPECT_EQ(Serial->Writes[0], (std::pair<UINT16, UINT8>{0x3FB, 0x87})) << "the line is set up first";
  EXPECT_EQ(Serial->Text.find("!!!! "), 0u);
  EXPECT_NE(Serial->Text.find("(#UD - Invalid Opcode)  CPU Apic ID - 00000002 !!!!\r\n"), std::string::npos);
  EXPECT_EQ(Serial->Text.find("ExceptionData"), std::string::npos);
  size_t Fx = Serial->Text.find("FXSAVE_STATE - ");
  size_t Image = Serial->Text.find("!!!! Find image based on IP(0x");
  ASSERT_NE(Image, std::string::npos);
  // This also fails when the FXSAVE line is missing, because Fx is then npos, the largest size_t.
  EXPECT_LT(Fx, Image);
  EXPECT_NE(Serial->Text.find("Faulting.pdb"), std::string::npos);

  Serial->Text.clear();
  // 32 is the first vector refused, and the refusal comes before any output.
  EXPECT_FALSE(ExceptionReport(32, &C, 2, &Lock));
  EXPECT_EQ(Serial->Text, "") << "vectors of 32 and above are not exceptions";
}

}  // namespace
