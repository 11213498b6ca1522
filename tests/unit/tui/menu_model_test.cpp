/*
 * Drives a menu purely through key presses and reads it back as lines of text, without a terminal.
 * The menu tests build a model from one of three factories, feed it keys with press, and check the
 * returned outcome or the picture drawn for a given number of rows. They read selection and
 * scrolling from that picture, so the order is press first, then draw. The last test covers the
 * step before this: turning raw terminal bytes into a key and the number of bytes it used.
 */
#include "tui/menu_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/keys.hpp"

namespace velmora {
namespace {

Key ch(char32_t c) { return Key::character(c); }
// The second argument marks a Control chord, so ctrl('c') and ch('c') are different keys: the
// first cancels a menu, the second is ignored.
Key ctrl(char32_t c) { return Key::character(c, true); }
const Key kUp = Key::of(Key::Code::Up);
const Key kDown = Key::of(Key::Code::Down);
const Key kEnter = Key::of(Key::Code::Enter);
const Key kEsc = Key::of(Key::Code::Esc);

std::vector<MenuModel::Item> removal_items(std::size_t count) {
  std::vector<MenuModel::Item> items;
  // shown_entries searches for the "acct-" prefix, so the two must change together. The number is
  // the item's index, which lets the scrolling tests name a row by its selection.
  for (std::size_t i = 0; i < count; ++i) items.push_back({"acct-" + std::to_string(i), ""});
  return items;
}

enum class Which { SignIn, Add, Removal3 };

MenuModel make(Which which) {
  switch (which) {
    case Which::SignIn:
      return MenuModel::sign_in();
    case Which::Add:
      return MenuModel::add();
    case Which::Removal3:
      // Leaves the switch to reach the return below, so the removal menu is built there and the
      // switch needs no default.
      break;
  }
  return MenuModel::removal(removal_items(3));
}

TEST(MenuModel, KeySequences) {
  const struct {
    const char* name;
    Which menu;
    std::vector<Key> keys;
    MenuOutcome outcome;   // after the last key
    // Can differ from the chosen index when a digit is pressed: two downs and then '2' give
    // MenuChosen{1} while the highlight stays on 2.
    std::size_t selected;  // the highlighted item afterwards
  } cases[] = {
      {"up on the first item wraps to the last", Which::Add, {kUp}, MenuContinue{}, 2},
      {"up then enter chooses Cancel", Which::Add, {kUp, kEnter}, MenuChosen{2}, 2},
      {"down from the last wraps to the first",
       Which::SignIn,
       {kDown, kDown, kDown},
       MenuContinue{},
       0},
      {"j and k move like the arrows",
       Which::Removal3,
       {ch('j'), ch('j'), ch('k')},
       MenuContinue{},
       1},
      {"k wraps", Which::Removal3, {ch('k')}, MenuContinue{}, 2},
      {"2 chooses OpenCode Go at once", Which::Add, {kDown, kDown, ch('2')}, MenuChosen{1}, 2},
      {"1 chooses Codex at once", Which::Add, {kDown, ch('1')}, MenuChosen{0}, 1},
      {"3 does nothing", Which::Add, {ch('3')}, MenuContinue{}, 0},
      {"digits choose nothing in the sign-in menu", Which::SignIn, {ch('2')}, MenuContinue{}, 0},
      {"digits choose nothing in the removal menu", Which::Removal3, {ch('1')}, MenuContinue{}, 0},
      {"q cancels", Which::SignIn, {kDown, ch('q')}, MenuCancelled{}, 1},
      {"Q is another key", Which::Add, {ch('Q')}, MenuContinue{}, 0},
      {"K and J are other keys", Which::Add, {ch('K'), ch('J')}, MenuContinue{}, 0},
      {"Esc cancels", Which::Removal3, {kEsc}, MenuCancelled{}, 0},
      {"Ctrl-C cancels", Which::Add, {ctrl('c')}, MenuCancelled{}, 0},
      {"c without Control is ignored", Which::Add, {ch('c')}, MenuContinue{}, 0},
      {"other Control chords are ignored", Which::Add, {ctrl('q')}, MenuContinue{}, 0},
      {"enter chooses the highlighted item", Which::SignIn, {kDown, kEnter}, MenuChosen{1}, 1},
      {"other keys are ignored",
       Which::SignIn,
       {Key::of(Key::Code::Left), Key::of(Key::Code::Other), ch(U'\u00E9')},
       MenuContinue{},
       0},
  };
  for (const auto& c : cases) {
    MenuModel model = make(c.menu);
    MenuOutcome outcome = MenuContinue{};
    for (const Key& key : c.keys) {
      // Checked before each press, so a key may end the menu only as the last of its row. In {kUp,
      // kEnter}, Up must give MenuContinue before Enter gives MenuChosen{2}.
      ASSERT_TRUE(std::holds_alternative<MenuContinue>(outcome)) << c.name << ": ended early";
      outcome = model.press(key);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // The highlight is where `selected` down presses from the top put it.
    MenuModel expected = make(c.menu);
    // Starts at index 0 and stays below the item count, so this reference model never wraps and
    // does not rely on the behaviour under test.
    for (std::size_t i = 0; i < c.selected; ++i) expected.press(kDown);
    // Comparing whole pictures checks the highlight and also that ignored keys changed no text or
    // style.
    EXPECT_EQ(model.picture(model.height()), expected.picture(expected.height())) << c.name;
  }
}

TEST(MenuModel, HeightsOfTheThreeMenus) {
  // Title, subtitle and a blank make 3 rows, three items take 2 rows each, and the hint and a
  // closing blank add 2: 3 + 6 + 2 = 11.
  EXPECT_EQ(MenuModel::sign_in().height(), 11u);
  EXPECT_EQ(MenuModel::add().height(), 12u);
  // A removal item takes one row and the height adds 6 more, so 1 item gives 7, 3 give 9 and 14
  // give 20.
  EXPECT_EQ(MenuModel::removal(removal_items(1)).height(), 7u);
  EXPECT_EQ(MenuModel::removal(removal_items(3)).height(), 9u);
  EXPECT_EQ(MenuModel::removal(removal_items(14)).height(), 20u);
  // The same sum would give 36 rows, but the height stops at 20 and the list scrolls instead.
  EXPECT_EQ(MenuModel::removal(removal_items(30)).height(), 20u);
}

TEST(MenuModel, SignInPictureWithTheSecondItemHighlighted) {
  MenuModel model = MenuModel::sign_in();
  model.press(Key::of(Key::Code::Down));
  // The label and description of the selected item are highlighted together. The marker and its
  // space replace the two leading spaces, so the label does not shift sideways.
  const std::vector<MenuLine> expected = {
      {"Sign in to velmora", LineStyle::Bold},
      {"Choose the flow that works on this machine.", LineStyle::DarkGray},
      {"", LineStyle::Plain},
      {"  Open browser", LineStyle::Plain},
      {"    Authorize this terminal in your browser.", LineStyle::DarkGray},
      {"\u203A Enter a code", LineStyle::Highlight},
      {"    Paste a one-time velmora sign-in code or magic link.", LineStyle::Highlight},
      {"  Cancel", LineStyle::Plain},
      {"    Stay signed out.", LineStyle::DarkGray},
      {"\u2191/\u2193 move  enter select  esc/ctrl-c cancel", LineStyle::DarkGray},
      {"", LineStyle::Plain},
  };
  EXPECT_EQ(model.picture(11), expected);
}

TEST(MenuModel, AddPictureKeepsABlankListRowBeforeTheHints) {
  MenuModel model = MenuModel::add();
  const auto lines = model.picture(12);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], (MenuLine{"Add a subscription", LineStyle::Bold}));
  // Labels sit on rows 3, 5 and 7 with their descriptions one row below, so the items end at row 8
  // and row 9 is the blank one.
  EXPECT_EQ(lines[3], (MenuLine{"\u203A Codex / ChatGPT Plus or Pro", LineStyle::Highlight}));
  EXPECT_EQ(lines[6].text,
            "    Connect your OpenCode Console subscription using device authorization.");
  EXPECT_EQ(lines[8].text, "    Make no changes.");
  EXPECT_EQ(lines[9], MenuLine{});
  EXPECT_EQ(lines[10].text, kMenuHint);
}

/// The removal entries shown in a picture, in order.
std::vector<std::string> shown_entries(const std::vector<MenuLine>& lines) {
  std::vector<std::string> shown;
  for (const auto& line : lines) {
    if (line.text.find("acct-") != std::string::npos) shown.push_back(line.text);
  }
  return shown;
}

TEST(MenuModel, LongRemovalListScrollsToKeepTheSelectionVisible) {
  MenuModel model = MenuModel::removal(removal_items(30));
  auto lines = model.picture(20);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], (MenuLine{"Remove a subscription", LineStyle::Bold}));
  EXPECT_EQ(lines[18].text, kMenuHint);
  auto shown = shown_entries(lines);
  // Four of the 20 rows go to other lines, which leaves 16 for entries, here 0 to 15.
  ASSERT_EQ(shown.size(), 16u);
  EXPECT_EQ(shown.front(), "\u203A acct-0");
  EXPECT_EQ(shown.back(), "  acct-15");

  // Selection 20 becomes the lowest of the 16 visible entries, so the window starts at 20 - 15 =
  // 5.
  for (int i = 0; i < 20; ++i) model.press(Key::of(Key::Code::Down));
  shown = shown_entries(model.picture(20));
  ASSERT_EQ(shown.size(), 16u);
  EXPECT_EQ(shown.front(), "  acct-5");
  EXPECT_EQ(shown.back(), "\u203A acct-20");

  // Moving back up inside the window does not scroll; past its top it does.
  for (int i = 0; i < 16; ++i) model.press(Key::of(Key::Code::Up));
  // The selection went from 20 to 4. Entries down to 5 were already visible, so the window moves
  // by one row only.
  shown = shown_entries(model.picture(20));
  EXPECT_EQ(shown.front(), "\u203A acct-4");

  // A new model starts again from the first entry, so one Up jumps to 29 and the window must start
  // at 29 - 15 = 14.
  model = MenuModel::removal(removal_items(30));
  model.press(Key::of(Key::Code::Up));  // wraps to the last entry
  shown = shown_entries(model.picture(20));
  EXPECT_EQ(shown.back(), "\u203A acct-29");
  EXPECT_EQ(shown.front(), "  acct-14");
}

TEST(MenuModel, ShortTerminalShrinksTheRemovalList) {
  MenuModel model = MenuModel::removal(removal_items(30));
  for (int i = 0; i < 7; ++i) model.press(Key::of(Key::Code::Down));
  const auto lines = model.picture(10);
  ASSERT_EQ(lines.size(), 10u);
  const auto shown = shown_entries(lines);
  // Ten rows less the same four leave 6 entries, so selection 7 is shown at the bottom of a window
  // from 2 to 7.
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown.back(), "\u203A acct-7");
  EXPECT_EQ(lines[8].text, kMenuHint);
}

TEST(KeyDecoding, RawInputToKeys) {
  const struct {
    std::string input;
    // When true, an unfinished sequence gives no key yet; when false, it must be decided now. A
    // lone ESC waits in the first case and becomes Esc in the second.
    bool more_may_come;
    std::optional<Key> key;  // nothing: wait for more input
    // Bytes taken from the front, which may be less than the input: "\x1b[Bq" uses 3 and leaves q
    // for the next call. Not compared in rows without a key.
    std::size_t length;
  } cases[] = {
      {"\x1b[A", true, Key::of(Key::Code::Up), 3},
      {"\x1b[Bq", true, Key::of(Key::Code::Down), 3},
      {"\x1bOA", true, Key::of(Key::Code::Up), 3},
      {"\x1bOB", true, Key::of(Key::Code::Down), 3},
      {"\x1b[C", true, Key::of(Key::Code::Right), 3},
      {"\x1b[1;5A", true, Key::of(Key::Code::Other), 6},
      {"\x1b[200~", true, Key::of(Key::Code::Other), 6},
      {"\x1b", true, std::nullopt, 0},
      {"\x1b", false, Key::of(Key::Code::Esc), 1},
      {"\x1b[", true, std::nullopt, 0},
      {"\x1b[", false, Key::of(Key::Code::Other), 2},
      {"\x1b\x1b[A", true, Key::of(Key::Code::Esc), 1},
      {"\x1bq", true, Key::of(Key::Code::Other), 2},
      {"\r", true, Key::of(Key::Code::Enter), 1},
      {"\n", true, Key::of(Key::Code::Enter), 1},
      {"\x03", true, Key::character(U'c', true), 1},
      {"c", true, Key::character(U'c'), 1},
      {"Q", true, Key::character(U'Q'), 1},
      {"\xC3\xA9x", true, Key::character(U'\u00E9'), 2},
      {"\xE2\x86", true, std::nullopt, 0},
      {"\xE2\x86", false, Key::of(Key::Code::Other), 2},
      {"\xFF", true, Key::of(Key::Code::Other), 1},
      {"\x7f", true, Key::of(Key::Code::Other), 1},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_key(c.input, c.more_may_come);
    // Has to be fatal: after it, a decoded key implies that the row holds one too, which makes
    // *c.key valid below.
    ASSERT_EQ(decoded.has_value(), c.key.has_value()) << testing::PrintToString(c.input);
    if (!decoded) continue;
    EXPECT_EQ(decoded->key, *c.key) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded->length, c.length) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace velmora
