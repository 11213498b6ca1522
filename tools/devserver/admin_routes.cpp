// The test controls: scripted failures and delays, route-token expiry, reset and the request
// log. They answer only callers on the loopback interface.
#include "devserver/faults.hpp"
#include "devserver/http_answers.hpp"
#include "devserver/router.hpp"

namespace velmora::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// Doubles as the answer on refusal: false means the 403 is already in `res`, so a handler must
// return at once and leave `res` and the state alone.
bool from_loopback(const Request& req, Response& res) {
  if (req.remote_addr == "127.0.0.1" || req.remote_addr == "::1") return true;
  answer_error(res, 403, "forbidden", "the admin endpoint answers loopback callers only");
  return false;
}

// Reads {"method","path","status","body","count","delay_ms","content_type","fault","location"};
// "" when valid.
std::string read_injection(const nlohmann::json& body, Injection& out) {
  const auto text = [&](const char* key, std::string& field, bool required) {
    const auto it = body.find(key);
    if (it == body.end()) return !required;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  const auto number = [&](const char* key, int& field, int low, int high) {
    const auto it = body.find(key);
    if (it == body.end()) return true;
    if (!it->is_number_integer() || *it < low || *it > high) return false;
    field = it->get<int>();
    return true;
  };
  if (!text("method", out.method, true) || !text("path", out.path, true)) {
    return "method and path are required strings";
  }
  if (!text("body", out.body, false) || !text("content_type", out.content_type, false)) {
    return "body and content_type must be strings";
  }
  if (!text("fault", out.fault, false) || !text("location", out.location, false) ||
      (!out.fault.empty() && !is_known_fault(out.fault))) {
    return "fault must be reset, close, short, drip, endless, redirect or late; location a string";
  }
  if (!number("status", out.status, 0, 599) || (out.status != 0 && out.status < 100)) {
    return "status must be 0 or an HTTP status";
  }
  if (!number("count", out.count, 1, 1000000) || !number("delay_ms", out.delay_ms, 0, 600000)) {
    return "count must be positive and delay_ms between 0 and 600000";
  }
  return "";
}

}  // namespace

void add_admin_routes(httplib::Server& server, State& state) {
  server.Post("/__admin/inject", [&state](const Request& req, Response& res) {
    if (!from_loopback(req, res)) return;
    const auto body = json_object_body(req, res);
    if (!body) return;
    Injection injection;
    if (const std::string problem = read_injection(*body, injection); !problem.empty()) {
      answer_error(res, 400, "invalid_injection", problem);
      return;
    }
    state.add_injection(std::move(injection));
    answer_json(res, 200, {{"ok", true}});
  });
  // With ?after-model-requests=N the tokens expire only as the model request after the next N
  // arrives: between two model requests of one agent session.
  server.Post("/__admin/expire-route-tokens", [&state](const Request& req, Response& res) {
    if (!from_loopback(req, res)) return;
    if (req.has_param("after-model-requests")) {
      const std::string count = req.get_param_value("after-model-requests");
      if (count.empty() || count.size() > 6 ||
          count.find_first_not_of("0123456789") != std::string::npos) {
        answer_error(res, 400, "invalid_count", "after-model-requests must be a small number");
        return;
      }
      state.expire_route_tokens_after_model_requests(std::stoi(count));
      answer_json(res, 200, {{"armed", std::stoi(count)}});
      return;
    }
    answer_json(res, 200, {{"expired", state.expire_route_tokens()}});
  });
  server.Post("/__admin/reset", [&state](const Request& req, Response& res) {
    if (!from_loopback(req, res)) return;
    state.reset();
    answer_json(res, 200, {{"ok", true}});
  });
  server.Get("/__admin/requests", [&state](const Request& req, Response& res) {
    if (from_loopback(req, res)) answer_json(res, 200, {{"requests", state.request_log()}});
  });
  server.Delete("/__admin/requests", [&state](const Request& req, Response& res) {
    if (!from_loopback(req, res)) return;
    state.clear_request_log();
    answer_json(res, 200, {{"ok", true}});
  });
}

}  // namespace velmora::devserver
