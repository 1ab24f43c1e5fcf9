// Stand-ins for the three runner functions the core calls, so the core's
// tests link without the rest of the platform. EndRun behaves like the real
// one as far as a death test can see (the reason on standard error, then the
// exit code) and adds the virtual time, so a test can tell when the run ended.
#include <Host/Platform.h>
#include <Host/Services.h>

#include <cstdio>
#include <unistd.h>

namespace Host {
namespace {

EFI_SYSTEM_TABLE gSystemTable = [] {
  EFI_SYSTEM_TABLE Table{};
  Table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  Table.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  return Table;
}();

}  // namespace

EFI_SYSTEM_TABLE *SystemTable() { return &gSystemTable; }

void UpdateTableCrc(EFI_TABLE_HEADER &Header) {
  Header.CRC32 = 0;
  UINT32 Crc = 0;
  Bs::CalculateCrc32(&Header, Header.HeaderSize, &Crc);
  Header.CRC32 = Crc;
}

[[noreturn]] void EndRun(int ExitCode, const char *Why) {
  std::fprintf(stderr, "tessel-run: %s\n", Why);
  if (Clock::IsVirtual()) {
    std::fprintf(stderr, "virtual time %llu s\n",
                 static_cast<unsigned long long>(Clock::NowNs() / 1000000000ULL));
  }
  std::fflush(stderr);
  _exit(ExitCode);
}

}  // namespace Host
