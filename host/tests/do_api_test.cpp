// The DigitalOcean client, the records and the token check against the
// local stand-in of the API (TOVRA_DO_API pointing at it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "host/do_client.h"
#include "host/do_offer.h"
#include "host/tests/fake_cloud/fake_cloud.h"
#include "proto/version.h"

namespace tovra::host::digitalocean {
namespace {

using fake_cloud::FakeCloud;
using fake_cloud::HttpRequest;
using fake_cloud::HttpResponse;

// Points the client at `fake` for the test's lifetime.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(kApiEnv, fake_.base().c_str(), 1); }
  void TearDown() override { ::unsetenv(kApiEnv); }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  FakeCloud fake_;
};

std::string size_json(const std::string& slug, double price, bool available = true) {
  return fmt::format(
      R"({{"slug":"{}","memory":1024,"vcpus":1,"disk":25,"transfer":1.0,"price_monthly":{},"regions":["fra1"],)"
      R"("available":{},"description":"Basic"}})",
      slug, price, available ? "true" : "false");
}

std::string list_page(const std::string& key, const std::vector<std::string>& items, const std::string& links = "{}") {
  std::string joined;
  for (const auto& i : items) joined += (joined.empty() ? "" : ",") + i;
  return fmt::format(R"({{"{}":[{}],"links":{},"meta":{{"total":{}}}}})", key, joined, links, items.size());
}

void serve_offer(FakeCloud& fake, const std::string& account_status = "active") {
  fake.on("GET", "/v2/sizes",
          HttpResponse{200, list_page("sizes", {size_json("s-1vcpu-1gb", 6), size_json("s-1vcpu-512mb", 4),
                                                size_json("s-2vcpu-2gb", 18), size_json("s-1vcpu-2gb", 12),
                                                size_json("s-2vcpu-4gb", 24), size_json("s-4vcpu-8gb", 48)})});
  fake.on("GET", "/v2/regions",
          HttpResponse{200, list_page("regions", {R"({"slug":"fra1","name":"Frankfurt 1","available":true})"})});
  fake.on("GET", "/v2/account",
          HttpResponse{200, fmt::format(R"({{"account":{{"status":"{}","status_message":"Pay up"}}}})",
                                        account_status)});
}

std::vector<std::string> slugs(const std::vector<Size>& sizes) {
  std::vector<std::string> out;
  for (const auto& s : sizes) out.push_back(s.slug);
  return out;
}

TEST_F(ApiTest, OfferOfTheFourCheapestSmallSizes) {
  serve_offer(fake_);
  auto offer = check_token("  dop_v1_secret \n");
  ASSERT_TRUE(offer.ok()) << offer.error().message;
  EXPECT_EQ(slugs(offer->sizes),
            (std::vector<std::string>{"s-1vcpu-512mb", "s-1vcpu-1gb", "s-1vcpu-2gb", "s-2vcpu-2gb"}));
  ASSERT_EQ(offer->regions.size(), 1u);
  ASSERT_TRUE(offer->account.has_value());
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /v2/sizes?per_page=200", "GET /v2/regions?per_page=200",
                                               "GET /v2/account"}));
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer dop_v1_secret");
    EXPECT_EQ(r.header("User-Agent"), fmt::format("Tovra/{}", VERSION));
  }
}

TEST_F(ApiTest, AFailingAccountIsIgnored) {
  serve_offer(fake_);
  fake_.on("GET", "/v2/account", HttpResponse{500, "oops"});
  auto offer = check_token("tok");
  ASSERT_TRUE(offer.ok()) << offer.error().message;
  EXPECT_FALSE(offer->account.has_value());
}

TEST_F(ApiTest, OnlyExactlyLockedRefuses) {
  for (const char* status : {"locked", "Locked", "locked "}) {
    serve_offer(fake_, status);
    auto offer = check_token("tok");
    if (std::string(status) == "locked") {
      ASSERT_FALSE(offer.ok());
      EXPECT_EQ(offer.error().message, "Your DigitalOcean account is locked: Pay up");
      EXPECT_EQ(offer.error().advice, "Sort it out with DigitalOcean (often a payment method is missing), then try again.");
    } else {
      EXPECT_TRUE(offer.ok()) << status;
    }
  }
}

TEST_F(ApiTest, TokensRefusedBeforeAnyRequest) {
  struct Case {
    std::string pasted;
    std::string message;
  };
  const Case cases[] = {
      {" \n\t", "Paste your DigitalOcean token first."},
      {"dop_v1_a b", "That doesn't look like a token: it has spaces in it."},
      {"dop_v1_a\tb", "That doesn't look like a token: it has spaces in it."},
      {"dop_v1_a\u00a0b", "That doesn't look like a token: it has spaces in it."},
  };
  for (const auto& c : cases) {
    auto offer = check_token(c.pasted);
    ASSERT_FALSE(offer.ok());
    EXPECT_EQ(offer.error().message, c.message);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ApiTest, NoSmallSizeLeft) {
  fake_.on("GET", "/v2/sizes",
           HttpResponse{200, list_page("sizes", {size_json("s-1vcpu-1gb", 6, false), size_json("s-1vcpu-1gb-amd", 7),
                                                 size_json("c-2", 40)})});
  auto offer = check_token("tok");
  ASSERT_FALSE(offer.ok());
  EXPECT_EQ(offer.error().message, "DigitalOcean didn't offer any small servers to this account.");
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(ApiTest, EndlessNextStopsAfterTwentyOnePages) {
  fake_.on("GET", "/v2/sizes", [this](const HttpRequest& r) {
    return HttpResponse{200, list_page("sizes", {size_json("s-1vcpu-1gb", 6)},
                                       fmt::format(R"({{"pages":{{"next":"{}/v2/sizes?page={}"}}}})", fake_.base(),
                                                   r.target.size()))};
  });
  Client client("tok");
  auto sizes = list_sizes(client);
  ASSERT_TRUE(sizes.ok()) << sizes.error().message;
  EXPECT_EQ(sizes->size(), 21u);
  EXPECT_EQ(fake_.requests().size(), 21u);
}

TEST_F(ApiTest, NextOnAnotherPortIsNeverRequested) {
  FakeCloud other;
  fake_.on("GET", "/v2/regions",
           HttpResponse{200, list_page("regions", {R"({"slug":"a"})"},
                                       fmt::format(R"({{"pages":{{"next":"{}/v2/regions?page=2"}}}})", other.base()))});
  Client client("tok");
  auto regions = list_regions(client);
  ASSERT_TRUE(regions.ok());
  EXPECT_EQ(regions->size(), 1u);
  EXPECT_EQ(other.connections(), 0u);
}

TEST_F(ApiTest, PageWithoutItsListFailsTheListing) {
  int n = 0;
  fake_.on("GET", "/v2/regions", [&](const HttpRequest&) {
    ++n;
    if (n == 1) {
      return HttpResponse{200, list_page("regions", {R"({"slug":"a"})"},
                                         fmt::format(R"({{"pages":{{"next":"{}/v2/regions?page=2"}}}})", fake_.base()))};
    }
    return HttpResponse{200, R"({"regions":null})"};
  });
  Client client("tok");
  auto regions = list_regions(client);
  ASSERT_FALSE(regions.ok());
  EXPECT_EQ(regions.error().status, 0);
  EXPECT_EQ(regions.error().id, "decode");
  EXPECT_TRUE(regions.error().message.starts_with("unexpected answer: ")) << regions.error().message;
}

TEST_F(ApiTest, StatusesBecomeTheRightSentences) {
  const std::string html = "<html>" + std::string(300, 'x') + "</html>";
  struct Case {
    HttpResponse answer;
    std::string message;
    std::optional<std::string> advice;
  };
  const std::string token_advice =
      "Copy the whole token again (it starts with dop_v1_). DigitalOcean shows a token only once, so if it's lost, "
      "generate a new one.";
  const std::string scopes =
      "Generate a new token with Custom Scopes: droplet (create, read, delete), ssh_key (create, read), regions "
      "(read), sizes (read) and account (read).";
  const std::string setup =
      "Finish setting up your DigitalOcean account (confirm your email address and add a payment method), then try "
      "again.";
  const Case cases[] = {
      {{401, R"({"id":"unauthorized","message":"Unable to authenticate you"})"},
       "DigitalOcean didn't accept the token.", token_advice},
      {{403, R"({"id":"forbidden","message":"You do not have access"})"}, "This token isn't allowed to do that.", scopes},
      {{422, R"({"id":"unprocessable_entity","message":"Droplet LIMIT reached; BILLING too"})"},
       "DigitalOcean: Droplet LIMIT reached; BILLING too",
       "Delete a droplet you no longer use, or ask DigitalOcean support to raise your droplet limit."},
      {{422, R"({"id":"unprocessable_entity","message":"Please verify your email"})"},
       "DigitalOcean: Please verify your email", setup},
      {{422, R"({"id":"unprocessable_entity","message":"Name is taken"})"}, "DigitalOcean refused (error 422): Name is taken",
       std::nullopt},
      {{429, R"({"id":"too_many_requests","message":"Slow down"})"}, "DigitalOcean says there were too many requests.",
       "Wait a minute, then try again."},
      {{503, ""}, "DigitalOcean had a problem (error 503): ", "Try again in a few minutes."},
      {{404, html, "text/html"}, "DigitalOcean refused (error 404): " + html.substr(0, 200), std::nullopt},
      {{302, "", "text/plain", {{"Location", "/v2/elsewhere"}}}, "DigitalOcean refused (error 302): ", std::nullopt},
      {{200, std::string(kBodyCap + 1, ' ')},
       "Couldn't reach DigitalOcean: unexpected answer: the answer is longer than 10 MiB",
       "Check your internet connection and try again."},
  };
  for (const auto& c : cases) {
    fake_.on("GET", "/v2/account", c.answer);
    Client client("tok");
    auto account = get_account(client);
    ASSERT_FALSE(account.ok()) << c.answer.status;
    const HostError e = advice_for_error(account.error());
    EXPECT_EQ(e.message, c.message) << c.answer.status;
    EXPECT_EQ(e.advice, c.advice) << c.answer.status;
  }
  // The redirect was not followed.
  const auto reqs = paths();
  EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "GET /v2/elsewhere"), 0);
}

TEST_F(ApiTest, ErrorBodyWithoutMessageKeepsItsIdAndText) {
  fake_.on("GET", "/v2/account", HttpResponse{422, R"({"id":"x","message":""})"});
  Client client("tok");
  auto a = get_account(client);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().status, 422);
  EXPECT_EQ(a.error().id, "x");
  EXPECT_EQ(a.error().message, R"({"id":"x","message":""})");
  EXPECT_EQ(a.error().text(), R"(DigitalOcean error 422: {"id":"x","message":""})");
}

TEST(ApiClosed, ClosedPortIsANetworkFailure) {
  std::string base;
  {
    FakeCloud gone;
    base = gone.base();
  }
  ::setenv(kApiEnv, base.c_str(), 1);
  Client client("tok");
  auto a = get_account(client);
  ::unsetenv(kApiEnv);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().status, 0);
  EXPECT_EQ(a.error().id, "network");
  const HostError e = advice_for_error(a.error());
  EXPECT_TRUE(e.message.starts_with("Couldn't reach DigitalOcean: ")) << e.message;
  EXPECT_EQ(e.advice, "Check your internet connection and try again.");
}

TEST_F(ApiTest, DeleteTreats404AsDone) {
  fake_.on("DELETE", "/v2/droplets/7", HttpResponse{404, R"({"id":"not_found","message":"gone"})"});
  fake_.on("DELETE", "/v2/droplets/8", HttpResponse{204, ""});
  fake_.on("DELETE", "/v2/droplets/9", HttpResponse{403, R"({"id":"forbidden","message":"no"})"});
  Client client("tok");
  EXPECT_TRUE(delete_droplet(client, 7).ok());
  EXPECT_TRUE(delete_droplet(client, 8).ok());
  auto refused = delete_droplet(client, 9);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(advice_for_error(refused.error()).message, "This token isn't allowed to do that.");
}

TEST(ApiClient, BaseAndUrls) {
  ::setenv(kApiEnv, "http://127.0.0.1:9/api///", 1);
  {
    Client c("tok");
    EXPECT_EQ(c.base(), "http://127.0.0.1:9/api");
    EXPECT_EQ(c.url("/v2/account"), "http://127.0.0.1:9/api/v2/account");
    EXPECT_EQ(c.url("http://127.0.0.1:9/api/v2/sizes?page=2&per_page=200"),
              "http://127.0.0.1:9/api/v2/sizes?page=2&per_page=200");
    EXPECT_EQ(c.url("v2/account"), "http://127.0.0.1:9/api/invalid");
    EXPECT_EQ(c.url("https://elsewhere.example/v2/account"), "http://127.0.0.1:9/api/invalid");
  }
  ::setenv(kApiEnv, "http://tovra-test.invalid:9", 1);
  {
    Client c("tok");
    auto a = get_account(c);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message, "refusing to send the token over plain http");
  }
  ::unsetenv(kApiEnv);
  EXPECT_EQ(Client("tok").base(), kPublicApi);
}

TEST(Records, DecodeTable) {
  struct Case {
    std::string page;
    bool ok;
  };
  const Case sizes[] = {
      {R"({"sizes":[{"slug":"s","memory":1024,"price_monthly":6,"transfer":0.5}]})", true},
      {R"({"sizes":[{"memory":1024.0}]})", false},
      {R"({"sizes":[{"vcpus":-1}]})", false},
      {R"({"sizes":[{"disk":4294967296}]})", false},
      {R"({"sizes":[{"slug":null}]})", false},
      {R"({"sizes":[{"slug":"a"}, 5]})", false},
      {R"({"sizes":[{"Slug":"a","extra":{"deep":[1,{"x":null}]}}]})", true},
      {R"({"sizes":[]} trailing)", false},
      {R"([])", false},
  };
  for (const auto& c : sizes) EXPECT_EQ(read_list_page<Size>(c.page, "sizes").ok(), c.ok) << c.page;

  auto price = read_list_page<Size>(R"({"sizes":[{"price_monthly":6,"transfer":0.5}]})", "sizes");
  ASSERT_TRUE(price.ok());
  EXPECT_EQ(price->items[0].price_monthly, 6.0);
  EXPECT_EQ(price->items[0].transfer, 0.5);

  // A repeated key: the last value in a list element, a failure in a single reply.
  auto last = read_list_page<Region>(R"({"regions":[{"slug":"a","slug":"b"}]})", "regions");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->items[0].slug, "b");
  auto twice = read_single<Account>(R"({"account":{"email":"a","email":"a"}})", "account");
  ASSERT_FALSE(twice.ok());
  EXPECT_TRUE(twice.message().starts_with("duplicate field `email`")) << twice.message();
  EXPECT_TRUE(read_single<Account>(R"({})", "account").message().starts_with("missing field `account`"));
  EXPECT_FALSE(read_single<Account>(R"({"account":{},"account":{}})", "account").ok());
  auto empty = read_single<Account>(R"({"account":{}, "other": 1})", "account");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Account{});

  // Links that don't read end the list quietly.
  for (const char* links : {R"("a string")", R"({"pages":{}})", R"({"pages":null})", "null"}) {
    auto page = read_list_page<Region>(fmt::format(R"({{"regions":[],"links":{}}})", links), "regions");
    ASSERT_TRUE(page.ok()) << links;
    EXPECT_FALSE(page->next.has_value()) << links;
  }
  auto droplet = read_single<Droplet>(R"({"droplet":{"id":5,"networks":{"v6":[]}}})", "droplet");
  ASSERT_TRUE(droplet.ok());
  EXPECT_TRUE(droplet->networks.v4.empty());
}

TEST(Offer, SmallSizes) {
  for (const char* yes : {"s-1vcpu-1gb", "s-1vcpu-512mb", "s-2vcpu-4gb", "s-2vcpu-4gb-120gb", "s-+12vcpu-1gb",
                          "s-1vcpuvcpu-1gb"}) {
    EXPECT_TRUE(is_small_size(yes)) << yes;
  }
  for (const char* no : {"s-1vcpu-1gb-amd", "s-1vcpu-1gb-intel", "c-2", "g-2vcpu-8gb", "s-2vcpu", "s-vcpu-1gb",
                         "s-xvcpu-1gb", "s--1vcpu-1gb", "s-", "s", "s-1vcpu-1gb-120gb-x", "s-1vcpu-GB",
                         "s-4294967296vcpu-1gb"}) {
    EXPECT_FALSE(is_small_size(no)) << no;
  }
}

TEST(Offer, SizeLabels) {
  Size a;
  a.memory = 1024;
  a.vcpus = 1;
  a.disk = 25;
  a.transfer = 1;
  EXPECT_EQ(size_label(a), "1 GB memory, 1 CPU, 25 GB disk, 1 TB transfer");
  Size b;
  b.memory = 512;
  b.vcpus = 2;
  b.disk = 10;
  b.transfer = 0.5;
  EXPECT_EQ(size_label(b), "512 MB memory, 2 CPUs, 10 GB disk, 500 GB transfer");
  Size c;
  c.memory = 1536;
  c.transfer = 1.5;
  EXPECT_EQ(size_label(c), "1 GB memory, 0 CPUs, 0 GB disk, 1.5 TB transfer");
}

TEST(Offer, RegionsForASize) {
  const std::vector<Region> regions{
      {"fra1", "Frankfurt", true, {}},
      {"nyc1", "New York", true, {"s-1vcpu-1gb"}},
      {"sfo1", "San Francisco", false, {}},
      {"ams3", "Amsterdam", true, {"s-2vcpu-2gb"}},
  };
  Size size;
  size.slug = "s-1vcpu-1gb";
  size.regions = {"fra1", "nyc1", "sfo1", "ams3"};
  auto names = [](const std::vector<const Region*>& rs) {
    std::vector<std::string> out;
    for (const auto* r : rs) out.push_back(r->slug);
    return out;
  };
  EXPECT_EQ(names(regions_for_size(regions, &size, "s-1vcpu-1gb")), (std::vector<std::string>{"fra1", "nyc1"}));
  EXPECT_EQ(names(regions_for_size(regions, nullptr, "s-1vcpu-1gb")), (std::vector<std::string>{"fra1", "nyc1"}));
  Size nowhere;
  EXPECT_TRUE(regions_for_size(regions, &nowhere, "s-1vcpu-1gb").empty());
}

}  // namespace
}  // namespace tovra::host::digitalocean
