#pragma once

#include "config/config.hpp"
#include "media/transcode_filling.hpp"
#include "media/transcode_permits.hpp"
#include "media/transcode_state.hpp"
#include "util/semaphore.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// FFmpeg and ffprobe as the server reaches them: discovered and probed once at boot, with the
// transcode cache folder and the transcode limits beside them.
namespace tarnwick::media {

// How long a tool has to answer "-version" at boot.
inline constexpr std::chrono::seconds probe_timeout{30};

struct MediaTools {
    MediaTools(const MediaTools&) = delete;
    MediaTools& operator=(const MediaTools&) = delete;
    explicit MediaTools(std::uint64_t global_limit);

    std::filesystem::path ffmpeg_path;
    std::filesystem::path ffprobe_path;
    std::filesystem::path transcode_cache_dir;
    std::uint64_t transcode_cache_max_bytes = 0;
    std::uint64_t transcode_global_limit = 0;
    std::uint64_t transcode_per_user_limit = 0;
    util::Semaphore transcode_permits; // the global limit, clamped to what it can count
    // Each account's semaphore of `transcode_per_user_limit` permits (see acquire_permits).
    std::shared_ptr<UserPermits> user_permits;
    std::shared_ptr<const std::vector<std::filesystem::path>> link_roots;
    std::string decoder_identity; // lower-case hex SHA-256 of `ffmpeg -version`
    // Both tools answered their version check; set before the record is shared.
    bool available = false;
    // The transcode cache's shared state: which keys a background fill is making, which keys
    // a writer holds, when each entry was last used.
    std::shared_ptr<FillingKeys> filling = FillingKeys::create();
    std::shared_ptr<KeyLocks> key_locks = KeyLocks::create();
    LastUsed last_used;
    // Transcodes in progress (live and fills), and the threads they run on.
    std::atomic<std::uint64_t> active{0};
    TranscodeTasks tasks;
};

// Runs `path -version` with no input, standard error discarded and standard output captured,
// for at most 30 seconds, and answers the output of a successful run. Throws StartError with
// "{tool} is required at {path}: {error}", "{tool} check failed at {path} with {status}" or
// "{tool} check timed out: {path}".
std::string probe_tool(std::string_view tool, const std::filesystem::path& path,
                       std::chrono::milliseconds timeout = probe_timeout);

// The decoder identity of an `ffmpeg -version` output.
std::string decoder_identity(std::string_view version_output);

// True when `ffmpeg -hide_banner -encoders` succeeds and lists the encoder "libwebp" (as the
// second word of a line). Never fails.
bool ffmpeg_has_webp(const std::filesystem::path& ffmpeg,
                     std::chrono::milliseconds timeout = probe_timeout);

// What the start-up check of both tools found: the decoder identity and the WebP answer.
struct CheckedTools {
    std::string decoder_identity;
    bool webp = false;
};

// The file in the data folder where a boot notes what its check found, for the two tool files
// and the shared libraries' loader as they were then (path, size, modification time, inode;
// the loader's variables). Every boot reads it instead of running both tools again when it was
// made for the same files: three short runs of FFmpeg, most of it the loading of its hundreds of
// libraries, cost a start more than the rest of it. A boot that checks writes it.
inline constexpr std::string_view checked_tools_file = "tools-checked";

// The two files the configuration names (looked up on PATH as a start would), as one line of
// path, size, modification time and inode each, then the loader's cache file and variables;
// nothing when either cannot be found or there is no data folder to note them in.
std::optional<std::string> tool_files(const config::Config& config);

// The note's finding when it was made for `files` (taken before this boot's check would run);
// nothing when there is no note, it cannot be read, or it names other files or other versions
// of them.
std::optional<CheckedTools> read_checked_tools(const config::Config& config,
                                               std::string_view files);

// Writes the note of what the check of `files` found (a temporary file renamed over it). Never
// fails: without a note the next command checks again.
void note_checked_tools(const config::Config& config, std::string_view files,
                        const CheckedTools& found);

// Probes ffmpeg then ffprobe (unless `checked` holds what a check of the same two files found),
// creates the transcode cache folder ("cannot create transcode cache {}: {}") and builds the
// record. Throws StartError.
std::shared_ptr<MediaTools> open_tools(const config::Config& config,
                                       const std::optional<CheckedTools>& checked = std::nullopt);

} // namespace tarnwick::media
