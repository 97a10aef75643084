/* The decoder of PNG, BMP and GIF, compiled once for plughost: the formats
   plughost checks for completeness (image_damage.h) other than JPEG, which
   libjpeg decodes. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include "stb_image.h"
