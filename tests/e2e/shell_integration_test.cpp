/*
 * Checks the man page and the bash, fish and zsh completions by running the real groff and shells
 * on the files in the source tree. The command words come from the program's own help text, so a
 * command added there must also reach the man page and the bash completion. Each shell gets a
 * small fixed environment, and its offers are sorted before they are compared. The last completion
 * test also runs `vl` against a local service, because organizations and account labels are asked
 * for from the program itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <map>
#include <optional>

#include "cli/dispatch.hpp"
#include "support/devserver.hpp"
#include "support/programs.hpp"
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

/// What the bash completion offers for `words`, the last one being completed, with `env` added
/// to the shell's environment.
std::vector<std::string> bash_completions(const std::vector<std::string>& words,
                                          const std::map<std::string, std::string>& env = {}) {
  testing::ProcessOptions options;
  // The word "bash" becomes `$0` and the completion file `$1`; after the shift only the words of
  // the command line are left. COMP_CWORD is their number less one: for vl, org and an empty word
  // it is 2, the empty one.
  options.args = {"-c",
                  R"(source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vl;
                     printf '%s\n' "${COMPREPLY[@]}")",
                  "bash", kSource + "/completions/vl.bash"};
  options.args.insert(options.args.end(), words.begin(), words.end());
  options.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}, {"HOME", "/nonexistent"}};
  for (const auto& [name, value] : env) options.env[name] = value;
  auto bash = run_process("/bin/bash", options);
  EXPECT_EQ(bash.status, 0) << bash.err;
  // Text on standard error would land in the user's command line, so a completion must stay
  // silent.
  EXPECT_EQ(bash.err, "");
  auto lines = lines_of(bash.out);
  // With nothing offered, printf still prints one empty line, which is not an offer.
  std::erase(lines, "");
  return sorted(lines);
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
                                          const std::map<std::string, std::string>& env) {
  testing::TempDir empty;
  testing::ProcessOptions options;
  options.args = {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                  kSource + "/completions/vl.fish", line};
  options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", empty.path()}, {"LC_ALL", "C.UTF-8"}};
  // Added after the defaults, so a caller's value wins over one of the same name.
  for (const auto& [name, value] : env) options.env[name] = value;
  options.cwd = empty.path();
  auto result = run_process(fish, options);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> offered;
  for (const auto& out : lines_of(result.out)) offered.push_back(out.substr(0, out.find('\t')));
  return sorted(offered);
}

// After `vl org switch` and `vl remove` the completions ask the program being completed for the
// organizations and the account labels; signed out or offline they offer nothing and say nothing.
TEST(Completion, OffersOrganizationsAndAccountLabelsFromTheProgram) {
  // Held in an optional so that the service can be stopped halfway through the test.
  std::optional<testing::DevServer> server(std::in_place);
  testing::TempDir data;
  const std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", data.path()}};
  const auto login = testing::run_vl({"login", "--server", server->url(), "--code", "demo"}, env);
  ASSERT_EQ(login.status, 0) << login.err;
  // The completions call the program named by the first word, so the full path makes them ask the
  // `vl` under test. The data directory reaches it through the shell's environment.
  const std::string vl = testing::vl_path();
  using Words = std::vector<std::string>;
  const Words organizations{"Platform", "Research"};
  const Words labels{"go-team", "home-plus", "old", "work-pro"};

  EXPECT_EQ(bash_completions({vl, "org", "switch", ""}, env), organizations);
  EXPECT_EQ(bash_completions({vl, "team", "use", "R"}, env), Words{"Research"});
  // `org list` takes no organization, so none is offered.
  EXPECT_EQ(bash_completions({vl, "org", "list", ""}, env), Words{});
  EXPECT_EQ(bash_completions({vl, "remove", ""}, env), labels);
  // An option before the label does not use up its place, whereas a label already given, as in the
  // next check, does.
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
  EXPECT_EQ(bash_completions({vl, "remove", ""}, env), Words{});
  EXPECT_EQ(bash_completions({vl, "org", "switch", ""}, env), Words{});
  // Signed out.
  testing::TempDir nobody;
  const std::map<std::string, std::string> signed_out{{"VELMORA_DATA_DIR", nobody.path()}};
  EXPECT_EQ(bash_completions({vl, "remove", ""}, signed_out), Words{});
  if (!fish.empty()) {
    EXPECT_EQ(fish_completions(fish, vl + " remove ", signed_out), Words{});
  }
}

}  // namespace
}  // namespace velmora
