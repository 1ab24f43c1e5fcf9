// An address in host order from its four dotted parts, for test tables.
#pragma once

#include <Library/NetLib.h>

constexpr IP4_ADDR Ip(int A, int B, int C, int D) {
  return ((IP4_ADDR)A << 24) | ((IP4_ADDR)B << 16) | ((IP4_ADDR)C << 8) | (IP4_ADDR)D;
}
