// The completions as a user meets them: a real interactive bash, zsh or fish on a pseudo-terminal,
// a beginning typed, TAB, Enter, and what the command then receives.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/devserver.hpp"
#include "support/programs.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

const std::string kSource = VELMORA_SOURCE_DIR;
/// What each shell prints once a command line has run (before its next prompt), and how the
/// shells are told it, so that the line telling them does not show it.
constexpr std::string_view kDone = "#DONE#";
const std::string kDoneSpelled = "'#DO''NE#'";

/// Organization names that quoting gets wrong, each with a beginning of its own.
const std::vector<std::string> kNames = {
    "Platform Ops",    "Bob's \"Quoted\" Team", "Cost $5 \\ each",
    "work pro (Plus)", "X \xC3\x89quipe Ω",     "~root",
};

/// A signed-in data folder on a stand-in that lists `kNames` as the organizations, and a folder
/// first on the search path holding `vl`.
struct SignedIn {
  testing::DevServer server;
  testing::TempDir data;
  testing::TempDir bin;
  testing::TempDir home;

  SignedIn() {
    const auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"},
                                       {{"VELMORA_DATA_DIR", data.path()}});
    EXPECT_EQ(login.status, 0) << login.err;
    nlohmann::json teams = nlohmann::json::array();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      teams.push_back({{"id", "org-" + std::to_string(i)}, {"name", kNames[i]}});
    }
    server.inject("GET", "/api/velmora/organizations", 200, nlohmann::json{{"teams", teams}}.dump(),
                  1000);
    EXPECT_EQ(::symlink(testing::vl_path().c_str(), bin.file("vl").c_str()), 0);
  }

  std::map<std::string, std::string> env(const std::string& locale) const {
    return {{"PATH", bin.path() + ":/usr/bin:/bin"},
            {"HOME", home.path()},
            {"TERM", "dumb"},
            {"LC_ALL", locale},
            {"VELMORA_DATA_DIR", data.path()},
            {"INPUTRC", "/dev/null"},
            {"HISTFILE", "/dev/null"}};
  }
};

/// An interactive shell on a pseudo-terminal whose `vl` is a function printing each argument
/// as "[argument]" on a line of its own; the completion still asks the real program.
class TypingShell {
 public:
  /// `start` is what the shell runs first: it sources the completion and defines the function.
  TypingShell(const std::string& shell, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const std::string& start)
      : pty_(24, 250) {
    pty_.start_reader();
    child_.emplace(pty_, shell, args, env);
    pty_.write(start + "\n");
    EXPECT_TRUE(next_done()) << pty_.output();
  }

  /// Types `keys` and Enter, and returns the arguments `vl` received (empty when the line did
  /// not run it, say because a quote was left open).
  std::vector<std::string> run(const std::string& keys) {
    pty_.write(keys + "\n");
    const std::size_t from = seen_;
    if (!next_done()) {
      pty_.write("\x03");  // an open quote waits for more: give the line up
      next_done();
      return {};
    }
    std::vector<std::string> received;
    std::istringstream in(pty_.output().substr(from));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        received.push_back(line.substr(1, line.size() - 2));
      }
    }
    return received;
  }

  std::string output() const { return pty_.output(); }

 private:
  bool next_done() {
    if (!pty_.wait_for(kDone, 10s, seen_)) return false;
    seen_ = pty_.output().find(kDone, seen_) + kDone.size();
    return true;
  }

  testing::Pty pty_;
  std::optional<testing::PtyChild> child_;
  std::size_t seen_ = 0;
};

struct TypedCase {
  std::string typed;  // after "vl org switch "
  std::string name;   // what `vl org switch` receives
};

/// Beginnings typed bare, after an opening double quote and after an opening single quote.
std::vector<TypedCase> typed_cases(bool ascii_only) {
  std::vector<TypedCase> cases = {
      {"\"Platform O", "Platform Ops"},
      {"'Platform O", "Platform Ops"},
      {"Platform\\ O", "Platform Ops"},
      {"\"Bob", "Bob's \"Quoted\" Team"},
      {"'Bob", "Bob's \"Quoted\" Team"},
      {"Bob", "Bob's \"Quoted\" Team"},
      {"'Bob'\\''s \"Q", "Bob's \"Quoted\" Team"},
      {"\"Cost", "Cost $5 \\ each"},
      {"'Cost", "Cost $5 \\ each"},
      {"Cost", "Cost $5 \\ each"},
      {"\"work pro (", "work pro (Plus)"},
      {"work", "work pro (Plus)"},
      {"\"X", "X \xC3\x89quipe Ω"},
      {"X", "X \xC3\x89quipe Ω"},
  };
  if (!ascii_only) cases.push_back({"'X \xC3\x89", "X \xC3\x89quipe Ω"});
  return cases;
}

void expect_names_reach_the_command(TypingShell& shell, const std::vector<TypedCase>& cases,
                                    const std::string& label) {
  for (const auto& c : cases) {
    const auto received = shell.run("vl org switch " + c.typed + "\t");
    EXPECT_EQ(received, (std::vector<std::string>{"org", "switch", c.name}))
        << label << ": typed " << c.typed << "\n"
        << shell.output();
  }
}

// In bash a value completed after an opening quote stays inside it, and the command gets the
// name itself; in the C locale too, where bytes outside ASCII stay as they are.
TEST(TypedCompletion, BashHandsTheCommandTheNameItself) {
  SignedIn setting;
  const std::string define = "vl() { printf '[%s]\\n' \"$@\"; }";
  const std::string completion = "source '" + kSource + "/completions/vl.bash'";
  const std::string bash_completion = "/usr/share/bash-completion/bash_completion";
  struct Setup {
    std::string label;
    std::string locale;
    std::string start;
  };
  std::vector<Setup> setups = {
      {"bash, C.UTF-8", "C.UTF-8", completion},
      {"bash, C", "C", completion},
  };
  if (testing::exists(bash_completion)) {
    setups.push_back(
        {"bash with bash-completion", "C.UTF-8", "source " + bash_completion + "; " + completion});
  } else {
    std::cout << "bash-completion is not installed: bash is tried without it only\n";
  }
  for (const auto& setup : setups) {
    TypingShell shell(
        "/bin/bash", {"--norc", "--noprofile", "-i"}, setting.env(setup.locale),
        "PROMPT_COMMAND='echo \"#DO\"\"NE#\"'; set +H; bind 'set enable-bracketed-paste off'; " +
            setup.start + "; " + define);
    expect_names_reach_the_command(shell, typed_cases(setup.locale == "C"), setup.label);
    EXPECT_EQ(shell.run("vl org switch \\~r\t"),
              (std::vector<std::string>{"org", "switch", "~root"}))
        << setup.label;
  }
}

TEST(TypedCompletion, ZshAndFishHandTheCommandTheNameItself) {
  SignedIn setting;
  const std::string zsh = testing::find_on_path("zsh");
  if (zsh.empty()) {
    std::cout << "zsh is not installed\n";
  } else {
    // zsh edits no line on a terminal called dumb.
    auto env = setting.env("C.UTF-8");
    env["TERM"] = "xterm";
    TypingShell shell(zsh, {"-f", "-i"}, env,
                      "precmd() { echo " + kDoneSpelled + "; }; fpath=('" + kSource +
                          "/completions' $fpath); autoload -Uz compinit && compinit -u -D; "
                          "vl() { printf '[%s]\\n' \"$@\"; }");
    expect_names_reach_the_command(shell, typed_cases(false), "zsh");
  }
  const std::string fish = testing::find_on_path("fish");
  if (fish.empty()) {
    std::cout << "fish is not installed\n";
    return;
  }
  TypingShell shell(fish, {"--no-config", "-i"}, setting.env("C.UTF-8"),
                    "function done --on-event fish_postexec; echo " + kDoneSpelled +
                        "; end; source '" + kSource +
                        "/completions/vl.fish'; function vl; printf '[%s]\\n' $argv; end");
  expect_names_reach_the_command(shell, typed_cases(false), "fish");
  // fish would read a `~` it inserts itself as a home folder: offered once it is escaped.
  EXPECT_EQ(shell.run("vl org switch \\~r\t"),
            (std::vector<std::string>{"org", "switch", "~root"}));
  EXPECT_EQ(shell.run("vl org switch '~\t"), (std::vector<std::string>{"org", "switch", "~root"}));
}

}  // namespace
}  // namespace velmora
