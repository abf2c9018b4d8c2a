#include "library/scan/scan_lyrics.hpp"

#include "core/hashing.hpp"
#include "core/text_encoding.hpp"
#include "storage/lyrics/lyrics_lines.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::scan {
namespace {

// Reads a sidecar whole, or nothing when it cannot be opened or read, is not a regular file or
// is larger than the limit. Links are not followed; a non-blocking open keeps a FIFO named like
// a sidecar from stalling the scan.
std::optional<std::string> read_sidecar(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= max_sidecar_bytes) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        char block[65536];
        bool failed = false;
        while (bytes.size() <= max_sidecar_bytes) {
            const std::size_t wanted = std::min(
                sizeof block, static_cast<std::size_t>(max_sidecar_bytes + 1 - bytes.size()));
            const ssize_t got = ::read(fd, block, wanted);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                failed = got < 0;
                break;
            }
            bytes.append(block, static_cast<std::size_t>(got));
        }
        if (!failed && bytes.size() <= max_sidecar_bytes) {
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

} // namespace

std::filesystem::path sidecar_path(const std::filesystem::path& audio, std::string_view extension) {
    std::filesystem::path path = audio;
    path.replace_extension(std::string(extension));
    return path;
}

void push_lyrics(std::vector<catalog::LyricsEntry>& list, std::string_view source,
                 std::string_view text) {
    std::string content = storage::lyrics::split_lines(text);
    if (util::trim(content).empty()) {
        return;
    }
    const bool known = std::any_of(list.begin(), list.end(), [&](const catalog::LyricsEntry& e) {
        return e.source == source && e.content == content;
    });
    if (known) {
        return;
    }
    catalog::LyricsEntry entry;
    entry.source = std::string(source);
    entry.synced = storage::lyrics::has_time_tags(content);
    entry.content = std::move(content);
    list.push_back(std::move(entry));
}

std::string lyrics_digest(const std::vector<catalog::LyricsEntry>& list) {
    std::string input;
    for (const auto& entry : list) {
        input += entry.source;
        input.push_back('\0');
        input += entry.lang;
        input.push_back(entry.synced ? '\x01' : '\x00');
        input += entry.content;
        input.push_back('\xFF');
    }
    return core::extract::hash_bytes(input);
}

std::vector<catalog::LyricsEntry> scan_lyrics(const std::filesystem::path& audio,
                                              const core::extract::Tag* tag, bool sidecars_beside) {
    std::vector<catalog::LyricsEntry> list;
    if (tag) {
        for (const auto kind :
             {core::extract::item_key::unsynced_lyrics, core::extract::item_key::lyrics}) {
            if (const std::string* text =
                    core::extract::text_of(core::extract::first_item(*tag, kind))) {
                push_lyrics(list, "embedded", *text);
            }
        }
    }
    const std::pair<std::string_view, std::string_view> sidecars[] = {{"lrc", "sidecar_lrc"},
                                                                      {"txt", "sidecar_text"}};
    for (const auto& [extension, source] : sidecars) {
        if (!sidecars_beside) {
            break;
        }
        if (const auto bytes = read_sidecar(sidecar_path(audio, extension))) {
            push_lyrics(list, source, core::text_encoding::decode_text(*bytes));
        }
    }
    return list;
}

} // namespace tarnwick::library::scan
