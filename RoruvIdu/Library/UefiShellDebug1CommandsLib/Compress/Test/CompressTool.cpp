// A host program around the encoder, for the command tests (the bytes an
// image's eficompress must write) and the benchmark (the time the encoder
// itself takes, without process start or file reads).
//
//   compress-tool c IN OUT   compresses IN into OUT; prints the seconds spent
//                            in the encoder
//   compress-tool d IN OUT   expands IN into OUT through the host platform's
//                            decompress protocol; prints the seconds spent in
//                            GetInfo and Decompress
#include <Compress.h>
#include <Protocol/Decompress.h>

#include <Host/Platform.h>
#include <Library/UefiBootServicesTableLib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadFile(const char *Name, std::vector<uint8_t> &Bytes) {
  std::ifstream In(Name, std::ios::binary);
  if (!In) {
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), {});
  return true;
}

bool WriteFile(const char *Name, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return static_cast<bool>(Out);
}

int Usage() {
  std::fprintf(stderr, "usage: compress-tool c|d IN OUT\n");
  return 2;
}

int Compress(const char *In, const char *Out) {
  std::vector<uint8_t> Source;
  if (!ReadFile(In, Source)) {
    std::fprintf(stderr, "compress-tool: cannot read %s\n", In);
    return 1;
  }
  // One run of the encoder into room for any output it can give.
  UINT64 Size = 2 * Source.size() + 65536;
  std::vector<uint8_t> Output(Size);
  auto Start = std::chrono::steady_clock::now();
  EFI_STATUS Status = CompressBuffer(Source.data(), Source.size(), Output.data(), &Size);
  auto End = std::chrono::steady_clock::now();
  Output.resize(Size);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "compress-tool: status 0x%llx\n", (unsigned long long)Status);
    return 1;
  }
  if (!WriteFile(Out, Output)) {
    std::fprintf(stderr, "compress-tool: cannot write %s\n", Out);
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(End - Start).count());
  return 0;
}

int Decompress(const char *In, const char *Out) {
  std::vector<uint8_t> Source;
  if (!ReadFile(In, Source)) {
    std::fprintf(stderr, "compress-tool: cannot read %s\n", In);
    return 1;
  }
  EFI_DECOMPRESS_PROTOCOL *Protocol = nullptr;
  EFI_GUID Guid = gEfiDecompressProtocolGuid;
  if (EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, (VOID **)&Protocol))) {
    std::fprintf(stderr, "compress-tool: no decompress protocol\n");
    return 1;
  }
  auto Start = std::chrono::steady_clock::now();
  UINT32 DestinationSize = 0;
  UINT32 ScratchSize = 0;
  EFI_STATUS Status =
      Protocol->GetInfo(Protocol, Source.data(), (UINT32)Source.size(), &DestinationSize, &ScratchSize);
  std::vector<uint8_t> Output(DestinationSize);
  std::vector<uint8_t> Scratch(ScratchSize);
  if (!EFI_ERROR(Status)) {
    Status = Protocol->Decompress(Protocol, Source.data(), (UINT32)Source.size(), Output.data(), DestinationSize,
                                  Scratch.data(), ScratchSize);
  }
  auto End = std::chrono::steady_clock::now();
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "compress-tool: status 0x%llx\n", (unsigned long long)Status);
    return 1;
  }
  if (!WriteFile(Out, Output)) {
    std::fprintf(stderr, "compress-tool: cannot write %s\n", Out);
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(End - Start).count());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    return Usage();
  }
  Host::StartPlatform();
  gST = Host::SystemTable();
  gBS = gST->BootServices;
  gRT = gST->RuntimeServices;
  std::string Verb = argv[1];
  int Result = Verb == "c" ? Compress(argv[2], argv[3]) : Verb == "d" ? Decompress(argv[2], argv[3]) : Usage();
  Host::ResetPlatform();
  return Result;
}
