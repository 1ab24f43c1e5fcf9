// The deferred procedure call protocol: procedures queued at a level run,
// oldest first, when somebody dispatches or when the level drops below
// theirs (an event at TPL_CALLBACK is signalled with every queueing).
#include <Host/Core.h>
#include <Host/Network.h>
#include <Host/Services.h>
#include <Protocol/Dpc.h>

#include <deque>

namespace Host::Network {
namespace {

struct Deferred {
  EFI_TPL Tpl;
  EFI_DPC_PROCEDURE Procedure;
  VOID *Context;
};

std::deque<Deferred> gQueue;
EFI_DPC_PROTOCOL gDpc;
EFI_HANDLE gDpcHandle = nullptr;
EFI_EVENT gDropEvent = nullptr;
EFI_GUID gDpcGuid = gEfiDpcProtocolGuid;

// Runs what is queued at the current level or above, including what those
// procedures queue; EFI_NOT_FOUND when nothing ran.
EFI_STATUS DpcDispatch() {
  EFI_TPL Current = Core::CurrentTpl();
  bool Ran = false;
  for (;;) {
    auto Due = gQueue.end();
    for (auto It = gQueue.begin(); It != gQueue.end(); ++It) {
      if (It->Tpl >= Current) {
        Due = It;
        break;
      }
    }
    if (Due == gQueue.end()) {
      break;
    }
    Deferred Run = *Due;
    gQueue.erase(Due);
    EFI_TPL Old = Bs::RaiseTPL(Run.Tpl);
    Run.Procedure(Run.Context);
    Bs::RestoreTPL(Old);
    Ran = true;
  }
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DpcQueueMember(EFI_DPC_PROTOCOL *This, EFI_TPL DpcTpl, EFI_DPC_PROCEDURE DpcProcedure,
                                 VOID *DpcContext) {
  if (This != &gDpc || DpcProcedure == nullptr || DpcTpl < TPL_APPLICATION || DpcTpl > TPL_HIGH_LEVEL) {
    return EFI_INVALID_PARAMETER;
  }
  gQueue.push_back({DpcTpl, DpcProcedure, DpcContext});
  if (gDropEvent != nullptr) {
    Bs::SignalEvent(gDropEvent);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DpcDispatchMember(EFI_DPC_PROTOCOL *This) {
  if (This != &gDpc) {
    return EFI_INVALID_PARAMETER;
  }
  return DpcDispatch();
}

VOID EFIAPI DpcOnLevelDrop(EFI_EVENT, VOID *) { DpcDispatch(); }

}  // namespace

void InstallDpc() {
  if (gDpcHandle != nullptr) {
    return;
  }
  gDpc.QueueDpc = DpcQueueMember;
  gDpc.DispatchDpc = DpcDispatchMember;
  Bs::CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DpcOnLevelDrop, nullptr, &gDropEvent);
  Bs::InstallProtocolInterface(&gDpcHandle, &gDpcGuid, EFI_NATIVE_INTERFACE, &gDpc);
}

void DpcDispatchNow() { DpcDispatch(); }

void DpcReset() {
  gQueue.clear();
  gDpcHandle = nullptr;
  gDropEvent = nullptr;
}

}  // namespace Host::Network
