// The default -max_len of a fuzzer whose inputs are large by nature: put in
// front of the command line's own flags, so a -max_len given there wins
// (the last one of a flag counts).
#include <cstdio>

#ifndef TESSEL_FUZZ_MAX_LEN
#error "TESSEL_FUZZ_MAX_LEN must be defined by host_fuzz_target"
#endif

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  static char Flag[32];
  std::snprintf(Flag, sizeof(Flag), "-max_len=%d", TESSEL_FUZZ_MAX_LEN);
  // The new array lives for the whole run, as libFuzzer keeps pointers into it.
  static char **Arguments = new char *[*Argc + 2];
  Arguments[0] = (*Argv)[0];
  Arguments[1] = Flag;
  for (int I = 1; I < *Argc; I++) {
    Arguments[I + 1] = (*Argv)[I];
  }
  Arguments[*Argc + 1] = nullptr;
  *Argc += 1;
  *Argv = Arguments;
  return 0;
}
