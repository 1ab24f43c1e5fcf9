// The console's parsers of outside input: the key script of the command
// line, the bytes a terminal or a pipe sends, and the text an image writes
// onto a screen. Beyond not crashing, the screen's cursor must stay inside
// the grid and the decoder must give up every byte once flushed.
#include "../../../Console/Keys.h"
#include "../../../Console/ScreenModel.h"
#include "../../../Console/Sinks.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace Host::Console;
  std::string Text((const char *)Data, Size);

  std::vector<ScriptItem> Items;
  std::string Problem;
  if (!ParseKeyScript(Text, Items, Problem) && Problem.find("position ") == std::string::npos) {
    std::abort();
  }

  // The first byte cuts the input in pieces of its size, as reads would.
  KeyDecoder Decoder;
  size_t Piece = Size == 0 ? 1 : (Data[0] % 7) + 1;
  for (size_t Offset = 0; Offset < Size; Offset += Piece) {
    size_t Length = Size - Offset < Piece ? Size - Offset : Piece;
    Decoder.Feed(Data + Offset, Length);
  }
  Decoder.Flush();
  EFI_KEY_DATA Key;
  while (Decoder.Next(Key)) {
  }
  if (Decoder.HoldsPartial()) {
    std::abort();
  }

  ScreenModel Model({{7, 3}, {0, 0}, {3, 2}});
  PlainWriter Writer([](std::string_view) {});
  for (size_t I = 0; I + 1 < Size; I += 2) {
    CHAR16 Char = (CHAR16)(Data[I] | (Data[I + 1] << 8));
    switch (Char) {
      case 0xF0F0: Model.SetMode(Data[I] % 4); break;
      case 0xF1F1: Model.SetAttribute(Data[I + 1]); break;
      case 0xF2F2: Model.SetCursorPosition(Data[I] % 9, Data[I + 1] % 5); break;
      default:
        Model.Put(Char);
        Writer.Put(Char);
        break;
    }
    if (Model.CursorColumn() >= Model.Columns() || Model.CursorRow() >= Model.Rows()) {
      std::abort();
    }
  }
  Writer.Finish();
  return 0;
}
