// The model traffic of the launched agents at the model base URL: Codex's Responses calls, Pi's
// Codex-style Responses calls and OpenCode's Chat Completions calls. Every answer is one fixed
// assistant message, in the event sequence each client reads when it streams.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "devserver/http_answers.hpp"
#include "devserver/router.hpp"
#include "devserver/zstd_body.hpp"

namespace velmora::devserver {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Sizes reported as usage; the clients show or add them up, their values do not matter.
constexpr int kInputTokens = 12;
constexpr int kOutputTokens = 8;

json responses_usage() {
  return {{"input_tokens", kInputTokens},
          {"input_tokens_details", {{"cached_tokens", 0}}},
          {"output_tokens", kOutputTokens},
          {"output_tokens_details", {{"reasoning_tokens", 0}}},
          {"total_tokens", kInputTokens + kOutputTokens}};
}

json assistant_message(const std::string& id) {
  return {
      {"type", "message"},
      {"id", id},
      {"role", "assistant"},
      {"status", "completed"},
      {"content",
       json::array(
           {{{"type", "output_text"}, {"text", kModelAnswer}, {"annotations", json::array()}}})}};
}

json response_object(const std::string& id, const json& request) {
  return {{"id", id},
          {"object", "response"},
          {"status", "completed"},
          {"model", request.value("model", "")},
          {"output", json::array({assistant_message("msg_" + id)})},
          {"usage", responses_usage()}};
}

void add_event(std::string& stream, const json& event) {
  stream += "event: " + event["type"].get<std::string>() + "\n";
  stream += "data: " + event.dump() + "\n\n";
}

// Both Codex and Pi take the finished message from `response.output_item.done` and end the
// turn on `response.completed`; nothing else is needed for a text answer.
std::string responses_stream(const std::string& id, const json& request) {
  std::string stream;
  add_event(stream, {{"type", "response.output_item.done"},
                     {"output_index", 0},
                     {"item", assistant_message("msg_" + id)}});
  add_event(stream, {{"type", "response.completed"}, {"response", response_object(id, request)}});
  return stream;
}

json chat_chunk(const std::string& id, const json& request, json delta, json finish_reason) {
  return {{"id", id},
          {"object", "chat.completion.chunk"},
          {"created", 0},
          {"model", request.value("model", "")},
          {"choices", json::array({{{"index", 0},
                                    {"delta", std::move(delta)},
                                    {"finish_reason", std::move(finish_reason)}}})}};
}

json chat_usage() {
  return {{"prompt_tokens", kInputTokens},
          {"completion_tokens", kOutputTokens},
          {"total_tokens", kInputTokens + kOutputTokens}};
}

// The answer in one content chunk, a chunk that finishes it (carrying the usage, which clients
// that asked for `stream_options.include_usage` read) and the closing [DONE].
std::string chat_stream(const std::string& id, const json& request) {
  json finish = chat_chunk(id, request, json::object(), "stop");
  finish["usage"] = chat_usage();
  std::string stream;
  for (const json& chunk :
       {chat_chunk(id, request, {{"role", "assistant"}, {"content", kModelAnswer}}, nullptr),
        finish}) {
    stream += "data: " + chunk.dump() + "\n\n";
  }
  return stream + "data: [DONE]\n\n";
}

json chat_completion(const std::string& id, const json& request) {
  return {{"id", id},
          {"object", "chat.completion"},
          {"created", 0},
          {"model", request.value("model", "")},
          {"choices", json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", kModelAnswer}}},
                                    {"finish_reason", "stop"}}})},
          {"usage", chat_usage()}};
}

// Answers 401 unless `token` is a live route token. Counts the request first, so that an armed
// expiry takes effect on it.
bool accept_route_token(const std::string& token, Response& res, State& state) {
  state.note_model_request();
  if (state.team_of_route_token(token)) return true;
  answer_error(res, 401, "unauthorized", "route token is missing, expired or revoked");
  return false;
}

// The request body as a JSON object, decoded first when it came compressed; otherwise answers
// 400 (or 415 for an encoding the service does not take) and gives nothing.
std::optional<json> model_request(const Request& req, Response& res) {
  const std::string encoding = req.get_header_value("content-encoding");
  if (encoding.empty() || encoding == "identity") return json_object_body(req, res);
  if (encoding != "zstd") {
    answer_error(res, 415, "unsupported_encoding", "unsupported content-encoding " + encoding);
    return std::nullopt;
  }
  const auto decoded = zstd_decoded(req.body);
  json body = decoded ? json::parse(*decoded, nullptr, false) : json(nullptr);
  if (!decoded || body.is_discarded() || !body.is_object()) {
    answer_error(res, 400, "invalid_body",
                 "the request body must be a zstd-compressed JSON object");
    return std::nullopt;
  }
  return body;
}

bool wants_stream(const json& request) {
  const auto it = request.find("stream");
  return it != request.end() && it->is_boolean() && it->get<bool>();
}

void answer_responses(const Request& req, Response& res, const std::string& id) {
  const auto request = model_request(req, res);
  if (!request) return;
  if (wants_stream(*request)) {
    res.status = 200;
    res.set_content(responses_stream(id, *request), "text/event-stream");
  } else {
    answer_json(res, 200, response_object(id, *request));
  }
}

}  // namespace

void add_model_routes(Router& router, State& state, const Endpoints& endpoints) {
  const std::string prefix = endpoints.openai.substr(endpoints.base.size());
  // Numbers the answers so that each one has an id of its own.
  auto calls = std::make_shared<std::atomic<long long>>(0);
  const auto next_id = [calls](const char* kind) {
    return std::string(kind) + std::to_string(++*calls);
  };

  // Codex sends the route token as the bearer of its provider's key.
  router.post(prefix + "/responses", [&state, next_id](const Request& req, Response& res) {
    if (accept_route_token(bearer_token(req), res, state)) {
      answer_responses(req, res, next_id("resp_"));
    }
  });
  // Pi's bearer is a placeholder; the route token travels in its own header.
  router.post(prefix + "/codex/responses", [&state, next_id](const Request& req, Response& res) {
    if (accept_route_token(req.get_header_value("x-velmora-route-token"), res, state)) {
      answer_responses(req, res, next_id("resp_"));
    }
  });
  // OpenCode's provider key, from the configuration the service handed it, is the route token.
  router.post(prefix + "/chat/completions", [&state, next_id](const Request& req, Response& res) {
    if (!accept_route_token(bearer_token(req), res, state)) return;
    const auto request = model_request(req, res);
    if (!request) return;
    const std::string id = next_id("chatcmpl_");
    if (wants_stream(*request)) {
      res.status = 200;
      res.set_content(chat_stream(id, *request), "text/event-stream");
    } else {
      answer_json(res, 200, chat_completion(id, *request));
    }
  });
}

}  // namespace velmora::devserver
