#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "http/message.hpp"

// Stored files answered from disk with one byte range, and `MediaError`, the bodiless failure of
// every media handler.
namespace tarnwick::media {

// Thrown by media operations; each kind is answered with its status and an empty body.
class MediaError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        Unauthorized,
        NotFound,
        Invalid,
        RangeNotSatisfiable,
        Conflict,
        Busy,
        Internal,
        Forbidden,   // a credential whose scopes do not allow the change
        Unavailable, // 503: no turn came before the deadline
    };

    explicit MediaError(Kind kind, std::optional<std::uint64_t> size = std::nullopt) noexcept
        : kind_(kind), size_(size) {}
    // A range outside the file: 416 with `content-range` "bytes */<size>".
    static MediaError range_not_satisfiable(std::optional<std::uint64_t> size) noexcept {
        return MediaError(Kind::RangeNotSatisfiable, size);
    }

    Kind kind() const noexcept { return kind_; }
    std::optional<std::uint64_t> size() const noexcept { return size_; }
    int status() const noexcept;
    const char* what() const noexcept override { return "media error"; }

    // The answer: the status, the kind's headers, no body.
    http::Response into_response() const;

private:
    Kind kind_;
    std::optional<std::uint64_t> size_;
};

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The one range a `range` header asks of a file of `size` bytes: lower-case "bytes=" only, no
// list, spaces around the numbers allowed, the suffix form clamped to the file; nothing for
// anything else, and always nothing for an empty file.
std::optional<ByteRange> parse_byte_range(std::string_view text, std::uint64_t size);

// Opens the resolved file (any failure is NotFound) and answers it with `file_response`.
http::Response serve_file(const std::filesystem::path& path, std::string_view content_type,
                          std::optional<std::string_view> range);

// The whole open file (200) or the requested range (206), read while it is sent and never past
// the announced length; a range it cannot serve is 416 with the size. Takes ownership of `fd`.
// Throws MediaError.
http::Response file_response(int fd, std::string_view content_type,
                             std::optional<std::string_view> range);

} // namespace tarnwick::media
