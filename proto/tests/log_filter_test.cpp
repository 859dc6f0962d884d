/*
 * Checks how a log level is chosen for a target and how control characters are escaped before a
 * log line is written. LogFilter::parse turns comma-separated directives into a filter or refuses
 * the text, and level_for picks the directive that fits a target best. log_filter_from_env puts
 * the environment variable in front of a fallback text. EscapingSink wraps another sink and
 * applies the kind of escaping that text::escape_controls is tested for on its own.
 */
#include "proto/log_filter.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

using L = spdlog::level::level_enum;

// A named directive covers its target and whatever follows it after "::", so "tovra::app" does not
// cover "tovra::application", which gets info from "tovra". The longest covering name wins, and a
// bare level serves the targets that no name covers, wherever it stands in the list. Empty parts
// between commas are skipped.
TEST(LogFilter, LevelsByTarget) {
  struct Case {
    const char* filter;
    const char* target;
    L level;
  } cases[] = {
      {"warn,tovra=info,tovra_engine=info", "tovra", L::info},
      {"warn,tovra=info,tovra_engine=info", "tovra::instance", L::info},
      {"warn,tovra=info,tovra_engine=info", "tovra_engine::net", L::info},
      {"warn,tovra=info,tovra_engine=info", "tovra_server", L::warn},  // not a child of "tovra"
      {"warn,tovra=info,tovra_engine=info", "quic", L::warn},
      {"tovra_server=info,warn", "tovra_server::hub", L::info},
      {"tovra=info,tovra::app=error", "tovra::app", L::err},  // the most specific wins
      {"tovra=info,tovra::app=error", "tovra::application", L::info},
      {"off", "tovra", L::off},
      {"debug,,", "x", L::debug},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->level_for(c.target), c.level) << c.filter << " / " << c.target;
  }
}

// Level names are case-sensitive, and neither side of "=" may be empty. An entirely empty filter
// is refused although "debug,," passes.
TEST(LogFilter, RefusesBadText) {
  for (const char* text : {"", "loud", "tovra=loud", "=info", "tovra=", "WARN"})
    EXPECT_FALSE(LogFilter::parse(text)) << text;
}

// The environment belongs to the whole process, so the steps depend on their order: a valid value
// beats the fallback, a value that does not parse gives way to it, and so does an unset variable.
TEST(LogFilter, EnvironmentOrFallback) {
  ::setenv(kLogFilterVariable, "tovra=debug", 1);
  EXPECT_EQ(log_filter_from_env("warn").level_for("tovra"), L::debug);
  ::setenv(kLogFilterVariable, "nonsense level", 1);
  EXPECT_EQ(log_filter_from_env("error").level_for("tovra"), L::err);
  ::unsetenv(kLogFilterVariable);
  EXPECT_EQ(log_filter_from_env("info").level_for("tovra"), L::info);
}

}  // namespace
}  // namespace tovra

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "proto/log_sinks.h"
#include "proto/log_text.h"

namespace tovra {
namespace {

TEST(EscapeControls, ControlsOnlyAndPlainTextUntouched) {
  struct Case { std::string_view in, out; };
  const Case cases[] = {
      {"plain \"quoted\" back\\slash é", "plain \"quoted\" back\\slash é"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[2J\x07\x7f", "\\u{1b}[2J\\u{07}\\u{7f}"},
      {"csi \xc2\x9b nbsp \xc2\xa0", "csi \\u{9b} nbsp \xc2\xa0"},
      {"bad \xff byte", "bad \\x{ff} byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::escape_controls(c.in), c.out) << c.in;
    // has_controls must be true exactly when escaping would change the text, which includes the
    // invalid byte.
    EXPECT_EQ(text::has_controls(c.in), c.in != c.out) << c.in;
  }
}

TEST(EscapingSink, EscapesWhatTheInnerSinkWrites) {
  // The ostream sink keeps a reference to this stream, so the stream is declared first and
  // outlives the sink and logger.
  std::ostringstream out;
  auto inner = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger sink_log("t", std::make_shared<EscapingSink>(inner));
  // The bare message pattern keeps times and levels out of the output, which makes an exact
  // comparison possible.
  sink_log.set_pattern("%v");
  sink_log.info("reason={}", "x\x1b]0;t\x07\ny");
  sink_log.info("clean");
  // The newline inside the message is escaped, but the one that ends each record stays real, so
  // one call still gives one line.
  EXPECT_EQ(out.str(), "reason=x\\u{1b}]0;t\\u{07}\\ny\nclean\n");
}

}  // namespace
}  // namespace tovra
