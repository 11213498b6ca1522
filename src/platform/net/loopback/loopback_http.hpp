#pragma once

// The little HTTP the loopback server reads and writes.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

/// A request head larger than this is not a browser's callback: the connection is dropped.
inline constexpr std::size_t kMaxLoopbackHeadBytes = 16 * 1024;

/// How far a request head has arrived in the bytes read so far.
enum class HeadProgress { Incomplete, Complete, TooLarge };
HeadProgress head_progress(std::string_view received);

/// The method and target of a request line ("GET /callback?code=x HTTP/1.1"). A line without
/// two spaces is all method and no target.
struct RequestLine {
  std::string method;
  std::string target;
};
RequestLine parse_request_line(std::string_view head);

/// The bytes of a complete response that closes the connection: status line with its reason
/// phrase, the content type when there is one, the length, then the body.
std::string loopback_response(int status, std::string_view content_type, std::string_view body);

}  // namespace velmora
