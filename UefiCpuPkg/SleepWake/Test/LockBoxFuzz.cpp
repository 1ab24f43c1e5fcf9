// The lock-box table as the operating system could leave it: any bytes.
// Addresses are mapped into a small arena (or left wild when their top bit
// is set), the rules allow only the arena, and whatever the table holds,
// the restores stay inside it and leave the table and the guarded part of
// the arena as they were.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SleepWake.h"

namespace {

constexpr size_t kTableBytes = LOCK_BOX_TABLE_END - LOCK_BOX_TABLE_START;
constexpr size_t kArenaBytes = 1024;
constexpr size_t kGuardOffset = 768;

UINT64 MapAddress(UINT64 Raw, const UINT8 *Arena) {
  if ((Raw >> 63) != 0) {
    return Raw;
  }
  return reinterpret_cast<UINTN>(Arena) + Raw % (kArenaBytes + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<UINT8> Table(kTableBytes, 0);
  // Saved copies read 0xA5; the guarded part holds 0x3C.
  std::vector<UINT8> Arena(kArenaBytes, 0x3C);
  std::memset(Arena.data(), 0xA5, kGuardOffset);
  if (Size != 0) {
    std::memcpy(Table.data(), Data, Size < kTableBytes ? Size : kTableBytes);
  }
  for (size_t Offset = 0; Offset + sizeof(LOCK_BOX_ENTRY) <= kTableBytes; Offset += sizeof(LOCK_BOX_ENTRY)) {
    LOCK_BOX_ENTRY Entry;
    std::memcpy(&Entry, Table.data() + Offset, sizeof(Entry));
    Entry.HomeAddress = MapAddress(Entry.HomeAddress, Arena.data());
    Entry.SavedAddress = MapAddress(Entry.SavedAddress, Arena.data());
    std::memcpy(Table.data() + Offset, &Entry, sizeof(Entry));
  }
  LOCK_BOX_RULES Rules = {};
  Rules.Top = reinterpret_cast<UINTN>(Arena.data()) + kArenaBytes;
  Rules.Guard[0] = {reinterpret_cast<UINTN>(Table.data()), kTableBytes};
  Rules.Guard[1] = {reinterpret_cast<UINTN>(Arena.data()) + kGuardOffset, kArenaBytes - kGuardOffset};
  LockBoxTableSet(reinterpret_cast<UINTN>(Table.data()), reinterpret_cast<UINTN>(Table.data()) + kTableBytes, Rules);
  const std::vector<UINT8> TableBefore = Table;

  // Every GUID in the table, restored both ways, then all in place.
  for (size_t Offset = 0; Offset + sizeof(LOCK_BOX_ENTRY) <= kTableBytes; Offset += sizeof(LOCK_BOX_ENTRY)) {
    EFI_GUID Guid;
    std::memcpy(&Guid, TableBefore.data() + Offset, sizeof(Guid));
    UINT8 Buffer[64];
    UINTN Length = sizeof(Buffer);
    RestoreLockBox(&Guid, Buffer, &Length);
    RestoreLockBox(&Guid, NULL, NULL);
  }
  RestoreAllLockBoxInPlace();

  for (size_t I = kGuardOffset; I < kArenaBytes; I++) {
    if (Arena[I] != 0x3C) {
      __builtin_trap();
    }
  }
  if (Table != TableBefore) {
    __builtin_trap();
  }
  return 0;
}
