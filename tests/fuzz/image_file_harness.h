// One fuzz input for plughost's image-file reader: the first byte picks the
// depth asked for, the rest is the file. The reader must either give an
// error, leaving the raster untouched, or a whole raster of that depth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

void RunImageFileInput(const uint8_t* data, size_t size);

}  // namespace fuzzing
