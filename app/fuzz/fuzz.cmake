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
  text/markdown_parse.cpp text/mentions.cpp base/text_case.cpp text/emoji_index.cpp text/emoji_text.cpp text/text_layout.cpp toolkit/draw.cpp toolkit/theme.cpp
  toolkit/fonts.cpp base/log.cpp toolkit/font_data.S text/emoji_data.S ${PROJECT_SOURCE_DIR}/engine/state/server_state.cpp ${PROJECT_SOURCE_DIR}/engine/state/mentions.cpp ${PROJECT_SOURCE_DIR}/engine/state/message_list.cpp)
target_include_directories(fuzz_markdown_layout PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_markdown_layout PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer ${TOVRA_FUZZ_FLAGS}>)
target_link_options(fuzz_markdown_layout PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_markdown_layout PRIVATE tovra_proto PkgConfig::IMGUI PkgConfig::STB Freetype::Freetype PNG::PNG glfw OpenGL::GL spdlog::spdlog fmt::fmt)
add_dependencies(fuzz_all fuzz_markdown_layout)
