/*
 * Writes JSON and error answers and reads the two request parts that handlers share, the JSON body
 * and the bearer token; error answers go through answer_json, so they are serialized the same way.
 */
#include "devserver/http_answers.hpp"

namespace velmora::devserver {

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // Logged request bodies may hold bytes that are not UTF-8 (a compressed upload, say).
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void answer_error(httplib::Response& res, int status, const std::string& code,
                  const std::string& message) {
  answer_json(res, status, {{"error", code}, {"message", message}});
}

std::optional<nlohmann::json> json_object_body(const httplib::Request& req,
                                               httplib::Response& res) {
  // With exceptions turned off, malformed or empty input gives a discarded value instead of
  // throwing. A body such as [1] parses but is refused for not being an object.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    answer_error(res, 400, "invalid_body", "the request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

std::string bearer_token(const httplib::Request& req) {
  const std::string value = req.get_header_value("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // A header that is just the seven-character prefix counts as no token; "Bearer abc" gives "abc".
  if (value.size() <= kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0) return "";
  return value.substr(kPrefix.size());
}

}  // namespace velmora::devserver
