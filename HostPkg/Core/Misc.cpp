// CRC-32, memory copy and fill, the monotonic counter, Stall and the
// watchdog.
#include "CoreInternal.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace Host {
namespace Core {
namespace {

// Slice-by-8 tables: Entry[0] is the classic byte table, Entry[K] the CRC
// of a byte followed by K zero bytes, so eight bytes take one step. The
// Shell has the system table's CRC computed several times per command.
constexpr auto kCrcTable = [] {
  struct {
    UINT32 Entry[8][256];
  } Table{};
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT32 Crc = Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) != 0 ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
    }
    Table.Entry[0][Byte] = Crc;
  }
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    for (int Slice = 1; Slice < 8; Slice++) {
      UINT32 Previous = Table.Entry[Slice - 1][Byte];
      Table.Entry[Slice][Byte] = Table.Entry[0][Previous & 0xFF] ^ (Previous >> 8);
    }
  }
  return Table;
}();
static_assert(kCrcTable.Entry[0][1] == 0x77073096u);
static_assert(kCrcTable.Entry[0][255] == 0x2D02EF8Du);

// The low half counts within a boot; the high half counts boots (and
// overflows of the low half).
UINT64 gMonotonic = 0;

std::vector<Record::Watchdog> gWatchdogCalls;
std::vector<UINTN> gStallCalls;
EFI_EVENT gWatchdog = nullptr;

VOID EFIAPI WatchdogExpired(EFI_EVENT, VOID *) {
  EndRun(kExitResetBase + EfiResetCold, "watchdog timer expired");
}

void StallSleep(UINT64 Nanoseconds) {
  timespec Delay;
  Delay.tv_sec = static_cast<time_t>(Nanoseconds / 1000000000ULL);
  Delay.tv_nsec = static_cast<long>(Nanoseconds % 1000000000ULL);
  while (nanosleep(&Delay, &Delay) != 0) {
  }
}

}  // namespace

void Warn(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  std::fputs("tessel-run: warning: ", stderr);
  std::vfprintf(stderr, Format, Args);
  std::fputc('\n', stderr);
  va_end(Args);
}

UINT32 Crc32(const void *Data, size_t Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  const auto &T = kCrcTable.Entry;
  UINT32 Crc = 0xFFFFFFFFu;
  size_t I = 0;
  for (; Size - I >= 8; I += 8) {
    const UINT32 Low = Crc ^ (UINT32(Bytes[I]) | UINT32(Bytes[I + 1]) << 8 | UINT32(Bytes[I + 2]) << 16 |
                              UINT32(Bytes[I + 3]) << 24);
    const UINT32 High =
        UINT32(Bytes[I + 4]) | UINT32(Bytes[I + 5]) << 8 | UINT32(Bytes[I + 6]) << 16 | UINT32(Bytes[I + 7]) << 24;
    Crc = T[7][Low & 0xFF] ^ T[6][(Low >> 8) & 0xFF] ^ T[5][(Low >> 16) & 0xFF] ^ T[4][Low >> 24] ^
          T[3][High & 0xFF] ^ T[2][(High >> 8) & 0xFF] ^ T[1][(High >> 16) & 0xFF] ^ T[0][High >> 24];
  }
  for (; I < Size; I++) {
    Crc = T[0][(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

void ArmWatchdog(UINT64 Seconds) {
  if (gWatchdog == nullptr) {
    gWatchdog = EventCreateInternalTimer(TPL_NOTIFY, WatchdogExpired, nullptr);
  }
  if (Seconds == 0) {
    Bs::SetTimer(gWatchdog, TimerCancel, 0);
  } else {
    Bs::SetTimer(gWatchdog, TimerRelative, SaturatingMul(Seconds, 10 * 1000 * 1000));
  }
}

void MiscReset() {
  gMonotonic = 0;
  gWatchdogCalls.clear();
  gStallCalls.clear();
  // The event itself goes with all the others.
  gWatchdog = nullptr;
}

}  // namespace Core

namespace Record {
std::vector<Watchdog> WatchdogCalls() { return Core::gWatchdogCalls; }
std::vector<UINTN> StallCalls() { return Core::gStallCalls; }
UINT64 StallCount() { return Core::gStallCalls.size(); }
}  // namespace Record

namespace Bs {

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32 = Core::Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  if (Length == 0) {
    return;
  }
  if (Destination == nullptr || Source == nullptr) {
    Core::Warn("CopyMem of %lu bytes with a NULL buffer ignored",
               static_cast<unsigned long>(Length));
    return;
  }
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size == 0) {
    return;
  }
  if (Buffer == nullptr) {
    Core::Warn("SetMem of %lu bytes of a NULL buffer ignored", static_cast<unsigned long>(Size));
    return;
  }
  std::memset(Buffer, Value, Size);
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = Core::gMonotonic++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  Core::gStallCalls.push_back(Microseconds);
  UINT64 Nanoseconds = Core::SaturatingMul(Microseconds, 1000);
  if (Clock::IsVirtual()) {
    Clock::Advance(Nanoseconds);
    Core::InputTick();
    return EFI_SUCCESS;
  }
  UINT64 Target = Core::SaturatingAdd(Clock::NowNs(), Nanoseconds);
  for (;;) {
    Core::TimerCheck();
    UINT64 Now = Clock::NowNs();
    if (Now >= Target) {
      break;
    }
    // Wake for the next timer on the way, as the timer interrupt would.
    UINT64 Wake = Target;
    UINT64 Deadline = 0;
    if (Core::TimerNextDeadline(Deadline) && Deadline < Wake && Deadline > Now) {
      Wake = Deadline;
    }
    Core::StallSleep(Wake - Now);
  }
  Core::InputTick();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                   CHAR16 *WatchdogData) {
  Core::gWatchdogCalls.push_back({Timeout, WatchdogCode});
  // Disarming always works: every application does it with code 0. Arming
  // with a code reserved for the firmware does not.
  if (Timeout != 0 && WatchdogCode <= 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && WatchdogData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::ArmWatchdog(Timeout);
  return EFI_SUCCESS;
}

}  // namespace Bs

namespace Rt {

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 High = static_cast<UINT32>(Core::gMonotonic >> 32) + 1;
  Core::gMonotonic = (static_cast<UINT64>(High) << 32) | (Core::gMonotonic & 0xFFFFFFFFu);
  *HighCount = High;
  return EFI_SUCCESS;
}

}  // namespace Rt
}  // namespace Host
