// Save files from outside through the record checks, walked as a load walks
// a file: whatever comes in, a record is either refused or gives a node
// whose name ends at its one NUL and whose data lies inside the record, and
// every pool block comes back.
#include <Host/Platform.h>
#include <Library/ByteReader.h>
#include <Library/MemoryAllocationLib.h>

#include <LibraryPlatform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../DmpstoreFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  StartLibraryPlatformOnce();
  const size_t Before = Host::Memory::Outstanding().size();
  ByteReader File(Data, Size);
  UINT64 Position = 0;
  while (Position < Size) {
    const UINT32 NameSize = File.Le32(Position);
    const UINT32 DataSize = File.Le32(Position + 4);
    UINT64 RecordSize = 0;
    if (File.Failed() || !DmpstoreRecordSizesValid(NameSize, DataSize, Size - Position, &RecordSize)) {
      break;
    }
    if (Position + RecordSize > Size) {
      std::abort();
    }
    SAVED_VARIABLE_NODE *Node = NULL;
    if (EFI_ERROR(DmpstoreRecordParse(Data + Position, (UINTN)RecordSize, &Node))) {
      break;
    }
    const UINTN Characters = NameSize / sizeof(CHAR16);
    if (Node == NULL || Node->DataSize != DataSize || Node->Name[Characters - 1] != 0) {
      std::abort();
    }
    for (UINTN Index = 0; Index + 1 < Characters; Index++) {
      if (Node->Name[Index] == 0) {
        std::abort();
      }
    }
    PoolFree(Node);
    Position += RecordSize;
  }
  if (Host::Memory::Outstanding().size() != Before) {
    std::abort();
  }
  return 0;
}
