#include "core/artwork.hpp"
#include "core/hashing.hpp"
#include "core/image_arena.hpp"
#include "core/log.hpp"
#include "core/thumbnails.hpp"

#include "support.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <vips/vips8>
#include <zlib.h>
#ifdef TARNWICK_SERVER_LINKS_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

using namespace tarnwick;
using core::artwork::ArtworkSource;
using core::artwork::Picture;
namespace fs = std::filesystem;

namespace {

std::mutex captured_mutex;
std::vector<std::string> captured;

void capture_sink(const core::log::Event& event) {
    std::string line(event.message);
    for (const auto& [name, value] : event.fields) {
        line += " " + name + "=" + value;
    }
    std::lock_guard lock(captured_mutex);
    captured.push_back(line);
}

std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

Picture picture(int type, std::string data, std::optional<std::string> mime = std::nullopt) {
    Picture p;
    p.picture_type = type;
    if (mime) {
        p.mime = core::artwork::classify_mime(*mime);
    }
    p.data = to_bytes(data);
    return p;
}

// Loader and size as libvips reads the file: "jpegload 64x64x3".
std::string probe(const fs::path& image) {
    VIPS_INIT("test_core");
    try {
        const auto loaded = vips::VImage::new_from_file(image.c_str());
        return std::string(loaded.get_string("vips-loader")) + " " +
               std::to_string(loaded.width()) + "x" + std::to_string(loaded.height()) + "x" +
               std::to_string(loaded.bands());
    } catch (const vips::VError& error) {
        return error.what();
    }
}

double mean_of(const fs::path& image) {
    VIPS_INIT("test_core");
    return vips::VImage::new_from_file(image.c_str()).avg();
}

// A PNG made in-process: a grey ramp (or a fully transparent square).
std::string png_bytes(int width, int height, bool transparent = false) {
    VIPS_INIT("test_core");
    vips::VImage image = vips::VImage::xyz(width, height).extract_band(0).cast(VIPS_FORMAT_UCHAR);
    image = image.bandjoin(image).bandjoin(image).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (transparent) {
        // Bright colours under zero alpha: only a premultiplied resample turns them black.
        image = (image + 200)
                    .cast(VIPS_FORMAT_UCHAR)
                    .bandjoin(vips::VImage::black(width, height).cast(VIPS_FORMAT_UCHAR));
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    image.write_to_buffer(".png", &buffer, &length);
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

class Artwork : public ::testing::Test {
protected:
    void SetUp() override {
        core::log::set_sink(capture_sink);
        std::lock_guard lock(captured_mutex);
        captured.clear();
    }
    void TearDown() override {
        core::artwork::thumbnails::wait_idle();
        core::log::set_sink(nullptr);
    }
    // The library starts no threads; the server runs its workers, and so does each test.
    std::jthread thumbnail_worker{
        [](std::stop_token stop) { core::artwork::thumbnails::work(stop); }};
    std::string make_image(const std::string& name, const std::string& filter) {
        const fs::path path = dir / "src" / name;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(test::run("ffmpeg -v error -f lavfi -i " + filter + " -frames:v 1 -y " +
                              test::quote(path)));
        return test::read_file(path);
    }
    test::TempDir dir;
    fs::path art() const { return dir / "artwork"; }
};

} // namespace

TEST_F(Artwork, EmbeddedChoiceAndFormatSniffing) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0 fake jpeg";
    const std::vector<Picture> pictures{picture(4, "back"), picture(3, ""),
                                        picture(3, jpeg, "image/png")};
    const auto stored = core::artwork::write_embedded_artwork(pictures, art());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->hash, core::extract::hash_bytes(jpeg));
    EXPECT_EQ(stored->format, "jpg"); // bytes win over the declared type
    EXPECT_EQ(stored->source, ArtworkSource::EmbeddedPicture);
    EXPECT_EQ(stored->byte_size, jpeg.size());
    EXPECT_EQ(test::read_file(art() / (stored->hash + ".jpg")), jpeg);

    const auto back =
        core::artwork::write_embedded_artwork({picture(4, "back"), picture(8, "x")}, art());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hash, core::extract::hash_bytes("back"));
    EXPECT_EQ(back->format, "bin");
    EXPECT_FALSE(core::artwork::write_embedded_artwork({picture(3, "")}, art()));
    EXPECT_FALSE(core::artwork::write_embedded_artwork({}, art()));
}

TEST_F(Artwork, FormatFromMimeWhenBytesAreUnknown) {
    const auto format = [](std::string data, std::optional<std::string> mime) {
        return core::artwork::embedded_format(
            to_bytes(data),
            mime ? std::optional(core::artwork::classify_mime(*mime)) : std::nullopt);
    };
    EXPECT_EQ(format("\xFF\xD8", "image/jpeg"), "jpg");
    EXPECT_EQ(format("\x89PNG\r\n\x1A\n", std::nullopt), "png");
    EXPECT_EQ(format(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), std::nullopt), "webp");
    EXPECT_EQ(format("????", "IMAGE/WEBP"), "webp");
    EXPECT_EQ(format("????", "image/webp; q=1"), "bin");
    EXPECT_EQ(format("????", std::nullopt), "bin");
    EXPECT_EQ(format("????", "image/gif"), "gif");
    EXPECT_EQ(format("????", "image/tiff"), "tiff");
}

TEST_F(Artwork, FolderCoverCandidatesInOrder) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> chosen;
        std::string format;
    };
    const Case cases[] = {
        {{"Cover.JPG", "folder.png"}, "Cover.JPG", "jpg"},
        {{"cover.jpeg"}, "cover.jpeg", "jpg"},
        {{"cover.gif", "Folder.jpg"}, "cover.gif", "gif"},
        {{"Folder.PNG", "front.jpg"}, "Folder.PNG", "png"},
        {{"cover.front.jpg", ".jpg", "notes.txt"}, std::nullopt, ""},
        {{"albumart.JPG:empty"}, std::nullopt, ""},
        {{"cover.jpg/"}, std::nullopt, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path album = dir / ("album" + std::to_string(n++));
        test::write_file(album / "track.flac", "audio");
        for (const auto& name : c.files) {
            if (name.ends_with("/")) {
                fs::create_directories(album / name.substr(0, name.size() - 1));
            } else if (name.ends_with(":empty")) {
                test::write_file(album / name.substr(0, name.size() - 6), "");
            } else {
                test::write_file(album / name, "image bytes of " + name);
            }
        }
        const auto stored = core::artwork::find_folder_cover(album / "track.flac", art());
        ASSERT_EQ(stored.has_value(), c.chosen.has_value()) << n;
        if (stored) {
            EXPECT_EQ(stored->hash, core::extract::hash_bytes("image bytes of " + *c.chosen));
            EXPECT_EQ(stored->format, c.format);
            EXPECT_EQ(stored->source, ArtworkSource::FolderCover);
            EXPECT_TRUE(fs::exists(art() / (stored->hash + "." + c.format)));
        }
    }
    EXPECT_FALSE(core::artwork::find_folder_cover("track.flac", art()));
    EXPECT_FALSE(core::artwork::find_folder_cover(dir / "missing" / "t.flac", art()));
}

TEST_F(Artwork, CaseTwinsResolveTheSameWayEveryTime) {
    const fs::path album = dir / "album";
    test::write_file(album / "cover.JPG", "upper");
    test::write_file(album / "cover.jpg", "lower");
    const auto stored = core::artwork::find_folder_cover(album / "t.mp3", art());
    ASSERT_TRUE(stored);
    // Sorted listing: "cover.jpg" sorts after "cover.JPG" and so wins.
    EXPECT_EQ(stored->hash, core::extract::hash_bytes("lower"));
}

TEST_F(Artwork, StoreFailureIsLoggedAndGivesNothing) {
    const fs::path blocked = dir / "not-a-folder";
    test::write_file(blocked, "file in the way");
    EXPECT_FALSE(core::artwork::write_folder_cover("bytes", std::string_view("png"), blocked));
    std::lock_guard lock(captured_mutex);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_TRUE(captured[0].starts_with("failed to write folder cover path=")) << captured[0];
}

TEST_F(Artwork, ThumbnailsAreSquareJpegsOfBothSizes) {
    const std::string png = png_bytes(1000, 1000);
    const auto stored = core::artwork::write_folder_cover(png, std::string_view("png"), art());
    ASSERT_TRUE(stored);
    core::artwork::thumbnails::wait_idle();
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 64)), "jpegload 64x64x3");
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 128)), "jpegload 128x128x3");
    EXPECT_EQ(core::artwork::thumbnail_path(art(), stored->hash, 64).filename().string(),
              stored->hash + "_1x.jpg");
}

// A held queue starts no run, whatever waits in it, and makes everything once the last hold
// goes.
TEST_F(Artwork, HeldThumbnailsAreMadeWhenTheLastHoldGoes) {
    std::optional<core::artwork::StoredArtwork> stored;
    {
        const core::artwork::thumbnails::Hold scan;
        {
            const core::artwork::thumbnails::Hold other_scan;
            stored = core::artwork::write_folder_cover(png_bytes(300, 300), std::string_view("png"),
                                                       art());
            ASSERT_TRUE(stored);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(fs::exists(core::artwork::thumbnail_path(art(), stored->hash, 64)));
        EXPECT_FALSE(fs::exists(core::artwork::thumbnail_path(art(), stored->hash, 128)));
    }
    core::artwork::thumbnails::wait_idle();
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 64)), "jpegload 64x64x3");
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 128)), "jpegload 128x128x3");
}

#ifdef TARNWICK_SERVER_LINKS_JEMALLOC
namespace {

template <typename T>
T arena_statistic(unsigned arena, const std::string& name) {
    std::uint64_t epoch = 1;
    std::size_t size = sizeof(epoch);
    EXPECT_EQ(mallctl("epoch", &epoch, &size, &epoch, sizeof(epoch)), 0);
    T value{};
    size = sizeof(value);
    const std::string path = "stats.arenas." + std::to_string(arena) + "." + name;
    EXPECT_EQ(mallctl(path.c_str(), &value, &size, nullptr, 0), 0) << path;
    return value;
}

} // namespace

// Thumbnail work allocates from the image arena: the thread that makes a cover's thumbnails and
// libvips' worker that computes its pixels are both bound to it, the thumbnails come out as
// always, and once the queue has nothing left the pages its runs freed go back to the system.
TEST_F(Artwork, ThumbnailWorkAllocatesFromTheImageArenaAndGivesItsPagesBackWhenIdle) {
    const fs::path image = dir / "src" / "cover.png";
    test::write_file(image, png_bytes(1000, 1000));
    std::optional<unsigned> maker_arena;
    unsigned bound_threads = 0;
    std::thread maker([&] {
        core::artwork::make_thumbnails(image, art(), "direct");
        unsigned arena = 0;
        std::size_t size = sizeof(arena);
        if (mallctl("thread.arena", &arena, &size, nullptr, 0) == 0) {
            maker_arena = arena;
        }
        bound_threads = arena_statistic<unsigned>(arena, "nthreads");
    });
    maker.join();
    const auto arena = core::image_arena::index();
    ASSERT_TRUE(arena);
    EXPECT_EQ(maker_arena, arena);
    EXPECT_GE(bound_threads, 2u); // the maker and libvips' worker
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), "direct", 64)), "jpegload 64x64x3");
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), "direct", 128)), "jpegload 128x128x3");

    const auto stored =
        core::artwork::write_folder_cover(png_bytes(900, 900), std::string_view("png"), art());
    ASSERT_TRUE(stored);
    core::artwork::thumbnails::wait_idle();
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 128)), "jpegload 128x128x3");
    EXPECT_EQ(arena_statistic<std::size_t>(*arena, "pdirty"), 0u);
}
#endif

TEST_F(Artwork, SmallWideCoverIsStretchedAndContentDecidesFormat) {
    // A 50x20 GIF stored under the unknown format "bin": decoded from its bytes.
    const std::string gif = make_image("small.gif", "color=c=green:s=50x20");
    const auto stored = core::artwork::write_embedded_artwork({picture(3, gif)}, art());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->format, "bin");
    core::artwork::thumbnails::wait_idle();
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 64)), "jpegload 64x64x3");
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), stored->hash, 128)), "jpegload 128x128x3");
}

// The image library's first start writes the process environment unless it was prepared; on a
// thumbnail worker, while request workers start FFmpeg (which passes the environment on), that is
// a data race. Prepared, a first thumbnail leaves the environment as it was. (In a process of
// its own, where the library has not started and the environment does not name its prefix.)
TEST_F(Artwork, AFirstThumbnailLeavesAPreparedEnvironmentAlone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made without the library, which must not have started when the thumbnail is asked for.
    make_image("first.png", "color=c=red:s=40x30");
    const fs::path image = dir / "src" / "first.png";
    const auto first_thumbnail = [&] {
        ::unsetenv("VIPSHOME");
        core::artwork::prepare_image_library();
        char** const table = environ;
        std::vector<char*> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            entries.push_back(*entry);
        }
        core::artwork::make_thumbnails(image, art(), "first");
        bool same =
            environ == table && fs::exists(core::artwork::thumbnail_path(art(), "first", 64));
        for (std::size_t i = 0; same && i < entries.size(); ++i) {
            same = environ[i] == entries[i];
        }
        std::_Exit(same && environ[entries.size()] == nullptr ? 0 : 1);
    };
    EXPECT_EXIT(first_thumbnail(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Artwork, BmpAndTransparencyAndMissingSizesOnly) {
    const std::string bmp = make_image("c.bmp", "color=c=white:s=40x30");
    fs::create_directories(art());
    const std::string hash = core::extract::hash_bytes(bmp);
    test::write_file(art() / (hash + ".bmp"), bmp);
    test::write_file(core::artwork::thumbnail_path(art(), hash, 64), "keep me");
    core::artwork::make_thumbnails(art() / (hash + ".bmp"), art(), hash);
    EXPECT_EQ(test::read_file(core::artwork::thumbnail_path(art(), hash, 64)), "keep me");
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), hash, 128)), "jpegload 128x128x3");

    // Fully transparent PNG: the thumbnail comes out black, not white.
    const std::string clear = png_bytes(20, 20, true);
    const std::string clear_hash = core::extract::hash_bytes(clear);
    test::write_file(art() / (clear_hash + ".png"), clear);
    core::artwork::make_thumbnails(art() / (clear_hash + ".png"), art(), clear_hash);
    const fs::path thumb = core::artwork::thumbnail_path(art(), clear_hash, 64);
    EXPECT_LT(mean_of(thumb), 8.0);
    EXPECT_EQ(probe(thumb), "jpegload 64x64x3");
}

// An empty thumbnail is what a crash between creating and filling a file leaves: made again.
TEST_F(Artwork, EmptyThumbnailLeftByACrashIsMadeAgain) {
    const std::string png = png_bytes(30, 30);
    const std::string hash = core::extract::hash_bytes(png);
    fs::create_directories(art());
    test::write_file(art() / (hash + ".png"), png);
    test::write_file(core::artwork::thumbnail_path(art(), hash, 64), "");
    core::artwork::make_thumbnails(art() / (hash + ".png"), art(), hash);
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), hash, 64)), "jpegload 64x64x3");
    EXPECT_EQ(probe(core::artwork::thumbnail_path(art(), hash, 128)), "jpegload 128x128x3");
}

TEST_F(Artwork, NotAnImageIsLoggedAndWritesNothing) {
    const auto stored = core::artwork::write_folder_cover("definitely not an image",
                                                          std::string_view("jpg"), art());
    ASSERT_TRUE(stored);
    core::artwork::thumbnails::wait_idle();
    EXPECT_FALSE(fs::exists(core::artwork::thumbnail_path(art(), stored->hash, 64)));
    EXPECT_FALSE(fs::exists(core::artwork::thumbnail_path(art(), stored->hash, 128)));
    std::lock_guard lock(captured_mutex);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_TRUE(captured[0].starts_with("thumbnail generation failed error="));
    EXPECT_NE(captured[0].find("hash=" + stored->hash), std::string::npos);
}

TEST_F(Artwork, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    // PNG headers claiming 30000x30000 (3.6 GB decoded) and 4500x4500 (81 MB as RGBA, more than
    // a few workers may hold at once) and nothing else.
    for (const std::uint32_t side : {30000u, 4500u}) {
        std::string crafted = png_bytes(8, 8);
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                crafted[at + i] = static_cast<char>(v >> (24 - 8 * i));
            }
        };
        put32(16, side);
        put32(20, side);
        put32(29, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(crafted.data() + 12), 17)));
        fs::create_directories(art());
        test::write_file(art() / "huge.png", crafted);
        try {
            core::artwork::make_thumbnails(art() / "huge.png", art(), "huge");
            ADD_FAILURE() << "no error for " << side;
        } catch (const core::artwork::ThumbnailError& error) {
            EXPECT_NE(std::string(error.what()).find("exceeds the decoding limits"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST_F(Artwork, SameImageTwelveTimesIsStoredOnce) {
    const std::string png = png_bytes(30, 30);
    std::vector<std::string> hashes;
    for (int i = 0; i < 12; ++i) {
        const auto stored = core::artwork::write_embedded_artwork({picture(3, png)}, art());
        ASSERT_TRUE(stored);
        hashes.push_back(stored->hash);
    }
    core::artwork::thumbnails::wait_idle();
    EXPECT_EQ(std::count(hashes.begin(), hashes.end(), hashes[0]), 12);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(art())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{hashes[0] + ".png", hashes[0] + "_1x.jpg",
                                               hashes[0] + "_2x.jpg"}));
}

// A cover is named by its digest, so a whole file under its name is left as it is (no durable
// write per track of an album), while a partial one is written again.
TEST_F(Artwork, AWholeStoredCoverIsKeptAndAPartialOneWrittenAgain) {
    const std::string png = png_bytes(30, 30);
    const auto first = core::artwork::write_embedded_artwork({picture(3, png)}, art());
    ASSERT_TRUE(first);
    core::artwork::thumbnails::wait_idle();
    const fs::path stored = art() / (first->hash + ".png");
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(stored.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto kept = inode();
    ASSERT_TRUE(core::artwork::write_embedded_artwork({picture(3, png)}, art()));
    EXPECT_EQ(inode(), kept);

    fs::resize_file(stored, png.size() / 2);
    ASSERT_TRUE(core::artwork::write_embedded_artwork({picture(3, png)}, art()));
    core::artwork::thumbnails::wait_idle();
    EXPECT_EQ(test::read_file(stored), png);
}

TEST_F(Artwork, OversizedFolderCoverIsSkippedWithAWarning) {
    const fs::path album = dir / "album";
    test::write_file(album / "cover.jpg", "x");
    fs::resize_file(album / "cover.jpg", core::artwork::max_folder_cover_bytes + 1); // sparse
    EXPECT_FALSE(core::artwork::find_folder_cover(album / "t.flac", art()));
    EXPECT_FALSE(fs::exists(art()));
    std::lock_guard lock(captured_mutex);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_TRUE(captured[0].starts_with("folder cover too large; skipped")) << captured[0];
}

namespace {

using core::artwork::cover_sizes::Choice;

Choice ask(const fs::path& image, const fs::path& folder, const std::string& hash,
           std::uint64_t asked) {
    return core::artwork::cover_sizes::obtain(
        image, folder, hash, asked, std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

// The stored image written straight into the store, named by its bytes.
std::pair<fs::path, std::string> stored_image(const fs::path& folder, const std::string& bytes,
                                              const std::string& extension) {
    const std::string hash = core::extract::hash_bytes(bytes);
    const fs::path path = folder / (hash + "." + extension);
    test::write_file(path, bytes);
    return {path, hash};
}

} // namespace

TEST(CoverSizes, ACopyHasTheAskedSizeUpToTheLargestKept) {
    const std::pair<std::uint64_t, int> cases[] = {
        {1, 1}, {64, 64}, {65, 65}, {300, 300}, {1200, 1200}, {16384, 16384}, {4000000000, 16384}};
    for (const auto& [asked, size] : cases) {
        EXPECT_EQ(core::artwork::cover_sizes::size_for(asked), size) << asked;
    }
}

// A 300 by 200 cover: asks below it get a copy of exactly their size, aspect kept; asks at or
// above it get the stored image.
TEST_F(Artwork, ACoverIsScaledDownToTheAskedSizeAndNeverUp) {
    const auto [image, hash] = stored_image(art(), png_bytes(300, 200), "png");
    const struct {
        std::uint64_t asked;
        Choice choice;
        std::string copy;
    } cases[] = {
        {64, {Choice::Kind::Sized, 64}, "jpegload 64x43x3"},
        {100, {Choice::Kind::Sized, 100}, "jpegload 100x67x3"},
        {256, {Choice::Kind::Sized, 256}, "jpegload 256x171x3"},
        {299, {Choice::Kind::Sized, 299}, "jpegload 299x199x3"},
        {300, {Choice::Kind::Stored, 0}, ""},
        {2000, {Choice::Kind::Stored, 0}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(image, art(), hash, c.asked), c.choice) << c.asked;
        if (c.choice.kind == Choice::Kind::Sized) {
            EXPECT_EQ(probe(core::artwork::cover_sizes::sized_path(art(), hash, c.choice.step)),
                      c.copy)
                << c.asked;
        }
    }
    EXPECT_FALSE(fs::exists(core::artwork::cover_sizes::sized_path(art(), hash, 300)));
    EXPECT_EQ(core::artwork::cover_sizes::sized_path(art(), hash, 64).filename().string(),
              hash + "_64.jpg");
    // A size below a kept step copy is scaled from that copy: a red copy at 256 stands in for
    // the (black) stored image here, and the 200 made from it is red.
    const fs::path kept = core::artwork::cover_sizes::sized_path(art(), hash, 256);
    vips::VImage::black(256, 171)
        .new_from_image(std::vector<double>{255, 0, 0})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(kept.c_str());
    EXPECT_EQ(ask(image, art(), hash, 200), (Choice{Choice::Kind::Sized, 200}));
    const fs::path made = core::artwork::cover_sizes::sized_path(art(), hash, 200);
    // (The copy's own rounding: 171 x 200 / 256 is 133.6.)
    EXPECT_EQ(probe(made), "jpegload 200x134x3");
    EXPECT_LT(vips::VImage::new_from_file(made.c_str()).extract_band(1).avg(), 10.0);
    EXPECT_GT(vips::VImage::new_from_file(made.c_str()).extract_band(0).avg(), 200.0);
}

// What is known once measured or made needs no run: a later process finds the copy in the store;
// the size of an image too small for a copy is known for the rest of this one.
TEST_F(Artwork, KnownCopiesAndSizesAnswerWithoutARun) {
    const auto [image, hash] = stored_image(art(), png_bytes(310, 310, true), "png");
    EXPECT_EQ(core::artwork::cover_sizes::known(art(), hash, 64).kind, Choice::Kind::Pending);
    test::write_file(core::artwork::cover_sizes::sized_path(art(), hash, 128),
                     "made by an earlier run");
    EXPECT_EQ(core::artwork::cover_sizes::known(art(), hash, 128),
              (Choice{Choice::Kind::Sized, 128}));
    EXPECT_EQ(core::artwork::cover_sizes::known(art(), hash, 100).kind, Choice::Kind::Pending);
    EXPECT_EQ(core::artwork::cover_sizes::known(art(), hash, 2000).kind, Choice::Kind::Pending);

    EXPECT_EQ(ask(image, art(), hash, 64), (Choice{Choice::Kind::Sized, 64}));
    // Transparency comes out over black, as in the thumbnails.
    EXPECT_EQ(probe(core::artwork::cover_sizes::sized_path(art(), hash, 64)), "jpegload 64x64x3");
    EXPECT_LT(mean_of(core::artwork::cover_sizes::sized_path(art(), hash, 64)), 1.0);
    EXPECT_EQ(core::artwork::cover_sizes::known(art(), hash, 2000).kind, Choice::Kind::Stored);

    const auto [small, small_hash] = stored_image(art(), png_bytes(40, 30), "png");
    EXPECT_EQ(ask(small, art(), small_hash, 64).kind, Choice::Kind::Stored);
    fs::remove(small);
    EXPECT_EQ(core::artwork::cover_sizes::known(art(), small_hash, 64).kind, Choice::Kind::Stored);
    EXPECT_FALSE(fs::exists(core::artwork::cover_sizes::sized_path(art(), small_hash, 64)));
}

TEST_F(Artwork, ACoverThatCannotBeScaledIsAnsweredByTheStoredImage) {
    const auto [image, hash] = stored_image(art(), "not an image at all", "jpg");
    EXPECT_EQ(ask(image, art(), hash, 64).kind, Choice::Kind::Stored);
    EXPECT_FALSE(fs::exists(core::artwork::cover_sizes::sized_path(art(), hash, 64)));
    {
        std::lock_guard lock(captured_mutex);
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_TRUE(captured[0].starts_with("cover size failed error=image decoding failed"))
            << captured[0];
    }
    // Known from now on: no second run, no second warning.
    EXPECT_EQ(ask(image, art(), hash, 128).kind, Choice::Kind::Stored);
    std::lock_guard lock(captured_mutex);
    EXPECT_EQ(captured.size(), 1u);
}

// Twenty first asks at once, on as many workers as the server runs: one run makes the copy and
// the other asks wait for it. A scan's hold does not keep them waiting.
TEST_F(Artwork, TwentyFirstAsksForTheSameCopyMakeItOnce) {
    const auto [image, hash] = stored_image(art(), png_bytes(900, 600), "png");
    const core::artwork::thumbnails::Hold scan;
    std::jthread more_workers[] = {
        std::jthread([](std::stop_token stop) { core::artwork::thumbnails::work(stop); }),
        std::jthread([](std::stop_token stop) { core::artwork::thumbnails::work(stop); })};
    std::vector<Choice> answers(20);
    {
        std::vector<std::jthread> askers;
        for (auto& answer : answers) {
            askers.emplace_back(
                [&, image = image, hash = hash] { answer = ask(image, art(), hash, 64); });
        }
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer, (Choice{Choice::Kind::Sized, 64}));
    }
    EXPECT_EQ(probe(core::artwork::cover_sizes::sized_path(art(), hash, 64)), "jpegload 64x43x3");
    std::lock_guard lock(captured_mutex);
    EXPECT_EQ(
        std::count_if(captured.begin(), captured.end(),
                      [](const std::string& line) { return line.starts_with("cover size made"); }),
        1)
        << captured.size();
}
