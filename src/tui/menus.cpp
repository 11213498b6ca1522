/*
 * Runs the command menus and yes/no questions on a console. Each menu function first checks for an
 * interactive terminal, builds a MenuModel, hands it to run_menu, and turns the index of the
 * chosen line into its own result. run_menu owns the terminal state: it switches on raw mode,
 * opens a region, then repeats draw, read key and press until the model gives something other than
 * MenuContinue. The confirmation does without raw mode and reads a whole line.
 */
#include "tui/menus.hpp"

#include <variant>

#include "platform/console/console.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"
#include "tui/menu_model.hpp"
#include "tui/terminal.hpp"

namespace velmora {
namespace {

bool interactive(const Console& console) {
  return console.stdin_is_terminal() && console.stdout_is_terminal();
}

/// Draws and drives `model` until a choice or a cancel, in raw mode, then puts the terminal
/// back (raw mode off, cursor shown, output flushed, one line break) on every way out.
Result<MenuOutcome> run_menu(Console& console, MenuModel& model) {
  // Declared before the region, which keeps a pointer to it, so the terminal is destroyed last.
  // Its destructor also shows the cursor again when opening the region fails after hiding it.
  Terminal terminal(console);
  auto raw = RawMode::enable(console.in_fd());
  if (!raw) return fail(raw.error());

  auto region = InlineRegion::open(terminal, model.height());
  if (!region) {
    (void)raw->disable();
    return fail(region.error());
  }

  const Result<MenuOutcome> outcome = [&]() -> Result<MenuOutcome> {
    for (;;) {
      // Fitting comes before drawing because a resize can change the region's height, and the
      // picture is built for that height.
      if (auto fitted = region->fit_to_terminal(); !fitted) return fail(fitted.error());
      if (auto drawn = region->draw(model.picture(region->height())); !drawn) {
        return fail(drawn.error());
      }
      const auto key = terminal.read_key();
      if (!key) return fail(key.error());
      const MenuOutcome result = model.press(*key);
      if (!std::holds_alternative<MenuContinue>(result)) return result;
    }
  }();

  // Every restoring step runs before any result is checked, so one failure does not skip the
  // others. Raw mode goes off first, so the line break is written under the restored settings.
  const auto raw_off = raw->disable();
  const auto shown = terminal.show_cursor();
  const auto flushed = console.flush_out();
  console.out("\n");
  const auto line_break = console.flush_out();
  // The first failed step in this order is reported, even when the user had already made a choice.
  for (const auto* step : {&shown, &flushed, &line_break, &raw_off}) {
    if (!*step) return fail(step->error());
  }
  return outcome;
}

}  // namespace

Result<SignInChoice> sign_in_menu(Console& console) {
  if (!interactive(console)) return SignInChoice::OpenBrowser;
  MenuModel model = MenuModel::sign_in();
  const auto outcome = run_menu(console, model);
  if (!outcome) return fail(outcome.error());
  const auto* chosen = std::get_if<MenuChosen>(&*outcome);
  if (chosen == nullptr) return SignInChoice::Cancel;
  // Indexed by menu position: 0 opens the browser, 1 enters a code, 2 cancels. The order must
  // match the lines of the sign-in model.
  constexpr SignInChoice kChoices[] = {SignInChoice::OpenBrowser, SignInChoice::EnterCode,
                                       SignInChoice::Cancel};
  return kChoices[chosen->index];
}

Result<AddChoice> add_menu(Console& console) {
  if (!interactive(console)) {
    return fail("`vl add` needs an interactive terminal; use `vl add codex` or `vl add opencode`");
  }
  MenuModel model = MenuModel::add();
  const auto outcome = run_menu(console, model);
  if (!outcome) return fail(outcome.error());
  const auto* chosen = std::get_if<MenuChosen>(&*outcome);
  if (chosen == nullptr) return AddChoice::Cancel;
  constexpr AddChoice kChoices[] = {AddChoice::Codex, AddChoice::OpenCodeGo, AddChoice::Cancel};
  return kChoices[chosen->index];
}

Result<std::optional<RemovalItem>> removal_menu(Console& console,
                                                const std::vector<RemovalItem>& items) {
  // Checked before the terminal, so an empty list gives nothing rather than an error even in a
  // script.
  if (items.empty()) return std::optional<RemovalItem>();
  if (!interactive(console)) {
    return fail("`vl remove` needs an interactive terminal; pass an account ID or exact label");
  }
  std::vector<MenuModel::Item> lines;
  lines.reserve(items.size());
  // Lines keep the order of the items, so the chosen index can be used directly on the list below.
  for (const auto& item : items) lines.push_back({item.label + "  " + item.provider, ""});
  MenuModel model = MenuModel::removal(std::move(lines));
  const auto outcome = run_menu(console, model);
  if (!outcome) return fail(outcome.error());
  const auto* chosen = std::get_if<MenuChosen>(&*outcome);
  if (chosen == nullptr) return std::optional<RemovalItem>();
  return items[chosen->index];
}

Result<bool> read_yes(Console& console) {
  const auto line = console.read_line();
  if (!line) return fail(line.error());
  // A successful read without a line is the end of input and counts as no.
  if (!*line) return false;
  const std::string answer(ascii_lower(trim_unicode_whitespace(**line)));
  return answer == "y" || answer == "yes";
}

Result<bool> confirm_removal(Console& console, const std::string& display_name) {
  if (!interactive(console)) {
    return fail("refusing non-interactive removal; run this command in a terminal");
  }
  console.out("Remove " + printable_text(display_name) + "? [y/N] ");
  // The question has no line break at its end, so it is flushed before waiting for the answer.
  if (auto flushed = console.flush_out(); !flushed) return fail(flushed.error());
  return read_yes(console);
}

}  // namespace velmora
