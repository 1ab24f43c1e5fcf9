// The host platform reads outside bytes (images, variables files, HII
// packages, ...) through the system's own checked reader, so both sides of
// the platform boundary check offsets the same way.
#pragma once

#include <Library/ByteReader.h>

namespace Host {

using ByteReader = ::ByteReader;
using ::RangeInside;
using ::RangesOverlap;

}  // namespace Host
