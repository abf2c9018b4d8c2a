#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/transcode_command.hpp"
#include "util/child_process.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

// The transcode cache's entries: how they are committed, filled in the background or while a
// request waits, pruned to the size bound, and cleared of a crash's working files at boot.
namespace tarnwick::media {

struct MediaTools;

using TranscodeService = MediaTools;

// How waiting for a child ended.
struct ChildEnd {
    enum class Kind { Exited, Deadline, Stopped } kind = Kind::Exited;
    util::ExitStatus status; // when Exited
};

// Waits for the child's exit until the deadline or until `stop_fd` becomes readable (the server
// stops); the child keeps running in the latter two cases.
ChildEnd wait_for_exit(util::ChildProcess& child, std::chrono::steady_clock::time_point deadline,
                       int stop_fd);

// Makes a fully written working file the entry `final_path`: its bytes reach the disk first, so
// that a final name never denotes a partial file, even after a crash. Throws
// std::filesystem::filesystem_error; the working file then stays for the caller to delete.
void commit_entry(const std::filesystem::path& working, const std::filesystem::path& final_path);

// Stores now as the entry's last use (answered from the cache, or just committed).
void record_use(TranscodeService& service, const std::filesystem::path& final_path);

// Deletes complete entries, least recently used first (the modification time standing in for an
// entry not used since start), until the folder holds no more than the bound. Working files,
// folders and links are neither counted nor deleted.
void prune_cache(TranscodeService& service);

// Deletes the working files a crash or a kill left in the cache folder; answers their number.
std::size_t remove_working_files(const std::filesystem::path& cache_dir);

// The length an entry of answers of an estimated length is padded or cut to (the estimate),
// with the format's padding.
struct EntryFit {
    json::TranscodeFormat format = json::TranscodeFormat::Mp3;
    std::uint64_t length = 0;
};
// Pads the open file of `size` bytes to `fit.length` (`padding_lead`, then zeros) or cuts it
// there; false with errno on a failed write.
bool fit_entry_file(int fd, std::uint64_t size, const EntryFit& fit);

// Runs `command` (without its output) writing a working file, for at most `deadline` from the
// spawn, and commits it as `final_path`. Answers the entry opened for reading (its descriptor;
// an entry another writer committed meanwhile wins), or nothing when the fill failed.
std::optional<int> fill_cache(TranscodeService& service, Command command,
                              const std::filesystem::path& final_path,
                              std::chrono::milliseconds deadline,
                              const std::filesystem::path& input,
                              std::optional<EntryFit> fit = std::nullopt);

// Starts a detached fill of the whole track when none runs for `key` and two global permits are
// free (it keeps one of them and takes no account permit); otherwise does nothing. With `fit`
// the entry is fitted to the estimate before it is committed.

void spawn_cache_fill(TranscodeService& service, const std::filesystem::path& input,
                      json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                      std::optional<std::int32_t> gain, std::string_view key,
                      const std::filesystem::path& final_path, std::chrono::milliseconds deadline,
                      std::optional<EntryFit> fit = std::nullopt);

// Waits for the key, then answers the entry, filling it first when absent (under a global and
// an account permit; the fill runs to its end even when its request is gone). Nothing when the
// fill failed. Throws media::MediaError Busy (no permit), Invalid (`Raw`), Internal (stopping).
std::optional<int> fill_and_wait(TranscodeService& service, const util::Uuid& account,
                                 const std::filesystem::path& input, json::TranscodeFormat format,
                                 std::uint32_t bitrate_kbps, std::optional<std::int32_t> gain,
                                 std::uint64_t offset_ms, std::string_view key,
                                 const std::filesystem::path& final_path,
                                 std::chrono::milliseconds deadline, Shaping shaping = {});

// Opens a cache entry for reading; nothing when it is absent or cannot be opened.
std::optional<int> open_entry(const std::filesystem::path& final_path);

} // namespace tarnwick::media
