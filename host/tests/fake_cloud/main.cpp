// tovra-fake-cloud [ADDRESS]: serves a ready DigitalOcean account on a
// loopback port (four small sizes, two regions, an active account) until
// interrupted, and prints the base address to put into TOVRA_DO_API.
#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include <cstdio>
#include <tuple>

#include "host/tests/fake_cloud/fake_cloud.h"

int main(int argc, char** argv) {
  using tovra::host::fake_cloud::FakeCloud;
  using tovra::host::fake_cloud::HttpResponse;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Must precede the FakeCloud: its thread inherits the mask. With the signals blocked everywhere
  // they wait for sigwait below, instead of killing the process by default.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Takes a numeric address; a host name is not resolved and makes the constructor throw.
  FakeCloud fake(argc > 1 ? argv[1] : "127.0.0.1");
  std::string sizes;
  for (const auto& [slug, memory, price] : {std::tuple{"s-1vcpu-512mb", 512, 4}, std::tuple{"s-1vcpu-1gb", 1024, 6},
                                            std::tuple{"s-1vcpu-2gb", 2048, 12}, std::tuple{"s-2vcpu-2gb", 2048, 18}}) {
    sizes += fmt::format(
        R"({}{{"slug":"{}","memory":{},"vcpus":1,"disk":25,"transfer":1,"price_monthly":{},"regions":["fra1","nyc1"],)"
        R"("available":true,"description":"Basic"}})",
        sizes.empty() ? "" : ",", slug, memory, price);
  }
  fake.on("GET", "/v2/sizes", HttpResponse(200, fmt::format(R"({{"sizes":[{}],"links":{{}}}})", sizes)));
  fake.on("GET", "/v2/regions",
          HttpResponse(200, R"({"regions":[{"slug":"fra1","name":"Frankfurt 1","available":true},)"
                            R"({"slug":"nyc1","name":"New York 1","available":true}],"links":{}})"));
  fake.on("GET", "/v2/account",
          HttpResponse(200, R"({"account":{"email":"you@example.com","status":"active","email_verified":true,)"
                            R"("droplet_limit":10}})"));
  // Printed after the routes are installed, so whoever waits for this line finds them ready.
  std::printf("%s\n", fake.base().c_str());
  // Into a pipe stdout is fully buffered, and the address would stay unseen while the program sits
  // in sigwait.
  std::fflush(stdout);
  int sig = 0;
  // Either signal ends the wait; returning then destroys the fake, which stops its thread.
  sigwait(&stop, &sig);
  return 0;
}
