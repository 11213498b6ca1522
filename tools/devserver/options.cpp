/*
 * Turns the command line into Options in one pass from left to right and stops at the first
 * argument it can't accept. Plain flags are handled first; other known options consume the
 * following argument, whatever it looks like. A repeated option keeps its last value. The
 * certificate pair is checked after the loop, since its two halves may come in either order.
 */
#include "devserver/options.hpp"

#include <charconv>

namespace velmora::devserver {

const char* const kUsage =
    "usage: velmora-devserver [--port N] [--route-token-ttl SECONDS] [--no-organizations-url]\n"
    "                         [--selected-team ID] [--tls-cert FILE --tls-key FILE]\n"
    "                         [--rotate-refresh-tokens] [--public-url URL]\n"
    "Serves a stand-in velmora service and sign-in provider on 127.0.0.1 and prints its base\n"
    "URL on the first line of standard output. Sign-in code: demo. With a certificate and its\n"
    "key (PEM) it serves HTTPS. With --rotate-refresh-tokens every refresh replaces the refresh\n"
    "token and a used one is refused. With --public-url, the documents it hands out name URL as\n"
    "its address (for a relay in front of it).\n";

namespace {
// The whole text must be a number within the inclusive range. "80x" fails because parsing stops
// before the x, an empty text or a leading "+" fails to parse, and a number too big for long long
// sets ec.
std::optional<long long> parse_number(const std::string& text, long long low, long long high) {
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {std::nullopt, kUsage, true};
    if (arg == "--no-organizations-url") {
      options.organizations_url = false;
      continue;
    }
    if (arg == "--rotate-refresh-tokens") {
      options.rotate_refresh_tokens = true;
      continue;
    }
    // A new option with a value needs an entry here and a branch below. The last branch has no
    // test of its own and relies on this list to leave it only --route-token-ttl.
    const bool takes_value = arg == "--port" || arg == "--route-token-ttl" ||
                             arg == "--selected-team" || arg == "--tls-cert" ||
                             arg == "--tls-key" || arg == "--public-url";
    if (!takes_value) return {std::nullopt, "unknown option " + arg, false};
    if (i + 1 >= args.size()) return {std::nullopt, arg + " needs a value", false};
    const std::string& value = args[++i];
    if (arg == "--public-url") {
      if (!value.starts_with("http://") && !value.starts_with("https://")) {
        return {std::nullopt, "invalid public URL " + value, false};
      }
      options.public_url = value;
      while (options.public_url.ends_with('/')) options.public_url.pop_back();
    } else if (arg == "--tls-cert") {
      options.tls_cert = value;
    } else if (arg == "--tls-key") {
      options.tls_key = value;
    } else if (arg == "--selected-team") {
      options.selected_team = value;
    } else if (arg == "--port") {
      const auto port = parse_number(value, 0, 65535);
      if (!port) return {std::nullopt, "invalid port " + value, false};
      options.port = static_cast<int>(*port);
    } else {
      // The upper limit is ten years of 365 days, 315360000 seconds; 0 is accepted.
      const auto ttl = parse_number(value, 0, 10LL * 365 * 24 * 3600);
      if (!ttl) return {std::nullopt, "invalid route token lifetime " + value, false};
      options.route_token_ttl_seconds = *ttl;
    }
  }
  // The comparison is true when exactly one of the two is empty; both or neither is fine.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return {std::nullopt, "--tls-cert and --tls-key go together", false};
  }
  return {options, "", false};
}

}  // namespace velmora::devserver
