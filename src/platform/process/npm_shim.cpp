#include "platform/process/npm_shim.hpp"

#include <algorithm>

#include "platform/files/files.hpp"
#include "platform/files/places/program_files.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

// What npm's shim writer puts in every shim of a `node` script (batch words in any case):
//
//   IF EXIST "%dp0%\node.exe" (
//     SET "_prog=%dp0%\node.exe"
//   ) ELSE (
//     SET "_prog=node"
//     ...
//   )
//   ... "%_prog%"  "%dp0%\node_modules\package\bin\cli.js" %*
constexpr std::string_view kLocalNodeTest = "if exist \"%dp0%\\node.exe\" (";
constexpr std::string_view kLocalNode = "set \"_prog=%dp0%\\node.exe\"";
constexpr std::string_view kNodeOnPath = "set \"_prog=node\"";
constexpr std::string_view kProgram = "\"%_prog%\"";
constexpr std::string_view kScriptStart = "\"%dp0%\\";
constexpr std::string_view kArguments = "%*";

std::string_view trimmed(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

/// `line` without the spaces at its start; nothing when it had none.
std::optional<std::string_view> after_spaces(std::string_view line) {
  const auto count = line.find_first_not_of(' ');
  if (count == 0 || count == std::string_view::npos) return std::nullopt;
  return line.substr(count);
}

/// A script path the shim names literally: relative to the shim's folder, with nothing the
/// command interpreter would expand or take apart.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '\\' || path.front() == '/') return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view("%!\"^&|<>:*?").find(c) != std::string_view::npos;
  });
}

/// The script of the run line `line` (its text after "%_prog%"), when the line runs the
/// script with the shim's arguments and nothing else.
std::optional<std::string> script_of_run_line(std::string_view rest) {
  auto script = after_spaces(rest);
  if (!script || !ascii_lower(script->substr(0, kScriptStart.size())).starts_with(kScriptStart)) {
    return std::nullopt;
  }
  script->remove_prefix(kScriptStart.size());
  const auto close = script->find('"');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view path = script->substr(0, close);
  const auto tail = after_spaces(script->substr(close + 1));
  if (!tail || *tail != kArguments || !is_plain_relative_path(path)) return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::string> npm_shim_script(std::string_view text) {
  bool local_node_test = false, local_node = false, node_on_path = false;
  std::optional<std::string> script;
  int run_lines = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string folded = ascii_lower(line);
    local_node_test = local_node_test || folded == kLocalNodeTest;
    local_node = local_node || folded == kLocalNode;
    node_on_path = node_on_path || folded == kNodeOnPath;
    const auto program = folded.find(kProgram);
    if (program == std::string::npos) continue;
    ++run_lines;
    script = script_of_run_line(line.substr(program + kProgram.size()));
  }
  if (!local_node_test || !local_node || !node_on_path || run_lines != 1) return std::nullopt;
  return script;
}

std::optional<NpmShim> read_npm_shim(const std::string& path) {
  auto text = read_file_if_exists(path, kNpmShimMaxBytes);
  if (!text || !*text) return std::nullopt;
  auto script = npm_shim_script(**text);
  if (!script) return std::nullopt;
  const std::string folder = parent_directory(path);
  NpmShim shim;
  shim.script = join_path(folder, *script);
  if (!is_executable_file(shim.script)) return std::nullopt;
  if (std::string node = join_path(folder, "node.exe"); is_executable_file(node)) {
    shim.local_node = std::move(node);
  }
  return shim;
}

}  // namespace velmora
