// Reading and writing the variables file (format in VariableFile.h).
#include "VariableFile.h"

#include <Host/ByteReader.h>

#include <cstring>
#include <set>
#include <utility>

namespace Host::Runtime {
namespace {

// Turns a list of stored variables into the bytes of the variables file and back. Parsing works
// from the outside in: size, signature, version, CRC and record count, then the records one by
// one, so the record loop sees only bytes whose CRC matched. Records gather in a local list that
// reaches the caller only after the last check passes. Encoding writes the same fields in the same
// order and appends the CRC last, because it covers everything before it.
constexpr size_t kCrcSize = 4;

// Shifts rather than copies memory, so the file is little-endian whatever the host is: 0x11223344
// goes out as 44 33 22 11.
void PutLe32(std::vector<UINT8> &Out, UINT32 Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back((UINT8)(Value >> Shift));
  }
}

void PutLe16(std::vector<UINT8> &Out, UINT16 Value) {
  Out.push_back((UINT8)Value);
  Out.push_back((UINT8)(Value >> 8));
}

// Name and GUID together identify a variable; the set of keys seen so far
// finds a repeated one without a quadratic scan.
using VariableKey = std::pair<std::u16string, std::string>;

VariableKey KeyOf(const StoredVariable &V) {
  // The explicit length keeps a zero byte inside the GUID from ending the string early.
  return {V.Name, std::string((const char *)&V.Guid, sizeof(V.Guid))};
}

std::string RecordProblem(UINT32 Index, const char *What) {
  return "record " + std::to_string(Index) + " " + What;
}

// One record, checked field by field before anything is kept.
bool ParseRecord(ByteReader &Reader, UINT32 Index, StoredVariable &Variable,
                 std::string &Problem) {
  UINT32 NameSize = 0, DataSize = 0;
  if (!Reader.ReadGuid(Variable.Guid) || !Reader.ReadLe32(Variable.Attributes) ||
      !Reader.ReadLe32(NameSize) || !Reader.ReadLe32(DataSize)) {
    Problem = RecordProblem(Index, "is cut short");
    return false;
  }
  // Bits outside the mask are refused first. Requiring boot service access also rules out a record
  // with runtime access alone.
  if ((Variable.Attributes & ~kStoredAttributesMask) != 0 ||
      (Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 ||
      (Variable.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    Problem = RecordProblem(Index, "has attributes a stored variable cannot have");
    return false;
  }
  // The size counts the terminator, so the smallest name is 4 bytes: one character and its NUL. An
  // odd size would split a character.
  if (NameSize < 2 * sizeof(CHAR16) || NameSize % sizeof(CHAR16) != 0) {
    Problem = RecordProblem(Index, "has a bad name size");
    return false;
  }
  if (DataSize == 0) {
    Problem = RecordProblem(Index, "has no data");
    return false;
  }
  const UINT8 *Name = nullptr;
  const UINT8 *Data = nullptr;
  if (!Reader.Take(NameSize, Name) || !Reader.Take(DataSize, Data)) {
    Problem = RecordProblem(Index, "runs past the end of the file");
    return false;
  }
  size_t Chars = NameSize / sizeof(CHAR16);
  Variable.Name.clear();
  for (size_t I = 0; I < Chars; I++) {
    CHAR16 C = (CHAR16)(Name[2 * I] | Name[2 * I + 1] << 8);
    bool Last = I + 1 == Chars;
    // The NUL must sit in the last place and nowhere else. For "AB", NameSize is 6 and Chars is 3:
    // C must be non-zero at 0 and 1 and zero at 2.
    if ((C == 0) != Last) {
      Problem = RecordProblem(Index, "has a name that is not one terminated string");
      return false;
    }
    if (!Last) {
      Variable.Name.push_back(C);
    }
  }
  Variable.Data.assign(Data, Data + DataSize);
  return true;
}

}  // namespace

UINT32 VariableFileCrc32(const UINT8 *Data, size_t Size) {
  // Built on the first call and shared by later ones.
  static const auto Table = [] {
    struct {
      UINT32 Entry[256];
    } T{};
    for (UINT32 I = 0; I < 256; I++) {
      UINT32 C = I;
      for (int K = 0; K < 8; K++) {
        // Each step shifts out one bit and folds in the polynomial when that bit was 1. Entry 0x80
        // reaches 1 after seven steps, and the eighth makes it 0xEDB88320.
        C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      }
      T.Entry[I] = C;
    }
    return T;
  }();
  UINT32 Crc = 0xFFFFFFFFu;
  for (size_t I = 0; I < Size; I++) {
    Crc = Table.Entry[(Crc ^ Data[I]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

bool VariableFileParse(const UINT8 *Data, size_t Size, std::vector<StoredVariable> &Variables,
                       std::string &Problem) {
  Variables.clear();
  // The minimum is 16 + 4 = 20 bytes. It also keeps the size subtractions below from wrapping.
  if (Data == nullptr || Size < kVariableFileHeaderSize + kCrcSize) {
    Problem = "it is cut short at " + std::to_string(Size) + " bytes";
    return false;
  }
  if (Size > kVariableFileMaxSize) {
    Problem = "it is too large to be a variables file";
    return false;
  }
  if (std::memcmp(Data, kVariableFileMagic, sizeof(kVariableFileMagic)) != 0) {
    Problem = "it does not start with the variables file signature";
    return false;
  }
  ByteReader Header(Data + sizeof(kVariableFileMagic), Size - sizeof(kVariableFileMagic));
  UINT32 Version = 0, Count = 0;
  Header.ReadLe32(Version);
  Header.ReadLe32(Count);
  // Tested before the CRC, so a file of another version is reported as that and not as damaged.
  if (Version != kVariableFileVersion) {
    Problem = "its format version " + std::to_string(Version) + " is not " +
              std::to_string(kVariableFileVersion);
    return false;
  }
  size_t Body = Size - kCrcSize;
  ByteReader Trailer(Data + Body, kCrcSize);
  UINT32 Stored = 0;
  Trailer.ReadLe32(Stored);
  if (VariableFileCrc32(Data, Body) != Stored) {
    Problem = "its CRC does not match its contents";
    return false;
  }

  // Stops short of the CRC, so no record can claim it as data. A 100-byte file leaves 80 bytes
  // here, room for two 28-byte record headers at most, so a count of 3 is refused.
  ByteReader Records(Data + kVariableFileHeaderSize, Body - kVariableFileHeaderSize);
  // A count that the remaining bytes cannot hold is refused before any
  // record is read, so it cannot drive a long loop or a large reservation.
  if (Count > Records.Remaining() / kVariableRecordHeaderSize) {
    Problem = "its record count " + std::to_string(Count) + " does not fit its size";
    return false;
  }
  std::vector<StoredVariable> Parsed;
  Parsed.reserve(Count);
  std::set<VariableKey> Seen;
  for (UINT32 Index = 0; Index < Count; Index++) {
    StoredVariable Variable;
    if (!ParseRecord(Records, Index, Variable, Problem)) {
      return false;
    }
    if (!Seen.insert(KeyOf(Variable)).second) {
      Problem = RecordProblem(Index, "repeats the name and GUID of an earlier one");
      return false;
    }
    Parsed.push_back(std::move(Variable));
  }
  // Count and contents must agree exactly; leftover bytes would be lost when the file is written
  // again.
  if (Records.Remaining() != 0) {
    Problem = std::to_string(Records.Remaining()) + " bytes follow the last record";
    return false;
  }
  Variables = std::move(Parsed);
  return true;
}

std::vector<UINT8> VariableFileEncode(const std::vector<StoredVariable> &Variables) {
  std::vector<UINT8> Out(kVariableFileMagic, kVariableFileMagic + sizeof(kVariableFileMagic));
  PutLe32(Out, kVariableFileVersion);
  PutLe32(Out, (UINT32)Variables.size());
  for (const StoredVariable &V : Variables) {
    // The first three GUID fields are integers and need byte ordering; Data4 is already a byte
    // array.
    PutLe32(Out, V.Guid.Data1);
    PutLe16(Out, V.Guid.Data2);
    PutLe16(Out, V.Guid.Data3);
    Out.insert(Out.end(), V.Guid.Data4, V.Guid.Data4 + 8);
    PutLe32(Out, V.Attributes);
    PutLe32(Out, (UINT32)((V.Name.size() + 1) * sizeof(CHAR16)));
    PutLe32(Out, (UINT32)V.Data.size());
    for (CHAR16 C : V.Name) {
      PutLe16(Out, C);
    }
    PutLe16(Out, 0);
    Out.insert(Out.end(), V.Data.begin(), V.Data.end());
  }
  // The CRC is computed before PutLe32 appends anything, so it does not cover itself.
  PutLe32(Out, VariableFileCrc32(Out.data(), Out.size()));
  return Out;
}

}  // namespace Host::Runtime
