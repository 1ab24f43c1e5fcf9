// The HII database protocol: registering, removing, listing and exporting
// package lists. Notifications and keyboard layouts are not kept.
#include <Host/Hii.h>
#include <Host/Services.h>

#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>

#include <cstring>
#include <list>
#include <strings.h>

#include "HiiInternal.h"

namespace Host::Hii {

namespace {

// Keeps registered HII package lists in one global database and serves them through protocol
// tables. A new list is parsed whole, given a numbered handle and appended; lookup, update,
// removal and export then search the lists in registration order. The Db functions check their
// protocol arguments and mostly pass on to the plain functions, which work on the same global.
// Install publishes the tables on a single handle.
struct Database {
  std::list<Registered> Lists;
  UINTN NextHandle = 1;
};
Database gDatabase;

// Handles are numbers in a range no pool address uses, so a stale handle
// is simply not found.
EFI_HII_HANDLE MakeHandle(UINTN Number) { return (EFI_HII_HANDLE)(UINTN)(0x48490000u + Number * 0x10u); }

// Guid is read only for the GUID type, so it may be null for all others. The wildcard type matches
// before anything else is looked at.
bool PackageMatches(const Package &Each, UINT8 Type, const EFI_GUID *Guid) {
  if (Type == EFI_HII_PACKAGE_TYPE_ALL) return true;
  if (Each.Type != Type) return false;
  if (Type != EFI_HII_PACKAGE_TYPE_GUID) return true;
  // A GUID package's GUID follows its 4-byte header.
  return Each.Bytes.size() >= 4 + sizeof(EFI_GUID) && std::memcmp(Each.Bytes.data() + 4, Guid, sizeof(EFI_GUID)) == 0;
}

}  // namespace

// The pointer refers to the entry inside the std::list, so it survives additions and removals of
// other lists, but not removal of this one or a Reset.
Registered *FindList(EFI_HII_HANDLE Handle) {
  for (Registered &Each : gDatabase.Lists) {
    if (Each.Handle == Handle) return &Each;
  }
  return nullptr;
}

// The first match in package order wins when two string packages share a language. Changing the
// result changes the registered list itself.
StringPackage *FindLanguage(PackageList &List, const char *Language) {
  for (Package &Each : List.Packages) {
    if (Each.IsString && strcasecmp(PrimaryLanguage(Each.Strings).c_str(), Language) == 0) {
      return &Each.Strings;
    }
  }
  return nullptr;
}

// Copies exactly Bytes bytes and adds no terminator, so a caller with text must count it. On a
// short buffer nothing is copied and *Size tells how much to bring: asked for 16 with *Size at 8,
// it sets 16 and returns EFI_BUFFER_TOO_SMALL. Size must not be null.
EFI_STATUS CopyOut(const void *Data, size_t Bytes, void *Buffer, UINTN *Size) {
  if (*Size < Bytes) {
    *Size = (UINTN)Bytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Data, Bytes);
  *Size = (UINTN)Bytes;
  return EFI_SUCCESS;
}

std::vector<EFI_HII_HANDLE> Handles() {
  std::vector<EFI_HII_HANDLE> Out;
  for (const Registered &Each : gDatabase.Lists) Out.push_back(Each.Handle);
  return Out;
}

// Numbering restarts as well, so the next list registered gets the first handle value again.
void Reset() { gDatabase = Database{}; }

EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE DriverHandle,
                          EFI_HII_HANDLE *Handle) {
  if (List == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  // The caller vouches for PackageLength bytes; everything inside is checked.
  UINT32 Length;
  // memcpy reads the field without assuming that the caller's buffer is aligned.
  std::memcpy(&Length, &List->PackageLength, sizeof(Length));
  // The length must cover at least the list header before the parser is given that many bytes.
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_INVALID_PARAMETER;
  Registered Made;
  std::string Problem;
  if (!ParsePackageList((const UINT8 *)List, Length, Made.List, Problem)) return EFI_INVALID_PARAMETER;
  // A number is used up only after the parse succeeded. The first is 1, giving 0x48490000 + 0x10 =
  // 0x48490010, and the next list gets 0x48490020. Numbers of removed lists are not reused.
  Made.Handle = MakeHandle(gDatabase.NextHandle++);
  Made.DriverHandle = DriverHandle;
  *Handle = Made.Handle;
  gDatabase.Lists.push_back(std::move(Made));
  return EFI_SUCCESS;
}

// Changes just the packages; the list keeps its handle, driver handle and GUID, whatever GUID the
// update carries.
EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List) {
  if (List == nullptr) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(Handle);
  if (Found == nullptr) return EFI_NOT_FOUND;
  UINT32 Length;
  std::memcpy(&Length, &List->PackageLength, sizeof(Length));
  if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) return EFI_INVALID_PARAMETER;
  PackageList Update;
  std::string Problem;
  // Checked whole before the registered list changes, so a bad update
  // leaves it as it was.
  if (!ParsePackageList((const UINT8 *)List, Length, Update, Problem)) return EFI_INVALID_PARAMETER;
  // Every package of a type the update carries (a GUID package: of its
  // GUID) goes, then the update's packages are added.
  auto Replaced = [&Update](const Package &Old) {
    for (const Package &New : Update.Packages) {
      if (New.Type != Old.Type) continue;
      // For other types the type alone decides, so an update with one string package replaces the
      // old string packages of every language.
      if (New.Type != EFI_HII_PACKAGE_TYPE_GUID) return true;
      const EFI_GUID *Guid = (const EFI_GUID *)(New.Bytes.data() + 4);
      if (New.Bytes.size() >= 4 + sizeof(EFI_GUID) && PackageMatches(Old, New.Type, Guid)) return true;
    }
    return false;
  };
  // Old packages are tested against the update alone, so several new packages of one type do not
  // displace each other. With old strings A, strings B and forms F, an update holding strings C
  // leaves F, C.
  std::vector<Package> Kept;
  for (Package &Old : Found->List.Packages) {
    if (!Replaced(Old)) Kept.push_back(std::move(Old));
  }
  // This must come after the loop above, because Replaced still reads the types and bytes of
  // Update.Packages, which are moved from here.
  for (Package &New : Update.Packages) Kept.push_back(std::move(New));
  Found->List.Packages = std::move(Kept);
  return EFI_SUCCESS;
}

EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle) {
  for (auto Each = gDatabase.Lists.begin(); Each != gDatabase.Lists.end(); ++Each) {
    if (Each->Handle == Handle) {
      // erase invalidates the iterator, so the function returns at once instead of stepping on.
      gDatabase.Lists.erase(Each);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

namespace {

EFI_STATUS EFIAPI DbNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This,
                                   const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                   EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return NewPackageList(PackageList, DriverHandle, Handle);
}

EFI_STATUS EFIAPI DbRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return RemovePackageList(Handle);
}

EFI_STATUS EFIAPI DbUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                      const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  return UpdatePackageList(Handle, PackageList);
}

EFI_STATUS EFIAPI DbListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                     const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                     EFI_HII_HANDLE *Handle) {
  if (This == nullptr || HandleBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  // A null buffer is accepted only with length 0, which is how a caller asks for the needed size.
  if (*HandleBufferLength != 0 && Handle == nullptr) return EFI_INVALID_PARAMETER;
  bool GuidType = PackageType == EFI_HII_PACKAGE_TYPE_GUID;
  // The GUID must be given for the GUID type and must be absent for every other type, the wildcard
  // included.
  if (GuidType != (PackageGuid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> Found;
  for (const Registered &Each : gDatabase.Lists) {
    for (const Package &Pack : Each.List.Packages) {
      if (PackageMatches(Pack, PackageType, PackageGuid)) {
        Found.push_back(Each.Handle);
        // One matching package is enough; going on would list the same handle twice.
        break;
      }
    }
  }
  // Returned before CopyOut, so *HandleBufferLength keeps the caller's value when nothing matches.
  if (Found.empty()) return EFI_NOT_FOUND;
  // The length is in bytes, not handles: two matches with 8-byte handles need 16.
  return CopyOut(Found.data(), Found.size() * sizeof(EFI_HII_HANDLE), Handle, HandleBufferLength);
}

EFI_STATUS EFIAPI DbExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                       UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (This == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*BufferSize != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<UINT8> Out;
  for (const Registered &Each : gDatabase.Lists) {
    // A null handle selects every list, and their encodings are placed one after another in
    // registration order.
    if (Handle == nullptr || Each.Handle == Handle) {
      std::vector<UINT8> Bytes = EncodePackageList(Each.List);
      Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    }
  }
  // Empty output can stand for an unknown handle because even a list without packages encodes to a
  // header and an end package.
  if (Handle != nullptr && Out.empty()) return EFI_NOT_FOUND;
  return CopyOut(Out.data(), Out.size(), Buffer, BufferSize);
}

EFI_STATUS EFIAPI DbRegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                          const EFI_GUID *PackageGuid,
                                          EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                          EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                          EFI_HANDLE *NotifyHandle) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI DbUnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This,
                                            EFI_HANDLE NotificationHandle) {
  // Registration never succeeds, so no notification handle can be known here.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DbFindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                        EFI_GUID *KeyGuidBuffer) {
  if (This == nullptr || KeyGuidBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DbGetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                      UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  if (This == nullptr || KeyboardLayoutLength == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DbSetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid) {
  if (This == nullptr || KeyGuid == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DbGetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This,
                                         EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
  if (This == nullptr || DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  Registered *Found = FindList(PackageListHandle);
  // An unknown handle is reported as an invalid parameter here, unlike update and removal, which
  // return EFI_NOT_FOUND.
  if (Found == nullptr) return EFI_INVALID_PARAMETER;
  *DriverHandle = Found->DriverHandle;
  return EFI_SUCCESS;
}

// Configuration routing, font and image: present so that drivers locate
// them; no call does anything yet.
template <typename... Args>
EFI_STATUS EFIAPI Unsupported(Args...) {
  return EFI_UNSUPPORTED;
}

constexpr EFI_HII_CONFIG_ROUTING_PROTOCOL kConfigRoutingProtocol = {
    Unsupported, Unsupported, Unsupported, Unsupported, Unsupported, Unsupported};
constexpr EFI_HII_FONT_PROTOCOL kFontProtocol = {Unsupported, Unsupported, Unsupported, Unsupported};
constexpr EFI_HII_IMAGE_PROTOCOL kImageProtocol = {Unsupported, Unsupported, Unsupported, Unsupported,
                                                   Unsupported};

}  // namespace

// Entries are matched by position and have to follow the order of the protocol's members.
constexpr EFI_HII_DATABASE_PROTOCOL kDatabaseProtocol = {
    DbNewPackageList,      DbRemovePackageList,     DbUpdatePackageList,       DbListPackageLists,
    DbExportPackageLists,  DbRegisterPackageNotify, DbUnregisterPackageNotify, DbFindKeyboardLayouts,
    DbGetKeyboardLayout,   DbSetKeyboardLayout,     DbGetPackageListHandle};

void Install(ConfigRouting Routing) {
  // A null handle asks the service to create a new one, so all the protocols end up together on
  // it.
  EFI_HANDLE Handle = nullptr;
  EFI_GUID Database = gEfiHiiDatabaseProtocolGuid, String = gEfiHiiStringProtocolGuid,
           RoutingGuid = gEfiHiiConfigRoutingProtocolGuid, Font = gEfiHiiFontProtocolGuid,
           Image = gEfiHiiImageProtocolGuid;
  // The two calls differ only in the configuration routing pair. Each GUID is followed by its
  // interface, and a null pointer ends the arguments; a new protocol must be added to both calls.
  if (Routing == ConfigRouting::Installed) {
    Bs::InstallMultipleProtocolInterfaces(
        &Handle, &Database, (VOID *)&kDatabaseProtocol, &String, (VOID *)&kStringProtocol, &RoutingGuid,
        (VOID *)&kConfigRoutingProtocol, &Font, (VOID *)&kFontProtocol, &Image, (VOID *)&kImageProtocol,
        (VOID *)nullptr);
  } else {
    Bs::InstallMultipleProtocolInterfaces(&Handle, &Database, (VOID *)&kDatabaseProtocol, &String,
                                          (VOID *)&kStringProtocol, &Font, (VOID *)&kFontProtocol,
                                          &Image, (VOID *)&kImageProtocol, (VOID *)nullptr);
  }
}

}  // namespace Host::Hii
