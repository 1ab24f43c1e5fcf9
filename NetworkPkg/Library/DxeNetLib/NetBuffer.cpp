// Packet buffers: records of views over the blocks of a shared vector.
//
//   NET_BUFFER                       NET_VEC (RefCnt = buffers viewing it)
//   +------------------+             +-------------------+
//   | BlockOp[0] ------+--view--+    | Block[0] {Len,Bulk}--> [ room ...... ]
//   | BlockOp[1] ------+--view--|--->| Block[1] {Len,Bulk}--> [ room .. ]
//   | Vector ----------+--------+--->| Free(Arg) when the blocks are external
//   +------------------+             +-------------------+
//
// Lengths that come from a caller's fragments or from a peer are summed and
// offset without wrapping; a sum that does not fit the 32-bit sizes of a
// buffer refuses the buffer.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// B is compared with the space left above A, so the test itself cannot wrap. With A = 0xFFFFFFF0
// the space is 0xF: B = 0xF gives MAX_UINT32 and B = 0x10 is refused. *Sum is untouched on refusal
// and may be the variable passed as A, since A is taken by value.
BOOLEAN NetAdd32(UINT32 A, UINT32 B, UINT32 *Sum) {
  if (B > MAX_UINT32 - A) {
    return FALSE;
  }
  *Sum = A + B;
  return TRUE;
}

BOOLEAN NetBufIsValid(const NET_BUFFER *NetBuf) {
  return NetBuf != NULL && NetBuf->Signature == NET_BUF_SIGNATURE;
}

BOOLEAN NetVecIsValid(const NET_VEC *Vector) {
  return Vector != NULL && Vector->Signature == NET_VECTOR_SIGNATURE;
}

// Vector blocks go back through the boot services' pool free directly.
VOID NetBlockFree(VOID *Bulk) {
  if (Bulk != NULL) {
    gBS->FreePool(Bulk);
  }
}

// Free callback that NetBufGetFragment installs on a child's vector. Arg is the parent's vector,
// so tearing down the child's vector gives back the reference it held on the parent's blocks.
VOID EFIAPI NetBufFreeParentVector(VOID *Arg) { NetVecRelease(static_cast<NET_VEC *>(Arg)); }

}  // namespace

// The caller fills in the views and blocks. The vector starts zeroed, so its Free is NULL, which
// NetVecRelease takes to mean that the blocks are freed one by one; a caller with external blocks
// must set Free itself. BlockNum 0 gives a record without a vector.
NET_BUFFER *InternalNetBufNew(UINT32 BlockNum, UINT32 BlockOpNum) {
  ASSERT(BlockOpNum >= 1);
  if (BlockOpNum == 0) {
    return NULL;
  }
  NET_BUFFER *NetBuf = static_cast<NET_BUFFER *>(PoolAllocZero(NET_BUF_RECORD_SIZE(BlockOpNum)));
  if (NetBuf == NULL) {
    return NULL;
  }
  NetBuf->Signature = NET_BUF_SIGNATURE;
  NetBuf->RefCnt = 1;
  NetBuf->BlockOpNum = BlockOpNum;
  InitEmptyList(&NetBuf->List);
  if (BlockNum != 0) {
    NET_VEC *Vector = static_cast<NET_VEC *>(PoolAllocZero(NET_VEC_RECORD_SIZE(BlockNum)));
    if (Vector == NULL) {
      PoolFree(NetBuf);
      return NULL;
    }
    Vector->Signature = NET_VECTOR_SIGNATURE;
    Vector->RefCnt = 1;
    Vector->BlockNum = BlockNum;
    NetBuf->Vector = Vector;
  }
  return NetBuf;
}

// Makes an empty buffer over one block: Head and Tail both start at the front, so all Len bytes
// are tail room and TotalSize is 0. Any head room has to be reserved before data is claimed.
NET_BUFFER *NetBufNew(UINT32 Len) {
  ASSERT(Len > 0);
  if (Len == 0) {
    return NULL;
  }
  NET_BUFFER *NetBuf = InternalNetBufNew(1, 1);
  if (NetBuf == NULL) {
    return NULL;
  }
  UINT8 *Bulk = static_cast<UINT8 *>(PoolAlloc(Len));
  if (Bulk == NULL) {
    PoolFree(NetBuf->Vector);
    PoolFree(NetBuf);
    return NULL;
  }
  NET_VEC *Vector = NetBuf->Vector;
  Vector->Len = Len;
  Vector->Block[0] = {Len, Bulk};
  NET_BLOCK_VIEW &View = NetBuf->BlockOp[0];
  View.BlockHead = View.Head = View.Tail = Bulk;
  View.BlockTail = Bulk + Len;
  View.Size = 0;
  return NetBuf;
}

// Tears the vector down when the last reference goes. Without a Free callback the blocks are the
// vector's own. With one they belong to whoever supplied it, except Block[0] when
// NET_VECTOR_OWN_FIRST marks it as a block allocated here.
VOID NetVecRelease(NET_VEC *Vector) {
  ASSERT_TEXT(Vector != NULL, "Vector != ((void *) 0)");
  if (Vector == NULL) {
    return;
  }
  ASSERT(Vector->Signature == NET_VECTOR_SIGNATURE);
  ASSERT(Vector->RefCnt > 0);
  if (!NetVecIsValid(Vector) || Vector->RefCnt <= 0) {
    return;
  }
  if (--Vector->RefCnt > 0) {
    return;
  }
  if (Vector->Free != NULL) {
    if ((Vector->Flag & NET_VECTOR_OWN_FIRST) != 0) {
      NetBlockFree(Vector->Block[0].Bulk);
    }
    Vector->Free(Vector->Arg);
  } else {
    for (UINT32 Index = 0; Index < Vector->BlockNum; Index++) {
      NetBlockFree(Vector->Block[Index].Bulk);
    }
  }
  PoolFree(Vector);
}

// Drops one reference to NetBuf; TRUE when that was the last, so the
// caller frees it. A null or bad buffer is an assertion and left alone.
static BOOLEAN NetBufDropLastRef(NET_BUFFER *NetBuf) {
  ASSERT_TEXT(NetBuf != NULL, "Nbuf != ((void *) 0)");
  if (NetBuf == NULL) {
    return FALSE;
  }
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT_TEXT(NetBuf->RefCnt > 0, "Nbuf->RefCnt > 0");
  if (!NetBufIsValid(NetBuf) || NetBuf->RefCnt <= 0) {
    return FALSE;
  }
  return --NetBuf->RefCnt == 0;
}

// The vector can outlive this record: sharers and pieces hold references of their own, so the data
// stays until the last of them is released.
VOID NetBufRelease(NET_BUFFER *NetBuf) {
  if (!NetBufDropLastRef(NetBuf)) {
    return;
  }
  NetVecRelease(NetBuf->Vector);
  PoolFree(NetBuf);
}

// Unlike NetBufRelease, dropping the last vector reference here does not run Free(Arg). Apart from
// a first block marked NET_VECTOR_OWN_FIRST, the blocks are left for the caller to deal with.
VOID NetBufReleaseDetached(NET_BUFFER *NetBuf) {
  if (!NetBufDropLastRef(NetBuf)) {
    return;
  }
  NET_VEC *Vector = NetBuf->Vector;
  ASSERT_TEXT(Vector != NULL, "Vector != ((void *) 0)");
  ASSERT(NetVecIsValid(Vector) && Vector->RefCnt > 0);
  if (NetVecIsValid(Vector) && Vector->RefCnt > 0 && --Vector->RefCnt == 0) {
    if ((Vector->Flag & NET_VECTOR_OWN_FIRST) != 0) {
      NetBlockFree(Vector->Block[0].Bulk);
    }
    PoolFree(Vector);
  }
  PoolFree(NetBuf);
}

// Gathers the data into one new block, so scattered views come out as a single one. With HeadSpace
// 64 and 100 bytes of data the block is 164 bytes and the data starts at 64. An empty buffer with
// no HeadSpace gives NULL.
NET_BUFFER *NetBufClone(NET_BUFFER *NetBuf, UINT32 HeadSpace) {
  ASSERT(NetBufIsValid(NetBuf));
  if (!NetBufIsValid(NetBuf)) {
    return NULL;
  }
  UINT32 Len = 0;
  if (!NetAdd32(HeadSpace, NetBuf->TotalSize, &Len) || Len == 0) {
    return NULL;
  }
  NET_BUFFER *Clone = NetBufNew(Len);
  if (Clone == NULL) {
    return NULL;
  }
  MemCopy(Clone->ProtoData, NetBuf->ProtoData, NET_PROTO_DATA);
  // Has to come before the claim below, because head room can be reserved only while the buffer is
  // empty.
  NetBufReserveHead(Clone, HeadSpace);
  if (NetBuf->TotalSize != 0) {
    UINT8 *Dest = NetBufClaimSpace(Clone, NetBuf->TotalSize, NET_BUF_TAIL);
    NetBufCopyOut(NetBuf, 0, NetBuf->TotalSize, Dest);
  }
  return Clone;
}

// Makes a second record over the same vector. The views are copied, so cutting one record does not
// move the other's Head, Tail or TotalSize, but a byte written through either is seen by both.
NET_BUFFER *NetBufShare(NET_BUFFER *NetBuf) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT(NetBufIsValid(NetBuf));
  if (!NetBufIsValid(NetBuf)) {
    return NULL;
  }
  NET_BUFFER *Copy = static_cast<NET_BUFFER *>(PoolAlloc(NET_BUF_RECORD_SIZE(NetBuf->BlockOpNum)));
  if (Copy == NULL) {
    return NULL;
  }
  Copy->Signature = NET_BUF_SIGNATURE;
  Copy->RefCnt = 1;
  InitEmptyList(&Copy->List);
  Copy->Ip = NetBuf->Ip;
  Copy->Transport = NetBuf->Transport;
  Copy->Spare = NULL;
  MemCopy(Copy->ProtoData, NetBuf->ProtoData, NET_PROTO_DATA);
  Copy->BlockOpNum = NetBuf->BlockOpNum;
  Copy->TotalSize = NetBuf->TotalSize;
  MemCopy(Copy->BlockOp, NetBuf->BlockOp, sizeof(NET_BLOCK_VIEW) * NetBuf->BlockOpNum);
  Copy->Vector = NetBuf->Vector;
  Copy->Vector->RefCnt++;
  return Copy;
}

// Builds a buffer over the caller's blocks, first joining HeadLen bytes in one block if they span
// fragments. For fragments of 10, 50 and 40 bytes, HeadLen 20 and HeadSpace 32, a 52-byte block
// holds 32 bytes of room and 20 of header, followed by views of 40 and 40; TotalSize is 100. On a
// NULL return ExtFree has not been called and the blocks are still the caller's.
NET_BUFFER *NetBufFromFragments(NET_FRAGMENT *ExtFragment, UINT32 ExtNum, UINT32 HeadSpace, UINT32 HeadLen,
                                NET_VECTOR_EXT_FREE ExtFree, VOID *Arg) {
  ASSERT_TEXT((ExtFragment != NULL) && (ExtNum > 0) && (ExtFree != NULL),
              "(ExtFragment != ((void *) 0)) && (ExtNum > 0) && (ExtFree != ((void *) 0))");
  if (ExtFragment == NULL || ExtNum == 0 || ExtFree == NULL) {
    return NULL;
  }
  // Fragment lengths are the caller's (often a peer's) numbers: the buffer
  // is refused when they do not add up inside 32 bits.
  UINT32 AllLen = 0;
  for (UINT32 Index = 0; Index < ExtNum; Index++) {
    if (!NetAdd32(AllLen, ExtFragment[Index].Len, &AllLen)) {
      return NULL;
    }
  }
  // Either the first fragment already holds the header in one piece or there is no second one to
  // join, so nothing is copied.
  if (ExtFragment[0].Len >= HeadLen || ExtNum < 2) {
    HeadLen = 0;
  }
  if (HeadLen > AllLen) {
    HeadLen = AllLen;
  }
  UINT32 HeadBlockLen = 0;
  // AllLen briefly becomes HeadSpace plus the data, to show that Vector->Len will fit in 32 bits;
  // HeadSpace is taken off again below.
  if (!NetAdd32(HeadSpace, HeadLen, &HeadBlockLen) || !NetAdd32(HeadSpace, AllLen, &AllLen)) {
    return NULL;
  }
  AllLen -= HeadSpace;

  UINT8 *Header = NULL;
  if (HeadBlockLen != 0) {
    Header = static_cast<UINT8 *>(PoolAlloc(HeadBlockLen));
    if (Header == NULL) {
      return NULL;
    }
  }

  // Gather the split header; remember the fragment it ends in part-way.
  UINT32 Copied = 0;
  UINT32 FirstUsed = 0;
  UINT32 SavedIndex = MAX_UINT32;
  NET_FRAGMENT SavedFragment = {0, NULL};
  if (HeadLen != 0) {
    UINT8 *Dest = Header + HeadSpace;
    for (UINT32 Index = 0; Index < ExtNum && Copied < HeadLen; Index++) {
      UINT32 Want = HeadLen - Copied;
      UINT32 Len = ExtFragment[Index].Len;
      if (Len <= Want) {
        MemCopy(Dest + Copied, ExtFragment[Index].Bulk, Len);
        Copied += Len;
        FirstUsed = Index + 1;
      } else {
        MemCopy(Dest + Copied, ExtFragment[Index].Bulk, Want);
        Copied += Want;
        // The header ends inside this fragment. The entry is advanced past the copied bytes so
        // that the view loop below picks up the rest, and the original is saved because the array
        // is the caller's and is handed back unchanged.
        SavedIndex = Index;
        SavedFragment = ExtFragment[Index];
        ExtFragment[Index].Bulk += Want;
        ExtFragment[Index].Len -= Want;
        FirstUsed = Index;
      }
    }
  }

  // One slot for the header block, if any, plus one for each fragment not used up. In the example
  // above FirstUsed is 1, so Count is 1 + 2 = 3.
  UINT32 Count = (Header != NULL ? 1 : 0) + (ExtNum - FirstUsed);
  NET_BUFFER *NetBuf = InternalNetBufNew(Count, Count);
  if (NetBuf == NULL) {
    if (SavedIndex != MAX_UINT32) {
      ExtFragment[SavedIndex] = SavedFragment;
    }
    if (Header != NULL) {
      PoolFree(Header);
    }
    return NULL;
  }
  NET_VEC *Vector = NetBuf->Vector;
  Vector->Free = ExtFree;
  Vector->Arg = Arg;
  // ExtFree knows nothing of a header block allocated here, so the flag has NetVecRelease free it
  // separately.
  Vector->Flag = Header != NULL ? NET_VECTOR_OWN_FIRST : 0;

  UINT32 Slot = 0;
  if (Header != NULL) {
    // The helper makes the view cover the whole block; Head and Size are then narrowed to the
    // header bytes, which turns the first HeadSpace bytes into head room.
    InternalNetBufSetVectorBlock(NetBuf, Header, HeadSpace + Copied, 0);
    NetBuf->BlockOp[0].Head += HeadSpace;
    NetBuf->BlockOp[0].Size = Copied;
    Slot = 1;
  }
  for (UINT32 Index = FirstUsed; Index < ExtNum; Index++, Slot++) {
    InternalNetBufSetVectorBlock(NetBuf, ExtFragment[Index].Bulk, ExtFragment[Index].Len, Slot);
  }
  NetBuf->TotalSize = AllLen;
  Vector->Len = HeadSpace + AllLen;

  if (SavedIndex != MAX_UINT32) {
    ExtFragment[SavedIndex] = SavedFragment;
  }
  return NetBuf;
}

// Joins the data of the listed buffers without copying it. No reference is taken on them, so they
// must stay alive until ExtFree(Arg) runs, and releasing them is left to that callback.
NET_BUFFER *NetBufFromList(LIST_LINK *BufList, NET_VECTOR_EXT_FREE ExtFree, VOID *Arg) {
  UINT32 Degree = 0;
  for (LIST_LINK *Entry = BufList->ForwardLink; Entry != BufList; Entry = Entry->ForwardLink) {
    NET_BUFFER *NetBuf = BASE_CR(Entry, NET_BUFFER, List);
    ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
    if (!NetBufIsValid(NetBuf) || !NetAdd32(Degree, NetBuf->BlockOpNum, &Degree)) {
      return NULL;
    }
  }
  if (Degree == 0) {
    return NULL;
  }
  // Computed in 64 bits because the product can exceed a 32-bit UINTN. Degree counts empty views
  // too, so the table may have spare entries.
  UINT64 TableSize = (UINT64)Degree * sizeof(NET_FRAGMENT);
  if (TableSize > MAX_UINTN) {
    return NULL;
  }
  NET_FRAGMENT *Fragment = static_cast<NET_FRAGMENT *>(PoolAlloc((UINTN)TableSize));
  if (Fragment == NULL) {
    return NULL;
  }
  UINT32 Current = 0;
  for (LIST_LINK *Entry = BufList->ForwardLink; Entry != BufList; Entry = Entry->ForwardLink) {
    NET_BUFFER *NetBuf = BASE_CR(Entry, NET_BUFFER, List);
    for (UINT32 Index = 0; Index < NetBuf->BlockOpNum; Index++) {
      if (NetBuf->BlockOp[Index].Size != 0) {
        Fragment[Current].Bulk = NetBuf->BlockOp[Index].Head;
        Fragment[Current].Len = NetBuf->BlockOp[Index].Size;
        Current++;
      }
    }
  }
  // Lists whose buffers hold no data give no buffer (there is no fragment
  // to build it over).
  NET_BUFFER *NetBuf = Current != 0 ? NetBufFromFragments(Fragment, Current, 0, 0, ExtFree, Arg) : NULL;
  PoolFree(Fragment);
  return NetBuf;
}

// Makes a child buffer over part of the data without copying it. With views of 100, 50 and 200
// bytes, Offset 120 and Len 60, First is view 1 (FirstSkip 20, FirstLen 30) and Last is view 2
// (LastLen 30). The child then has three views: an empty one for head room and the two pieces.
NET_BUFFER *NetBufGetFragment(NET_BUFFER *NetBuf, UINT32 Offset, UINT32 Len, UINT32 HeadSpace) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  if (!NetBufIsValid(NetBuf)) {
    return NULL;
  }
  // Offset + Len is checked without wrapping: an offset near 4 GiB must not
  // come round to the front of the data.
  if (Len == 0 || Offset > NetBuf->TotalSize || Len > NetBuf->TotalSize - Offset) {
    return NULL;
  }

  // First view holding byte Offset, and the view holding the last byte.
  NET_BLOCK_VIEW *BlockOp = NetBuf->BlockOp;
  UINT32 Cur = 0;
  UINT32 Index = 0;
  for (; Index < NetBuf->BlockOpNum; Index++) {
    if (Offset < Cur + BlockOp[Index].Size) {
      break;
    }
    Cur += BlockOp[Index].Size;
  }
  UINT32 First = Index;
  UINT32 FirstSkip = Offset - Cur;
  UINT32 FirstLen = 0;
  UINT32 LastLen = 0;
  if (Len <= BlockOp[First].Size - FirstSkip) {
    FirstLen = Len;
    LastLen = Len;
  } else {
    FirstLen = BlockOp[First].Size - FirstSkip;
  }
  UINT32 Last = First;
  if (FirstLen != Len) {
    Cur += BlockOp[First].Size;
    UINT32 End = Offset + Len;
    for (Index = First + 1; Index < NetBuf->BlockOpNum; Index++) {
      if (End <= Cur + BlockOp[Index].Size) {
        break;
      }
      Cur += BlockOp[Index].Size;
    }
    Last = Index;
    LastLen = End - Cur;
  }
  ASSERT(Last >= First);
  if (Last >= NetBuf->BlockOpNum) {
    return NULL;
  }
  UINT32 Views = Last - First + 1;

  // The child's vector has a single block, for its head room; the data views lie in blocks that
  // the parent's vector keeps.
  NET_BUFFER *Child = InternalNetBufNew(1, Views + 1);
  if (Child == NULL) {
    return NULL;
  }
  // The head block is always allocated, HeadSpace 0 included, so view 0
  // points at a block that is the child's own.
  UINT8 *FirstBulk = static_cast<UINT8 *>(PoolAlloc(HeadSpace != 0 ? HeadSpace : 1));
  if (FirstBulk == NULL) {
    PoolFree(Child->Vector);
    PoolFree(Child);
    return NULL;
  }
  NET_VEC *Vector = Child->Vector;
  Vector->Free = NetBufFreeParentVector;
  Vector->Arg = NetBuf->Vector;
  Vector->Flag = NET_VECTOR_OWN_FIRST;
  Vector->Len = HeadSpace;
  Vector->Block[0] = {HeadSpace, FirstBulk};
  // Keeps the parent's blocks alive even if NetBuf is released before the child. It is taken after
  // the last step that can fail, so the error paths have no reference to undo.
  NetBuf->Vector->RefCnt++;

  NET_BLOCK_VIEW &Head = Child->BlockOp[0];
  Head.BlockHead = FirstBulk;
  Head.BlockTail = FirstBulk + HeadSpace;
  Head.Head = Head.Tail = FirstBulk + HeadSpace;
  Head.Size = 0;

  NET_BLOCK_VIEW &FirstView = Child->BlockOp[1];
  FirstView = BlockOp[First];
  FirstView.Head += FirstSkip;
  FirstView.Size = FirstLen;
  FirstView.Tail = FirstView.Head + FirstLen;
  if (First != Last) {
    for (Index = First + 1; Index < Last; Index++) {
      Child->BlockOp[Index - First + 1] = BlockOp[Index];
    }
    NET_BLOCK_VIEW &LastView = Child->BlockOp[Views];
    LastView = BlockOp[Last];
    LastView.Size = LastLen;
    LastView.Tail = LastView.Head + LastLen;
  }
  // The piece's data views look into its parent's blocks, where the room
  // around them is the parent's data: they get none, so a header claimed
  // on the piece goes into its own head block and never over the parent.
  FirstView.BlockHead = FirstView.Head;
  Child->BlockOp[Views].BlockTail = Child->BlockOp[Views].Tail;
  Child->TotalSize = Len;
  MemCopy(Child->ProtoData, NetBuf->ProtoData, NET_PROTO_DATA);
  return Child;
}

// Turns the front of the tail room into head room by moving Head and Tail together. After
// NetBufNew(1500), reserving 40 leaves 40 bytes in front and 1460 behind. A request that does not
// fit changes nothing.
VOID NetBufReserveHead(NET_BUFFER *NetBuf, UINT32 Len) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT(NetBuf->Vector->Signature == NET_VECTOR_SIGNATURE);
  ASSERT((NetBuf->BlockOpNum == 1) && (NetBuf->TotalSize == 0));
  ASSERT_TEXT((NetBuf->Vector->Free == NULL) && (NetBuf->Vector->Len >= Len),
              "(Nbuf->Vector->Free == ((void *) 0)) && (Nbuf->Vector->Len >= Len)");
  NET_BLOCK_VIEW &View = NetBuf->BlockOp[0];
  // Only room that is still there is turned into head room.
  if (NetBuf->BlockOpNum != 1 || NetBuf->TotalSize != 0 || Len > (UINTN)(View.BlockTail - View.Tail)) {
    return;
  }
  View.Head += Len;
  View.Tail += Len;
  ASSERT_TEXT(View.Tail <= View.BlockTail, "Nbuf->BlockOp[0].Tail <= Nbuf->BlockOp[0].BlockTail");
}

// Grows the data by Len contiguous bytes and returns where they start, for the caller to fill. A
// claim is not split over blocks: it gets NULL when the view chosen at that end lacks the room,
// even if several views together would have it.
UINT8 *NetBufClaimSpace(NET_BUFFER *NetBuf, UINT32 Len, BOOLEAN FromHead) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT(NetBuf->Vector->Signature == NET_VECTOR_SIGNATURE);
  ASSERT(Len > 0);
  if (!NetBufIsValid(NetBuf) || Len == 0 || Len > MAX_UINT32 - NetBuf->TotalSize) {
    return NULL;
  }
  UINT32 Index = 0;
  if (FromHead) {
    if (NetBuf->TotalSize > 0) {
      NetBufByteAt(NetBuf, 0, &Index);
      // Views before the first data byte are empty, so putting bytes in the previous one keeps the
      // data in order. A child from NetBufGetFragment relies on this: its first data view has no
      // head room, so the claim moves to view 0.
      if ((UINTN)(NetBuf->BlockOp[Index].Head - NetBuf->BlockOp[Index].BlockHead) < Len && Index > 0) {
        Index--;
      }
    }
    NET_BLOCK_VIEW &View = NetBuf->BlockOp[Index];
    if ((UINTN)(View.Head - View.BlockHead) < Len) {
      return NULL;
    }
    View.Head -= Len;
    View.Size += Len;
    NetBuf->TotalSize += Len;
    return View.Head;
  }
  if (NetBuf->TotalSize > 0) {
    NetBufByteAt(NetBuf, NetBuf->TotalSize - 1, &Index);
    if ((UINTN)(NetBuf->BlockOp[Index].BlockTail - NetBuf->BlockOp[Index].Tail) < Len &&
        Index < NetBuf->BlockOpNum - 1) {
      Index++;
    }
  }
  NET_BLOCK_VIEW &View = NetBuf->BlockOp[Index];
  if ((UINTN)(View.BlockTail - View.Tail) < Len) {
    return NULL;
  }
  UINT8 *Start = View.Tail;
  View.Tail += Len;
  View.Size += Len;
  NetBuf->TotalSize += Len;
  return Start;
}

// Narrows one view and leaves TotalSize to the caller. The bytes cut off stay in the block as head
// or tail room and can be claimed again.
VOID InternalNetBufCutBlock(NET_BLOCK_VIEW *BlockOp, UINT32 Len, BOOLEAN FromHead) {
  ASSERT_TEXT((BlockOp != NULL) && (BlockOp->Size >= Len), "(BlockOp != ((void *) 0)) && (BlockOp->Size >= Len)");
  if (BlockOp == NULL || BlockOp->Size < Len) {
    return;
  }
  BlockOp->Size -= Len;
  if (FromHead) {
    BlockOp->Head += Len;
  } else {
    BlockOp->Tail -= Len;
  }
}

// Returns how many bytes were removed, at most TotalSize. Cutting 25 from the head of views
// holding 10, 20 and 30 empties the first and takes 15 from the second. Emptied views stay in the
// array, which is why other loops skip Size 0.
UINT32 NetBufCut(NET_BUFFER *NetBuf, UINT32 Len, BOOLEAN FromHead) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  if (!NetBufIsValid(NetBuf) || Len == 0 || NetBuf->TotalSize == 0) {
    return 0;
  }
  UINT32 Trim = Len < NetBuf->TotalSize ? Len : NetBuf->TotalSize;
  NetBuf->TotalSize -= Trim;
  UINT32 Left = Trim;
  for (UINT32 Step = 0; Step < NetBuf->BlockOpNum && Left != 0; Step++) {
    NET_BLOCK_VIEW *View = &NetBuf->BlockOp[FromHead ? Step : NetBuf->BlockOpNum - 1 - Step];
    if (View->Size == 0) {
      continue;
    }
    if (View->Size < Left) {
      Left -= View->Size;
      InternalNetBufCutBlock(View, View->Size, FromHead);
    } else {
      InternalNetBufCutBlock(View, Left, FromHead);
      Left = 0;
    }
  }
  return Trim;
}

// Makes the view cover the whole block, with no room at either end. TotalSize is not updated;
// NetBufFromFragments sets it once its views are in place.
VOID InternalNetBufSetBlock(NET_BUFFER *NetBuf, UINT8 *Bulk, UINT32 Len, UINT32 Index) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT(Index < NetBuf->BlockOpNum);
  if (Index >= NetBuf->BlockOpNum) {
    return;
  }
  NET_BLOCK_VIEW &View = NetBuf->BlockOp[Index];
  View.BlockHead = View.Head = Bulk;
  View.BlockTail = View.Tail = Bulk + Len;
  View.Size = Len;
}

VOID InternalNetBufSetVectorBlock(NET_BUFFER *NetBuf, UINT8 *Bulk, UINT32 Len, UINT32 Index) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT(NetBuf->Vector->Signature == NET_VECTOR_SIGNATURE);
  ASSERT(Index < NetBuf->BlockOpNum);
  if (Index >= NetBuf->BlockOpNum || Index >= NetBuf->Vector->BlockNum) {
    return;
  }
  NetBuf->Vector->Block[Index] = {Len, Bulk};
  InternalNetBufSetBlock(NetBuf, Bulk, Len, Index);
}

// The returned address is good for contiguous access just to the end of its view. *Index is
// written on success alone, so NetBufClaimSpace starts it at 0.
UINT8 *NetBufByteAt(NET_BUFFER *NetBuf, UINT32 Offset, UINT32 *Index) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  if (Offset >= NetBuf->TotalSize) {
    return NULL;
  }
  UINT32 Cur = 0;
  for (UINT32 Loop = 0; Loop < NetBuf->BlockOpNum; Loop++) {
    NET_BLOCK_VIEW &View = NetBuf->BlockOp[Loop];
    if (View.Size == 0) {
      continue;
    }
    if (Offset < Cur + View.Size) {
      if (Index != NULL) {
        *Index = Loop;
      }
      return View.Head + (Offset - Cur);
    }
    Cur += View.Size;
  }
  return NULL;
}

// Copies across views into one flat destination and returns the count, which is short if the data
// ends first. With views of 10 and 20 bytes, Offset 5 and Len 12, it takes 5 bytes from the first
// and 7 from the second.
UINT32 NetBufCopyOut(NET_BUFFER *NetBuf, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  ASSERT(Dest);
  if (Dest == NULL || Len == 0 || Offset >= NetBuf->TotalSize) {
    return 0;
  }
  if (Len > NetBuf->TotalSize - Offset) {
    Len = NetBuf->TotalSize - Offset;
  }
  UINT32 Cur = 0;
  UINT32 Index = 0;
  for (; Index < NetBuf->BlockOpNum; Index++) {
    if (NetBuf->BlockOp[Index].Size == 0) {
      continue;
    }
    if (Offset < Cur + NetBuf->BlockOp[Index].Size) {
      break;
    }
    Cur += NetBuf->BlockOp[Index].Size;
  }
  UINT32 Skip = Offset - Cur;
  UINT32 Copied = 0;
  for (; Index < NetBuf->BlockOpNum && Copied < Len; Index++) {
    NET_BLOCK_VIEW &View = NetBuf->BlockOp[Index];
    if (View.Size <= Skip) {
      Skip -= View.Size;
      continue;
    }
    UINT32 Count = View.Size - Skip;
    if (Count > Len - Copied) {
      Count = Len - Copied;
    }
    MemCopy(Dest + Copied, View.Head + Skip, Count);
    Copied += Count;
    Skip = 0;
  }
  return Copied;
}

// *ExtNum is the table's capacity on entry and the number of entries used on success. If the table
// is too small, *ExtNum keeps its value and the entries already written stay. The fragments point
// into the buffer's blocks and take no reference on them.
EFI_STATUS NetBufToFragments(NET_BUFFER *NetBuf, NET_FRAGMENT *ExtFragment, UINT32 *ExtNum) {
  UINT32 Current = 0;
  for (UINT32 Index = 0; Index < NetBuf->BlockOpNum; Index++) {
    if (NetBuf->BlockOp[Index].Size == 0) {
      continue;
    }
    if (Current >= *ExtNum) {
      return EFI_BUFFER_TOO_SMALL;
    }
    ExtFragment[Current].Bulk = NetBuf->BlockOp[Index].Head;
    ExtFragment[Current].Len = NetBuf->BlockOp[Index].Size;
    Current++;
  }
  *ExtNum = Current;
  return EFI_SUCCESS;
}

VOID NetBufQueueInit(NET_BUFFER_QUEUE *NbufQue) {
  NbufQue->Signature = NET_QUE_SIGNATURE;
  NbufQue->RefCnt = 1;
  InitEmptyList(&NbufQue->List);
  InitEmptyList(&NbufQue->BufList);
  NbufQue->BufSize = 0;
  NbufQue->BufNum = 0;
}

// Takes over the caller's reference: none is added here, and NetBufQueueFlush later releases one
// per queued buffer. The link is the buffer's own List member, so it can be in one list at a time.
// BufSize counts TotalSize as it stands now, not later changes to it.
VOID NetBufQueueAppend(NET_BUFFER_QUEUE *NbufQue, NET_BUFFER *NetBuf) {
  ASSERT(NbufQue->Signature == NET_QUE_SIGNATURE);
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  LinkAtListBack(&NbufQue->BufList, &NetBuf->List);
  NbufQue->BufSize += NetBuf->TotalSize;
  NbufQue->BufNum++;
}

// Copies from the front of the queue and leaves the buffers queued. With buffers of 100 and 60
// bytes and Len 130 it takes 100 and then 30.
UINT32 NetBufQueueCopyOut(NET_BUFFER_QUEUE *NbufQue, UINT32 Len, UINT8 *Dest) {
  ASSERT(NbufQue->Signature == NET_QUE_SIGNATURE);
  ASSERT_TEXT(Dest != NULL, "Dest != ((void *) 0)");
  if (Dest == NULL || Len == 0 || NbufQue->BufSize == 0) {
    return 0;
  }
  if (Len > NbufQue->BufSize) {
    Len = NbufQue->BufSize;
  }
  LIST_LINK *Entry = NbufQue->BufList.ForwardLink;
  NET_BUFFER *NetBuf = NULL;
  for (; Entry != &NbufQue->BufList; Entry = Entry->ForwardLink) {
    NET_BUFFER *Candidate = BASE_CR(Entry, NET_BUFFER, List);
    if (Candidate->TotalSize != 0) {
      NetBuf = Candidate;
      break;
    }
  }
  ASSERT_TEXT(NetBuf != NULL, "Nbuf != ((void *) 0)");
  UINT32 Copied = 0;
  for (; Entry != &NbufQue->BufList && Copied < Len; Entry = Entry->ForwardLink) {
    NET_BUFFER *Current = BASE_CR(Entry, NET_BUFFER, List);
    Copied += NetBufCopyOut(Current, 0, Len - Copied, Dest + Copied);
  }
  return Copied;
}

VOID NetBufListRelease(LIST_LINK *Head) {
  while (!IsListEmpty(Head)) {
    LIST_LINK *Entry = Head->ForwardLink;
    NET_BUFFER *NetBuf = BASE_CR(Entry, NET_BUFFER, List);
    ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
    // Unlinking comes first because the link lives inside the record that the release may free.
    UnlinkListEntry(Entry);
    NetBufRelease(NetBuf);
  }
  ASSERT(IsListEmpty(Head));
}

VOID NetBufQueueFlush(NET_BUFFER_QUEUE *NbufQue) {
  ASSERT(NbufQue->Signature == NET_QUE_SIGNATURE);
  NetBufListRelease(&NbufQue->BufList);
  NbufQue->BufSize = 0;
  NbufQue->BufNum = 0;
}

// Ones' complement sum of little-endian 16-bit words, without the final inversion of an Internet
// checksum. An odd last byte counts as the low half of a zero-padded word: 01 02 03 gives 0x0201 +
// 0x0003 = 0x0204.
UINT16 NetBlockSum16(const UINT8 *Bulk, UINT32 Len) {
  UINT32 Sum = 0;
  for (; Len > 1; Len -= 2, Bulk += 2) {
    Sum += (UINT32)Bulk[0] | ((UINT32)Bulk[1] << 8);
    // Fold as we go, so any length fits the accumulator.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  if (Len == 1) {
    Sum += Bulk[0];
  }
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16)Sum;
}

UINT16 NetBufSum16(NET_BUFFER *NetBuf) {
  ASSERT(NetBuf->Signature == NET_BUF_SIGNATURE);
  UINT32 TotalSum = 0;
  UINT32 Offset = 0;
  for (UINT32 Index = 0; Index < NetBuf->BlockOpNum; Index++) {
    NET_BLOCK_VIEW &View = NetBuf->BlockOp[Index];
    if (View.Size == 0) {
      continue;
    }
    UINT32 BlockSum = NetBlockSum16(View.Head, View.Size);
    // A view that starts at an odd offset has its bytes in the opposite halves of the words, and
    // swapping its sum corrects that. For views {01} and {02 03} the second sums to 0x0302, swaps
    // to 0x0203, and the total is 0x0204, as for the same bytes in one block.
    if ((Offset & 1) != 0) {
      BlockSum = ((BlockSum & 0xFF) << 8) | (BlockSum >> 8);
    }
    TotalSum += BlockSum;
    if (TotalSum > 0xFFFF) {
      // Two 16-bit values add up to at most 0x1FFFE, so the carry is 1 and one fold is enough.
      TotalSum = (TotalSum & 0xFFFF) + 1;
    }
    Offset += View.Size;
  }
  return (UINT16)TotalSum;
}
