# libFuzzer targets, built only in a clang build configured with
# -DTOVRA_FUZZ=ON (`make fuzz` does that and runs each target for a bounded
# time). tovra_fuzz_targets(<library>) instruments the library for coverage
# and builds one program fuzz_<file name> per *.cpp in the calling folder,
# linked to it; seeds live in that folder's corpus/<file name>/.
if(TOVRA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TOVRA_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()

# Sanitizers everywhere, so a fuzzed fault stops at its first bad access.
set(TOVRA_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(tovra_fuzz_targets lib)
  if(NOT TOVRA_FUZZ)
    return()
  endif()
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${TOVRA_FUZZ_FLAGS})
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${fuzz_srcs})
    get_filename_component(n ${src} NAME_WE)
    add_executable(fuzz_${n} ${src})
    target_compile_options(fuzz_${n} PRIVATE -fsanitize=fuzzer ${TOVRA_FUZZ_FLAGS})
    target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${n} PRIVATE ${lib})
    add_dependencies(fuzz_all fuzz_${n})
  endforeach()
endfunction()
