# libjpeg-turbo for plughost.exe, from Debian's source package
# (debian_source.cmake), compiled as a static library with the configuration
# of Debian's own build (libjpeg 6.2's interface, arithmetic coding, memory
# sources) but its portable C rows (jsimd_none.c): its vector rows would need
# an assembler, and the default decoding plughost asks for (the integer IDCT,
# smooth chroma upsampling) gives the same pixels either way.
set(libjpeg_debian_version 1:2.1.5-2)
set(libjpeg_upstream_version 2.1.5)
debian_source_tree(libjpeg_source libjpeg-turbo ${libjpeg_debian_version} libjpeg-turbo-${libjpeg_upstream_version}
  libjpeg-turbo_${libjpeg_upstream_version}.orig.tar.gz 254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c
  libjpeg-turbo_2.1.5-2.debian.tar.xz cdb2433c2f7101345c1ffa14efb943787c675b86354691a32490845fe4bc9237)

# The values the library's own configure step finds for mingw-w64 on i686.
set(libjpeg_config ${CMAKE_CURRENT_BINARY_DIR}/libjpeg)
set(JPEG_LIB_VERSION 62)
set(VERSION ${libjpeg_upstream_version})
set(LIBJPEG_TURBO_VERSION_NUMBER 2001005)
set(C_ARITH_CODING_SUPPORTED ON)
set(D_ARITH_CODING_SUPPORTED ON)
set(MEM_SRCDST_SUPPORTED ON)
set(WITH_SIMD OFF)
set(BITS_IN_JSAMPLE 8)
set(RIGHT_SHIFT_IS_UNSIGNED OFF)
set(BUILD ${libjpeg_debian_version})  # in place of the build date: the same sources, the same bytes
set(INLINE "__inline__ __attribute__((always_inline))")
set(THREAD_LOCAL __thread)
set(CMAKE_PROJECT_NAME libjpeg-turbo)
set(SIZE_T 4)
set(HAVE_BUILTIN_CTZL ON)
set(HAVE_INTRIN_H ON)
set(COPYRIGHT_YEAR 1991-2023)
configure_file(${libjpeg_source}/jconfig.h.in ${libjpeg_config}/jconfig.h)
configure_file(${libjpeg_source}/jconfigint.h.in ${libjpeg_config}/jconfigint.h)
configure_file(${libjpeg_source}/jversion.h.in ${libjpeg_config}/jversion.h @ONLY)
set(CMAKE_PROJECT_NAME ${PROJECT_NAME})

add_library(libjpeg_static STATIC)
foreach(f jcapimin jcapistd jccoefct jccolor jcdctmgr jchuff jcicc jcinit jcmainct jcmarker jcmaster jcomapi jcparam
          jcphuff jcprepct jcsample jctrans jdapimin jdapistd jdatadst jdatasrc jdcoefct jdcolor jddctmgr jdhuff
          jdicc jdinput jdmainct jdmarker jdmaster jdmerge jdphuff jdpostct jdsample jdtrans jerror jfdctflt jfdctfst
          jfdctint jidctflt jidctfst jidctint jidctred jquant1 jquant2 jutils jmemmgr jmemnobs jaricom jcarith jdarith
          jsimd_none)
  target_sources(libjpeg_static PRIVATE ${libjpeg_source}/${f}.c)
endforeach()
target_compile_options(libjpeg_static PRIVATE -w)
target_include_directories(libjpeg_static SYSTEM PUBLIC ${libjpeg_source} ${libjpeg_config})
# For the package's notices: the licences, and the version they come with.
configure_file(${libjpeg_source}/LICENSE.md ${CMAKE_BINARY_DIR}/notices/libjpeg-turbo/LICENSE.md COPYONLY)
configure_file(${libjpeg_source}/README.ijg ${CMAKE_BINARY_DIR}/notices/libjpeg-turbo/README.ijg COPYONLY)
file(WRITE ${CMAKE_BINARY_DIR}/notices/libjpeg-turbo/version.txt "${libjpeg_debian_version}\n")
