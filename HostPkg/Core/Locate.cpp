// Finding handles and interfaces: by protocol, by notify registration, and by
// device path.
#include "ProtocolDb.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {
namespace Core {
namespace {

// No real device path comes near this; a walk that does has lost its end node.
constexpr size_t kDevicePathLimit = 64 * 1024;

// Searches walk the protocol database and gather handles in a LocateResult, which the Bs entry
// points then copy out in the form their caller asked for. A notify registration is a cursor over
// its protocol's interfaces: LastSeq holds the last one reported, and it moves only once a result
// has really been delivered. Device path lookups measure the caller's path first, then pick the
// handle whose own path is its longest leading part. LocateProtocol can also run a maker offered
// earlier when nothing provides the protocol yet.
size_t DevicePathNodeLength(const UINT8 *Node) {
  // The length is little-endian in bytes 2 and 3, read singly so the node needs no alignment: 0x2C
  // then 0x01 gives 0x12C, or 300 bytes.
  return static_cast<size_t>(Node[2]) | (static_cast<size_t>(Node[3]) << 8);
}

// The result of a search, before a notify registration's position moves.
struct LocateResult {
  // Search order is kept, and an empty list is how a search says that nothing matched.
  std::vector<EFI_HANDLE> Handles;
  NotifyRegistration *Registration = nullptr;
  UINT64 ReportedSeq = 0;

  // Call this only after the handles have reached the caller. For searches without a registration
  // it does nothing.
  void Commit() {
    if (Registration != nullptr) {
      Registration->LastSeq = ReportedSeq;
    }
  }
};

// The key comes from a caller, so it is looked up as a bare pointer value and dereferenced only
// once the set is known to hold it.
NotifyRegistration *RegistrationFind(VOID *Key) {
  auto *Registration = static_cast<NotifyRegistration *>(Key);
  if (Db().RegistrationSet.count(Registration) == 0 || !Registration->Alive) {
    return nullptr;
  }
  return Registration;
}

// The first interface installed after the registration last reported one.
ProtocolInterface *RegistrationNext(NotifyRegistration &Registration) {
  // With LastSeq 7 and interfaces numbered 5, 8 and 9, this returns 8, and 9 once LastSeq has
  // become 8. It relies on the list being in rising Seq order: a higher number found first would
  // make the lower ones be passed over.
  for (ProtocolInterface *Interface : Registration.Protocol->Interfaces) {
    if (Interface->Seq > Registration.LastSeq) {
      return Interface;
    }
  }
  return nullptr;
}

// Fills Result without moving any registration. A valid search that finds nothing still succeeds
// with an empty list, which the callers turn into EFI_NOT_FOUND.
EFI_STATUS LocateCollect(UINT32 SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                         LocateResult &Result) {
  switch (SearchType) {
    case AllHandles:
      for (HandleRecord *Record : Db().Order) {
        Result.Handles.push_back(HandleOf(Record));
      }
      return EFI_SUCCESS;
    case ByProtocol: {
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (ProtocolEntry *Entry = ProtocolFind(*Protocol)) {
        for (ProtocolInterface *Interface : Entry->Interfaces) {
          Result.Handles.push_back(HandleOf(Interface->Handle));
        }
      }
      return EFI_SUCCESS;
    }
    case ByRegisterNotify: {
      if (SearchKey == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      NotifyRegistration *Registration = RegistrationFind(SearchKey);
      if (Registration == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      // One handle at a time, as each notification reports one install.
      if (ProtocolInterface *Next = RegistrationNext(*Registration)) {
        Result.Handles.push_back(HandleOf(Next->Handle));
        Result.Registration = Registration;
        // The position is only noted here, since the caller may still fail for lack of room or
        // memory.
        Result.ReportedSeq = Next->Seq;
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

}  // namespace

// Bytes receives the length up to the end node, not counting it, so a path made of an end node
// alone measures 0. It is left unset on failure.
bool DevicePathMeasure(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t &Bytes) {
  const auto *Base = reinterpret_cast<const UINT8 *>(Path);
  size_t Offset = 0;
  for (;;) {
    // The four header bytes must lie inside the limit before they are read.
    if (Offset > kDevicePathLimit - sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    const UINT8 *Node = Base + Offset;
    size_t Length = DevicePathNodeLength(Node);
    // A length below the header size is malformed, and a zero length would keep the walk on the
    // same node for ever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    // The subtype is not looked at, so a path of several instances is measured up to the end of
    // its first one.
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      Bytes = Offset;
      return true;
    }
    if (Length > kDevicePathLimit - Offset) {
      return false;
    }
    Offset += Length;
  }
}

bool DevicePathIsEnd(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && Path->Type == END_DEVICE_PATH_TYPE;
}

// Path and Device change only on success. Path then points into the caller's own path, just past
// the matched part, with nothing copied.
EFI_STATUS DevicePathLocate(const EFI_GUID &Guid, EFI_DEVICE_PATH_PROTOCOL *&Path,
                            EFI_HANDLE &Device) {
  size_t SourceBytes = 0;
  if (!DevicePathMeasure(Path, SourceBytes)) {
    return EFI_INVALID_PARAMETER;
  }
  // A match must end where a node of the source path ends.
  std::vector<size_t> Boundaries;
  const auto *Source = reinterpret_cast<const UINT8 *>(Path);
  for (size_t Offset = 0;;) {
    // Nodes of 12 and 6 bytes give the boundaries 0, 12 and 18. They rise strictly because
    // DevicePathMeasure has refused short nodes, and binary_search below needs that order.
    Boundaries.push_back(Offset);
    if (Offset >= SourceBytes) {
      break;
    }
    Offset += DevicePathNodeLength(Source + Offset);
  }
  ProtocolEntry *Entry = ProtocolFind(Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Kept apart from BestBytes because a candidate with an empty path is a valid match of 0 bytes.
  bool Matched = false;
  size_t BestBytes = 0;
  EFI_HANDLE Best = nullptr;
  for (ProtocolInterface *Interface : Entry->Interfaces) {
    EFI_HANDLE Candidate = HandleOf(Interface->Handle);
    auto *Own = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
        InterfaceOf(Candidate, gEfiDevicePathProtocolGuid));
    size_t OwnBytes = 0;
    // Handles without a readable device path of their own cannot match, nor can one longer than
    // the source.
    if (Own == nullptr || !DevicePathMeasure(Own, OwnBytes) || OwnBytes > SourceBytes) {
      continue;
    }
    // The first of equally long matches wins.
    if (Matched && OwnBytes <= BestBytes) {
      continue;
    }
    if (!std::binary_search(Boundaries.begin(), Boundaries.end(), OwnBytes) ||
        std::memcmp(Own, Source, OwnBytes) != 0) {
      continue;
    }
    Matched = true;
    BestBytes = OwnBytes;
    Best = Candidate;
  }
  if (!Matched) {
    return EFI_NOT_FOUND;
  }
  Device = Best;
  // After a full match this is the source's end node, which DevicePathIsEnd recognises.
  Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Source) + BestBytes);
  return EFI_SUCCESS;
}

// A local static is built on first use, so offers may be made from static initialisers in other
// source files.
std::vector<std::pair<EFI_GUID, void (*)()>> &OnDemandOffers() {
  static std::vector<std::pair<EFI_GUID, void (*)()>> Offers;
  return Offers;
}

// Duplicates are kept. LocateProtocol takes the earliest offer for a GUID and uses it up.
void OfferOnDemand(const EFI_GUID &Protocol, void (*Make)()) { OnDemandOffers().push_back({Protocol, Make}); }

}  // namespace Core

namespace Bs {

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr || Registration == nullptr || !Core::IsEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Db = Core::Db();
  auto Record = std::make_unique<Core::NotifyRegistration>();
  // The registration holds this pointer, so the entry must stay at the same address while the
  // registration is in use.
  Record->Protocol = &Core::ProtocolGet(*Protocol);
  Record->Event = Event;
  // Only what is installed from now on is news.
  Record->LastSeq = Db.NextSeq - 1;
  Record->Alive = true;
  *Registration = Record.get();
  // The set takes the raw pointer before the move empties Record. Moving the unique_ptr leaves the
  // object where it is, so the key given to the caller stays good.
  Db.RegistrationSet.insert(Record.get());
  Db.Registrations.push_back(std::move(Record));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                               VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core::LocateResult Result;
  EFI_STATUS Status = Core::LocateCollect(Core::EnumBits(SearchType), Protocol, SearchKey, Result);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Result.Handles.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  UINTN Needed = static_cast<UINTN>(Result.Handles.size() * sizeof(EFI_HANDLE));
  // Checked before Buffer, so a caller can measure with size 0 and a null buffer. The registration
  // has not moved, and the retry finds the same handle.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Result.Handles.data(), Needed);
  *BufferSize = Needed;
  Result.Commit();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  Core::LocateResult Result;
  EFI_STATUS Status = Core::LocateCollect(Core::EnumBits(SearchType), Protocol, SearchKey, Result);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Result.Handles.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN Bytes = static_cast<UINTN>(Result.Handles.size() * sizeof(EFI_HANDLE));
  EFI_HANDLE *Handles = nullptr;
  // The array is an ordinary pool allocation that the caller releases with FreePool. If it fails,
  // the registration stays put and the outputs remain 0 and null.
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, Bytes, reinterpret_cast<VOID **>(&Handles)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Handles, Result.Handles.data(), Bytes);
  *NoHandles = static_cast<UINTN>(Result.Handles.size());
  *Buffer = Handles;
  Result.Commit();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // With a registration the search runs over the registration's own protocol. The Protocol
  // argument is only checked for null.
  if (Registration != nullptr) {
    Core::NotifyRegistration *Record = Core::RegistrationFind(Registration);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Core::ProtocolInterface *Next = Core::RegistrationNext(*Record);
    if (Next == nullptr) {
      return EFI_NOT_FOUND;
    }
    Record->LastSeq = Next->Seq;
    *Interface = Next->Interface;
    return EFI_SUCCESS;
  }
  Core::ProtocolEntry *Entry = Core::ProtocolFind(*Protocol);
  if (Entry == nullptr || Entry->Interfaces.empty()) {
    auto &Offers = Core::OnDemandOffers();
    for (auto It = Offers.begin(); It != Offers.end(); ++It) {
      if (std::memcmp(&It->first, Protocol, sizeof(EFI_GUID)) == 0) {
        void (*Make)() = It->second;
        // The offer is removed before Make runs, because Make may itself add offers or locate
        // protocols, which could invalidate the iterator or run the same offer again.
        Offers.erase(It);
        Make();
        // Looked up afresh, as the entry may not have existed before Make ran.
        Entry = Core::ProtocolFind(*Protocol);
        break;
      }
    }
  }
  if (Entry == nullptr || Entry->Interfaces.empty()) {
    return EFI_NOT_FOUND;
  }
  *Interface = Entry->Interfaces.front()->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A local copy takes the result, so the caller's pointer is untouched on every error return.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = *DevicePath;
  EFI_HANDLE Found = nullptr;
  EFI_STATUS Status = Core::DevicePathLocate(*Protocol, Remaining, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Tested after the search, so a path without a match gives EFI_NOT_FOUND even when Device is
  // null.
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = Found;
  *DevicePath = Remaining;
  return EFI_SUCCESS;
}

}  // namespace Bs
}  // namespace Host
