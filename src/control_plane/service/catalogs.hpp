#pragma once

// The documents fetched with the route session: the OpenCode catalog and the model list.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// A document fetched with the route session, and the record that session belongs to (renewed
/// and saved when it had to be).
struct RoutedDocument {
  nlohmann::json document;
  Config config;
};

/// The operation label of the OpenCode catalog request.
inline constexpr std::string_view kOpenCodeCatalogLabel = "load OpenCode provider catalog";
/// The operation label of the model list request.
inline constexpr std::string_view kModelListLabel = "load velmora models";
/// The client version sent with the model list request.
inline constexpr std::string_view kModelListClientVersion = "0.146.0";

/// "{base}/models?client_version=0.146.0" with every trailing '/' of `openai_base_url` removed.
std::string model_list_url(std::string_view openai_base_url);

/// The OpenCode catalog with a validated route session: GET
/// "{apiUrl}/api/velmora/opencode/config" with the route bearer, sent again once after a
/// transient failure, read as any JSON document.
Result<RoutedDocument> fetch_opencode_catalog(Context& ctx, SignedInSession& session);

/// The model list with a validated route session: GET `model_list_url` of the record's base URL
/// with the route bearer, sent again once after a transient failure, read as any JSON document.
Result<RoutedDocument> fetch_model_list(Context& ctx, SignedInSession& session);

}  // namespace velmora
