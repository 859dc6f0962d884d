# libFuzzer targets over parts of the app, one program per *.cpp in fuzz/
# (fuzz_<file name>), each built from the app's own sources it needs (the
# whole app library needs a compiler with coroutines for its network
# parts). Included after tovra_app exists, so the data sources keep their
# definitions. Built only in a clang build configured with -DTOVRA_FUZZ=ON
# (`make fuzz`); seeds live in fuzz/corpus/<file name>/.
if(NOT TOVRA_FUZZ)
  return()
endif()


# The emoji generator runs at build time over the instrumented proto library.
if(TARGET tovra-emoji-data)
  target_link_options(tovra-emoji-data PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()

if(NOT TARGET fuzz_all)
  add_custom_target(fuzz_all)
endif()

# Markdown and text layout: the parser, emoji, fonts and the layout.
add_executable(fuzz_markdown_layout fuzz/markdown_layout.cpp
  markdown_parse.cpp mentions.cpp text_case.cpp emoji_index.cpp emoji_text.cpp text_layout.cpp draw.cpp theme.cpp
  fonts.cpp log.cpp font_data.S emoji_data.S ${PROJECT_SOURCE_DIR}/engine/state/server_state.cpp ${PROJECT_SOURCE_DIR}/engine/state/mentions.cpp ${PROJECT_SOURCE_DIR}/engine/state/message_list.cpp)
target_include_directories(fuzz_markdown_layout PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_markdown_layout PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer ${TOVRA_FUZZ_FLAGS}>)
target_link_options(fuzz_markdown_layout PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_markdown_layout PRIVATE tovra_proto PkgConfig::IMGUI PkgConfig::STB Freetype::Freetype PNG::PNG glfw OpenGL::GL spdlog::spdlog fmt::fmt)
add_dependencies(fuzz_all fuzz_markdown_layout)
