#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/config_json.hpp"
#include "config/config_store.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::Answer;
using testing::LoopbackStandIn;
using testing::TestContext;

constexpr const char* kUsedAnswer = R"({"message":"Refresh token is invalid or was already used"})";

std::vector<std::string> refresh_tokens_sent(const LoopbackStandIn& service) {
  std::vector<std::string> sent;
  for (const auto& seen : service.requests()) {
    const auto at = seen.body.find("refresh_token=");
    if (at == std::string::npos) continue;
    const auto end = seen.body.find('&', at);
    sent.push_back(seen.body.substr(at + 14, end - at - 14));
  }
  return sent;
}

TEST(ProviderSession, RefusedRefreshIsTriedAgainWithATokenRotatedMeanwhile) {
  LoopbackStandIn service;
  // The refusal comes late, after a writer that takes no lock stored a newer token.
  service.answer("POST /stack/api/v1/auth/oauth/token",
                 {Answer{400, kUsedAnswer, std::chrono::milliseconds(300)},
                  Answer{200, R"({"access_token":"a2","refresh_token":"refresh-3"})"}});
  TestContext t;
  const Config before = testing::signed_in_config(service);
  ASSERT_TRUE(save_config(t.env, before));
  auto refreshed = std::async(std::launch::async, [&] { return load_and_refresh(t.ctx); });
  while (service.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Config rotated = before;
  rotated.stackRefreshToken = "refresh-other";
  testing::write_file(*config_path(t.env), render_config(rotated));

  auto config = refreshed.get();
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(refresh_tokens_sent(service),
            (std::vector<std::string>{before.stackRefreshToken, "refresh-other"}));
  EXPECT_EQ(config->stackRefreshToken, "refresh-3");
  EXPECT_EQ(load_config(t.env)->stackRefreshToken, "refresh-3");
}

TEST(ProviderSession, RefusedRefreshOfTheStoredTokenFailsOnce) {
  LoopbackStandIn service;
  service.answer("POST /stack/api/v1/auth/oauth/token", 400, kUsedAnswer);
  TestContext t;
  const Config before = testing::signed_in_config(service);
  ASSERT_TRUE(save_config(t.env, before));
  auto config = load_and_refresh(t.ctx);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "Refresh token is invalid or was already used [HTTP 400]");
  EXPECT_EQ(refresh_tokens_sent(service), std::vector<std::string>{before.stackRefreshToken});
  EXPECT_EQ(*load_config(t.env), before);
}

}  // namespace
}  // namespace velmora
