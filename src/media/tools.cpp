#include "media/tools.hpp"

#include "auth/security.hpp"
#include "media/transcode_cache.hpp"
#include "util/child_process.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tarnwick::media {

namespace {

constexpr std::string_view log_target = "tarnwick_server::media::transcode";

std::size_t clamp_permits(std::uint64_t count) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(util::Semaphore::max_permits)));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The second whitespace-separated word of a line, or empty.
std::string_view second_word(std::string_view line) {
    std::size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) {
            ++i;
        }
        if (word == 1) {
            return line.substr(start, i - start);
        }
    }
    return {};
}

// Creates the folder and its missing parents; throws the errno of the failure.
void make_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        throw std::system_error(ec);
    }
}

} // namespace

MediaTools::MediaTools(std::uint64_t global_limit)
    : transcode_global_limit(global_limit), transcode_permits(clamp_permits(global_limit)) {}

std::string probe_tool(std::string_view tool, const std::filesystem::path& path,
                       std::chrono::milliseconds timeout) {
    util::RunResult result;
    try {
        result = util::run_captured(path, {"-version"}, timeout);
    } catch (const util::SpawnError& e) {
        throw util::StartError(std::string(tool) + " is required at " + path.string() + ": " + e.what());
    }
    if (result.outcome == util::RunResult::Outcome::TimedOut) {
        throw util::StartError(std::string(tool) + " check timed out: " + path.string());
    }
    if (!result.status.success()) {
        throw util::StartError(std::string(tool) + " check failed at " + path.string() + " with " +
                         result.status.to_string());
    }
    return std::move(result.stdout_text);
}

std::string decoder_identity(std::string_view version_output) {
    return auth::security::hex_digest(auth::security::sha256(version_output));
}

bool ffmpeg_has_webp(const std::filesystem::path& ffmpeg, std::chrono::milliseconds timeout) {
    util::RunResult result;
    try {
        result = util::run_captured(ffmpeg, {"-hide_banner", "-encoders"}, timeout);
    } catch (const util::SpawnError&) {
        return false;
    }
    if (result.outcome != util::RunResult::Outcome::Exited || !result.status.success()) {
        return false;
    }
    std::string_view rest = result.stdout_text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (second_word(line) == "libwebp") {
            return true;
        }
    }
    return false;
}

std::shared_ptr<MediaTools> open_tools(const config::Config& config) {
    const std::string version = probe_tool("ffmpeg", config.ffmpeg_path);
    probe_tool("ffprobe", config.ffprobe_path);
    try {
        make_folder(config.transcode_cache_dir);
    } catch (const std::system_error& e) {
        throw util::StartError("cannot create transcode cache " + config.transcode_cache_dir.string() +
                         ": " + util::os_error_text(e.code().value()));
    }
    // Working files of transcodes a crash or a kill cut short: no final name refers to them,
    // so nothing would ever delete them otherwise.
    if (const auto removed = transcode::remove_working_files(config.transcode_cache_dir)) {
        util::logging::info(log_target, "transcode cache working files removed", {{"files", removed}});
    }
    auto tools = std::make_shared<MediaTools>(config.transcode_global_limit);
    tools->ffmpeg_path = config.ffmpeg_path;
    tools->ffprobe_path = config.ffprobe_path;
    tools->transcode_cache_dir = config.transcode_cache_dir;
    tools->transcode_cache_max_bytes = config.transcode_cache_max_bytes;
    tools->transcode_per_user_limit = config.transcode_per_user_limit;
    tools->user_permits = std::make_shared<transcode::UserPermits>(config.transcode_per_user_limit);
    tools->link_roots =
        std::make_shared<const std::vector<std::filesystem::path>>(config.link_roots);
    tools->decoder_identity = decoder_identity(version);
    tools->available = true;
    return tools;
}

} // namespace tarnwick::media
