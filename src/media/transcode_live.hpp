#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "media/transcode_command.hpp"
#include "media/transcode_state.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

// A live transcode: FFmpeg's output answered while it encodes, optionally written into the
// transcode cache at the same time.
namespace tarnwick::media {

struct MediaTools;

// Where a live transcode's output is also kept: the entry it becomes when FFmpeg ends cleanly,
// and the lock of its key, held until the entry is committed or given up.
struct LiveTee {
    std::filesystem::path final_path;
    KeyLock lock;
};

// Size of each read from FFmpeg, and how many of them may wait for a slow client: beyond that
// FFmpeg is read no faster than the client takes its output.
inline constexpr std::size_t live_chunk = 64 * 1024;
inline constexpr std::size_t live_chunks_ahead = 8;

// An answer of an announced length: the first `skip` bytes of FFmpeg's output are not sent,
// then exactly `length` bytes are, cut when FFmpeg makes more and padded with bytes the format's
// readers pass over when it makes fewer.
struct LiveLength {
    std::uint64_t skip = 0;
    std::uint64_t length = 0;
    Shaping shaping;
    // For a tee: the whole estimate, to which the entry is padded or cut.
    std::optional<std::uint64_t> entry_length;
    // How long a seek may wait for its slots (`acquire_permits`).
    std::chrono::milliseconds grace{0};
    // The answer runs to the end of the estimate (not a bounded range): should FFmpeg make
    // more than that, the audio past it is lost, which is logged.
    bool to_end = false;
};

// The pages of an Ogg continuation the answer leaves out: those before the first page with a
// time (the stream's header pages, granule 0), kept back in `held` until a whole page is read.
// A demuxer that seeks in the layout has the headers from byte 0 and reads on by the pages'
// serial number and times; header pages in the middle would be a second stream to it (FFmpeg's
// Ogg reader, and Chromium's with it, refuses one there and loses the duration).
// Answers the bytes to send from `piece` onwards, or nothing while still holding.
std::optional<std::string> drop_ogg_headers(std::string& held, std::string_view piece);

// Admits the transcode, starts FFmpeg writing to a pipe and answers 200 with its output as the
// body: without `length` chunked, with no ranges; with it, `content-length` and `accept-ranges:
// bytes` (the caller makes a 206 of it). A task owned by the service copies the output, tees it
// (a tee goes on to the end of FFmpeg's output after an answer that was cut), and kills FFmpeg
// at once when the client goes away. Throws media::MediaError Busy (no permit), Invalid (`Raw`)
// and Internal (FFmpeg cannot be started).
http::Response stream_transcode(media::MediaTools& service, const std::filesystem::path& input,
                                json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                                std::optional<std::int32_t> gain, std::uint64_t offset_ms,
                                const util::Uuid& account, std::optional<LiveTee> tee,
                                std::optional<LiveLength> length = std::nullopt);

// A stored file from `offset_ms` with its audio copied, not transcoded (`copy_args`), under the
// same admission, pump and end as a live transcode without a length: 200, chunked, no ranges,
// the target's content type, nothing cached. Throws as `stream_transcode` does.
http::Response stream_copy(media::MediaTools& service, const std::filesystem::path& input,
                           const CopyTarget& target, std::uint64_t offset_ms,
                           const util::Uuid& account);

} // namespace tarnwick::media
