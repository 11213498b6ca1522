/*
 * Runs the removal command on a second thread while the test plays the person at the other end of
 * a pseudo-terminal. Each test waits for a prompt before it types, then collects the result,
 * flushes the console and checks both the screen and the requests the server received. The fixture
 * signs in first through a separate process that shares the data directory.
 */
#include <gtest/gtest.h>

#include <future>

#include "cli/handlers.hpp"
#include "support/devserver.hpp"
#include "support/map_environment.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

/// `vl remove` in-process on a real terminal, against the stand-in: the removal menu and the
/// confirmation question as a person meets them.
class RemoveOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VELMORA_DATA_DIR", dir.path());
    env.set("PATH", "/usr/bin:/bin");
    const auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"},
                                       {{"VELMORA_DATA_DIR", dir.path()}});
    ASSERT_EQ(login.status, 0) << login.err;
    pty.start_reader(1, 1);
  }

  // Keep the returned future: one from std::async blocks in its destructor until the command ends,
  // so discarding it would leave the command waiting for an answer that the test never gets to
  // type.
  std::future<Result<ExitStatus>> remove(std::vector<std::string> args) {
    return std::async(std::launch::async,
                      [this, args = std::move(args)] { return run_remove(ctx, Args(args)); });
  }

  // Members are constructed in this order, so `pty` must precede `console`, and `ctx` must follow
  // everything it is built from.
  testing::TempDir dir;
  testing::DevServer server;
  testing::Pty pty{24, 100};
  RealConsole console{pty.slave(), pty.slave(), pty.slave()};
  MapEnvironment env;
  RealClock clock;
  testing::RecordingBrowser browser;
  testing::RecordingProcessRunner processes;
  Settings settings = default_settings();
  Context ctx{console, env, clock, browser, processes, settings};
};

TEST_F(RemoveOnTerminal, MenuThenConfirmation) {
  auto removed = remove({});
  ASSERT_TRUE(pty.wait_for("esc/ctrl-c cancel", 10s)) << pty.output();
  // Second item of the menu, then the question names its label.
  pty.write("\x1b[B\r");
  // The keys sent above are cursor down, ESC [ B, and Enter.
  ASSERT_TRUE(pty.wait_for("Remove home-plus? [y/N] ", 10s)) << pty.output();
  pty.write("y\n");
  ASSERT_EQ(removed.wait_for(10s), std::future_status::ready);
  auto status = removed.get();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 0u);
  ASSERT_TRUE(console.flush_out());
  ASSERT_TRUE(pty.wait_for("Subscription removed.", 5s)) << pty.output();
  // The menu and question show the label home-plus, while the request carries the account id
  // acc-home-plus.
  EXPECT_EQ(server.requests().back(), "DELETE /api/velmora/accounts/acc-home-plus");
}

TEST_F(RemoveOnTerminal, NegativeAnswerCancels) {
  auto removed = remove({"work-pro"});
  ASSERT_TRUE(pty.wait_for("Remove work-pro? [y/N] ", 10s)) << pty.output();
  // An empty line takes the default, which the capital N in the prompt marks as no.
  pty.write("\n");
  ASSERT_EQ(removed.wait_for(10s), std::future_status::ready);
  // Cancelling is a successful result, not an error.
  ASSERT_TRUE(removed.get());
  ASSERT_TRUE(console.flush_out());
  ASSERT_TRUE(pty.wait_for("Removal cancelled.", 5s)) << pty.output();
  // Signing in has already left requests in the log, so it is searched for a DELETE rather than
  // expected to be empty.
  for (const auto& request : server.requests()) EXPECT_FALSE(request.starts_with("DELETE"));
}

}  // namespace
}  // namespace velmora
