/*
 * Wraps route handlers so that a request is first logged, then matched against scripted
 * injections, and only then handled. An injection can delay the handler, hold back its answer,
 * replace it with a fixed answer or hand over to a fault. The wrappers refer to State directly, so
 * State must live as long as the routes while the Router may go. Since httplib tries patterns in
 * order of registration, the catch-all routes have to come last.
 */
#include "devserver/router.hpp"

#include "devserver/faults.hpp"
#include "devserver/http_answers.hpp"

namespace velmora::devserver {
namespace {

// Headers worth seeing in the request log; the rest are noise.
constexpr const char* kLoggedHeaders[] = {"authorization",        "content-type",
                                          "user-agent",           "x-stack-project-id",
                                          "x-stack-access-type",  "x-stack-publishable-client-key",
                                          "x-stack-access-token", "x-stack-refresh-token",
                                          "x-orvane-team-id",     "x-velmora-route-token"};

// Takes the path as the client sent it, still percent-encoded: "/a%2Fb?x=1" gives "/a%2Fb",
// whereas req.path holds the decoded form.
std::string raw_path(const httplib::Request& req) {
  const auto query = req.target.find('?');
  return query == std::string::npos ? req.target : req.target.substr(0, query);
}

LoggedRequest log_entry(const httplib::Request& req) {
  std::map<std::string, std::string> headers;
  for (const char* name : kLoggedHeaders) {
    // An absent header gets no entry, which keeps it distinct from one sent with an empty value.
    if (req.has_header(name)) headers[name] = req.get_header_value(name);
  }
  const auto query = req.target.find('?');
  return {req.method,
          raw_path(req),
          query == std::string::npos ? "" : req.target.substr(query + 1),
          std::move(headers),
          req.body,
          std::chrono::steady_clock::now()};
}

}  // namespace

httplib::Server::Handler Router::traced(httplib::Server::Handler handler) {
  // The handler outlives the router, which only registers it.
  return [&state = state_, handler = std::move(handler)](const httplib::Request& req,
                                                         httplib::Response& res) {
    // Logging comes first so that requests answered by an injection or a fault are recorded too.
    state.log_request(log_entry(req));
    // The encoded path is tried first and the decoded one only if it differs, so an injection for
    // "/x/a/b" also catches a request for "/x/a%2Fb".
    auto injection = state.take_injection(req.method, raw_path(req));
    if (!injection && raw_path(req) != req.path)
      injection = state.take_injection(req.method, req.path);
    if (injection) {
      // Here the handler runs before the pause, so its effects on the state are in place while the
      // client still waits for the answer.
      if (injection->fault == "late") {
        handler(req, res);
        state.pause(std::chrono::milliseconds(injection->delay_ms));
        return;
      }
      if (!injection->fault.empty()) {
        play_fault(req, res, *injection, state);
        return;
      }
      // A delay alone isn't an answer: with status 0 the request goes on to its real handler after
      // the pause.
      if (injection->delay_ms > 0) state.pause(std::chrono::milliseconds(injection->delay_ms));
      if (injection->status != 0) {
        res.status = injection->status;
        res.set_content(injection->body, injection->content_type.c_str());
        return;
      }
    }
    handler(req, res);
  };
}

void Router::get(const std::string& pattern, httplib::Server::Handler handler) {
  server_.Get(pattern, traced(std::move(handler)));
}
void Router::post(const std::string& pattern, httplib::Server::Handler handler) {
  server_.Post(pattern, traced(std::move(handler)));
}
void Router::del(const std::string& pattern, httplib::Server::Handler handler) {
  server_.Delete(pattern, traced(std::move(handler)));
}

void accept_bodiless_requests(httplib::Server& server) {
  // This hook runs before httplib reads the body, so the added header still takes effect.
  // Returning Unhandled lets normal routing go on.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const bool may_carry_body =
        req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (may_carry_body && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
      // The server hands this hook a request object it owns and will read the body into next.
      const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// PUT and PATCH have no registering method here, so they are wrapped by hand to be logged and open
// to injections like the rest.
void Router::fallback() {
  const auto not_found = [](const httplib::Request& req, httplib::Response& res) {
    answer_error(res, 404, "not_found", "no such endpoint: " + req.method + " " + req.path);
  };
  get(".*", not_found);
  post(".*", not_found);
  del(".*", not_found);
  server_.Put(".*", traced(not_found));
  server_.Patch(".*", traced(not_found));
}

}  // namespace velmora::devserver
