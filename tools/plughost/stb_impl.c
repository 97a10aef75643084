/* stb's decoders, compiled once: BMP (other than the stored layouts plughost
   reads byte for byte) and GIF for plughost, which reads PNG with libpng and
   JPEG with libjpeg. Its PNG decoder is here for the tests alone, as a second
   decoder to compare plughost's pictures with. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include "stb_image.h"
