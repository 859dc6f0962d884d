# The server programs the client uploads, vps/tovra-server-linux-<arch>
# beside the client: each a server-only sub-build (-DTOVRA_SERVER_ONLY=ON,
# always Release and without sanitizers, whatever this build is), so that
# the program needs nothing on the hosting machine but the C library.
# x86_64 is built with this build's compilers; aarch64 with Debian's cross
# toolchain when it and the arm64 libraries are installed
# (scripts/install-deps installs them).
#
# tovra_server_programs(<folder>) defines the target tovra_vps_programs and
# the list TOVRA_VPS_PROGRAMS of the programs it makes.
include(ExternalProject)

function(tovra_server_programs folder)
  set(programs "")
  set(common -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA_SERVER_ONLY=ON -DTOVRA_SANITIZE=OFF
             -DTOVRA_NGTCP2_SOURCE_DIR=${TOVRA_NGTCP2_SOURCE_DIR})
  set(arches "")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    list(APPEND arches x86_64)
    find_program(TOVRA_AARCH64_CXX aarch64-linux-gnu-g++)
    if(TOVRA_AARCH64_CXX AND EXISTS /usr/lib/aarch64-linux-gnu/libgnutls.a
       AND EXISTS /usr/lib/aarch64-linux-gnu/libicuuc.a AND EXISTS /usr/lib/aarch64-linux-gnu/libsqlite3.a)
      list(APPEND arches aarch64)
    else()
      message(STATUS "No aarch64 cross toolchain or arm64 libraries: vps/ gets no aarch64 program "
                     "(scripts/install-deps installs them)")
    endif()
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND arches aarch64)
  endif()
  foreach(arch ${arches})
    if(arch STREQUAL CMAKE_SYSTEM_PROCESSOR OR (arch STREQUAL x86_64 AND CMAKE_SYSTEM_PROCESSOR MATCHES "AMD64|amd64"))
      set(args ${common} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
    else()
      set(args ${common} -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${arch}-linux-gnu.cmake)
    endif()
    set(program ${folder}/tovra-server-linux-${arch})
    set(sub ${PROJECT_BINARY_DIR}/_vps/${arch})
    ExternalProject_Add(tovra_vps_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${sub}
      CMAKE_ARGS ${args}
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${sub} --target tovra-server
      INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
              COMMAND ${CMAKE_COMMAND} -E copy_if_different ${sub}/server/tovra-server ${program}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${program}
      USES_TERMINAL_BUILD OFF)
    list(APPEND programs ${program})
  endforeach()
  add_custom_target(tovra_vps_programs ALL)
  foreach(arch ${arches})
    add_dependencies(tovra_vps_programs tovra_vps_${arch})
  endforeach()
  set(TOVRA_VPS_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()
