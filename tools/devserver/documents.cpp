/*
 * Builds JSON documents from literals and the caller's values. Nothing here touches shared state,
 * so the builders can be called in any order. The nested braces decide the JSON type: a list whose
 * elements are all pairs that start with a string becomes an object, and any other list becomes an
 * array. Larger parts, such as an account's usage or the model table, are built first and then
 * moved into the document around them.
 */
#include "devserver/documents.hpp"

namespace velmora::devserver {
namespace {

using nlohmann::json;

// Both times are in seconds: window(37, 18000, 8040) is a five-hour window, 37 percent used, that
// resets in 2 hours 14 minutes.
json window(double used_percent, long long length_seconds, long long reset_after_seconds) {
  return {{"used_percent", used_percent},
          {"limit_window_seconds", length_seconds},
          {"reset_after_seconds", reset_after_seconds}};
}

json account(const char* id, const char* label, const char* provider, const char* state,
             json usage) {
  return {{"id", id},
          {"label", label},
          {"provider", provider},
          {"state", state},
          {"usage", std::move(usage)}};
}

}  // namespace

json public_config_document(const PublicConfigValues& values) {
  json service = {{"sessionUrl", values.session_url}, {"openaiBaseUrl", values.openai_base_url}};
  // Added after the braced list because the key is conditional: an absent value must leave no key
  // at all, not a null.
  if (values.organizations_url) service["organizationsUrl"] = *values.organizations_url;
  return {{"version", values.version},
          {"auth",
           {{"apiUrl", values.auth_api_url},
            {"projectId", values.project_id},
            {"publishableClientKey", values.publishable_client_key},
            {"confirmUrl", values.confirm_url}}},
          {"velmora", std::move(service)}};
}

json seeded_research_accounts() {
  json work_pro = {
      {"plan_type", "pro"},
      {"rate_limit",
       {{"primary_window", window(37, 18000, 8040)},
        {"secondary_window", window(12, 604800, 350000)}}},
      {"rate_limit_reset_credits", {{"available_count", 1}}},
      {"credits", {{"balance", "4.20"}}},
      {"additional_rate_limits", json::array({{{"limit_name", "GPT-5-Codex-Spark"},
                                               {"rate_limit",
                                                {{"primary_window", window(80, 18000, 600)},
                                                 {"secondary_window", window(5, 604800, 0)}}}}})}};
  // Has none of the credit fields or additional limits of work_pro, so readers of usage meet
  // missing keys. Its five-hour window is used up and resets in 90 minutes.
  json home_plus = {{"plan_type", "plus"},
                    {"rate_limit",
                     {{"primary_window", window(100, 18000, 5400)},
                      {"secondary_window", window(64.5, 604800, 200000)}}}};
  // The sparsest of the active accounts: no plan type and no secondary window.
  json go_team = {{"rate_limit", {{"primary_window", window(70, 18000, 3600)}}}};
  return json::array(
      {account("acc-work-pro", "work-pro", "codex", "active", std::move(work_pro)),
       account("acc-home-plus", "home-plus", "codex", "active", std::move(home_plus)),
       account("acc-old", "old", "codex", "expired", json::object()),
       account("acc-go-team", "go-team", "opencode-go", "active", std::move(go_team))});
}

json opencode_config(const std::string& openai_base_url, const std::string& route_token) {
  // The limits of these two models are repeated in model_list, so a change here belongs there too.
  json models = {{"gpt-5-codex",
                  {{"name", "GPT-5 Codex"},
                   {"reasoning", true},
                   {"tool_call", true},
                   {"limit", {{"context", 272000}, {"output", 128000}}},
                   {"options", {{"reasoningEffort", "medium"}}}}},
                 {"gpt-5-mini",
                  {{"name", "GPT-5 mini"},
                   {"reasoning", true},
                   {"tool_call", true},
                   {"limit", {{"context", 272000}, {"output", 64000}}}}}};
  return {
      {"$schema", "https://opencode.ai/config.json"},
      {"provider",
       {{"velmora",
         {{"npm", "@ai-sdk/openai-compatible"},
          {"name", "velmora"},
          {"options", {{"baseURL", openai_base_url}, {"apiKey", route_token}, {"timeout", 600000}}},
          {"models", std::move(models)}}}}}};
}

json model_list() {
  const auto model = [](const char* slug, const char* name, long long context, long long output) {
    // The type is spelled out because a lambda without a declared return type cannot deduce one
    // from a braced list.
    return json{{"slug", slug},
                {"display_name", name},
                {"context_window", context},
                {"max_output_tokens", output}};
  };
  // The outer double braces matter: with a single pair this would be a two-element array starting
  // with "models", not an object with that key.
  return {{"models", json::array({model("gpt-5-codex", "GPT-5 Codex", 272000, 128000),
                                  model("gpt-5", "GPT-5", 272000, 128000),
                                  model("gpt-5-mini", "GPT-5 mini", 272000, 64000)})}};
}

}  // namespace velmora::devserver
