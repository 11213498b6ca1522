#include "platform/net/loopback/loopback_connection.hpp"
#include "platform/net/loopback/loopback_http.hpp"

namespace velmora {

LoopbackRequest::LoopbackRequest(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

LoopbackRequest::LoopbackRequest(LoopbackRequest&&) noexcept = default;

LoopbackRequest& LoopbackRequest::operator=(LoopbackRequest&& other) noexcept {
  if (this != &other) {
    respond(500, "", "");
    connection_ = std::move(other.connection_);
  }
  return *this;
}

// A request dropped unanswered gets an empty 500, so the browser does not wait.
LoopbackRequest::~LoopbackRequest() { respond(500, "", ""); }

const std::string& LoopbackRequest::method() const { return connection_->method; }
const std::string& LoopbackRequest::target() const { return connection_->target; }

void LoopbackRequest::respond(int status, std::string_view content_type, std::string_view body) {
  if (!connection_ || connection_->answered) return;
  connection_->answered = true;
  connection_->send_all(loopback_response(status, content_type, body));
}

}  // namespace velmora
