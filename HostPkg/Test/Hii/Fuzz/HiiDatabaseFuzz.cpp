// Fuzz target for the HII database and string protocols as images call
// them. The input starts with a package list (its PackageLength bytes, or
// all of them when it claims more), which goes in through NewPackageList;
// what follows is a run of string calls on it. Whatever the database holds
// must read back as a whole: two-pass answers agree on their sizes, every
// language it lists answers, and the list it exports goes in again with the
// same strings in every language.
#include <Host/Hii.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Host::Hii::kDatabaseProtocol;
using Host::Hii::kStringProtocol;

const EFI_HII_DATABASE_PROTOCOL *const Db = &kDatabaseProtocol;
const EFI_HII_STRING_PROTOCOL *const Str = &kStringProtocol;

// Ids beyond this are tried only where the calls name them.
constexpr EFI_STRING_ID kIdsRead = 64;

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

class Calls {
 public:
  Calls(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  bool Done() const { return Offset >= Size; }
  UINT8 Byte() { return Offset < Size ? Data[Offset++] : 0; }
  UINT16 Word() { return (UINT16)(Byte() | (Byte() << 8)); }
  // A short ASCII text, possibly empty.
  std::string Ascii() {
    std::string Text;
    for (size_t Length = Byte() % 12; Length != 0; Length--) {
      char Char = (char)Byte();
      Text.push_back(Char == 0 ? '-' : Char);
    }
    return Text;
  }
  std::u16string Wide() {
    std::u16string Text;
    for (size_t Length = Byte() % 24; Length != 0; Length--) {
      char16_t Char = (char16_t)Word();
      Text.push_back(Char == 0 ? u'?' : Char);
    }
    return Text;
  }

 private:
  const uint8_t *Data;
  size_t Size;
  size_t Offset = 0;
};

std::vector<std::string> Split(const std::string &Text) {
  std::vector<std::string> Out;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find(';', Start);
    if (End == std::string::npos) End = Text.size();
    if (End > Start) Out.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Out;
}

// A two-pass ASCII answer: the size probe and the read agree.
template <typename Ask>
EFI_STATUS TwoPassAscii(Ask Call, std::string &Out) {
  UINTN Size = 0;
  EFI_STATUS Status = Call(nullptr, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Check(Status != EFI_SUCCESS);
    return Status;
  }
  Check(Size >= 1);
  std::vector<CHAR8> Buffer(Size, 'x');
  UINTN Again = Size;
  Check(Call(Buffer.data(), &Again) == EFI_SUCCESS && Again == Size && Buffer[Size - 1] == 0);
  Out.assign(Buffer.data());
  return EFI_SUCCESS;
}

std::vector<std::string> Languages(EFI_HII_HANDLE Handle) {
  std::string Text;
  if (TwoPassAscii([&](CHAR8 *Buffer, UINTN *Size) { return Str->GetLanguages(Str, Handle, Buffer, Size); },
                   Text) != EFI_SUCCESS) {
    return {};
  }
  return Split(Text);
}

// The string of Id in Language, by the two passes; the status otherwise.
EFI_STATUS String(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID Id, std::u16string &Out) {
  UINTN Size = 0;
  EFI_STATUS Status = Str->GetString(Str, Language.c_str(), Handle, Id, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Check(Status == EFI_NOT_FOUND || Status == EFI_INVALID_LANGUAGE || (Id == 0 && Status == EFI_INVALID_PARAMETER));
    return Status;
  }
  Check(Size >= sizeof(CHAR16) && Size % sizeof(CHAR16) == 0);
  std::vector<CHAR16> Buffer(Size / sizeof(CHAR16), u'x');
  UINTN Again = Size;
  Check(Str->GetString(Str, Language.c_str(), Handle, Id, Buffer.data(), &Again, nullptr) == EFI_SUCCESS);
  Check(Again == Size && Buffer.back() == 0);
  Out.assign(Buffer.data(), Buffer.size() - 1);
  // A string holds no NUL of its own.
  Check(Out.find(u'\0') == std::u16string::npos);
  return EFI_SUCCESS;
}

// Every language of the list answers, with its secondary languages.
void ReadLanguages(EFI_HII_HANDLE Handle) {
  for (const std::string &Language : Languages(Handle)) {
    std::string Secondary;
    Check(TwoPassAscii(
              [&](CHAR8 *Buffer, UINTN *Size) {
                return Str->GetSecondaryLanguages(Str, Handle, Language.c_str(), Buffer, Size);
              },
              Secondary) == EFI_SUCCESS);
  }
}

// The list as the database exports it.
std::vector<UINT8> Export(EFI_HII_HANDLE Handle) {
  UINTN Size = 0;
  Check(Db->ExportPackageLists(Db, Handle, &Size, nullptr) == EFI_BUFFER_TOO_SMALL);
  Check(Size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(EFI_HII_PACKAGE_HEADER));
  std::vector<UINT8> Bytes(Size);
  UINTN Again = Size;
  Check(Db->ExportPackageLists(Db, Handle, &Again,
                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Bytes.data())) == EFI_SUCCESS);
  Check(Again == Size);
  UINT32 Length;
  std::memcpy(&Length, Bytes.data() + 16, sizeof(Length));
  Check(Length == Size);
  return Bytes;
}

// What was exported goes in again and reads the same: every language, at
// the first ids and at every id the calls touched.
void CheckExport(EFI_HII_HANDLE Handle, const std::set<EFI_STRING_ID> &Ids) {
  std::vector<UINT8> Bytes = Export(Handle);
  auto Copy = std::make_unique<UINT8[]>(Bytes.size());
  std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  EFI_HII_HANDLE Again = nullptr;
  Check(Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Copy.get()), nullptr,
                           &Again) == EFI_SUCCESS);
  std::vector<std::string> Before = Languages(Handle);
  Check(Languages(Again) == Before);
  for (const std::string &Language : Before) {
    for (EFI_STRING_ID Id : Ids) {
      std::u16string First, Second;
      EFI_STATUS Status = String(Handle, Language, Id, First);
      Check(String(Again, Language, Id, Second) == Status && First == Second);
    }
  }
  Check(Db->RemovePackageList(Db, Again) == EFI_SUCCESS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Host::Hii::Reset();
  if (Size < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    return 0;
  }
  UINT32 Claimed;
  std::memcpy(&Claimed, Data + 16, sizeof(Claimed));
  // The caller vouches for PackageLength bytes, so a list never claims
  // more than it has; the header itself is always there.
  const UINT32 Stored = Claimed <= Size ? Claimed : (UINT32)Size;
  const size_t Length = Stored < sizeof(EFI_HII_PACKAGE_LIST_HEADER) ? sizeof(EFI_HII_PACKAGE_LIST_HEADER) : Stored;
  auto List = std::make_unique<UINT8[]>(Length);
  std::memcpy(List.get(), Data, Length);
  std::memcpy(List.get() + 16, &Stored, sizeof(Stored));
  Calls Input(Data + Length, Size - Length);

  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.get()), nullptr, &Handle);
  List.reset();
  if (Status != EFI_SUCCESS) {
    Check(Status == EFI_INVALID_PARAMETER && Host::Hii::Handles().empty());
    return 0;
  }
  EFI_HANDLE Driver = (EFI_HANDLE)1;
  Check(Db->GetPackageListHandle(Db, Handle, &Driver) == EFI_SUCCESS && Driver == nullptr);

  ReadLanguages(Handle);
  std::set<EFI_STRING_ID> Ids;
  for (EFI_STRING_ID Id = 1; Id <= kIdsRead; Id++) {
    Ids.insert(Id);
  }
  for (const std::string &Language : Languages(Handle)) {
    for (EFI_STRING_ID Id = 0; Id <= kIdsRead; Id++) {
      std::u16string Text;
      String(Handle, Language, Id, Text);
    }
  }

  for (size_t Count = 0; Count < 32 && !Input.Done(); Count++) {
    std::vector<std::string> Known = Languages(Handle);
    // A language of the list, or one of the caller's own.
    auto PickLanguage = [&]() {
      UINT8 Pick = Input.Byte();
      return Pick < 0xC0 && !Known.empty() ? Known[Pick % Known.size()] : Input.Ascii();
    };
    switch (Input.Byte() % 5) {
      case 0: {
        std::string Language = PickLanguage();
        std::u16string Name = Input.Wide();
        std::u16string Text = Input.Wide();
        EFI_STRING_ID Id = 0;
        Status = Str->NewString(Str, Handle, &Id, Language.c_str(), (Input.Byte() & 1) != 0 ? Name.c_str() : nullptr,
                                Text.data(), nullptr);
        if (Status == EFI_SUCCESS) {
          std::u16string Read;
          Check(String(Handle, Language, Id, Read) == EFI_SUCCESS && Read == Text);
          Ids.insert(Id);
        }
        break;
      }
      case 1: {
        std::string Language = PickLanguage();
        EFI_STRING_ID Id = Input.Word();
        std::u16string Text = Input.Wide();
        Status = Str->SetString(Str, Handle, Id, Language.c_str(), Text.data(), nullptr);
        if (Status == EFI_SUCCESS) {
          std::u16string Read;
          Check(String(Handle, Language, Id, Read) == EFI_SUCCESS && Read == Text);
          Ids.insert(Id);
        }
        break;
      }
      case 2: {
        std::u16string Text;
        String(Handle, PickLanguage(), Input.Word(), Text);
        break;
      }
      case 3: {
        UINT8 Type = Input.Byte();
        EFI_GUID Guid = {};
        UINTN Size = 0;
        Status = Db->ListPackageLists(Db, Type, Type == EFI_HII_PACKAGE_TYPE_GUID ? &Guid : nullptr, &Size, nullptr);
        if (Status == EFI_BUFFER_TOO_SMALL) {
          std::vector<EFI_HII_HANDLE> Found(Size / sizeof(EFI_HII_HANDLE));
          Check(Db->ListPackageLists(Db, Type, Type == EFI_HII_PACKAGE_TYPE_GUID ? &Guid : nullptr, &Size,
                                     Found.data()) == EFI_SUCCESS);
          Check(Found.size() == 1 && Found[0] == Handle);
        } else {
          Check(Status == EFI_NOT_FOUND);
        }
        break;
      }
      default:
        ReadLanguages(Handle);
        CheckExport(Handle, Ids);
        break;
    }
  }
  ReadLanguages(Handle);
  CheckExport(Handle, Ids);
  Check(Db->RemovePackageList(Db, Handle) == EFI_SUCCESS);
  Check(Db->RemovePackageList(Db, Handle) == EFI_NOT_FOUND && Host::Hii::Handles().empty());
  return 0;
}
