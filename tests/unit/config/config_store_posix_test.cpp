/*
 * Checks the configuration record from its JSON text to its file on a POSIX system. The first
 * tests render and parse text alone, with the exact error positions. The later ones share a
 * fixture that points the data directory at a temporary folder, and follow a save through its
 * steps: take the lock, write a temporary file, move it over `config.json`. They look at what is
 * left on disk after success and failure, and at the modes, owners and file types under which a
 * load or lock is refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

#include "config/config_json.hpp"
#include "config/config_store.hpp"
#include "platform/base/environment.hpp"
#include "platform/text/json.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::TempDir;

constexpr std::string_view kEmptyConfigText =
    "{\n"
    "  \"apiUrl\": \"\",\n"
    "  \"stackApiUrl\": \"\",\n"
    "  \"stackProjectId\": \"\",\n"
    "  \"stackPublishableClientKey\": \"\",\n"
    "  \"stackAccessToken\": \"\",\n"
    "  \"stackRefreshToken\": \"\",\n"
    "  \"teamId\": \"\",\n"
    "  \"teamName\": \"\",\n"
    "  \"routeToken\": \"\",\n"
    "  \"routeTokenExpiresAt\": \"\",\n"
    "  \"openaiBaseUrl\": \"\"\n"
    "}\n";

// Each field has a value of its own, so two fields swapped in rendering or parsing make the
// comparison fail. The team name carries a quote, a backslash and a tab to exercise escaping.
Config sample_config() {
  Config c;
  c.apiUrl = "https://api.example";
  c.stackApiUrl = "https://auth.example";
  c.stackProjectId = "project";
  c.stackPublishableClientKey = "pck";
  c.stackAccessToken = "access";
  c.stackRefreshToken = "refresh";
  c.teamId = "team-1";
  c.teamName = "Team \"One\" \\ back\tslash";
  c.routeToken = "vlr_token";
  c.routeTokenExpiresAt = "2026-12-15T10:00:00Z";
  c.openaiBaseUrl = "https://route.example/v1/";
  return c;
}

TEST(ConfigJson, DefaultRecordHasTheExactLayout) {
  EXPECT_EQ(render_config(Config{}), kEmptyConfigText);
}

TEST(ConfigJson, RoundTripsQuotesBackslashesAndControlCharacters) {
  Config c = sample_config();
  c.teamName += "\x01\n\xC3\xA9";
  const std::string text = render_config(c);
  EXPECT_NE(text.find(R"("Team \"One\" \\ back\tslash\u0001\né")"), std::string::npos) << text;
  auto parsed = parse_config(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(*parsed, c);
}

TEST(ConfigJson, AcceptsAnyKeyOrderWhitespaceAndUnknownKeys) {
  std::string text = "  {\"extra\": [1, {\"a\": null}, true, -2.5e3],";
  // Walks the field table backwards, so the keys arrive in the reverse of the order in which they
  // are rendered, and a field added to the table is covered without a change here.
  for (auto it = kConfigFields.rbegin(); it != kConfigFields.rend(); ++it) {
    text += "\"" + std::string(it->key) + "\":\"v\"" + (it + 1 != kConfigFields.rend() ? "," : "");
  }
  text += "}\n\t ";
  auto parsed = parse_config(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->teamId, "v");
}

// Changes the first occurrence only. `from` must occur in the text, because `replace` throws when
// given the position of a failed search. The text is taken by value, so the caller's copy stays
// whole.
std::string replace_line(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ConfigJson, ReportsDamageWithDescriptionAndPosition) {
  const std::string valid(kEmptyConfigText);
  struct Case {
    std::string text;
    std::string message;
  };
  // The missing-field case also drops the comma after `routeTokenExpiresAt`, 25 characters past
  // the start of that key; otherwise the trailing comma would be the damage found. Offsets taken
  // from `valid` still fit, as the removed line comes later in the text.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF" + valid, "expected value at line 1 column 1"},
      {replace_line(valid, "  \"openaiBaseUrl\": \"\"\n", "")
           .replace(valid.find("\"routeTokenExpiresAt\": \"\",") + 25, 1, ""),
       "missing field `openaiBaseUrl` at line 12 column 1"},
      {replace_line(valid, "\"teamName\": \"\"", "\"teamId\": \"\""),
       "duplicate field `teamId` at line 9 column 10"},
      {replace_line(valid, "\"teamId\": \"\"", "\"teamId\": 5"),
       "invalid type: integer `5`, expected a string at line 8 column 13"},
      {replace_line(valid, "\"teamId\": \"\"", "\"teamId\": null"),
       "invalid type: null, expected a string at line 8 column 16"},
      {valid + "x", "trailing characters at line 14 column 1"},
      {valid + "{}", "trailing characters at line 14 column 1"},
      {"[]", "invalid type: sequence, expected struct Config at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"apiUrl\" \"\"}", "expected `:` at line 1 column 11"},
      {"{\"apiUrl\": \"\" \"x\"}", "expected `,` or `}` at line 1 column 15"},
      {"{\"apiUrl\": \"\",}", "trailing comma at line 1 column 15"},
      {"{apiUrl: 1}", "key must be a string at line 1 column 2"},
      {"{\"apiUrl\": \"a\\qb\"}", "invalid escape at line 1 column 15"},
      {"{\"apiUrl\": \"abc", "EOF while parsing a string at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind(), CommandError::Kind::Message);
    EXPECT_EQ(parsed.error().text(), "invalid velmora config: " + c.message) << c.text;
  }
}

TEST(ConfigJson, UnknownValuesNestLikeAnyOtherDocumentAtMost) {
  // With the configuration object, `depth` arrays make depth + 1 levels.
  const auto with_extra = [](std::size_t depth) {
    // The rest of a complete record follows the arrays, without its opening brace, so nesting is
    // the one thing that can make the text fail.
    return R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "," +
           std::string(kEmptyConfigText.substr(1));
  };
  EXPECT_TRUE(parse_config(with_extra(kMaxJsonDepth - 1)));
  for (const std::size_t depth : {kMaxJsonDepth, std::size_t{200'000}}) {
    // Both depths give the same column. `{"extra":` fills 9 columns, so column 264 is the 255th
    // bracket: parsing stops there, however many brackets follow.
    auto parsed = parse_config(with_extra(depth));
    ASSERT_FALSE(parsed) << depth;
    EXPECT_EQ(parsed.error().text(),
              "invalid velmora config: recursion limit exceeded at line 1 column 264");
  }
}

// `dir` must be declared before `env`, because members are initialised in that order and `env`
// takes its path from `dir`.
class ConfigStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  MapEnvironment env{{{"VELMORA_DATA_DIR", dir.path()}}};
  std::string file() const { return dir.path() + "/velmora/config.json"; }
};

// A set but empty `VELMORA_DATA_DIR` still wins over `HOME` and yields a relative path. A relative
// `XDG_DATA_HOME` is passed over instead, and the path falls back to the one under `HOME`.
TEST_F(ConfigStoreTest, PathAlwaysAppendsVelmora) {
  const struct {
    std::map<std::string, std::string> vars;
    std::string path;
  } cases[] = {
      {{{"VELMORA_DATA_DIR", "/d"}, {"HOME", "/h"}}, "/d/velmora/config.json"},
      {{{"VELMORA_DATA_DIR", ""}, {"HOME", "/h"}}, "velmora/config.json"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/velmora/config.json"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/velmora/config.json"},
      {{{"HOME", "/h"}}, "/h/.local/share/velmora/config.json"},
  };
  for (const auto& c : cases) {
    auto path = config_path(MapEnvironment(c.vars));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, c.path);
  }
}

// A load must not have side effects: the absent file stands for the default record, and not even
// the folder is made.
TEST_F(ConfigStoreTest, MissingFileLoadsDefaultAndCreatesNothing) {
  auto loaded = load_config(env);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Config{});
  EXPECT_FALSE(testing::exists(dir.path() + "/velmora"));
}

TEST_F(ConfigStoreTest, SaveCreatesPrivateDirectoryAndFileThenLoadsBack) {
  ASSERT_TRUE(save_config(env, sample_config()));
  EXPECT_EQ(testing::file_mode(dir.path() + "/velmora"), 0700u);
  EXPECT_EQ(testing::file_mode(file()), 0600u);
  const std::string text = testing::read_file(file());
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("}\n\n"));
  auto loaded = load_config(env);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, sample_config());
  // Only config.json and the lock file of the saves are left in the directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/velmora")) {
    names.push_back(e.path().filename());
  }
  // A directory iterator gives names in no fixed order, so they are sorted before comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}));
  EXPECT_EQ(testing::file_mode(dir.path() + "/velmora/config.lock"), 0600u);
}

// The inner block ends the life of `held`, and that alone must free the lock. The second attempt
// has to wait its full 200 milliseconds before it gives up; the message counts whole seconds and
// so says 0.
TEST_F(ConfigStoreTest, LockIsExclusiveBoundedAndReleasedByItsOwner) {
  const std::string lock_path = dir.path() + "/velmora/config.lock";
  {
    auto held = lock_config(env);
    ASSERT_TRUE(held) << held.error().text();
    // A second open of the file is a second holder, as another process would be.
    const auto started = std::chrono::steady_clock::now();
    auto second = lock_file(lock_path, std::chrono::milliseconds(200));
    ASSERT_FALSE(second);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(second.error().text(),
              lock_path + " is locked by another process; gave up after 0 seconds");
  }
  // With no time to wait, this succeeds only if the lock is already free.
  EXPECT_TRUE(lock_file(lock_path, std::chrono::milliseconds(0)));
}

TEST_F(ConfigStoreTest, UnknownKeysAreDroppedByTheNextSave) {
  std::filesystem::create_directories(dir.path() + "/velmora");
  std::string text(kEmptyConfigText);
  // Position 1 is just after the opening brace, so the unknown key becomes the first member and
  // the record stays valid JSON.
  text.insert(1, "\n  \"legacy\": \"x\",");
  testing::write_file(file(), text, 0600);
  auto loaded = load_config(env);
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_TRUE(save_config(env, *loaded));
  EXPECT_EQ(testing::read_file(file()), kEmptyConfigText);
}

// Failures to get text out of the file are of kind `Io`, unlike damaged JSON, which is a
// `Message`. The byte 0xFF can never occur in UTF-8, and it is reported as a reading error before
// any JSON position comes into play.
TEST_F(ConfigStoreTest, UnreadableFilesAreIoErrors) {
  std::filesystem::create_directories(file());  // a directory where the file should be
  auto loaded = load_config(env);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), CommandError::Kind::Io);
  EXPECT_EQ(loaded.error().text(), "Is a directory (os error 21)");

  std::filesystem::remove(file());
  testing::write_file(file(), "{\"apiUrl\": \"\xff\"}");
  loaded = load_config(env);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), CommandError::Kind::Io);
  EXPECT_EQ(loaded.error().text(), "stream did not contain valid UTF-8");
}

// The lock file stays after the failure, as it does after a successful save; only the temporary
// file has to go.
TEST_F(ConfigStoreTest, FailedRenameRemovesTheTemporaryFile) {
  // A non-empty directory in place of config.json makes the final rename fail.
  std::filesystem::create_directories(file() + "/inside");
  auto saved = save_config(env, sample_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CommandError::Kind::Io);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/velmora")) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}));
}

// A regular file stands where the data directory should be, so no folder can be made below it.
// Unlike a permission bit, this also stops root.
TEST_F(ConfigStoreTest, SaveFailsWhenTheDataDirectoryCannotBeCreated) {
  testing::write_file(dir.path() + "/blocker", "");
  MapEnvironment blocked{{{"VELMORA_DATA_DIR", dir.path() + "/blocker"}}};
  auto saved = save_config(blocked, sample_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CommandError::Kind::Io);
}

// Each case would be harmful or endless to read, so the refusal must come from the kind or size of
// the file. The oversized one is a valid record followed by 2,097,152 spaces, which JSON allows,
// leaving its size as the only ground for refusal.
TEST_F(ConfigStoreTest, RefusesWhatCannotBeARecordWithoutReadingIt) {
  std::filesystem::create_directories(dir.path() + "/velmora");
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string message;
  } cases[] = {
      {"a link to an endless device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       " is a symbolic link; refusing to follow it"},
      {"a link to another record",
       [&](const std::string& path) {
         testing::write_file(dir.path() + "/real.json", std::string(kEmptyConfigText));
         std::filesystem::create_symlink(dir.path() + "/real.json", path);
       },
       " is a symbolic link; refusing to follow it"},
      {"a FIFO (opening it would wait for a writer)",
       [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       " is not a regular file"},
      {"a file past the size cap",
       [](const std::string& path) {
         testing::write_file(path, std::string(kEmptyConfigText) + std::string(2 << 20, ' '));
       },
       " is larger than the 1048576 bytes allowed"},
  };
  for (const auto& c : cases) {
    // Removes a link itself and not its target, so `real.json` from the second case outlives the
    // loop. The check after the loop needs it.
    std::filesystem::remove(file());
    c.make(file());
    auto loaded = load_config(env);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().kind(), CommandError::Kind::Io) << c.what;
    EXPECT_EQ(loaded.error().text(), file() + c.message) << c.what;
  }
  // A save replaces a link in the record's place, never writing through it.
  std::filesystem::remove(file());
  std::filesystem::create_symlink(dir.path() + "/real.json", file());
  ASSERT_TRUE(save_config(env, sample_config()));
  EXPECT_FALSE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(testing::read_file(dir.path() + "/real.json"), kEmptyConfigText);
}

// A temporary file is removed only if its name is `.tmp` plus six letters or digits and it is old
// enough. The cases place the age limit between 20 seconds and 11 minutes, which leaves the file
// of a save still running alone.
TEST_F(ConfigStoreTest, SaveRemovesOnlyAbandonedTemporaryFiles) {
  const std::string data = dir.path() + "/velmora";
  std::filesystem::create_directories(data);
  const auto age = [](const std::string& path, std::chrono::seconds ago) {
    // Sets both access and modification time back from the present, so the ages hold whenever the
    // test runs.
    const timespec when{std::time(nullptr) - static_cast<std::time_t>(ago.count()), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  const struct {
    std::string name;
    std::chrono::seconds ago;
    bool kept;
  } cases[] = {
      {".tmpAb12Cd", std::chrono::hours(2), false},     // abandoned by a killed save
      {".tmpXyZ789", std::chrono::minutes(11), false},  // abandoned a little while ago
      {".tmpQw3Rt5", std::chrono::seconds(20), true},   // perhaps a save in progress
      {".tmpAb12Cd.bak", std::chrono::hours(2), true},  // not one of ours
      {".tmpAb1", std::chrono::hours(2), true},         // too short
      {".tmpAb-2Cd", std::chrono::hours(2), true},      // not letters and digits
      {"notes.txt", std::chrono::hours(2), true},
  };
  for (const auto& c : cases) {
    testing::write_file(data + "/" + c.name, "{\"routeToken\": \"vlr_secret\"}", 0600);
    age(data + "/" + c.name, c.ago);
  }
  // A link with a matching name is not followed or removed.
  std::filesystem::create_symlink(data + "/notes.txt", data + "/.tmpLnk123");

  ASSERT_TRUE(save_config(env, sample_config()));
  for (const auto& c : cases) {
    EXPECT_EQ(testing::exists(data + "/" + c.name), c.kept) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(data + "/.tmpLnk123"));
  EXPECT_TRUE(testing::exists(data + "/notes.txt"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Gives bare file names in sorted order, so a whole folder can be compared with a literal list and
// an unexpected leftover shows up.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The order is to prepare, then lock, then save. Preparing first means that a failure to create
// the file or find room shows up before a token is exchanged, while the old record is still in
// place.
TEST_F(ConfigStoreTest, PreparedSaveHoldsRoomBeforeTheAnswerAndWritesExactlyTheRecord) {
  const std::string data = dir.path() + "/velmora";
  ASSERT_TRUE(save_config(env, sample_config()));
  {
    auto prepared = prepare_save(env, sample_config());
    ASSERT_TRUE(prepared) << prepared.error().text();
    // The temporary file is there before anything is sent, with room for a larger record.
    std::string temporary;
    for (const auto& name : names_in(data)) {
      if (name.starts_with(".tmp")) temporary = data + "/" + name;
    }
    ASSERT_FALSE(temporary.empty());
    // The spare length matters because the record saved later can be longer than the one prepared:
    // `refresh-next` has five characters more than `refresh`.
    EXPECT_GT(std::filesystem::file_size(temporary), render_config(sample_config()).size());
    EXPECT_EQ(testing::file_mode(temporary), 0600u);

    Config rotated = sample_config();
    rotated.stackRefreshToken = "refresh-next";
    auto lock = lock_config(env);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(save_config(*lock, rotated, *prepared));
    // Equality of the whole text shows that the spare room was cut off; padding left at the end
    // would fail here.
    EXPECT_EQ(testing::read_file(file()), render_config(rotated));
    EXPECT_EQ(testing::file_mode(file()), 0600u);
  }
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"config.json", "config.lock"}));
  // A save made ready and never made leaves nothing behind.
  { ASSERT_TRUE(prepare_save(env, sample_config())); }
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"config.json", "config.lock"}));
}

// The save is prepared with an empty record but made with the sample. The file that is kept must
// hold the sample, since after a token change that may be the only copy of the new values.
TEST_F(ConfigStoreTest, PreparedSaveKeepsTheRecordWhenItCannotBeMovedIntoPlace) {
  auto prepared = prepare_save(env, Config{});
  ASSERT_TRUE(prepared);
  // A non-empty directory in place of config.json: neither the rename nor a write in place can
  // succeed, so the new record stays in the temporary file, which the error names.
  std::filesystem::create_directories(file() + "/inside");
  auto lock = lock_config(env);
  ASSERT_TRUE(lock);
  auto saved = save_config(*lock, sample_config(), *prepared);
  ASSERT_FALSE(saved);
  const std::string text = saved.error().text();
  const auto kept = text.find(dir.path() + "/velmora/.tmp");
  ASSERT_NE(kept, std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("failed to replace " + file() + " (the new content is in ")) << text;
  // The path runs from `kept` up to the closing parenthesis of the message, so the file is read
  // exactly as a user would find it from the error.
  EXPECT_EQ(testing::read_file(text.substr(kept, text.find(')', kept) - kept)),
            render_config(sample_config()));
}

// The folder and the record are checked separately, each for its owner and for write bits of group
// or others: 0770 fails on the group bit, 0602 on the bit for others. Loading is refused, while
// `load_config_unchecked` still returns the record.
TEST_F(ConfigStoreTest, RefusesADataFolderOrRecordOthersCanChange) {
  const std::string data = dir.path() + "/velmora";
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::string path;  ///< what is made untrustworthy
    std::function<int(const std::string&)> spoil;
    std::string problem;
    bool needs_root;
  } cases[] = {
      {"group-writable folder", data, [](const std::string& p) { return ::chmod(p.c_str(), 0770); },
       " is writable by group or others (mode 0770)", false},
      {"world-writable record", file(),
       [](const std::string& p) { return ::chmod(p.c_str(), 0602); },
       " is writable by group or others (mode 0602)", false},
      {"folder of another user", data,
       [](const std::string& p) { return ::chown(p.c_str(), 65534, 65534); },
       " is owned by another user (uid 65534)", true},
      {"record of another user", file(),
       [](const std::string& p) { return ::chown(p.c_str(), 65534, 65534); },
       " is owned by another user (uid 65534)", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) {
      std::cout << "skipped (" << c.what << "): only root can give a file to another user\n";
      continue;
    }
    // Starts each case from a fresh folder and record, so a mode or owner changed by the case
    // before cannot add a second problem.
    std::filesystem::remove_all(data);
    ASSERT_TRUE(save_config(env, sample_config()));
    ASSERT_EQ(c.spoil(c.path), 0) << c.what;
    const std::string message = c.path + c.problem + "; refusing to use it";
    auto loaded = load_config(env);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().text(), message) << c.what;
    const auto problems = config_trust_problems(env);
    // Exactly one problem is expected: a folder that others can write to must not cause the record
    // inside it to be reported as well.
    ASSERT_EQ(problems.size(), 1u) << c.what;
    EXPECT_EQ(problems[0].path, c.path) << c.what;
    EXPECT_EQ(problems[0].message, message) << c.what;
    // A report may still read it, to show what it holds beside the warning.
    auto shown = load_config_unchecked(env);
    ASSERT_TRUE(shown) << c.what;
    EXPECT_EQ(*shown, sample_config()) << c.what;
  }
  // The counterpart to the cases: a folder and record just as a save leaves them raise no problem.
  std::filesystem::remove_all(data);
  ASSERT_TRUE(save_config(env, sample_config()));
  EXPECT_TRUE(config_trust_problems(env).empty());
}

// The lock file is created on demand, so opening it through a link could create or lock a file
// somewhere else. A FIFO is refused by its type.
TEST_F(ConfigStoreTest, TheLockIsNeverReachedThroughALinkNorAnythingButAFile) {
  const std::string data = dir.path() + "/velmora";
  const std::string lock_path = data + "/config.lock";
  const std::string target = dir.path() + "/planted";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"a link to a file that does not exist yet",
       [&] { std::filesystem::create_symlink(target, lock_path); },
       lock_path + " is a symbolic link; refusing to follow it"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0); },
       lock_path + " is not a regular file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    // Sets the mode 0700 that a save gives the folder, whatever the umask, so that the refusal can
    // only come from what is planted at the lock path.
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    c.plant();
    auto lock = lock_config(env);
    ASSERT_FALSE(lock) << c.what;
    EXPECT_EQ(lock.error().text(), c.message) << c.what;
    // The link's target did not exist before, so finding it here would mean that the open went
    // through the link and created it.
    EXPECT_FALSE(testing::exists(target)) << c.what;
  }
}

}  // namespace
}  // namespace velmora
