#pragma once

// The canvas store: short looping videos that owners and managers attach to tracks. Each canvas
// is one file "canvas/<hash>.<format>" in the data folder, named by the BLAKE3 of its bytes, with
// one `canvas` row; a `track_canvas` link per track that uses it. Tracks sharing a loop share
// its row and its file. Also the reads that serve canvases and music-video clips to members,
// and the periodic sweep of what no link or row names any more.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/content.hpp"
#include "util/semaphore.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::artwork {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// "mp4" when the bytes start with an MP4 "ftyp" box, "webm" for an EBML header whose DocType is
// "webm"; nothing for anything else (Matroska files other than WebM included). Whether an MP4
// holds a video track is judged from the stored file.
std::optional<std::string_view> sniff_format(std::string_view bytes);

// What ffprobe said of a stored candidate.
enum class ProbeVerdict {
    Accepted,
    NoVideo,    // no video stream
    ManyVideos, // more than one video stream: a loop has one
    TooLong,    // longer than the limit
    NoAnswer,   // failed, timed out, said too much or something unreadable
};

struct ProbeLimits {
    std::filesystem::path ffprobe;
    std::uint32_t max_duration_secs = 15;
    std::chrono::milliseconds time_limit{10000};
    std::size_t output_cap = 65536;
    // ffprobe's address space; none leaves it unlimited.
    std::optional<std::uint64_t> memory_bytes;
    // The probes that may run at once, shared by every request; none for no bound. A probe
    // waits its turn until the request's deadline (or `time_limit` without one).
    std::shared_ptr<util::Semaphore> permits;
};

// Runs ffprobe on the file with fixed arguments (no shell, standard input from /dev/null) under
// `memory_bytes`, reading at most `output_cap` bytes of its answer and killing it at
// `time_limit`.
ProbeVerdict probe_canvas(const ProbeLimits& limits, const std::filesystem::path& file);

// The verdict of ffprobe's JSON answer (`-show_entries format=duration:stream=codec_type`).
ProbeVerdict judge_probe_output(std::string_view json, std::uint32_t max_duration_secs);

// The content type of a stored canvas format ("video/mp4", "video/webm"); nothing for others.
std::optional<std::string_view> canvas_content_type(std::string_view format);
// The content type of a music-video clip by its stored format; nothing for others.
std::optional<std::string_view> clip_content_type(std::string_view format);

struct StoreSettings {
    std::filesystem::path canvas_dir;
    std::int64_t library_quota_bytes = 0;
    ProbeLimits probe;
};

struct PlacedCanvas {
    std::string hash;
    std::string format;
    std::int64_t byte_size = 0;
};

// Makes the bytes the track's canvas. NotFound unless the account owns or manages the track's
// library and the track is available; Conflict when the library takes no canvases; Invalid
// unless the bytes are an MP4 with a video track or a WebM that ffprobe reads as a video no
// longer than the limit; Conflict when the library's canvases would then pass its quota.
// The file is stored and the rows written under the hash's lock and the write lock, with the
// track's library event; a canvas the track no longer uses is then dropped when unused.
PlacedCanvas place_canvas(const storage::Database& db, const StoreSettings& settings,
                          const util::Uuid& account, const util::Uuid& track_id,
                          const util::Content& bytes, const std::optional<util::Uuid>& device,
                          Deadline deadline);

// Takes the track's canvas away (the same access rules; NotFound without one), with the track's
// library event; the canvas is then dropped when no other track uses it.
void remove_canvas(const storage::Database& db, const std::filesystem::path& canvas_dir,
                   const util::Uuid& account, const util::Uuid& track_id,
                   const std::optional<util::Uuid>& device, Deadline deadline);

struct StoredCanvas {
    std::string hash;
    std::string format;
};

// The canvas of an available track the account may see (a member of its library).
std::optional<StoredCanvas> canvas_of_track(const storage::Database& db, const util::Uuid& account,
                                            const util::Uuid& track_id);

// The format of the canvas when a track of a library the account is a member of uses it.
std::optional<std::string> canvas_format_for_member(const storage::Database& db,
                                                    const util::Uuid& account,
                                                    std::string_view hash);

// The music-video clip of an available track the account may see: its track's media source
// (library root and link rules) and the clip's path under that root and format.
struct ClipSource {
    storage::rows::TrackMediaSource track;
    std::string relative_path;
    std::string format;
};
std::optional<ClipSource> clip_of_track(const storage::Database& db, const util::Uuid& account,
                                        const util::Uuid& track_id);

// The sweep's period, and how old a file no row names must be before the sweep removes it.
inline constexpr std::chrono::hours sweep_period{24};
inline constexpr std::int64_t stray_file_age_ms = 3600000;

// The sweep loop of the serving process: a pass at once, then one every `sweep_period`.
void run_sweep(std::stop_token stop, storage::Database db, std::filesystem::path canvas_dir);

struct CanvasSweepReport {
    std::size_t rows_offered = 0; // canvas rows no link named, offered to the drop
    std::size_t files_removed = 0;
};

// One pass: every canvas row no link names goes through the drop; every regular file of the
// folder that is not a row's own file (temporary files included) and was last changed more
// than `stray_file_age_ms` before `now_ms` is removed. Links and folders stay. The stop token
// is looked at between entries.
CanvasSweepReport sweep_canvas_store(const storage::Database& db,
                                     const std::filesystem::path& canvas_dir, std::int64_t now_ms,
                                     std::stop_token stop);

} // namespace tarnwick::services::artwork
