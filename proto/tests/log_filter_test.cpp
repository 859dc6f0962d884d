#include "proto/log_filter.h"

#include <gtest/gtest.h>

namespace tovra {
namespace {

using L = spdlog::level::level_enum;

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

TEST(LogFilter, RefusesBadText) {
  for (const char* text : {"", "loud", "tovra=loud", "=info", "tovra=", "WARN"})
    EXPECT_FALSE(LogFilter::parse(text)) << text;
}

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
