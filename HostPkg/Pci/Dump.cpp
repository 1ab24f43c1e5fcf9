// The text form of configuration-space dumps.
#include <Host/Pci.h>

#include <cstdio>
#include <set>
#include <tuple>

namespace Host::Pci {
namespace {

// Turns the text of a dump into Function records and registers them. AddDumpFile loads the file
// and ParseDump takes it line by line: a header line opens a function, and the rows after it fill
// that function's bytes. The two line parsers return false for a line of another kind, and true
// with Problem set for a broken line of their own kind, so a true result must be followed by a
// look at Problem. The caller's list is touched only after the whole text has parsed.
int HexValue(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

// Exactly Digits hexadecimal digits at Text[At]; advances At.
bool TakeHex(const std::string &Text, size_t &At, size_t Digits, unsigned &Value) {
  Value = 0;
  for (size_t I = 0; I < Digits; I++) {
    if (At + I >= Text.size() || HexValue(Text[At + I]) < 0) {
      return false;
    }
    Value = Value * 16 + (unsigned)HexValue(Text[At + I]);
  }
  At += Digits;
  return true;
}

// "[SSSS:]BB:DD.F" followed by a blank or the end; Problem set when the
// numbers are out of range.
bool ParseHeader(const std::string &Line, Function &Made, std::string &Problem) {
  size_t At = 0;
  unsigned Segment = 0, Bus = 0, Device = 0, Fn = 0;
  // A colon at index 4 marks the long form: "0000:00:1f.2" has one there, while "00:1f.2" has an f
  // and keeps segment 0.
  if (Line.size() > 4 && Line[4] == ':') {
    if (!TakeHex(Line, At, 4, Segment)) {
      return false;
    }
    At++;
  }
  // The order matters: each test that passes moves At on for the next. The row "00: 12 34" fails
  // here at the blank after the colon and is then tried as a row.
  if (!TakeHex(Line, At, 2, Bus) || At >= Line.size() || Line[At++] != ':' ||
      !TakeHex(Line, At, 2, Device) || At >= Line.size() || Line[At++] != '.' ||
      !TakeHex(Line, At, 1, Fn)) {
    return false;
  }
  if (At < Line.size() && Line[At] != ' ' && Line[At] != '\t') {
    return false;
  }
  // True with Problem set, so that ParseDump reports the range and does not try the line as a row.
  if (Device > 0x1F || Fn > 7) {
    Problem = "devices go to 1f and functions to 7";
    return true;
  }
  Made.Segment = (UINT16)Segment;
  Made.Bus = (UINT8)Bus;
  Made.Device = (UINT8)Device;
  Made.FunctionNumber = (UINT8)Fn;
  return true;
}

// "OFF: xx xx ..." (1 to 16 bytes). False when the line is not a row;
// Problem set when it is one but a broken one.
bool ParseRow(const std::string &Line, unsigned &Offset, std::vector<UINT8> &Bytes,
              std::string &Problem) {
  size_t At = 0;
  Offset = 0;
  while (At < Line.size() && HexValue(Line[At]) >= 0) {
    // Three digits reach fff, the last offset of 4096 bytes. A fourth digit is an error even
    // before a colon is seen.
    if (At >= 3) {
      Problem = "offset too large";
      return true;
    }
    Offset = Offset * 16 + (unsigned)HexValue(Line[At]);
    At++;
  }
  if (At == 0 || At >= Line.size() || Line[At] != ':') {
    return false;
  }
  At++;
  Bytes.clear();
  while (At < Line.size()) {
    if (Line[At] == ' ' || Line[At] == '\t' || Line[At] == '\r') {
      At++;
      continue;
    }
    unsigned Value = 0;
    // The character after the pair is checked too, so "123" is refused and not read as 12 and a
    // stray 3.
    if (!TakeHex(Line, At, 2, Value) ||
        (At < Line.size() && Line[At] != ' ' && Line[At] != '\t' && Line[At] != '\r')) {
      Problem = "bytes must be two hexadecimal digits each";
      return true;
    }
    Bytes.push_back((UINT8)Value);
  }
  // The last row that fits is ff0 with 16 bytes, since 0xff0 + 16 = 4096.
  if (Bytes.empty() || Bytes.size() > 16) {
    Problem = "a row holds 1 to 16 bytes";
  } else if (Offset % 16 != 0 || Offset + Bytes.size() > 4096) {
    Problem = "a row starts at a multiple of 16 inside 4096 bytes";
  }
  return true;
}

}  // namespace

bool ParseDump(const std::string &Text, std::vector<Function> &Functions, std::string &Problem) {
  std::vector<Function> Made;
  std::set<std::tuple<UINT16, UINT8, UINT8, UINT8>> Seen;
  size_t Start = 0;
  unsigned LineNumber = 0;
  // Whether the current function has had a row at offset 256 or beyond.
  bool Extended = false;
  // Captures LineNumber by reference, so the message names the line being read, counted from 1
  // with blank lines included.
  auto Fail = [&](const std::string &Why) {
    Problem = "line " + std::to_string(LineNumber) + ": " + Why;
    return false;
  };
  // Closes the last function: without an extended row its space is cut to 256 bytes. It has to run
  // before the next function is pushed, and once more after the last line.
  auto Finish = [&]() {
    if (!Made.empty() && !Extended) {
      Made.back().Config.resize(256);
    }
  };
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    LineNumber++;
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    if (Line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    // A function's line first: "00:1f.2 ..." also begins like a row.
    Function Next;
    std::string HeaderProblem;
    if (ParseHeader(Line, Next, HeaderProblem)) {
      if (!HeaderProblem.empty()) {
        return Fail(HeaderProblem);
      }
      // The set covers this text only; AddFunctions checks against the functions already
      // installed.
      if (!Seen.insert({Next.Segment, Next.Bus, Next.Device, Next.FunctionNumber}).second) {
        return Fail("the function is given twice");
      }
      Finish();
      // The full 4096 bytes at first, so every row ParseRow accepts fits. Bytes that no row gives
      // stay zero.
      Next.Config.assign(4096, 0);
      Made.push_back(std::move(Next));
      Extended = false;
      continue;
    }
    unsigned Offset = 0;
    std::vector<UINT8> Bytes;
    std::string RowProblem;
    if (ParseRow(Line, Offset, Bytes, RowProblem)) {
      if (!RowProblem.empty()) {
        return Fail(RowProblem);
      }
      if (Made.empty()) {
        return Fail("bytes before any function's line");
      }
      std::vector<UINT8> &Config = Made.back().Config;
      // Rows start at multiples of 16 and hold at most 16 bytes, so one that begins below 256 also
      // ends there: 0xf0 + 16 = 256.
      Extended = Extended || Offset >= 256;
      for (size_t I = 0; I < Bytes.size(); I++) {
        Config[Offset + I] = Bytes[I];
      }
      continue;
    }
    return Fail("neither a function's line ([SSSS:]BB:DD.F) nor a row of bytes (OFF: xx ...)");
  }
  Finish();
  Functions.insert(Functions.end(), Made.begin(), Made.end());
  return true;
}

bool AddDumpFile(const std::string &Path, std::string &Problem) {
  std::FILE *File = std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    Problem = "cannot read the PCI dump " + Path;
    return false;
  }
  std::string Text;
  char Chunk[4096];
  size_t Got = 0;
  while ((Got = std::fread(Chunk, 1, sizeof(Chunk), File)) > 0) {
    Text.append(Chunk, Got);
    // Checked after each chunk, so an oversized file is given up at most 4096 bytes past the
    // limit.
    if (Text.size() > (64u << 20)) {
      std::fclose(File);
      Problem = "the PCI dump " + Path + " is larger than 64 MiB";
      return false;
    }
  }
  std::fclose(File);
  std::vector<Function> Functions;
  std::string Why;
  if (!ParseDump(Text, Functions, Why)) {
    Problem = Path + ": " + Why;
    return false;
  }
  // Parsing alone installs nothing; here the functions become visible. Either failure gets the
  // path put in front of its reason.
  if (!AddFunctions(Functions, Why)) {
    Problem = Path + ": " + Why;
    return false;
  }
  return true;
}

}  // namespace Host::Pci
