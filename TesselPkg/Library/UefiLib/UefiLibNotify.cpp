// Watching a protocol's installations.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>

EFI_EVENT WatchProtocolInstall(const EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                               VOID *NotifyContext, VOID **Registration) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  Status = gBS->RegisterProtocolNotify(const_cast<EFI_GUID *>(ProtocolGuid), Event, Registration);
  ASSERT_EFI_ERROR(Status);
  // Instances installed before the watch began are seen on this signal.
  gBS->SignalEvent(Event);
  return Event;
}
