// A stand-in for the early-phase core in host tests: a services table whose
// HOB services work over a small HOB list of the test's own, whose PPI
// services keep a short array of descriptors, and whose ReportStatusCode
// forwards to the installed status code PPI, as the core's does. The table
// is reached the way modules reach the core's, through the pointer below an
// emulated IDT.
#pragma once

#include <Library/CpuLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/PiHob.h>
#include <Pi/PiPeiCis.h>
#include <Ppi/StatusCode.h>

#include <cstring>
#include <utility>
#include <vector>

class FakePeiServices {
 public:
  // HobBytes: room for the whole list, PHIT and end HOB included.
  explicit FakePeiServices(size_t HobBytes = 16384) : Hobs((HobBytes + 7) / 8, 0) {
    Current = this;
    std::memset(&Table, 0, sizeof(Table));
    Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
    Table.Hdr.Revision = PEI_SERVICES_REVISION;
    Table.Hdr.HeaderSize = sizeof(Table);
    Table.InstallPpi = InstallPpi;
    Table.ReInstallPpi = ReInstallPpi;
    Table.LocatePpi = LocatePpi;
    Table.GetHobList = GetHobList;
    Table.CreateHob = CreateHob;
    Table.AllocatePool = AllocatePool;
    Table.ReportStatusCode = ReportStatusCode;
    TablePointer = &Table;

    auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs.data());
    Phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(*Phit), 0};
    Phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    WriteEnd(sizeof(*Phit));

    // 32 gates of 16 bytes, with the services-pointer slot below them.
    IA32_DESCRIPTOR Idtr = {static_cast<UINT16>(32 * 16 - 1), reinterpret_cast<UINTN>(IdtBase())};
    AsmWriteIdtr(&Idtr);
    SetServicesPointer(Services());
  }
  ~FakePeiServices() {
    IA32_DESCRIPTOR Idtr = {0xFFFF, 0};
    AsmWriteIdtr(&Idtr);
    Current = nullptr;
  }
  FakePeiServices(const FakePeiServices &) = delete;
  FakePeiServices &operator=(const FakePeiServices &) = delete;

  const EFI_PEI_SERVICES **Services() { return const_cast<const EFI_PEI_SERVICES **>(&TablePointer); }
  UINT8 *HobList() { return reinterpret_cast<UINT8 *>(Hobs.data()); }
  UINT8 *IdtBase() { return IdtBytes + 16; }
  // Offset of the end HOB from the head.
  size_t EndOffset() const { return End; }

  // Appends a HOB as CreateHob does, for building lists by hand.
  EFI_HOB_GENERIC_HEADER *Append(UINT16 Type, UINT16 Length) {
    VOID *Hob = nullptr;
    return CreateHob(Services(), Type, Length, &Hob) == EFI_SUCCESS ? static_cast<EFI_HOB_GENERIC_HEADER *>(Hob)
                                                                     : nullptr;
  }

  // Tests may replace members to record what reaches them.
  EFI_PEI_SERVICES Table;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Ppis;
  size_t CreateHobCalls = 0;
  bool FailCreateHob = false;

 private:
  void WriteEnd(size_t Offset) {
    End = Offset;
    auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(HobList() + Offset);
    *Header = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
    auto *Phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Hobs.data());
    Phit->EfiEndOfHobList = reinterpret_cast<UINTN>(Header);
    Phit->EfiFreeMemoryBottom = Phit->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
    Phit->EfiFreeMemoryTop = reinterpret_cast<UINTN>(HobList()) + Hobs.size() * 8;
  }

  static EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
    FakePeiServices &Self = *Current;
    Self.CreateHobCalls++;
    if (Self.FailCreateHob) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Length > 0xFFF8) {
      return EFI_INVALID_PARAMETER;
    }
    size_t Rounded = (Length + 7u) & ~size_t{7};
    if (Self.End + Rounded + sizeof(EFI_HOB_GENERIC_HEADER) > Self.Hobs.size() * 8) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Self.HobList() + Self.End);
    *Header = {Type, static_cast<UINT16>(Rounded), 0};
    *Hob = Header;
    Self.WriteEnd(Self.End + Rounded);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **, VOID **HobList) {
    if (HobList == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *HobList = Current->HobList();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **Services, UINTN Size, VOID **Buffer) {
    if (Size > 0xFFF0) {
      return EFI_OUT_OF_RESOURCES;
    }
    VOID *Hob = nullptr;
    EFI_STATUS Status =
        CreateHob(Services, EFI_HOB_TYPE_MEMORY_POOL, static_cast<UINT16>(Size + sizeof(EFI_HOB_GENERIC_HEADER)), &Hob);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    *Buffer = static_cast<EFI_HOB_GENERIC_HEADER *>(Hob) + 1;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *List) {
    if (List == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (;; List++) {
      if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
        return EFI_INVALID_PARAMETER;
      }
      Current->Ppis.push_back(List);
      if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
        return EFI_SUCCESS;
      }
    }
  }
  static EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *Old,
                                        const EFI_PEI_PPI_DESCRIPTOR *New) {
    if (Old == nullptr || New == nullptr || (New->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    for (const EFI_PEI_PPI_DESCRIPTOR *&Entry : Current->Ppis) {
      if (Entry == Old) {
        Entry = New;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                                     EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
    for (const EFI_PEI_PPI_DESCRIPTOR *Entry : Current->Ppis) {
      if (std::memcmp(Entry->Guid, Guid, sizeof(EFI_GUID)) != 0 || Instance-- != 0) {
        continue;
      }
      if (Descriptor != nullptr) {
        *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Entry);
      }
      if (Ppi != nullptr) {
        *Ppi = Entry->Ppi;
      }
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES **Services, EFI_STATUS_CODE_TYPE Type,
                                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                            const EFI_STATUS_CODE_DATA *Data) {
    static const EFI_GUID kStatusCodePpi = EFI_PEI_STATUS_CODE_PPI_GUID;
    VOID *Ppi = nullptr;
    if (LocatePpi(Services, &kStatusCodePpi, 0, nullptr, &Ppi) != EFI_SUCCESS) {
      return EFI_NOT_AVAILABLE_YET;
    }
    return static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(Ppi)->ReportStatusCode(Services, Type, Value, Instance, CallerId,
                                                                             Data);
  }

  static inline FakePeiServices *Current = nullptr;
  EFI_PEI_SERVICES *TablePointer;
  std::vector<UINT64> Hobs;
  size_t End = 0;
  // The gates start 16 bytes in; the services-pointer slot lies below them.
  alignas(16) UINT8 IdtBytes[16 + 32 * 16] = {};
};

// A status code PPI that keeps what modules report through it: install
// Descriptor in the fake core, clear Reports between cases.
struct StatusCodeRecorder {
  struct Report {
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    EFI_GUID Caller;
  };
  static inline std::vector<Report> Reports;

  // The reports' types and values alone.
  static std::vector<std::pair<UINT32, UINT32>> Codes() {
    std::vector<std::pair<UINT32, UINT32>> Out;
    for (const Report &Each : Reports) Out.emplace_back(Each.Type, Each.Value);
    return Out;
  }

  static EFI_STATUS EFIAPI Record(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                  UINT32, const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *) {
    Reports.push_back({Type, Value, CallerId != nullptr ? *CallerId : EFI_GUID{}});
    return EFI_SUCCESS;
  }
  static inline const EFI_GUID Guid = EFI_PEI_STATUS_CODE_PPI_GUID;
  static inline const EFI_PEI_PROGRESS_CODE_PPI Ppi = {Record};
  static inline const EFI_PEI_PPI_DESCRIPTOR Descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID *>(&Guid),
      const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&Ppi)};
};
