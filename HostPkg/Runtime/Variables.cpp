// The variable services over one store: volatile and non-volatile variables
// in creation order, the non-volatile ones mirrored to the bound host file
// after every change.
#include <Host/Platform.h>
#include <Host/Runtime.h>
#include <Host/Services.h>

#include "RuntimeInternal.h"
#include "VariableFile.h"
#include "VariableFileIo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Host::Runtime {
namespace {

constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
    EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 kHardwareErrorAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

constexpr EFI_GUID kHardwareErrorVariableGuid = {
    0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};

// Caller names are read only this far: a longer name cannot belong to a
// variable, and an unterminated one must not send the scan off the buffer.
constexpr size_t kMaxNameChars = 32 * 1024;

struct Store {
  std::vector<StoredVariable> Variables;  // creation order, volatile and not
  std::string Path;                       // empty: nothing outlives the run
  VariableLimits Limits;
  VariableFault Fault = VariableFault::None;
  std::u16string FailingName;  // every change of a variable of this name fails
  bool AtRuntime = false;
};

Store gStore;

bool IsNonVolatile(const StoredVariable &V) {
  return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
}

bool IsVisible(const StoredVariable &V) {
  return !gStore.AtRuntime || (V.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

UINT64 SizeOf(size_t NameChars, UINT64 DataSize) {
  return (UINT64)(NameChars + 1) * sizeof(CHAR16) + DataSize;
}

UINT64 SizeOf(const StoredVariable &V) { return SizeOf(V.Name.size(), V.Data.size()); }

UINT64 UsedBytes(bool NonVolatile) {
  UINT64 Used = 0;
  for (const StoredVariable &V : gStore.Variables) {
    if (IsNonVolatile(V) == NonVolatile) {
      Used += SizeOf(V);
    }
  }
  return Used;
}

// Copies a caller's name when it ends within MaxChars characters.
bool NameFromCaller(const CHAR16 *Name, size_t MaxChars, std::u16string &Out) {
  Out.clear();
  for (size_t I = 0; I < MaxChars; I++) {
    if (Name[I] == 0) {
      return true;
    }
    Out.push_back(Name[I]);
  }
  return false;
}

enum class Seen { VisibleOnly, Hidden };

// Index of the variable Name/Guid, or -1. A variable hidden after
// ExitBootServices is found only when Hidden is asked for.
ptrdiff_t Find(const std::u16string &Name, const EFI_GUID &Guid,
               Seen Which = Seen::VisibleOnly) {
  for (size_t I = 0; I < gStore.Variables.size(); I++) {
    const StoredVariable &V = gStore.Variables[I];
    if (V.Guid == Guid && V.Name == Name && (Which == Seen::Hidden || IsVisible(V))) {
      return (ptrdiff_t)I;
    }
  }
  return -1;
}

bool IsHardwareErrorName(const std::u16string &Name) {
  static constexpr char16_t kPrefix[] = u"HwErrRec";
  constexpr size_t PrefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  if (Name.size() != PrefixLength + 4 || Name.compare(0, PrefixLength, kPrefix) != 0) {
    return false;
  }
  return std::all_of(Name.begin() + PrefixLength, Name.end(), [](char16_t C) {
    return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f');
  });
}

// The attribute rules every SetVariable meets before the store is looked at.
EFI_STATUS CheckSetAttributes(UINT32 Attributes, const std::u16string &Name,
                              const EFI_GUID &Guid) {
  if ((Attributes & ~kKnownAttributes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The old authenticated-write attribute is deprecated: refused as such.
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_UNSUPPORTED;
  }
  constexpr UINT32 Authenticated = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                   EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
  if ((Attributes & Authenticated) == Authenticated) {
    return EFI_INVALID_PARAMETER;
  }
  // This store verifies no signatures, so it keeps no authenticated variable.
  if ((Attributes & Authenticated) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
    // A malformed record is the caller's fault; a well-formed one finds no
    // room set aside for hardware errors on this platform.
    if ((Attributes & kHardwareErrorAttributes) != kHardwareErrorAttributes ||
        !(Guid == kHardwareErrorVariableGuid) || !IsHardwareErrorName(Name)) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_UNSUPPORTED;
  }
  // After ExitBootServices only non-volatile runtime variables can be written.
  if (gStore.AtRuntime && (Attributes & kAccess) != 0 &&
      ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0 ||
       (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

std::vector<StoredVariable> NonVolatileOf(const std::vector<StoredVariable> &Variables) {
  std::vector<StoredVariable> Kept;
  for (const StoredVariable &V : Variables) {
    if (IsNonVolatile(V)) {
      Kept.push_back(V);
    }
  }
  return Kept;
}

// Makes Next the store's contents. A change of a non-volatile variable is
// written to the file first; when that fails nothing changes.
EFI_STATUS Commit(std::vector<StoredVariable> Next, bool NonVolatile) {
  if (NonVolatile && gStore.Fault == VariableFault::WriteFails) {
    return EFI_DEVICE_ERROR;
  }
  if (NonVolatile && !gStore.Path.empty()) {
    std::string Problem;
    if (!VariableFileReplace(gStore.Path, VariableFileEncode(NonVolatileOf(Next)), Problem)) {
      std::fprintf(stderr, "warning: variable not saved: %s\n", Problem.c_str());
      return EFI_DEVICE_ERROR;
    }
  }
  gStore.Variables = std::move(Next);
  return EFI_SUCCESS;
}

EFI_STATUS Delete(ptrdiff_t Index, UINT32 Attributes) {
  if (Index < 0) {
    return EFI_NOT_FOUND;
  }
  const StoredVariable &Existing = gStore.Variables[(size_t)Index];
  // After ExitBootServices a volatile variable is read-only data.
  if (gStore.AtRuntime && !IsNonVolatile(Existing)) {
    return EFI_WRITE_PROTECTED;
  }
  // Attributes 0 deletes whatever is there; a size of 0 with access
  // attributes deletes only a variable that has those attributes.
  if ((Attributes & kAccess) != 0 &&
      (Attributes & ~EFI_VARIABLE_APPEND_WRITE) != Existing.Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<StoredVariable> Next = gStore.Variables;
  Next.erase(Next.begin() + Index);
  return Commit(std::move(Next), IsNonVolatile(Existing));
}

}  // namespace

EFI_STATUS VariableSet(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                       UINTN DataSize, const VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Name;
  if (!NameFromCaller(VariableName, kMaxNameChars, Name) || Name.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!gStore.FailingName.empty() && Name == gStore.FailingName) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = CheckSetAttributes(Attributes, Name, *VendorGuid);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  UINT32 Kept = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  ptrdiff_t Index = Find(Name, *VendorGuid);
  if ((Attributes & kAccess) == 0 || (DataSize == 0 && !Append)) {
    return Delete(Index, Attributes);
  }
  const StoredVariable *Existing = Index >= 0 ? &gStore.Variables[(size_t)Index] : nullptr;
  if (Existing != nullptr && Existing->Attributes != Kept) {
    return EFI_INVALID_PARAMETER;
  }
  // One hidden at runtime still holds its name: a second variable of the
  // same name and GUID would be stored beside it and make the file unreadable.
  if (Existing == nullptr && Find(Name, *VendorGuid, Seen::Hidden) >= 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;
  }

  // Sizes: kept in 64 bits, and each sum is checked against the room left so
  // that none of them can wrap.
  UINT64 OldData = (Append && Existing != nullptr) ? Existing->Data.size() : 0;
  UINT64 Fixed = SizeOf(Name.size(), OldData);
  if (Fixed > gStore.Limits.MaxVariableSize ||
      (UINT64)DataSize > gStore.Limits.MaxVariableSize - Fixed) {
    // Larger than any variable may be: a bad request, not a full store.
    return EFI_INVALID_PARAMETER;
  }
  UINT64 NewSize = Fixed + DataSize;
  bool NonVolatile = (Kept & EFI_VARIABLE_NON_VOLATILE) != 0;
  UINT64 Others = UsedBytes(NonVolatile) - (Existing != nullptr ? SizeOf(*Existing) : 0);
  if (gStore.Fault == VariableFault::StoreFull || Others > gStore.Limits.MaxStoreSize ||
      NewSize > gStore.Limits.MaxStoreSize - Others) {
    return EFI_OUT_OF_RESOURCES;
  }

  std::vector<StoredVariable> Next = gStore.Variables;
  const UINT8 *Bytes = (const UINT8 *)Data;
  if (Existing != nullptr) {
    std::vector<UINT8> &Stored = Next[(size_t)Index].Data;
    if (!Append) {
      Stored.clear();
    }
    Stored.insert(Stored.end(), Bytes, Bytes + DataSize);
  } else {
    Next.push_back(
        StoredVariable{Name, *VendorGuid, Kept, std::vector<UINT8>(Bytes, Bytes + DataSize)});
  }
  return Commit(std::move(Next), NonVolatile);
}

EFI_STATUS VariableGet(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                       UINTN *DataSize, VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Name;
  if (!NameFromCaller(VariableName, kMaxNameChars, Name)) {
    return EFI_NOT_FOUND;
  }
  if (Name.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  ptrdiff_t Index = Find(Name, *VendorGuid);
  if (Index < 0) {
    return EFI_NOT_FOUND;
  }
  const StoredVariable &V = gStore.Variables[(size_t)Index];
  if (Attributes != nullptr) {
    *Attributes = V.Attributes;
  }
  if (*DataSize < V.Data.size()) {
    *DataSize = V.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, V.Data.data(), V.Data.size());
  *DataSize = V.Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableNextName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The previous name must end inside the buffer the caller says it has.
  std::u16string Current;
  if (!NameFromCaller(VariableName, *VariableNameSize / sizeof(CHAR16), Current)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Start = 0;
  if (!Current.empty()) {
    ptrdiff_t Index = Find(Current, *VendorGuid);
    if (Index < 0) {
      return EFI_INVALID_PARAMETER;
    }
    Start = (size_t)Index + 1;
  }
  for (size_t I = Start; I < gStore.Variables.size(); I++) {
    const StoredVariable &V = gStore.Variables[I];
    if (!IsVisible(V)) {
      continue;
    }
    UINTN Needed = (UINTN)((V.Name.size() + 1) * sizeof(CHAR16));
    if (*VariableNameSize < Needed) {
      *VariableNameSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(VariableName, V.Name.c_str(), Needed);
    *VendorGuid = V.Guid;
    *VariableNameSize = Needed;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS VariableQueryInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                             UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || (Attributes & kAccess) == 0 ||
      (Attributes & ~kKnownAttributes) != 0 || (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & (EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                     EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS)) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (gStore.AtRuntime && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Used = UsedBytes((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0);
  *MaximumVariableStorageSize = gStore.Limits.MaxStoreSize;
  *RemainingVariableStorageSize =
      Used < gStore.Limits.MaxStoreSize ? gStore.Limits.MaxStoreSize - Used : 0;
  *MaximumVariableSize = gStore.Limits.MaxVariableSize;
  return EFI_SUCCESS;
}

bool OpenVariableFile(const std::string &Path, DamagePolicy Policy, std::string &Problem) {
  gStore.Variables.clear();
  gStore.Path.clear();
  Problem.clear();
  std::vector<UINT8> Bytes;
  ReadOutcome Outcome = VariableFileReadAll(Path, Bytes, Problem);
  if (Outcome == ReadOutcome::Failed) {
    return false;
  }
  if (Outcome == ReadOutcome::Missing) {
    gStore.Path = Path;
    return true;
  }
  std::vector<StoredVariable> Loaded;
  std::string Why;
  if (VariableFileParse(Bytes.data(), Bytes.size(), Loaded, Why)) {
    gStore.Variables = std::move(Loaded);
    gStore.Path = Path;
    return true;
  }
  if (Policy == DamagePolicy::Refuse) {
    Problem = "the variables file " + Path + " is damaged: " + Why +
              ". It was left as it is. Move it away to start with no variables, or run with "
              "--replace-damaged-vars to keep it as " + Path + ".damaged and start afresh.";
    return false;
  }
  std::string Moved;
  if (!VariableFileSetAside(Path, Moved, Problem)) {
    return false;
  }
  Problem = "the variables file " + Path + " was damaged (" + Why + "); it is kept as " + Moved +
            " and the variables start empty";
  std::fprintf(stderr, "warning: %s\n", Problem.c_str());
  gStore.Path = Path;
  return true;
}

void SetVariableLimits(const VariableLimits &Limits) { gStore.Limits = Limits; }

void SetVariableFault(VariableFault Fault) { gStore.Fault = Fault; }

void SetVariableWriteFailure(const std::u16string &Name) { gStore.FailingName = Name; }

bool ParseVariableFault(const std::string &Text, VariableFault &Fault) {
  if (Text == "store-full") {
    Fault = VariableFault::StoreFull;
  } else if (Text == "write-fails") {
    Fault = VariableFault::WriteFails;
  } else if (Text == "list-fails") {
    Fault = VariableFault::ListFails;
  } else {
    return false;
  }
  return true;
}

void EnterRuntime() { gStore.AtRuntime = true; }

void ResetVariables() { gStore = Store{}; }

}  // namespace Host::Runtime

namespace Host::Rt {

EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data) {
  return Runtime::VariableGet(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid) {
  // The store breaks down in the middle of a listing, once a caller has
  // something to act on.
  if (Runtime::gStore.Fault == Runtime::VariableFault::ListFails && VariableNameSize != nullptr &&
      VariableName != nullptr && *VariableNameSize >= sizeof(CHAR16) && VariableName[0] != 0) {
    return EFI_DEVICE_ERROR;
  }
  return Runtime::VariableNextName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                              UINTN DataSize, VOID *Data) {
  return Runtime::VariableSet(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize,
                                    UINT64 *MaximumVariableSize) {
  return Runtime::VariableQueryInfo(Attributes, MaximumVariableStorageSize,
                                    RemainingVariableStorageSize, MaximumVariableSize);
}

}  // namespace Host::Rt
