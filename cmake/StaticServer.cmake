# The server-only build (-DTOVRA_SERVER_ONLY=ON): tovra-server linked so that
# it needs nothing on the hosting machine but the C library. Libraries come
# from Debian's static archives, fmt and spdlog are used header-only, the
# C++ runtime is linked in, and the program is stripped. Included before the
# packages are looked for.

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(-static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,--gc-sections -s)
add_compile_options(-ffunction-sections -fdata-sections)

# Header-only fmt and spdlog (Debian builds spdlog over the packaged fmt).
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS SPDLOG_FMT_EXTERNAL
  INTERFACE_LINK_LIBRARIES "fmt::fmt;Threads::Threads")
set(fmt_FOUND TRUE)
set(spdlog_FOUND TRUE)
find_package(Threads REQUIRED)

# What GnuTLS's static archive calls into, in link order. p11-kit has no
# static archive; server/static holds stand-ins that report it unavailable.
macro(tovra_static_gnutls_deps)
  set(_deps "")
  foreach(lib nettle hogweed gmp nettle tasn1 idn2 unistring)
    find_library(TOVRA_STATIC_${lib} NAMES lib${lib}.a REQUIRED)
    list(APPEND _deps ${TOVRA_STATIC_${lib}})
  endforeach()
  add_library(tovra_p11_kit_absent STATIC ${PROJECT_SOURCE_DIR}/server/static/p11_kit_absent.c)
  find_path(TOVRA_P11_KIT_INCLUDE p11-kit/p11-kit.h PATH_SUFFIXES p11-kit-1 REQUIRED)
  target_include_directories(tovra_p11_kit_absent PRIVATE ${TOVRA_P11_KIT_INCLUDE})
  set_property(TARGET GnuTLS::GnuTLS APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ${_deps} tovra_p11_kit_absent ${_deps} atomic)
  # ICU's common library needs its data library.
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
endmacro()
