#include "platform/browser/browser.hpp"

#include "platform/base/environment.hpp"
#include "platform/net/url/url.hpp"

namespace velmora {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// True for the characters a URL may hold as they are: the unreserved and reserved ones.
bool allowed_in_url(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool is_set(const Environment& env, std::string_view name) {
  const auto value = env.get(name);
  return value && !value->empty();
}

}  // namespace

std::string url_for_launcher(std::string_view href) {
  // The brackets belong to an IPv6 host; after the host they are data like any other.
  const std::size_t authority = href.find("//");
  const std::size_t host_end =
      authority == std::string_view::npos ? 0 : href.find_first_of("/?#", authority + 2);
  const std::size_t path_start = host_end == std::string_view::npos ? href.size() : host_end;
  std::string out;
  out.reserve(href.size());
  bool query_or_fragment = false;
  for (std::size_t i = 0; i < href.size(); ++i) {
    const char c = href[i];
    if (i >= path_start && (c == '?' || c == '#')) query_or_fragment = true;
    bool keep = allowed_in_url(c);
    if (c == '%') keep = i + 2 < href.size() && is_hex(href[i + 1]) && is_hex(href[i + 2]);
    if (i >= path_start && (c == '[' || c == ']')) keep = false;
    // What a shell on the Windows side would read: its variables, groups, history, escapes
    // and pipes. `&` stays: it separates the query's fields, and no launcher hands the URL to
    // a shell that would see it.
    if (query_or_fragment && std::string_view("$()!").find(c) != std::string_view::npos) {
      keep = false;
    }
    if (keep) {
      out += c;
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

void Browser::open(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  launch(url_for_launcher(parsed->href()));
}

bool is_wsl(const Environment& env, bool wsl_interop_file) {
  return is_set(env, "WSL_DISTRO_NAME") || is_set(env, "WSL_INTEROP") || wsl_interop_file;
}

bool browser_can_open(const Environment& env, const BrowserSystem& system) {
  if (system.reads_browser_variable && is_set(env, "BROWSER")) return true;
  const bool display = is_set(env, "DISPLAY") || is_set(env, "WAYLAND_DISPLAY");
  if (display) return true;
  if (is_set(env, "SSH_CONNECTION") || is_set(env, "SSH_TTY")) return false;
  return !system.desktop_needs_display || is_wsl(env, system.wsl_interop_file);
}

}  // namespace velmora
