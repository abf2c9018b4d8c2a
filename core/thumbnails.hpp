#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

// Two small square JPEG thumbnails beside every stored cover: "<hash>_1x.jpg" (64 pixels) and
// "<hash>_2x.jpg" (128 pixels). They are made off the scanning thread by
// workers that the server owns.
namespace tarnwick::core::artwork {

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

// Sets in the process environment what libvips's start would otherwise write there itself (its
// install prefix, VIPSHOME), unless the environment names it already. The server calls it at
// start-up while it has one thread: libvips then starts, on a thumbnail worker, without writing
// the environment while other threads read it (a child process's start passes it on, getenv).
void prepare_image_library();

// Makes whichever of the two thumbnails is missing. Throws ThumbnailError.
void make_thumbnails(const std::filesystem::path& image, const std::filesystem::path& artwork_dir,
                     const std::string& hash);

// make_thumbnails with its failure logged (WARN "thumbnail generation failed").
void run_thumbnail_job(const std::filesystem::path& image, const std::filesystem::path& artwork_dir,
                       const std::string& hash);

} // namespace tarnwick::core::artwork

namespace tarnwick::core::artwork::thumbnails {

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

} // namespace tarnwick::core::artwork::thumbnails

// Covers at the sizes clients ask for: the stored image scaled down, its aspect kept, to the
// asked longer side exactly, each size kept once as "<hash>_<size>.jpg" beside the stored image.
// A copy is scaled from the nearest kept step copy at or above its size when there is one (a
// smaller decode), else from the stored image. A size at or above the stored image's own is
// answered by the stored image; nothing is ever scaled up. The copies are made by the thumbnail
// queue's workers, ahead of thumbnail runs and whatever holds them, once however many requests
// ask for the same one at a time.
namespace tarnwick::core::artwork::cover_sizes {

// The steps a copy may be scaled from, smallest first: the sizes clients ask most.
inline constexpr int steps[] = {64, 128, 256, 512, 1024};
// The largest size a copy is kept at; an ask beyond it is above any stored image's own size
// (the decoding budget's side), so the stored image answers it.
inline constexpr int max_size = 16384;

// The size a copy for an asked size has (1 or more): the ask, at most `max_size`.
int size_for(std::uint64_t asked);

// "<hash>_<size>.jpg" in the store folder.
std::filesystem::path sized_path(const std::filesystem::path& artwork_dir, std::string_view hash,
                                 int size);

struct Choice {
    enum class Kind : std::uint8_t {
        Stored,  // the stored image as it is
        Sized,   // the copy at `step` pixels (the asked size), present in the store
        Pending, // not known without reading the image (`known`), or not ready in time
    };
    Kind kind = Kind::Stored;
    int step = 0;
    friend bool operator==(const Choice&, const Choice&) = default;
};

// What answers `asked` pixels of the cover from what is known without reading its image: the
// stored image's size measured since start, or the copy already in the store.
Choice known(const std::filesystem::path& artwork_dir, const std::string& hash,
             std::uint64_t asked);

// What answers `asked` pixels as far as the stored image's size measured since start tells,
// without looking at the store: Sized names the copy that answers it if it is there (for a size
// not measured, the copy of the asked size, which is only ever made below the stored image's
// size and so answers it whenever it is there), and the caller's open of that copy is the test;
// Pending when nothing is known (beyond the largest size a copy is kept at, unmeasured).
Choice tentative(const std::string& hash, std::uint64_t asked);

// The same, measuring the stored image (at `image`) and making the copy when neither is known:
// one run per hash and step, which later askers join. Waits until `deadline`; Pending when it
// passed first, or when too many copies are already waiting to be made. A stored image that
// cannot be read or decoded, or a copy that cannot be written, is answered by the stored image.
Choice obtain(const std::filesystem::path& image, const std::filesystem::path& artwork_dir,
              const std::string& hash, std::uint64_t asked,
              std::chrono::steady_clock::time_point deadline);

} // namespace tarnwick::core::artwork::cover_sizes
