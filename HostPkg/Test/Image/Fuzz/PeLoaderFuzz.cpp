// Fuzz target of the PE/COFF loader: any bytes, checked and (when clean)
// mapped and relocated for both machines. Check and Load must agree, and a
// loaded image must lie where its headers say.
#include <Host/Images.h>

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  for (UINT16 Machine : {(UINT16)EFI_IMAGE_MACHINE_X64, (UINT16)EFI_IMAGE_MACHINE_IA32}) {
    Host::Pe::CheckResult Checked = Host::Pe::Check(Data, Size, Machine);
    Host::Pe::Image Loaded;
    Host::Pe::CheckResult Result = Host::Pe::Load(Data, Size, Machine, Loaded);
    if (Result.Why != Checked.Why && Result.Why != Host::Pe::Problem::OutOfMemory) {
      __builtin_trap();
    }
    if (Result.Status == EFI_SUCCESS) {
      const UINT8 *Entry = (const UINT8 *)Loaded.EntryPoint();
      if (!Loaded.Loaded() || Entry < Loaded.Base() || Entry >= Loaded.Base() + Loaded.Size()) {
        __builtin_trap();
      }
      // Every byte of the image is mapped.
      volatile UINT8 Sum = 0;
      for (size_t I = 0; I < Loaded.Size(); I += 4096) {
        Sum = Sum + Loaded.Base()[I];
      }
      Sum = Sum + Loaded.Base()[Loaded.Size() - 1];
    }
  }
  return 0;
}
