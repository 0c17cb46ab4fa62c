/*
 * Decompresses the brotli-compressed embedded pages: EmbeddedPages::load finds a page by exact key
 * and decodes its bytes with brotli_decompress.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

namespace fw {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return fail("brotli decoder could not be created");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Runs at least once and repeats only while the decoder filled its whole chunk; leaving with
  // NEEDS_MORE_INPUT means all input was consumed mid-stream, which fails below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("embedded page is not a complete brotli stream");
  return out;
}

std::optional<Result<std::string>> EmbeddedPages::load(std::string_view key) const {
  for (const auto& page : pages_) {
    if (page.key == key) return brotli_decompress(page.brotli);
  }
  // No such key gives nothing; a damaged page gives a failed Result.
  return std::nullopt;
}

}  // namespace fw
