# ngtcp2 0.12.1, built from Debian's source package with the project's patches
# (quic/ngtcp2/*.patch) and linked statically, in place of the packaged
# library. The packaged build never frees a stream the peer opened for sending
# only; see quic/README.md. scripts/install-deps fetches the source
# (`apt-get source ngtcp2`) into TOVRA_NGTCP2_SOURCE_DIR.
#
# The library is built once at configure time into the build folder and
# rebuilt when the source or a patch changes. Defines the target
# `tovra::ngtcp2` (ngtcp2 + its GnuTLS crypto helpers + GnuTLS).

set(TOVRA_NGTCP2_VERSION 0.12.1)
set(_ngtcp2_default_src /usr/local/src/tovra-deps/ngtcp2)
if(DEFINED ENV{TOVRA_NGTCP2_SOURCE_DIR})
  set(_ngtcp2_default_src $ENV{TOVRA_NGTCP2_SOURCE_DIR})
endif()
set(TOVRA_NGTCP2_SOURCE_DIR ${_ngtcp2_default_src} CACHE PATH
    "Unpacked Debian source package of ngtcp2 ${TOVRA_NGTCP2_VERSION} (scripts/install-deps puts it here)")

set(_ngtcp2_src ${TOVRA_NGTCP2_SOURCE_DIR})
if(NOT EXISTS ${_ngtcp2_src}/lib/ngtcp2_conn.c OR NOT EXISTS ${_ngtcp2_src}/debian/changelog)
  message(FATAL_ERROR
    "The ngtcp2 ${TOVRA_NGTCP2_VERSION} source is not at ${_ngtcp2_src}.\n"
    "Tovra builds ngtcp2 from Debian's source package with a patch of its own and does not "
    "fall back to the packaged library (it never frees streams a peer opens for sending only).\n"
    "Run scripts/install-deps (it adds a deb-src entry and runs `apt-get source ngtcp2`), "
    "or set TOVRA_NGTCP2_SOURCE_DIR to an unpacked ngtcp2 ${TOVRA_NGTCP2_VERSION} source package.")
endif()
file(STRINGS ${_ngtcp2_src}/CMakeLists.txt _ngtcp2_project REGEX "^project\\(ngtcp2 VERSION ")
if(NOT _ngtcp2_project MATCHES "VERSION ${TOVRA_NGTCP2_VERSION}\\)")
  message(FATAL_ERROR "${_ngtcp2_src} holds ngtcp2 '${_ngtcp2_project}', not ${TOVRA_NGTCP2_VERSION}: "
                      "the project's patches are made for ${TOVRA_NGTCP2_VERSION}.")
endif()

file(GLOB _ngtcp2_patches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/quic/ngtcp2/*.patch)
list(SORT _ngtcp2_patches)
file(STRINGS ${_ngtcp2_src}/debian/changelog _ngtcp2_debian_version LIMIT_COUNT 1)
set(_ngtcp2_stamp_text "${_ngtcp2_debian_version};${CMAKE_C_COMPILER}")
foreach(p ${_ngtcp2_patches})
  file(SHA256 ${p} _h)
  string(APPEND _ngtcp2_stamp_text ";${_h}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ngtcp2_patches} ${_ngtcp2_src}/debian/changelog)

set(_ngtcp2_root ${PROJECT_BINARY_DIR}/_deps/ngtcp2)
set(_ngtcp2_prefix ${_ngtcp2_root}/install)
set(_ngtcp2_stamp ${_ngtcp2_root}/built.stamp)
set(_ngtcp2_built "")
if(EXISTS ${_ngtcp2_stamp})
  file(READ ${_ngtcp2_stamp} _ngtcp2_built)
endif()

if(NOT _ngtcp2_built STREQUAL _ngtcp2_stamp_text
   OR NOT EXISTS ${_ngtcp2_prefix}/lib/libngtcp2_static.a
   OR NOT EXISTS ${_ngtcp2_prefix}/lib/libngtcp2_crypto_gnutls_static.a)
  message(STATUS "Building ngtcp2 ${TOVRA_NGTCP2_VERSION} from ${_ngtcp2_src}")
  file(REMOVE_RECURSE ${_ngtcp2_root})
  file(MAKE_DIRECTORY ${_ngtcp2_root})
  # The source folder is shared and stays untouched: patch a copy.
  file(COPY ${_ngtcp2_src}/ DESTINATION ${_ngtcp2_root}/src PATTERN debian EXCLUDE)
  foreach(p ${_ngtcp2_patches})
    execute_process(COMMAND patch -p1 --forward --silent -i ${p}
                    WORKING_DIRECTORY ${_ngtcp2_root}/src RESULT_VARIABLE rv OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rv EQUAL 0)
      message(FATAL_ERROR "Applying ${p} to ngtcp2 failed:\n${out}")
    endif()
  endforeach()
  cmake_host_system_information(RESULT _ncpu QUERY NUMBER_OF_LOGICAL_CORES)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_ngtcp2_root}/src -B ${_ngtcp2_root}/build -G Ninja
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
            -DCMAKE_POSITION_INDEPENDENT_CODE=ON
            -DCMAKE_INSTALL_PREFIX=${_ngtcp2_prefix}
            -DCMAKE_INSTALL_LIBDIR=lib
            -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF
            -DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF
            -DCMAKE_DISABLE_FIND_PACKAGE_Libev=ON -DCMAKE_DISABLE_FIND_PACKAGE_Libnghttp3=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_CUnit=ON -DCMAKE_DISABLE_FIND_PACKAGE_Jemalloc=ON
    RESULT_VARIABLE rv OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rv EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${_ngtcp2_root}/build --target install -j ${_ncpu}
                    RESULT_VARIABLE rv OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(NOT rv EQUAL 0)
    message(FATAL_ERROR "Building ngtcp2 from ${_ngtcp2_src} failed:\n${out}")
  endif()
  file(WRITE ${_ngtcp2_stamp} "${_ngtcp2_stamp_text}")
endif()

add_library(tovra_ngtcp2_core STATIC IMPORTED)
set_target_properties(tovra_ngtcp2_core PROPERTIES IMPORTED_LOCATION ${_ngtcp2_prefix}/lib/libngtcp2_static.a)
add_library(tovra_ngtcp2_crypto STATIC IMPORTED)
set_target_properties(tovra_ngtcp2_crypto PROPERTIES IMPORTED_LOCATION ${_ngtcp2_prefix}/lib/libngtcp2_crypto_gnutls_static.a)
add_library(tovra_ngtcp2 INTERFACE)
target_include_directories(tovra_ngtcp2 SYSTEM BEFORE INTERFACE ${_ngtcp2_prefix}/include)
target_compile_definitions(tovra_ngtcp2 INTERFACE NGTCP2_STATICLIB)
if(TOVRA_LIBRARY_TYPE STREQUAL "SHARED")
  # The project's libraries are shared (the sanitizer build): the archives
  # (built position-independent, their symbols hidden) go into tovra_quic
  # alone, the one library that calls ngtcp2, which links
  # tovra_ngtcp2_archives privately; the rest get only the headers.
  add_library(tovra_ngtcp2_archives INTERFACE)
  target_link_libraries(tovra_ngtcp2_archives INTERFACE tovra_ngtcp2_crypto tovra_ngtcp2_core GnuTLS::GnuTLS)
  target_link_libraries(tovra_ngtcp2 INTERFACE GnuTLS::GnuTLS)
else()
  # The crypto helpers call into the library, so they come first.
  target_link_libraries(tovra_ngtcp2 INTERFACE tovra_ngtcp2_crypto tovra_ngtcp2_core GnuTLS::GnuTLS)
endif()
add_library(tovra::ngtcp2 ALIAS tovra_ngtcp2)
