/* stb's encoders, compiled once: JPEG for the gallery's pictures; PNG only as
   the bench's comparison for the libpng writer. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
