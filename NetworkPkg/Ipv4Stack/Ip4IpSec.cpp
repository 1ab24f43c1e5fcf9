// The IPsec hook: when an IPsec 2 protocol is installed, every datagram in
// and out goes through its ProcessExt, which may hand back other fragments
// to carry instead. Without one the hook is never entered.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibServices.h>
#include <Protocol/IpSec.h>

#include "Ip4Impl.h"
#include "Ip4Output.h"

BOOLEAN mIpSec2Installed = FALSE;

namespace {

EFI_IPSEC2_PROTOCOL *mIpSec = NULL;
EFI_EVENT mIpSecWatch = NULL;
VOID *mIpSecRegistration = NULL;

// IPsec's headers and trailers take this much of each frame.
constexpr UINT32 kIpSecOverhead = 54;

VOID EFIAPI Ip4IpSecArrived(EFI_EVENT Event, VOID *) {
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiIpSec2ProtocolGuid), NULL, (VOID **)&mIpSec)) ||
      mIpSec == NULL) {
    return;
  }
  gBS->CloseEvent(Event);
  mIpSecWatch = NULL;
  mIpSec2Installed = TRUE;
}

// What a packet rebuilt by IPsec keeps of the one before it.
typedef struct {
  EFI_EVENT IpSecRecycleEvent;
  NET_BUFFER *Packet;
} IP4_IPSEC_HOLD;

VOID EFIAPI Ip4IpSecHoldFree(VOID *Context) {
  IP4_IPSEC_HOLD *Hold = static_cast<IP4_IPSEC_HOLD *>(Context);
  if (Hold->IpSecRecycleEvent != NULL) {
    gBS->SignalEvent(Hold->IpSecRecycleEvent);
  }
  NetBufRelease(Hold->Packet);
  PoolFree(Hold);
}

}  // namespace

VOID Ip4IpSecWatch() {
  mIpSecWatch = WatchProtocolInstall(&gEfiIpSec2ProtocolGuid, TPL_CALLBACK, Ip4IpSecArrived, NULL, &mIpSecRegistration);
}

VOID Ip4IpSecUnwatch() {
  if (mIpSecWatch != NULL) {
    gBS->CloseEvent(mIpSecWatch);
    mIpSecWatch = NULL;
  }
}

EFI_STATUS Ip4IpSecRun(IP4_NIC_SERVICE *Service, IP4_HEAD *Head, NET_BUFFER **Packet, const UINT8 **Options,
                       UINT32 *OptionLen, Ip4IpSecDirection Direction, IP4_TX_WRAP *Wrap) {
  ASSERT_TEXT(mIpSec != NULL, "mIpSec != ((void *) 0)");
  if (mIpSec == NULL || mIpSec->DisabledFlag) {
    Service->MaxPacketSize = Service->LinkMaxPayload;
    return EFI_SUCCESS;
  }
  Service->MaxPacketSize = Service->LinkMaxPayload - kIpSecOverhead;

  NET_BUFFER *Old = *Packet;
  UINT32 Count = Old->BlockOpNum;
  NET_FRAGMENT *Table = static_cast<NET_FRAGMENT *>(PoolAlloc(Count * sizeof(NET_FRAGMENT)));
  if (Table == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  NetBufToFragments(Old, Table, &Count);
  NET_FRAGMENT *Original = Table;
  UINT32 OriginalCount = Count;
  EFI_IPSEC_FRAGMENT_DATA *Given = reinterpret_cast<EFI_IPSEC_FRAGMENT_DATA *>(Table);
  EFI_EVENT Recycle = NULL;
  VOID *OptionBuffer = const_cast<UINT8 *>(*Options);
  Ip4HeadToHost(Head);  // to the wire's order for IPsec, and back below
  EFI_STATUS Status = mIpSec->ProcessExt(
      mIpSec, Service->Controller, 4, Head, &Head->Protocol, &OptionBuffer, OptionLen, &Given, &Count,
      Direction == Ip4IpSecDirection::Inbound ? EfiIPsecInBound : EfiIPsecOutBound, &Recycle);
  Ip4HeadToHost(Head);
  *Options = static_cast<const UINT8 *>(OptionBuffer);
  PoolFree(Original);
  if (EFI_ERROR(Status) || (reinterpret_cast<NET_FRAGMENT *>(Given) == Original && Count == OriginalCount)) {
    return Status;
  }
  NET_FRAGMENT *Replaced = reinterpret_cast<NET_FRAGMENT *>(Given);

  if (Wrap != NULL) {
    NET_BUFFER *New = NetBufFromFragments(Replaced, Count, IP4_MAX_HEADLEN, 0, Ip4TxWrapFree, Wrap);
    if (New == NULL) {
      if (Recycle != NULL) {
        gBS->SignalEvent(Recycle);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    Wrap->IpSecRecycleEvent = Recycle;
    Wrap->Packet = New;
    // The old packet goes without completing the token: the new one does.
    NetBufReleaseDetached(Old);
    *Packet = New;
    return EFI_SUCCESS;
  }

  IP4_IPSEC_HOLD *Hold = static_cast<IP4_IPSEC_HOLD *>(PoolAllocZero(sizeof(IP4_IPSEC_HOLD)));
  NET_BUFFER *New =
      Hold == NULL ? NULL : NetBufFromFragments(Replaced, Count, IP4_MAX_HEADLEN, 0, Ip4IpSecHoldFree, Hold);
  if (New == NULL) {
    if (Hold != NULL) {
      PoolFree(Hold);
    }
    if (Recycle != NULL) {
      gBS->SignalEvent(Recycle);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Hold->IpSecRecycleEvent = Recycle;
  Hold->Packet = Old;
  if (Direction == Ip4IpSecDirection::Inbound && !MemIsAllZero(Head, IP4_MIN_HEADLEN)) {
    // The header goes back in front, into the new packet's head room, in
    // host order as the checks left it.
    IP4_HEAD Copy = *Head;
    if (EFI_ERROR(Ip4HeadPrepend(New, &Copy, *Options, *OptionLen))) {
      // The hold lets go of the old packet with the new one; it stays the
      // caller's.
      Old->RefCnt++;
      NetBufRelease(New);
      return EFI_OUT_OF_RESOURCES;
    }
    UINT32 HeadLen = (New->Ip.Ip4->VerIhl & 0x0F) * 4u;
    Ip4HeadToHost(New->Ip.Ip4);
    NetBufCut(New, HeadLen, NET_BUF_HEAD);
    MemCopy(New->ProtoData, Old->ProtoData, NET_PROTO_DATA);
  }
  *Packet = New;
  return EFI_SUCCESS;
}
