// Section search: instances across encapsulations, in-place GUID-defined
// data, extraction handlers and the cache, bounds, and the a-priori list.
#include <gtest/gtest.h>

#include <Host/Machine.h>
#include <Host/Platform.h>

#include <iterator>
#include <map>
#include <string>

#include "FvBuilder.h"

using namespace FvTest;

namespace {

// Exercises the section search on hand-built streams, first directly and then through files in a
// volume. A search carries an optional cache, an optional extraction handler and that handler's
// context; the fake handler here unwraps compression sections and declines the rest. Found data
// may point into the stream or into the handler's outputs, so both must outlive the check.
// Sections are told apart by their first data byte, which is what the lookup helper hands back.
// Tests that expect assertions, or their absence, first switch the host to recording them and
// returning.
const EFI_GUID Signed = MakeGuid(0x51);

// Stands in for the extraction PPIs: a compression section's "compressed"
// payload after its 9-byte header is the plain section stream.
struct Extractor {
  int Calls = 0;
  UINT32 Status = 0;
  bool Fail = false;
  // Keyed by section address. Map nodes stay put when others are added, so output handed out for
  // one section remains valid while another is decoded.
  std::map<const void *, Bytes> Outputs;

  static EFI_STATUS Extract(VOID *Context, const EFI_COMMON_SECTION_HEADER *Section, VOID **Output, UINTN *OutputSize,
                            UINT32 *AuthenticationStatus) {
    auto *Self = static_cast<Extractor *>(Context);
    // Declining GUID-defined sections leaves them to the search's own in-place reading, which the
    // nesting test depends on.
    if (Section->Type != EFI_SECTION_COMPRESSION) {
      return EFI_NOT_FOUND;
    }
    Self->Calls++;
    if (Self->Fail) {
      return EFI_DEVICE_ERROR;
    }
    uint32_t Size = Section->Size[0] | (Section->Size[1] << 8) | (Section->Size[2] << 16);
    const uint8_t *Begin = reinterpret_cast<const uint8_t *>(Section) + 9;
    Bytes &Out = Self->Outputs[Section];
    // A one-byte raw section inside makes Size 9 + 5 = 14, and the output is the 5 bytes from
    // offset 9 on.
    Out.assign(Begin, reinterpret_cast<const uint8_t *>(Section) + Size);
    *Output = Out.data();
    *OutputSize = Out.size();
    *AuthenticationStatus = Self->Status;
    return EFI_SUCCESS;
  }
};

Bytes Compressed(const Bytes &Inner) {
  // These five bytes and the 4-byte section header make up the 9 that Extract skips. The type byte
  // names a compression although the payload is plain; Extract does not read it.
  Bytes Data = {0, 0, 0, 0, EFI_STANDARD_COMPRESSION};
  Append(Data, Inner.data(), Inner.size());
  return Section(EFI_SECTION_COMPRESSION, Data);
}

struct Found {
  EFI_STATUS Status;
  Bytes Data;
  UINT32 Auth;
};

Found Find(const PEI_FV_SECTION_SEARCH &Search, const Bytes &Stream, uint8_t Type, UINTN Instance,
           BOOLEAN Ffs3 = TRUE) {
  // The counter is 1 for the first match, so the zero-based Instance is raised by one.
  UINTN Counter = Instance + 1;
  VOID *Out = nullptr;
  // No test expects this value, so a status left unwritten shows up wherever Auth is compared.
  UINT32 Auth = 0xDEAD;
  EFI_STATUS Status = SearchSectionTree(&Search, Type, &Counter, Stream.data(), Stream.size(), &Out, &Auth, Ffs3);
  Found F{Status, {}, Auth};
  if (Status == EFI_SUCCESS) {
    // The first data byte of every test section tells it apart.
    F.Data.push_back(*static_cast<uint8_t *>(Out));
  } else {
    EXPECT_EQ(Out, nullptr);
  }
  return F;
}

TEST(SearchSectionTree, InstancesCountDepthFirstAcrossCompression) {
  Extractor X;
  PEI_FV_SECTION_SEARCH Search = {nullptr, &Extractor::Extract, &X};
  Bytes Stream = Sections({Section(EFI_SECTION_RAW, {0xA0}), Compressed(Sections({Section(EFI_SECTION_PE32, {0xB1}),
                                                                                   Section(EFI_SECTION_RAW, {0xB2})})),
                           Section(EFI_SECTION_PE32, {0xC3})});
  EXPECT_EQ(Find(Search, Stream, EFI_SECTION_PE32, 0).Data, Bytes{0xB1});
  EXPECT_EQ(Find(Search, Stream, EFI_SECTION_PE32, 1).Data, Bytes{0xC3});
  EXPECT_EQ(Find(Search, Stream, EFI_SECTION_RAW, 1).Data, Bytes{0xB2});
  EXPECT_EQ(Find(Search, Stream, EFI_SECTION_PE32, 2).Status, EFI_NOT_FOUND);
  EXPECT_EQ(Find(Search, Stream, EFI_SECTION_COMPRESSION, 0).Data, Bytes{0}) << "the wanted type is not opened";
}

TEST(SearchSectionTree, MissingOrFailingDecoderHidesTheSection) {
  Extractor X;
  X.Fail = true;
  Bytes Stream = Sections({Compressed(Section(EFI_SECTION_PE32, {0xB1})), Section(EFI_SECTION_PE32, {0xC3})});
  PEI_FV_SECTION_SEARCH Failing = {nullptr, &Extractor::Extract, &X};
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  // Neither a handler that fails nor a missing one ends the search: the compression section is
  // passed over with its contents, and the first hit is the section behind it.
  EXPECT_EQ(Find(Failing, Stream, EFI_SECTION_PE32, 0).Data, Bytes{0xC3});
  EXPECT_EQ(Find(None, Stream, EFI_SECTION_PE32, 0).Data, Bytes{0xC3});
}

TEST(SearchSectionTree, GuidDefinedWithoutHandler) {
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  Bytes Inner = Section(EFI_SECTION_TE, {0xE1});
  // Without a handler the search can still read on at DataOffset, as long as the attributes do not
  // demand processing. The status-valid attribute alone raises the result's status from 0 to 0x06.
  Found InPlace = Find(None, GuidedSection(Signed, EFI_GUIDED_SECTION_AUTH_STATUS_VALID, Inner), EFI_SECTION_TE, 0);
  EXPECT_EQ(InPlace.Data, Bytes{0xE1});
  EXPECT_EQ(InPlace.Auth, 0x06u) << "in place, signature not tested";
  EXPECT_EQ(Find(None, GuidedSection(Signed, 0, Inner), EFI_SECTION_TE, 0).Auth, 0u);
  EXPECT_EQ(Find(None, GuidedSection(Signed, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, Inner), EFI_SECTION_TE, 0).Status,
            EFI_NOT_FOUND);

  Bytes BadOffset = GuidedSection(Signed, 0, Inner);
  // Byte 20 is the low byte of DataOffset, behind the 4-byte header and the 16-byte GUID. 255 lies
  // well past the 29-byte section.
  BadOffset[20] = 0xFF; // DataOffset past the section
  EXPECT_EQ(Find(None, BadOffset, EFI_SECTION_TE, 0).Status, EFI_NOT_FOUND);
}

TEST(SearchSectionTree, NestedEncapsulationsOrTheirStatusAndStopAtTheDepthBound) {
  Extractor X;
  X.Status = 0x01;
  PEI_FV_SECTION_SEARCH Search = {nullptr, &Extractor::Extract, &X};
  Bytes Nest = Section(EFI_SECTION_PE32, {0xD4});
  // The outer layer contributes status 0x06 and the extractor 0x01; ORed together they give the
  // 0x07 expected below.
  Nest = GuidedSection(Signed, EFI_GUIDED_SECTION_AUTH_STATUS_VALID, Compressed(Nest));
  Found F = Find(Search, Nest, EFI_SECTION_PE32, 0);
  EXPECT_EQ(F.Data, Bytes{0xD4});
  EXPECT_EQ(F.Auth, 0x07u);

  Bytes Deep = Section(EFI_SECTION_PE32, {0xD5});
  // Exactly PEI_FV_MAX_SECTION_DEPTH layers are still searched, and one more hides the content.
  // Extract declines these layers, so they are read in place.
  for (int I = 0; I < PEI_FV_MAX_SECTION_DEPTH; I++) {
    Deep = GuidedSection(Signed, 0, Deep);
  }
  EXPECT_EQ(Find(Search, Deep, EFI_SECTION_PE32, 0).Data, Bytes{0xD5});
  Deep = GuidedSection(Signed, 0, Deep);
  EXPECT_EQ(Find(Search, Deep, EFI_SECTION_PE32, 0).Status, EFI_NOT_FOUND);
}

TEST(SearchSectionTree, CacheDecodesOnceAndSkipsUntestedOutputs) {
  Bytes Stream = Compressed(Sections({Section(EFI_SECTION_PE32, {0xB1}), Section(EFI_SECTION_RAW, {0xB2})}));
  // With status 0 the first search fills one cache entry and the other two use it, even the one
  // that finds nothing, so there is one call. With 0x04 nothing is stored and each search decodes
  // again: three calls, no entry.
  for (UINT32 Status : {0u, 0x04u}) {
    Extractor X;
    X.Status = Status;
    PEI_FV_SECTION_CACHE Cache = {};
    PEI_FV_SECTION_SEARCH Search = {&Cache, &Extractor::Extract, &X};
    EXPECT_EQ(Find(Search, Stream, EFI_SECTION_PE32, 0).Data, Bytes{0xB1});
    EXPECT_EQ(Find(Search, Stream, EFI_SECTION_RAW, 0).Data, Bytes{0xB2});
    EXPECT_EQ(Find(Search, Stream, EFI_SECTION_TE, 0).Status, EFI_NOT_FOUND);
    EXPECT_EQ(X.Calls, Status == 0 ? 1 : 3);
    EXPECT_EQ(Cache.Count, Status == 0 ? 1u : 0u);
  }
}

TEST(SearchSectionTree, CacheIsARingOfSixteen) {
  Extractor X;
  PEI_FV_SECTION_CACHE Cache = {};
  PEI_FV_SECTION_SEARCH Search = {&Cache, &Extractor::Extract, &X};
  // Cache entries name a section by its address, so the streams must stay alive together. When
  // this vector grows, the inner vectors are moved along with their heap buffers, and the
  // addresses hold.
  std::vector<Bytes> Streams;
  for (int I = 0; I < 17; I++) {
    Streams.push_back(Compressed(Section(EFI_SECTION_RAW, {uint8_t(I)})));
    EXPECT_EQ(Find(Search, Streams.back(), EFI_SECTION_RAW, 0).Data, Bytes{uint8_t(I)});
  }
  // 17 outputs go into 16 slots: Count stops at 16, the last output replaces slot 0, and Next is
  // left at 1.
  EXPECT_EQ(Cache.Count, 16u);
  EXPECT_EQ(Cache.Next, 1u);
  EXPECT_EQ(Cache.Entry[0].Section, static_cast<const void *>(Streams[16].data()));
}

// Assertions recorded and returned from, as under a debugger, for one test.
struct AssertionsReturn {
  AssertionsReturn() {
    // The reset comes before the policy is set, and the destructor resets again, so the policy
    // does not carry over into later tests. The exact assertion counts below rely on starting with
    // none recorded.
    Host::ResetPlatform();
    Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  }
  ~AssertionsReturn() { Host::ResetPlatform(); }
  static size_t Taken(const std::string &Text) {
    size_t Count = 0;
    for (const std::string &Line : Host::Machine::Assertions()) {
      Count += Line.find(Text) != std::string::npos;
    }
    return Count;
  }
};

TEST(SearchSectionTree, ZeroSizeIsAnAssertionWhereverTheSectionLies) {
  AssertionsReturn Guard;
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  Extractor X;
  PEI_FV_SECTION_SEARCH Search = {nullptr, &Extractor::Extract, &X};
  // This carries the wanted type and a data byte, so returning it by mistake would count as a hit.
  // Its 8 bytes keep the section behind it aligned.
  const Bytes Zero = {0, 0, 0, EFI_SECTION_PE32, 0xF1, 0, 0, 0};
  struct Case {
    const char *What;
    const PEI_FV_SECTION_SEARCH &With;
    Bytes Stream;
  } Cases[] = {
      {"first section", None, Sections({Zero, Section(EFI_SECTION_PE32, {0xF2})})},
      {"behind a good one", None, Sections({Section(EFI_SECTION_RAW, {1}), Zero})},
      {"inside an encapsulation", Search, Compressed(Sections({Zero, Section(EFI_SECTION_PE32, {0xF2})}))},
  };
  for (const Case &C : Cases) {
    size_t Before = AssertionsReturn::Taken("SectionLength != 0");
    // Neither the zero-size section itself nor anything behind it is found.
    EXPECT_EQ(Find(C.With, C.Stream, EFI_SECTION_PE32, 0).Status, EFI_NOT_FOUND) << C.What;
    EXPECT_EQ(AssertionsReturn::Taken("SectionLength != 0"), Before + 1) << C.What;
  }
  // Three searches, three records: no assertion with another text was raised on the way.
  EXPECT_EQ(Host::Machine::Assertions().size(), std::size(Cases));
}

TEST(SearchSectionTree, SectionsAreReadWithinTheirContainer) {
  AssertionsReturn Guard;
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  Bytes Good = Sections({Section(EFI_SECTION_RAW, {1, 2, 3}), Section(EFI_SECTION_PE32, {0xF1})});
  // Good is 13 bytes long: 7 padded to 8, then 5. A first size of 64 overruns it, and 3 is below
  // the 4-byte header. An extended size of 9 would have fitted the 24-bit field, so it is refused
  // too. In the first two cases the intact PE32 section behind the bad one is not found either.
  struct Case {
    const char *What;
    Bytes Stream;
  } Cases[] = {
      {"claims more than the stream", [&] { Bytes B = Good; B[0] = 0x40; return B; }()},
      {"size below its header", [&] { Bytes B = Good; B[0] = 3; return B; }()},
      {"extended size not above 24 bits", [&] {
         Bytes B = Section(EFI_SECTION_PE32, {0xF1}, true);
         B[4] = 9; B[5] = 0; B[6] = 0; B[7] = 0;
         return B; }()},
      {"extended header cut", Bytes{0xFF, 0xFF, 0xFF, EFI_SECTION_PE32, 1}},
      {"header cut", Bytes{5, 0, 0}},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Find(None, C.Stream, EFI_SECTION_PE32, 0).Status, EFI_NOT_FOUND) << C.What;
  }
  // Sizes that do not fit are refused quietly; only no size at all is an
  // assertion.
  EXPECT_TRUE(Host::Machine::Assertions().empty());
  EXPECT_EQ(Find(None, Good, EFI_SECTION_PE32, 0).Data, Bytes{0xF1});
  // An encapsulation claiming more than its container hides what it holds.
  Bytes Guided = GuidedSection(Signed, 0, Section(EFI_SECTION_PE32, {0xF1}));
  // The size goes from 29 to 30, one byte more than the stream holds.
  Guided[0] = uint8_t(Guided[0] + 1);
  EXPECT_EQ(Find(None, Guided, EFI_SECTION_PE32, 0).Status, EFI_NOT_FOUND);
}

TEST(SearchSectionTree, LargeSectionsOnlyInTheNewerFormat) {
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  Bytes Stream = Sections({Section(EFI_SECTION_PE32, Bytes(0x1000000, 0xA1), true), Section(EFI_SECTION_PE32, {0xA2})});
  EXPECT_EQ(Find(None, Stream, EFI_SECTION_PE32, 0, TRUE).Data, Bytes{0xA1});
  // The older format steps over the large section by its full size instead of returning it, so the
  // first match is the small one behind it.
  EXPECT_EQ(Find(None, Stream, EFI_SECTION_PE32, 0, FALSE).Data, Bytes{0xA2});
}

TEST(PeiFvFindSectionInFile, SearchesTheFileDataOnly) {
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  Bytes Data = Sections({Section(EFI_SECTION_PEI_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END}), Section(EFI_SECTION_PE32, {7})});
  Bytes Fv = Volume({}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, Data}, {MakeGuid(2), EFI_FV_FILETYPE_PEIM,
                                                                    Section(EFI_SECTION_TE, {8})}});
  const auto *H = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Fv.data());
  VOID *Out = nullptr;
  UINTN Size = 0;
  // Starts nonzero, so the 0 expected below must come from the search.
  UINT32 Auth = 1;
  ASSERT_EQ(PeiFvFindSectionInFile(&None, H, FALSE, EFI_SECTION_PEI_DEPEX, 0, Fv.data() + 72, &Out, &Size, &Auth),
            EFI_SUCCESS);
  // The size is that of the section's body: the two dependency bytes without the 4-byte header.
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Auth, 0u);
  EXPECT_EQ(PeiFvFindSectionInFile(&None, H, FALSE, EFI_SECTION_TE, 0, Fv.data() + 72, &Out, &Size, &Auth),
            EFI_NOT_FOUND)
      << "the next file's section is not part of this one";
}

TEST(PeiFvGetAprioriList, ReadsTheGuidsOfTheRawSection) {
  PEI_FV_SECTION_SEARCH None = {nullptr, nullptr, nullptr};
  EFI_GUID Apriori = PEI_APRIORI_FILE_NAME_GUID;
  Bytes List;
  // The tags are out of numeric order, so the list has to come back as stored, with tag 2 last.
  // With the extra byte the body is 49 bytes, and 49 / 16 gives 3 whole entries.
  for (uint8_t Tag : {3, 1, 2}) {
    EFI_GUID G = MakeGuid(Tag);
    Append(List, &G, sizeof(G));
  }
  List.push_back(0xEE); // a partial entry is not counted
  for (bool Ffs3 : {false, true}) {
    Bytes Fv = Volume({.Ffs3 = Ffs3}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, {}},
                                       {Apriori, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_RAW, List)}});
    const EFI_GUID *Guids = nullptr;
    UINTN Count = 0;
    ASSERT_EQ(PeiFvGetAprioriList(&None, reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Fv.data()), &Guids,
                                  &Count),
              EFI_SUCCESS)
        << "ffs3 " << Ffs3;
    ASSERT_EQ(Count, 3u);
    EFI_GUID Third = MakeGuid(2);
    EXPECT_EQ(std::memcmp(&Guids[2], &Third, 16), 0);
  }
  Bytes NoRaw = Volume({}, {{Apriori, EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_PE32, List)}});
  Bytes NoFile = Volume({}, {{MakeGuid(1), EFI_FV_FILETYPE_PEIM, {}}});
  for (const Bytes *Fv : {&NoRaw, &NoFile}) {
    const EFI_GUID *Guids = nullptr;
    // Nonzero, so that a failed call has to clear it. One volume has the a-priori file but no raw
    // section in it; the other lacks the file.
    UINTN Count = 7;
    EXPECT_EQ(PeiFvGetAprioriList(&None, reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Fv->data()), &Guids,
                                  &Count),
              EFI_NOT_FOUND);
    EXPECT_EQ(Count, 0u);
  }
}

} // namespace
