// The stand-in's model routes, as the launched agents call them: who gets an answer, and the
// shape of the streamed and plain answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "support/devserver.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::DevServer;

// The Responses stream, both chat answers and the answer to a compressed request are compared with
// this text, so a new wording in the server has to be copied here.
constexpr const char* kAnswer = "Hello from the velmora stand-in.";

// A route token for team-7, obtained through the code sign-in.
std::string route_token(httplib::Client& client) {
  // These headers go with the code sign-in alone. The token refresh below names the same project
  // and key as form fields instead.
  const httplib::Headers provider{{"x-stack-project-id", DevServer::kProjectId},
                                  {"x-stack-access-type", "client"},
                                  {"x-stack-publishable-client-key", DevServer::kPublishableKey}};
  const auto signed_in = client.Post("/stack/api/v1/auth/otp/sign-in", provider,
                                     R"({"code":"demo"})", "application/json");
  // Parsing with exceptions off yields a discarded value for a body that is not JSON, and value()
  // on anything but an object throws, which fails the test. The "" default covers just an object
  // that lacks the key.
  const std::string refresh =
      json::parse(signed_in->body, nullptr, false).value("refresh_token", "");
  // The values enter the form without percent-encoding, so they must not contain characters with a
  // meaning there, such as & or +.
  const auto tokens = client.Post("/stack/api/v1/auth/oauth/token",
                                  "grant_type=refresh_token&refresh_token=" + refresh +
                                      "&client_id=" + DevServer::kProjectId +
                                      "&client_secret=" + DevServer::kPublishableKey,
                                  "application/x-www-form-urlencoded");
  const std::string access = json::parse(tokens->body, nullptr, false).value("access_token", "");
  // The session call takes both provider tokens, which is why the refresh comes before it. The
  // team header decides which team the route token is issued for.
  const auto session = client.Post("/api/velmora/session",
                                   {{"authorization", "Bearer " + access},
                                    {"x-stack-refresh-token", refresh},
                                    {"x-orvane-team-id", "team-7"}},
                                   "", "application/json");
  return json::parse(session->body, nullptr, false).value("token", "");
}

// The "data:" payloads of a server-sent event stream, in order.
std::vector<std::string> sse_data(const std::string& stream) {
  // For "event: a\ndata: x\n\n" the result is {"x"}: the event line and the blank line are
  // dropped. An event with two data lines would give two entries, since nothing here joins them.
  std::vector<std::string> data;
  std::size_t start = 0;
  while (start < stream.size()) {
    std::size_t end = stream.find('\n', start);
    // A last line without a newline still counts. Its end becomes the stream size, and start then
    // moves one past that, which ends the loop.
    if (end == std::string::npos) end = stream.size();
    const std::string line = stream.substr(start, end - start);
    // rfind at position 0 is a prefix test, and 6 is the length of "data: " with its space.
    if (line.rfind("data: ", 0) == 0) data.push_back(line.substr(6));
    start = end + 1;
  }
  return data;
}

// How each agent carries the route token to its model route.
struct ModelRoute {
  const char* name;
  const char* path;
  bool token_in_header;  // x-velmora-route-token, with a placeholder bearer
};

httplib::Headers carrying(const ModelRoute& route, const std::string& token) {
  if (route.token_in_header) {
    // The bearer is filled with something other than the route token, so a 200 from this route
    // shows that the token header was read.
    return {{"authorization", "Bearer e30.e30.signature"}, {"x-velmora-route-token", token}};
  }
  return {{"authorization", "Bearer " + token}};
}

// RequestLogShowsTheRouteTokenOfEachModelCall relies on this order: it looks for the header token
// in log entry 1 and for bearers in entries 0 and 2.
const ModelRoute kRoutes[] = {{"codex", "/v1/responses", false},
                              {"pi", "/v1/codex/responses", true},
                              {"opencode", "/v1/chat/completions", false}};

TEST(DevServerModel, EveryRouteAcceptsOnlyALiveRouteTokenWhereItsAgentSendsIt) {
  DevServer server;
  httplib::Client client(server.url());
  // One token serves all three routes, so a route session is not tied to a single agent.
  const std::string token = route_token(client);
  ASSERT_FALSE(token.empty());
  const std::string body = R"({"model":"gpt-5-codex","stream":false})";

  for (const ModelRoute& route : kRoutes) {
    SCOPED_TRACE(route.name);
    EXPECT_EQ(client.Post(route.path, carrying(route, token), body, "application/json")->status,
              200);
    EXPECT_EQ(
        client.Post(route.path, carrying(route, "vlr_unknown"), body, "application/json")->status,
        401);
    EXPECT_EQ(client.Post(route.path, body, "application/json")->status, 401);
  }
  // The token in the wrong place does not count: Pi's route reads only its header, the others
  // only the bearer.
  EXPECT_EQ(client
                .Post("/v1/codex/responses", {{"authorization", "Bearer " + token}}, body,
                      "application/json")
                ->status,
            401);
  EXPECT_EQ(
      client.Post("/v1/responses", {{"x-velmora-route-token", token}}, body, "application/json")
          ->status,
      401);

  // Expiry comes after the accepted calls. The same token in the same place got 200 above, so the
  // 401 below can come from its age alone.
  server.expire_route_tokens();
  for (const ModelRoute& route : kRoutes) {
    SCOPED_TRACE(route.name);
    EXPECT_EQ(client.Post(route.path, carrying(route, token), body, "application/json")->status,
              401);
  }
}

TEST(DevServerModel, TokensCanBeMadeToExpireBetweenTwoModelRequests) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string body = R"({"model":"gpt-5-codex","stream":false})";
  // A count that is not a number is refused. The first round below starts with nothing armed by
  // this call.
  EXPECT_EQ(client.Post("/__admin/expire-route-tokens?after-model-requests=x", "", "")->status,
            400);
  for (const ModelRoute& route : kRoutes) {
    SCOPED_TRACE(route.name);
    // Each round signs in again because the one before it expired its first token. The sign-in
    // requests come before the arming, and the count is of model requests, so the two that use it
    // up are the refused and the accepted call below.
    const std::string token = route_token(client);
    ASSERT_EQ(client.Post("/__admin/expire-route-tokens?after-model-requests=2", "", "")->status,
              200);
    // Two requests arrive (a refused one counts too); the third finds the token expired.
    EXPECT_EQ(
        client.Post(route.path, carrying(route, "vlr_unknown"), body, "application/json")->status,
        401);
    EXPECT_EQ(client.Post(route.path, carrying(route, token), body, "application/json")->status,
              200);
    EXPECT_EQ(client.Post(route.path, carrying(route, token), body, "application/json")->status,
              401);
    // A token issued afterwards lives: the expiry happened once and is not armed any more.
    const std::string renewed = route_token(client);
    EXPECT_EQ(client.Post(route.path, carrying(route, renewed), body, "application/json")->status,
              200);
  }
}

TEST(DevServerModel, RequestLogShowsTheRouteTokenOfEachModelCall) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = route_token(client);
  // Signing in made three requests of its own. Without this call they would fill entries 0 to 2
  // and push the model calls to 3 to 5.
  server.clear_requests();
  for (const ModelRoute& route : kRoutes) {
    client.Post(route.path, carrying(route, token), R"({"stream":true})", "application/json");
  }
  const json log = server.request_log();
  // Fatal on purpose: the log is a const json, and indexing a const array past its end is
  // undefined.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(log[1]["headers"]["x-velmora-route-token"], token);
  EXPECT_EQ(log[2]["headers"]["authorization"], "Bearer " + token);
}

TEST(DevServerModel, ResponsesStreamEndsWithTheFinishedMessageAndCompletion) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = route_token(client);

  const auto res = client.Post("/v1/responses", {{"authorization", "Bearer " + token}},
                               R"({"model":"gpt-5-codex","stream":true})", "application/json");
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("content-type"), "text/event-stream");
  const auto data = sse_data(res->body);
  // The two entries are the finished message and the completion. There is no closing [DONE] here,
  // unlike in the chat stream, which has three entries.
  ASSERT_EQ(data.size(), 2u);
  const json done = json::parse(data[0], nullptr, false);
  EXPECT_EQ(done["type"], "response.output_item.done");
  EXPECT_EQ(done["item"]["type"], "message");
  EXPECT_EQ(done["item"]["role"], "assistant");
  EXPECT_EQ(done["item"]["content"][0]["type"], "output_text");
  EXPECT_EQ(done["item"]["content"][0]["text"], kAnswer);
  const json completed = json::parse(data[1], nullptr, false);
  EXPECT_EQ(completed["type"], "response.completed");
  EXPECT_EQ(completed["response"]["status"], "completed");
  // The model name comes back from the request, so a client sees the one it asked for.
  EXPECT_EQ(completed["response"]["model"], "gpt-5-codex");
  EXPECT_FALSE(completed["response"].value("id", "").empty());
  EXPECT_EQ(completed["response"]["usage"]["total_tokens"], 20);
  // Each "data:" line is announced by an "event:" line naming the same type.
  EXPECT_NE(res->body.find("event: response.output_item.done\ndata: "), std::string::npos);
  EXPECT_NE(res->body.find("event: response.completed\ndata: "), std::string::npos);

  // A second call with the same token must get a response id of its own. It also leaves out the
  // model, and the stream still has its completion event at index 1.
  const auto again = client.Post("/v1/responses", {{"authorization", "Bearer " + token}},
                                 R"({"stream":true})", "application/json");
  EXPECT_NE(json::parse(sse_data(again->body)[1], nullptr, false)["response"]["id"],
            completed["response"]["id"]);
}

TEST(DevServerModel, ChatCompletionsStreamAndPlainAnswer) {
  DevServer server;
  httplib::Client client(server.url());
  const httplib::Headers bearer{{"authorization", "Bearer " + route_token(client)}};

  const auto streamed = client.Post("/v1/chat/completions", bearer,
                                    R"({"model":"gpt-5-mini","stream":true})", "application/json");
  ASSERT_EQ(streamed->status, 200);
  const auto data = sse_data(streamed->body);
  // One chunk with the text, one with the finish reason and the usage, then the end marker.
  ASSERT_EQ(data.size(), 3u);
  const json first = json::parse(data[0], nullptr, false);
  EXPECT_EQ(first["object"], "chat.completion.chunk");
  EXPECT_EQ(first["model"], "gpt-5-mini");
  EXPECT_EQ(first["choices"][0]["delta"]["content"], kAnswer);
  // The reason stays null while text is still being sent, and "stop" arrives in the next chunk,
  // which is how a reader knows the answer is whole.
  EXPECT_TRUE(first["choices"][0]["finish_reason"].is_null());
  const json last = json::parse(data[1], nullptr, false);
  EXPECT_EQ(last["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(last["usage"]["total_tokens"], 20);
  // Chunks of one answer share an id, which lets a client put them together.
  EXPECT_EQ(last["id"], first["id"]);
  // The marker is not JSON, so it is compared as text and not parsed.
  EXPECT_EQ(data[2], "[DONE]");

  // Without a "stream" field this route answers with one JSON object. The text then sits under
  // "message", where the stream has it under "delta".
  const auto plain =
      client.Post("/v1/chat/completions", bearer, R"({"model":"gpt-5-mini"})", "application/json");
  ASSERT_EQ(plain->status, 200);
  const json completion = json::parse(plain->body, nullptr, false);
  EXPECT_EQ(completion["object"], "chat.completion");
  EXPECT_EQ(completion["choices"][0]["message"]["content"], kAnswer);
  EXPECT_EQ(completion["choices"][0]["finish_reason"], "stop");
}

TEST(DevServerModel, ZstdCompressedBodiesAreDecodedAndOthersRefused) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string token = route_token(client);
  const auto post = [&](const std::string& body, const std::string& encoding) {
    httplib::Headers headers{{"authorization", "Bearer e30.e30.signature"},
                             {"x-velmora-route-token", token}};
    // An empty encoding sends no header at all, which the "sent as plain" case below needs.
    if (!encoding.empty()) headers.emplace("content-encoding", encoding);
    return client.Post("/v1/codex/responses", headers, body, "application/json");
  };
  const std::string request = R"({"model":"gpt-5-codex","stream":false})";
  // ZSTD_compressBound is the largest size the result can have, so the buffer is big enough. The
  // resize afterwards cuts it to the bytes written, as the unused zeros would otherwise be sent as
  // part of the body.
  std::string compressed(ZSTD_compressBound(request.size()), '\0');
  compressed.resize(
      ZSTD_compress(compressed.data(), compressed.size(), request.data(), request.size(), 3));

  const auto decoded = post(compressed, "zstd");
  ASSERT_EQ(decoded->status, 200);
  const json response = json::parse(decoded->body, nullptr, false);
  EXPECT_EQ(response["model"], "gpt-5-codex");
  EXPECT_EQ(response["output"][0]["content"][0]["text"], kAnswer);

  struct Case {
    const char* name;
    std::string body;
    const char* encoding;
    int status;
  };
  // A body that cannot be decoded or read gives 400, while an encoding the server does not take
  // gives 415. The last case sends readable JSON, so its refusal depends on the header alone.
  const Case refused[] = {
      {"cut-off frame", compressed.substr(0, compressed.size() - 4), "zstd", 400},
      {"not zstd at all", request, "zstd", 400},
      {"compressed but sent as plain", compressed, "", 400},
      {"another encoding", request, "compress", 415},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(c.body, c.encoding)->status, c.status);
  }
  // The log still reads as JSON when a logged body is not text.
  const json log = server.request_log();
  ASSERT_TRUE(log.is_array());
  // Three sign-in requests, the decoded call and the four refused ones make 8, so entry 3 is the
  // compressed request that succeeded. Refused requests are logged too.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[3]["path"], "/v1/codex/responses");
  EXPECT_EQ(log[3]["headers"]["x-velmora-route-token"], token);
}

}  // namespace
}  // namespace velmora
