/*
 * Fills a `Settings` from string macros, each of which the build may define beforehand, and from
 * fixed literals.
 */
#include "context/settings.hpp"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.2.3"
#endif
#ifndef VELMORA_HOSTED_URL
#define VELMORA_HOSTED_URL "https://api.velmora.dev"
#endif
#ifndef VELMORA_PRICING_URL
#define VELMORA_PRICING_URL "https://orvane.dev/pricing"
#endif

namespace velmora {

Settings default_settings() {
  Settings settings;
  settings.version = VELMORA_VERSION;
  // Adjacent literals are joined by the compiler, so `VELMORA_VERSION` must be defined as a quoted
  // string; a bare 0.2.3 would not compile.
  settings.user_agent = "velmora/" VELMORA_VERSION;
  settings.hosted_url = VELMORA_HOSTED_URL;
  settings.pricing_url = VELMORA_PRICING_URL;
  settings.openai_auth_url = "https://auth.openai.com";
  settings.codex_client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
  settings.openai_auth_claim = "https://api.openai.com/auth";
  settings.opencode_console_url = "https://opencode.ai";
  settings.token_prefixes = {
      .route_token = "vlr_", .sibling_token = "qlt_", .api_key = "sk-", .token_start = "eyJ"};
  // The two time-outs are not set here and keep their member initializers, 10 and 2 seconds.
  return settings;
}

}  // namespace velmora
