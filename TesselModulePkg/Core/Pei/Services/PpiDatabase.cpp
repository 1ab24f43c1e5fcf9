// The PPI database: installed PPIs, callback notifications and dispatch
// notifications, three arrays of the callers' descriptors in the record.
//
// Notification functions may install PPIs and register notifications while
// they run, and either may replace an array by a larger copy. So every loop
// here reads the arrays and counts through the record at each step, and the
// ranges a run covers are fixed when it starts.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "ServicesInternal.h"

namespace {

// Replaces a full array by one Growth entries larger. The old array stays
// where it is (pool is never freed); the entries are copied, so indexes stay.
template <typename T>
BOOLEAN GrowArray(PEI_DISPATCHER_STATE *State, T **&Array, UINTN &Capacity, UINTN Growth) {
  UINTN NewCapacity = Capacity + Growth;
  T **TempPtr = static_cast<T **>(PeiCoreAllocateZeroPool(State, NewCapacity * sizeof(T *)));
  ASSERT_TEXT(TempPtr != NULL, "TempPtr != ((void *) 0)");
  if (TempPtr == NULL) {
    return FALSE;
  }
  if (Capacity != 0) {
    MemCopy(TempPtr, Array, Capacity * sizeof(T *));
  }
  Array = TempPtr;
  Capacity = NewCapacity;
  return TRUE;
}

BOOLEAN IsLast(UINTN Flags) { return (Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0; }

} // namespace

EFI_STATUS AddPpiDescriptors(PEI_DISPATCHER_STATE *State, const EFI_PEI_PPI_DESCRIPTOR *List, BOOLEAN Single) {
  if (State == NULL || List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN FirstNew = State->PpiCount;
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = List;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      State->PpiCount = FirstNew;
      DEBUG((DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", Descriptor->Guid, Descriptor->Ppi));
      return EFI_INVALID_PARAMETER;
    }
    if (State->PpiCount == State->PpiCapacity &&
        !GrowArray(State, State->PpiDescriptors, State->PpiCapacity, PEI_PPI_GROWTH)) {
      State->PpiCount = FirstNew;
      return EFI_OUT_OF_RESOURCES;
    }
    DEBUG((DEBUG_INFO, "Install PPI: %g\n", Descriptor->Guid));
    State->PpiDescriptors[State->PpiCount++] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Descriptor);
    if (Single || IsLast(Descriptor->Flags)) {
      break;
    }
  }
  RunNotifications(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, FirstNew, State->PpiCount, 0,
                   State->CallbackCount);
  return EFI_SUCCESS;
}

EFI_STATUS AddNotifyDescriptors(PEI_DISPATCHER_STATE *State, const EFI_PEI_NOTIFY_DESCRIPTOR *List,
                                BOOLEAN Single) {
  if (State == NULL || List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN FirstCallback = State->CallbackCount;
  const UINTN FirstDispatch = State->DispatchNotifyCount;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor = List;; Descriptor++) {
    // A notification without a function would stop the core at its first
    // match; it is refused like one without a kind.
    BOOLEAN Callable = Descriptor->Notify != NULL;
    BOOLEAN Callback = Callable && (Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0;
    BOOLEAN Dispatch = Callable && (Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) != 0;
    BOOLEAN Grown = TRUE;
    if (Callback) {
      if (State->CallbackCount == State->CallbackCapacity) {
        Grown = GrowArray(State, State->CallbackDescriptors, State->CallbackCapacity, PEI_CALLBACK_GROWTH);
      }
    } else if (Dispatch) {
      if (State->DispatchNotifyCount == State->DispatchNotifyCapacity) {
        Grown = GrowArray(State, State->DispatchNotifyDescriptors, State->DispatchNotifyCapacity,
                          PEI_DISPATCH_NOTIFY_GROWTH);
      }
    }
    if (!(Callback || Dispatch) || !Grown) {
      State->CallbackCount = FirstCallback;
      State->DispatchNotifyCount = FirstDispatch;
      if (!Grown) {
        return EFI_OUT_OF_RESOURCES;
      }
      DEBUG((DEBUG_ERROR, "ERROR -> NotifyPpi: %g %p\n", Descriptor->Guid,
             reinterpret_cast<VOID *>(Descriptor->Notify)));
      return EFI_INVALID_PARAMETER;
    }
    auto *Entry = const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(Descriptor);
    if (Callback) {
      State->CallbackDescriptors[State->CallbackCount++] = Entry;
    } else {
      State->DispatchNotifyDescriptors[State->DispatchNotifyCount++] = Entry;
    }
    DEBUG((DEBUG_INFO, "Register PPI Notify: %g\n", Descriptor->Guid));
    if (Single || IsLast(Descriptor->Flags)) {
      break;
    }
  }
  // Dispatch notifications wait for the next pending run between modules.
  RunNotifications(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, 0, State->PpiCount, FirstCallback,
                   State->CallbackCount);
  return EFI_SUCCESS;
}

VOID RunNotifications(PEI_DISPATCHER_STATE *State, UINTN Kind, UINTN FirstPpi, UINTN EndPpi, UINTN FirstNotify,
                      UINTN EndNotify) {
  if (State == NULL) {
    return;
  }
  const BOOLEAN Callbacks = Kind == EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;
  for (UINTN N = FirstNotify; N < EndNotify; N++) {
    for (UINTN P = FirstPpi; P < EndPpi; P++) {
      EFI_PEI_NOTIFY_DESCRIPTOR *Notify =
          Callbacks ? State->CallbackDescriptors[N] : State->DispatchNotifyDescriptors[N];
      EFI_PEI_PPI_DESCRIPTOR *Ppi = State->PpiDescriptors[P];
      if (!PeiGuidEqual(Ppi->Guid, Notify->Guid)) {
        continue;
      }
      DEBUG((DEBUG_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n", Notify->Guid,
             reinterpret_cast<VOID *>(Notify->Notify)));
      Notify->Notify(const_cast<EFI_PEI_SERVICES **>(PeiServicesOf(State)), Notify, Ppi->Ppi);
    }
  }
}

VOID RunPendingDispatchNotifications(PEI_DISPATCHER_STATE *State) {
  if (State == NULL) {
    return;
  }
  // Every pair of a dispatch notification and a matching PPI runs exactly
  // once: new notifications against the PPIs already seen, then every
  // notification seen against the new PPIs, until neither list grew.
  do {
    while (State->DispatchNotifyDone != State->DispatchNotifyCount) {
      UINTN End = State->DispatchNotifyCount;
      RunNotifications(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, 0, State->PpiNotifiedCount,
                       State->DispatchNotifyDone, End);
      State->DispatchNotifyDone = End;
    }
    while (State->PpiNotifiedCount != State->PpiCount) {
      UINTN End = State->PpiCount;
      RunNotifications(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH, State->PpiNotifiedCount, End, 0,
                       State->DispatchNotifyDone);
      State->PpiNotifiedCount = End;
    }
  } while (State->DispatchNotifyCount != State->DispatchNotifyDone);
}

EFI_STATUS EFIAPI PeiInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return AddPpiDescriptors(State, PpiList, FALSE);
}

EFI_STATUS EFIAPI PeiReInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL || OldPpi == NULL || NewPpi == NULL ||
      (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // By identity: the same GUID may be installed many times.
  UINTN Index = 0;
  while (Index < State->PpiCount && State->PpiDescriptors[Index] != OldPpi) {
    Index++;
  }
  if (Index == State->PpiCount) {
    return EFI_NOT_FOUND;
  }
  DEBUG((DEBUG_INFO, "Reinstall PPI: %g\n", NewPpi->Guid));
  State->PpiDescriptors[Index] = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(NewPpi);
  RunNotifications(State, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, Index, Index + 1, 0, State->CallbackCount);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiLocatePpi(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL || Guid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < State->PpiCount; Index++) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = State->PpiDescriptors[Index];
    if (!PeiGuidEqual(Descriptor->Guid, Guid)) {
      continue;
    }
    if (Instance != 0) {
      Instance--;
      continue;
    }
    if (PpiDescriptor != NULL) {
      *PpiDescriptor = Descriptor;
    }
    if (Ppi != NULL) {
      *Ppi = Descriptor->Ppi;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiNotifyPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  PEI_DISPATCHER_STATE *State = PeiStateFromServices(PeiServices);
  if (State == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return AddNotifyDescriptors(State, NotifyList, FALSE);
}
