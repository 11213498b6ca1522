/*
 * Holds the state of a selection menu, apart from any terminal work: press() turns a decoded key
 * into an outcome and picture() turns the state into styled lines. Both share the selected index,
 * which press() moves and picture() highlights. A menu either has a fixed number of list rows or,
 * when that number is 0, a list that scrolls; picture() keeps the scroll position between calls.
 */
#include "tui/menu_model.hpp"

#include <algorithm>

namespace velmora {
namespace {

constexpr std::size_t kHintRows = 2;
constexpr std::size_t kRemovalHeightCap = 20;
constexpr const char* kGutterMark = "\u203A ";
constexpr const char* kGutterBlank = "  ";

}  // namespace

MenuModel MenuModel::sign_in() {
  return MenuModel("Sign in to velmora", "Choose the flow that works on this machine.",
                   {{"Open browser", "Authorize this terminal in your browser."},
                    {"Enter a code", "Paste a one-time velmora sign-in code or magic link."},
                    {"Cancel", "Stay signed out."}},
                   6, false);
}

MenuModel MenuModel::add() {
  return MenuModel(
      "Add a subscription", "Credentials are encrypted in your velmora workspace.",
      {{"Codex / ChatGPT Plus or Pro", "Authorize directly with OpenAI using OAuth and PKCE."},
       {"OpenCode Go", "Connect your OpenCode Console subscription using device authorization."},
       {"Cancel", "Make no changes."}},
      7, true);
}

// Items should have no description, since a scrolling list reserves a single row for each.
MenuModel MenuModel::removal(std::vector<Item> items) {
  return MenuModel("Remove a subscription", "", std::move(items), 0, false);
}

// A scrolling menu grows with its entries up to the cap: 5 items ask for 11 rows, 30 items for 20.
std::size_t MenuModel::height() const {
  if (list_rows_ != 0) return header_rows() + list_rows_ + kHintRows;
  // Two blank rows follow the entries when there is room.
  return std::min(items_.size() + 6, kRemovalHeightCap);
}

MenuOutcome MenuModel::press(const Key& key) {
  const std::size_t count = items_.size();
  switch (key.code) {
    case Key::Code::Esc:
      return MenuCancelled{};
    case Key::Code::Enter:
      return MenuChosen{selected_};
    case Key::Code::Up:
      // Adding count first keeps the unsigned subtraction from wrapping: from entry 0 of 3, (0 + 3
      // - 1) % 3 is 2, the last one. Moving needs at least one item, as count is the divisor.
      selected_ = (selected_ + count - 1) % count;
      return MenuContinue{};
    case Key::Code::Down:
      selected_ = (selected_ + 1) % count;
      return MenuContinue{};
    case Key::Code::Char:
      break;
    default:
      return MenuContinue{};
  }
  // Control chords are settled before the letters, so Ctrl-K does not move the selection as a
  // plain k does.
  if (key.ctrl) {
    if (key.ch == U'c') return MenuCancelled{};
    return MenuContinue{};
  }
  switch (key.ch) {
    case U'q':
      return MenuCancelled{};
    case U'k':
      return press(Key::of(Key::Code::Up));
    case U'j':
      return press(Key::of(Key::Code::Down));
    case U'1':
      // Chooses at once, without moving the highlight or waiting for Enter.
      if (number_keys_) return MenuChosen{0};
      break;
    case U'2':
      if (number_keys_) return MenuChosen{1};
      break;
    default:
      break;
  }
  return MenuContinue{};
}

void MenuModel::append_item(std::vector<MenuLine>& lines, std::size_t index) const {
  const Item& item = items_[index];
  const bool highlighted = index == selected_;
  const LineStyle first = highlighted ? LineStyle::Highlight : LineStyle::Plain;
  // Mark and blank gutter are both two columns wide, so titles do not shift as the highlight
  // moves.
  lines.push_back({(highlighted ? kGutterMark : kGutterBlank) + item.title, first});
  if (item.description.empty()) return;
  const LineStyle second = highlighted ? LineStyle::Highlight : LineStyle::DarkGray;
  lines.push_back({std::string(kGutterBlank) + "  " + item.description, second});
}

std::vector<MenuLine> MenuModel::picture(std::size_t height) {
  std::vector<MenuLine> lines;
  lines.push_back({title_, LineStyle::Bold});
  if (!subtitle_.empty()) lines.push_back({subtitle_, LineStyle::DarkGray});
  lines.push_back({});

  // The space for the list is worked out from header_rows(), so it has to match the header lines
  // pushed above, or the hint lands on the wrong row.
  const std::size_t fixed = header_rows() + kHintRows;
  const std::size_t list_rows = height > fixed ? height - fixed : 1;
  const std::size_t list_start = lines.size();
  if (list_rows_ == 0) {
    // One line per item: scroll just enough to keep the highlighted item in view.
    if (selected_ < first_visible_) first_visible_ = selected_;
    // With 3 rows and item 5 selected, the first visible item becomes 3 and items 3 to 5 show.
    // Moving back up to 3 does not scroll; moving to 2 does.
    if (selected_ >= first_visible_ + list_rows) first_visible_ = selected_ + 1 - list_rows;
    const std::size_t end = std::min(items_.size(), first_visible_ + list_rows);
    for (std::size_t i = first_visible_; i < end; ++i) append_item(lines, i);
  } else {
    for (std::size_t i = 0; i < items_.size(); ++i) append_item(lines, i);
  }
  // The list's rows (cut or padded), then the hint and a blank line.
  lines.resize(list_start + list_rows);
  lines.resize(list_start + list_rows + 2);
  MenuLine& hint = lines[list_start + list_rows];
  hint.text = kMenuHint;
  hint.style = LineStyle::DarkGray;
  // Makes the picture exactly `height` lines. If there is too little room, the bottom goes first,
  // so the hint is lost before the list row. This may move the lines in memory, so `hint` must not
  // be used afterwards.
  lines.resize(height);
  return lines;
}

}  // namespace velmora
