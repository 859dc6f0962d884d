# libFuzzer targets over tovra_app, one program per *.cpp in fuzz/
# (fuzz_<file name>); included after tovra_app exists. Built only in a clang
# build configured with -DTOVRA_FUZZ=ON (`make fuzz`); seeds live in
# fuzz/corpus/<file name>/.
if(NOT TOVRA_FUZZ)
  return()
endif()

set(TOVRA_APP_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_compile_options(tovra_app PRIVATE -fsanitize=fuzzer-no-link ${TOVRA_APP_FUZZ_FLAGS})

if(NOT TARGET fuzz_all)
  add_custom_target(fuzz_all)
endif()
file(GLOB app_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
foreach(src ${app_fuzz_srcs})
  get_filename_component(n ${src} NAME_WE)
  add_executable(fuzz_${n} ${src})
  target_compile_options(fuzz_${n} PRIVATE -fsanitize=fuzzer ${TOVRA_APP_FUZZ_FLAGS})
  target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${n} PRIVATE tovra_app)
  add_dependencies(fuzz_all fuzz_${n})
endforeach()
