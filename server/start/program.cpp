/*
 * Picks the work by the type of command held in the variant. The one-shot jobs return text that is
 * printed here; whatever is left goes to run_server, which returns when serving has ended.
 */
#include "server/start/program.h"

#include <cstdio>
#include <variant>

#include "server/start/jobs.h"
#include "server/start/run.h"

namespace tovra::lib {
namespace {

// Writes through stdio because the jobs never install the log writer. It returns ok so that
// callers can end with it.
Status print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace

Status run_command(const cli::Cli& cli) {
  if (const auto* inv = std::get_if<cli::Invite>(&cli.command)) {
    auto link = make_invite(cli, false, inv->uses, inv->hours);
    if (!link) return link.error();
    return print(*link + "\n");
  }
  if (std::holds_alternative<cli::OwnerInvite>(cli.command)) {
    auto link = make_invite(cli, true, std::nullopt, std::nullopt);
    if (!link) return link.error();
    return print(*link + "\n");
  }
  if (std::holds_alternative<cli::Links>(cli.command)) {
    auto links = community_links(cli);
    if (!links) return links.error();
    return print(links_output(*links));
  }
  return run_server(cli);
}

}  // namespace tovra::lib
