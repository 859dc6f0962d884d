// The input row's rules: placeholders, when a send is possible, GIF commands.
#include "app/chat/composer_rules.h"

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

// Table-driven checks of three functions that take plain values and need neither window nor
// engine; a failing row prints its input text. Without a connection the placeholder is the
// reconnecting text whatever the name is. Connected, a channel name gets a "#" unless it starts
// with "@", and a direct conversation shows the bare name.
TEST(ComposerRules, Placeholder) {
  struct Case {
    bool connected;
    std::string name;
    bool dm;
    std::string want;
  } cases[] = {
      {false, "general", false, "Reconnecting\xE2\x80\xA6"},
      {false, "bob", true, "Reconnecting\xE2\x80\xA6"},
      {true, "general", false, "Message #general"},
      {true, "@bob", false, "Message @bob"},
      {true, "bob", true, "Message bob"},
      {true, "", false, "Message #"},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::composer_placeholder(c.connected, c.name, c.dm), c.want) << c.name;
}

// A draft of white space counts as empty, so only an image makes it sendable; with no connection
// neither text nor image is enough.
TEST(ComposerRules, CanSend) {
  struct Case {
    bool connected;
    std::string draft;
    bool images;
    bool want;
  } cases[] = {
      {true, "hi", false, true},      {true, "   ", false, false},        {true, "  \n\t ", false, false},
      {true, "   ", true, true},      {true, "", true, true},              {false, "hi", false, false},
      {false, "", true, false},       {true, "\xC2\xA0", false, false},   // a no-break space is white space
      {true, "\xF0\x9F\x98\x84", false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::can_send(c.connected, c.draft, c.images), c.want) << c.draft;
}

// The two empty outcomes differ: "" is a command without a query, nullopt is ordinary text. Spaces
// around a query are dropped and those inside it kept, as in "big dogs".
TEST(ComposerRules, GifCommands) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"/gif", ""},
      {"/gif cats", "cats"},
      {"/gif   cats  ", "cats"},
      {"/gif ", ""},
      {"/giphy", ""},
      {"/giphy dogs", "dogs"},
      {"/giphy  big dogs ", "big dogs"},
      {"/giphyx", std::nullopt},
      {"/gifts for you", std::nullopt},  // letters right after "/gif": an ordinary message
      {"/gi", std::nullopt},             // shorter than 4 bytes
      {"", std::nullopt},
      {"hello /gif cats", std::nullopt},
      {"/GIF cats", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::parse_gif_command(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tovra::test
