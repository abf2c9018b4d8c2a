#include "media/file_answers.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/body.hpp"
#include "media/media_headers.hpp"
#include "util/text.hpp"

namespace tarnwick::media {

int MediaError::status() const noexcept {
    switch (kind_) {
    case Kind::Unauthorized:
        return 401;
    case Kind::NotFound:
        return 404;
    case Kind::Invalid:
        return 422;
    case Kind::RangeNotSatisfiable:
        return 416;
    case Kind::Conflict:
        return 409;
    case Kind::Busy:
        return 429;
    case Kind::Internal:
        return 500;
    case Kind::Forbidden:
        return 403;
    case Kind::Unavailable:
        return 503;
    }
    return 500;
}

http::Response MediaError::into_response() const {
    http::Response response(status());
    if (kind_ == Kind::RangeNotSatisfiable) {
        if (size_) {
            response.headers.add("accept-ranges", "bytes");
            response.headers.add("content-range", "bytes */" + std::to_string(*size_));
        } else {
            response.headers.add("accept-ranges", "none");
        }
    } else if (kind_ == Kind::Busy || kind_ == Kind::Unavailable) {
        response.headers.add("retry-after", "1");
    }
    return response;
}

std::optional<ByteRange> parse_byte_range(std::string_view text, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (size == 0 || !text.starts_with(prefix)) {
        return std::nullopt;
    }
    auto rest = text.substr(prefix.size());
    if (rest.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    rest = util::trim(rest);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto head = util::trim(rest.substr(0, dash));
    const auto tail = util::trim(rest.substr(dash + 1));
    if (head.empty()) {
        const auto count = range_number(tail);
        if (!count || *count == 0) {
            return std::nullopt;
        }
        return ByteRange{*count >= size ? 0 : size - *count, size - 1};
    }
    const auto first = range_number(head);
    if (!first || *first >= size) {
        return std::nullopt;
    }
    std::uint64_t last = size - 1;
    if (!tail.empty()) {
        const auto asked = range_number(tail);
        if (!asked) {
            return std::nullopt;
        }
        last = std::min(*asked, size - 1);
    }
    if (last < *first) {
        return std::nullopt;
    }
    return ByteRange{*first, last};
}

http::Response serve_file(const std::filesystem::path& path, std::string_view content_type,
                          std::optional<std::string_view> range) {
    // Not following a last-moment link, and not blocking on a FIFO swapped in after the path
    // was resolved: file_response refuses what is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        throw MediaError(MediaError::Kind::NotFound);
    }
    return file_response(fd, content_type, range);
}

http::Response file_response(int fd, std::string_view content_type,
                             std::optional<std::string_view> range) {
    // Owned from here on: the body takes it over, every failure closes it.
    auto body_fd = fd;
    struct Closer {
        int& fd;
        ~Closer() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } closer{body_fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw MediaError(MediaError::Kind::NotFound);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::optional<ByteRange> part;
    if (range) {
        part = parse_byte_range(*range, size);
        if (!part) {
            throw MediaError::range_not_satisfiable(size);
        }
    }
    const std::uint64_t first = part ? part->first : 0;
    const std::uint64_t length = part ? part->last - part->first + 1 : size;
    http::Response response(part ? 206 : 200);
    response.headers.add("content-type", std::string(content_type));
    response.headers.add("content-length", std::to_string(length));
    response.headers.add("accept-ranges", "bytes");
    response.headers.add("cache-control", std::string(media::no_store));
    if (part) {
        response.headers.add("content-range", "bytes " + std::to_string(part->first) + "-" +
                                                  std::to_string(part->last) + "/" +
                                                  std::to_string(size));
    }
    auto file = std::make_shared<http::FileBody>(fd, first, length);
    body_fd = -1;
    auto answer = http::file_response(response.status, std::move(file));
    answer.headers = std::move(response.headers);
    return answer;
}

} // namespace tarnwick::media
