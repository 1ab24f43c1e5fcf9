// The protocol database, shared by the files that install, open, locate and
// connect.
//
//   HandleRecord --Interfaces--> ProtocolInterface --Opens--> OpenRecord...
//        ^                             |
//        +------------ Handle ---------+---- Protocol --> ProtocolEntry
//                                                          (one per GUID, with
//                                                           its interfaces in
//                                                           install order)
//
// Everything the database calls out to (driver Start and Stop, notify
// functions) may change it, so code holds no iterator across such a call and
// looks its records up again afterwards.
#pragma once

#include "CoreInternal.h"

#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Host::Core {

struct ProtocolEntry;
struct HandleRecord;

struct OpenRecord {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct ProtocolInterface {
  ProtocolEntry *Protocol;
  HandleRecord *Handle;
  VOID *Interface;
  UINT64 Seq;  // when it was installed (or reinstalled)
  std::vector<OpenRecord> Opens;
};

struct HandleRecord {
  UINT64 Serial;
  bool Alive;
  std::vector<std::unique_ptr<ProtocolInterface>> Interfaces;  // install order
};

struct ProtocolEntry {
  EFI_GUID Guid;                                // ProtocolsPerHandle hands out pointers to it
  std::vector<ProtocolInterface *> Interfaces;  // by Seq
  UINT64 Generation = 0;                        // bumped on every install and removal
};

struct NotifyRegistration {
  ProtocolEntry *Protocol;
  EFI_EVENT Event;
  UINT64 LastSeq;  // the last install this registration has reported
  bool Alive;
};

struct ProtocolDatabase {
  std::unordered_map<EFI_GUID, std::unique_ptr<ProtocolEntry>, GuidHash, GuidEq> Protocols;
  std::unordered_set<HandleRecord *> Live;
  std::vector<HandleRecord *> Order;  // live handles in creation order
  // Removed handles stay allocated for a while so that their values are not
  // handed out again soon; they are refused meanwhile.
  std::deque<HandleRecord *> Quarantine;
  std::vector<std::unique_ptr<NotifyRegistration>> Registrations;
  std::unordered_set<NotifyRegistration *> RegistrationSet;
  UINT64 NextSerial = 1;
  UINT64 NextSeq = 1;
  EFI_HANDLE CoreImage = nullptr;
};

ProtocolDatabase &Db();

HandleRecord *HandleFind(EFI_HANDLE Handle);
inline EFI_HANDLE HandleOf(HandleRecord *Record) { return static_cast<EFI_HANDLE>(Record); }

ProtocolEntry *ProtocolFind(const EFI_GUID &Guid);
ProtocolEntry &ProtocolGet(const EFI_GUID &Guid);

ProtocolInterface *InterfaceFind(HandleRecord &Handle, const EFI_GUID &Guid);
// Looks the interface up again after a call out; NULL once it is gone.
ProtocolInterface *InterfaceRefind(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);

// The same, without creating any open record.
VOID *InterfaceOf(EFI_HANDLE Handle, const EFI_GUID &Guid);

// Install and uninstall without the public checks. An install signals the
// events registered for the protocol.
EFI_STATUS ProtocolInstall(EFI_HANDLE &Handle, const EFI_GUID &Guid, VOID *Interface);
EFI_STATUS ProtocolUninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);

// Disconnects the drivers that hold Interface BY_DRIVER and drops the
// informational open records. EFI_ACCESS_DENIED, with the drivers connected
// again, when something still holds it.
EFI_STATUS ProtocolReleaseUsers(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);

// Open records whose attributes include any of Attributes, across every
// protocol on Handle; each (agent, controller) once, in record order.
std::vector<OpenRecord> OpenRecordsOnHandle(HandleRecord &Handle, UINT32 Attributes);

// OpenProtocol once Protocol, Interface and Handle are known to be usable.
EFI_STATUS ProtocolOpen(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID **Interface, EFI_HANDLE Agent,
                        EFI_HANDLE Controller, UINT32 Attributes);

// ConnectController and DisconnectController, for the core's own use.
EFI_STATUS DriverConnect(EFI_HANDLE Controller, EFI_HANDLE *Context,
                         EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive);
EFI_STATUS DriverDisconnect(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);

// Validates a device path of unknown length: the bytes before its first end
// node. False when a node is shorter than its header or the walk runs past
// any plausible size.
bool DevicePathMeasure(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t &Bytes);
bool DevicePathIsEnd(const EFI_DEVICE_PATH_PROTOCOL *Path);

// LocateDevicePath without the public checks.
EFI_STATUS DevicePathLocate(const EFI_GUID &Guid, EFI_DEVICE_PATH_PROTOCOL *&Path,
                            EFI_HANDLE &Device);

}  // namespace Host::Core
