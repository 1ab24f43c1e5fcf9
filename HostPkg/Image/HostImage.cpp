// Host images: a deliverable's host build is a Linux shared object with the
// same entry point. Each load opens a private copy of the file, so the
// dynamic loader treats it as a new object with its own globals, as a fresh
// LoadImage gets under firmware.
#include "ImagesInternal.h"

#include <Host/Images.h>
#include <Host/Platform.h>

#include <Host/ByteReader.h>
#include "PeCoff.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace Host::Images::Internal {
namespace {

#if defined(__x86_64__)
// Loads an ELF shared object held in memory as an image. HostImageCheck screens the header,
// HostImageWriteCopy puts the bytes in a temporary file, and HostImageLoad opens that file and
// collects the entry point, the subsystem and the address range. HostImageUnload undoes this, also
// for a load that stopped halfway. LiveFiles holds the copies still on disk, shared by the writer,
// the unloader and the cleanup at the end of the run.
constexpr UINT8 kElfClass = ELFCLASS64;
constexpr UINT16 kElfMachine = EM_X86_64;
using ElfHeader = Elf64_Ehdr;
#else
// Every build that is not x86_64 is taken to be 32-bit x86.
constexpr UINT8 kElfClass = ELFCLASS32;
constexpr UINT16 kElfMachine = EM_386;
using ElfHeader = Elf32_Ehdr;
#endif

// Copies still on disk, removed at the end of a run that never unloads
// them (a run ends with _exit, deep inside an image).
std::set<std::string> &LiveFiles() {
  static std::set<std::string> Files;
  return Files;
}

void HostImageRemoveLiveFiles() {
  for (const std::string &File : LiveFiles()) {
    unlink(File.c_str());
  }
  LiveFiles().clear();
}

// On success File names a closed file that the caller must remove through HostImageUnload. On
// failure no file is left behind.
bool HostImageWriteCopy(const UINT8 *Data, size_t Size, std::string &File, std::string &Problem) {
  const char *Directory = std::getenv("TMPDIR");
  std::string Template =
      std::string(Directory != nullptr && Directory[0] != '\0' ? Directory : "/tmp") +
      "/tessel-image-XXXXXX.so";
  std::vector<char> Name(Template.begin(), Template.end());
  Name.push_back('\0');
  // The 3 is the length of the ".so" suffix and must change with it. mkstemps writes the chosen
  // name over the X characters, hence the writable, zero-ended buffer.
  int Fd = mkstemps(Name.data(), 3);
  if (Fd < 0) {
    Problem = "cannot make a temporary copy of the image in " + Template;
    return false;
  }
  size_t Done = 0;
  while (Done < Size) {
    // write may take fewer bytes than asked, so the loop goes on from Done.
    ssize_t Count = write(Fd, Data + Done, Size - Done);
    if (Count <= 0) {
      close(Fd);
      unlink(Name.data());
      Problem = "cannot write the temporary copy of the image";
      return false;
    }
    Done += (size_t)Count;
  }
  close(Fd);
  File = Name.data();
  // The cleanup covers all copies through LiveFiles, so it is registered once however many images
  // are loaded.
  static bool Registered = false;
  if (!Registered) {
    Registered = true;
    AtEndOfRun(HostImageRemoveLiveFiles);
  }
  LiveFiles().insert(File);
  return true;
}

struct RangeQuery {
  const char *Name;  // nullptr: the program itself, the first object listed
  void *Base = nullptr;
  UINT64 Size = 0;
};

// Callback for dl_iterate_phdr: returning 0 moves on to the next object, 1 ends the walk at the
// match.
int HostImageRangeOf(dl_phdr_info *Info, size_t, void *Data) {
  RangeQuery &Query = *(RangeQuery *)Data;
  if (Query.Name != nullptr &&
      (Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, Query.Name) != 0)) {
    return 0;
  }
  // Low starts at the highest address so that the first segment replaces it. Segments at 0 of size
  // 0x800 and at 0x2000 of size 0x500 give Low 0, High 0x2500 and a Size of 0x2500, gap included.
  UINTN Low = ~(UINTN)0;
  UINTN High = 0;
  for (int I = 0; I < Info->dlpi_phnum; I++) {
    const auto &Segment = Info->dlpi_phdr[I];
    if (Segment.p_type != PT_LOAD) {
      continue;
    }
    UINTN Start = (UINTN)Segment.p_vaddr;
    UINTN End = Start + (UINTN)Segment.p_memsz;
    Low = Start < Low ? Start : Low;
    High = End > High ? End : High;
  }
  if (High > Low) {
    // Segment addresses are relative to where the object was placed; dlpi_addr adds that offset.
    Query.Base = (void *)(Info->dlpi_addr + Low);
    Query.Size = High - Low;
  }
  return 1;
}

}  // namespace

bool HostImageIsElf(const UINT8 *Data, size_t Size) {
  return Data != nullptr && Size >= SELFMAG && std::memcmp(Data, ELFMAG, SELFMAG) == 0;
}

EFI_STATUS HostImageCheck(const UINT8 *Data, size_t Size, std::string &Problem) {
  ByteReader File(Data, Size);
  ElfHeader Header;
  if (!HostImageIsElf(Data, Size) || !File.Read(0, Header)) {
    Problem = "the ELF header is truncated";
    return EFI_LOAD_ERROR;
  }
  // A foreign object is turned away here with EFI_UNSUPPORTED, before a file is written or the
  // dynamic loader is asked.
  if (Header.e_ident[EI_CLASS] != kElfClass || Header.e_ident[EI_DATA] != ELFDATA2LSB ||
      Header.e_machine != kElfMachine) {
    Problem = "a shared object for another machine";
    return EFI_UNSUPPORTED;
  }
  // Position-independent executables also carry ET_DYN and pass this test; dlopen has the last
  // word on them.
  if (Header.e_type != ET_DYN) {
    Problem = "an ELF file that is not a shared object";
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Works on a local HostImage and sets Out only on success. Each failure after the copy is written
// goes through HostImageUnload, which closes the library and deletes the file.
EFI_STATUS HostImageLoad(const UINT8 *Data, size_t Size, HostImage &Out, std::string &Problem) {
  EFI_STATUS Status = HostImageCheck(Data, Size, Problem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HostImage Image;
  if (!HostImageWriteCopy(Data, Size, Image.File, Problem)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // RTLD_NOW makes an unresolved symbol fail the load instead of the running image. RTLD_LOCAL
  // keeps the image's symbols from serving objects loaded later.
  Image.Library = dlopen(Image.File.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Image.Library == nullptr) {
    const char *Why = dlerror();
    Problem = std::string("the dynamic loader refused it: ") + (Why != nullptr ? Why : "?");
    HostImageUnload(Image);
    return EFI_LOAD_ERROR;
  }
  Image.Entry = dlsym(Image.Library, "_ModuleEntryPoint");
  if (Image.Entry == nullptr) {
    Problem = "the shared object has no _ModuleEntryPoint";
    HostImageUnload(Image);
    return EFI_LOAD_ERROR;
  }
  // The default for an object that does not export the subsystem symbol.
  Image.Subsystem = Pe::kSubsystemEfiApplication;
  if (const void *Subsystem = dlsym(Image.Library, kHostSubsystemSymbol)) {
    std::memcpy(&Image.Subsystem, Subsystem, sizeof(Image.Subsystem));
    if (Image.Subsystem < Pe::kSubsystemEfiApplication ||
        Image.Subsystem > Pe::kSubsystemEfiRuntimeDriver) {
      Problem = "the shared object names an unknown subsystem";
      HostImageUnload(Image);
      return EFI_UNSUPPORTED;
    }
  }
  RangeQuery Query{Image.File.c_str()};
  dl_iterate_phdr(HostImageRangeOf, &Query);
  Image.Base = Query.Base;
  Image.Size = Query.Size;
  // Ownership of the library and the file passes to Out; the local goes out of scope without
  // releasing them.
  Out = Image;
  return EFI_SUCCESS;
}

// Both steps are guarded, so an image without a library, or one already unloaded, is fine.
// Pointers into the image, Entry among them, are dead afterwards.
void HostImageUnload(HostImage &Image) {
  if (Image.Library != nullptr) {
    dlclose(Image.Library);
  }
  if (!Image.File.empty()) {
    unlink(Image.File.c_str());
    LiveFiles().erase(Image.File);
  }
  Image = HostImage();
}

// The null name matches the first object listed, which is the program itself.
void HostProgramRange(void *&Base, UINT64 &Size) {
  RangeQuery Query{nullptr};
  dl_iterate_phdr(HostImageRangeOf, &Query);
  Base = Query.Base;
  Size = Query.Size;
}

}  // namespace Host::Images::Internal
