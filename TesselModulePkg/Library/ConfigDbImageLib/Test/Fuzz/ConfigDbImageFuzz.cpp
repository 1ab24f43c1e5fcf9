// Fuzzes the check of a configuration database image, then every lookup the
// services make on an image that passed it, over a live database of exactly
// its size: a read or write the check should have bounded is caught by the
// sanitizer.
#include <Host/Machine.h>
#include <Library/ConfigDbImageLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
VOID *Calloc(UINTN Size) { return std::calloc(1, Size); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  // The first byte picks where the driver database's numbers start.
  UINTN First = Size > 0 ? Data[0] : 0;
  std::vector<UINT8> Image(Data, Data + Size);
  for (UINTN Base : {UINTN{0}, First}) {
    if (ConfigDbCheck(Image.data(), Image.size(), ConfigDbForm::Image, Base, nullptr) != EFI_SUCCESS) {
      continue;
    }
    PCD_DATABASE_HEADER H;
    std::memcpy(&H, Image.data(), sizeof(H));
    // Exactly the live size, so the sanitizer sees every stray byte.
    UINT8 *Live = static_cast<UINT8 *>(std::malloc(ConfigDbSize(&H)));
    std::memcpy(Live, Image.data(), H.Length);
    std::memset(Live + H.Length, 0, H.ZeroFillSize);
    auto *Db = reinterpret_cast<PCD_DATABASE_HEADER *>(Live);
    if (ConfigDbCheck(Live, ConfigDbSize(Db), ConfigDbForm::Database, Base, nullptr) != EFI_SUCCESS) {
      std::abort();  // a sound image makes a sound database
    }
    for (UINTN I = 0; I < Db->LocalTokenCount; I++) {
      UINT32 Token = ConfigDbLocalToken(Db, I);
      if (ConfigDbIsPointer(Token)) {
        UINTN Max = 0;
        GetPointerSize(I, &Max, Db);
        UINTN Want = Max;
        if (ConfigDbStorage(Token) != PCD_STORAGE_VPD) {
          SetPointerSize(I, &Want, Db);
        }
      }
      if (ConfigDbIsHii(Token)) {
        HII_VARIABLE_REF Ref = ConfigDbHiiRef(Db, Token);
        ConfigDbVariableName(Db, Ref);
        ConfigDbGuidAt(Db, Ref.GuidIndex);
      }
      std::free(TokenNameOf(FALSE, Db, I, Calloc));
      std::free(TokenNameOf(TRUE, Db, I, Calloc));
    }
    BOOLEAN Known = FALSE;
    for (UINTN I = 0; I < Db->ExMapCount; I++) {
      PCD_EX_MAP_ENTRY Entry = ConfigDbExMapAt(Db, I);
      ExTokenToNumber(Db, ConfigDbGuidAt(Db, Entry.GuidIndex), Entry.ExTokenNumber, &Known);
    }
    // Every write the services make: each value's room filled, the SKU
    // deltas applied. The database must stay as sound as it was.
    for (UINTN I = 0; I < Db->LocalTokenCount; I++) {
      UINT32 Token = ConfigDbLocalToken(Db, I);
      UINTN Max = ConfigDbDatumSize(Token);
      if (ConfigDbIsPointer(Token)) {
        GetPointerSize(I, &Max, Db);
      }
      UINT8 *At = Live + ConfigDbOffset(Token);
      switch (ConfigDbStorage(Token)) {
        case PCD_STORAGE_VPD:
          continue;
        case PCD_STORAGE_STRING: {
          UINT32 Slot;
          std::memcpy(&Slot, At, 4);
          At = Live + Db->StringTableStart + Slot;
          break;
        }
        case PCD_STORAGE_HII:
          At = Live + ConfigDbHiiRef(Db, Token).DefaultOffset;
          break;
        case PCD_STORAGE_HII_STRING: {
          UINT32 Slot;
          std::memcpy(&Slot, Live + ConfigDbHiiRef(Db, Token).DefaultOffset, 4);
          At = Live + Db->StringTableStart + Slot;
          break;
        }
        default:
          break;
      }
      std::memset(At, 0xA5, Max);
    }
    if (ConfigDbCheck(Live, ConfigDbSize(Db), ConfigDbForm::Database, Base, nullptr) != EFI_SUCCESS) {
      std::abort();  // a set broke what the check relies on
    }
    for (UINT64 Sku = 0; Sku < 4; Sku++) {
      ConfigDbSkuListed(Db, Sku);
      ApplySkuDeltas(Db, ConfigDbSize(Db), Image.data(), Image.size(), Sku);
      if (ConfigDbCheck(Live, ConfigDbSize(Db), ConfigDbForm::Database, Base, nullptr) != EFI_SUCCESS) {
        std::abort();  // a delta broke what the check relies on
      }
    }
    std::free(Live);
  }
  Host::Machine::Reset();
  return 0;
}
