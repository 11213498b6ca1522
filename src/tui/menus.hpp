#pragma once

// The menus and questions of the commands: sign-in, add, removal, and "[y/N]" answers.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

class Console;

enum class SignInChoice { OpenBrowser, EnterCode, Cancel };
enum class AddChoice { Codex, OpenCodeGo, Cancel };

/// One subscription in the removal menu.
struct RemovalItem {
  std::string id;
  std::string label;
  std::string provider;
};

/// "Sign in to velmora": open browser, enter a code, or cancel. Without an interactive
/// terminal (stdin and stdout both terminals) it returns OpenBrowser without touching it.
Result<SignInChoice> sign_in_menu(Console& console);

/// "Add a subscription". Without an interactive terminal it fails with
/// "`vl add` needs an interactive terminal; use `vl add codex` or `vl add opencode`".
Result<AddChoice> add_menu(Console& console);

/// "Remove a subscription": the chosen item, or nothing when cancelled or the list is empty.
Result<std::optional<RemovalItem>> removal_menu(Console& console,
                                                const std::vector<RemovalItem>& items);

/// Reads an answer to a "[y/N]" question from standard input: true for "y" or "yes" in any
/// case, white space around it allowed; false for anything else and at the end of input.
Result<bool> read_yes(Console& console);

/// "Remove {name}? [y/N] ": true for y or yes (trimmed, any case).
Result<bool> confirm_removal(Console& console, const std::string& display_name);

}  // namespace velmora
