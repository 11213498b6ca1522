#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/process/npm_shim.hpp"

namespace velmora {
namespace {

/// A shim as npm's shim writer makes it for a `node` script, with `run` as its last line.
std::string shim(const std::string& run) {
  return "@ECHO off\r\n"
         "GOTO start\r\n"
         ":find_dp0\r\n"
         "SET dp0=%~dp0\r\n"
         "EXIT /b\r\n"
         ":start\r\n"
         "SETLOCAL\r\n"
         "CALL :find_dp0\r\n"
         "\r\n"
         "IF EXIST \"%dp0%\\node.exe\" (\r\n"
         "  SET \"_prog=%dp0%\\node.exe\"\r\n"
         ") ELSE (\r\n"
         "  SET \"_prog=node\"\r\n"
         "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n"
         ")\r\n"
         "\r\n" +
         run + "\r\n";
}

constexpr const char* kCodexRun =
    "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  "
    "\"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\" %*";

TEST(NpmShim, ReadsTheScriptOfShimsAsNpmWritesThem) {
  const struct {
    std::string text;
    std::optional<std::string> script;
  } cases[] = {
      {shim(kCodexRun), "node_modules\\@openai\\codex\\bin\\codex.js"},
      // The older run line, and a project-local shim reaching up out of its folder.
      {shim("\"%_prog%\"  \"%dp0%\\..\\opencode-ai\\bin\\opencode\" %*\r\nENDLOCAL\r\n"
            "EXIT /b %errorlevel%"),
       "..\\opencode-ai\\bin\\opencode"},
      // Line ends of one byte, and batch words in another case.
      {"if exist \"%DP0%\\NODE.EXE\" (\n set \"_PROG=%dp0%\\node.exe\"\n) else (\n"
       " set \"_prog=NODE\"\n)\n\"%_PROG%\" \"%DP0%\\pi\\dist\\cli.js\" %*\n",
       "pi\\dist\\cli.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(npm_shim_script(c.text), c.script) << c.text;
}

TEST(NpmShim, AnythingElseIsNoShim) {
  const char* const not_shims[] = {
      "",
      "@echo off\r\necho hello\r\n",
      // A hand-written launcher that runs a program directly.
      "@\"%~dp0\\codex.exe\" %*\r\n",
      // Another program than node.
      "IF EXIST \"%dp0%\\sh.exe\" (\r\n SET \"_prog=%dp0%\\sh.exe\"\r\n) ELSE (\r\n"
      " SET \"_prog=sh\"\r\n)\r\n\"%_prog%\"  \"%dp0%\\x\\run.sh\" %*\r\n",
  };
  for (const char* text : not_shims) EXPECT_EQ(npm_shim_script(text), std::nullopt) << text;

  // The node lines are there but the run line does more than run the script.
  const std::string bad_runs[] = {
      "\"%_prog%\" --inspect \"%dp0%\\cli.js\" %*",        // arguments of its own
      "\"%_prog%\"  \"%dp0%\\cli.js\" %* & del x",         // a second command after it
      "\"%_prog%\"  \"%dp0%\\cli.js\"",                    // not the shim's arguments
      "\"%_prog%\"  \"%dp0%\\%OTHER%\\cli.js\" %*",        // a variable in the path
      "\"%_prog%\"  \"%dp0%\\!x!\\cli.js\" %*",            // a delayed variable
      "\"%_prog%\"  \"%dp0%\\C:\\elsewhere\\cli.js\" %*",  // a drive
      "\"%_prog%\"  \"%dp0%\\\" %*",                       // no script
      "\"%_prog%\"  \"%dp0%\\cli.js %*",                   // unclosed quote
      "\"%_prog%\"  \"C:\\tools\\cli.js\" %*",             // not under the shim's folder
      "\"%_prog%\"  \"%dp0%\\a.js\" %*\r\n\"%_prog%\"  \"%dp0%\\b.js\" %*",  // two runs
  };
  for (const auto& run : bad_runs) EXPECT_EQ(npm_shim_script(shim(run)), std::nullopt) << run;

  // Without the preference for the node.exe beside the shim it is not npm's shim.
  std::string no_local = shim(kCodexRun);
  no_local.erase(no_local.find("  SET \"_prog=%dp0%\\node.exe\""),
                 std::string_view("  SET \"_prog=%dp0%\\node.exe\"\r\n").size());
  EXPECT_EQ(npm_shim_script(no_local), std::nullopt);
}

}  // namespace
}  // namespace velmora
