// The Windows calls and layouts the plug-ins use. On Windows these are the
// system's own; elsewhere this header declares the same names, types and
// layouts, and the process that loads a plug-in provides the three functions
// as extern "C" symbols, the way the system provides them on Windows.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else

#define WINAPI

using BOOL = int;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using LPVOID = void*;
using HANDLE = void*;
using HGLOBAL = void*;
using HGDIOBJ = void*;
using HBITMAP = void*;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // > 0: rows bottom-up; otherwise top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;  // bytes of all rows, padding included
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // address of the pixel rows
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

extern "C" {
LPVOID WINAPI GlobalLock(HGLOBAL mem);
BOOL WINAPI GlobalUnlock(HGLOBAL mem);
int WINAPI GetObjectA(HANDLE obj, int size, LPVOID out);
}

#endif

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DIBSECTION) == 84, "DIBSECTION is 84 bytes on 32-bit Windows");
#endif

// A description's 32-bit storage handle as the pointer-typed handle the calls take.
inline HGLOBAL HandleFromStorage(int32_t storage_handle) {
  return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(static_cast<uint32_t>(storage_handle)));
}
