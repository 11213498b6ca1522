#pragma once

// The state of an inline menu and the lines it draws, without the terminal.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "tui/keys.hpp"

namespace velmora {

/// How one drawn line looks.
enum class LineStyle { Plain, Bold, DarkGray, Highlight };

/// One line of a menu picture: its text (gutter included) and its style.
struct MenuLine {
  std::string text;
  LineStyle style = LineStyle::Plain;
  bool operator==(const MenuLine&) const = default;
};

/// The keys' outcome: keep going, the user chose item `index`, or the user cancelled.
struct MenuContinue {
  bool operator==(const MenuContinue&) const = default;
};
struct MenuChosen {
  std::size_t index;
  bool operator==(const MenuChosen&) const = default;
};
struct MenuCancelled {
  bool operator==(const MenuCancelled&) const = default;
};
using MenuOutcome = std::variant<MenuContinue, MenuChosen, MenuCancelled>;

/// A menu without any terminal: its items, the highlighted one, what a key does, and the
/// picture to draw for a region of a given height.
class MenuModel {
 public:
  /// One entry: a title and, for two-line items, a description shown beneath it.
  struct Item {
    std::string title;
    std::string description;  // empty for one-line items
  };

  /// "Sign in to velmora": Open browser, Enter a code, Cancel.
  static MenuModel sign_in();
  /// "Add a subscription": Codex, OpenCode Go, Cancel; 1 and 2 choose at once.
  static MenuModel add();
  /// "Remove a subscription": one line per entry, scrolling when the list is long.
  static MenuModel removal(std::vector<Item> items);

  /// The region height this menu asks for (before fitting it to the terminal).
  std::size_t height() const;
  /// Acts on one key press.
  MenuOutcome press(const Key& key);
  /// The lines to draw in a region of `height` rows (the terminal may give fewer rows than
  /// asked for); scrolls the list so the highlighted item is visible. Exactly `height` lines.
  std::vector<MenuLine> picture(std::size_t height);

 private:
  MenuModel(std::string title, std::string subtitle, std::vector<Item> items, std::size_t list_rows,
            bool number_keys)
      : title_(std::move(title)),
        subtitle_(std::move(subtitle)),
        items_(std::move(items)),
        list_rows_(list_rows),
        number_keys_(number_keys) {}

  std::size_t header_rows() const { return subtitle_.empty() ? 2 : 3; }
  void append_item(std::vector<MenuLine>& lines, std::size_t index) const;

  std::string title_;
  std::string subtitle_;
  std::vector<Item> items_;
  std::size_t list_rows_;  // 0: as many as the items need, within the height cap
  bool number_keys_;
  std::size_t selected_ = 0;
  std::size_t first_visible_ = 0;
};

/// The key-hint line under every menu.
inline constexpr const char* kMenuHint = "\u2191/\u2193 move  enter select  esc/ctrl-c cancel";

}  // namespace velmora
