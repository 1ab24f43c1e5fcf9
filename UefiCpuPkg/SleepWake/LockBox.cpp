// The lock-box table: lookups, restores, and the checks every entry passes
// before a byte is copied for it.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "SleepWake.h"

namespace {

// Finds saved memory regions by GUID in a table and copies them to a caller's buffer or back to
// their home address. A restore reads the entry into a local copy, checks its addresses against
// the rules, and only then copies. The table's bounds and the rules are shared by these functions
// and set together by LockBoxTableSet. Until that call the start equals the end, so the table is
// empty and lookups find nothing.
UINTN mTableStart = LOCK_BOX_TABLE_START;
UINTN mTableEnd = LOCK_BOX_TABLE_START;
LOCK_BOX_RULES mRules = {};

// Entries are read by copy: the table has no alignment to rely on, and a
// copy cannot change under the checks made on it.
BOOLEAN LockBoxReadEntry(UINTN Index, LOCK_BOX_ENTRY *Entry) {
  UINTN Offset = Index * sizeof(LOCK_BOX_ENTRY);
  // Compares by subtraction from the end, so that no sum can wrap, and refuses a partial last
  // entry. A table with room for two and a half entries yields indexes 0 and 1, and index 2 fails.
  if (mTableEnd < mTableStart || Offset > mTableEnd - mTableStart ||
      mTableEnd - mTableStart - Offset < sizeof(LOCK_BOX_ENTRY)) {
    return FALSE;
  }
  MemCopy(Entry, reinterpret_cast<const VOID *>(mTableStart + Offset), sizeof(*Entry));
  // A zero length ends the table early. Entry has been overwritten by then, so its content means
  // nothing after FALSE.
  return Entry->Length != 0;
}

// The first entry with the GUID wins; a later duplicate is never reached.
BOOLEAN LockBoxFind(const EFI_GUID &Guid, LOCK_BOX_ENTRY *Entry) {
  for (UINTN Index = 0; LockBoxReadEntry(Index, Entry); Index++) {
    if (MemCompare(&Entry->Guid, &Guid, sizeof(Guid)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The casts drop the upper address half in a 32-bit build, so both ranges must have passed
// LockBoxCheckEntry first.
VOID LockBoxCopy(UINT64 Destination, UINT64 Source, UINT32 Length) {
  MemCopy(reinterpret_cast<VOID *>(static_cast<UINTN>(Destination)),
          reinterpret_cast<const VOID *>(static_cast<UINTN>(Source)), Length);
}

}  // namespace

VOID LockBoxTableSet(UINTN Start, UINTN End, const LOCK_BOX_RULES &Rules) {
  mTableStart = Start;
  mTableEnd = End;
  mRules = Rules;
}

// Hands out a copy, which does not follow a later LockBoxTableSet.
VOID LockBoxRulesGet(LOCK_BOX_RULES *Rules) { *Rules = mRules; }

EFI_STATUS LockBoxCheckRead(UINT64 Address, UINT64 Length, const LOCK_BOX_RULES &Rules) {
  // The range may end exactly at Top. With Top at 0x100000000, address 0xFFFFF000 passes with
  // length 0x1000 and fails with 0x1001. Subtracting from Top avoids the overflow that Address +
  // Length could have.
  if (Address > Rules.Top || Length > Rules.Top - Address) {
    return EFI_SECURITY_VIOLATION;
  }
  // Whatever the rules say, a 32-bit build cannot name an address past 4 GB.
  constexpr UINT64 kReach = sizeof(UINTN) == sizeof(UINT32) ? 0x100000000ull : ~UINT64{0};
  if (Address > kReach || Length > kReach - Address) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

EFI_STATUS LockBoxCheckWrite(UINT64 Address, UINT64 Length, const LOCK_BOX_RULES &Rules) {
  if (EFI_ERROR(LockBoxCheckRead(Address, Length, Rules))) {
    return EFI_SECURITY_VIOLATION;
  }
  for (const LOCK_BOX_GUARD &Guard : Rules.Guard) {
    // A guard of length 0 is an empty slot.
    if (Guard.Length == 0) {
      continue;
    }
    // Both ranges are below Top, so neither end wraps.
    UINT64 GuardEnd = Guard.Base + Guard.Length;
    if (GuardEnd < Guard.Base) {
      GuardEnd = ~UINT64{0};
    }
    // Both ranges exclude their end. With a guard from 0x800000 to 0x900000, writing 0x1000 bytes
    // at 0x7FF000 just touches it and passes; one byte more is refused.
    if (Length != 0 && Address < GuardEnd && Guard.Base < Address + Length) {
      return EFI_SECURITY_VIOLATION;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS LockBoxCheckEntry(const LOCK_BOX_ENTRY &Entry, BOOLEAN InPlace, const LOCK_BOX_RULES &Rules) {
  if (EFI_ERROR(LockBoxCheckRead(Entry.SavedAddress, Entry.Length, Rules))) {
    return EFI_SECURITY_VIOLATION;
  }
  // The home address matters only when it is the target. For a restore into a buffer the caller
  // answers for the destination.
  if (InPlace && EFI_ERROR(LockBoxCheckWrite(Entry.HomeAddress, Entry.Length, Rules))) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, VOID *Buffer, UINTN *Length) {
  DEBUG((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer));
  // Buffer and Length come as a pair: both null asks for a restore in place, and exactly one null
  // is an error.
  if (Guid == NULL || (Buffer == NULL) != (Length == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  LOCK_BOX_ENTRY Entry;
  if (!LockBoxFind(*Guid, &Entry)) {
    return EFI_NOT_FOUND;
  }
  if (Buffer == NULL) {
    if ((Entry.Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      return EFI_WRITE_PROTECTED;
    }
    if (EFI_ERROR(LockBoxCheckEntry(Entry, /* InPlace */ TRUE, mRules))) {
      DEBUG((DEBUG_ERROR, "RestoreLockBox: lock box %g lies outside the memory it may restore\n", Guid));
      return EFI_SECURITY_VIOLATION;
    }
    LockBoxCopy(Entry.HomeAddress, Entry.SavedAddress, Entry.Length);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(LockBoxCheckEntry(Entry, /* InPlace */ FALSE, mRules))) {
    DEBUG((DEBUG_ERROR, "RestoreLockBox: lock box %g lies outside the memory it may restore\n", Guid));
    return EFI_SECURITY_VIOLATION;
  }
  // The real length is reported on success and on a short buffer alike. For a 12-byte box and an
  // 8-byte buffer, Length becomes 12 and nothing is copied.
  UINTN Available = *Length;
  *Length = Entry.Length;
  if (Available < Entry.Length) {
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy(Buffer, reinterpret_cast<const VOID *>(static_cast<UINTN>(Entry.SavedAddress)), Entry.Length);
  return EFI_SUCCESS;
}

EFI_STATUS RestoreAllLockBoxInPlace(VOID) {
  LOCK_BOX_ENTRY Entry;
  // A full pass of checks runs before the first copy, so an entry refused here leaves no memory
  // partly restored. Entries without the in-place flag are passed over.
  for (UINTN Index = 0; LockBoxReadEntry(Index, &Entry); Index++) {
    if ((Entry.Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0 &&
        EFI_ERROR(LockBoxCheckEntry(Entry, /* InPlace */ TRUE, mRules))) {
      DEBUG((DEBUG_ERROR, "RestoreAllLockBoxInPlace: lock box %g lies outside the memory it may restore\n",
             &Entry.Guid));
      return EFI_SECURITY_VIOLATION;
    }
  }
  for (UINTN Index = 0; LockBoxReadEntry(Index, &Entry); Index++) {
    if ((Entry.Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0) {
      DEBUG((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace", &Entry.Guid,
             reinterpret_cast<VOID *>(static_cast<UINTN>(Entry.HomeAddress))));
      LockBoxCopy(Entry.HomeAddress, Entry.SavedAddress, Entry.Length);
    }
  }
  return EFI_SUCCESS;
}

VOID LockBoxStorageInit(UINTN StorageAddress) {
  auto *Signature = reinterpret_cast<UINT32 *>(StorageAddress);
  // Writes only when the signature differs, so a repeated call changes nothing. The rest of the
  // storage is left alone.
  if (*Signature != LOCK_BOX_STORAGE_SIGNATURE) {
    *Signature = LOCK_BOX_STORAGE_SIGNATURE;
  }
}
