/* The image decoder and PNG encoder, compiled once for plughost. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
/* Only the formats plughost reads; the others' decoders stay out. */
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
