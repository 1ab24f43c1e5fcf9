// Keys: the script language, the terminal decoder and the key sources.
#include "../../Console/KeySource.h"
#include "../../Console/Keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Host::Console {
namespace {

// Follows keys from their raw form to delivery: script text is parsed into items, terminal bytes
// are decoded into keys, and two sources hand them out as the console reports what it is doing.
// Expected keys are written as scan code, character and shift state, and compared in order. The
// source tests call Arrive with a kind of event and look at what has been added to the output list
// so far. Time is a plain number for the decoder and a counter of outputs and stalls for scripts;
// the pipe tests use real descriptors and the real clock.
constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
// Each state carries the valid bit, so a key without modifiers compares equal to kValid and not to
// 0.
constexpr UINT32 kCtrl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kAlt = EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;

struct Expected {
  UINT16 Scan;
  CHAR16 Char;
  UINT32 Shift;
};

std::string Describe(const EFI_KEY_DATA &Key) {
  // With two 16-bit fields and one 32-bit field the text is at most 44 characters long, so it is
  // not cut.
  char Text[64];
  snprintf(Text, sizeof(Text), "{scan 0x%x, char 0x%x, shift 0x%x}", Key.Key.ScanCode,
           Key.Key.UnicodeChar, Key.KeyState.KeyShiftState);
  return Text;
}

void ExpectKeys(const std::vector<EFI_KEY_DATA> &Got, const std::vector<Expected> &Want,
                const std::string &Context) {
  // A difference in length ends this function here, which keeps Want[I] in range below. It does
  // not end the calling test, so the remaining cases of a table still run.
  ASSERT_EQ(Got.size(), Want.size()) << Context;
  for (size_t I = 0; I < Got.size(); I++) {
    std::string Where = Context + " key " + std::to_string(I) + " " + Describe(Got[I]);
    EXPECT_EQ(Got[I].Key.ScanCode, Want[I].Scan) << Where;
    EXPECT_EQ(Got[I].Key.UnicodeChar, Want[I].Char) << Where;
    EXPECT_EQ(Got[I].KeyState.KeyShiftState, Want[I].Shift) << Context << " key " << I;
  }
}

// Meant for scripts without delays: a delay item is reported as a failure, yet its Key is still
// added, so the positions of the other keys do not shift.
std::vector<EFI_KEY_DATA> KeysOf(const std::vector<ScriptItem> &Items) {
  std::vector<EFI_KEY_DATA> Keys;
  for (const ScriptItem &Item : Items) {
    EXPECT_FALSE(Item.IsDelay);
    Keys.push_back(Item.Key);
  }
  return Keys;
}

// ---------------------------------------------------------------------------
// Key scripts
// ---------------------------------------------------------------------------
TEST(KeyScript, EscapesGiveTheirKeys) {
  struct Case {
    const char *Script;
    std::vector<Expected> Keys;
  };
  // An Enter is given for each CR and each LF, escaped or raw, so "\r\n" is two keys here, while
  // the terminal decoder makes one of it. Control letters come out in lower case with the Control
  // bit, whether written ^C, ^c or as the raw byte 0x03. UTF-8 is decoded to one character: C3 A9
  // gives 3 * 64 + 0x29 = 0xE9.
  const Case Cases[] = {
      {"ab", {{0, 'a', kValid}, {0, 'b', kValid}}},
      {"A", {{0, 'A', kValid}}},  // no shift bit: the character says it
      {"\\r\\n", {{0, CHAR_CARRIAGE_RETURN, kValid}, {0, CHAR_CARRIAGE_RETURN, kValid}}},
      {"\r\n", {{0, CHAR_CARRIAGE_RETURN, kValid}, {0, CHAR_CARRIAGE_RETURN, kValid}}},
      {"\\t\\b", {{0, CHAR_TAB, kValid}, {0, CHAR_BACKSPACE, kValid}}},
      {"\\e", {{SCAN_ESC, 0, kValid}}},
      {"\\\\\\^", {{0, '\\', kValid}, {0, '^', kValid}}},
      {"^C^c^s", {{0, 'c', kCtrl}, {0, 'c', kCtrl}, {0, 's', kCtrl}}},
      {"\\{up}\\{down}\\{right}\\{left}",
       {{SCAN_UP, 0, kValid}, {SCAN_DOWN, 0, kValid}, {SCAN_RIGHT, 0, kValid},
        {SCAN_LEFT, 0, kValid}}},
      {"\\{home}\\{end}\\{ins}\\{del}\\{pgup}\\{PgDn}",
       {{SCAN_HOME, 0, kValid}, {SCAN_END, 0, kValid}, {SCAN_INSERT, 0, kValid},
        {SCAN_DELETE, 0, kValid}, {SCAN_PAGE_UP, 0, kValid}, {SCAN_PAGE_DOWN, 0, kValid}}},
      {"\\{f1}\\{f10}\\{f12}\\{esc}",
       {{SCAN_F1, 0, kValid}, {SCAN_F10, 0, kValid}, {SCAN_F12, 0, kValid},
        {SCAN_ESC, 0, kValid}}},
      {"\xC3\xA9\xE2\x95\x90", {{0, 0xE9, kValid}, {0, 0x2550, kValid}}},
      {"\x03\x7F", {{0, 'c', kCtrl}, {0, CHAR_BACKSPACE, kValid}}},
      {"", {}},
  };
  for (const Case &C : Cases) {
    std::vector<ScriptItem> Items;
    std::string Problem;
    ASSERT_TRUE(ParseKeyScript(C.Script, Items, Problem)) << C.Script << ": " << Problem;
    ExpectKeys(KeysOf(Items), C.Keys, C.Script);
  }
}

TEST(KeyScript, DelayMarkers) {
  std::vector<ScriptItem> Items;
  std::string Problem;
  ASSERT_TRUE(ParseKeyScript("a\\{after:3}^C\\{AFTER:0}\\{after:1000000000}", Items, Problem))
      << Problem;
  // Keys and delays share one list in script order: a, 3, ^C, 0, 1000000000. A count of 0 still
  // makes an item, and the last count is the largest that is accepted.
  ASSERT_EQ(Items.size(), 5u);
  EXPECT_FALSE(Items[0].IsDelay);
  EXPECT_TRUE(Items[1].IsDelay);
  EXPECT_EQ(Items[1].After, 3u);
  EXPECT_FALSE(Items[2].IsDelay);
  EXPECT_EQ(Items[3].After, 0u);
  EXPECT_EQ(Items[4].After, 1000000000u);
}

TEST(KeyScript, PointerReports) {
  std::vector<ScriptItem> Items;
  std::string Problem;
  ASSERT_TRUE(ParseKeyScript("\\{pointer -9999 9999 1 0}x\\{POINTER 0 -1 0 1}", Items, Problem))
      << Problem;
  // A report is one item in the same list as the keys, so the x keeps its place between the two.
  // The numbers are X, Y, left button, right button, with -9999 and 9999 the outermost values
  // allowed.
  ASSERT_EQ(Items.size(), 3u);
  EXPECT_TRUE(Items[0].IsPointer);
  EXPECT_EQ(Items[0].PointerX, -9999);
  EXPECT_EQ(Items[0].PointerY, 9999);
  EXPECT_TRUE(Items[0].PointerLeft);
  EXPECT_FALSE(Items[0].PointerRight);
  EXPECT_FALSE(Items[1].IsPointer);
  EXPECT_EQ(Items[2].PointerY, -1);
  EXPECT_FALSE(Items[2].PointerLeft);
  EXPECT_TRUE(Items[2].PointerRight);
}

TEST(KeyScript, MalformedEscapesNameTheirPosition) {
  struct Case {
    const char *Script;
    const char *Where;  // "position N"
    const char *What;
  };
  // Positions start at 1, point to where the bad escape begins, and count characters, not bytes:
  // after the two bytes of U+00E9 the stray 0xFF is at position 2. A count with too many digits,
  // 99999999999, has to be refused and not wrapped to 32 bits. C0 AF is '/' in two bytes where one
  // would do, ED A0 80 would be 0xD800, and F0 9F 98 80 is well formed but stands for 0x1F600,
  // above 0xFFFF.
  const Case Cases[] = {
      {"ab\\q", "position 3", "unknown escape \\q"},
      {"abc\\", "position 4", "at the end"},
      {"^", "position 1", "followed by a letter"},
      {"x^1", "position 2", "followed by a letter"},
      {"\\{up", "position 1", "without a closing"},
      {"\\{uppppppppppppppppppppppppppp}", "position 1", "without a closing"},
      {"a\\{nope}", "position 2", "unknown key name \\{nope}"},
      {"\\{f13}", "position 1", "unknown key name"},
      {"\\{after:}", "position 1", "count"},
      {"\\{after:x}", "position 1", "count"},
      {"\\{after:1000000001}", "position 1", "count"},
      {"\\{after:99999999999}", "position 1", "count"},
      {"a\\{pointer 1 2 1}", "position 2", "\\{pointer DX DY L R} needs"},
      {"\\{pointer 1 2 2 0}", "position 1", "two buttons of 0 or 1"},
      {"\\{pointer 10000 0 0 0}", "position 1", "-9999 to 9999"},
      {"\\{pointer 1 -x 0 0}", "position 1", "needs"},
      {"\\{pointer 1 2 0 -1}", "position 1", "needs"},
      {"\\{pointer 1 2 0 0 }", "position 1", "needs"},
      {"\xC3\xA9\xFF", "position 2", "malformed UTF-8"},
      {"\xE2\x95", "position 1", "malformed UTF-8"},
      {"\xC0\xAF", "position 1", "malformed UTF-8"},        // overlong
      {"\xED\xA0\x80", "position 1", "malformed UTF-8"},    // a surrogate half
      {"\xF0\x9F\x98\x80", "position 1", "16-bit range"},
  };
  for (const Case &C : Cases) {
    // The list starts with one item so that a parse which cleared it, or added keys before
    // reaching the error, would show in the size.
    std::vector<ScriptItem> Items = {ScriptItem{}};
    std::string Problem;
    EXPECT_FALSE(ParseKeyScript(C.Script, Items, Problem)) << C.Script;
    EXPECT_NE(Problem.find(C.Where), std::string::npos) << C.Script << ": " << Problem;
    EXPECT_NE(Problem.find(C.What), std::string::npos) << C.Script << ": " << Problem;
    EXPECT_EQ(Items.size(), 1u) << "a failed parse leaves the list alone";
  }
}

TEST(KeyScript, SimpleInputSeesControlCodes) {
  struct Case {
    EFI_KEY_DATA Key;
    UINT16 Scan;
    CHAR16 Char;
  };
  // Simple input has no shift state, so Control can only show as a control code: the low five bits
  // of the letter, which take 'c' (0x63) to 0x03 and 'S' (0x53) to 0x13. Either Control key and
  // either case will do. A digit or a scan code has no such form and passes unchanged, and Alt is
  // lost.
  const Case Cases[] = {
      {MakeKey(0, 'c', EFI_LEFT_CONTROL_PRESSED), 0, 0x03},
      {MakeKey(0, 'S', EFI_RIGHT_CONTROL_PRESSED), 0, 0x13},
      {MakeKey(0, 'z', EFI_LEFT_CONTROL_PRESSED), 0, 0x1A},
      {MakeKey(0, '1', EFI_LEFT_CONTROL_PRESSED), 0, '1'},
      {MakeKey(0, 'c', EFI_LEFT_ALT_PRESSED), 0, 'c'},
      {MakeKey(0, 'c'), 0, 'c'},
      {MakeKey(SCAN_UP, 0, EFI_LEFT_CONTROL_PRESSED), SCAN_UP, 0},
  };
  for (const Case &C : Cases) {
    EFI_INPUT_KEY Simple = SimpleKeyOf(C.Key);
    EXPECT_EQ(Simple.ScanCode, C.Scan) << Describe(C.Key);
    EXPECT_EQ(Simple.UnicodeChar, C.Char) << Describe(C.Key);
  }
}

// ---------------------------------------------------------------------------
// Terminal decoder
// ---------------------------------------------------------------------------
std::vector<EFI_KEY_DATA> Decode(const std::string &Bytes, bool Flush) {
  KeyDecoder Decoder;
  // Byte by byte: a sequence cut anywhere must come out the same.
  for (char B : Bytes) {
    UINT8 Byte = (UINT8)B;
    // No time is given here, so this helper leaves the pause out of play; only an explicit Flush
    // decides what is still held.
    Decoder.Feed(&Byte, 1);
  }
  // Without the flush, bytes of an unfinished sequence stay in the decoder and are missing from
  // the result.
  if (Flush) {
    Decoder.Flush();
  }
  std::vector<EFI_KEY_DATA> Keys;
  EFI_KEY_DATA Key;
  while (Decoder.Next(Key)) {
    Keys.push_back(Key);
  }
  return Keys;
}

TEST(KeyDecoder, SequencesAndCharacters) {
  constexpr UINT32 kShift = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;
  struct Case {
    const char *Name;
    // A std::string rather than a pointer, because the runaway case is put together from pieces
    // when the table is built.
    std::string Bytes;
    std::vector<Expected> Keys;
  };
  // The number after ';' is one more than the modifier bits, Shift 1, Alt 2 and Control 4, so 5
  // means Control and 3 means Alt. In the runaway case ten of the forty '1's come out as text: the
  // decoder gave up after Esc, '[' and thirty digits, 32 bytes, and read the rest as plain keys. A
  // broken UTF-8 start costs one 0xFFFD and does not swallow the next byte, so '(' after C3
  // survives. "\xFF" stands apart from "a" because 'a' would be read as another hex digit.
  const Case Cases[] = {
      {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D",
       {{SCAN_UP, 0, kValid}, {SCAN_DOWN, 0, kValid}, {SCAN_RIGHT, 0, kValid},
        {SCAN_LEFT, 0, kValid}}},
      {"arrows SS3", "\x1bOA\x1bOD", {{SCAN_UP, 0, kValid}, {SCAN_LEFT, 0, kValid}}},
      {"home end", "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {{SCAN_HOME, 0, kValid}, {SCAN_END, 0, kValid}, {SCAN_HOME, 0, kValid},
        {SCAN_HOME, 0, kValid}, {SCAN_END, 0, kValid}, {SCAN_HOME, 0, kValid},
        {SCAN_END, 0, kValid}}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {{SCAN_INSERT, 0, kValid}, {SCAN_DELETE, 0, kValid}, {SCAN_PAGE_UP, 0, kValid},
        {SCAN_PAGE_DOWN, 0, kValid}}},
      {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS",
       {{SCAN_F1, 0, kValid}, {SCAN_F2, 0, kValid}, {SCAN_F3, 0, kValid}, {SCAN_F4, 0, kValid}}},
      {"F5-F12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {{SCAN_F5, 0, kValid}, {SCAN_F6, 0, kValid}, {SCAN_F7, 0, kValid}, {SCAN_F8, 0, kValid},
        {SCAN_F9, 0, kValid}, {SCAN_F10, 0, kValid}, {SCAN_F11, 0, kValid},
        {SCAN_F12, 0, kValid}}},
      {"F1 vt220 and linux", "\x1b[11~\x1b[[A\x1b[[E",
       {{SCAN_F1, 0, kValid}, {SCAN_F1, 0, kValid}, {SCAN_F5, 0, kValid}}},
      {"modifiers", "\x1b[1;5A\x1b[1;2D\x1b[3;5~\x1b[1;3P",
       {{SCAN_UP, 0, kCtrl}, {SCAN_LEFT, 0, kShift}, {SCAN_DELETE, 0, kCtrl},
        {SCAN_F1, 0, kAlt}}},
      {"backspace both ways", "\x7f\x08",
       {{0, CHAR_BACKSPACE, kValid}, {0, CHAR_BACKSPACE, kValid}}},
      {"enter forms", "\r\n\r\n", {{0, CHAR_CARRIAGE_RETURN, kValid},
                                   {0, CHAR_CARRIAGE_RETURN, kValid}}},
      {"lf alone is enter", "a\nb", {{0, 'a', kValid}, {0, CHAR_CARRIAGE_RETURN, kValid},
                                     {0, 'b', kValid}}},
      {"ctrl letters", "\x03\x13\x01\x1a",
       {{0, 'c', kCtrl}, {0, 's', kCtrl}, {0, 'a', kCtrl}, {0, 'z', kCtrl}}},
      {"tab and shift tab", "\t\x1b[Z", {{0, CHAR_TAB, kValid}, {0, CHAR_TAB, kShift}}},
      {"esc before a key is two keys", "\x1bx\x1b\r\x1b\xC3\xA9",
       {{SCAN_ESC, 0, kValid}, {0, 'x', kValid}, {SCAN_ESC, 0, kValid},
        {0, CHAR_CARRIAGE_RETURN, kValid}, {SCAN_ESC, 0, kValid}, {0, 0xE9, kValid}}},
      {"utf8", "\xC3\xA9\xE2\x95\x90", {{0, 0xE9, kValid}, {0, 0x2550, kValid}}},
      {"bad utf8", "\xFF" "a\xC3(", {{0, 0xFFFD, kValid}, {0, 'a', kValid},
                                    {0, 0xFFFD, kValid}, {0, '(', kValid}}},
      {"outside 16 bits", "\xF0\x9F\x98\x80", {{0, 0xFFFD, kValid}}},
      {"unknown sequences dropped", "\x1b[200~x\x1b[99~\x1bOZ",
       {{0, 'x', kValid}}},
      {"esc esc", "\x1b\x1b[A", {{SCAN_ESC, 0, kValid}, {SCAN_UP, 0, kValid}}},
      {"runaway CSI dropped", "\x1b[" + std::string(40, '1') + "A" + "q",
       {{0, '1', kValid}, {0, '1', kValid}, {0, '1', kValid}, {0, '1', kValid},
        {0, '1', kValid}, {0, '1', kValid}, {0, '1', kValid}, {0, '1', kValid},
        {0, '1', kValid}, {0, '1', kValid}, {0, 'A', kValid}, {0, 'q', kValid}}},
  };
  for (const Case &C : Cases) {
    // Nothing is flushed, so each case must be decided by its own bytes; anything still held at
    // the end would show up as a missing key.
    ExpectKeys(Decode(C.Bytes, false), C.Keys, C.Name);
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheFlush) {
  KeyDecoder Decoder;
  UINT8 Esc = 0x1B;
  Decoder.Feed(&Esc, 1);
  EFI_KEY_DATA Key;
  // An Esc byte alone may be the key or the start of a sequence, so the decoder gives nothing yet
  // and says that it holds something.
  EXPECT_FALSE(Decoder.Next(Key));
  EXPECT_TRUE(Decoder.HoldsPartial());
  Decoder.Flush();
  ASSERT_TRUE(Decoder.Next(Key));
  EXPECT_EQ(Key.Key.ScanCode, SCAN_ESC);
  EXPECT_FALSE(Decoder.HoldsPartial());

  // A sequence cut short by the pause: Esc, then what followed as text.
  ExpectKeys(Decode("\x1b[", true), {{SCAN_ESC, 0, kValid}, {0, '[', kValid}}, "cut CSI");
  ExpectKeys(Decode("\x1bO", true), {{SCAN_ESC, 0, kValid}, {0, 'O', kValid}}, "cut SS3");
  // Flushing a cut character gives one 0xFFFD for each byte held, here two for E2 95.
  ExpectKeys(Decode("\xE2\x95", true), {{0, 0xFFFD, kValid}, {0, 0xFFFD, kValid}}, "cut utf8");
}

// Bytes as they come over time: a sequence cut on its way is still one
// key, but whatever has not come whole a pause after its ESC is the keys it
// holds, and an Esc pressed just before another key is never lost in it.
TEST(KeyDecoder, HeldBytesAreDecidedAPauseAfterTheyCame) {
  // Times are in nanoseconds and count from zero in each case, so no test run has to wait for a
  // real pause.
  constexpr UINT64 kMs = 1'000'000;
  constexpr UINT64 kPause = kSequencePauseNs;
  // Within this test the name hides the Arrival whose values the source tests pass to Arrive.
  struct Arrival {
    UINT64 AtNs;
    std::string Bytes;
  };
  struct Case {
    const char *Name;
    // Must not be empty and must be in order of time, as the last entry sets the time of the final
    // Settle.
    std::vector<Arrival> Arrivals;
    std::vector<Expected> Keys;
  } Cases[] = {
      {"esc then a key soon after", {{0, "\x1b"}, {3 * kMs, "x"}},
       {{SCAN_ESC, 0, kValid}, {0, 'x', kValid}}},
      {"esc then a key after the pause", {{0, "\x1b"}, {kPause + kMs, "x"}},
       {{SCAN_ESC, 0, kValid}, {0, 'x', kValid}}},
      {"esc then an arrow soon after", {{0, "\x1b"}, {kMs, "\x1b[A"}},
       {{SCAN_ESC, 0, kValid}, {SCAN_UP, 0, kValid}}},
      {"arrow cut on its way", {{0, "\x1b"}, {kMs, "[1;5"}, {2 * kMs, "A"}},
       {{SCAN_UP, 0, kCtrl}}},
      {"esc then '[' too late for a sequence", {{0, "\x1b"}, {kPause, "[A"}},
       {{SCAN_ESC, 0, kValid}, {0, '[', kValid}, {0, 'A', kValid}}},
      // Keys that keep coming do not keep a sequence open.
      {"esc [ typed, then more", {{0, "\x1b"}, {kPause / 2, "["}, {kPause + kMs, "1"}, {kPause + 2 * kMs, "x"}},
       {{SCAN_ESC, 0, kValid}, {0, '[', kValid}, {0, '1', kValid}, {0, 'x', kValid}}},
      {"a later esc waits its own pause", {{0, "a"}, {kPause - kMs, "\x1b"}, {kPause + kMs, "[B"}},
       {{0, 'a', kValid}, {SCAN_DOWN, 0, kValid}}},
  };
  // The pause runs from the Esc and is not renewed by later bytes. With '[' half a pause after the
  // Esc and '1' just over a whole pause after it, Esc and '[' are already keys when '1' comes, so
  // '1' and 'x' are text. In the last case the Esc comes 1 ms before the first pause would end and
  // "[B" 2 ms after that Esc, well within its own pause, so the two make one Down key.
  for (const Case &C : Cases) {
    KeyDecoder Decoder;
    for (const Arrival &A : C.Arrivals) {
      // Settling comes before feeding, so that bytes whose pause is over become keys before new
      // ones can join them. For an Esc at 0 and "[A" at kPause this gives Esc, '[' and 'A';
      // joined, they would be an Up arrow.
      Decoder.Settle(A.AtNs);
      Decoder.Feed((const UINT8 *)A.Bytes.data(), A.Bytes.size(), A.AtNs);
    }
    UINT64 Last = C.Arrivals.back().AtNs;
    std::vector<EFI_KEY_DATA> Keys;
    EFI_KEY_DATA Key;
    // Nothing held is decided before its pause.
    if (Decoder.HoldsPartial()) {
      // SettleAt is the moment the held bytes fall due, so one nanosecond earlier they must still
      // be held.
      Decoder.Settle(Decoder.SettleAt() - 1);
      EXPECT_TRUE(Decoder.HoldsPartial()) << C.Name;
      // The pause starts with the Esc, which came no later than the last bytes, so the due time
      // cannot lie further out than this.
      EXPECT_LE(Decoder.SettleAt(), Last + kPause) << C.Name;
    }
    Decoder.Settle(Last + kPause);
    EXPECT_FALSE(Decoder.HoldsPartial()) << C.Name;
    while (Decoder.Next(Key)) {
      Keys.push_back(Key);
    }
    ExpectKeys(Keys, C.Keys, C.Name);
  }
}

// ---------------------------------------------------------------------------
// Scripted source
// ---------------------------------------------------------------------------
std::vector<ScriptItem> Script(const char *Text) {
  std::vector<ScriptItem> Items;
  std::string Problem;
  // EXPECT and not ASSERT, because the function returns a value; after a bad script the test goes
  // on with the items as they are.
  EXPECT_TRUE(ParseKeyScript(Text, Items, Problem)) << Problem;
  return Items;
}

// Writes a Control letter in upper case, so "xC" reads as x and then ^C. It suits scripts of
// letters only: a key with just a scan code would come out as a NUL character.
std::string Chars(const std::vector<EFI_KEY_DATA> &Keys) {
  std::string Text;
  for (const EFI_KEY_DATA &Key : Keys) {
    Text.push_back(Key.KeyState.KeyShiftState & EFI_LEFT_CONTROL_PRESSED
                       ? (char)(Key.Key.UnicodeChar - 'a' + 'A')
                       : (char)Key.Key.UnicodeChar);
  }
  return Text;
}

TEST(ScriptSource, OneKeyPerPollWhenNothingIsUnread) {
  // The empty second argument means that there is no stall counter.
  ScriptSource Source(Script("ab"), {});
  std::vector<EFI_KEY_DATA> Out;
  Source.Arrive(Arrival::Poll, /* QueueEmpty */ false, Out);
  Source.Arrive(Arrival::Output, true, Out);
  EXPECT_TRUE(Out.empty()) << "keys come only when polled with nothing unread";
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "a");
  EXPECT_FALSE(Source.Ended());
  // Wait answers whether more input can come: true while 'b' is left and false after it, even for
  // kForever, so a caller cannot block on a finished script.
  EXPECT_TRUE(Source.Wait(0));
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "ab");
  EXPECT_TRUE(Source.Ended());
  EXPECT_FALSE(Source.Wait(kForever));
}

// The end of a stall delivers a key that has fallen due, and only such a
// key: a stall is no read of the input.
TEST(ScriptSource, StallEndDeliversOnlyDueKeys) {
  // The source reads this counter through the lambda, so raising it here is how a test lets a
  // stall go by.
  UINT64 Stalls = 0;
  ScriptSource Source(Script("x\\{after:2}^Cy"), [&] { return Stalls; });
  std::vector<EFI_KEY_DATA> Out;
  Source.Arrive(Arrival::Tick, true, Out);
  EXPECT_EQ(Chars(Out), "") << "x waits for a read";
  Source.Arrive(Arrival::Poll, true, Out);
  Stalls++;
  // The delay began when x was delivered, so this is one stall of two and ^C stays back.
  Source.Arrive(Arrival::Tick, true, Out);
  EXPECT_EQ(Chars(Out), "x");
  Stalls++;
  // The second stall makes ^C due, and a due key comes even though the queue is not empty.
  Source.Arrive(Arrival::Tick, false, Out);
  EXPECT_EQ(Chars(Out), "xC");
  Source.Arrive(Arrival::Tick, true, Out);
  EXPECT_EQ(Chars(Out), "xC") << "y waits for a read";
}

TEST(ScriptSource, DelayCountsOutputsAndStallsThenDeliversAtOnce) {
  UINT64 Stalls = 0;
  ScriptSource Source(Script("x\\{after:3}^Cy"), [&] { return Stalls; });
  std::vector<EFI_KEY_DATA> Out;
  Source.Arrive(Arrival::Output, true, Out);  // before x arrived: does not count
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "x");
  // A poll is no step of the delay: it neither counts nor brings ^C forward.
  Source.Arrive(Arrival::Poll, true, Out);
  Source.Arrive(Arrival::Output, false, Out);
  // Outputs and stalls add up in one count, so one output and this stall make two of the three
  // steps.
  Stalls++;
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "x") << "two of three steps";
  // The third step arrives with an output; the key comes although x is
  // still unread.
  Source.Arrive(Arrival::Output, false, Out);
  EXPECT_EQ(Chars(Out), "xC");
  Source.Arrive(Arrival::Output, true, Out);
  EXPECT_EQ(Chars(Out), "xC") << "after the delayed key, back to polls";
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "xCy");
  EXPECT_TRUE(Source.Ended());
}

TEST(ScriptSource, LeadingAndChainedDelays) {
  ScriptSource Source(Script("\\{after:1}a\\{after:1}\\{after:2}b"), {});
  std::vector<EFI_KEY_DATA> Out;
  // A delay at the start holds back even the first key, although this poll finds nothing unread.
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "");
  Source.Arrive(Arrival::Output, true, Out);
  EXPECT_EQ(Chars(Out), "a");
  // Delays in a row add up to 1 + 2 = 3 outputs, and the output that delivered 'a' is not one of
  // them. These are the first two, and the one after the loop brings 'b'.
  for (int I = 0; I < 2; I++) {
    Source.Arrive(Arrival::Output, true, Out);
  }
  EXPECT_EQ(Chars(Out), "a") << "the second delay waits its own two steps";
  Source.Arrive(Arrival::Output, true, Out);
  EXPECT_EQ(Chars(Out), "ab");
}

TEST(ScriptSource, WaitingForeverEndsADelayAndTrailingDelaysEnd) {
  ScriptSource Source(Script("\\{after:1000}a\\{after:5}"), {});
  std::vector<EFI_KEY_DATA> Out;
  EXPECT_FALSE(Source.Ended());
  // A wait of no length leaves the delay as it is, so the poll that follows still gets nothing.
  EXPECT_TRUE(Source.Wait(0));
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_TRUE(Out.empty());
  // A caller that waits forever makes no outputs or stalls, so the 1000 steps could never be
  // reached; the wait ends the delay, and the next poll gets 'a'.
  EXPECT_TRUE(Source.Wait(kForever));
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Chars(Out), "a");
  EXPECT_TRUE(Source.Ended()) << "a delay with no key after it holds nothing back";
  EXPECT_FALSE(Source.Wait(kForever));
}

TEST(ScriptSource, AppendedKeysFollow) {
  ScriptSource Source(Script("a"), {});
  std::vector<EFI_KEY_DATA> Out;
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_TRUE(Source.Ended());
  // The source had ended, and new items bring it back to life. The new delay starts its own count,
  // so a single output is enough for 'b'.
  Source.Append(Script("\\{after:1}b"));
  EXPECT_FALSE(Source.Ended());
  Source.Arrive(Arrival::Output, true, Out);
  EXPECT_EQ(Chars(Out), "ab");
}

// ---------------------------------------------------------------------------
// Bytes from a pipe
// ---------------------------------------------------------------------------
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(Fds_), 0); }
  ~Pipe() {
    // A test may have closed the write end already, which CloseWrite allows for.
    CloseWrite();
    close(Fds_[0]);
  }
  // The pipe keeps the descriptor and closes it in its destructor. The tests declare the pipe
  // before the source, so the source is destroyed first and does not outlive its input.
  int ReadEnd() const { return Fds_[0]; }
  void Write(const std::string &Bytes) {
    // A short write fails the test. The texts are a few bytes long and fit in the pipe, so writing
    // before anyone reads does not block.
    EXPECT_EQ(write(Fds_[1], Bytes.data(), Bytes.size()), (ssize_t)Bytes.size());
  }
  // With the write end closed the reader gets the bytes still in the pipe and then the end of
  // input.
  void CloseWrite() {
    if (Fds_[1] >= 0) {
      close(Fds_[1]);
      // Marks the end as closed; without it the destructor would close the same number again,
      // which may by then belong to another descriptor.
      Fds_[1] = -1;
    }
  }

 private:
  int Fds_[2] = {-1, -1};
};

// Asking for more polls than there are keys is fine and often needed, since a source may learn of
// the end of its input only on a later poll.
std::vector<EFI_KEY_DATA> PollAll(ByteSource &Source, int Polls) {
  std::vector<EFI_KEY_DATA> Out;
  for (int I = 0; I < Polls; I++) {
    Source.Arrive(Arrival::Poll, true, Out);
  }
  return Out;
}

TEST(ByteSource, StreamGivesOneKeyPerPollAndEndsAtEof) {
  Pipe Input;
  Input.Write("ls\r\nx\x1b[A\nq");
  Input.CloseWrite();
  ByteSource Source(Input.ReadEnd(), ByteSource::Kind::Stream);
  std::vector<EFI_KEY_DATA> Out;
  // A stream holds its keys back while something is unread, and also when the event is an output
  // and not a poll.
  Source.Arrive(Arrival::Poll, false, Out);
  Source.Arrive(Arrival::Output, true, Out);
  EXPECT_TRUE(Out.empty());
  // The twelve bytes make seven keys: CR LF is one Enter, the three bytes of the arrow are one
  // key, and the lone LF is an Enter too. The three polls left over add nothing.
  Out = PollAll(Source, 10);
  ExpectKeys(Out,
             {{0, 'l', kValid}, {0, 's', kValid}, {0, CHAR_CARRIAGE_RETURN, kValid},
              {0, 'x', kValid}, {SCAN_UP, 0, kValid}, {0, CHAR_CARRIAGE_RETURN, kValid},
              {0, 'q', kValid}},
             "stream");
  EXPECT_TRUE(Source.Ended());
  EXPECT_FALSE(Source.Wait(kForever));
}

TEST(ByteSource, EscAtTheEndOfInputIsTheEscKey) {
  Pipe Input;
  Input.Write("\x1b");
  Input.CloseWrite();
  ByteSource Source(Input.ReadEnd(), ByteSource::Kind::Stream);
  // Nothing can follow once the input has ended, so the held Esc is given out within these polls
  // and no wait for the pause is needed.
  ExpectKeys(PollAll(Source, 3), {{SCAN_ESC, 0, kValid}}, "esc at eof");
  EXPECT_TRUE(Source.Ended());
}

TEST(ByteSource, WaitReportsReadinessWithoutLosingKeys) {
  Pipe Input;
  ByteSource Source(Input.ReadEnd(), ByteSource::Kind::Stream);
  EXPECT_TRUE(Source.Wait(0)) << "an open, silent pipe may still speak";
  Input.Write("k");
  // Wait may read ahead to find out whether input is there, but it must keep what it reads: 'k'
  // still comes from the poll below.
  EXPECT_TRUE(Source.Wait(kForever));
  Input.CloseWrite();
  ExpectKeys(PollAll(Source, 2), {{0, 'k', kValid}}, "after wait");
  EXPECT_FALSE(Source.Wait(kForever));
}

// Esc and a key written one after the other, the way a quick hand or a
// terminal multiplexer types them: both arrive, in order.
TEST(ByteSource, EscJustBeforeAKeyIsNotLost) {
  Pipe Input;
  ByteSource Source(Input.ReadEnd(), ByteSource::Kind::Terminal);
  std::vector<EFI_KEY_DATA> Out;
  Input.Write("\x1b");
  // A terminal source also reads on outputs. The Esc is held for now, or already given out if the
  // pause has passed in the meantime; the expected keys are the same either way.
  Source.Arrive(Arrival::Output, true, Out);
  Input.Write("t");
  Source.Arrive(Arrival::Output, true, Out);
  // No key follows this Esc, so only the passing of real time can tell it from the start of a
  // sequence.
  Input.Write("\x1b");
  // The lone Esc comes by itself once the pause is over.
  for (int I = 0; I < 20 && Out.size() < 3; I++) {
    // Wait can return before the key is ready, so the loop polls again until there are three keys.
    // The limit of 20 rounds makes a lost Esc a failed test and not a hang.
    EXPECT_TRUE(Source.Wait(10 * kSequencePauseNs));
    Source.Arrive(Arrival::Poll, true, Out);
  }
  ExpectKeys(Out, {{SCAN_ESC, 0, kValid}, {0, 't', kValid}, {SCAN_ESC, 0, kValid}}, "esc, key, esc");
}

TEST(ByteSource, TerminalDeliversEverythingAtOnceAndQuitsOnCtrlBackslash) {
  Pipe Input;
  int Quits = 0;
  ByteSource Source(Input.ReadEnd(), ByteSource::Kind::Terminal, [&] { Quits++; });
  Input.Write("ab\x1b[B");
  std::vector<EFI_KEY_DATA> Out;
  // Unlike a stream, a terminal gives all its keys in one call, on an output and with keys still
  // unread.
  Source.Arrive(Arrival::Output, false, Out);
  ExpectKeys(Out, {{0, 'a', kValid}, {0, 'b', kValid}, {SCAN_DOWN, 0, kValid}}, "terminal");
  // 0x1C is what a terminal sends for Ctrl and backslash, the low five bits of 0x5C. It has to run
  // the callback given to the constructor, and exactly once.
  Input.Write("\x1c");
  Source.Arrive(Arrival::Poll, true, Out);
  EXPECT_EQ(Quits, 1);
}

}  // namespace
}  // namespace Host::Console
