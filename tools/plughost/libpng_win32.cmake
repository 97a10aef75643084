# libpng for plughost.exe, from Debian's source package (debian_source.cmake),
# compiled as a static library against Debian's zlib for mingw
# (libz-mingw-w64-dev). The configuration is libpng's default one
# (scripts/pnglibconf.h.prebuilt), which is what its own build generates when
# no option is changed; no tools, no tests.
set(libpng_debian_version 1.6.39-2+deb12u5)
debian_source_tree(libpng_source libpng1.6 ${libpng_debian_version} libpng-1.6.39
  libpng1.6_1.6.39.orig.tar.gz a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441
  libpng1.6_${libpng_debian_version}.debian.tar.xz ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82)
configure_file(${libpng_source}/scripts/pnglibconf.h.prebuilt ${CMAKE_CURRENT_BINARY_DIR}/libpng/pnglibconf.h COPYONLY)

find_library(ZLIB_STATIC_LIBRARY libz.a)
if(NOT ZLIB_STATIC_LIBRARY)
  message(FATAL_ERROR "plughost.exe needs libz-mingw-w64-dev (apt-get install -y libz-mingw-w64-dev; ./run installs it)")
endif()

add_library(libpng_static STATIC)
foreach(f png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite
          pngwtran pngwutil)
  target_sources(libpng_static PRIVATE ${libpng_source}/${f}.c)
endforeach()
target_compile_options(libpng_static PRIVATE -w)
target_include_directories(libpng_static SYSTEM PUBLIC ${libpng_source} ${CMAKE_CURRENT_BINARY_DIR}/libpng)
target_link_libraries(libpng_static PUBLIC ${ZLIB_STATIC_LIBRARY})
# For the package's notices: the licence, and the version it comes with.
configure_file(${libpng_source}/LICENSE ${CMAKE_BINARY_DIR}/notices/libpng/LICENSE COPYONLY)
file(WRITE ${CMAKE_BINARY_DIR}/notices/libpng/version.txt "${libpng_debian_version}\n")
