// Structure tables from outside, through the walk and the structure
// printer: every structure the walk hands out must lie inside the table,
// after the one before, and the printer must end on each of them. The
// first two bytes choose the table version the printer's gates see.
#include <Smbios/Smbios.h>

#include <Host/Console.h>
#include <Host/Platform.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

EFI_STATUS EFIAPI DiscardWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_SUCCESS; }

EFI_FILE_PROTOCOL gStdOut = {};

void Start() {
  static bool Started = false;
  if (Started) {
    return;
  }
  Started = true;
  Host::StartPlatform();
  gST = Host::SystemTable();
  gBS = gST->BootServices;
  gRT = gST->RuntimeServices;
  std::string Problem;
  if (!Host::Console::Init(Host::Console::QuietOptions(), Problem)) {
    std::abort();
  }
  gStdOut.Write = DiscardWrite;
  static SHELL_OUTPUT_BINDING Binding = {};
  Binding.OldStdOut = &gStdOut;
  ShellOutputBind(&Binding);
  std::atexit(Host::ResetPlatform);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Start();
  if (Size < 2) {
    return 0;
  }
  gSmbiosVersion = {Data[0], Data[1]};
  SMBIOS_TABLE Table = {ByteReader(Data + 2, Size - 2), Size - 2, 0x1000};
  UINTN Offset = 0;
  SMBIOS_STRUCT Struct = {};
  UINTN Bytes = 0;
  while (Offset < Table.End && SmbiosStructAt(Table, Offset, Struct, &Bytes)) {
    if (Bytes < 6 || Bytes > Table.End - Offset || Struct.Bytes.Data() != Data + 2 + Offset ||
        Struct.Bytes.Size() != Bytes || Struct.Length < 4) {
      std::abort();
    }
    for (UINT16 Number = 0; Number < 8; Number++) {
      const CHAR8 *Text = SmbiosStringAt(Struct, Number);
      if (Text != nullptr && (reinterpret_cast<const uint8_t *>(Text) < Struct.Bytes.Data() + Struct.Length ||
                              reinterpret_cast<const uint8_t *>(Text) >= Struct.Bytes.Data() + Bytes)) {
        std::abort();
      }
    }
    SmbiosShowStructure(Struct, SHOW_DETAIL);
    Offset += Bytes;
  }
  // Every handle the table names is found or refused without leaving it.
  UINT16 Handle = kSmbiosNoHandle;
  SmbiosStructByHandle(Table, &Handle, Struct, &Bytes);
  for (UINTN Steps = 0; Handle != kSmbiosNoHandle && Steps < 64; Steps++) {
    if (SmbiosStructByHandle(Table, &Handle, Struct, &Bytes) != 0) {
      break;
    }
  }
  return 0;
}
