// The GIF service's text rules: queries, request encoding, GIF links, and
// reading results.
#include <gtest/gtest.h>

#include <array>

#include "app/gif/gif_links.h"
#include "app/gif/gif_result.h"

namespace tovra::giphy {
namespace {

// Empty and blank input both give "", which `search_url` turns into the trending request. The
// accented cases show that lower-casing goes beyond ASCII, while "ß" stays as it is.
TEST(GifLinks, NormalizeQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"Cats", "cats"},
      {"cats ", "cats"},
      {"  Happy\tNEW\n year  ", "happy new year"},
      {"a\u00a0b\u2003c", "a b c"},  // Unicode white space
      {"ÉTÉ Straße", "été straße"},
  };
  // The typed text is printed on a mismatch, since the loop line alone wouldn't tell which row
  // failed.
  for (const auto& [typed, want] : cases) EXPECT_EQ(normalize_query(typed), want) << typed;
}

// Encoding works byte by byte, so "é", two bytes in UTF-8, becomes two escapes. A literal "+" has
// to become "%2B", because a bare plus already stands for a space.
TEST(GifLinks, PercentEncode) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"cats & dogs", "cats+%26+dogs"},
      {"a/b?c=d#e", "a%2Fb%3Fc%3Dd%23e"},
      {"é", "%C3%A9"},
      {"100%", "100%25"},
      {"+", "%2B"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(percent_encode(text), want) << text;
}

TEST(GifLinks, SearchAddresses) {
  ServiceSettings s;
  // An empty query selects trending, which has neither `q` nor `lang`. The key is encoded as well:
  // "k y" becomes "k+y".
  EXPECT_EQ(search_url(s, "k y", ""), "https://api.giphy.com/v1/gifs/trending?api_key=k+y&limit=24&rating=pg-13");
  EXPECT_EQ(search_url(s, "key", "cats & dogs"),
            "https://api.giphy.com/v1/gifs/search?api_key=key&q=cats+%26+dogs&limit=24&rating=pg-13&lang=en");
}

TEST(GifLinks, IsGifLink) {
  const ServiceSettings s;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://media.giphy.com/media/abc/giphy.gif", true},
      {"https://media2.giphy.com/media/abc/giphy.gif?cid=1", true},
      {"https://media.giphy.com/media/abc/giphy.webp", true},
      {"https://i.giphy.com/abc.webp?x", true},
      {"https://i.giphy.com/abc.webp?x.png", true},
      {"https://media.giphy.com@evil.example/a.gif", false},
      {"https://media.giphy.com.evil.example/a.gif", false},
      {"https://evil.example/media.giphy.com/a.gif", false},
      {"https://media.giphy.com:8443/a.gif", false},
      {"https://user@media.giphy.com/a.gif", false},
      {"https://MEDIA.giphy.com/a.gif", false},
      {"http://media.giphy.com/a.gif", false},
      {"https://media.giphy.com/a.png", false},
      {"https://media.giphy.com/a.gif.png", false},
      {"https://giphy.com/a.gif", false},        // first label not "media"
      {"https://x.media.giphy.com/a.gif", false},
      {"https://mediagiphy.com/a.gif", false},   // not at a label boundary
      {"https://evilgiphy.com/a.gif", false},
      {"https://media..giphy.com/a.gif", false},
      {"https://i.giphy.com", false},
      {"https://i.giphy.com/", false},
      {"https://i.giphy.com/.gif", true},        // four bytes of path
      {"https://i.giphy.com.gif", false},
      {"https://media.giphy.com/a.gif ", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_gif_link(text, s), want) << text;
}

TEST(GifLinks, DownloadGoesToTheParsedHost) {
  ServiceSettings s;
  auto link = parse_gif_link("https://media.giphy.com/media/x/giphy.gif?cid=2", s);
  ASSERT_TRUE(link);
  // The query was left out of the check on the ending but is still part of the download address.
  EXPECT_EQ(download_url(*link, s), "https://media.giphy.com/media/x/giphy.gif?cid=2");
  // With this domain the required suffix is ".localhost", which "media.localhost" meets with the
  // first label "media".
  s.media_domain = "localhost";
  s.media_port = 8443;
  link = parse_gif_link("https://media.localhost/a.gif", s);
  ASSERT_TRUE(link);
  // The port comes from the settings, as the link itself may not name one.
  EXPECT_EQ(download_url(*link, s), "https://media.localhost:8443/a.gif");
}

// Parses a JSON text for one test.
struct Doc {
  // ADD_FAILURE is used because the ASSERT macros return from the function, which a constructor
  // doesn't allow. Text and arena are members, so they live as long as the parsed value.
  explicit Doc(std::string t) : text(std::move(t)) {
    if (!json::parse(text, arena, value)) ADD_FAILURE() << "bad JSON: " << text;
  }
  std::string text;
  json::Arena arena;
  json::Value value;
};

TEST(GifResults, PickRendition) {
  // These names set both the order and the limits of the search: the entry "zzz" below is never
  // looked at.
  static constexpr std::array<std::string_view, 3> kNames = {"a", "b", "c"};
  struct Case {
    const char* images;
    std::optional<GifRendition> want;
  };
  // The sizes cover numbers and numbers as text, and zero, negative, missing and unreadable ones
  // that fall back to 200. In the row that ends at "c", "a" has an empty address and "b" isn't an
  // object. Halves such as 12.5 are exact in a float, so the comparisons below can be exact too.
  const std::vector<Case> cases = {
      {R"({"a": {"url": "u1", "width": 100, "height": "50"}})", GifRendition{"u1", 100, 50}},
      {R"({"a": {"url": "u1", "width": "0", "height": 0}})", GifRendition{"u1", 200, 200}},
      {R"({"a": {"url": "u1"}})", GifRendition{"u1", 200, 200}},
      {R"({"a": {"url": "u1", "width": -3, "height": "x"}})", GifRendition{"u1", 200, 200}},
      {R"({"a": {"url": "u1", "width": 12.5, "height": "7.5"}})", GifRendition{"u1", 12.5f, 7.5f}},
      {R"({"a": {"url": ""}, "b": "text", "c": {"url": "u3", "width": 3, "height": 4}})", GifRendition{"u3", 3, 4}},
      {R"({"a": {"url": 5}, "zzz": {"url": "u"}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& k : cases) {
    Doc d(k.images);
    auto got = pick_rendition(kNames, d.value);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), k.want.has_value()) << k.images;
    if (!got) continue;
    EXPECT_EQ(got->url, k.want->url) << k.images;
    EXPECT_EQ(got->width, k.want->width) << k.images;
    EXPECT_EQ(got->height, k.want->height) << k.images;
  }
}

TEST(GifResults, ReadResult) {
  Doc full(R"({"id": "x1", "title": "Cat", "images": {
      "fixed_width": {"url": "https://media.giphy.com/p.gif?cid=9", "width": "200", "height": "113"},
      "downsized": {"url": "https://media.giphy.com/f.gif?cid=9", "width": "480", "height": "270"}}})");
  auto r = read_result(full.value);
  ASSERT_TRUE(r);
  // Only the preview's size is kept; the 480 by 270 of the full GIF doesn't appear in the result.
  EXPECT_EQ(*r, (GifResult{"x1", "Cat", "https://media.giphy.com/p.gif", "https://media.giphy.com/f.gif", 200, 113}));

  // The preview prefers the downsampled fixed width; the full GIF "downsized".
  Doc order(R"({"id": 7, "images": {
      "original": {"url": "o"}, "fixed_width_small": {"url": "s"},
      "fixed_width_downsampled": {"url": "d", "width": 1, "height": 2}}})");
  r = read_result(order.value);
  ASSERT_TRUE(r);
  // The id 7 is a number, so it reads as empty. "d" wins over "s" although it comes later in the
  // JSON, and "original" serves as the full GIF because no earlier name is there.
  EXPECT_EQ(*r, (GifResult{"", "", "d", "o", 1, 2}));

  for (const char* dropped : {
           R"({"images": {"original": {"url": "o"}}})",     // no preview rendition
           R"({"images": {"fixed_width": {"url": "p"}}})",  // no full rendition
           R"({"images": []})",
           R"({"id": "x"})",
           R"([1, 2])",
       }) {
    // A new document for each row, so nothing parsed earlier is carried over.
    Doc d(dropped);
    EXPECT_FALSE(read_result(d.value)) << dropped;
  }
}

}  // namespace
}  // namespace tovra::giphy
