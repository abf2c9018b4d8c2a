#include "quality/spectrogram.hpp"

#include "auth/security.hpp"
#include "http/etag_match.hpp"
#include "util/child_process.hpp"

#include <algorithm>

namespace tarnwick::quality {

namespace {

// How often a running drawing looks at serve's stop.
constexpr std::chrono::milliseconds kStopPoll{100};

} // namespace

std::vector<std::string> spectrogram_arguments(const std::filesystem::path& file, bool webp) {
    std::vector<std::string> args = {"-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-threads",
                                     "1",
                                     "-protocol_whitelist",
                                     "file",
                                     "-i",
                                     file.string(),
                                     "-filter_complex",
                                     std::string(kSpectrogramFilter),
                                     "-frames:v",
                                     "1"};
    if (webp) {
        args.insert(args.end(), {"-c:v", "libwebp", "-quality", "70", "-f", "webp", "pipe:1"});
    } else {
        args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "4", "-f", "image2pipe", "pipe:1"});
    }
    return args;
}

std::string spectrogram_etag(std::string_view full_hash, bool webp) {
    std::string text(full_hash);
    text += '|';
    text += kSpectrogramFilter;
    text += webp ? "|true" : "|false";
    return "\"" + auth::hex_digest(auth::sha256(text)).substr(0, 32) + "\"";
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    return http::etag_listed(if_none_match, etag, {.weak_matches = true, .star_matches = false});
}

void repair_webp_size(std::string& bytes) {
    const auto at = [&](std::size_t offset) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 3])) << 24;
    };
    if (bytes.size() < 20 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WEBP") != 0 ||
        at(4) != 0) {
        return;
    }
    // Each chunk: a four-letter name, its size, its bytes and a pad byte to an even length.
    std::size_t end = 12;
    while (end + 8 <= bytes.size()) {
        const std::uint64_t next = std::uint64_t{end} + 8 + at(end + 4);
        if (next > bytes.size()) {
            break;
        }
        end = static_cast<std::size_t>(next + (next % 2));
    }
    end = std::min(end, bytes.size());
    if (end == 12) {
        return;
    }
    bytes.resize(end);
    const auto size = static_cast<std::uint32_t>(end - 8);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
}

std::optional<Picture> render_spectrogram(const std::filesystem::path& ffmpeg,
                                          const std::filesystem::path& file, bool webp,
                                          std::chrono::milliseconds time_limit,
                                          const DrawingBounds& bounds) {
    using Clock = std::chrono::steady_clock;
    std::optional<util::OwnedChild> child;
    try {
        child.emplace(util::ChildProcess::spawn(ffmpeg, spectrogram_arguments(file, webp),
                                                util::Output::Capture,
                                                util::SpawnLimits{bounds.memory_bytes}));
    } catch (const util::SpawnError&) {
        return std::nullopt;
    }
    auto deadline = Clock::now() + time_limit;
    if (bounds.deadline) {
        deadline = std::min(deadline, *bounds.deadline);
    }
    std::optional<util::ExitStatus> status;
    while (!status) {
        if (Clock::now() >= deadline || (bounds.stopped && bounds.stopped())) {
            return std::nullopt; // the handle kills and reaps FFmpeg
        }
        status = (*child)->wait_until(std::min(deadline, Clock::now() + kStopPoll));
    }
    if (!status->success() || (*child)->output().empty()) {
        return std::nullopt;
    }
    Picture picture{(*child)->output(), webp ? "image/webp" : "image/jpeg"};
    if (webp) {
        repair_webp_size(picture.bytes);
    }
    return picture;
}

} // namespace tarnwick::quality
