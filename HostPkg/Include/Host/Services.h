// Every boot service and runtime service the host platform offers. The
// system table (SystemTable.cpp) points at these; each component of the host
// platform implements its own group. Host code calls these functions
// directly, never through the table.
#pragma once

#include <Uefi.h>

namespace Host::Bs {

// Task priority (Core/Events.cpp)
EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl);
// OldTpl is what the matching RaiseTPL returned, so nested pairs unwind innermost first: a raise
// from 4 to 16 is undone by passing 4. Notifications held back by the higher level can run before
// this returns.
VOID EFIAPI RestoreTPL(EFI_TPL OldTpl);

// Memory (Core/Memory.cpp)
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory);
// Pages counts 4 KiB pages, not bytes: a 10000-byte buffer takes 3 pages and is given back with
// the same 3.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize is in bytes and goes both ways: a buffer that is too small gets
// EFI_BUFFER_TOO_SMALL and the size needed. Allocating that buffer can itself add descriptors, so
// callers leave some slack. Step through the map by DescriptorSize, not by sizeof. MapKey goes
// stale at the next change of the map.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                               UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion);
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI FreePool(VOID *Buffer);

// Events and timers (Core/Events.cpp)
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                              VOID *NotifyContext, EFI_EVENT *Event);
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                EFI_EVENT *Event);
// TriggerTime is in units of 100 ns: a 10 ms period is 100000.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
// Index receives the position in the Event array of the one that ended the wait. If the array
// holds only events marked through Input::MarkInputEvent and no input can arrive any more, the run
// ends here instead of returning.
EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
// Success also clears the signalled state, so a second check without a new signal gives
// EFI_NOT_READY.
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event);

// Protocol database (Core/Protocols.cpp)
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                             VOID *OldInterface, VOID *NewInterface);
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                             VOID *Interface);
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
// The Registration value is the key to pass later to LocateHandle (as SearchKey, with
// ByRegisterNotify) or to LocateProtocol, to find the interfaces that are new since the last look.
EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event,
                                         VOID **Registration);
// BufferSize is in bytes, not handles: three handles on X64 need 24.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                               VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
// On success DevicePath is moved forward to the first node the found handle's path does not cover,
// so callers pass a copy of a pointer they still need.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                   EFI_HANDLE *Device);
// The table is kept by pointer, so it must stay allocated while it is listed; a NULL Table removes
// the entry for Guid.
EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *Guid, VOID *Table);
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                               UINT32 Attributes);
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle);
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                          UINTN *EntryCount);
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                     UINTN *ProtocolBufferCount);
// Unlike LocateHandle, this allocates the array itself; the caller releases it with FreePool.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// The arguments after Handle are GUID and interface pairs, ended by a NULL in a GUID's place;
// without it the reading runs past the arguments. A failure part way takes back the pairs already
// installed.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...);
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...);

// Driver model (Core/DriverModel.cpp)
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                    BOOLEAN Recursive);
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                       EFI_HANDLE ChildHandle);

// Images (Image/Images.cpp)
EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                            EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                            UINTN SourceSize, EFI_HANDLE *ImageHandle);
// An image loaded with EFI_SECURITY_VIOLATION from the security policy has a valid handle but is
// refused here.
EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                       CHAR16 *ExitData);
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle);
// MapKey must come from the latest GetMemoryMap; after an allocation in between, fetch the map
// again and retry. Success leads to Runtime::EnterRuntime, which hides variables without runtime
// access.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);

// Miscellaneous (Core/Misc.cpp)
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count);
// The ticker set with Input::SetTicker runs at the end of every call, so keys can arrive during a
// stall, and the length is recorded for Record::StallCalls.
EFI_STATUS EFIAPI Stall(UINTN Microseconds);
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                   CHAR16 *WatchdogData);
EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32);
VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of memset; swapped arguments still compile.
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value);

}  // namespace Host::Bs

namespace Host::Rt {

// Time (Runtime/Time.cpp)
EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
EFI_STATUS EFIAPI SetTime(EFI_TIME *Time);
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN Enable, EFI_TIME *Time);

// Variables (Runtime/Variables.cpp)
EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data);
// VariableName and VendorGuid are both input and output: start with an empty name, then hand back
// the previous answer unchanged until EFI_NOT_FOUND.
EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid);
// A DataSize of 0 deletes the variable, unless Attributes asks for an append. The size limit
// counts the name with its terminator: "Lang" with 3 bytes of data is 10 + 3 = 13.
EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                              UINTN DataSize, VOID *Data);
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize,
                                    UINT64 *MaximumVariableSize);

// Reset and the rest (Runtime/Reset.cpp)
VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                        VOID *ResetData);
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount);
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN MemoryMapSize, UINTN DescriptorSize,
                                       UINT32 DescriptorVersion,
                                       EFI_MEMORY_DESCRIPTOR *VirtualMap);
EFI_STATUS EFIAPI ConvertPointer(UINTN DebugDisposition, VOID **Address);
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                EFI_PHYSICAL_ADDRESS ScatterGatherList);
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                           EFI_RESET_TYPE *ResetType);

}  // namespace Host::Rt
