#include <gtest/gtest.h>

#include <optional>

#include "platform/net/url/url.hpp"

namespace velmora {
namespace {

// The hosts the program meets when it picks a server: the scheme, host kind, serialised host
// and port that decide whether plain http is allowed.
TEST(Url, ParsesServerAddresses) {
  const struct {
    std::string_view input;
    std::string_view scheme;
    HostKind kind;
    std::string_view host;
    std::optional<std::uint16_t> port;
    std::string_view path;
  } cases[] = {
      {"localhost:8787", "localhost", HostKind::None, "", {}, "8787"},
      {"ab:cd", "ab", HostKind::None, "", {}, "cd"},
      {"http://LOCALHOST:8787", "http", HostKind::Domain, "localhost", 8787, "/"},
      {"http://127.1.2.3", "http", HostKind::Ipv4, "127.1.2.3", {}, "/"},
      {"http://192.168.1.5", "http", HostKind::Ipv4, "192.168.1.5", {}, "/"},
      {"http://0x7f.1", "http", HostKind::Ipv4, "127.0.0.1", {}, "/"},
      {"http://2130706433/", "http", HostKind::Ipv4, "127.0.0.1", {}, "/"},
      {"http://[::1]:9/", "http", HostKind::Ipv6, "[::1]", 9, "/"},
      {"http://[0:0:0:0:0:0:0:1]", "http", HostKind::Ipv6, "[::1]", {}, "/"},
      {"https://api.velmora.dev:443/", "https", HostKind::Domain, "api.velmora.dev", {}, "/"},
      {"http://Bücher.example/x", "http", HostKind::Domain, "xn--bcher-kva.example", {}, "/x"},
      {"svc://Host:80", "svc", HostKind::Opaque, "Host", 80, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << describe(url.error());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host_kind, c.kind);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(Url, KeepsTheIpv4AddressAndRecognisesIpv6Loopback) {
  EXPECT_EQ(parse_url("http://127.1.2.3")->ipv4, 0x7f010203u);
  EXPECT_EQ(parse_url("http://192.168.1.5")->ipv4 >> 24, 192u);
  EXPECT_TRUE(parse_url("http://[::1]:9/")->host_is_ipv6_loopback());
  EXPECT_TRUE(parse_url("http://[0::0:1]/")->host_is_ipv6_loopback());
  for (const std::string_view other : {"http://[::2]/", "http://[1::]/", "http://localhost/",
                                       "http://127.0.0.1/", "x-svc://[::1]:9"}) {
    EXPECT_EQ(parse_url(other)->host_is_ipv6_loopback(), other == "x-svc://[::1]:9") << other;
  }
}

TEST(Url, DescribesEachFailure) {
  const struct {
    std::string_view input;
    std::string_view description;
  } cases[] = {
      {"", "relative URL without a base"},
      {"   ", "relative URL without a base"},
      {"/api", "relative URL without a base"},
      {"8787:x", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"http://host:65536/", "invalid port number"},
      {"http://host:99999999999999999999/", "invalid port number"},
      {"http://host:8a/", "invalid port number"},
      {"http://256.1.1.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1::]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://ho%25st/", "invalid domain character"},
      {"http://exa%00mple/", "invalid domain character"},
      {"http://\xff\xfe/", "invalid international domain name"},
      {"http://xn--a.\xc3\xa9/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(describe(url.error()), c.description) << c.input;
  }
}

TEST(Url, SerialisesNormalisedComponents) {
  const struct {
    std::string_view input, href;
  } cases[] = {
      {"  HTTPS://User:Pa ss@EXAMPLE.com:443/a/./b/../c?q=1 2'#f g\n",
       "https://User:Pa%20ss@example.com/a/c?q=1%202%27#f%20g"},
      {"http://h\t\nost:0080/%2e%2E/x/..", "http://host/"},
      {"http://host:08080", "http://host:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]:8080", "http://[2001:db8::1:0:0:1]:8080/"},
      {"http://[::ffff:192.168.1.5]/", "http://[::ffff:c0a8:105]/"},
      {"ws://h\\p\\q", "ws://h/p/q"},
      {"svc://h/p\\q'?x'", "svc://h/p\\q'?x'"},
      {"svc:/.//p", "svc:/.//p"},
      {"file:///C|/dir/../..", "file:///C:/"},
      {"mailto:User@Example.com?subject=a b", "mailto:User@Example.com?subject=a%20b"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << describe(url.error());
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  const auto url = parse_url("https://u:p@h:8443/p?q#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_FALSE(parse_url("https://h/")->query.has_value());
  EXPECT_EQ(parse_url("https://h/?")->query, "");
}

// A zero-width joiner after a virama stays on Linux; Windows' conversion drops it, as it maps
// "\xC3\x9F" to "ss".
#ifdef _WIN32
constexpr std::string_view kJoinerAfterVirama = "https://xn--11b2ezc.example/";
#else
constexpr std::string_view kJoinerAfterVirama = "https://xn--11b2ezcw70k.example/";
#endif

TEST(Url, InternationalHostsHaveOneRuleOnEverySystem) {
  const struct {
    std::string_view input;
    std::optional<std::string_view> href;  // nothing: the host is refused
  } cases[] = {
      {"https://b\xC3\xBC"
       "cher.example/p",
       "https://xn--bcher-kva.example/p"},
      {"https://B\xC3\x9C"
       "CHER.Example:8443",
       "https://xn--bcher-kva.example:8443/"},
      // Elsewhere a zero-width joiner is refused.
      {"https://a\xE2\x80\x8D"
       "b.example/",
       std::nullopt},
      {"https://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7.example/", kJoinerAfterVirama},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << c.input << " gave " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << describe(url.error());
    EXPECT_EQ(url->href(), *c.href) << c.input;
  }
}

TEST(UrlForm, ParsesPairsAndDecodesEscapes) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form("code=a%2Fb+c&state=xyz&code=second"),
            (Pairs{{"code", "a/b c"}, {"state", "xyz"}, {"code", "second"}}));
  EXPECT_EQ(parse_form("&&flag&=v&k=&a=b=c"),
            (Pairs{{"flag", ""}, {"", "v"}, {"k", ""}, {"a", "b=c"}}));
  // Bad escapes are kept as written; %2B is a plus, not a space.
  EXPECT_EQ(parse_form("x=%zz%4&y=%2B%41%"), (Pairs{{"x", "%zz%4"}, {"y", "+A%"}}));
  EXPECT_EQ(parse_form("n=%C3%A9%FF"), (Pairs{{"n", "\xc3\xa9\xef\xbf\xbd"}}));
  EXPECT_TRUE(parse_form("").empty());
}

TEST(UrlForm, EncodesAndRoundTrips) {
  EXPECT_EQ(form_encode("aZ09*-._ ~!'()/+=&%\xc3\xa9"),
            "aZ09*-._+%7E%21%27%28%29%2F%2B%3D%26%25%C3%A9");
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"redirect_uri", "http://localhost:1455/auth/callback"},
      {"scope", "openid profile email"},
      {"odd name&=", "a+b%20c\xc3\xa9"},
      {"", ""},
  };
  const std::string text = serialize_form(pairs);
  EXPECT_EQ(text.substr(0, 62), "redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&s");
  EXPECT_EQ(parse_form(text), pairs);
  EXPECT_EQ(serialize_form({}), "");
}

TEST(UrlPathSegment, EncodesEverythingButUnreserved) {
  EXPECT_EQ(encode_path_segment("a/b c%?#"), "a%2Fb%20c%25%3F%23");
  EXPECT_EQ(encode_path_segment("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_path_segment("+:@\xc3\xa9"), "%2B%3A%40%C3%A9");
}

}  // namespace
}  // namespace velmora
