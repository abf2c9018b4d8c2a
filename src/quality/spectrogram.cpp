#include "quality/spectrogram.hpp"

#include "auth/security.hpp"
#include "util/child_process.hpp"

#include <algorithm>

namespace tarnwick::quality {

namespace {

// How often a running drawing looks at serve's stop.
constexpr std::chrono::milliseconds kStopPoll{100};

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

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
    return "\"" + auth::security::hex_digest(auth::security::sha256(text)).substr(0, 32) + "\"";
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    std::size_t start = 0;
    while (start <= if_none_match.size()) {
        const std::size_t end = std::min(if_none_match.find(',', start), if_none_match.size());
        std::string_view piece = trim(if_none_match.substr(start, end - start));
        while (piece.starts_with("W/")) {
            piece.remove_prefix(2);
        }
        if (piece == etag) {
            return true;
        }
        start = end + 1;
    }
    return false;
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
    return Picture{(*child)->output(), webp ? "image/webp" : "image/jpeg"};
}

} // namespace tarnwick::quality
