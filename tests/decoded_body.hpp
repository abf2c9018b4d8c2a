#pragma once

#include <brotli/decode.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Compressed answer bodies decoded the way a client does, whole: nothing when the stream fails,
// ends early or leaves bytes after its end. zlib checks a gzip body's trailer (CRC-32 and length)
// as it inflates it.
namespace tarnwick::testing {

inline std::optional<std::string> gunzip(std::string_view packed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 65536> buffer;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = buffer.size();
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

inline std::optional<std::string> unbrotli_whole(std::string_view packed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<std::uint8_t, 65536> buffer;
    std::size_t available_in = packed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
    auto rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        rc = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

} // namespace tarnwick::testing
