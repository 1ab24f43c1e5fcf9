// The handler list, kept in packets of GUID HOBs so that it moves with the
// HOB list, and the dispatch of a report over it.
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>

#include "StatusRouter.h"

namespace {

constexpr EFI_GUID kPacketGuid = RSC_HANDLER_PACKET_GUID;

// The packet a HOB holds, if it is one of ours and long enough to be one.
RSC_HANDLER_PACKET *PacketOf(EFI_PEI_HOB_POINTERS Hob) {
  if (GET_HOB_LENGTH(Hob) < sizeof(EFI_HOB_GUID_TYPE) + sizeof(RSC_HANDLER_PACKET) ||
      !(Hob.Guid->Name == kPacketGuid)) {
    return NULL;
  }
  return (RSC_HANDLER_PACKET *)(Hob.Guid + 1);
}

// The packet at or after Start in the list that begins at the HOB list head.
RSC_HANDLER_PACKET *NextPacket(const VOID *Start, EFI_PEI_HOB_POINTERS *Hob) {
  Hob->Raw = Start == NULL ? NULL : (UINT8 *)NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Start);
  while (Hob->Raw != NULL) {
    RSC_HANDLER_PACKET *Packet = PacketOf(*Hob);
    if (Packet != NULL) {
      return Packet;
    }
    Hob->Raw = (UINT8 *)NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, GET_NEXT_HOB(*Hob));
  }
  return NULL;
}

// Slots in use; a count past the packet is taken as a full packet.
UINTN UsedSlots(const RSC_HANDLER_PACKET *Packet) {
  return Packet->NumberOfEntries > RSC_HANDLER_PACKET_SLOTS ? RSC_HANDLER_PACKET_SLOTS
                                                            : Packet->NumberOfEntries;
}

// Set while handlers run. This module runs in place from a writable copy of
// its volume and is never loaded again, so a global stays one global.
BOOLEAN mDispatching = FALSE;

}  // namespace

RSC_HANDLER_PACKET *RscPacketCreate(VOID) {
  auto *Hob = (EFI_HOB_GUID_TYPE *)EarlyCreateHob(EFI_HOB_TYPE_GUID_EXTENSION,
                                                  sizeof(EFI_HOB_GUID_TYPE) + sizeof(RSC_HANDLER_PACKET));
  if (Hob == NULL) {
    return NULL;
  }
  Hob->Name = kPacketGuid;
  auto *Packet = (RSC_HANDLER_PACKET *)(Hob + 1);
  Packet->NumberOfEntries = 0;
  return Packet;
}

EFI_STATUS EFIAPI RscHandlerRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The first place that can take it: the end of a packet with room, or a
  // cleared slot of a full packet, whichever comes first. The walk goes on
  // to the end so that a duplicate anywhere is found.
  RSC_HANDLER_PACKET *Candidate = NULL;
  UINTN CandidateSlot = 0;
  EFI_PEI_HOB_POINTERS Hob;
  for (RSC_HANDLER_PACKET *Packet = NextPacket(EarlyHobListHead(), &Hob); Packet != NULL;
       Packet = NextPacket(GET_NEXT_HOB(Hob), &Hob)) {
    UINTN Used = UsedSlots(Packet);
    if (Candidate == NULL && Used < RSC_HANDLER_PACKET_SLOTS) {
      Candidate = Packet;
      CandidateSlot = Used;
    }
    for (UINTN Slot = 0; Slot < Used; Slot++) {
      if (Packet->Handlers[Slot] == Callback) {
        return EFI_ALREADY_STARTED;
      }
      if (Candidate == NULL && Packet->Handlers[Slot] == NULL) {
        Candidate = Packet;
        CandidateSlot = Slot;
      }
    }
  }
  if (Candidate == NULL) {
    Candidate = RscPacketCreate();
    if (Candidate == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    CandidateSlot = 0;
  }
  Candidate->Handlers[CandidateSlot] = Callback;
  if (CandidateSlot >= Candidate->NumberOfEntries) {
    Candidate->NumberOfEntries = CandidateSlot + 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RscHandlerUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_PEI_HOB_POINTERS Hob;
  for (RSC_HANDLER_PACKET *Packet = NextPacket(EarlyHobListHead(), &Hob); Packet != NULL;
       Packet = NextPacket(GET_NEXT_HOB(Hob), &Hob)) {
    UINTN Used = UsedSlots(Packet);
    for (UINTN Slot = 0; Slot < Used; Slot++) {
      if (Packet->Handlers[Slot] == Callback) {
        Packet->Handlers[Slot] = NULL;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI StatusCodeDispatch(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                     EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data) {
  // A handler that reports a status code would otherwise come back here
  // without end, until the small early stack overflows.
  if (mDispatching) {
    return EFI_ABORTED;
  }
  if (PeiServices == NULL || *PeiServices == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *HobList = NULL;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  if (EFI_ERROR(Status) || HobList == NULL) {
    return EFI_NOT_AVAILABLE_YET;
  }
  mDispatching = TRUE;
  EFI_PEI_HOB_POINTERS Hob;
  for (RSC_HANDLER_PACKET *Packet = NextPacket(HobList, &Hob); Packet != NULL;
       Packet = NextPacket(GET_NEXT_HOB(Hob), &Hob)) {
    // Re-read the count: a handler may register another one in this packet.
    for (UINTN Slot = 0; Slot < UsedSlots(Packet); Slot++) {
      EFI_PEI_RSC_HANDLER_CALLBACK Handler = Packet->Handlers[Slot];
      if (Handler != NULL) {
        Handler(PeiServices, CodeType, Value, Instance, CallerId, Data);
      }
    }
  }
  mDispatching = FALSE;
  return EFI_SUCCESS;
}
