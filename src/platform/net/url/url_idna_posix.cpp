#include "platform/net/url/url_idna.hpp"

#include <dlfcn.h>
#include <idn2.h>

#include <cstdint>
#include <memory>

namespace velmora::url_detail {
namespace {

// The two libidn2 entry points the URL host parser needs. The library is opened lazily so that
// a run which never meets an international domain does not pay for loading it.
struct Idn2Functions {
  decltype(&idn2_lookup_u8) lookup_u8 = nullptr;
  decltype(&idn2_free) free = nullptr;
};

std::optional<Idn2Functions> open_idn2() {
  // Kept open for the rest of the process: the table below points into it.
  void* handle = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  Idn2Functions functions;
  functions.lookup_u8 =
      reinterpret_cast<decltype(&idn2_lookup_u8)>(dlsym(handle, "idn2_lookup_u8"));
  functions.free = reinterpret_cast<decltype(&idn2_free)>(dlsym(handle, "idn2_free"));
  if (functions.lookup_u8 == nullptr || functions.free == nullptr) {
    dlclose(handle);
    return std::nullopt;
  }
  return functions;
}

const std::optional<Idn2Functions>& idn2() {
  // Written once, read-only afterwards; initialisation is thread-safe.
  static const std::optional<Idn2Functions> functions = open_idn2();
  return functions;
}

// The four characters that transitional and non-transitional processing treat differently:
// sharp s, final sigma, zero width non-joiner and zero width joiner.
bool has_deviation_character(std::string_view domain) {
  for (const std::string_view deviation :
       {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"}) {
    if (domain.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  const auto& lib = idn2();
  if (!lib || domain.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(domain);
  std::uint8_t* output = nullptr;
  // libidn2's non-transitional mode also applies the IDNA2008 code point rules, which refuse
  // symbols that UTS #46 accepts (such as U+2603). Its transitional mode checks by UTS #46 and
  // gives the same answer for every name without a deviation character, so it is used there.
  const int mode = has_deviation_character(domain) ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL;
  const int rc = lib->lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()), &output,
                                mode | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  const std::unique_ptr<std::uint8_t, decltype(lib->free)> owned(output, lib->free);
  return std::string(reinterpret_cast<const char*>(owned.get()));
}

}  // namespace velmora::url_detail
