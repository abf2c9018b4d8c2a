#include "core/thumbnails.hpp"

#include "core/artwork.hpp"
#include "core/atomic_write.hpp"
#include "core/error.hpp"
#include "core/image_arena.hpp"
#include "core/input_file.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vips/vips8>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tarnwick::core::artwork {
namespace {

namespace fs = std::filesystem;
using vips::VImage;

constexpr std::string_view thumbnails_target = "tarnwick_core::artwork::thumbnails";
constexpr int thumbnail_sizes[] = {64, 128};

// libvips wants one initialisation per process before any use; untrusted loaders (the ones
// built on large third-party libraries) stay blocked since covers come from arbitrary files.
// Set once libvips has started; before that its per-thread state does not exist and must not be
// touched (a run that finds its thumbnails made never starts it).
std::atomic<bool> vips_started{false};

// The name libvips is started under; it guesses its install prefix from it.
constexpr const char* vips_program_name = "tarnwick";

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT(vips_program_name) != 0) {
            throw ThumbnailError("image library failed to start: " +
                                 std::string(vips_error_buffer()));
        }
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
        // One libvips worker per evaluation. A cover is a few hundred pixels square: split over
        // every core, each evaluation spends far more on its workers' fresh pixel buffers (every
        // one zeroed by the allocator, which means returning pages to the system and faulting
        // them in again) than on the pixels themselves. Covers run in parallel on the queue's
        // workers instead. The pixels come out the same, whatever the number of workers.
        vips_concurrency_set(1);
        vips_started = true;
    });
}

void check_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bands) {
    if (width == 0 || height == 0) {
        throw ThumbnailError("image decoding failed: empty image");
    }
    // The decoded image is held as RGBA whatever the file's own band count.
    if (width > thumbnail_decode_budget || height > thumbnail_decode_budget ||
        width * height * std::max<std::uint64_t>(bands, 4) > thumbnail_decode_budget) {
        throw ThumbnailError("image decoding failed: image exceeds the decoding limits (" +
                             std::to_string(width) + "x" + std::to_string(height) + ")");
    }
}

// libvips computes the pixels on workers of its own, which allocate the region buffers. A stage
// that passes its input through unchanged, put last in every pipeline evaluated here, binds each
// such worker to the image arena when it starts computing, before any buffer upstream of it is
// made; libvips' workers do nothing but this work in the server.
void* start_on_image_thread(VipsImage* out, void* a, void* b) {
    core::image_arena::bind_this_thread();
    return vips_start_one(out, a, b);
}

int pass_through(VipsRegion* out, void* sequence, void*, void*, gboolean*) {
    auto* in = static_cast<VipsRegion*>(sequence);
    const VipsRect* area = &out->valid;
    if (vips_region_prepare(in, area) != 0) {
        return -1;
    }
    return vips_region_region(out, in, area, area->left, area->top);
}

VImage on_image_threads(const VImage& in) {
    static const GQuark input_key = g_quark_from_static_string("tarnwick-image-arena-input");
    VipsImage* out = vips_image_new();
    // Any demand style keeps the input's own, so the tiles, and the pixels, are as without it.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_ANY, in.get_image(), nullptr) != 0 ||
        vips_image_generate(out, start_on_image_thread, pass_through, vips_stop_one, in.get_image(),
                            nullptr) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    // The stage reads its input for as long as it lives.
    g_object_set_qdata_full(G_OBJECT(out), input_key, g_object_ref(in.get_image()), g_object_unref);
    return VImage(out, vips::STEAL);
}

// BMP is not among libvips' loaders: decode it with stb_image into an RGBA image.
VImage decode_bmp(const std::string& bytes) {
    int width = 0;
    int height = 0;
    int channels = 0;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
        throw ThumbnailError(std::string("image decoding failed: ") + stbi_failure_reason());
    }
    check_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 4);
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
    if (!pixels) {
        throw ThumbnailError(std::string("image decoding failed: ") + stbi_failure_reason());
    }
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    VipsImage* copied =
        vips_image_new_from_memory_copy(pixels, size, width, height, 4, VIPS_FORMAT_UCHAR);
    stbi_image_free(pixels);
    if (!copied) {
        throw ThumbnailError(std::string("image decoding failed: ") + vips_error_buffer());
    }
    VImage image(copied, vips::STEAL);
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Decodes by content, whatever the stored file's extension says, into 8-bit sRGB with alpha.
VImage decode_rgba(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return decode_bmp(bytes);
    }
    VImage image;
    try {
        image = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        check_budget(static_cast<std::uint64_t>(image.width()),
                     static_cast<std::uint64_t>(image.height()),
                     static_cast<std::uint64_t>(image.bands()));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.bands() == 3) {
            image = image.bandjoin_const(std::vector<double>{255.0});
        } else if (image.bands() > 4) {
            image = image.extract_band(0, VImage::option()->set("n", 4));
        }
        if (image.format() != VIPS_FORMAT_UCHAR) {
            image = image.cast(VIPS_FORMAT_UCHAR);
        }
        // Decode fully now so that damaged data fails here, not half-way through resampling.
        return on_image_threads(image).copy_memory();
    } catch (const vips::VError& error) {
        throw ThumbnailError(std::string("image decoding failed: ") + error.what());
    }
}

std::string render_thumbnail(const VImage& rgba, int size) {
    VImage square;
    try {
        const double hscale = static_cast<double>(size) / rgba.width();
        const double vscale = static_cast<double>(size) / rgba.height();
        square =
            rgba.premultiply()
                .resize(
                    hscale,
                    VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3))
                .unpremultiply()
                .cast(VIPS_FORMAT_UCHAR);
    } catch (const vips::VError& error) {
        throw ThumbnailError(std::string("resampling failed: ") + error.what());
    }
    if (square.width() != size || square.height() != size || square.bands() != 4) {
        throw ThumbnailError("rgba_img build failed");
    }
    try {
        // Alpha is dropped, not composited: fully transparent areas come out black.
        VImage rgb = on_image_threads(square.extract_band(0, VImage::option()->set("n", 3)));
        void* buffer = nullptr;
        std::size_t length = 0;
        rgb.write_to_buffer(".jpg", &buffer, &length,
                            VImage::option()->set("Q", 75)->set("strip", true));
        std::string jpeg(static_cast<const char*>(buffer), length);
        g_free(buffer);
        return jpeg;
    } catch (const vips::VError& error) {
        throw ThumbnailError(std::string("JPEG encoding failed: ") + error.what());
    }
}

// A thumbnail counts as made when something carries its name, except an empty file: that is what
// a crash between creating and filling a file leaves, and it is made again.
bool thumbnail_present(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return false;
    }
    return !fs::is_regular_file(status) || fs::file_size(path, ec) > 0 || ec;
}

// A stored image's longer side as its header tells it, and whether decoding it fits the budget.
struct Measured {
    int longer = 0;
    bool within_budget = false;
};

Measured measure(const std::string& bytes) {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bands = 4;
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        int w = 0;
        int h = 0;
        int channels = 0;
        if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                   static_cast<int>(bytes.size()), &w, &h, &channels)) {
            throw ThumbnailError(std::string("image decoding failed: ") + stbi_failure_reason());
        }
        width = static_cast<std::uint64_t>(w);
        height = static_cast<std::uint64_t>(h);
    } else {
        try {
            // The header only: no pixel is decoded here.
            const VImage header =
                VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
            width = static_cast<std::uint64_t>(header.width());
            height = static_cast<std::uint64_t>(header.height());
            bands = static_cast<std::uint64_t>(header.bands());
        } catch (const vips::VError& error) {
            throw ThumbnailError(std::string("image decoding failed: ") + error.what());
        }
    }
    if (width == 0 || height == 0) {
        throw ThumbnailError("image decoding failed: empty image");
    }
    Measured out;
    out.longer = static_cast<int>(std::min<std::uint64_t>(std::max(width, height), INT32_MAX));
    try {
        check_budget(width, height, bands);
        out.within_budget = true;
    } catch (const ThumbnailError&) {
        out.within_budget = false;
    }
    return out;
}

// The stored image scaled down to `step` pixels on its longer side, aspect kept, as an opaque
// JPEG (transparency over black, as the thumbnails have it).
std::string render_sized(const std::string& bytes, int step) {
    try {
        VImage image;
        if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
            image = decode_bmp(bytes).thumbnail_image(
                step, VImage::option()->set("height", step)->set("size", VIPS_SIZE_DOWN));
        } else {
            // Shrinks while decoding where the format allows it (JPEG), so a large cover is never
            // held whole.
            VipsImage* out = nullptr;
            if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, step,
                                      "height", step, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
                throw vips::VError();
            }
            image = VImage(out, vips::STEAL);
        }
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.has_alpha()) {
            image = image.flatten();
        }
        if (image.format() != VIPS_FORMAT_UCHAR) {
            image = image.cast(VIPS_FORMAT_UCHAR);
        }
        void* buffer = nullptr;
        std::size_t length = 0;
        on_image_threads(image).write_to_buffer(".jpg", &buffer, &length,
                                                VImage::option()->set("Q", 80)->set("strip", true));
        std::string jpeg(static_cast<const char*>(buffer), length);
        g_free(buffer);
        return jpeg;
    } catch (const vips::VError& error) {
        throw ThumbnailError(std::string("scaling the cover failed: ") + error.what());
    }
}

std::string read_stored_image(const fs::path& image) {
    std::string bytes;
    try {
        core::InputFile file(image);
        // Nothing the writers store is larger than a folder cover may be.
        if (file.size() > max_folder_cover_bytes) {
            throw ThumbnailError("image decoding failed: the stored image exceeds the decoding "
                                 "limits (" +
                                 std::to_string(file.size()) + " bytes)");
        }
        bytes.resize(static_cast<std::size_t>(file.size()));
        bytes.resize(file.read_up_to(bytes.data(), bytes.size()));
    } catch (const core::IoError& error) {
        throw ThumbnailError(std::string("cannot read the stored image: ") + error.what());
    }
    return bytes;
}

} // namespace

fs::path thumbnail_path(const fs::path& artwork_dir, const std::string& hash, int size) {
    const char* suffix = size == 64 ? "_1x" : size == 128 ? "_2x" : "";
    return artwork_dir / (hash + suffix + ".jpg");
}

void prepare_image_library() {
    // The guess libvips's start makes, made now: it writes the environment only when the prefix
    // is missing there, and the start then finds it.
    vips_guess_prefix(vips_program_name, "VIPSHOME");
}

void make_thumbnails(const fs::path& image, const fs::path& artwork_dir, const std::string& hash) {
    bool all_present = true;
    for (int size : thumbnail_sizes) {
        all_present = all_present && thumbnail_present(thumbnail_path(artwork_dir, hash, size));
    }
    if (all_present) {
        return; // nothing to make; spare the decode
    }
    const std::string bytes = read_stored_image(image);
    // The decoded image is allocated by this thread, its pixels by libvips' workers.
    core::image_arena::bind_this_thread();
    ensure_vips();
    const VImage rgba = decode_rgba(bytes);
    for (int size : thumbnail_sizes) {
        const fs::path target = thumbnail_path(artwork_dir, hash, size);
        if (thumbnail_present(target)) {
            continue;
        }
        const std::string jpeg = render_thumbnail(rgba, size);
        try {
            atomic_file::write(target, jpeg);
        } catch (const core::IoError& error) {
            throw ThumbnailError(std::string("cannot write the thumbnail: ") + error.what());
        }
    }
}

void run_thumbnail_job(const fs::path& image, const fs::path& artwork_dir,
                       const std::string& hash) {
    try {
        make_thumbnails(image, artwork_dir, hash);
    } catch (const std::exception& error) {
        core::log::emit(core::log::Level::Warn, thumbnails_target, "thumbnail generation failed",
                        {{"error", error.what()}, {"hash", hash}});
    }
}

namespace thumbnails {
namespace {

struct Job {
    fs::path image;
    fs::path artwork_dir;
    std::string hash;
};

// One copy at one size being made, and what its run found; the askers wait on it.
struct Flight {
    bool done = false;
    int longer = 0;      // the stored image's longer side; 0 when it could not be measured
    bool usable = false; // the copy is in the store (or the stored image answers)
};

struct SizedJob {
    fs::path image;
    fs::path artwork_dir;
    std::string hash;
    int step = 0;
    std::shared_ptr<Flight> flight;
};

// The queue of thumbnail runs and of copies at a size. It starts no thread: whoever owns the
// process's threads runs work() on as many as it wants (serve's task list does), so stopping
// them is theirs too. A copy at a size has a request waiting for it: it goes before every
// thumbnail run and is not held back by a scan.
class Queue {
public:
    static Queue& instance() {
        static Queue* queue = new Queue(); // never destroyed: workers may outlive statics
        return *queue;
    }

    void submit(Job job) {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= max_queued || pending_.contains(job.hash)) {
            return; // a run for this image is already on its way, or the backlog is full
        }
        pending_.insert(job.hash);
        queue_.push_back(std::move(job));
        wake_.notify_one();
    }

    void work(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (true) {
            if (!wake_.wait(lock, stop, [this] {
                    return !sized_.empty() || (!queue_.empty() && holds_ == 0);
                })) {
                lock.unlock();
                // libvips keeps buffers per thread for the next run of the same thread (freeing
                // them after every run made each run allocate them afresh); they go with it.
                if (vips_started) {
                    vips_thread_shutdown();
                }
                return; // stop requested
            }
            if (!sized_.empty()) {
                SizedJob job = std::move(sized_.front());
                sized_.pop_front();
                lock.unlock();
                run_sized(job);
                lock.lock();
                job.flight->done = true;
                flights_.erase({job.hash, job.step});
                sized_done_.notify_all();
                continue;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_thumbnail_job(job.image, job.artwork_dir, job.hash);
            lock.lock();
            if (queue_.empty() && pending_.size() == 1) {
                // The last run of a batch: its pages go back before anyone is told it is done.
                lock.unlock();
                core::image_arena::release_pages();
                lock.lock();
            }
            pending_.erase(job.hash);
            if (pending_.empty()) {
                done_.notify_all();
            }
        }
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_.empty(); });
    }

    void hold() {
        std::lock_guard lock(mutex_);
        ++holds_;
    }

    void release() {
        std::lock_guard lock(mutex_);
        if (--holds_ == 0) {
            wake_.notify_all();
        }
    }

    // The longer side of the stored image measured since start (0: it does not decode).
    std::optional<int> measured(const std::string& hash) {
        std::lock_guard lock(mutex_);
        const auto found = measured_.find(hash);
        return found == measured_.end() ? std::nullopt : std::optional<int>(found->second);
    }

    // Joins the run making the copy, or queues one; waits for it until the deadline. Nothing
    // when the deadline came first or the queue of copies is full.
    std::optional<Flight> sized(const fs::path& image, const fs::path& artwork_dir,
                                const std::string& hash, int step,
                                std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        auto& flight = flights_[{hash, step}];
        if (!flight) {
            if (sized_.size() >= max_sized_queued) {
                flights_.erase({hash, step});
                return std::nullopt;
            }
            flight = std::make_shared<Flight>();
            sized_.push_back(SizedJob{image, artwork_dir, hash, step, flight});
            wake_.notify_one();
        }
        const std::shared_ptr<Flight> mine = flight;
        if (!sized_done_.wait_until(lock, deadline, [&] { return mine->done; })) {
            return std::nullopt;
        }
        return *mine;
    }

private:
    static constexpr std::size_t max_queued = 100000;
    // Each waits for a request; beyond this many the requests are answered busy at once.
    static constexpr std::size_t max_sized_queued = 256;
    // The sizes of stored images, so later asks need no read; forgotten all at once when full.
    static constexpr std::size_t max_measured = 65536;

    void remember(const std::string& hash, int longer) {
        std::lock_guard lock(mutex_);
        if (measured_.size() >= max_measured) {
            measured_.clear();
        }
        measured_[hash] = longer;
    }

    // Measures the stored image and, when the step is below its longer side, makes the copy.
    void run_sized(const SizedJob& job) {
        Flight& result = *job.flight; // only this run writes it before `done`
        try {
            const std::string bytes = read_stored_image(job.image);
            core::image_arena::bind_this_thread();
            ensure_vips();
            Measured size;
            try {
                size = measure(bytes);
            } catch (const ThumbnailError& error) {
                // Nothing scales a cover that does not decode: the stored image answers.
                remember(job.hash, 0);
                throw;
            }
            remember(job.hash, size.longer);
            result.longer = size.longer;
            const fs::path target = cover_sizes::sized_path(job.artwork_dir, job.hash, job.step);
            if (job.step >= size.longer || thumbnail_present(target)) {
                result.usable = true;
                return;
            }
            if (!size.within_budget) {
                remember(job.hash, 0);
                result.longer = 0;
                throw ThumbnailError("image decoding failed: image exceeds the decoding limits");
            }
            // The nearest kept step copy above the size decodes faster than a large original;
            // it is only ever below the stored image's size, so it holds all that is needed.
            std::string source;
            for (const int step : cover_sizes::steps) {
                if (step > job.step && step < size.longer) {
                    const fs::path kept = cover_sizes::sized_path(job.artwork_dir, job.hash, step);
                    if (thumbnail_present(kept)) {
                        try {
                            source = read_stored_image(kept);
                        } catch (const std::exception&) {
                            source.clear(); // the stored image serves instead
                        }
                        break;
                    }
                }
            }
            std::string jpeg;
            if (!source.empty()) {
                try {
                    jpeg = render_sized(source, job.step);
                } catch (const std::exception&) {
                    jpeg.clear(); // a damaged copy: the stored image serves instead
                }
            }
            if (jpeg.empty()) {
                jpeg = render_sized(bytes, job.step);
            }
            try {
                atomic_file::write(target, jpeg);
            } catch (const core::IoError& error) {
                throw ThumbnailError(std::string("cannot write the cover: ") + error.what());
            }
            result.usable = true;
            core::log::emit(core::log::Level::Debug, thumbnails_target, "cover size made",
                            {{"hash", job.hash}, {"size", std::to_string(job.step)}});
        } catch (const std::exception& error) {
            core::log::emit(
                core::log::Level::Warn, thumbnails_target, "cover size failed",
                {{"error", error.what()}, {"hash", job.hash}, {"size", std::to_string(job.step)}});
        }
        std::unique_lock lock(mutex_);
        if (sized_.empty() && queue_.empty() && pending_.empty()) {
            lock.unlock();
            core::image_arena::release_pages();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    std::condition_variable sized_done_;
    std::deque<Job> queue_;
    std::unordered_set<std::string> pending_;
    std::size_t holds_ = 0;
    std::deque<SizedJob> sized_;
    std::map<std::pair<std::string, int>, std::shared_ptr<Flight>> flights_;
    std::unordered_map<std::string, int> measured_;
};

} // namespace

void schedule(const fs::path& image, const fs::path& artwork_dir, const std::string& hash) {
    try {
        Queue::instance().submit(Job{image, artwork_dir, hash});
    } catch (const std::exception&) {
        // No memory for the job: the store itself succeeded; the next store of this image retries.
    }
}

void work(std::stop_token stop) {
    Queue::instance().work(std::move(stop));
}

void wait_idle() {
    Queue::instance().wait_idle();
}

Hold::Hold() {
    Queue::instance().hold();
}

Hold::~Hold() {
    Queue::instance().release();
}

} // namespace thumbnails

namespace cover_sizes {
namespace {

// What answers `asked` pixels of an image whose longer side is `longer` (0: not decodable).
Choice decide(int longer, std::uint64_t asked) {
    if (longer <= 0 || asked >= static_cast<std::uint64_t>(longer)) {
        return {};
    }
    return {Choice::Kind::Sized, size_for(asked)};
}

} // namespace

int size_for(std::uint64_t asked) {
    return static_cast<int>(std::clamp<std::uint64_t>(asked, 1, max_size));
}

fs::path sized_path(const fs::path& artwork_dir, std::string_view hash, int size) {
    return artwork_dir / (std::string(hash) + "_" + std::to_string(size) + ".jpg");
}

Choice known(const fs::path& artwork_dir, const std::string& hash, std::uint64_t asked) {
    if (const auto longer = thumbnails::Queue::instance().measured(hash)) {
        const Choice choice = decide(*longer, asked);
        // Measured for another size, or still being made.
        if (choice.kind == Choice::Kind::Sized &&
            !thumbnail_present(sized_path(artwork_dir, hash, choice.step))) {
            return {Choice::Kind::Pending, 0};
        }
        return choice;
    }
    // A copy is only ever made below the stored image's size, so one that is there answers its
    // size. Beyond the largest kept size the stored image's size decides.
    if (asked <= static_cast<std::uint64_t>(max_size)) {
        const int size = size_for(asked);
        if (thumbnail_present(sized_path(artwork_dir, hash, size))) {
            return {Choice::Kind::Sized, size};
        }
    }
    return {Choice::Kind::Pending, 0};
}

Choice tentative(const std::string& hash, std::uint64_t asked) {
    if (const auto longer = thumbnails::Queue::instance().measured(hash)) {
        return decide(*longer, asked);
    }
    if (asked <= static_cast<std::uint64_t>(max_size)) {
        return {Choice::Kind::Sized, size_for(asked)};
    }
    return {Choice::Kind::Pending, 0};
}

Choice obtain(const fs::path& image, const fs::path& artwork_dir, const std::string& hash,
              std::uint64_t asked, std::chrono::steady_clock::time_point deadline) {
    const Choice now = known(artwork_dir, hash, asked);
    if (now.kind != Choice::Kind::Pending) {
        return now;
    }
    std::optional<thumbnails::Flight> flight;
    try {
        flight = thumbnails::Queue::instance().sized(image, artwork_dir, hash, size_for(asked),
                                                     deadline);
    } catch (const std::bad_alloc&) {
        return {Choice::Kind::Pending, 0};
    }
    if (!flight) {
        return {Choice::Kind::Pending, 0};
    }
    const Choice choice = decide(flight->longer, asked);
    // The copy could not be made or written: the stored image answers for now.
    return flight->usable ? choice : Choice{};
}

} // namespace cover_sizes
} // namespace tarnwick::core::artwork
