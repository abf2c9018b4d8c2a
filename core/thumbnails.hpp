#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>

// Two small square JPEG thumbnails beside every stored cover: "<hash>_1x.jpg" (64 pixels) and
// "<hash>_2x.jpg" (128 pixels). They are made off the scanning thread by
// workers that the server owns.
namespace tarnwick::artwork {

// A failed thumbnail run; the message carries the chain of causes.
class ThumbnailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decoding refuses images whose pixels, held as RGBA (width x height x 4 bytes), would pass this
// budget (a 4096 x 4096 cover fits), so a few workers together stay within some hundred MiB.
inline constexpr std::uint64_t thumbnail_decode_budget = 64ull * 1024 * 1024;

std::filesystem::path thumbnail_path(const std::filesystem::path& artwork_dir,
                                     const std::string& hash, int size);

// Makes whichever of the two thumbnails is missing. Throws ThumbnailError.
void make_thumbnails(const std::filesystem::path& image, const std::filesystem::path& artwork_dir,
                     const std::string& hash);

// make_thumbnails with its failure logged (WARN "thumbnail generation failed").
void run_thumbnail_job(const std::filesystem::path& image, const std::filesystem::path& artwork_dir,
                       const std::string& hash);

} // namespace tarnwick::artwork

namespace tarnwick::artwork::thumbnails {

// Queues a thumbnail run without waiting for it. A run already queued or running for the same
// hash covers this request too. The library starts no thread: runs wait until some thread runs
// work().
void schedule(const std::filesystem::path& image, const std::filesystem::path& artwork_dir,
              const std::string& hash);

// Runs queued thumbnail runs, one at a time, until `stop` is requested (the run in progress is
// finished first). The owner of the thread decides how many workers there are.
void work(std::stop_token stop);

// Blocks until no run is queued or running (tests).
void wait_idle();

// While any Hold lives, queued runs wait (a run already started finishes). A library scan holds
// them: it stores every cover of the library, and their thumbnails, which nothing reads while the
// scan runs, would otherwise take cores from it; they are made once it ends.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

} // namespace tarnwick::artwork::thumbnails
