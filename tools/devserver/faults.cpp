// Transport faults for end-to-end tests: answers no well-behaved server gives, played on the
// real connection so the client meets them exactly as it would on the network.
#include "devserver/faults.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "devserver/connection.hpp"

namespace velmora::devserver {
namespace {

using namespace std::chrono_literals;

std::string head(int status, const std::string& content_type, std::string_view length_header) {
  return "HTTP/1.1 " + std::to_string(status) + " Fault\r\nContent-Type: " + content_type + "\r\n" +
         std::string(length_header) + "Connection: close\r\n\r\n";
}

/// The injection's body, or a JSON text that is cut off when there is none.
std::string body_of(const Injection& injection) {
  return injection.body.empty() ? R"({"accounts":[{"id":"a1","label":"cut off)" : injection.body;
}

}  // namespace

bool is_known_fault(const std::string& fault) {
  static const char* const kFaults[] = {"reset",   "close",    "short", "drip",
                                        "endless", "redirect", "late"};
  return std::find(std::begin(kFaults), std::end(kFaults), fault) != std::end(kFaults);
}

void play_fault(const httplib::Request& req, httplib::Response& res, const Injection& injection,
                State& state) {
  const int status = injection.status != 0 ? injection.status : 200;
  if (injection.fault == "redirect") {
    res.status = injection.status != 0 ? injection.status : 302;
    res.set_header("Location", injection.location);
    res.set_content(injection.body, injection.content_type.c_str());
    return;
  }
  const int fd = connection_socket(req);
  if (fd < 0) {
    res.status = 500;
    res.set_content("the fault could not find its connection", "text/plain");
    return;
  }
  const std::string body = body_of(injection);
  if (injection.fault == "close") {
    take_over(fd, false);
  } else if (injection.fault == "reset" || injection.fault == "short") {
    const std::string length = "Content-Length: " + std::to_string(body.size() * 2 + 100) + "\r\n";
    write_all(fd, head(status, injection.content_type, length) + body);
    // Let the bytes leave before the reset, which would otherwise discard them.
    state.pause(100ms);
    take_over(fd, injection.fault == "reset");
  } else if (injection.fault == "drip") {
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const auto pace = std::chrono::milliseconds(std::max(injection.delay_ms, 50));
    bool open = write_all(fd, head(status, injection.content_type, length));
    for (std::size_t i = 0; open && i < body.size(); ++i) {
      state.pause(pace);
      open = write_all(fd, std::string_view(body).substr(i, 1));
    }
    take_over(fd, false);
  } else if (injection.fault == "endless") {
    // A well-formed start that never ends, sent until the client hangs up (at most 4 GiB).
    const std::string block = [] {
      std::string text;
      for (int i = 0; i < 1024; ++i) text += R"({"id":"x","label":"more","provider":"codex"},)";
      return text;
    }();
    bool open = write_all(fd, head(status, injection.content_type, "") + R"({"accounts":[)");
    for (std::size_t sent = 0; open && sent < (std::size_t{4} << 30); sent += block.size()) {
      open = write_all(fd, block);
    }
    take_over(fd, false);
  }
}

}  // namespace velmora::devserver
