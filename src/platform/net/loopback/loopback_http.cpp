/*
 * Judges whether the bytes read so far hold a whole request head, takes the method and target from
 * its first line, and builds the reply, using strings alone.
 */
#include "platform/net/loopback/loopback_http.hpp"

#include "platform/net/http/status_phrase.hpp"

namespace velmora {

HeadProgress head_progress(std::string_view received) {
  // Looked for before the size is checked, so a complete head over the limit still passes.
  if (received.find("\r\n\r\n") != std::string_view::npos) return HeadProgress::Complete;
  return received.size() <= kMaxLoopbackHeadBytes ? HeadProgress::Incomplete
                                                  : HeadProgress::TooLarge;
}

RequestLine parse_request_line(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first == std::string_view::npos ? 0 : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) {
    return {std::string(line), {}};
  }
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
  return {std::string(line.substr(0, first)),
          std::string(line.substr(first + 1, second - first - 1))};
}

std::string loopback_response(int status, std::string_view content_type, std::string_view body) {
  std::string whole = "HTTP/1.1 " + status_with_reason(status) + "\r\n";
  if (!content_type.empty()) whole += "Content-Type: " + std::string(content_type) + "\r\n";
  whole += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  whole += body;
  return whole;
}

}  // namespace velmora
