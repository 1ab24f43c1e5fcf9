// Who has a protocol open on a handle, as the core reports it, copied out so
// the core's pool is freed before the test looks.
#pragma once

#include <Host/Services.h>

#include <gtest/gtest.h>

#include <vector>

inline std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens(EFI_HANDLE Handle, EFI_GUID &Guid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(Host::Bs::OpenProtocolInformation(Handle, &Guid, &Entries, &Count), EFI_SUCCESS);
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> List(Entries, Entries + Count);
  Host::Bs::FreePool(Entries);
  return List;
}
