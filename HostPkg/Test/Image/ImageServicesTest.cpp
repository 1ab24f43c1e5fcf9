// The image services over real images: the fixture as a PE32+ image and as
// a host shared object runs the same cases, so both kinds behave alike.
#include <Host/Core.h>
#include <Host/Images.h>
#include <Host/Platform.h>
#include <Host/Services.h>

#include <Guid/Guids.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImageFixtureCommand.h"

namespace {

using Bytes = std::vector<UINT8>;

// A file that cannot be opened gives an empty vector, which SetUp turns into a failure.
Bytes ReadFixture(const std::string &Name) {
  std::ifstream In(std::string(IMAGE_FIXTURE_DIR) + "/" + Name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Device path nodes, built byte by byte as they are laid out.
void AppendNode(Bytes &Path, UINT8 Type, UINT8 SubType, const void *Data, size_t Size) {
  // The length covers the 4-byte node header and is stored low byte first. A vendor node with its
  // 16-byte GUID has length 20, stored as 0x14, 0x00.
  UINT16 Length = (UINT16)(4 + Size);
  Path.push_back(Type);
  Path.push_back(SubType);
  Path.push_back((UINT8)Length);
  Path.push_back((UINT8)(Length >> 8));
  Path.insert(Path.end(), (const UINT8 *)Data, (const UINT8 *)Data + Size);
}
// The payload includes the terminating null: "\\efi" is four characters, so 10 bytes, and its node
// is 14 bytes long.
void AppendFile(Bytes &Path, const std::u16string &Name) {
  AppendNode(Path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Name.c_str(), (Name.size() + 1) * 2);
}
// A bare 4-byte header that closes the path; without it a reader would walk on past the buffer.
void AppendEnd(Bytes &Path) {
  AppendNode(Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, nullptr, 0);
}
Bytes FilePath(const std::u16string &Name) {
  Bytes Path;
  AppendFile(Path, Name);
  AppendEnd(Path);
  return Path;
}
// Points into the vector, so the result is valid only while Path lives and does not grow.
EFI_DEVICE_PATH_PROTOCOL *Dp(Bytes &Path) { return (EFI_DEVICE_PATH_PROTOCOL *)Path.data(); }

// Serves as the device's vendor node and also, in another test, as a protocol GUID that merely
// brings a handle into being.
constexpr EFI_GUID kVendorGuid = {0x5e1f0a11, 0x1d2c, 0x4b3a, {1, 2, 3, 4, 5, 6, 7, 8}};

// A file system holding one file, enough for LoadImage from a device path.
struct OneFileSystem {
  // Each protocol instance sits first in a slot that leads back here.
  struct VolumeSlot {
    // Must stay the first member: the callbacks receive a pointer to it and cast that to the slot.
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    OneFileSystem *Owner;
  };
  struct FileSlot {
    EFI_FILE_PROTOCOL Protocol;
    OneFileSystem *Owner;
  };
  // The slots hold the address of this object, so it must not be copied or moved once built: the
  // copy's slots would lead back to the original.
  VolumeSlot Volume = {};
  FileSlot Root = {};
  FileSlot File = {};
  // The full path from the root; Open compares the requested name with it exactly, including case.
  std::u16string Name;
  Bytes Content;
  // Shared by all opens of the file, so it supports one reader at a time.
  size_t Position = 0;
  // Counts the root directory and the file alike, and is back at zero when the reader has closed
  // everything.
  int OpenFiles = 0;

  // Valid only for a protocol that sits in a FileSlot, which holds for both Root and File.
  static OneFileSystem *Of(EFI_FILE_PROTOCOL *This) { return ((FileSlot *)This)->Owner; }
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                      EFI_FILE_PROTOCOL **Root) {
    OneFileSystem *Fs = ((VolumeSlot *)This)->Owner;
    // The root is an open handle too and needs its own Close.
    Fs->OpenFiles++;
    *Root = &Fs->Root.Protocol;
    return EFI_SUCCESS;
  }
  // Knows one name and read-only mode; anything else is EFI_NOT_FOUND. The directory it is called
  // on makes no difference, so the caller has to pass the joined path.
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name,
                                UINT64 Mode, UINT64) {
    OneFileSystem *Fs = Of(This);
    if (Mode != EFI_FILE_MODE_READ || Fs->Name != Name) {
      return EFI_NOT_FOUND;
    }
    Fs->OpenFiles++;
    // Every open reads from the start again.
    Fs->Position = 0;
    *New = &Fs->File.Protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    Of(This)->OpenFiles--;
    return EFI_SUCCESS;
  }
  // Hands out at most 1000 bytes a call, so the reader must loop.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    OneFileSystem *Fs = Of(This);
    // The smallest of the request, 1000 and what is left. A content of 2500 bytes comes out as
    // 1000, 1000, 500 and then 0, where zero bytes with success means end of file. Position never
    // passes the content's size, so the subtraction cannot wrap.
    size_t Count = std::min<size_t>({(size_t)*Size, 1000, Fs->Content.size() - Fs->Position});
    std::memcpy(Buffer, Fs->Content.data() + Fs->Position, Count);
    Fs->Position += Count;
    *Size = Count;
    return EFI_SUCCESS;
  }
  // Answers with file information whatever GUID is asked for. A buffer that is too small gets the
  // needed size back, so the caller can allocate and call again.
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
    OneFileSystem *Fs = Of(This);
    // The two extra bytes hold the terminator of an empty file name.
    if (*Size < SIZE_OF_EFI_FILE_INFO + 2) {
      *Size = SIZE_OF_EFI_FILE_INFO + 2;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = (EFI_FILE_INFO *)Buffer;
    // Clearing the buffer also writes that terminator; of the fields, only the two sizes are set
    // afterwards.
    std::memset(Info, 0, SIZE_OF_EFI_FILE_INFO + 2);
    Info->Size = SIZE_OF_EFI_FILE_INFO + 2;
    Info->FileSize = Fs->Content.size();
    *Size = SIZE_OF_EFI_FILE_INFO + 2;
    return EFI_SUCCESS;
  }

  // Gives Root and File the same functions, so they differ only in address. Functions not set here
  // stay null, because the slots start out zeroed.
  OneFileSystem(std::u16string FileName, Bytes Data)
      : Name(std::move(FileName)), Content(std::move(Data)) {
    Volume.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    Volume.Protocol.OpenVolume = OpenVolume;
    Volume.Owner = this;
    for (FileSlot *Slot : {&Root, &File}) {
      Slot->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
      Slot->Protocol.Open = Open;
      Slot->Protocol.Close = Close;
      Slot->Protocol.Read = Read;
      Slot->Protocol.GetInfo = GetInfo;
      Slot->Owner = this;
    }
  }
};

// One row of the test parameters: the suffix of the test name, and the files holding the fixture
// as an application and as a driver.
struct FixtureKind {
  const char *Label;
  const char *App;
  const char *Driver;
};

// Runs each case once per kind of image, on a platform started afresh, and lets a case check that
// it gave back all it allocated.
class ImageServicesTest : public ::testing::TestWithParam<FixtureKind> {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
    Parent = Host::Images::FirmwareImageHandle();
    ASSERT_NE(Parent, nullptr);
    App = ReadFixture(GetParam().App);
    Driver = ReadFixture(GetParam().Driver);
    ASSERT_FALSE(App.empty());
    ASSERT_FALSE(Driver.empty());
    // Taken last, so that what the platform and the firmware handle allocated belongs to the
    // baseline.
    PoolBefore = Host::Memory::Outstanding().size();
  }
  void TearDown() override { Host::ResetPlatform(); }

  // Loads from memory with the firmware image as parent. The handle is returned even when another
  // status is expected: it is null after a refusal, but not after a security violation. Path dies
  // on return, so the image has to keep its own copy of it.
  EFI_HANDLE Load(Bytes &Image, EFI_STATUS Expected = EFI_SUCCESS) {
    Bytes Path = FilePath(u"\\fixture");
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, Dp(Path), Image.data(), Image.size(), &Handle),
              Expected)
        << Host::Images::LastLoadProblem();
    return Handle;
  }
  // Hands the fixture its orders before it starts. The command is a local, which works because
  // SetLoadOptions copies it. The fixture ignores options shorter than a whole FixtureCommand.
  EFI_HANDLE LoadWith(Bytes &Image, FixtureCommand Command) {
    EFI_HANDLE Handle = Load(Image);
    EXPECT_EQ(Host::Images::SetLoadOptions(Handle, &Command, sizeof(Command)), EFI_SUCCESS);
    return Handle;
  }
  // Null when the handle is gone or has no loaded image protocol; the tests use that to tell
  // whether an image was unloaded.
  static EFI_LOADED_IMAGE_PROTOCOL *Info(EFI_HANDLE Handle) {
    EFI_GUID Guid = gEfiLoadedImageProtocolGuid;
    VOID *Interface = nullptr;
    if (EFI_ERROR(Host::Bs::HandleProtocol(Handle, &Guid, &Interface))) {
      return nullptr;
    }
    return (EFI_LOADED_IMAGE_PROTOCOL *)Interface;
  }
  // Compares the number of allocations, not their bytes. It can hold only once the images a test
  // loaded, and the data they handed out, are released.
  bool PoolBackToStart() const { return Host::Memory::Outstanding().size() == PoolBefore; }

  EFI_HANDLE Parent = nullptr;
  Bytes App, Driver;
  size_t PoolBefore = 0;
};

TEST_P(ImageServicesTest, LoadedImageProtocolDescribesTheImage) {
  EFI_HANDLE Image = Load(App);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Info(Image);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->Revision, (UINT32)EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(Loaded->ParentHandle, Parent);
  EXPECT_EQ(Loaded->SystemTable, Host::SystemTable());
  // The image came from memory under a path that names no device.
  EXPECT_EQ(Loaded->DeviceHandle, nullptr);
  EXPECT_EQ(Loaded->LoadOptions, nullptr);
  EXPECT_EQ(Loaded->LoadOptionsSize, 0u);
  EXPECT_NE(Loaded->ImageBase, nullptr);
  EXPECT_GT(Loaded->ImageSize, 0u);
  EXPECT_EQ(Loaded->ImageCodeType, EfiLoaderCode);
  EXPECT_EQ(Loaded->ImageDataType, EfiLoaderData);
  // Rebuilt here, since the path used by Load no longer exists; the comparison includes the end
  // node.
  Bytes Expected = FilePath(u"\\fixture");
  ASSERT_NE(Loaded->FilePath, nullptr);
  EXPECT_EQ(std::memcmp(Loaded->FilePath, Expected.data(), Expected.size()), 0);

  EFI_GUID DevicePathGuid = gEfiLoadedImageDevicePathProtocolGuid;
  VOID *Path = nullptr;
  ASSERT_EQ(Host::Bs::HandleProtocol(Image, &DevicePathGuid, &Path), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Path, Expected.data(), Expected.size()), 0);

  // The memory types follow the subsystem: loader types for the application above, boot services
  // types for a driver.
  EFI_HANDLE DriverImage = Load(Driver);
  EXPECT_EQ(Info(DriverImage)->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(Info(DriverImage)->ImageDataType, EfiBootServicesData);
}

TEST_P(ImageServicesTest, AnApplicationReturnsItsStatusAndIsUnloaded) {
  // Members left out of the braces are zero. The fixture answers Status plus 1000 for each earlier
  // start of the same copy, so a first start returns exactly 7.
  EFI_HANDLE Image = LoadWith(App, {FixtureOp::Return, 0, 7});
  EXPECT_EQ(Host::Images::LoadedImageCount(), 1u);
  EXPECT_EQ(Host::Bs::StartImage(Image, nullptr, nullptr), (EFI_STATUS)7);
  // An application is unloaded as soon as it returns, whatever its status, so its handle no longer
  // answers.
  EXPECT_EQ(Info(Image), nullptr);
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
  EXPECT_TRUE(PoolBackToStart());
}

// Starts two copies loaded side by side. If they shared globals, the second would answer 5 + 1000
// = 1005.
TEST_P(ImageServicesTest, EachLoadHasItsOwnGlobals) {
  EFI_HANDLE First = LoadWith(App, {FixtureOp::Return, 0, 5});
  EFI_HANDLE Second = LoadWith(App, {FixtureOp::Return, 0, 5});
  EXPECT_EQ(Host::Bs::StartImage(First, nullptr, nullptr), (EFI_STATUS)5);
  // A shared copy would have counted the first start.
  EXPECT_EQ(Host::Bs::StartImage(Second, nullptr, nullptr), (EFI_STATUS)5);
}

// The fixture calls Exit from nested frames, each of which adds one to a status returned the
// normal way. EFI_ABORTED arriving unchanged shows that the frames were skipped.
TEST_P(ImageServicesTest, ExitFromDeepInsideReturnsToStartImageWithItsData) {
  EFI_HANDLE Image = LoadWith(App, {FixtureOp::ExitDeep, 0, EFI_ABORTED});
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  EXPECT_EQ(Host::Bs::StartImage(Image, &Size, &Data), EFI_ABORTED);
  ASSERT_NE(Data, nullptr);
  // Three letters and the terminator at two bytes each: 8 bytes.
  EXPECT_EQ(Size, sizeof(kFixtureExitData));
  EXPECT_EQ(std::u16string(Data), kFixtureExitData);
  // Exit data belongs to the caller of StartImage and counts as outstanding until it is freed.
  EXPECT_EQ(Host::Bs::FreePool(Data), EFI_SUCCESS);
  EXPECT_TRUE(PoolBackToStart());

  // Exit data nobody asked for is freed, not leaked.
  Image = LoadWith(App, {FixtureOp::ExitDeep, 0, EFI_SUCCESS});
  EXPECT_EQ(Host::Bs::StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(PoolBackToStart());
}

// The outer image starts the inner one and compares its status with 9. If the inner Exit unwound
// too far, the outer start would return 9 here instead of EFI_SUCCESS.
TEST_P(ImageServicesTest, ANestedExitReturnsToTheInnerStart) {
  EFI_HANDLE Inner = LoadWith(App, {FixtureOp::ExitDeep, 0, (EFI_STATUS)9});
  EFI_HANDLE Outer = LoadWith(App, {FixtureOp::StartOther, 0, (EFI_STATUS)9, 0, Inner});
  EXPECT_EQ(Host::Bs::StartImage(Outer, nullptr, nullptr), EFI_SUCCESS);
  // Both applications have ended, so both are gone.
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
  EXPECT_TRUE(PoolBackToStart());
}

// The fixture exits from an event's notify function running at TPL_CALLBACK. StartImage must bring
// the level back down itself, since the notify function never returns to do so.
TEST_P(ImageServicesTest, AnImageLeavingAtARaisedTplLeavesItsCallerAtItsOwn) {
  EFI_HANDLE Image = LoadWith(App, {FixtureOp::ExitFromNotify, 0, EFI_NO_MEDIA});
  // The fixture would answer EFI_ABORTED had Exit come back to it, and EFI_DEVICE_ERROR had the
  // event not been created.
  EXPECT_EQ(Host::Bs::StartImage(Image, nullptr, nullptr), EFI_NO_MEDIA);
  EXPECT_EQ(Host::Core::CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
  EXPECT_TRUE(PoolBackToStart());
}

TEST_P(ImageServicesTest, ExitStatusesFollowTheImageState) {
  // Started and still loaded, but not the running image.
  EFI_HANDLE Resident = LoadWith(Driver, {FixtureOp::Return, 0, EFI_SUCCESS});
  ASSERT_EQ(Host::Bs::StartImage(Resident, nullptr, nullptr), EFI_SUCCESS);
  // While running, this one calls Exit on the resident driver and returns the status it got.
  EFI_HANDLE Caller = LoadWith(App, {FixtureOp::ExitOther, 0, 0, 0, Resident});
  EXPECT_EQ(Host::Bs::StartImage(Caller, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The same refusal when no image is running at all.
  EXPECT_EQ(Host::Bs::Exit(Resident, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);

  // Loaded but never started: Exit unloads it.
  EFI_HANDLE Idle = Load(App);
  EXPECT_EQ(Host::Bs::Exit(Idle, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Info(Idle), nullptr);

  // The firmware image was never started through StartImage, so there is nothing for Exit to
  // return to.
  EXPECT_EQ(Host::Bs::Exit(Parent, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  // The address of a local variable stands for a pointer that was never a handle.
  int NotAnImage;
  EXPECT_EQ(Host::Bs::Exit(&NotAnImage, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
}

// Refused are an unknown handle, the firmware image, and a driver that has already been started.
TEST_P(ImageServicesTest, StartImageRefusesWhatCannotStart) {
  int NotAnImage;
  EXPECT_EQ(Host::Bs::StartImage(&NotAnImage, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host::Bs::StartImage(Parent, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EFI_HANDLE Resident = LoadWith(Driver, {FixtureOp::Return, 0, EFI_SUCCESS});
  ASSERT_EQ(Host::Bs::StartImage(Resident, nullptr, nullptr), EFI_SUCCESS);
  // The driver is still loaded, so this refusal is due to its state and not to a missing handle.
  EXPECT_EQ(Host::Bs::StartImage(Resident, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// Walks through the ways a driver can end: failing at start, having no Unload function, having one
// that refuses, and having one that agrees.
TEST_P(ImageServicesTest, ADriverStaysUntilItsUnloadAgrees) {
  EFI_HANDLE Failed = LoadWith(Driver, {FixtureOp::Return, 0, EFI_DEVICE_ERROR});
  EXPECT_EQ(Host::Bs::StartImage(Failed, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(Info(Failed), nullptr) << "a driver that failed is unloaded";

  EFI_HANDLE NoUnload = LoadWith(Driver, {FixtureOp::Return, 0, EFI_SUCCESS});
  ASSERT_EQ(Host::Bs::StartImage(NoUnload, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(Info(NoUnload), nullptr);
  // A started driver without an Unload function cannot be removed, and the attempt must leave it
  // in place.
  EXPECT_EQ(Host::Bs::UnloadImage(NoUnload), EFI_UNSUPPORTED);
  EXPECT_NE(Info(NoUnload), nullptr);

  // The last two values are what the entry point returns and what its Unload function will answer
  // later.
  EFI_HANDLE Refuses =
      LoadWith(Driver, {FixtureOp::StayWithUnload, 0, EFI_SUCCESS, EFI_ACCESS_DENIED});
  ASSERT_EQ(Host::Bs::StartImage(Refuses, nullptr, nullptr), EFI_SUCCESS);
  // The Unload function's own status is passed back to the caller, and the driver stays.
  EXPECT_EQ(Host::Bs::UnloadImage(Refuses), EFI_ACCESS_DENIED);
  EXPECT_NE(Info(Refuses), nullptr);

  EFI_HANDLE Agrees = LoadWith(Driver, {FixtureOp::StayWithUnload, 0, EFI_SUCCESS, EFI_SUCCESS});
  ASSERT_EQ(Host::Bs::StartImage(Agrees, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Host::Bs::UnloadImage(Agrees), EFI_SUCCESS);
  EXPECT_EQ(Info(Agrees), nullptr);

  // An image that never started goes without being asked.
  EFI_HANDLE Idle = Load(Driver);
  EXPECT_EQ(Host::Bs::UnloadImage(Idle), EFI_SUCCESS);
  EXPECT_EQ(Info(Idle), nullptr);
  // The handle died with the first unload, so it is now an invalid parameter.
  EXPECT_EQ(Host::Bs::UnloadImage(Idle), EFI_INVALID_PARAMETER);
  // The firmware image is a valid handle but not one that can be unloaded, hence a different
  // status from the line above.
  EXPECT_EQ(Host::Bs::UnloadImage(Parent), EFI_UNSUPPORTED);
}

// The policy's status decides the load: access denied leaves nothing behind, while a security
// violation keeps the image loaded but not startable.
TEST_P(ImageServicesTest, TheSecurityPolicyRefusesOrFlagsALoad) {
  Host::Images::SetSecurityPolicy(
      [](const EFI_DEVICE_PATH_PROTOCOL *, const void *, UINTN) { return EFI_ACCESS_DENIED; });
  EXPECT_EQ(Load(App, EFI_ACCESS_DENIED), nullptr);
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);

  Host::Images::SetSecurityPolicy(
      [](const EFI_DEVICE_PATH_PROTOCOL *, const void *, UINTN) { return EFI_SECURITY_VIOLATION; });
  EFI_HANDLE Image = Load(App, EFI_SECURITY_VIOLATION);
  ASSERT_NE(Image, nullptr) << "a security violation still returns the image";
  EXPECT_NE(Info(Image), nullptr);
  // The refused start does not unload the image, so the test has to do it to get the pool back to
  // its baseline.
  EXPECT_EQ(Host::Bs::StartImage(Image, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Host::Bs::UnloadImage(Image), EFI_SUCCESS);
  EXPECT_TRUE(PoolBackToStart());
}

// Each bad request has its own status, and none may leave an image or an allocation behind.
TEST_P(ImageServicesTest, LoadImageStatusesForBadRequests) {
  Bytes Path = FilePath(u"\\fixture");
  EFI_HANDLE Handle = nullptr;
  // There is nowhere to store the handle.
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, Dp(Path), App.data(), App.size(), nullptr),
            EFI_INVALID_PARAMETER);
  int NotAnImage;
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, &NotAnImage, Dp(Path), App.data(), App.size(), &Handle),
            EFI_INVALID_PARAMETER);
  // Neither a buffer nor a path: there is no source to load from.
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, nullptr, nullptr, 0, &Handle), EFI_NOT_FOUND);

  // Starts with neither the MZ nor the ELF magic, so no loader can claim it.
  Bytes Garbage(600, 0x5A);
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, nullptr, Garbage.data(), Garbage.size(), &Handle),
            EFI_LOAD_ERROR);
  // A 32-bit shared object cannot run in this process.
  Bytes Elf32 = App;
  Elf32.resize(64);
  // The literal is split because E is a hex digit: "\x7fE" would be read as one longer escape.
  std::memcpy(Elf32.data(),
              "\x7f"
              "ELF",
              4);
  // The fifth byte of an ELF file is its class, and 1 means 32-bit.
  Elf32[4] = 1;
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, nullptr, Elf32.data(), Elf32.size(), &Handle),
            EFI_UNSUPPORTED);
  // Holds the magic and nothing more, not even the class byte, so it is malformed rather than
  // unsupported.
  Bytes TruncatedElf(App.begin(), App.begin() + 4);
  std::memcpy(TruncatedElf.data(),
              "\x7f"
              "ELF",
              4);
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, nullptr, TruncatedElf.data(), TruncatedElf.size(),
                                &Handle),
            EFI_LOAD_ERROR);
  EXPECT_EQ(Host::Images::LoadedImageCount(), 0u);
  EXPECT_TRUE(PoolBackToStart());
}

// With no source buffer, LoadImage has to find the device by its path, open the volume and read
// the file itself.
TEST_P(ImageServicesTest, LoadsAFileNamedByADevicePath) {
  // The single name that the two file nodes below must produce when joined with a separator.
  OneFileSystem Fs(u"\\efi\\fixture.efi", App);
  Bytes FsPath;
  AppendNode(FsPath, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, &kVendorGuid, sizeof(kVendorGuid));
  AppendEnd(FsPath);
  EFI_HANDLE Device = nullptr;
  EFI_GUID FsGuid = gEfiSimpleFileSystemProtocolGuid;
  EFI_GUID DpGuid = gEfiDevicePathProtocolGuid;
  // Device starts as null, so this call creates the handle and the next one adds the device path
  // to it. The loader needs both on the same handle.
  ASSERT_EQ(Host::Bs::InstallProtocolInterface(&Device, &FsGuid, EFI_NATIVE_INTERFACE,
                                               &Fs.Volume.Protocol),
            EFI_SUCCESS);
  ASSERT_EQ(
      Host::Bs::InstallProtocolInterface(&Device, &DpGuid, EFI_NATIVE_INTERFACE, FsPath.data()),
      EFI_SUCCESS);

  // Two file-path nodes join into one name.
  Bytes Full;
  AppendNode(Full, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, &kVendorGuid, sizeof(kVendorGuid));
  AppendFile(Full, u"\\efi");
  AppendFile(Full, u"fixture.efi");
  AppendEnd(Full);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(Host::Bs::LoadImage(FALSE, Parent, Dp(Full), nullptr, 0, &Image), EFI_SUCCESS)
      << Host::Images::LastLoadProblem();
  EXPECT_EQ(Fs.OpenFiles, 0) << "every handle the loader opened is closed";
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Info(Image);
  ASSERT_NE(Loaded, nullptr);
  // Unlike a load from memory, this one knows which device it came from.
  EXPECT_EQ(Loaded->DeviceHandle, Device);
  // 4 + 16 = 20 bytes to skip; what remains is the two file nodes and the end node.
  size_t VendorNode = 4 + sizeof(kVendorGuid);
  EXPECT_EQ(std::memcmp(Loaded->FilePath, Full.data() + VendorNode, Full.size() - VendorNode), 0)
      << "FilePath is the part after the device";
  FixtureCommand Command = {FixtureOp::Return, 0, 3};
  Host::Images::SetLoadOptions(Image, &Command, sizeof(Command));
  EXPECT_EQ(Host::Bs::StartImage(Image, nullptr, nullptr), (EFI_STATUS)3);

  Bytes Missing;
  AppendNode(Missing, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, &kVendorGuid, sizeof(kVendorGuid));
  AppendFile(Missing, u"\\efi\\other.efi");
  AppendEnd(Missing);
  // The device is found but its Open refuses the name.
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, Dp(Missing), nullptr, 0, &Image), EFI_NOT_FOUND);
  // The name is right, but the path has no device part that would lead to the file system.
  Bytes Elsewhere = FilePath(u"\\efi\\fixture.efi");
  EXPECT_EQ(Host::Bs::LoadImage(FALSE, Parent, Dp(Elsewhere), nullptr, 0, &Image), EFI_NOT_FOUND);
  // Failed loads have to close what they opened too, including the volume's root.
  EXPECT_EQ(Fs.OpenFiles, 0);
}

// Records that name the image as the agent must go with it, or the parent's protocol would list a
// handle that no longer exists.
TEST_P(ImageServicesTest, UnloadingClosesWhatTheImageOpened) {
  EFI_HANDLE Image = Load(App);
  EFI_GUID Guid = gEfiLoadedImageProtocolGuid;
  VOID *Interface = nullptr;
  ASSERT_EQ(Host::Bs::OpenProtocol(Parent, &Guid, &Interface, Image, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // A record whose controller has gone since must go as well.
  EFI_HANDLE Gone = nullptr;
  // Installing any protocol on a null handle creates one; the null interface is enough, as nobody
  // calls it.
  ASSERT_EQ(Host::Bs::InstallProtocolInterface(&Gone, (EFI_GUID *)&kVendorGuid,
                                               EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Host::Bs::OpenProtocol(Parent, &Guid, &Interface, Image, Gone,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // Removing its only protocol makes the handle disappear while the open record still names it.
  ASSERT_EQ(Host::Bs::UninstallProtocolInterface(Gone, (EFI_GUID *)&kVendorGuid, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Host::Bs::UnloadImage(Image), EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Host::Bs::OpenProtocolInformation(Parent, &Guid, &Entries, &Count), EFI_SUCCESS);
  // Other agents may have records here, so the test looks for this one image rather than for an
  // empty list.
  for (UINTN I = 0; I < Count; I++) {
    EXPECT_NE(Entries[I].AgentHandle, Image);
  }
  // The list is pool memory owned by the caller and has to be freed before the pool is compared.
  if (Entries != nullptr) {
    Host::Bs::FreePool(Entries);
  }
  EXPECT_TRUE(PoolBackToStart());
}

TEST_P(ImageServicesTest, UnloadingTakesTheImageProtocolsFromWhoeverHoldsThem) {
  EFI_HANDLE Image = Load(App);
  EFI_GUID Guid = gEfiLoadedImageProtocolGuid;
  VOID *Interface = nullptr;
  // An exclusive holder would otherwise make the uninstall fail and leave
  // the protocol pointing at the freed image record.
  ASSERT_EQ(Host::Bs::OpenProtocol(Image, &Guid, &Interface, Parent, nullptr,
                                   EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  ASSERT_EQ(Host::Bs::UnloadImage(Image), EFI_SUCCESS);
  // The handle itself must vanish, which it can do only once its last protocol is uninstalled.
  EXPECT_FALSE(Host::Core::IsHandle(Image));
  EXPECT_EQ(Info(Image), nullptr);
  EXPECT_TRUE(PoolBackToStart());
}

TEST_P(ImageServicesTest, LoadOptionsAreCopiedAndFreedWithTheImage) {
  EFI_HANDLE Image = Load(App);
  char16_t Text[] = u"fixture one";
  ASSERT_EQ(Host::Images::SetLoadOptions(Image, Text, sizeof(Text)), EFI_SUCCESS);
  // Changes the caller's buffer after the call; the image must still show the old text.
  Text[0] = u'X';
  EXPECT_EQ(std::u16string((const char16_t *)Info(Image)->LoadOptions), u"fixture one");
  EXPECT_EQ(Info(Image)->LoadOptionsSize, sizeof(Text));
  // Setting options a second time replaces the first copy. The pool check at the end fails if
  // either copy is left over.
  ASSERT_EQ(Host::Images::SetLoadOptions(Image, Text, sizeof(Text)), EFI_SUCCESS);
  EXPECT_EQ(Host::Bs::UnloadImage(Image), EFI_SUCCESS);
  EXPECT_TRUE(PoolBackToStart());
}

// Every TEST_P above runs for both rows, and the label ends the test's name, as in
// LoadOptionsAreCopiedAndFreedWithTheImage/Pe.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageServicesTest,
    ::testing::Values(FixtureKind{"Host", "ImageHostFixtureApp.so", "ImageHostFixtureDriver.so"},
                      FixtureKind{"Pe", "FixtureX64.efi", "FixtureX64Driver.efi"}),
    [](const auto &Info) { return std::string(Info.param.Label); });

// For cases about the platform itself, which do not depend on the kind of image and so run once.
class ImagePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::ResetPlatform();
    Host::StartPlatform();
  }
  void TearDown() override { Host::ResetPlatform(); }
};

// A global, because the notify function is registered without a context. The test has to clear it
// first.
bool gGroupNotified;
VOID EFIAPI NoteGroup(EFI_EVENT, VOID *) { gGroupNotified = true; }

// The first call passes no buffer and learns the size, the second fetches the map and its key. The
// key is good only until the map changes, so use it at once.
UINTN CurrentMapKey() {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  Host::Bs::GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // UINT64 elements keep the descriptors aligned, and the 64 extra ones give 512 bytes of room in
  // case the map grows between the calls.
  std::vector<UINT64> Map(Size / 8 + 64);
  Size = Map.size() * 8;
  EXPECT_EQ(Host::Bs::GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data(), &Key,
                                   &DescriptorSize, &Version),
            EFI_SUCCESS);
  return Key;
}

TEST_F(ImagePlatformTest, ExitBootServicesDisarmsTheWatchdog) {
  // Virtual time lets the test pass the timeout without waiting for it.
  Host::Clock::SetVirtual(true);
  // Fetched before the map key, because creating the handle may allocate and make a key taken
  // earlier stale.
  EFI_HANDLE Firmware = Host::Images::FirmwareImageHandle();
  ASSERT_EQ(Host::Bs::SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  // A failure here would leave the watchdog armed and make the check below meaningless. That check
  // runs in a child process, so a reset cannot end the test run.
  ASSERT_EQ(Host::Bs::ExitBootServices(Firmware, CurrentMapKey()), EFI_SUCCESS);
  // An armed watchdog would end the run with a reset exit code.
  EXPECT_EXIT(
      {
        Host::Clock::Advance(60ULL * 1000 * 1000 * 1000);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ImagePlatformTest, ExitBootServicesChecksTheMapKeyAndSignalsTheGroup) {
  gGroupNotified = false;
  // An event created in this group is signalled by ExitBootServices, which is how the test sees
  // that the call went through.
  EFI_GUID Group = gEfiEventExitBootServicesGuid;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(
      Host::Bs::CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteGroup, nullptr, &Group, &Event),
      EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // Asking with size zero is the normal way to learn how large the buffer must be.
  ASSERT_EQ(Host::Bs::GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version),
            EFI_BUFFER_TOO_SMALL);
  std::vector<UINT64> Map(Size / 8 + 64);
  Size = Map.size() * 8;
  ASSERT_EQ(Host::Bs::GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data(), &Key,
                                   &DescriptorSize, &Version),
            EFI_SUCCESS);
  EFI_HANDLE Firmware = Host::Images::FirmwareImageHandle();
  // Making the firmware handle may have allocated: take the key again.
  Size = Map.size() * 8;
  ASSERT_EQ(Host::Bs::GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.data(), &Key,
                                   &DescriptorSize, &Version),
            EFI_SUCCESS);
  // A wrong key must fail before anything is signalled, and must leave the platform able to accept
  // the right key next.
  EXPECT_EQ(Host::Bs::ExitBootServices(Firmware, Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(gGroupNotified);
  EXPECT_EQ(Host::Bs::ExitBootServices(Firmware, Key), EFI_SUCCESS);
  EXPECT_TRUE(gGroupNotified);
}

TEST_F(ImagePlatformTest, TheFirmwareImageIsTheRunnersParent) {
  EFI_HANDLE Firmware = Host::Images::FirmwareImageHandle();
  ASSERT_NE(Firmware, nullptr);
  // Asking again returns the same handle and does not create a second image.
  EXPECT_EQ(Host::Images::FirmwareImageHandle(), Firmware);
  EFI_GUID Guid = gEfiLoadedImageProtocolGuid;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Host::Bs::HandleProtocol(Firmware, &Guid, (VOID **)&Loaded), EFI_SUCCESS);
  // The firmware image is the root of the tree and has no parent.
  EXPECT_EQ(Loaded->ParentHandle, nullptr);
  EXPECT_EQ(Loaded->SystemTable, Host::SystemTable());
  EXPECT_NE(Loaded->ImageBase, nullptr);
  // The firmware image is the agent of HandleProtocol's open records.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Host::Bs::OpenProtocolInformation(Firmware, &Guid, &Entries, &Count), EFI_SUCCESS);
  // The HandleProtocol call above left exactly one record.
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Entries[0].AgentHandle, Firmware);
  EXPECT_EQ(Entries[0].Attributes, (UINT32)EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
  Host::Bs::FreePool(Entries);

  std::string Path = std::string(IMAGE_FIXTURE_DIR) + "/FixtureX64.efi";
  EFI_HANDLE Image = nullptr;
  // Takes a path on the host instead of a parent and a device path; the parent defaults to the
  // firmware image.
  ASSERT_EQ(Host::Images::LoadFromFile(Path, &Image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Child = nullptr;
  ASSERT_EQ(Host::Bs::HandleProtocol(Image, &Guid, (VOID **)&Child), EFI_SUCCESS);
  EXPECT_EQ(Child->ParentHandle, Firmware);
  // Only the file's own name is kept, with a backslash in front; the host directory is dropped.
  Bytes Expected = FilePath(u"\\FixtureX64.efi");
  EXPECT_EQ(std::memcmp(Child->FilePath, Expected.data(), Expected.size()), 0);

  // A missing host file has its own status, and the problem text must say something for the runner
  // to show.
  EXPECT_EQ(Host::Images::LoadFromFile("/nonexistent/image.efi", &Image), EFI_NOT_FOUND);
  EXPECT_FALSE(Host::Images::LastLoadProblem().empty());
}

}  // namespace
