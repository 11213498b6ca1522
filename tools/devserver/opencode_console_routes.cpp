/*
 * Plays a device sign-in and then answers who the signed-in user is. A device code moves from
 * issued to approved to used in parties.devices: the code route creates it, opening the page with
 * its user code approves it, and the token route trades it once for an access token. That token
 * becomes the key in console_tokens under which both /api routes find the user id. Handlers share
 * this state, so they hold parties.mutex while touching it, and parties must outlive them.
 */
#include <fmt/format.h>

#include "devserver/http_answers.hpp"
#include "devserver/outside_parties.hpp"
#include "devserver/tokens.hpp"

namespace velmora::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// The grant type RFC 8628 defines for the device flow; the token route accepts this exact text
// only.
constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// A missing key and a value of another type, such as the number 42, both yield an empty string, so
// callers can compare the result directly without testing the type first.
std::string string_member(const nlohmann::json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

void add_opencode_console_routes(Router& router, OutsideParties& parties) {
  const std::string prefix = kOpenCodePrefix;
  router.post(prefix + "/auth/device/code", [&parties](const Request& req, Response& res) {
    const auto body = json_object_body(req, res);
    if (!body) return;
    if (string_member(*body, "client_id") != "opencode-cli") {
      answer_json(res, 400, {{"error", "invalid_client"}});
      return;
    }
    const std::string device_code = random_token("dc_", 16);
    const std::string user_code = random_token("", 4);
    {
      // The block ends the lock right after the insert; the answer is built from the local copies.
      // The two flags are approved and used, both false for a new code.
      std::lock_guard lock(parties.mutex);
      parties.devices[device_code] = {user_code, false, false};
    }
    answer_json(res, 200,
                {{"device_code", device_code},
                 {"user_code", user_code},
                 {"verification_uri", "/device"},
                 {"verification_uri_complete", "/device?code=" + user_code},
                 {"expires_in", 600},
                 {"interval", 1}});
  });

  // Opening the page approves the device, as a signed-in person would at once.
  router.get(prefix + "/device", [&parties](const Request& req, Response& res) {
    const std::string code = req.get_param_value("code");
    bool found = false;
    {
      std::lock_guard lock(parties.mutex);
      for (auto& [device_code, device] : parties.devices) {
        // Devices are keyed by device code, so the user code has to be searched for. A request
        // without a code reads as an empty string and is refused. Reopening the page before the
        // exchange succeeds again; after it, the device is used and the page answers 404.
        if (!code.empty() && device.user_code == code && !device.used) {
          device.approved = true;
          found = true;
        }
      }
    }
    res.status = found ? 200 : 404;
    res.set_content(found ? "<p>Device approved. You can return to your terminal.</p>"
                          : "<p>Unknown or expired code.</p>",
                    "text/html; charset=utf-8");
  });

  router.post(prefix + "/auth/device/token", [&parties](const Request& req, Response& res) {
    const auto body = json_object_body(req, res);
    if (!body) return;
    if (string_member(*body, "client_id") != "opencode-cli" ||
        string_member(*body, "grant_type") != kDeviceGrant) {
      answer_json(res, 400, {{"error", "invalid_request"}});
      return;
    }
    std::string access_token;
    {
      // One lock covers the lookup, the checks and the marking as used, so two polls arriving
      // together can't both get a token for the same device code.
      std::lock_guard lock(parties.mutex);
      const auto device = parties.devices.find(string_member(*body, "device_code"));
      if (device == parties.devices.end() || device->second.used) {
        answer_json(res, 400, {{"error", "invalid_grant"}});
        return;
      }
      // This answer changes nothing, so the client can poll again with the same code until the
      // page has been opened.
      if (!device->second.approved) {
        answer_json(res, 400, {{"error", "authorization_pending"}});
        return;
      }
      device->second.used = true;
      access_token = random_token("oc_at_", 24);
      // The counter goes up after use: the first exchange gets oc-user-1, the next oc-user-2.
      // Signing in again therefore yields a new user.
      parties.console_tokens[access_token] = fmt::format("oc-user-{}", parties.next_account++);
    }
    answer_json(res, 200,
                {{"access_token", access_token},
                 {"refresh_token", random_token("oc_rt_", 24)},
                 {"expires_in", 3600},
                 {"token_type", "Bearer"}});
  });

  // An empty result means no user, which can't clash with a real id because those start with
  // "oc-user-". The id is copied out while the lock is held.
  const auto user_of = [&parties](const Request& req) -> std::string {
    std::lock_guard lock(parties.mutex);
    const auto found = parties.console_tokens.find(bearer_token(req));
    return found == parties.console_tokens.end() ? "" : found->second;
  };
  router.get(prefix + "/api/user", [user_of](const Request& req, Response& res) {
    const std::string user = user_of(req);
    if (user.empty()) {
      answer_json(res, 401, {{"error", "unauthorized"}});
      return;
    }
    answer_json(res, 200, {{"id", user}, {"email", user + "@example.com"}});
  });
  router.get(prefix + "/api/orgs", [user_of](const Request& req, Response& res) {
    const std::string user = user_of(req);
    if (user.empty()) {
      answer_json(res, 401, {{"error", "unauthorized"}});
      return;
    }
    // The explicit array keeps the single organization inside a list; for oc-user-1 its id is
    // "org-oc-user-1".
    answer_json(res, 200, nlohmann::json::array({{{"id", "org-" + user}, {"name", "Go team"}}}));
  });
}

}  // namespace velmora::devserver
