// The Simple Network protocol behind a service handle and the state of its
// medium: from adapter information when the adapter offers it, else by
// probing the interface (which may restart it).
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/DevicePath.h>

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

}  // namespace

// Returns the handle that carries the protocol: ServiceHandle itself, or else the nearest one
// along its device path, as for a service installed on a child of the network device. *Snp is
// written on success alone.
EFI_HANDLE NetFindSnp(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(ServiceHandle, G(gEfiSimpleNetworkProtocolGuid), (VOID **)&Found))) {
    *Snp = Found;
    return ServiceHandle;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ServiceHandle, G(gEfiDevicePathProtocolGuid), (VOID **)&Path)) ||
      Path == NULL) {
    return NULL;
  }
  EFI_HANDLE SnpHandle = NULL;
  if (EFI_ERROR(gBS->LocateDevicePath(G(gEfiSimpleNetworkProtocolGuid), &Path, &SnpHandle))) {
    return NULL;
  }
  if (EFI_ERROR(gBS->HandleProtocol(SnpHandle, G(gEfiSimpleNetworkProtocolGuid), (VOID **)&Found))) {
    return NULL;
  }
  *Snp = Found;
  return SnpHandle;
}

// If the first status reading shows no medium, the interface is initialised anew, which gives the
// driver the chance to detect one, and the flag is read again. What has to be done around that
// depends on the state the interface was found in.
EFI_STATUS NetProbeMediaBySnp(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent) {
  ASSERT(MediaPresent != NULL);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = NULL;
  if (NetFindSnp(ServiceHandle, &Snp) == NULL || Snp == NULL || Snp->Mode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  if (!Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  UINT32 InterruptStatus = 0;
  // GetStatus lets the driver update Mode->MediaPresent, so a medium seen here spares the restart.
  EFI_STATUS Status = Snp->GetStatus(Snp, &InterruptStatus, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }
  // The states run stopped, started, initialized; a higher value is none that the branches below
  // handle.
  if (Mode->State > EfiSimpleNetworkInitialized) {
    return EFI_DEVICE_ERROR;
  }

  if (Mode->State == EfiSimpleNetworkInitialized) {
    // A restart clears the receive filters; they are put back after.
    UINT32 Setting = Mode->ReceiveFilterSetting;
    UINT32 Mask = Mode->ReceiveFilterMask;
    UINT32 McastCount = Mode->MCastFilterCount;
    if (McastCount > MAX_MCAST_FILTER_CNT) {
      McastCount = MAX_MCAST_FILTER_CNT;
    }
    EFI_MAC_ADDRESS *McastList = NULL;
    BOOLEAN ResetMcast = TRUE;
    if (McastCount != 0) {
      // Copied before the shutdown, so that running out of memory returns with the interface still
      // up, and because the restart may clear the list in Mode.
      McastList = static_cast<EFI_MAC_ADDRESS *>(PoolAllocCopy(McastCount * sizeof(EFI_MAC_ADDRESS), Mode->MCastFilter));
      ASSERT_TEXT(McastList != NULL, "MCastFilter != ((void *) 0)");
      if (McastList == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      ResetMcast = FALSE;
    }
    Status = Snp->Shutdown(Snp);
    // A step runs if the one before it worked, so Status ends up holding the first failure.
    if (!EFI_ERROR(Status)) Status = Snp->Stop(Snp);
    if (!EFI_ERROR(Status)) Status = Snp->Start(Snp);
    if (!EFI_ERROR(Status)) Status = Snp->Initialize(Snp, 0, 0);
    if (!EFI_ERROR(Status)) {
      *MediaPresent = Mode->MediaPresent;
      // Mask ^ Setting gives the supported filters that were off, to be disabled: Mask 0x1F with
      // Setting 0x05 gives 0x1A. This relies on Setting having no bit outside Mask. ResetMcast
      // stays TRUE when there was no multicast list to put back.
      Status = Snp->ReceiveFilters(Snp, Setting, Mask ^ Setting, ResetMcast, McastCount, McastList);
    }
    if (McastList != NULL) {
      PoolFree(McastList);
    }
    return Status;
  }

  if (Mode->State == EfiSimpleNetworkStopped) {
    Status = Snp->Start(Snp);
    if (!EFI_ERROR(Status)) {
      if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
        Status = EFI_DEVICE_ERROR;
      } else {
        *MediaPresent = Mode->MediaPresent;
        Status = Snp->Shutdown(Snp);
      }
    }
    // Left stopped, as it was found.
    EFI_STATUS StopStatus = Snp->Stop(Snp);
    // An earlier failure takes precedence over the result of Stop.
    if (!EFI_ERROR(Status)) {
      Status = StopStatus;
    }
    return Status;
  }

  // Started: initialise for the reading and shut down again.
  if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
    return EFI_DEVICE_ERROR;
  }
  *MediaPresent = Mode->MediaPresent;
  return Snp->Shutdown(Snp);
}

// Check the return value before *MediaState, which is preset to EFI_SUCCESS and keeps that when
// the query fails. Adapter information is asked first, since it needs no restart here; the probe
// is the fallback.
EFI_STATUS NetQueryMediaState(EFI_HANDLE ServiceHandle, UINT64 Timeout, EFI_STATUS *MediaState) {
  if (MediaState == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MediaState = EFI_SUCCESS;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = NULL;
  EFI_HANDLE SnpHandle = NetFindSnp(ServiceHandle, &Snp);
  if (SnpHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(SnpHandle, G(gEfiAdapterInformationProtocolGuid), (VOID **)&Aip))) {
    VOID *Block = NULL;
    UINTN BlockSize = 0;
    EFI_STATUS Status = Aip->GetInformation(Aip, G(gEfiAdapterInfoMediaStateGuid), &Block, &BlockSize);
    if (!EFI_ERROR(Status)) {
      // The block is the adapter's: one shorter than its one field says
      // nothing about the medium.
      if (Block == NULL || BlockSize < sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)) {
        if (Block != NULL) {
          PoolFree(Block);
        }
        return EFI_DEVICE_ERROR;
      }
      EFI_ADAPTER_INFO_MEDIA_STATE State;
      MemCopy(&State, Block, sizeof(State));
      *MediaState = State.MediaState;
      PoolFree(Block);
      return EFI_SUCCESS;
    }
    // EFI_UNSUPPORTED means the adapter does not offer this kind of information, so the probe gets
    // its turn. Any other error is returned as it is.
    if (Status != EFI_UNSUPPORTED) {
      if (Block != NULL) {
        PoolFree(Block);
      }
      return Status;
    }
  }
  BOOLEAN Present = FALSE;
  EFI_STATUS Status = NetProbeMediaBySnp(ServiceHandle, &Present);
  if (!EFI_ERROR(Status)) {
    *MediaState = Present ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  return Status;
}

// Compares the first 8 bytes, so the rest of the 64-bit prefix must be zero too: FE80::1 matches
// and FE80:0:0:1::1 does not.
BOOLEAN Ip6AddrIsLinkLocal(const EFI_IPv6_ADDRESS *Ip6) {
  ASSERT_TEXT(Ip6 != NULL, "Ip6 != ((void *) 0)");
  static const UINT8 Prefix[8] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0};
  return MemCompare(Ip6->Addr, Prefix, sizeof(Prefix)) == 0;
}

// True for the address ::, whose 16 bytes are all zero.
BOOLEAN Ip6AddrIsUnspecified(const EFI_IPv6_ADDRESS *Ip6) {
  ASSERT_TEXT(Ip6 != NULL, "Ip6 != ((void *) 0)");
  return MemIsAllZero(Ip6->Addr, sizeof(Ip6->Addr));
}
