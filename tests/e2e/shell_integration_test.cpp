#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <map>
#include <optional>

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <chrono>

#include "cli/dispatch.hpp"
#include "support/devserver.hpp"
#include "support/jwt.hpp"
#include "support/programs.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::find_on_path;
using testing::ProcessResult;
using testing::run_process;

// Root of the source tree, set by the build; the man page, README and completion files are read
// from below it.
const std::string kSource = VELMORA_SOURCE_DIR;

ProcessResult run(const std::string& program, std::vector<std::string> args) {
  testing::ProcessOptions options;
  options.args = std::move(args);
  // A fixed PATH and locale, and a home that does not exist, keep the user's own startup files and
  // settings out of the result.
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}, {"HOME", "/nonexistent"}};
  return run_process(program, options);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline does not produce an extra empty line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

/// The command words the help text lists ("vl login | logout" gives both).
std::set<std::string> help_command_words() {
  std::set<std::string> words;
  for (const auto& line : lines_of(std::string(kHelpText))) {
    if (!line.starts_with("  vl ")) continue;
    // Skips the five characters of "  vl ". From "login | logout" the loop takes login, sees the
    // bar and goes on to logout; from "org [list]" it takes org and stops, since the next word is
    // no bar.
    std::istringstream in(line.substr(5));
    for (std::string word; in >> word;) {
      if (word == "|") continue;
      // Placeholders and options do not start with a lower-case letter and end the line's
      // commands. The cast is needed because `islower` is undefined for negative values.
      if (!std::islower(static_cast<unsigned char>(word[0]))) break;
      words.insert(word);
      std::string next;
      if (!(in >> next) || next != "|") break;
    }
  }
  return words;
}

/// The man page rendered as plain text, without hyphenation.
std::string rendered_man_page() {
  // `-P-cbou` has the terminal driver leave out color, bold, overstriking and underlining, so that
  // words can be searched for as plain text. `-rHY=0` turns hyphenation off, which could otherwise
  // split a command name.
  auto groff =
      run("/usr/bin/groff", {"-ww", "-man", "-Tutf8", "-P-cbou", "-rHY=0", kSource + "/doc/vl.1"});
  EXPECT_EQ(groff.status, 0);
  return groff.out;
}

/// `text` with every run of white space, line breaks included, made one space: what a reader
/// sees, whatever the justification and line breaks.
std::string flattened(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  // "vl   add\n  codex" becomes "vl add codex", with no space at either end.
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(ManPage, RendersWithoutWarnings) {
  // `-z` drops the formatted page and `-ww` turns on all warnings, so whatever is left on standard
  // error is a complaint about the source.
  auto groff = run("/usr/bin/groff", {"-ww", "-man", "-z", kSource + "/doc/vl.1"});
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "") << "groff warnings";
  const std::string page = rendered_man_page();
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "EXAMPLES"}) {
    // The newlines on both sides demand a heading alone on its line at the left margin, not the
    // same word within the text.
    EXPECT_NE(page.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
  }
  EXPECT_NE(flattened(page).find("NAME vl, velmora - "), std::string::npos)
      << "both names in the NAME line";
}

TEST(ManPage, DescribesEveryCommandAndEnvironmentVariable) {
  // Flattened so that "vl" and its command are found even when a line break falls between them.
  const std::string page = flattened(rendered_man_page());
  const auto words = help_command_words();
  // If the help layout changed and no words were read, the loop below would pass without checking
  // anything.
  ASSERT_GE(words.size(), 14u);
  for (const auto& word : words) {
    EXPECT_NE(page.find("vl " + word), std::string::npos) << word;
  }
  for (const char* alias : {"vl account", "vl direct", "vl rm", "vl team", "vl organization"}) {
    EXPECT_NE(page.find(alias), std::string::npos) << alias;
  }
  // Every variable of the README's environment table has an entry.
  const std::string readme = testing::read_file(kSource + "/README.md");
  const auto table = readme.find("## Environment");
  ASSERT_NE(table, std::string::npos);
  std::size_t checked = 0;
  for (const auto& line : lines_of(readme.substr(table))) {
    // The next heading of the same level ends the section.
    if (line.starts_with("## ") && !line.starts_with("## Environment")) break;
    if (!line.starts_with("| `")) continue;
    // The name starts at 3, after "| `". For "| `NAME=1`" the closing backtick is at 9, so 6
    // characters give "NAME=1", and the cut at "=" leaves NAME. Without "=" the whole name stays.
    const auto end = line.find('`', 3);
    std::string name = line.substr(3, end - 3);
    name = name.substr(0, name.find('='));
    EXPECT_NE(page.find(name), std::string::npos) << name;
    ++checked;
  }
  // Guards against a changed table format, which would leave no rows to check.
  EXPECT_GE(checked, 8u);
}

TEST(ManPage, TheHiddenHelperWordIsExplainedButListedNowhere) {
  // The word the agents run for a fresh route token is for programs: not in the help text, the
  // completions or the synopsis, but the page says what it is for.
  const std::string page = flattened(rendered_man_page());
  EXPECT_NE(page.find("vl __route-token"), std::string::npos);
  EXPECT_EQ(page.substr(0, page.find(" DESCRIPTION ")).find("__route"), std::string::npos);
  for (const char* file : {"completions/vl.bash", "completions/vl.fish", "completions/_vl"}) {
    EXPECT_EQ(testing::read_file(kSource + "/" + file).find("__route"), std::string::npos) << file;
  }
  const auto help = testing::run_vl({"--help"});
  EXPECT_EQ(help.out.find("__route"), std::string::npos);
}

/// The lines `script` prints, sorted, blank ones dropped: bash runs it with the completion
/// script as $1 and `words` after it, with `env` added to a small environment, in `cwd` (this
/// process's folder when empty).
std::vector<std::string> bash_lines(const std::string& script,
                                    const std::vector<std::string>& words,
                                    const std::map<std::string, std::string>& env,
                                    const std::string& cwd = {}) {
  testing::ProcessOptions options;
  options.args = {"-c", script, "bash", kSource + "/completions/vl.bash"};
  options.args.insert(options.args.end(), words.begin(), words.end());
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}, {"HOME", "/nonexistent"}};
  for (const auto& [name, value] : env) options.env[name] = value;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(20);
  auto bash = run_process("/bin/bash", options);
  EXPECT_EQ(bash.status, 0) << bash.err;
  EXPECT_EQ(bash.err, "");
  auto lines = lines_of(bash.out);
  std::erase(lines, "");
  return sorted(lines);
}

/// What the bash completion offers for `words`, the last one being completed, with `env` added
/// to the shell's environment.
std::vector<std::string> bash_completions(const std::vector<std::string>& words,
                                          const std::map<std::string, std::string>& env = {}) {
  return bash_lines(R"(source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vl;
                       printf '%s\n' "${COMPREPLY[@]}")",
                    words, env);
}

TEST(BashCompletion, OffersCommandsSubcommandsAndOptions) {
  using Words = std::vector<std::string>;
  const Words login_options{"--code", "--device", "--device-auth", "--no-browser", "--server"};
  // An empty last word stands for a cursor after a space. Offers depend on earlier words:
  // `--server` is not offered twice, and `--no-browser` rules out `--code` yet is itself still
  // offered. Each expected list must be in sorted order.
  const struct {
    Words words;
    Words offered;
  } cases[] = {
      {{"vl", "lo"}, {"login", "logout"}},
      {{"velmora", "or"}, {"org", "organization"}},
      {{"vl", "d"}, {"direct", "doctor"}},
      {{"vl", "org", ""}, {"current", "list", "ls", "status", "switch", "use"}},
      {{"vl", "team", "s"}, {"status", "switch"}},
      {{"vl", "org", "switch", ""}, {}},
      {{"vl", "add", ""}, {"codex", "go", "opencode", "opencode-go"}},
      {{"vl", "add", "codex", ""}, {}},
      {{"vl", "login", "--"}, login_options},
      {{"vl", "login", "--server", ""}, {}},
      {{"vl", "login", "--server", "https://x.example", "--"},
       {"--code", "--device", "--device-auth", "--no-browser"}},
      {{"vl", "login", "--no-browser", "--"},
       {"--device", "--device-auth", "--no-browser", "--server"}},
      {{"vl", "login", "--code", ""}, {}},
      {{"vl", "remove", "--"}, {"--yes"}},
      {{"vl", "rm", "team-a", "--y"}, {"--yes"}},
      {{"vl", "remove", "--yes", "--"}, {}},
      {{"vl", "upgrade", ""}, {"--no-browser"}},
      {{"vl", "upgrade", "--no-browser", ""}, {}},
      {{"vl", "doctor", ""}, {}},
      {{"vl", "codex", "ex"}, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    // The brackets make empty words visible in a failure message.
    for (const auto& word : c.words) line += "[" + word + "]";
    EXPECT_EQ(bash_completions(c.words), c.offered) << line;
  }
}

TEST(BashCompletion, FirstWordCoversTheCommandTableForBothNames) {
  const auto offered = bash_completions({"vl", ""});
  const std::set<std::string> offered_set(offered.begin(), offered.end());
  // Checks only that the words are among the offers; others may be offered too.
  for (const auto& word : help_command_words()) EXPECT_TRUE(offered_set.count(word)) << word;
  for (const char* alias :
       {"account", "direct", "rm", "team", "organization", "--help", "--version"}) {
    EXPECT_TRUE(offered_set.count(alias)) << alias;
  }
  // `complete -p` prints what is registered, so this covers both names without completing
  // anything.
  auto registered = run("/bin/bash", {"-c", R"(source "$1"; complete -p vl velmora)", "bash",
                                      kSource + "/completions/vl.bash"});
  EXPECT_EQ(registered.out, "complete -F _vl vl\ncomplete -F _vl velmora\n");
}

TEST(FishCompletion, OffersCommandsSubcommandsAndOptions) {
  const std::string fish = find_on_path("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  testing::TempDir empty;  // completions of file names find nothing here
  const struct {
    std::string line;
    std::vector<std::string> offered;
  } cases[] = {
      {"vl or", {"org", "organization"}},
      {"velmora org ", {"current", "list", "ls", "status", "switch", "use"}},
      {"vl add ", {"codex", "go", "opencode", "opencode-go"}},
      {"vl login --", {"--code", "--device", "--device-auth", "--no-browser", "--server"}},
      {"vl rm --", {"--yes"}},
      {"vl upgrade --", {"--no-browser"}},
      {"vl doctor ", {}},
  };
  for (const auto& c : cases) {
    testing::ProcessOptions options;
    // Fish numbers `$argv` from 1, and `complete -C` prints the candidates for the command line it
    // is given.
    options.args = {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                    kSource + "/completions/vl.fish", c.line};
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", empty.path()}, {"LC_ALL", "C.UTF-8"}};
    options.cwd = empty.path();
    auto result = run_process(fish, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> offered;
    // Fish may print a tab and a description after a candidate; only the part before the tab is
    // compared.
    for (const auto& line : lines_of(result.out))
      offered.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(sorted(offered), c.offered) << c.line;
  }
}

TEST(ZshCompletion, ParsesAndRegistersBothNames) {
  const std::string zsh = find_on_path("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  // `-n` parses the file without running it.
  auto syntax = run(zsh, {"-n", kSource + "/completions/_vl"});
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  // `-f` skips the startup files and `-D` writes no dump file, so nothing is left behind. `_comps`
  // maps each command to its completion function.
  auto registered = run(zsh, {"-fc",
                              R"(fpath=("$1" $fpath); autoload -U compinit; compinit -u -D;
                                 print -r -- "$_comps[vl] $_comps[velmora]")",
                              "zsh", kSource + "/completions"});
  EXPECT_EQ(registered.out, "_vl _vl\n") << registered.err;
}

/// What the fish completion offers for the command line `line`, with `env` added.
std::vector<std::string> fish_completions(const std::string& fish, const std::string& line,
                                          const std::map<std::string, std::string>& env,
                                          const std::string& cwd = {}) {
  testing::TempDir empty;
  testing::ProcessOptions options;
  options.args = {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                  kSource + "/completions/vl.fish", line};
  options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", empty.path()}, {"LC_ALL", "C.UTF-8"}};
  for (const auto& [name, value] : env) options.env[name] = value;
  options.cwd = cwd.empty() ? empty.path() : cwd;
  options.timeout = std::chrono::seconds(20);
  auto result = run_process(fish, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "") << line;
  std::vector<std::string> offered;
  for (const auto& out : lines_of(result.out)) offered.push_back(out.substr(0, out.find('\t')));
  return sorted(offered);
}

/// What the bash completion puts on the command line for `words` (the last being completed),
/// each reply read back by bash as the one word it stands for, with bash-completion loaded
/// first where it is installed.
std::vector<std::string> bash_words(const std::vector<std::string>& words,
                                    const std::map<std::string, std::string>& env,
                                    const std::string& cwd) {
  return bash_lines(R"(bc=/usr/share/bash-completion/bash_completion; [[ -r $bc ]] && source "$bc"
                       source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vl
                       for reply in "${COMPREPLY[@]}"; do
                         eval "set -- $reply"
                         (($# == 1)) && printf '%s\n' "$1" || printf 'SPLIT %s\n' "$reply"
                       done)",
                    words, env, cwd);
}

/// What the zsh completion offers after typing `line` and a TAB in an interactive zsh on a
/// pseudo-terminal, with `env` added.
std::vector<std::string> zsh_completions(const std::string& zsh, const std::string& line,
                                         const std::map<std::string, std::string>& env,
                                         const std::string& cwd) {
  testing::TempDir home;
  testing::ProcessOptions options;
  options.args = {"-f", kSource + "/tests/data/zsh/complete.zsh", line};
  options.env = {{"PATH", "/usr/bin:/bin"},
                 {"HOME", home.path()},
                 {"LC_ALL", "C.UTF-8"},
                 {"TERM", "xterm"},
                 {"VL_COMPLETIONS", kSource + "/completions"},
                 {"VL_MATCHES", home.file("matches")}};
  for (const auto& [name, value] : env) options.env[name] = value;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(30);
  auto result = run_process(zsh, options);
  EXPECT_EQ(result.status, 0) << line << ": " << result.err;
  std::vector<std::string> offered;
  if (!testing::exists(home.file("matches"))) return offered;
  const std::string matches = testing::read_file(home.file("matches"));
  for (std::size_t at = 0; at < matches.size();) {
    const auto end = matches.find('\0', at);
    offered.push_back(matches.substr(at, end - at));
    at = end == std::string::npos ? matches.size() : end + 1;
  }
  return sorted(offered);
}

/// A folder to complete in, holding files named like the words of the command lines completed
/// (a completion that ran its words would remove or read them), and a folder first on the search
/// path holding `vl` and programs that note in `ran` that they were started: the names a
/// completion might take for the program (`remove`) and the tools it must not need.
struct CompletionSetting {
  testing::TempDir folder;
  testing::TempDir bin;
  std::map<std::string, std::string> env;

  explicit CompletionSetting(std::map<std::string, std::string> extra) : env(std::move(extra)) {
    for (const char* name : {"accounts", "remove", "org", "list"}) {
      testing::write_file(folder.file(name), "keep me\n");
    }
    for (const char* name : {"remove", "timeout", "cut", "env"}) {
      testing::write_file(bin.file(name),
                          "#!/bin/sh\necho \"$0 $*\" >> '" + bin.file("ran") + "'\n", 0755);
    }
    EXPECT_EQ(::symlink(testing::vl_path().c_str(), bin.file("vl").c_str()), 0);
    env["PATH"] = bin.path() + ":/usr/bin:/bin";
  }

  /// What went wrong around the completions: files gone, programs started.
  std::string damage() const {
    std::string found;
    for (const char* name : {"accounts", "remove", "org", "list"}) {
      if (!testing::exists(folder.file(name))) found += std::string(name) + " removed; ";
    }
    for (const char* name : {"pwned-dollar", "pwned-tick", "pwned-semi", "pwned-org"}) {
      if (testing::exists(folder.file(name))) found += std::string(name) + " created; ";
    }
    if (testing::exists(bin.file("ran"))) found += "ran: " + testing::read_file(bin.file("ran"));
    return found;
  }
};

/// The same completion asked of bash, zsh and fish for the command line `line` (words split at
/// spaces, the last one being completed), each shell's results under its name.
std::map<std::string, std::vector<std::string>> completions_in_every_shell(
    const CompletionSetting& setting, const std::string& line) {
  std::map<std::string, std::vector<std::string>> offered;
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  if (line.ends_with(" ")) words.emplace_back();
  offered["bash"] = bash_words(words, setting.env, setting.folder.path());
  if (const auto zsh = find_on_path("zsh"); !zsh.empty()) {
    offered["zsh"] = zsh_completions(zsh, line, setting.env, setting.folder.path());
  }
  if (const auto fish = find_on_path("fish"); !fish.empty()) {
    offered["fish"] = fish_completions(fish, line, setting.env, setting.folder.path());
  }
  return offered;
}

// After `vl org switch` and `vl remove` the completions ask the program being completed for the
// organizations and the account labels; signed out or offline they offer nothing and say nothing.
TEST(Completion, OffersOrganizationsAndAccountLabelsFromTheProgram) {
  std::optional<testing::DevServer> server(std::in_place);
  testing::TempDir data;
  const std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", data.path()}};
  const auto login = testing::run_vl({"login", "--server", server->url(), "--code", "demo"}, env);
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string vl = testing::vl_path();
  using Words = std::vector<std::string>;
  const Words organizations{"Platform", "Research"};
  const Words labels{"go-team", "home-plus", "old", "work-pro"};

  EXPECT_EQ(bash_completions({vl, "org", "switch", ""}, env), organizations);
  EXPECT_EQ(bash_completions({vl, "team", "use", "R"}, env), Words{"Research"});
  EXPECT_EQ(bash_completions({vl, "org", "list", ""}, env), Words{});
  EXPECT_EQ(bash_completions({vl, "remove", ""}, env), labels);
  EXPECT_EQ(bash_completions({vl, "rm", "--yes", "h"}, env), Words{"home-plus"});
  EXPECT_EQ(bash_completions({vl, "remove", "old", ""}, env), Words{});

  const std::string fish = find_on_path("fish");
  if (!fish.empty()) {
    EXPECT_EQ(fish_completions(fish, vl + " org switch ", env), organizations);
    EXPECT_EQ(fish_completions(fish, vl + " remove ", env), labels);
    EXPECT_EQ(fish_completions(fish, vl + " rm --yes w", env), Words{"work-pro"});
  }

  // Offline: the service is gone.
  server.reset();
  CompletionSetting offline(env);
  for (const char* line : {"vl remove ", "vl org switch "}) {
    for (const auto& [shell, offered] : completions_in_every_shell(offline, line)) {
      EXPECT_EQ(offered, Words{}) << shell << ": " << line;
    }
  }
  // Signed out.
  testing::TempDir nobody;
  CompletionSetting signed_out({{"VELMORA_DATA_DIR", nobody.path()}});
  for (const auto& [shell, offered] : completions_in_every_shell(signed_out, "vl rm ")) {
    EXPECT_EQ(offered, Words{}) << shell;
  }
  EXPECT_EQ(offline.damage() + signed_out.damage(), "");
}

// Labels and organization names that a shell would run, split or expand if it read them as
// code, wide ones and long ones: every shell offers each exactly as the command takes it, and
// runs nothing but `vl` (no `rm accounts`, no `remove`, no `timeout`).
TEST(Completion, OffersHostileLabelsAndNamesExactlyAndRunsNothingElse) {
  testing::DevServer server;
  testing::TempDir data;
  const auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"},
                                     {{"VELMORA_DATA_DIR", data.path()}});
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string long_label(60, 'L');
  const std::string wide_long = "チーム" + std::string(54, 'w');  // 60 columns
  const std::vector<std::string> labels{"team a",
                                        "it's \"quoted\"",
                                        "$(touch pwned-dollar)",
                                        "`touch pwned-tick`",
                                        "a; touch pwned-semi",
                                        "日本語のチーム",
                                        long_label,
                                        wide_long};
  nlohmann::json accounts = nlohmann::json::array();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    accounts.push_back(
        {{"id", "acct-" + std::to_string(i)}, {"label", labels[i]}, {"provider", "codex"}});
  }
  accounts.push_back({{"id", "acct-unlabelled"}, {"label", nullptr}, {"provider", "codex"}});
  accounts.push_back({{"id", "acct-numbered"}, {"label", 7}, {"provider", "codex"}});
  server.inject("GET", "/api/velmora/accounts", 200, nlohmann::json{{"accounts", accounts}}.dump(),
                1000);
  const std::vector<std::string> names{"Café Ω & \"Sons\"", "O'Brien; touch pwned-org",
                                       "$(touch pwned-org)", "`touch pwned-org`",
                                       std::string(60, 'N')};
  nlohmann::json teams = nlohmann::json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    teams.push_back({{"id", "org-" + std::to_string(i)}, {"name", names[i]}});
  }
  server.inject("GET", "/api/velmora/organizations", 200, nlohmann::json{{"teams", teams}}.dump(),
                1000);

  CompletionSetting setting({{"VELMORA_DATA_DIR", data.path()}});
  for (const auto& [shell, offered] : completions_in_every_shell(setting, "vl rm ")) {
    EXPECT_EQ(offered, sorted(labels)) << shell;
  }
  for (const auto& [shell, offered] : completions_in_every_shell(setting, "vl org switch ")) {
    EXPECT_EQ(offered, sorted(names)) << shell;
  }
  // A beginning with quotes or backslashes in it: typed into a real bash in typed_completion.
  EXPECT_EQ(bash_words({"vl", "remove", "team\\ "}, setting.env, setting.folder.path()),
            std::vector<std::string>{"team a"});
  EXPECT_EQ(setting.damage(), "");
}

// A completion uses the stored sign-in as it is: it never refreshes the provider tokens or
// renews the route session (no TAB rewrites config.json), offers nothing when only that would
// help, and bounds its own time (no `timeout` needed): about two seconds against a service that
// never answers.
TEST(Completion, UsesTheStoredSignInAsItIsAndBoundsItsOwnTime) {
  testing::DevServer server({"--rotate-refresh-tokens"});
  testing::TempDir data;
  const std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", data.path()}};
  const auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env);
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string config_file = data.path() + "/velmora/config.json";
  const std::string signed_in = testing::read_file(config_file);
  CompletionSetting setting(env);
  const auto ask = [&](const char* what) {
    auto asked =
        testing::run_vl({}, {{"VELMORA_DATA_DIR", data.path()}, {"VELMORA_COMPLETE", what}});
    EXPECT_EQ(asked.status, 0) << what;
    EXPECT_EQ(asked.err, "") << what;
    return asked.out;
  };
  const auto refreshed = [&] {
    const auto requests = server.requests();
    return std::count(requests.begin(), requests.end(), "POST /stack/api/v1/auth/oauth/token");
  };

  server.clear_requests();
  EXPECT_EQ(ask("org-switch"), "Research\nPlatform\n");
  EXPECT_EQ(ask("remove"), "work-pro\nhome-plus\nold\ngo-team\n");
  EXPECT_EQ(refreshed(), 0);

  // Silent: each completion gives up by itself.
  for (const auto& [path, what] : {std::pair{"/api/velmora/accounts", "rm "},
                                   std::pair{"/api/velmora/organizations", "org switch "},
                                   std::pair{"/api/cli/config", "org switch "}}) {
    server.inject("GET", path, 0, "", 2, 8'000);  // both attempts
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> words{"vl"};
    std::istringstream in(what);
    for (std::string word; in >> word;) words.push_back(word);
    words.emplace_back();
    EXPECT_EQ(bash_words(words, setting.env, setting.folder.path()), std::vector<std::string>{})
        << path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2'500)) << path;
  }

  // An expired route token: nothing offered, nothing renewed.
  server.expire_route_tokens();
  EXPECT_EQ(ask("remove"), "");
  // An expired provider access token: nothing offered, nothing sent to refresh it.
  auto config = nlohmann::json::parse(signed_in);
  config["stackAccessToken"] = testing::make_jwt({{"sub", "u"}, {"exp", 1'000'000'000}});
  const std::string expired = config.dump();
  testing::write_file(config_file, expired, 0600);
  server.clear_requests();
  EXPECT_EQ(ask("org-switch"), "");
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
  EXPECT_EQ(testing::read_file(config_file), expired);
  EXPECT_EQ(refreshed(), 0);
  EXPECT_EQ(setting.damage(), "");
}

// Ctrl-C during a completion that waits on a silent service ends it at once: no credential
// request is in flight to wait for.
TEST(Completion, EndsAtOnceOnCtrlC) {
  testing::DevServer server;
  testing::TempDir data;
  const auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"},
                                     {{"VELMORA_DATA_DIR", data.path()}});
  ASSERT_EQ(login.status, 0) << login.err;
  server.inject("GET", "/api/velmora/organizations", 0, "", 2, 8'000);
  testing::Pty pty(24, 80);
  ASSERT_TRUE(pty.ok());
  pty.start_reader();
  testing::PtyChild child(pty, testing::vl_path(), {},
                          {{"VELMORA_DATA_DIR", data.path()}, {"VELMORA_COMPLETE", "org-switch"}});
  ASSERT_TRUE(child.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // waiting on the list by now
  EXPECT_FALSE(child.wait(std::chrono::milliseconds(0)));
  pty.write("\x03");
  const auto interrupted = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait(std::chrono::milliseconds(2'000)), 128 + SIGINT);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace velmora
