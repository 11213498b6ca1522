#include <zstd.h>

#include <memory>

#include "devserver/zstd_body.hpp"

namespace velmora::devserver {
namespace {

// Pi compresses its request bodies with zstd, as the service allows; larger bodies are refused.
constexpr std::size_t kMaxDecodedBody = std::size_t{64} << 20;

}  // namespace

std::optional<std::string> zstd_decoded(const std::string& compressed) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                    &ZSTD_freeDStream);
  if (!stream) return std::nullopt;
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  std::string decoded;
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  size_t remaining = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
    remaining = ZSTD_decompressStream(stream.get(), &out, &in);
    if (ZSTD_isError(remaining)) return std::nullopt;
    decoded.append(chunk.data(), out.pos);
    if (decoded.size() > kMaxDecodedBody) return std::nullopt;
  }
  if (remaining != 0) return std::nullopt;  // the last frame was cut off
  return decoded;
}

}  // namespace velmora::devserver
