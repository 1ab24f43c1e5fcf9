// Feeds every file of a corpus folder to a fuzz target, so the inputs that
// once found faults (and the seeds) run in every test run under the
// sanitizers. A crash fails the test; the target itself decides nothing else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", Argv[0]);
    return 2;
  }
  size_t Count = 0;
  std::vector<std::filesystem::path> Files;
  for (const auto &Entry : std::filesystem::directory_iterator(Argv[1])) {
    if (Entry.is_regular_file()) {
      Files.push_back(Entry.path());
    }
  }
  std::sort(Files.begin(), Files.end());
  for (const auto &File : Files) {
    std::ifstream In(File, std::ios::binary);
    std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    Count++;
  }
  // An empty input is always worth one run.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("%zu corpus inputs passed\n", Count);
  return Count == 0 ? 1 : 0;
}
