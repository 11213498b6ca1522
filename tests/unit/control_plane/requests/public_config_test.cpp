#include "control_plane/requests/public_config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "devserver/documents.hpp"
#include "platform/base/environment.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::LoopbackServer;

const std::string kInvalid =
    "load velmora configuration: invalid response: error decoding response body";

json config_document(std::uint32_t version) {
  devserver::PublicConfigValues values;
  values.auth_api_url = "https://auth.example.com/api/v1";
  values.project_id = "proj-1";
  values.publishable_client_key = "pck-1";
  values.confirm_url = "https://example.com/confirm";
  values.session_url = "https://example.com/api/velmora/session";
  values.organizations_url = "https://example.com/api/velmora/orgs";
  values.openai_base_url = "https://example.com/v1";
  values.version = version;
  return devserver::public_config_document(values);
}

/// A service that answers the configuration request with a fixed status and body and records
/// the paths it was asked for.
class ConfigServer {
 public:
  ConfigServer(int status, std::string body) : status_(status), body_(std::move(body)) {
    server_.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url(); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  int status_;
  std::string body_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  LoopbackServer server_;
};

using testing::make_client;

TEST(LoadPublicConfig, ReadsTheDocumentFromTheServer) {
  ConfigServer server(200, config_document(3).dump());
  auto config = load_public_config(make_client(), server.url() + "//", default_settings());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->version, 3u);
  EXPECT_EQ(config->auth.api_url, "https://auth.example.com/api/v1");
  EXPECT_EQ(config->auth.project_id, "proj-1");
  EXPECT_EQ(config->auth.publishable_client_key, "pck-1");
  EXPECT_EQ(config->auth.confirm_url, "https://example.com/confirm");
  EXPECT_EQ(config->velmora.session_url, "https://example.com/api/velmora/session");
  EXPECT_EQ(config->velmora.organizations_url, "https://example.com/api/velmora/orgs");
  EXPECT_EQ(config->velmora.openai_base_url, "https://example.com/v1");
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/api/cli/config"});
}

TEST(LoadPublicConfig, RefusesOldServicesAndBrokenAnswers) {
  Settings settings = default_settings();
  settings.hosted_url = "https://api.hosted.example:8443/base";
  const std::string too_old =
      "api.hosted.example does not support the direct Vercel data plane yet";

  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;  // "ok:{version}" or the error line
  };
  std::vector<Case> cases = {
      {"version 2", 200, config_document(2).dump(), too_old},
      {"version 0", 200, config_document(0).dump(), too_old},
      {"version 7", 200, config_document(7).dump(), "ok:7"},
      {"not found", 404, "",
       "load velmora configuration: velmora endpoint not found; verify "
       "`vl login --server <URL>` and update `vl`"
       " [HTTP 404]"},
      {"empty", 204, "", kInvalid},
  };
  auto with = [](std::uint32_t version, auto&& change) {
    json document = config_document(version);
    change(document);
    return document.dump();
  };
  cases.push_back({"extra key", 200, with(3, [](json& d) { d["velmora"]["extra"] = 1; }), "ok:3"});
  cases.push_back(
      {"missing key", 200, with(3, [](json& d) { d["auth"].erase("confirmUrl"); }), kInvalid});
  cases.push_back(
      {"wrong type", 200, with(3, [](json& d) { d["velmora"]["sessionUrl"] = 5; }), kInvalid});
  cases.push_back({"version as text", 200, with(3, [](json& d) { d["version"] = "3"; }), kInvalid});
  cases.push_back({"organizations number", 200,
                   with(3, [](json& d) { d["velmora"]["organizationsUrl"] = 1; }), kInvalid});
  cases.push_back({"repeated key", 200,
                   R"({"version":3,"version":3,)" + config_document(3).dump().substr(1), kInvalid});

  auto client = make_client();
  for (const auto& c : cases) {
    ConfigServer server(c.status, c.body);
    auto config = load_public_config(client, server.url(), settings);
    const std::string got =
        config ? "ok:" + std::to_string(config->version) : config.error().text();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(DecodePublicConfig, OrganizationsUrlIsOptional) {
  json absent = config_document(3);
  absent["velmora"].erase("organizationsUrl");
  json null_value = config_document(3);
  null_value["velmora"]["organizationsUrl"] = nullptr;

  auto from_absent = decode_public_config(absent);
  auto from_null = decode_public_config(null_value);
  auto from_string = decode_public_config(config_document(3));
  ASSERT_TRUE(from_absent && from_null && from_string);
  EXPECT_EQ(from_absent->velmora.organizations_url, std::nullopt);
  EXPECT_EQ(from_null->velmora.organizations_url, std::nullopt);
  EXPECT_EQ(from_string->velmora.organizations_url, "https://example.com/api/velmora/orgs");
}

}  // namespace
}  // namespace velmora
