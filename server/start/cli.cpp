/*
 * Turns the command-line arguments into either a filled Cli or an EarlyExit holding the text to
 * print and the exit status. parse builds a CLI11 app whose option callbacks write into local
 * variables, reshapes the arguments for CLI11, runs it and then picks the command from the
 * subcommand that was used. Callbacks report a bad value by throwing CLI::ValidationError, which
 * parse catches and turns into status 2 with a usage line. The number and address parsers
 * underneath return an empty value or an error instead of throwing.
 */
#include "server/start/cli.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "proto/text.h"

namespace tovra::cli {
namespace {

// HelpFormatter prints these texts as they are, without wrapping, so a line break added here would
// upset the columns of the help.
constexpr const char* kAbout =
    "Host a Tovra community: text channels, voice, webcams and screen sharing.";
constexpr const char* kDataHelp = "Folder where the server keeps its database and TLS key";
constexpr const char* kBindHelp = "UDP address to listen on";
constexpr const char* kPublicHostHelp =
    "Host name or public IP your friends will connect to (goes into invite links). "
    "Remembered for later starts; `--public-host \"\"` goes back to the local address";
constexpr const char* kNameHelp = "Name of the community (used the first time the server starts)";
constexpr const char* kRunHelp = "Run the server (default)";
constexpr const char* kInviteHelp = "Create a new invite link (works while the server is running)";
constexpr const char* kUsesHelp = "How many people can use it (unlimited if omitted)";
constexpr const char* kHoursHelp = "Hours until it expires (never if omitted)";
constexpr const char* kOwnerInviteHelp =
    "Create a new one-time link that grants ownership (if you lost the first one). It works for a week";
constexpr const char* kLinksHelp =
    "Set up the community without starting it and print its links as TOVRA_NAME=, "
    "TOVRA_OWNER_LINK= and TOVRA_INVITE_LINK= lines (for setup scripts). The owner link is the "
    "unused one, or a new one-time link while the community has no owner yet (empty once someone "
    "owns it)";

// Decimal digits with one optional leading '+', no overflow.
template <class U>
std::optional<U> parse_unsigned(std::string_view s) {
  // Only one sign is taken off: "+12" gives 12, while "++12" fails at the second plus and "+"
  // alone is empty. Leading zeros are fine, so "007" gives 7.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  U value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    U digit = static_cast<U>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot overflow. For 16 bits, "65536"
    // reaches value 6553 with digit 6, and (65535 - 6) / 10 = 6552 is smaller, so it is refused;
    // with digit 5 the bound is 6553 and 65535 passes.
    if (value > (std::numeric_limits<U>::max() - digit) / 10) return std::nullopt;
    // The cast is needed for 16-bit types, whose arithmetic is done in int.
    value = static_cast<U>(value * 10 + digit);
  }
  return value;
}

// Strict port: decimal digits only (no sign), 0..65535.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  // parse_unsigned would accept a leading plus, so it has to be turned away first.
  if (s.empty() || s.front() == '+') return std::nullopt;
  return parse_unsigned<std::uint16_t>(s);
}

// Help in the layout people know from other command-line tools: usage line,
// subcommands, then options with their value names and defaults.
class HelpFormatter : public CLI::FormatterBase {
 public:
  // Called by CLI11 for the main app or for one subcommand. The name and mode arguments are
  // ignored, so the usage line shows kProgramName whatever name the program was started under.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const bool top = app->get_parent() == nullptr;
    std::string out;
    out += app->get_description();
    out += "\n\n";
    if (top) {
      out += fmt::format("Usage: {} [OPTIONS] [COMMAND]\n", kProgramName);
      out += "\nCommands:\n";
      // The filter that accepts everything is needed: without a filter CLI11 returns the
      // subcommands seen in the parsed arguments, not the declared ones.
      auto subs = app->get_subcommands([](const CLI::App*) { return true; });
      std::size_t width = 0;
      for (auto* s : subs) width = std::max(width, s->get_name().size());
      for (auto* s : subs)
        out += fmt::format("  {:<{}}  {}\n", s->get_name(), width, s->get_description());
    } else {
      out += fmt::format("Usage: {} {} [OPTIONS]\n", kProgramName, app->get_name());
    }

    struct Row {
      std::string left;
      std::string right;
    };
    std::vector<Row> rows;
    // CLI11 lists options in the order they were declared, and the help flag is declared early, so
    // these rows are held back and appended after the others.
    std::vector<Row> tail;  // help and version go last
    for (const CLI::Option* o : app->get_options()) {
      std::string shorts;
      for (const auto& n : o->get_snames()) shorts += "-" + n + ", ";
      std::string longs;
      for (const auto& n : o->get_lnames()) longs += (longs.empty() ? "--" : ", --") + n;
      // The four spaces stand in for a short form such as "-h, ", so the long names line up
      // whether or not an option has one.
      std::string left = shorts.empty() ? "    " + longs : shorts + longs;
      if (!o->get_option_text().empty()) left += " " + o->get_option_text();
      std::string right = o->get_description();
      // The default is the display text given to default_str; an option without one gets no
      // bracket.
      if (!o->get_default_str().empty()) right += fmt::format(" [default: {}]", o->get_default_str());
      if (o == app->get_help_ptr() || o == app->get_version_ptr())
        tail.push_back({left, right});
      else
        rows.push_back({left, right});
    }
    rows.insert(rows.end(), tail.begin(), tail.end());
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.left.size());
    out += "\nOptions:\n";
    for (const auto& r : rows) out += fmt::format("  {:<{}}  {}\n", r.left, width, r.right);
    return out;
  }
};

// Names and hosts are text; bytes that are not UTF-8 would be stored and
// later read back as nothing.
void require_utf8(const char* option, const std::string& v) {
  // Thrown from inside an option callback, this leaves app.parse and reaches the ParseError
  // handler in parse. The user sees the option name, a colon and then the message.
  if (!text::is_valid_utf8(v)) throw CLI::ValidationError(option, "invalid UTF-8 was detected");
}

// Must keep the same wording as the usage lines in HelpFormatter, so that errors and help agree.
// It ends without a newline because the caller adds its own spacing.
std::string usage_line(const CLI::App& sub) {
  if (sub.get_parent() == nullptr) return fmt::format("Usage: {} [OPTIONS] [COMMAND]", kProgramName);
  return fmt::format("Usage: {} {} [OPTIONS]", kProgramName, sub.get_name());
}

}  // namespace

std::string SocketAddress::to_string() const {
  if (!v6) return fmt::format("{}:{}", ip, port);
  // The form parse_socket_address reads back: fe80::1 with scope 2 and port 7766 becomes
  // "[fe80::1%2]:7766". Scope 0 means none was given and is left out.
  if (scope_id != 0) return fmt::format("[{}%{}]:{}", ip, scope_id, port);
  return fmt::format("[{}]:{}", ip, port);
}

bool SocketAddress::is_loopback() const {
  if (!v6) return ip.rfind("127.", 0) == 0;
  return ip == "::1";
}

Result<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The bracket must be followed directly by a colon. In "[::1]:7766" the bracket closes at
    // index 4, so the host is the 3 characters from index 1 and the port starts at index 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return make_error("invalid socket address syntax");
    std::string_view host = text.substr(1, close - 1);
    std::string_view port = text.substr(close + 2);
    // The scope is cut off before inet_pton, which does not read the "%" part. It has to be a
    // number: an interface name such as "%eth0" is refused.
    if (auto pct = host.find('%'); pct != std::string_view::npos) {
      auto scope = host.substr(pct + 1);
      if (scope.empty() || scope.front() == '+') return make_error("invalid socket address syntax");
      auto id = parse_unsigned<std::uint32_t>(scope);
      if (!id) return make_error("invalid socket address syntax");
      out.scope_id = *id;
      host = host.substr(0, pct);
    }
    in6_addr a6{};
    // inet_pton needs a NUL-terminated string, which a string_view does not promise, hence the
    // copy.
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1)
      return make_error("invalid socket address syntax");
    auto p = parse_port(port);
    if (!p) return make_error("invalid socket address syntax");
    char buf[INET6_ADDRSTRLEN];
    // Writing the address back gives one spelling per address: "0:0:0:0:0:0:0:1" is stored as
    // "::1". Both is_loopback and the equality operator depend on this.
    inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    out.ip = buf;
    out.port = *p;
    out.v6 = true;
    return out;
  }
  // IPv6 without brackets fails here as well: "::1:7766" splits at the last colon, and "::1" is no
  // IPv4 address. Host names are refused by the same inet_pton call.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return make_error("invalid socket address syntax");
  in_addr a4{};
  if (inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &a4) != 1)
    return make_error("invalid socket address syntax");
  auto p = parse_port(text.substr(colon + 1));
  if (!p) return make_error("invalid socket address syntax");
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a4, buf, sizeof buf);
  out.ip = buf;
  out.port = *p;
  return out;
}

SocketAddress default_bind() { return SocketAddress{"0.0.0.0", kDefaultPort, false, 0}; }

std::variant<Cli, EarlyExit> parse(std::span<const std::string> args) {
  // The callbacks below capture these two by reference and fill them during app.parse. invite is
  // kept apart because it becomes the command only if that subcommand was used.
  Cli cli;
  Invite invite;

  CLI::App app{kAbout, kProgramName};
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kVersion), "Print version");
  // At most one subcommand; having none is valid and ends up as Run.
  app.require_subcommand(0, 1);

  // Options that may also follow the subcommand name are declared on every
  // subcommand as well, all writing the same field.
  auto add_data = [&](CLI::App& a) {
    // default_str only sets what the help shows. The value used when the option is absent is the
    // initialiser of Cli::data, so the two texts must be changed together.
    a.add_option_function<std::string>("--data", [&](const std::string& v) { cli.data = v; }, kDataHelp)
        ->option_text("<DATA>")
        ->default_str("tovra-data");
  };
  auto add_public_host = [&](CLI::App& a) {
    a.add_option_function<std::string>(
         "--public-host",
         [&](const std::string& v) {
           // Checked before the assignment. An empty value is valid UTF-8 and leaves public_host
           // present but empty, which differs from the option being absent.
           require_utf8("--public-host", v);
           cli.public_host = v;
         },
         kPublicHostHelp)
        ->option_text("<PUBLIC_HOST>");
  };

  // The order of these calls is the order in the help. --bind and --name are declared on the main
  // app alone, so they must come before a subcommand name.
  add_data(app);
  app.add_option_function<std::string>(
         "--bind",
         [&](const std::string& v) {
           // The callback only replaces cli.bind once the text has parsed. The default shown below
           // comes from default_bind, the same function that initialises the field, so the help
           // follows it.
           auto a = parse_socket_address(v);
           if (!a) throw CLI::ValidationError("--bind", fmt::format("invalid value '{}': {}", v, a.message()));
           cli.bind = *a;
         },
         kBindHelp)
      ->option_text("<BIND>")
      ->default_str(default_bind().to_string());
  add_public_host(app);
  app.add_option_function<std::string>(
         "--name",
         [&](const std::string& v) {
           require_utf8("--name", v);
           cli.name = v;
         },
         kNameHelp)
      ->option_text("<NAME>");

  CLI::App* run = app.add_subcommand("run", kRunHelp);
  CLI::App* inv = app.add_subcommand("invite", kInviteHelp);
  CLI::App* owner = app.add_subcommand("owner-invite", kOwnerInviteHelp);
  CLI::App* links = app.add_subcommand("links", kLinksHelp);

  inv->add_option_function<std::string>(
         "--uses",
         [&](const std::string& v) {
           // Text that is no number and a number above 32 bits both come back empty, so one
           // message covers both. 0 is accepted and stored; unlimited is expressed by leaving the
           // option out.
           auto n = parse_unsigned<std::uint32_t>(v);
           if (!n)
             throw CLI::ValidationError(
                 "--uses", fmt::format("invalid value '{}': a whole number from 0 to 4294967295", v));
           invite.uses = *n;
         },
         kUsesHelp)
      ->option_text("<USES>");
  inv->add_option_function<std::string>(
         "--hours",
         [&](const std::string& v) {
           auto n = parse_unsigned<std::uint64_t>(v);
           if (!n)
             throw CLI::ValidationError(
                 "--hours",
                 fmt::format("invalid value '{}': a whole number from 0 to 18446744073709551615", v));
           invite.hours = *n;
         },
         kHoursHelp)
      ->option_text("<HOURS>");
  for (CLI::App* sub : {run, inv, owner, links}) {
    add_data(*sub);
    add_public_host(*sub);
  }

  // CLI11 refuses "--opt=" with nothing after the "=", but an empty value is
  // meaningful here (`--public-host=` clears the remembered host); the same
  // value as a separate argument is accepted.
  std::vector<std::string> split;
  for (const auto& a : args) {
    // Matches a long option whose first "=" is also its last character. "--public-host=" becomes
    // "--public-host" and an empty argument, while "--name=a=" carries the value "a=" and passes
    // through whole. The size test keeps a bare "--=" from being split.
    if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' && a.find('=') == a.size() - 1) {
      split.push_back(a.substr(0, a.size() - 1));
      split.emplace_back();
    } else {
      split.push_back(a);
    }
  }
  // CLI11 wants argv-style input in reverse order.
  std::vector<std::string> rev(split.rbegin(), split.rend());
  // Help and version requests arrive as exceptions derived from ParseError, so their handlers must
  // stand before the general one; otherwise they would end with status 2.
  try {
    app.parse(rev);
  } catch (const CLI::CallForHelp&) {
    // CLI11 hands this call on to the selected subcommand, so "invite --help" prints the help of
    // invite.
    return EarlyExit{0, app.help(), {}};
  } catch (const CLI::CallForVersion& e) {
    return EarlyExit{0, std::string(e.what()) + "\n", {}};
  } catch (const CLI::ParseError& e) {
    // A subcommand counts as parsed as soon as its name is reached, even if a later argument
    // fails, so the usage line can name the one the user was typing. An error outside any
    // subcommand keeps the main app.
    const CLI::App* where = &app;
    for (const CLI::App* sub : {run, inv, owner, links})
      if (sub->parsed()) where = sub;
    std::string what = e.what();
    return EarlyExit{2, {},
                     fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", what,
                                 usage_line(*where))};
  }

  // Read only after a successful parse, when the callbacks have filled invite. The last branch
  // serves both an explicit "run" and no subcommand at all.
  if (inv->parsed())
    cli.command = invite;
  else if (owner->parsed())
    cli.command = OwnerInvite{};
  else if (links->parsed())
    cli.command = Links{};
  else
    cli.command = Run{};
  return cli;
}

}  // namespace tovra::cli
