// The consoles of the host platform: console output and standard error drawn
// onto a screen model, console input from a key script, the terminal or
// standard input. The runner sets them up with Init; tests read the screen,
// the cursor and the transcript through the functions below.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Host::Console {

// One text mode. A mode of 0 x 0 is listed in MaxMode but not offered:
// QueryMode and SetMode answer EFI_UNSUPPORTED for it, as firmware does for
// an 80 x 50 mode its device cannot show.
struct TextMode {
  UINTN Columns;
  UINTN Rows;
  // Offered, but SetMode to it fails with EFI_DEVICE_ERROR, as a device
  // that cannot switch would.
  bool Refused = false;
};

// 80 x 25, 80 x 50 and 100 x 31.
std::vector<TextMode> DefaultModes();

// Parses "80x25,80x50,100x31,132x60" ("0x0" for a mode not offered, a
// final '!' for a mode whose SetMode fails). Mode 0
// must be offered; no mode may pass 1000 columns or rows. False with Problem
// set when the text is malformed.
bool ParseModeList(std::string_view Text, std::vector<TextMode> &Modes, std::string &Problem);

// Where console text goes. The default writes to the runner's standard
// output (Out) or standard error (Err).
using Sink = std::function<void(std::string_view Bytes)>;

enum class Terminal { Auto, Yes, No };

struct ConsoleOptions {
  // Scripted keys (the runner's --keys); see ParseKeyScript.
  std::string Keys;
  bool KeysGiven = false;
  std::vector<TextMode> Modes = DefaultModes();
  // Without it the console-in handle carries only the simple text input.
  bool InputEx = true;
  // Yes: console output is drawn with ANSI sequences, StdErr on the same
  // screen. No: plain UTF-8 text, StdErr to the Err sink. Auto: isatty.
  Terminal Output = Terminal::Auto;
  Sink Out;
  Sink Err;
  // Without scripted keys: this descriptor is read, in raw mode with VT
  // sequences decoded when it is a terminal, as plain bytes (LF as Enter)
  // otherwise.
  int InputFd = 0;
  // A simple pointer on the console-in handle with these counts per
  // millimetre (0 allowed: a device that claims no resolution).
  bool PointerGiven = false;
  UINT64 PointerResolutionX = 0;
  UINT64 PointerResolutionY = 0;
  // Called for each \\{snap} of the key script.
  std::function<void()> OnSnap;
};

// Options for a test's console: the given scripted keys (none when empty)
// and nothing shown or kept of the output but the screen model.
inline ConsoleOptions QuietOptions(const std::string &Keys = {}) {
  ConsoleOptions Options;
  Options.Keys = Keys;
  Options.KeysGiven = true;
  Options.Output = Terminal::No;
  Options.Out = [](std::string_view) {};
  Options.Err = [](std::string_view) {};
  return Options;
}

// Creates the console-in, console-out and standard-error handles with their
// protocols and device paths and puts them into the system table. False
// with Problem set (a malformed key script names the position) when the
// console cannot be built; nothing is installed then.
bool Init(const ConsoleOptions &Options, std::string &Problem);

// ---------------------------------------------------------------------------
// Scripted keys
// ---------------------------------------------------------------------------
// One item of a key script: a key, or a delay of After steps.
struct ScriptItem {
  EFI_KEY_DATA Key;
  bool IsDelay;
  UINT64 After;
  // A screen snapshot, taken when the program next polls with nothing
  // unread (it has dealt with every key before it).
  bool IsSnap = false;
  // One state report of the pointer (\\{pointer DX DY L R}), handed out as
  // a key is; GetState of the console's pointer then answers it.
  bool IsPointer = false;
  INT32 PointerX = 0;
  INT32 PointerY = 0;
  bool PointerLeft = false;
  bool PointerRight = false;
};

// Parses a key script. Plain characters stand for themselves; \r and \n are
// Enter (CR), \t Tab, \b Backspace, \e Esc, \\ and \^ the characters \ and
// ^; ^X is Ctrl with the letter X; \{up} \{down} \{left} \{right} \{home}
// \{end} \{ins} \{del} \{pgup} \{pgdn} \{esc} and \{f1}..\{f12} are those
// keys (names in any case); \\{alt+X}, \\{shift+X}
// and \\{ctrl+shift+X} are the letter X with those shift states; \\{snap} takes
// a screen snapshot (ConsoleOptions::OnSnap) once the keys before it are
// read. \\{pointer DX DY L R} is one report of the pointer (--pointer):
// movement DX, DY (signed counts) and the left and right buttons (0 or 1).
// Keys are handed out one at a time, when the
// program polls its input with nothing unread. \{after:N} holds the keys
// after it back until N more console outputs, stalls or timed waits have
// happened since the key before it was handed out; the key after it then
// arrives at once, read or not, so a Ctrl-C or Ctrl-S lands in the middle of
// a command (a wait for input with no time limit ends the delay early, as
// nothing else could). Ctrl-letters read through the simple text input as
// control codes (^C is 0x03) and through input-ex, and so key notification,
// as the lower-case letter with the left Ctrl shift state (^C is 'c' with
// 0x80000008); other keys carry the valid bit alone. False with Problem
// naming the 1-based character position of a malformed escape.
bool ParseKeyScript(std::string_view Script, std::vector<ScriptItem> &Items,
                    std::string &Problem);

// Appends keys to a running key script (tests that type as they go). False
// when the text is malformed or the console does not read a script.
bool AddKeys(std::string_view Script, std::string &Problem);

// ---------------------------------------------------------------------------
// What tests read
// ---------------------------------------------------------------------------
enum class Screen { ConOut, StdErr };

struct Cursor {
  UINTN Column;
  UINTN Row;
  bool Visible;
};

// The characters of one row of the current mode (a row outside the mode is
// empty), trailing blanks included. A double-width character takes two
// cells and appears once.
std::u16string RowText(Screen Which, UINTN Row);
// Every row, each followed by '\n', trailing blanks of each row removed.
std::u16string ScreenText(Screen Which);
UINT8 CellAttribute(Screen Which, UINTN Column, UINTN Row);
// 0 for the right cell of a double-width character.
CHAR16 CellChar(Screen Which, UINTN Column, UINTN Row);
Cursor CursorOf(Screen Which);
// Every character given to OutputString, in order, control characters and
// characters the console cannot show included.
std::u16string Transcript(Screen Which);
void ClearTranscript(Screen Which);

// The protocol instances and handles Init made (null before).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut();
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr();
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn();
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConInEx();
EFI_HANDLE ConsoleInHandle();
EFI_HANDLE ConsoleOutHandle();
EFI_HANDLE StandardErrorHandle();

}  // namespace Host::Console
