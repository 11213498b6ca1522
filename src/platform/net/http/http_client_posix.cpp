#include "platform/net/http/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/net/http/http_connections.hpp"
#include "platform/net/http/http_policy.hpp"
#include "platform/net/http/http_trace.hpp"
#include "platform/net/http/own_curl.hpp"
#include "platform/net/http/proxy_choice.hpp"
#include "platform/net/http/tls_trust.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// The libcurl entry points the client uses, resolved from the shared library at run time so
/// that only commands that talk to the network pay for loading it.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
};

/// OpenSSL's calls for making and freeing a client context, found through libcurl when its TLS
/// library is OpenSSL (none of them otherwise). Only for readying OpenSSL's tables; libcurl
/// makes the contexts that requests use.
struct TlsContextCalls {
  using Method = const void* (*)();
  using Make = void* (*)(const void*);
  using Free = void (*)(void*);
  Method client_method = nullptr;
  Make make = nullptr;
  Free free = nullptr;
};

/// The outcome of loading libcurl: the table, or why it could not be loaded, where the system
/// keeps its roots, and OpenSSL's context calls.
struct CurlLoad {
  CurlApi api;
  std::string error;
  /// Why the program's own libcurl gave way to the system's, for the request trace.
  std::string own_refused;
  SystemTrust system_trust;
  TlsContextCalls tls;
};

template <class F>
bool resolve(void* library, const char* name, F& slot, std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = fmt::format("libcurl.so.4 lacks {}", name);
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

bool resolve_all(void* library, CurlApi& api, std::string& error) {
  return resolve(library, "curl_global_init", api.global_init, error) &&
         resolve(library, "curl_easy_init", api.easy_init, error) &&
         resolve(library, "curl_easy_setopt", api.easy_setopt, error) &&
         resolve(library, "curl_easy_perform", api.easy_perform, error) &&
         resolve(library, "curl_easy_getinfo", api.easy_getinfo, error) &&
         resolve(library, "curl_easy_cleanup", api.easy_cleanup, error) &&
         resolve(library, "curl_slist_append", api.slist_append, error) &&
         resolve(library, "curl_slist_free_all", api.slist_free_all, error) &&
         resolve(library, "curl_share_init", api.share_init, error) &&
         resolve(library, "curl_share_setopt", api.share_setopt, error) &&
         resolve(library, "curl_share_cleanup", api.share_cleanup, error);
}

/// The running program's own path, as the system reports it (links resolved).
std::string own_program_path() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

/// The system's roots as OpenSSL and libcurl name them: OpenSSL's default directory, else the
/// one libcurl was built with, when it holds subject-hash links; and both default bundles.
SystemTrust find_system_trust(void* library, const CurlApi& api) {
  SystemTrust system;
  std::vector<std::string> dirs;
  // libcurl's own TLS library is among its dependencies, so the handle finds its symbols.
  const auto openssl_default = [library](const char* name, std::vector<std::string>& into) {
    using DefaultPath = const char* (*)();
    auto function = reinterpret_cast<DefaultPath>(dlsym(library, name));
    const char* path = function != nullptr ? function() : nullptr;
    if (path != nullptr) into.emplace_back(path);
  };
  openssl_default("X509_get_default_cert_dir", dirs);
  openssl_default("X509_get_default_cert_file", system.bundles);
  if (CURL* probe = api.easy_init()) {
    char* path = nullptr;
    if (api.easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr)
      dirs.emplace_back(path);
    path = nullptr;
    if (api.easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
      system.bundles.emplace_back(path);
    api.easy_cleanup(probe);
  }
  for (const auto& dir : dirs) {
    if (is_hashed_cert_dir(dir)) {
      system.hashed_dir = dir;
      break;
    }
  }
  return system;
}

CurlLoad load_curl() {
  CurlLoad load;
  CurlApi& api = load.api;
  // The library stays loaded for the life of the process: libcurl keeps global state after
  // curl_global_init and is not meant to be unloaded. The program's own copy comes first;
  // one that is missing, does not load or lacks an entry point gives way to the system's.
  void* library = nullptr;
  // The program's own copy (HTTP and HTTPS over OpenSSL, nothing else) is loaded only from its
  // one place and only once it passed the checks on its open handle: the loader runs a
  // library's constructors before any symbol is looked at.
  const OwnCurlPlace place = own_curl_place(own_program_path());
  OwnCurl own = open_own_curl(place, ::geteuid());
  if (!own.loader_path.empty()) {
    void* handle = dlopen(own.loader_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      load.own_refused = fmt::format("{}/{} does not load: {}", place.root, place.below,
                                     why != nullptr ? why : "unknown error");
    } else if (std::string missing; !resolve_all(handle, api, missing)) {
      load.own_refused = missing;
      api = CurlApi{};
      dlclose(handle);
    } else {
      library = handle;
    }
  } else {
    load.own_refused = own.refused;
  }
  if (library == nullptr) {
    library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      load.error = fmt::format("could not load the HTTP library libcurl.so.4: {}",
                               why != nullptr ? why : "unknown error");
      return load;
    }
    if (!resolve_all(library, api, load.error)) return load;
  }
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    load.error = "could not initialise the HTTP library libcurl.so.4";
    return load;
  }
  load.system_trust = find_system_trust(library, api);
  load.tls.client_method =
      reinterpret_cast<TlsContextCalls::Method>(dlsym(library, "TLS_client_method"));
  load.tls.make = reinterpret_cast<TlsContextCalls::Make>(dlsym(library, "SSL_CTX_new"));
  load.tls.free = reinterpret_cast<TlsContextCalls::Free>(dlsym(library, "SSL_CTX_free"));
  return load;
}

/// Loads libcurl once per process; later calls return the same outcome.
const CurlLoad& curl_once() {
  static std::once_flag flag;
  static CurlLoad load;
  std::call_once(flag, [] { load = load_curl(); });
  return load;
}

/// Owns one easy handle.
struct EasyHandle {
  const CurlApi& api;
  CURL* handle;
  ~EasyHandle() {
    if (handle != nullptr) api.easy_cleanup(handle);
  }
};

/// Owns one header list.
struct CurlHeaderLines {
  const CurlApi& api;
  curl_slist* list = nullptr;
  ~CurlHeaderLines() {
    if (list != nullptr) api.slist_free_all(list);
  }
  /// Appends one line; false when libcurl could not allocate it.
  bool append(const std::string& line) {
    curl_slist* grown = api.slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

/// Where one response goes: the body kept up to the body cap (one byte more fails the
/// transfer), the header bytes counted against their own cap, and the headers themselves when
/// the request trace wants them.
struct ResponseSink {
  std::string body;
  std::size_t header_bytes = 0;
  HttpHeaders* traced_headers = nullptr;
};

/// The request body, handed to libcurl by a read callback. libcurl sends a reused connection's
/// request again on a fresh one when the server closed it unanswered; it can do that only by
/// rewinding the body, and this body cannot be rewound, so a body that went out is never sent
/// twice (the request fails instead).
struct BodySource {
  std::string_view rest;
};

size_t read_body(char* into, size_t size, size_t count, void* source) {
  auto& body = *static_cast<BodySource*>(source);
  const std::size_t n = std::min(size * count, body.rest.size());
  body.rest.copy(into, n);
  body.rest.remove_prefix(n);
  return n;
}

/// Sockets are not inherited by the agents the program starts after its requests.
int close_on_exec(void*, curl_socket_t socket, curlsocktype) {
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

/// Keeps one header line of the response for the request trace; a new status line (an interim
/// response) starts the list again.
void trace_header_line(HttpHeaders& headers, std::string_view line) {
  constexpr std::size_t kMaxHeaders = 100;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (const auto colon = line.find(':');
             colon != std::string_view::npos && headers.size() < kMaxHeaders) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

size_t append_body(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<ResponseSink*>(target);
  const std::size_t length = size * count;
  if (length > kMaxResponseBodyBytes - sink.body.size()) return 0;
  sink.body.append(data, length);
  return length;
}

size_t take_header(char* data, size_t size, size_t count, void* target) {
  auto& sink = *static_cast<ResponseSink*>(target);
  sink.header_bytes += size * count;
  if (sink.header_bytes > kMaxResponseHeaderBytes) return 0;
  if (sink.traced_headers != nullptr) {
    trace_header_line(*sink.traced_headers, std::string_view(data, size * count));
  }
  return size * count;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (ascii_lower(header.first) == name) return true;
  }
  return false;
}

/// The program's four kinds of transport failure, a time-out first wherever it happened.
TransportError classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return TransportError::Connect;
    case CURLE_SEND_ERROR:
      return TransportError::Send;
    // A request that must not be repeated, stopped before it went out again.
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportError::Other;
    // libcurl asks for a rewind only to send a request again after a kept connection died
    // without an answer; the body cannot be rewound, so this is a request that went out and got
    // no answer, reported as the same request on a connection of its own would be.
    case CURLE_SEND_FAIL_REWIND:
      return TransportError::Other;
    default:
      return TransportError::Other;
  }
}

/// Called by libcurl each time a request is about to go out on a connection; the second time
/// for one request means libcurl is sending it again.
int at_most_once(void* attempts, char*, char*, int, int) {
  return ++*static_cast<int*>(attempts) == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

/// Points libcurl at the chosen roots, for the server and for an HTTPS proxy alike. A null
/// path unsets libcurl's built-in default, so a bundle that is not wanted is never parsed.
void set_trust_store(const CurlApi& api, CURL* h, const TrustStore& trust) {
  if (trust.library_defaults) return;
  const char* file = trust.file.empty() ? nullptr : trust.file.c_str();
  const char* dir = trust.directory.empty() ? nullptr : trust.directory.c_str();
  api.easy_setopt(h, CURLOPT_CAINFO, file);
  api.easy_setopt(h, CURLOPT_CAPATH, dir);
  api.easy_setopt(h, CURLOPT_PROXY_CAINFO, file);
  api.easy_setopt(h, CURLOPT_PROXY_CAPATH, dir);
}

}  // namespace

/// A libcurl share object holding the command's connections, TLS sessions and name lookups,
/// with the locks libcurl asks for when two requests use it at once.
struct HttpConnections::Pool {
  const CurlApi& api;
  CURLSH* share = nullptr;
  std::array<std::mutex, static_cast<std::size_t>(CURL_LOCK_DATA_LAST)> locks;
  explicit Pool(const CurlApi& curl) : api(curl) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    if (share != nullptr) api.share_cleanup(share);
  }
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<HttpConnections::Pool*>(pool)->locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* pool) {
  static_cast<HttpConnections::Pool*>(pool)->locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

HttpConnections::HttpConnections() = default;
HttpConnections::~HttpConnections() = default;

void HttpConnections::open(std::string_view) {
  const CurlLoad& load = curl_once();
  if (!load.error.empty()) return;
  auto pool = std::make_unique<Pool>(load.api);
  pool->share = load.api.share_init();
  if (pool->share == nullptr) return;
  const CurlApi& api = load.api;
  bool ok = api.share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &lock_shared) == CURLSHE_OK &&
            api.share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &unlock_shared) == CURLSHE_OK &&
            api.share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK;
  for (const curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    ok = ok && api.share_setopt(pool->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  if (ok) pool_ = std::move(pool);
}

struct HttpClient::State {
  const CurlApi* api = nullptr;
  TrustStore trust;
  /// The command's connections, when the client shares them.
  std::shared_ptr<HttpConnections> connections;
};

Result<HttpClient> HttpClient::build(std::string user_agent, const Environment& env,
                                     std::chrono::milliseconds timeout,
                                     std::shared_ptr<const HttpTrace> trace,
                                     std::shared_ptr<HttpConnections> connections) {
  const CurlLoad& load = curl_once();
  if (!load.error.empty()) return fail(load.error);
  if (trace != nullptr && !load.own_refused.empty()) {
    static std::once_flag told;
    std::call_once(told, [&] {
      trace->note(
          fmt::format("the program's own libcurl is not used ({}); the system's "
                      "libcurl.so.4 is",
                      load.own_refused));
    });
  }
  auto state = std::make_shared<State>();
  state->api = &load.api;
  state->trust = choose_trust_store(env, load.system_trust);
  state->connections = std::move(connections);
  return HttpClient(std::move(state), std::move(user_agent), timeout, std::move(trace));
}

void HttpClient::ready_for_concurrent_requests(std::string_view url) const {
  if (!ascii_lower(url.substr(0, 8)).starts_with("https://")) return;
  const CurlLoad& load = curl_once();
  const TlsContextCalls& tls = load.tls;
  if (!load.error.empty() || !tls.client_method || !tls.make || !tls.free) return;
  // One context made and freed: the tables it fills stay for the contexts libcurl makes next.
  static std::once_flag readied;
  std::call_once(readied, [&tls] {
    if (const void* method = tls.client_method()) {
      if (void* context = tls.make(method)) tls.free(context);
    }
  });
}

std::expected<HttpHop, TransportError> HttpClient::send_once(const HttpRequest& request,
                                                             std::chrono::milliseconds timeout,
                                                             bool keep_headers) const {
  const CurlApi& api = *state_->api;
  EasyHandle easy{api, api.easy_init()};
  if (easy.handle == nullptr) return std::unexpected(TransportError::Other);
  CURL* h = easy.handle;
  BodySource body{request.body ? std::string_view(*request.body) : std::string_view()};

  CurlHeaderLines headers{api};
  bool headers_ok = true;
  for (const auto& [name, value] : request.headers) {
    // "name;" is libcurl's way of sending a header whose value is empty.
    headers_ok = headers_ok && headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl adds these on its own unless told not to; a request carries only what it sets.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!has_header(request, ascii_lower(name)))
      headers_ok = headers_ok && headers.append(std::string(name) + ":");
  }
  if (!headers_ok) return std::unexpected(TransportError::Other);

  HttpHeaders response_headers;
  ResponseSink sink;
  if (keep_headers) sink.traced_headers = &response_headers;
  HttpConnections::Pool* pool =
      state_->connections ? state_->connections->pool(user_agent_) : nullptr;
  if (pool != nullptr) api.easy_setopt(h, CURLOPT_SHARE, pool->share);
  api.easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &close_on_exec);
  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trust_store(api, h, state_->trust);
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBodyBytes));
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &take_header);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  // libcurl reads the proxy variables itself; an empty proxy overrides them all.
  if (never_through_a_proxy(request.url)) api.easy_setopt(h, CURLOPT_PROXY, "");

  if (request.method == "GET" && !request.body) {
    api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      api.easy_setopt(h, CURLOPT_POST, 1L);
      api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(request.body->size()));
      api.easy_setopt(h, CURLOPT_READFUNCTION, &read_body);
      api.easy_setopt(h, CURLOPT_READDATA, &body);
    } else if (request.method == "POST") {
      api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      api.easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  }
  // libcurl sends a request again, on a fresh connection, when a kept one turns out closed
  // after the request went out; one that must not be repeated is stopped before it goes out a
  // second time (and where libcurl cannot be asked that, it takes a connection of its own).
  int attempts = 0;
  if (!is_idempotent_method(request.method)) {
    if (api.easy_setopt(h, CURLOPT_PREREQFUNCTION, &at_most_once) != CURLE_OK ||
        api.easy_setopt(h, CURLOPT_PREREQDATA, &attempts) != CURLE_OK) {
      api.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
  }

  const CURLcode code = api.easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(classify(code));
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpHop hop{HttpResponse{static_cast<int>(status), std::move(sink.body)},
              {},
              std::move(response_headers)};
  // libcurl resolves the Location header against the request URL even when it does not follow
  // it.
  char* location = nullptr;
  if (api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    hop.location = location;
  }
  return hop;
}

}  // namespace velmora
