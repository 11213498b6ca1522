#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "oauth/codex_cli_login.hpp"
#include "platform/base/windows_api.hpp"
#include "support/codex_login_run.hpp"
#include "support/jwt.hpp"
#include "support/test_context.hpp"

// The Codex CLI login on a Windows pseudo-console (ConPTY), with a stand-in codex.exe built
// beside this test program.

namespace velmora {
namespace {

using nlohmann::json;
using testing::make_jwt;
namespace fs = std::filesystem;

/// The stand-in `codex login`, built beside this program.
fs::path fake_codex() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(std::wstring(own, length)).parent_path() / L"velmora_fake_codex_login.exe";
}

/// `text` without its ANSI control sequences (ESC [ parameters final-letter) and line ends.
std::string without_control_sequences(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      continue;
    }
    if (text[i] != '\r' && text[i] != '\n') out.push_back(text[i]);
  }
  return out;
}

/// This process's standard handles replaced by pipes for the owner's life, as
/// `echo y | vl add codex > log` gives them; the output is drained so no write blocks.
class RedirectedStandardHandles {
 public:
  RedirectedStandardHandles() {
    for (int i = 0; i < 3; ++i) saved_[i] = ::GetStdHandle(kWhich[i]);
    ::CreatePipe(&in_read_, &in_write_, nullptr, 0);
    ::CreatePipe(&out_read_, &out_write_, nullptr, 0);
    ::WriteFile(in_write_, "y\r\n", 3, nullptr, nullptr);
    ::SetStdHandle(STD_INPUT_HANDLE, in_read_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out_write_);
    ::SetStdHandle(STD_ERROR_HANDLE, out_write_);
    drain_ = std::thread([this] {
      char buffer[4096];
      DWORD n = 0;
      while (::ReadFile(out_read_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        captured_.append(buffer, n);
      }
    });
  }
  ~RedirectedStandardHandles() {
    for (int i = 0; i < 3; ++i) ::SetStdHandle(kWhich[i], saved_[i]);
    ::CloseHandle(out_write_);
    drain_.join();
    for (HANDLE h : {in_read_, in_write_, out_read_}) ::CloseHandle(h);
  }
  /// What reached the redirected output: nothing of the login's, which belongs on its console.
  const std::string& captured() const { return captured_; }

 private:
  static constexpr DWORD kWhich[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3]{};
  HANDLE in_read_ = nullptr, in_write_ = nullptr, out_read_ = nullptr, out_write_ = nullptr;
  std::thread drain_;
  std::string captured_;
};

class CodexCliLoginWindowsTest : public ::testing::Test, protected testing::CodexLoginRun {
 protected:
  void SetUp() override {
    // Under Wine the stand-in would write to this program's output when that is a pipe; ctest
    // runs these tests inside a terminal (script).
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
      GTEST_SKIP() << "standard output is not a console; run these tests in a terminal";
    }
    fs::create_directories(bin());
    fs::create_directories(tmp());
    fs::copy_file(fake_codex(), bin() + "/codex.exe");
    t.env.set("PATH", bin());
    t.env.set("TMP", tmp());
    t.env.set("FAKE_RECORD", t.dir.file("record"));
    t.env.set("FAKE_AUTH", t.dir.file("auth.json"));
    t.env.set("CODEX_HOME", "C:\\must\\not\\be\\used");
    // Inherited in another case: the same variable on Windows, and it must not win either.
    t.env.set("codex_home", "C:\\must\\not\\be\\used\\either");
    const json auth = {
        {"tokens",
         {{"access_token", make_jwt({{"exp", 1'800'000'000}})},
          {"refresh_token", "rt"},
          {"id_token", make_jwt({{"email", "pat@example.com"}, {"chatgpt_account_id", "c"}})},
          {"account_id", "file-acct"}}}};
    testing::write_file(t.dir.file("auth.json"), auth.dump());
  }

  std::string bin() const { return t.dir.file("bin"); }
  std::string tmp() const { return t.dir.file("tmp"); }

  /// The temporary home the stand-in was given, and that nothing is left of it.
  void expect_home_removed() {
    const std::string record = testing::read_file(t.dir.file("record"));
    ASSERT_FALSE(record.empty()) << "the stand-in did not run: " << output;
    const std::string home = record.substr(0, record.find('\n'));
    EXPECT_TRUE(home.starts_with(tmp() + "\\.tmp")) << home;
    EXPECT_EQ(home.size(), tmp().size() + 11) << home;
    EXPECT_FALSE(testing::exists(home));
    EXPECT_TRUE(fs::is_empty(tmp()));
  }
};

TEST_F(CodexCliLoginWindowsTest, ReadsTheTokensCodexWroteOnAConsoleOfThirtyByHundred) {
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text() << "\n" << output;
  ASSERT_TRUE(*credential);
  EXPECT_EQ((*credential)->account_id, "file-acct");
  EXPECT_EQ((*credential)->email, "pat@example.com");
  EXPECT_EQ((*credential)->expires_at, 1'800'000'000'000u);
  // A console redraws what the program wrote with control sequences between the characters
  // (and blanks as cursor movements): the marker is one word, found once those are gone.
  EXPECT_NE(without_control_sequences(output).find("codex-login-started"), std::string::npos)
      << output;
  expect_home_removed();
}

TEST_F(CodexCliLoginWindowsTest, AnNpmCommandShimIsStartedThroughTheCommandInterpreter) {
  // npm installs codex as codex.cmd (and a shell script named codex), not as an .exe.
  fs::remove(bin() + "/codex.exe");
  fs::copy_file(fake_codex(), t.dir.file("fake codex.exe"));
  std::string fake = t.dir.file("fake codex.exe");
  for (char& c : fake) {
    if (c == '/') c = '\\';
  }
  testing::write_file(bin() + "/codex", "#!/bin/sh\nexit 9\n");
  testing::write_file(bin() + "/codex.cmd", "@\"" + fake + "\" %*\r\n");
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text() << "\n" << output;
  EXPECT_TRUE(*credential);
  expect_home_removed();
}

TEST_F(CodexCliLoginWindowsTest, LoginIsOnItsConsoleWhenOurStandardHandlesAreRedirected) {
  if (windows::running_under_wine()) {
    GTEST_SKIP() << "Wine hands the login these redirected handles anyway";
  }
  // The stand-in ends with status 3 when its standard output is not the pseudo-console.
  Result<std::optional<SubscriptionCredential>> credential;
  std::string captured;
  {
    RedirectedStandardHandles redirected;
    credential = run();
    captured = redirected.captured();
  }
  ASSERT_TRUE(credential) << credential.error().text() << "\n" << output;
  EXPECT_TRUE(*credential);
  EXPECT_NE(without_control_sequences(output).find("codex-login-started"), std::string::npos)
      << output;
  EXPECT_EQ(captured.find("codex-login-started"), std::string::npos) << captured;
}

TEST_F(CodexCliLoginWindowsTest, ShimInAFolderTheInterpreterWouldExpandIsRefused) {
  fs::remove(bin() + "/codex.exe");
  for (const std::string folder : {"cmd%OS%bin", "bang!bin"}) {
    std::string shims = t.dir.file(folder);
    for (char& c : shims) {
      if (c == '/') c = '\\';
    }
    fs::create_directories(shims);
    testing::write_file(shims + "\\codex.cmd", "@exit 0\r\n");
    t.env.set("PATH", shims);
    auto refused = run();
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error().text(),
              "start Codex login: the folder " + shims +
                  " holds % or !, which the command interpreter would expand; install codex in "
                  "another folder");
    EXPECT_TRUE(fs::is_empty(tmp())) << folder;
  }
}

TEST_F(CodexCliLoginWindowsTest, FailedLoginAndMissingProgram) {
  t.env.set("FAKE_MODE", "exit1");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Codex login exited with ExitStatus { code: 1, signal: None }");
  expect_home_removed();

  t.env.set("PATH", t.dir.file("nowhere"));
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("start Codex login: ")) << missing.error().text();
  EXPECT_TRUE(missing.error().text().ends_with(" (os error 2)")) << missing.error().text();
  EXPECT_TRUE(fs::is_empty(tmp()));
}

}  // namespace
}  // namespace velmora
