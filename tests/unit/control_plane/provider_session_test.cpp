/*
 * Checks what load_and_refresh does when the provider refuses a refresh token as already used. If
 * the stored configuration holds a different token by then, that one is tried; if it still holds
 * the refused one, the refusal is reported. FakeService gives the scripted answers and records the
 * requests, from which refresh_tokens_sent reads the tokens in order.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/config_json.hpp"
#include "config/config_store.hpp"
#include "control_plane/provider_session.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::CannedAnswer;
using testing::FakeService;
using testing::TestContext;

constexpr const char* kUsedAnswer = R"({"message":"Refresh token is invalid or was already used"})";

std::vector<std::string> refresh_tokens_sent(const FakeService& service) {
  std::vector<std::string> sent;
  for (const auto& seen : service.requests()) {
    // The equals sign keeps the search from stopping at a bare value such as
    // `grant_type=refresh_token`.
    const auto at = seen.body.find("refresh_token=");
    if (at == std::string::npos) continue;
    const auto end = seen.body.find('&', at);
    // `refresh_token=` has 14 characters. If the token is the last field, `end` is npos and the
    // count reaches past the body, where substr stops by itself.
    sent.push_back(seen.body.substr(at + 14, end - at - 14));
  }
  return sent;
}

TEST(ProviderSession, RefusedRefreshIsTriedAgainWithATokenRotatedMeanwhile) {
  FakeService service;
  // The refusal comes late, after a writer that takes no lock stored a newer token.
  service.answer("POST /provider/auth/oauth/token",
                 {CannedAnswer{400, kUsedAnswer, std::chrono::milliseconds(300)},
                  CannedAnswer{200, R"({"access_token":"a2","refresh_token":"refresh-3"})"}});
  TestContext t;
  ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
  // The refresh runs on its own thread, because this one has to change the file while the first
  // request is waiting for its answer.
  auto refreshed = std::async(std::launch::async, [&] { return load_and_refresh(t.ctx); });
  while (service.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Config rotated = service.signed_in_config();
  rotated.stackRefreshToken = "refresh-other";
  // The first request has been recorded by now, so refresh-old was already sent when the new token
  // lands in the file.
  testing::write_file(*config_path(t.env), render_config(rotated));

  auto config = refreshed.get();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(refresh_tokens_sent(service),
            (std::vector<std::string>{"refresh-old", "refresh-other"}));
  EXPECT_EQ(config->stackRefreshToken, "refresh-3");
  // The token is checked on disk too, since a later command starts from the file and not from the
  // returned value.
  EXPECT_EQ(load_config(t.env)->stackRefreshToken, "refresh-3");
}

TEST(ProviderSession, RefusedRefreshOfTheStoredTokenFailsOnce) {
  FakeService service;
  service.answer("POST /provider/auth/oauth/token", 400, kUsedAnswer);
  TestContext t;
  ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
  auto config = load_and_refresh(t.ctx);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "Refresh token is invalid or was already used [HTTP 400]");
  EXPECT_EQ(refresh_tokens_sent(service), std::vector<std::string>{"refresh-old"});
  // A refused refresh must leave the stored configuration as it was and not sign the user out.
  EXPECT_EQ(*load_config(t.env), service.signed_in_config());
}

}  // namespace
}  // namespace velmora
