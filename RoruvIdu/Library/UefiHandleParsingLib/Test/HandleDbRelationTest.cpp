// Driver-model relations and driver names over the bus-driver fixture.
#include "HandleDbFixture.h"

#include <Host/Machine.h>

#include <map>

namespace {

using namespace HandleDbTest;

// Names a fixture handle without holding its value; Of() looks the value up when it is needed, and
// None becomes a NULL argument.
enum class Who { None, C, B, D, E, A, Child1, Child2 };

// Adds two helpers to the fixture: Of() turns a symbolic name into a handle, and Masks() runs one
// relation query and returns its result keyed by handle.
class HandleRelations : public HandleDbFixture {
 protected:
  EFI_HANDLE Of(Who W) const {
    // There is no default label, so a compiler can warn when an enumerator is added without a case
    // here.
    switch (W) {
      case Who::C: return C;
      case Who::B: return B.Handle();
      case Who::D: return D.Handle();
      case Who::E: return E;
      case Who::A: return A;
      case Who::Child1: return Child1();
      case Who::Child2: return Child2();
      case Who::None: break;
    }
    return nullptr;
  }

  // The masks of one query, by handle.
  std::map<EFI_HANDLE, UINT64> Masks(Who Driver, Who Controller) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    UINT64 *Bits = nullptr;
    std::map<EFI_HANDLE, UINT64> Out;
    // The query fills two parallel arrays: Bits[I] is the mask of Handles[I].
    EXPECT_EQ(HandleDbRelationTypes(Of(Driver), Of(Controller), &Count, &Handles, &Bits), EFI_SUCCESS);
    for (UINTN I = 0; I < Count; I++) {
      Out[Handles[I]] = Bits[I];
    }
    // Unrelated handles are reported too, with mask 0. Reading a missing key from the map also
    // yields 0, so this count is needed to notice handles left out of the answer.
    EXPECT_EQ(Count, HandlesNow().size());
    // Both arrays are pool blocks of their own and belong to the caller.
    gBS->FreePool(Handles);
    gBS->FreePool(Bits);
    return Out;
  }
};

// These three masks hold the bits a driver handle shows whatever is asked about; the tests add the
// relation bits that depend on the query.
constexpr UINT64 kDriverImage = RelationImage | RelationDriverBinding;
constexpr UINT64 kBusSelf = kDriverImage | RelationComponentName;
constexpr UINT64 kDeviceSelf = kDriverImage | RelationComponentName | RelationDriverDiagnostics;

TEST_F(HandleRelations, MasksTowardsTheBusController) {
  auto M = Masks(Who::None, Who::C);
  EXPECT_EQ(M[C], RelationController | RelationDevice);
  // Both relation bits are expected together: the bus driver bit comes on top of the device driver
  // bit and does not replace it.
  EXPECT_EQ(M[B.Handle()], kBusSelf | RelationDeviceDriver | RelationBusDriver);
  EXPECT_EQ(M[Child1()], RelationChildController | RelationDevice);
  EXPECT_EQ(M[Child2()], RelationChildController | RelationDevice);
  // The device driver works on the children, not on C; the consumer only
  // looked at a child.
  EXPECT_EQ(M[D.Handle()], kDeviceSelf);
  EXPECT_EQ(M[A], RelationImage);
  EXPECT_EQ(M[E], 0u);
}

TEST_F(HandleRelations, MasksTowardsEachDriver) {
  auto Bus = Masks(Who::B, Who::None);
  // Asking by driver gives the same masks for C and the children as asking by controller C did
  // above.
  EXPECT_EQ(Bus[C], RelationController | RelationDevice);
  EXPECT_EQ(Bus[B.Handle()], kBusSelf | RelationDeviceDriver | RelationBusDriver);
  EXPECT_EQ(Bus[Child1()], RelationChildController | RelationDevice);
  EXPECT_EQ(Bus[E], 0u);

  auto Device = Masks(Who::D, Who::None);
  EXPECT_EQ(Device[D.Handle()], kDeviceSelf | RelationDeviceDriver);
  for (EFI_HANDLE H : {E, Child1(), Child2()}) {
    EXPECT_EQ(Device[H], RelationController | RelationDevice);
  }
  // A driver query reports what that driver manages; the parent of a managed child gets no bit
  // from it.
  EXPECT_EQ(Device[C], 0u);
  EXPECT_EQ(Device[A], RelationImage);
}

TEST_F(HandleRelations, MasksTowardsAChild) {
  auto M = Masks(Who::None, Who::Child1);
  // Roles are relative to the controller asked about: Child1 was a child controller in the query
  // for C and is the controller here, while C turns into the parent.
  EXPECT_EQ(M[Child1()], RelationController | RelationDevice);
  EXPECT_EQ(M[C], RelationParentController | RelationDevice);
  EXPECT_EQ(M[D.Handle()], kDeviceSelf | RelationDeviceDriver);
  // Neither the bus driver nor the consumer drives the child.
  EXPECT_EQ(M[B.Handle()], kBusSelf);
  EXPECT_EQ(M[A], RelationImage);
  // A sibling under the same parent counts as unrelated.
  EXPECT_EQ(M[Child2()], 0u);
}

struct RelatedCase {
  const char *What;
  Who Driver;
  Who Controller;
  // A handle must have all of these bits, not just one. For Child2 with RelationDriverBinding |
  // RelationDeviceDriver, B has the binding bit but not the driver bit, so only D is listed.
  UINT64 Mask;
  EFI_STATUS Status;
  std::vector<Who> Expected;  // in handle order
};

TEST_F(HandleRelations, RelatedHandles) {
  const RelatedCase Cases[] = {
      {"children of the bus driver", Who::B, Who::None, RelationChildController, EFI_SUCCESS,
       {Who::Child1, Who::Child2}},
      {"drivers of the bus controller", Who::None, Who::C, RelationDeviceDriver, EFI_SUCCESS, {Who::B}},
      {"bus drivers of the controller", Who::None, Who::C, RelationBusDriver, EFI_SUCCESS, {Who::B}},
      {"parent of a child", Who::None, Who::Child1, RelationParentController, EFI_SUCCESS, {Who::C}},
      {"controllers of a driver with several", Who::D, Who::None, RelationController | RelationDevice, EFI_SUCCESS,
       {Who::E, Who::Child1, Who::Child2}},
      {"drivers of a child, not its consumer", Who::None, Who::Child2, RelationDriverBinding | RelationDeviceDriver,
       EFI_SUCCESS, {Who::D}},
      {"children a driver made from its controller", Who::B, Who::C, RelationChildController | RelationDevice,
       EFI_SUCCESS, {Who::Child1, Who::Child2}},
      {"a device driver makes no children", Who::D, Who::Child1, RelationChildController, EFI_NOT_FOUND, {}},
      {"a controller without parent", Who::None, Who::E, RelationParentController, EFI_NOT_FOUND, {}},
      {"protocol bits need no relation", Who::None, Who::E, RelationDriverDiagnostics, EFI_SUCCESS, {Who::D}},
      {"children need a driver", Who::None, Who::Child1, RelationChildController, EFI_INVALID_PARAMETER, {}},
  };
  for (const RelatedCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Both outputs start with wrong values, so a call that returns an error without setting them
    // to 0 and NULL is noticed.
    UINTN Count = 99;
    EFI_HANDLE *Buffer = (EFI_HANDLE *)&Count;
    EXPECT_EQ(HandleDbRelatedHandles(Of(Case.Driver), Of(Case.Controller), Case.Mask, &Count, &Buffer), Case.Status);
    std::vector<EFI_HANDLE> Expected;
    for (Who W : Case.Expected) {
      Expected.push_back(Of(W));
    }
    EXPECT_EQ(Count, Expected.size());
    if (Expected.empty()) {
      EXPECT_EQ(Buffer, nullptr);
    } else {
      // The block has one entry more than the count, for the NULL terminator: two children take
      // three entries, or 24 bytes with 8-byte handles.
      EXPECT_EQ(PoolBlockSize(Buffer), (Expected.size() + 1) * sizeof(EFI_HANDLE));
    }
    EXPECT_EQ(TakeList(Buffer), Expected);
    // Counting alone gives the same number.
    UINTN CountOnly = 99;
    // Without a buffer the status must stay the same as well, including EFI_NOT_FOUND for an empty
    // result.
    EXPECT_EQ(HandleDbRelatedHandles(Of(Case.Driver), Of(Case.Controller), Case.Mask, &CountOnly, nullptr),
              Case.Status);
    EXPECT_EQ(CountOnly, Expected.size());
  }
  // Asking for children without a driver is refused above, yet raises no assertion, unlike a query
  // that names neither driver nor controller.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
}

TEST_F(HandleRelations, QueriesNamingNothingAreRefused) {
  // Starts above zero so that the reset to 0 by the refused call can be seen.
  UINTN Count = 7;
  EFI_HANDLE *Buffer = nullptr;
  UINT64 *Bits = nullptr;
  EXPECT_EQ(HandleDbRelatedHandles(nullptr, nullptr, RelationDevice, &Count, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(HandleDbRelationTypes(nullptr, nullptr, &Count, &Buffer, &Bits), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Bits, nullptr);
  // One assertion from each of the two calls that named neither handle. The calls below come after
  // this count, so it says nothing about them.
  EXPECT_EQ(Host::Machine::Assertions().size(), 2u);
  EXPECT_EQ(HandleDbRelatedHandles(B.Handle(), nullptr, RelationDevice, nullptr, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandleDbRelationTypes(B.Handle(), nullptr, &Count, nullptr, &Bits), EFI_INVALID_PARAMETER);
}

TEST_F(HandleRelations, ChildControllers) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(HandleDbChildControllers(C, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(TakeList(Buffer), (std::vector<EFI_HANDLE>{Child1(), Child2()}));
  EXPECT_EQ(HandleDbChildControllers(C, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);

  // A controller with a driver that made nothing, and one with no driver.
  Buffer = (EFI_HANDLE *)&Count;
  // A managed controller without children is a success with count 0 and no buffer, so a caller has
  // to look at the count and not only at the status.
  EXPECT_EQ(HandleDbChildControllers(Child1(), &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(HandleDbChildControllers(A, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(HandleDbChildControllers(nullptr, &Count, &Buffer), EFI_INVALID_PARAMETER);
}

TEST_F(HandleRelations, GoneChildrenAreNotReported) {
  ASSERT_EQ(gBS->CloseProtocol(Child1(), &kChildIo, A, nullptr), EFI_SUCCESS);
  ASSERT_EQ(gBS->DisconnectController(C, nullptr, nullptr), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EXPECT_EQ(HandleDbRelatedHandles(B.Handle(), nullptr, RelationChildController, &Count, &Buffer), EFI_NOT_FOUND);
  // The disconnect also took the driver off C, so the answer is EFI_NOT_FOUND and not success with
  // an empty list.
  EXPECT_EQ(HandleDbChildControllers(C, &Count, &Buffer), EFI_NOT_FOUND);
  UINTN Managed = 0;
  ASSERT_EQ(HandleDbRelatedHandles(D.Handle(), nullptr, RelationController, &Managed, &Buffer), EFI_SUCCESS);
  // Before the disconnect this query gave E and both children; only the handle that still exists
  // remains.
  EXPECT_EQ(TakeList(Buffer), (std::vector<EFI_HANDLE>{E}));
}

// Under memory pressure an answer is either whole or an error: never a
// list with relations silently missing. Every allocation of one query is
// made to fail in turn.
TEST_F(HandleRelations, OutOfMemoryNeverGivesAPartialAnswer) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  // One undisturbed call is measured first; the difference of the two counter readings is the
  // number of rounds the loop needs.
  const UINT64 Before = Host::Memory::AllocationCount();
  ASSERT_EQ(HandleDbChildControllers(C, &Count, &Buffer), EFI_SUCCESS);
  const UINT64 Allocations = Host::Memory::AllocationCount() - Before;
  const std::vector<EFI_HANDLE> Whole = TakeList(Buffer);
  ASSERT_EQ(Whole, (std::vector<EFI_HANDLE>{Child1(), Child2()}));
  // Guards the loop below: with a count near zero it would pass while testing almost nothing.
  ASSERT_GT(Allocations, 10u);
  for (UINT64 Nth = 1; Nth <= Allocations; Nth++) {
    SCOPED_TRACE(Nth);
    // Round Nth breaks the Nth allocation of the call. This relies on repeated calls allocating as
    // often as the measured one; with fewer, the last rounds would never reach their failure and
    // would return success.
    Host::Memory::FailAllocation(Nth);
    EXPECT_EQ(HandleDbChildControllers(C, &Count, &Buffer), EFI_OUT_OF_RESOURCES);
    Host::Memory::FailAllocation(0);
    // Buffer and Count still hold the results of the measured call when the loop begins, so the
    // first round shows that a failing call clears them.
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Count, 0u);
  }
}

// ---------------------------------------------------------------------------
// Driver names and languages
// ---------------------------------------------------------------------------
class DriverNames : public HandleDbFixture {
 protected:
  // Stores exactly the bytes given and adds no terminator; callers that want one append it. The
  // ASSERT leaves only this helper, not the calling test.
  static void SetLanguageVariable(const char16_t *Name, const std::string &Bytes) {
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name, (EFI_GUID *)&gEfiGlobalVariableGuid,
                               EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Bytes.size(),
                               (VOID *)Bytes.data()),
              EFI_SUCCESS);
  }
  // Copies the name and does not free the returned pointer; NULL is shown as "(none)" so that it
  // can be compared like any other name.
  static std::u16string NameOf(EFI_HANDLE Driver, const char *Language) {
    CHAR16 *Name = HandleDbDriverName(Driver, Language);
    return Name != nullptr ? std::u16string(Name) : std::u16string(u"(none)");
  }
};

TEST_F(DriverNames, ComponentName2InTheBestTag) {
  // The caller's language is tried first, then PlatformLang, then the driver's first tag. "fr-CA"
  // matches nothing as a whole, is cut to "fr", and that is a prefix of "fr-FR". "de-DE" fails
  // even as "de", so PlatformLang decides.
  struct {
    const char *Language;
    const char *PlatformLang;  // NULL: not set
    const char16_t *Name;
    const char *Asked;
  } Cases[] = {
      {nullptr, nullptr, u"Bus Driver", "en-US"},     // the driver's first tag
      {"fr", nullptr, u"Pilote de bus", "fr-FR"},     // a prefix finds the tag
      {"fr-CA", nullptr, u"Pilote de bus", "fr-FR"},  // shortened at its last '-'
      {nullptr, "fr-FR", u"Pilote de bus", "fr-FR"},  // the platform's language
      {"en-US", "fr-FR", u"Bus Driver", "en-US"},     // the caller's comes first
      {"de-DE", "fr-FR", u"Pilote de bus", "fr-FR"},
      {"eng", nullptr, u"Bus Driver", "en-US"},       // not a tag of this list
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Language != nullptr ? Case.Language : "(null)");
    if (Case.PlatformLang != nullptr) {
      SetLanguageVariable(u"PlatformLang", std::string(Case.PlatformLang) + '\0');
    } else {
      // Writing zero bytes deletes the variable, so a value set by an earlier row does not leak
      // into this one. The status is ignored because the variable may not exist.
      gRT->SetVariable((CHAR16 *)u"PlatformLang", (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, nullptr);
    }
    EXPECT_EQ(NameOf(B.Handle(), Case.Language), Case.Name);
    // The driver is handed a tag from its own list, not the caller's text: asked for "fr", it sees
    // "fr-FR".
    EXPECT_EQ(B.LastLanguage, Case.Asked);
  }
}

// The older protocol follows the same order with the variable Lang, but compares three-letter
// codes. "en-US" is none, so Lang decides in that row; "deu" is not offered, so the first code is
// used.
TEST_F(DriverNames, ComponentNameInAnIso639Code) {
  struct {
    const char *Language;
    const char *Lang;  // NULL: not set
    const char16_t *Name;
  } Cases[] = {
      {nullptr, nullptr, u"Device Driver"},
      {"fra", nullptr, u"Pilote de peripherique"},
      {nullptr, "fra", u"Pilote de peripherique"},
      {"en-US", "fra", u"Pilote de peripherique"},  // a tag is no code
      {"deu", nullptr, u"Device Driver"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Language != nullptr ? Case.Language : "(null)");
    if (Case.Lang != nullptr) {
      SetLanguageVariable(u"Lang", std::string(Case.Lang) + '\0');
    } else {
      gRT->SetVariable((CHAR16 *)u"Lang", (EFI_GUID *)&gEfiGlobalVariableGuid, 0, 0, nullptr);
    }
    EXPECT_EQ(NameOf(D.Handle(), Case.Language), Case.Name);
    // One three-letter code, never the whole run of codes.
    EXPECT_EQ(D.LastLanguage.size(), 3u);
  }
}

TEST_F(DriverNames, FallsBackToComponentNameAndThenToNothing) {
  // A version 2 instance that knows no name gives way to version 1.
  static std::string Languages = "en-US";
  // Tied to B, so calls through this instance look in B's name table and leave their trace in
  // B.LastLanguage.
  NameInstance Silent{{FixtureDriverName, FixtureControllerName, (CHAR8 *)Languages.c_str()}, &B};
  ASSERT_EQ(gBS->InstallProtocolInterface(&DHandle, (EFI_GUID *)&gEfiComponentName2ProtocolGuid,
                                          EFI_NATIVE_INTERFACE, &Silent),
            EFI_SUCCESS);
  // With the table empty, the version 2 instance is asked but has no name to give.
  B.NameTable.clear();
  EXPECT_EQ(NameOf(D.Handle(), nullptr), u"Device Driver");
  // Shows that version 2 really was asked before version 1 supplied the name.
  EXPECT_EQ(B.LastLanguage, "en-US");
  // Silent lives on this function's stack, so it has to leave the handle database before the test
  // returns.
  ASSERT_EQ(gBS->UninstallProtocolInterface(DHandle, (EFI_GUID *)&gEfiComponentName2ProtocolGuid, &Silent),
            EFI_SUCCESS);

  EXPECT_EQ(NameOf(C, nullptr), u"(none)");
  EXPECT_EQ(NameOf(nullptr, nullptr), u"(none)");
  // A driver that lists no language is not asked.
  B.SupportedLanguages.clear();
  // The pointer is taken again because changing a std::string may invalidate an earlier c_str().
  B.Names.Protocol.SupportedLanguages = (CHAR8 *)B.SupportedLanguages.c_str();
  B.LastLanguage = "untouched";
  EXPECT_EQ(NameOf(B.Handle(), "en-US"), u"(none)");
  // The name table is already empty, so "(none)" alone would prove little; the unchanged marker
  // shows that the driver was not called.
  EXPECT_EQ(B.LastLanguage, "untouched");
}

TEST_F(DriverNames, UnterminatedLanguageVariableIsReadWithinItsSize) {
  // Written without its terminator by someone else; read as "fr-FR".
  SetLanguageVariable(u"PlatformLang", "fr-FR");
  // Without a caller language the variable decides. Had its five bytes not been usable, the first
  // tag "en-US" would be the expected fallback.
  CHAR8 *Best = HandleDbPickLanguage("en-US;fr-FR", nullptr);
  ASSERT_NE(Best, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(Best), "fr-FR");
  // The picked language is a new pool string that the caller frees.
  gBS->FreePool(Best);

  SetLanguageVariable(u"Lang", "fr");
  // The list is a run of three-letter codes without separators, here "eng" and "fra"; the two
  // bytes "fr" are enough to select the second.
  Best = HandleDbPickIso639Language("engfra", nullptr);
  ASSERT_NE(Best, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(Best), "fra");  // one code, not the run
  gBS->FreePool(Best);

  // With no list, or an empty one, there is nothing to pick, so the caller's language is not
  // handed back in its place.
  EXPECT_EQ(HandleDbPickLanguage(nullptr, "en-US"), nullptr);
  EXPECT_EQ(HandleDbPickLanguage("", "en-US"), nullptr);
}

}  // namespace
