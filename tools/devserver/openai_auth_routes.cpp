/*
 * Plays an OAuth authorization-code sign-in with a PKCE challenge. The authorize route checks the
 * request, stores a pending code with its client, redirect URI and challenge, and redirects back
 * with the code. The token route takes that code out again, compares all three with the form and
 * answers with freshly made tokens. Both routes share the codes in OutsideParties under its mutex
 * and hold it by reference, so it must outlive the serving of requests.
 */
#include <fmt/format.h>

#include <chrono>

#include "devserver/http_answers.hpp"
#include "devserver/outside_parties.hpp"
#include "devserver/tokens.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/base64url.hpp"
#include "platform/text/sha256.hpp"

namespace velmora::devserver {
namespace {

using httplib::Request;
using httplib::Response;

/// The OAuth error shape {"error": code, "error_description": text}.
void oauth_error(Response& res, int status, const std::string& code, const std::string& text) {
  answer_json(res, status, {{"error", code}, {"error_description", text}});
}

std::string s256(const std::string& verifier) {
  const auto digest = sha256(verifier);
  return base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The third part is random text, not a signature, so a client can read the claims but cannot
// verify them.
std::string jwt(const nlohmann::json& claims) {
  return base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + base64url_encode(claims.dump()) +
         "." + random_token("", 16);
}

/// A redirect URI of the Codex CLI's registration: http://localhost:{port}/auth/callback.
bool is_codex_redirect(const std::string& text) {
  // The port may be any but must be given. A query is refused because the authorize route appends
  // its own "?" and parameters to this text.
  const auto url = parse_url(text);
  return url && url->scheme == "http" && url->host == "localhost" && url->port &&
         url->path == "/auth/callback" && !url->query;
}

}  // namespace

void add_openai_auth_routes(Router& router, OutsideParties& parties) {
  const std::string prefix = kOpenAiAuthPrefix;
  router.get(prefix + "/oauth/authorize", [&parties](const Request& req, Response& res) {
    const auto param = [&req](const char* name) { return req.get_param_value(name); };
    const std::string redirect = param("redirect_uri");
    // 43 is the length of a SHA-256 digest in unpadded base64url: 256 bits at 6 bits a character,
    // rounded up. A missing parameter reads as empty and fails these checks too.
    if (param("response_type") != "code" || param("client_id").empty() ||
        !is_codex_redirect(redirect) || param("code_challenge_method") != "S256" ||
        param("code_challenge").size() != 43 || param("state").empty()) {
      res.status = 400;
      res.set_content("<p>invalid authorization request</p>", "text/html; charset=utf-8");
      return;
    }
    const std::string code = random_token("ac_", 16);
    {
      // The server handles requests on several threads, so the shared map is changed only under
      // the lock.
      std::lock_guard lock(parties.mutex);
      parties.codes[code] = {param("client_id"), redirect, param("code_challenge")};
    }
    // The person is already signed in and agrees at once: straight back to the callback.
    res.status = 302;
    res.set_header("Location",
                   redirect + "?" + serialize_form({{"code", code}, {"state", param("state")}}));
  });

  router.post(prefix + "/oauth/token", [&parties](const Request& req, Response& res) {
    std::map<std::string, std::string> form;
    // When a field is repeated the last value wins. Later lookups with form[...] give an empty
    // string for a missing field, which then fails its comparison instead of throwing.
    for (auto& [name, value] : parse_form(req.body)) form[name] = value;
    if (form["grant_type"] != "authorization_code") {
      oauth_error(res, 400, "unsupported_grant_type", "only authorization_code is supported");
      return;
    }
    int account = 0;
    {
      // Held from the lookup through the erase, so two simultaneous exchanges of one code cannot
      // both succeed.
      std::lock_guard lock(parties.mutex);
      const auto pending = parties.codes.find(form["code"]);
      if (pending == parties.codes.end()) {
        oauth_error(res, 400, "invalid_grant", "unknown or used authorization code");
        return;
      }
      // Copied, since erasing the entry invalidates the iterator. The erase comes before the
      // checks below, so an exchange with a wrong client or verifier also uses up the code.
      const OutsideParties::PendingCode expected = pending->second;
      parties.codes.erase(pending);  // a code is good for one exchange only
      if (expected.client_id != form["client_id"] ||
          expected.redirect_uri != form["redirect_uri"]) {
        oauth_error(res, 400, "invalid_grant", "client or redirect URI differs");
        return;
      }
      if (s256(form["code_verifier"]) != expected.challenge) {
        oauth_error(res, 400, "invalid_grant", "code verifier does not match the challenge");
        return;
      }
      // Reached only after every check has passed, so failed exchanges take no number. Number 3,
      // for example, gives the id chatgpt-account-3.
      account = parties.next_account++;
    }
    const std::string account_id = fmt::format("chatgpt-account-{}", account);
    const std::string email = fmt::format("chatgpt{}@example.com", account);
    const auto now = std::chrono::system_clock::now();
    // Seconds since the epoch, one hour ahead; this has to agree with the expires_in of 3600
    // below.
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         (now + std::chrono::hours(1)).time_since_epoch())
                         .count();
    const nlohmann::json auth = {{"chatgpt_account_id", account_id}, {"chatgpt_plan_type", "plus"}};
    answer_json(res, 200,
                {{"access_token", jwt({{"exp", exp}, {"https://api.openai.com/auth", auth}})},
                 {"refresh_token", random_token("rt_", 24)},
                 {"id_token", jwt({{"email", email},
                                   {"exp", exp},
                                   {"chatgpt_account_id", account_id},
                                   {"https://api.openai.com/auth", auth}})},
                 {"expires_in", 3600},
                 {"token_type", "Bearer"}});
  });
}

}  // namespace velmora::devserver
