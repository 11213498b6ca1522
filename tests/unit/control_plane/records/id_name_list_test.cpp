#include "control_plane/records/id_name_list.hpp"

#include <gtest/gtest.h>

#include "control_plane/records/provider_records.hpp"
#include "control_plane/records/service_records.hpp"

namespace velmora {
namespace {

using nlohmann::json;

/// `text` with the list key "L" and the name key "N" spelled as one of the two documents does.
std::string spelled(std::string text, std::string_view list, std::string_view name) {
  for (const auto& [from, to] :
       {std::pair{std::string_view("\"L\""), list}, std::pair{std::string_view("\"N\""), name}}) {
    const std::string quoted = "\"" + std::string(to) + "\"";
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) {
      text.replace(at, from.size(), quoted);
    }
  }
  return text;
}

/// The provider's team list and the service's organization list, one case table for both.
TEST(IdNameList, BothTeamListsReadTheSameWay) {
  const struct {
    const char* document;
    std::optional<std::vector<std::pair<std::string, std::string>>> items;
  } cases[] = {
      {R"({"L":[{"id":"a","N":"A","x":1},{"id":"b","N":""}]})",
       std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", ""}}},
      {R"({"L":[]})", std::vector<std::pair<std::string, std::string>>{}},
      {R"({"L":[{"id":"a"}]})", std::nullopt},                    // no name
      {R"({"L":[{"id":"a","N":"A"},{"N":"B"}]})", std::nullopt},  // one element without an id
      {R"({"L":[{"id":7,"N":"A"}]})", std::nullopt},
      {R"({"L":[{"id":"a","N":null}]})", std::nullopt},
      {R"({"L":{}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string provider = spelled(c.document, "items", "display_name");
    const std::string service = spelled(c.document, "teams", "name");
    const auto teams = decode_team_envelope(json::parse(provider));
    const auto organizations = decode_authorized_team_envelope(json::parse(service));
    ASSERT_EQ(teams.has_value(), c.items.has_value()) << provider;
    ASSERT_EQ(organizations.has_value(), c.items.has_value()) << service;
    if (!c.items) continue;
    ASSERT_EQ(teams->items.size(), c.items->size()) << provider;
    ASSERT_EQ(organizations->teams.size(), c.items->size()) << service;
    for (std::size_t i = 0; i < c.items->size(); ++i) {
      EXPECT_EQ(teams->items[i].id, (*c.items)[i].first);
      EXPECT_EQ(teams->items[i].display_name, (*c.items)[i].second);
      EXPECT_EQ(organizations->teams[i].id, (*c.items)[i].first);
      EXPECT_EQ(organizations->teams[i].name, (*c.items)[i].second);
    }
  }
}

}  // namespace
}  // namespace velmora
