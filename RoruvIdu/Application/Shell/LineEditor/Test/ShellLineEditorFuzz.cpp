// Keys are outside input: any sequence of them, on any screen size, buffer
// size and prompt column, must leave a terminated line within the buffer,
// the cursor on the screen and no pool behind.
//
// Input: byte 0 picks the screen and the prompt's row, byte 1 the prompt
// column, byte 2 the buffer size; then two bytes a key (first byte with its
// top bit set: a scan code, else a character). Reads go on until the keys
// run out, after which the input reports a device error.
#include <Host/Console.h>
#include <Host/Machine.h>
#include <Host/Platform.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellOutputLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../Core/Shell.h"
#include "../ShellLineEditorInternal.h"

// The text is a fresh pool copy, terminator included, so whoever asked for it has to free it. A
// copy left behind would show up in the pool count at the end of the run.
EFI_STRING HiiFetchString(EFI_HII_HANDLE, EFI_STRING_ID StringId, const CHAR8 *) {
  static const char16_t Prompt[] = u"%NPress ENTER to continue:%E";
  return StringId == kLineEditStrEnterToContinue ? (EFI_STRING)PoolAllocCopy(sizeof(Prompt), Prompt) : nullptr;
}

namespace {

const uint8_t *gData;
size_t gSize;
size_t gAt;

void Check(bool Condition) {
  if (!Condition) {
    abort();
  }
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
// A key needs two whole bytes. With 6 bytes of input the first key moves gAt from 3 to 5; the last
// byte is then never consumed, and every later call reports the device error.
EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key) {
  if (gAt + 2 > gSize) {
    return EFI_DEVICE_ERROR;
  }
  uint8_t First = gData[gAt];
  uint8_t Second = gData[gAt + 1];
  gAt += 2;
  // The remainder keeps scan codes within 0 to 0x17, so 0x19 becomes 1. Characters stop at 0x7FFF
  // because the top bit of the first byte is taken.
  if (First & 0x80) {
    *Key = EFI_INPUT_KEY{(UINT16)(Second % 0x18), 0};
  } else {
    *Key = EFI_INPUT_KEY{0, (CHAR16)((First << 8) | Second)};
  }
  return EFI_SUCCESS;
}
// Waiting on the key event runs this, which signals it at once, so a wait never blocks and the
// editor goes on to ReadKey for the key or the error.
VOID EFIAPI SignalItself(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }

// The size is in bytes and the text need not be terminated; the string copy supplies the
// terminator OutputString needs.
EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE, UINTN *BufferSize, VOID *Buffer) {
  std::u16string Piece((const char16_t *)Buffer, *BufferSize / sizeof(CHAR16));
  return gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)Piece.c_str());
}

const char16_t *const kNames[] = {u".", u"..", u"a", u"ab c", u"dir", u"x y z"};
std::u16string gLongName(300, u'n');
std::u16string gCurDir;

// The pattern is ignored: every search yields the same seven entries, blanks, dot names and an
// overlong name among them.
EFI_STATUS EFIAPI FindFiles(const CHAR16 *, EFI_SHELL_FILE_INFO **List) {
  auto *Head = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
  InitEmptyList(&Head->Link);
  std::vector<std::u16string> Names(std::begin(kNames), std::end(kNames));
  Names.push_back(gLongName);
  for (size_t Index = 0; Index < Names.size(); Index++) {
    auto *Entry = (EFI_SHELL_FILE_INFO *)PoolAllocZero(sizeof(EFI_SHELL_FILE_INFO));
    std::u16string Full = u"fs0:\\" + Names[Index];
    Entry->FullName = (CHAR16 *)PoolAllocCopy((Full.size() + 1) * 2, Full.c_str());
    Entry->FileName = (CHAR16 *)PoolAllocCopy((Names[Index].size() + 1) * 2, Names[Index].c_str());
    Entry->Info = (EFI_FILE_INFO *)PoolAllocZero(sizeof(EFI_FILE_INFO));
    // Odd places become directories: "..", "ab c" and "x y z", while "dir" is a plain file.
    Entry->Info->Attribute = Index % 2 ? EFI_FILE_DIRECTORY : 0;
    LinkAtListBack(&Head->Link, &Entry->Link);
  }
  *List = Head;
  return EFI_SUCCESS;
}

// Mirrors the allocations of FindFiles. The head goes last because the loop still reads its link.
EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **List) {
  LIST_LINK *Head = &(*List)->Link;
  while (!IsListEmpty(Head)) {
    auto *Entry = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Entry->Link);
    PoolFree((VOID *)Entry->FullName);
    PoolFree((VOID *)Entry->FileName);
    PoolFree(Entry->Info);
    PoolFree(Entry);
  }
  PoolFree(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

const CHAR16 *EFIAPI GetCurDir(const CHAR16 *) { return (const CHAR16 *)gCurDir.c_str(); }
EFI_STATUS Scroll(BOOLEAN) { return EFI_SUCCESS; }
VOID Live() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 3) {
    return 0;
  }
  static const Host::Console::TextMode kScreens[] = {{80, 25}, {13, 4}, {3, 2}, {132, 60}, {10, 1}};
  const Host::Console::TextMode Screen = kScreens[Data[0] % 5];
  Host::ResetPlatform();
  Host::StartPlatform();
  Host::Machine::SetAssertPolicy(Host::Machine::AssertPolicy::Return);
  Host::Console::ConsoleOptions Options = Host::Console::QuietOptions();
  Options.Modes = {Screen};
  std::string Problem;
  Check(Host::Console::Init(Options, Problem));
  gST = Host::SystemTable();
  gBS = Host::BootServices();

  EFI_SHELL_PROTOCOL Shell = {};
  Shell.WriteFile = WriteToConsole;
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak);
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  SHELL_OUTPUT_BINDING Binding = {};
  Binding.Shell = &Shell;
  Binding.Parameters = &Parameters;
  ShellOutputBind(&Binding);

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In = {Reset, ReadKey, nullptr};
  gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalItself, nullptr, &In.WaitForKey);
  gST->ConIn = &In;
  gData = Data;
  gSize = Size;
  gAt = 3;
  // The low bit of the column byte also picks the directory: odd values give one of 505
  // characters.
  gCurDir = Data[1] & 1 ? u"fs0:\\" + std::u16string(500, u'd') : u"fs0:\\w";

  LIST_LINK History;
  InitEmptyList(&History);
  BOOLEAN Insert = TRUE;
  // The handle only has to be non-null, as HiiFetchString ignores it.
  SHELL_LINE_EDITOR_SERVICES Services = {&History, &Insert, (EFI_HII_HANDLE)&History, GetCurDir, FindFiles,
                                         FreeFileList, nullptr, Scroll, Live};
  ShellLineEditorBind(&Services);
  // Taken while the history is still empty, so remembered lines must be freed before the counts
  // are compared.
  const size_t Baseline = Host::Memory::Outstanding().size();

  const UINTN BufferSize = 4 + Data[2] * 13;
  // One element more than the editor may use. A size byte of 1 gives 17 bytes: eight usable
  // characters and a ninth as guard.
  std::vector<CHAR16> Buffer(BufferSize / sizeof(CHAR16) + 1);
  // The cap on reads also ends the loop when an odd byte keeps gAt below gSize.
  for (int Reads = 0; Reads < 64 && gAt < gSize; Reads++) {
    // Byte 0 serves twice: 7 picks the 3 by 2 screen and row 1.
    gST->ConOut->SetCursorPosition(gST->ConOut, Data[1] % Screen.Columns, (Data[0] / 5) % Screen.Rows);
    // The filler makes sure a terminator found later was written by this read.
    std::fill(Buffer.begin(), Buffer.end(), 0x5A5A);
    UINTN Used = BufferSize;
    EFI_STATUS Status = ShellLineEditorRead(&Used, Buffer.data());
    // Used counts bytes without the terminator: of 17 bytes at most 14, seven characters.
    Check(Used <= BufferSize - sizeof(CHAR16) && Used % 2 == 0);
    // Equal lengths also rule out a null inside the line.
    Check(Buffer[Used / 2] == 0 && StrLen(Buffer.data()) == Used / 2);
    Check(Buffer.back() == 0x5A5A);
    Check(!EFI_ERROR(Status) || Used == 0);
    Host::Console::Cursor At = Host::Console::CursorOf(Host::Console::Screen::ConOut);
    Check(At.Column < Screen.Columns && At.Row < Screen.Rows);
  }

  UINTN Kept = 0;
  while (!IsListEmpty(&History)) {
    SHELL_BUFFER_NODE *Node = BASE_CR(GetFirstNode(&History), SHELL_BUFFER_NODE, Link);
    UnlinkListEntry(&Node->Link);
    PoolFree(Node->Buffer);
    PoolFree(Node);
    Kept++;
  }
  Check(Kept <= kLineEditHistoryMax);
  Check(Host::Memory::Outstanding().size() == Baseline);
  // Both bindings were given addresses of locals, so they are withdrawn before the function
  // returns.
  ShellLineEditorBind(nullptr);
  ShellOutputBind(nullptr);
  Host::ResetPlatform();
  gST = nullptr;
  gBS = nullptr;
  return 0;
}
