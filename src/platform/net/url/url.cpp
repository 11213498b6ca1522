#include "platform/net/url/url.hpp"

#include <cstdint>
#include <limits>

#include "platform/net/url/url_encoding.hpp"
#include "platform/net/url/url_host.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using url_detail::append_encoded;
using url_detail::EncodeSet;

// How the byte at the pointer is to be read. Special schemes other than "file" enter at
// SpecialAuthoritySlashes, "file" at File, other schemes followed by '/' at PathOrAuthority, and
// the rest go straight to OpaquePath.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A zero byte can also occur inside the input, so a test that could confuse the two has to ask
// at_eof() as well.
constexpr char kEof = '\0';

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Gives none for "file" and for schemes that are not special, so a port written with a non-special
// scheme is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Takes both "C:" and "C|"; the Path state rewrites the second form to the first when it stores
// the segment.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && text[1] == ':';
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lower(segment) == "%2e";
}

// Escaped dots count in either case: "%2E." lower-cases to "%2e." and matches. The Path encode set
// leaves '%' alone, so such escapes arrive here as they were written.
bool is_double_dot(std::string_view segment) {
  const std::string s = ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Input preparation: C0 controls and spaces trimmed from both ends, tabs and newlines removed.
std::string clean_input(std::string_view input) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative, pass
  // the test and be trimmed.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
    input.remove_suffix(1);
  }
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Holds the state of a single parse. It can run only once, since run moves url_ out and nothing
// resets the other fields.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::expected<Url, UrlError> run();

 private:
  char c() const { return pointer_ < input_.size() ? input_[pointer_] : kEof; }
  bool at_eof() const { return pointer_ >= input_.size(); }
  // Lookahead past the current byte without moving the pointer; empty on the last byte and at the
  // end.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }
  // The delimiters that end an authority, host or port.
  bool ends_authority() const {
    const char ch = c();
    return at_eof() || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\');
  }
  bool is_slash() const { return c() == '/' || (special_ && c() == '\\'); }
  void shorten_path();
  std::optional<UrlError> step();
  std::optional<UrlError> set_host(std::string_view text);

  std::string input_;
  std::size_t pointer_ = 0;
  State state_ = State::SchemeStart;
  // Text of the component being read. A state that is done with it clears it, because the next one
  // appends to whatever it finds; FileHost leaves a drive letter in it for Path to store.
  std::string buffer_;
  // Fixed once the scheme is known. It makes '\' act as '/' and selects the domain host parser
  // instead of the opaque one.
  bool special_ = false;
  // A further '@' after this is set shows that the earlier one belonged to the credentials.
  bool at_sign_seen_ = false;
  // Keeps the colons of "[::1]" from being taken as the start of a port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Tells run that url_.path was written directly and that path_ is not to be joined.
  bool opaque_path_ = false;
  // Segments without their slashes. A trailing slash is held as a last empty segment, so "/a/" is
  // "a" followed by "".
  std::vector<std::string> path_;
  Url url_;
};

void Parser::shorten_path() {
  if (url_.scheme == "file" && path_.size() == 1 &&
      is_normalized_windows_drive_letter(path_.front())) {
    return;
  }
  if (!path_.empty()) path_.pop_back();
}

// Changes url_ only when the host parses. Empty text passes only for a non-special scheme, where
// it gives an Opaque host with no characters.
std::optional<UrlError> Parser::set_host(std::string_view text) {
  auto host = url_detail::parse_host(text, !special_);
  if (!host) return host.error();
  url_.host_kind = host->kind;
  url_.host = std::move(host->serialized);
  url_.ipv4 = host->ipv4;
  return std::nullopt;
}

// One step of the state machine at the current pointer; returns an error to stop.
std::optional<UrlError> Parser::step() {
  const char ch = c();
  switch (state_) {
    case State::SchemeStart:
      if (!is_alpha(ch)) return UrlError::RelativeUrlWithoutBase;
      buffer_ += ascii_lower(ch);
      state_ = State::Scheme;
      return std::nullopt;

    case State::Scheme:
      if (!at_eof() && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
        buffer_ += ascii_lower(ch);
        return std::nullopt;
      }
      if (ch != ':' || at_eof()) return UrlError::RelativeUrlWithoutBase;
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      special_ = is_special_scheme(url_.scheme);
      if (url_.scheme == "file") {
        state_ = State::File;
      } else if (special_) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::PathOrAuthority;
        ++pointer_;
      } else {
        opaque_path_ = true;
        state_ = State::OpaquePath;
      }
      return std::nullopt;

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (ch == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      if (at_eof() || (ch != '/' && ch != '\\')) {
        state_ = State::Authority;
        --pointer_;
      }
      return std::nullopt;

    case State::PathOrAuthority:
      if (ch == '/' && !at_eof()) {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return std::nullopt;

    case State::Authority:
      if (ch == '@' && !at_eof()) {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (const char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password : url_.username,
                         static_cast<unsigned char>(b), EncodeSet::Userinfo);
        }
        buffer_.clear();
        return std::nullopt;
      }
      if (ends_authority()) {
        if (at_sign_seen_ && buffer_.empty()) return UrlError::EmptyHost;
        pointer_ -= buffer_.size() + 1;
        buffer_.clear();
        state_ = State::Host;
        return std::nullopt;
      }
      buffer_ += ch;
      return std::nullopt;

    case State::Host:
      if (ch == ':' && !at_eof() && !inside_brackets_) {
        if (buffer_.empty()) return UrlError::EmptyHost;
        if (auto error = set_host(buffer_)) return error;
        buffer_.clear();
        state_ = State::Port;
        return std::nullopt;
      }
      if (ends_authority()) {
        --pointer_;
        if (special_ && buffer_.empty()) return UrlError::EmptyHost;
        if (auto error = set_host(buffer_)) return error;
        buffer_.clear();
        state_ = State::PathStart;
        return std::nullopt;
      }
      if (ch == '[') inside_brackets_ = true;
      if (ch == ']') inside_brackets_ = false;
      buffer_ += ch;
      return std::nullopt;

    case State::Port:
      if (is_digit(ch) && !at_eof()) {
        buffer_ += ch;
        return std::nullopt;
      }
      if (!ends_authority()) return UrlError::InvalidPort;
      if (!buffer_.empty()) {
        std::uint32_t port = 0;
        for (const char d : buffer_) {
          port = port * 10 + static_cast<std::uint32_t>(d - '0');
          if (port > 65535) return UrlError::InvalidPort;
        }
        if (default_port(url_.scheme) == port) {
          url_.port.reset();
        } else {
          url_.port = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
      }
      state_ = State::PathStart;
      --pointer_;
      return std::nullopt;

    case State::File:
      url_.host_kind = HostKind::Empty;
      url_.host.clear();
      if ((ch == '/' || ch == '\\') && !at_eof()) {
        state_ = State::FileSlash;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return std::nullopt;

    case State::FileSlash:
      if ((ch == '/' || ch == '\\') && !at_eof()) {
        state_ = State::FileHost;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return std::nullopt;

    case State::FileHost:
      if (at_eof() || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/" names a drive, not a host; the buffer becomes the first segment.
          state_ = State::Path;
          return std::nullopt;
        }
        if (buffer_.empty()) {
          url_.host_kind = HostKind::Empty;
          url_.host.clear();
        } else {
          if (auto error = set_host(buffer_)) return error;
          if (url_.host == "localhost") {
            url_.host_kind = HostKind::Empty;
            url_.host.clear();
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        return std::nullopt;
      }
      buffer_ += ch;
      return std::nullopt;

    case State::PathStart:
      if (special_) {
        state_ = State::Path;
        if (at_eof() || (ch != '/' && ch != '\\')) --pointer_;
      } else if (ch == '?' && !at_eof()) {
        url_.query.emplace();
        state_ = State::Query;
      } else if (ch == '#' && !at_eof()) {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (!at_eof()) {
        state_ = State::Path;
        if (ch != '/') --pointer_;
      }
      return std::nullopt;

    case State::Path:
      if (at_eof() || is_slash() || ch == '?' || ch == '#') {
        const bool slash = !at_eof() && is_slash();
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) path_.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash) path_.emplace_back();
        } else {
          if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (!at_eof() && ch == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (!at_eof() && ch == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        }
        return std::nullopt;
      }
      append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
      return std::nullopt;

    case State::OpaquePath:
      if (at_eof()) return std::nullopt;
      if (ch == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (ch == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
        // A space before the query or fragment is encoded so that it survives trimming.
        url_.path += "%20";
      } else {
        append_encoded(url_.path, static_cast<unsigned char>(ch), EncodeSet::C0Control);
      }
      return std::nullopt;

    case State::Query:
      if (at_eof()) return std::nullopt;
      if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
        return std::nullopt;
      }
      append_encoded(*url_.query, static_cast<unsigned char>(ch),
                     special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
      return std::nullopt;

    case State::Fragment:
      if (!at_eof()) {
        append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::expected<Url, UrlError> Parser::run() {
  // Each step sees one byte, then the end once. A step may move the pointer back one place
  // before the start; it wraps through SIZE_MAX and the increment brings it back to 0.
  for (;;) {
    if (auto error = step()) return std::unexpected(*error);
    // Tested after the step, so a step that backed up from the end gives its new state a turn at
    // the end as well. Path depends on this to store the last segment.
    if (pointer_ != std::numeric_limits<std::size_t>::max() && pointer_ >= input_.size()) break;
    ++pointer_;
  }
  // Each segment gets a leading '/', so "a" and "" become "/a/", while an empty list leaves the
  // path empty.
  if (!opaque_path_) {
    for (const std::string& segment : path_) {
      url_.path += '/';
      url_.path += segment;
    }
  }
  return std::move(url_);
}

}  // namespace

std::string_view describe(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::IdnaError:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::Overflow:
      return "URLs more than 4 GB are not supported";
  }
  // Reached only by a value that is none of the enumerators.
  return "invalid URL";
}

// The limit applies to the raw input, before trimming. The Parser works on its own cleaned copy,
// so the result does not refer to `input`.
std::expected<Url, UrlError> parse_url(std::string_view input) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(UrlError::Overflow);
  }
  return Parser(clean_input(input)).run();
}

// Joins the components as stored and escapes nothing, so a caller that fills in a Url by hand must
// encode them first.
std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  // An Empty or zero-length Opaque host still gets its "//"; only None leaves the authority out.
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.starts_with("//")) {
    // Without this the first empty segment would read back as an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

bool Url::host_is_ipv6_loopback() const { return host_kind == HostKind::Ipv6 && host == "[::1]"; }

// Works on the parsed host, so other spellings count: "127.1" is stored as 0x7f000001, whose top
// byte is 127.
bool Url::host_is_loopback() const {
  switch (host_kind) {
    case HostKind::Domain:
      return host == "localhost";
    case HostKind::Ipv4:
      return (ipv4 >> 24) == 127;
    case HostKind::Ipv6:
      return host_is_ipv6_loopback();
    default:
      return false;
  }
}

}  // namespace velmora
