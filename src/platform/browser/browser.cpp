/*
 * Filters URLs by scheme and launches the parser's serialized form, not the caller's text.
 */
#include "platform/browser/browser.hpp"

#include "platform/net/url/url.hpp"

namespace velmora {

void Browser::open(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  launch(parsed->href());
}

}  // namespace velmora
