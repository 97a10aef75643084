/* The PNG and JPEG encoders, compiled once for plughost. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
