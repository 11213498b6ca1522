#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "cli/handlers.hpp"
#include "cli/sign_in_commands.hpp"
#include "config/config_store.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/service/route_session.hpp"
#include "support/stand_in.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::LoopbackStandIn;
using testing::TestContext;

/// The requests whose answers replace a stored credential.
bool replaces_a_credential(const std::string& line) {
  return line == "POST /stack/api/v1/auth/oauth/token" || line == "POST /api/velmora/session";
}

// Another command holds the lock for longer than this one waits: each credential change gives up
// before it sends anything whose answer it could not save, and the record stays as it was.
TEST(CredentialTransaction, ALockHeldPastTheWaitFailsBeforeAnyCredentialIsReplaced) {
  const struct {
    const char* what;
    bool signed_in;
    std::function<Result<void>(TestContext&, LoopbackStandIn&)> run;
  } cases[] = {
      {"sign-in", false,
       [](TestContext& t, LoopbackStandIn& service) {
         return sign_in_with_code(t.ctx, "demo", service.url());
       }},
      {"switch", true,
       [](TestContext& t, LoopbackStandIn&) -> Result<void> {
         auto switched = run_org(t.ctx, Args(std::vector<std::string>{"switch", "team-9"}));
         if (!switched) return fail(switched.error());
         return {};
       }},
      {"renewal", true,
       [](TestContext& t, LoopbackStandIn& service) -> Result<void> {
         service.answer("GET /api/velmora/session", 401, "{}");
         auto session = open_signed_in_session(t.ctx);
         if (!session) return fail(session.error());
         return ensure_route_session(t.ctx, *session);
       }},
  };
  for (const auto& c : cases) {
    LoopbackStandIn service;
    TestContext t;
    t.settings.config_lock_wait = std::chrono::milliseconds(200);
    Config before;
    if (c.signed_in) before = testing::signed_in_config(service);
    ASSERT_TRUE(save_config(t.env, before));
    auto held = lock_config(t.env);
    ASSERT_TRUE(held);
    auto result = c.run(t, service);
    ASSERT_FALSE(result) << c.what;
    // The lock's path as this system writes it: beside config.json.
    std::string lock_path = *config_path(t.env);
    lock_path.replace(lock_path.size() - std::string_view("config.json").size(), std::string::npos,
                      "config.lock");
    EXPECT_EQ(result.error().text(),
              lock_path + " is locked by another process; gave up after 0 seconds")
        << c.what;
    const auto lines = service.request_lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), replaces_a_credential))
        << c.what << ": " << lines.size() << " requests";
    EXPECT_EQ(*load_config(t.env), before) << c.what;
  }
}

}  // namespace
}  // namespace velmora
