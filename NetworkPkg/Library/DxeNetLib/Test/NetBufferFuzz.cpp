// Buffer operations driven by outside numbers: fragments of any lengths,
// header gathering, cuts, claims, copies, pieces and checksums at offsets
// and lengths taken from the input. A flat copy of the data is the oracle:
// every read must agree with it, and nothing may touch a byte outside the
// blocks (the sanitizers watch the fragments, each its own heap block).
#include <Library/NetLib.h>

#include <LibraryPlatform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// Reading past the end yields zeros instead of failing, so a short input still drives a full set
// of choices. U32 takes the first byte as the highest: with just 01 02 left it returns 0x01020000.
struct Input {
  const uint8_t *Data;
  size_t Size;
  uint8_t U8() {
    if (Size == 0) return 0;
    Size--;
    return *Data++;
  }
  uint32_t U32() {
    uint32_t V = 0;
    for (int I = 0; I < 4; I++) V = (V << 8) | U8();
    return V;
  }
};

// Reset before the buffer is built and compared at the end, so the count belongs to one input.
int gFrees = 0;
VOID EFIAPI CountFree(VOID *) { gFrees++; }

std::string Flat(NET_BUFFER *Buf) {
  std::string Out(Buf->TotalSize, '\0');
  Check(NetBufCopyOut(Buf, 0, Buf->TotalSize, reinterpret_cast<UINT8 *>(Out.data())) == Buf->TotalSize);
  return Out;
}

uint16_t ModelSum(const std::string &Bytes) {
  return NetBlockSum16(reinterpret_cast<const UINT8 *>(Bytes.data()), (UINT32)Bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  Input In{Data, Size};
  // The remainder gives one to six fragments: a byte of 255 leaves 3 and so makes 4.
  uint32_t Count = 1 + In.U8() % 6;
  std::vector<std::unique_ptr<uint8_t[]>> Blocks;
  std::vector<NET_FRAGMENT> Frags;
  std::string Model;
  for (uint32_t I = 0; I < Count; I++) {
    uint32_t Len = In.U8() % 40;
    // A zero-length fragment still points at a one-byte block, and that byte never enters Model.
    Blocks.emplace_back(new uint8_t[Len ? Len : 1]);
    for (uint32_t J = 0; J < Len; J++) Blocks.back()[J] = In.U8();
    Frags.push_back({Len, Blocks.back().get()});
    Model.append(reinterpret_cast<char *>(Blocks.back().get()), Len);
  }
  std::vector<NET_FRAGMENT> Saved = Frags;
  uint32_t HeadSpace = In.U8() % 64;
  uint32_t HeadLen = In.U8() % 80;
  gFrees = 0;
  NET_BUFFER *Buf = NetBufFromFragments(Frags.data(), Count, HeadSpace, HeadLen, CountFree, nullptr);
  // Compared before the null test, so the caller's array must be intact after a failed build as
  // well.
  Check(std::memcmp(Frags.data(), Saved.data(), Count * sizeof(NET_FRAGMENT)) == 0);
  if (Buf == nullptr) return 0;
  Check(Flat(Buf) == Model);
  std::vector<NET_BUFFER *> Pieces;

  while (In.Size > 0) {
    switch (In.U8() % 7) {
      case 0: {
        uint32_t Len = In.U8();
        BOOLEAN Head = In.U8() & 1;
        uint32_t Cut = NetBufCut(Buf, Len, Head);
        // A cut longer than the data takes what is there: 200 asked of 50 bytes returns 50.
        Check(Cut == std::min<uint32_t>(Len, (uint32_t)Model.size()));
        Model = Head ? Model.substr(Cut) : Model.substr(0, Model.size() - Cut);
        break;
      }
      case 1: {
        uint32_t Len = 1 + In.U8() % 70;
        BOOLEAN Head = In.U8() & 1;
        UINT8 *Room = NetBufClaimSpace(Buf, Len, Head);
        if (Room != nullptr) {
          // The claimed bytes have no defined content, so both the buffer and Model get the same
          // filler. After a refused claim Model stays as it was, and the size check below the
          // switch then demands an unchanged TotalSize.
          std::memset(Room, 'C', Len);
          Model = Head ? std::string(Len, 'C') + Model : Model + std::string(Len, 'C');
        }
        break;
      }
      case 2: {
        // Offset keeps its full 32-bit range, while Len stays below 4096 because it also sizes
        // Out.
        uint32_t Offset = In.U32(), Len = In.U32() % 4096;
        std::string Out(Len, '\0');
        uint32_t N = NetBufCopyOut(Buf, Offset, Len, reinterpret_cast<UINT8 *>(Out.data()));
        // substr throws for an offset past the end, hence the test first. It shortens Len itself:
        // offset 8 and length 100 in 10 bytes want 2.
        std::string Want = Offset < Model.size() ? Model.substr(Offset, Len) : "";
        Check(Out.substr(0, N) == Want);
        break;
      }
      case 3: {
        uint32_t Offset = In.U32(), Len = In.U32(), Space = In.U8();
        NET_BUFFER *Piece = NetBufGetFragment(Buf, Offset, Len, Space);
        // Written as a subtraction because the 32-bit sum can wrap: 0xFFFFFFF8 + 0x10 is 8, which
        // would pass for a range inside the data.
        bool Inside = Len != 0 && Offset <= Model.size() && Len <= Model.size() - Offset;
        Check((Piece != nullptr) == Inside);
        if (Piece != nullptr) {
          Check(Flat(Piece) == Model.substr(Offset, Len));
          Check(NetBufSum16(Piece) == ModelSum(Model.substr(Offset, Len)));
          // Kept until after Buf is released, while later rounds go on cutting and claiming on
          // Buf.
          Pieces.push_back(Piece);
        }
        break;
      }
      case 4: {
        uint32_t Offset = In.U32();
        UINT8 *Byte = NetBufByteAt(Buf, Offset, nullptr);
        Check((Byte != nullptr) == (Offset < Model.size()));
        if (Byte != nullptr) Check(*Byte == (uint8_t)Model[Offset]);
        break;
      }
      case 5:
        Check(NetBufSum16(Buf) == ModelSum(Model));
        break;
      case 6: {
        NET_BUFFER *Clone = NetBufClone(Buf, In.U8());
        if (Clone != nullptr) {
          Check(Flat(Clone) == Model);
          NetBufRelease(Clone);
        }
        break;
      }
    }
    Check(Buf->TotalSize == Model.size());
  }
  Check(Flat(Buf) == Model);
  NetBufRelease(Buf);
  // A piece shares the fragments' blocks, so the callback has to wait for the last holder. With
  // three pieces the count is 0 here and 1 after the loop.
  Check(gFrees == (Pieces.empty() ? 1 : 0));
  for (NET_BUFFER *Piece : Pieces) NetBufRelease(Piece);
  Check(gFrees == 1);
  return 0;
}
