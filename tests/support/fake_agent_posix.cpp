/*
 * Writes shell scripts that pose as agents and reads back what they saw when run. Each script
 * leaves its arguments, environment and working directory in three files beside the bin directory,
 * and the query methods parse those files.
 */
#include "support/fake_agent.hpp"

#include <filesystem>

namespace velmora::testing {
namespace {

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    // The bytes of "a b" and an empty argument, each ended by NUL, give back "a b" and "", so
    // empty arguments survive.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

FakeAgents::FakeAgents() : bin_(dir_.file("bin")) { std::filesystem::create_directories(bin_); }

std::string FakeAgents::record(std::string_view name, std::string_view what) const {
  return dir_.file(std::string(name) + "." + std::string(what));
}

void FakeAgents::install(std::string_view name, int status, std::string_view extra) {
  // Old records go first, so `started()` is false until the new script runs.
  for (const char* what : {"args", "env", "cwd"}) std::filesystem::remove(record(name, what));
  std::string script = "#!/bin/sh\n";
  // Even without arguments the redirection creates the file, which is what `started()` looks for.
  script += "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > '" + record(name, "args") + "'\n";
  script += "env -0 > '" + record(name, "env") + "'\n";
  script += "pwd > '" + record(name, "cwd") + "'\n";
  // `extra` comes after the records, so they are written even if it exits early with a status of
  // its own.
  script += std::string(extra) + "\n";
  script += "exit " + std::to_string(status) + "\n";
  write_file(bin_ + "/" + std::string(name), script, 0755);
}

bool FakeAgents::started(std::string_view name) const { return exists(record(name, "args")); }

std::vector<std::string> FakeAgents::args(std::string_view name) const {
  return split_nul(read_file(record(name, "args")));
}

std::map<std::string, std::string> FakeAgents::env(std::string_view name) const {
  std::map<std::string, std::string> out;
  for (const auto& entry : split_nul(read_file(record(name, "env")))) {
    const std::size_t equals = entry.find('=');
    // Only the first '=' splits: "A=b=c" gives "A" the value "b=c".
    out[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  return out;
}

std::string FakeAgents::cwd(std::string_view name) const {
  std::string text = read_file(record(name, "cwd"));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace velmora::testing
