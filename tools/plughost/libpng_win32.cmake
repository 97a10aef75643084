# libpng for plughost.exe. Debian has no libpng for mingw, so its source
# package is built here: one version, fetched from Debian's archive once per
# build tree and checked against its SHA-256, with Debian's patches (the
# security fixes) applied, compiled as a static library against Debian's zlib
# for mingw (libz-mingw-w64-dev). The configuration is libpng's default one
# (scripts/pnglibconf.h.prebuilt), which is what its own build generates when
# no option is changed; no tools, no tests.
set(libpng_debian_version 1.6.39-2+deb12u5)
set(libpng_upstream_version 1.6.39)
set(libpng_pool http://deb.debian.org/debian/pool/main/libp/libpng1.6)
set(libpng_orig libpng1.6_${libpng_upstream_version}.orig.tar.gz)
set(libpng_orig_sha256 a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441)
set(libpng_debian libpng1.6_${libpng_debian_version}.debian.tar.xz)
set(libpng_debian_sha256 ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82)

set(libpng_dir ${CMAKE_BINARY_DIR}/libpng-debian)
set(libpng_source ${libpng_dir}/libpng-${libpng_debian_version})

# A tarball already here with the right sum is not fetched again.
function(libpng_fetch name sha256)
  set(file ${libpng_dir}/${name})
  if(EXISTS ${file})
    file(SHA256 ${file} have)
    if(have STREQUAL sha256)
      return()
    endif()
  endif()
  string(REPLACE "+" "%2B" url_name ${name})
  message(STATUS "Fetching ${libpng_pool}/${name}")
  file(DOWNLOAD ${libpng_pool}/${url_name} ${file}.part STATUS status EXPECTED_HASH SHA256=${sha256})
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    file(REMOVE ${file}.part)
    message(FATAL_ERROR "plughost.exe needs libpng's Debian source ${libpng_pool}/${name}: ${status}")
  endif()
  file(RENAME ${file}.part ${file})
endfunction()

if(NOT EXISTS ${libpng_source}/png.h)
  libpng_fetch(${libpng_orig} ${libpng_orig_sha256})
  libpng_fetch(${libpng_debian} ${libpng_debian_sha256})
  find_program(PATCH_PROGRAM patch)
  if(NOT PATCH_PROGRAM)
    message(FATAL_ERROR "plughost.exe's libpng needs patch (apt-get install -y patch; ./run installs it)")
  endif()
  # Unpacked and patched beside the final folder, which appears only whole.
  set(staging ${libpng_dir}/staging)
  file(REMOVE_RECURSE ${staging})
  file(ARCHIVE_EXTRACT INPUT ${libpng_dir}/${libpng_orig} DESTINATION ${staging})
  file(ARCHIVE_EXTRACT INPUT ${libpng_dir}/${libpng_debian} DESTINATION ${staging}/libpng-${libpng_upstream_version})
  set(tree ${staging}/libpng-${libpng_upstream_version})
  file(STRINGS ${tree}/debian/patches/series series REGEX "^[^#]")
  foreach(p IN LISTS series)
    string(STRIP "${p}" p)
    execute_process(COMMAND ${PATCH_PROGRAM} -p1 -s -N -i debian/patches/${p} WORKING_DIRECTORY ${tree}
                    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(failed)
      message(FATAL_ERROR "Debian's patch ${p} does not apply to libpng ${libpng_upstream_version}:\n${out}")
    endif()
  endforeach()
  configure_file(${tree}/scripts/pnglibconf.h.prebuilt ${tree}/pnglibconf.h COPYONLY)
  file(RENAME ${tree} ${libpng_source})
  file(REMOVE_RECURSE ${staging})
endif()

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
target_include_directories(libpng_static SYSTEM PUBLIC ${libpng_source})
target_link_libraries(libpng_static PUBLIC ${ZLIB_STATIC_LIBRARY})
# For the package's notices: the licence, and the version it comes with.
configure_file(${libpng_source}/LICENSE ${libpng_dir}/LICENSE COPYONLY)
file(WRITE ${libpng_dir}/version.txt "${libpng_debian_version}\n")
