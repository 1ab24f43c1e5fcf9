// The debug-file name of an image in memory.
#pragma once

#include <Uefi.h>

namespace HandleDb {

// The ASCII name in the CodeView entry of the PE32, PE32+ or TE image that
// occupies ImageSize bytes at ImageBase, as the loader laid it out; NULL
// when the image has none or when anything it claims falls outside the
// image. The name points into the image.
const CHAR8 *ImagePdbFileName(const VOID *ImageBase, UINT64 ImageSize);

}  // namespace HandleDb
