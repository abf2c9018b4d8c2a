// The artwork store's upkeep over a migrated catalogue and a real folder: file names, digest
// checks, the retyping of covers stored as "bin" and the sweep.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "catalog/reads_fixture.hpp"
#include "core/hashing.hpp"
#include "media/artwork_store.hpp"
#include "services/artwork/artist_images.hpp"
#include "util/clock.hpp"

namespace tarnwick::media {
namespace {

using reads_test::Catalogue;
using util::Uuid;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kStoredJpeg = std::string("\xff\xd8\xff", 3) + "jpeg body";
const std::string kWebp = std::string("RIFF\x04\0\0\0WEBP", 12) + "webp body";

class ArtworkStore : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return root.path() / "artwork"; }

    // Writes the file and dates its last change `age` ago (negative: in the future).
    std::filesystem::path put(const std::string& name, const std::string& bytes,
                              std::chrono::seconds age = std::chrono::hours(2)) {
        std::filesystem::create_directories(folder());
        const auto path = folder() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        const auto when = static_cast<time_t>(util::now_millis() / 1000 - age.count());
        const utimbuf times{when, when};
        ::utime(path.c_str(), &times);
        return path;
    }

    bool present(const std::string& name) const { return std::filesystem::exists(folder() / name); }

    std::string format_of(const std::string& hash) {
        auto conn = cat.db().acquire();
        auto stmt = conn->prepare("SELECT format FROM artwork WHERE hash=?");
        stmt.bind(1, hash);
        return stmt.step() ? std::string(stmt.row().text(0)) : std::string("(none)");
    }

    // A row kept alive by an artist naming it as its portrait.
    void referenced(const std::string& hash, const std::string& format) {
        cat.artwork(hash, format);
        const Uuid artist = cat.artist(library, "Artist " + hash.substr(0, 1));
        cat.exec("UPDATE artist SET artwork_hash=? WHERE id=?", {hash, artist.to_string()});
    }

    Catalogue cat;
    storage::testing::TempDir root;
    Uuid owner = cat.account("owner");
    Uuid library = cat.library("Music", owner);
};

TEST(ArtworkFileNames, ClassifiesTheFolderNames) {
    const std::string h(64, 'a');
    using K = StoredFileName::Kind;
    const struct {
        std::string name;
        K kind;
    } cases[] = {
        {h + ".jpg", K::Cover},
        {h + ".jpeg", K::Cover},
        {h + ".gif", K::Cover},
        {h + ".webp", K::Cover},
        {h + ".bin", K::Bin},
        {h + "_1x.jpg", K::Thumbnail},
        {h + "_2x.jpg", K::Thumbnail},
        {h + "_64.jpg", K::Sized},
        {h + "_1024.jpg", K::Sized},
        {h + "_100.jpg", K::Sized},
        {h + "_1.jpg", K::Sized},
        {h + "_16384.jpg", K::Sized},
        {h + "_16385.jpg", K::Unrecognised},
        {h + "_0.jpg", K::Unrecognised},
        {h + "_-1.jpg", K::Unrecognised},
        {h + "_1e3.jpg", K::Unrecognised},
        {h + "_064.jpg", K::Unrecognised},
        {h + "_64.png", K::Unrecognised},
        {h + "_.jpg", K::Unrecognised},
        {h + ".tiff", K::Unrecognised},
        {h + ".JPG", K::Unrecognised},
        {std::string(64, 'A') + ".jpg", K::Unrecognised},
        {h.substr(1) + ".jpg", K::Unrecognised},
        {h + "b.jpg", K::Unrecognised},
        {h + "_1x.png", K::Unrecognised},
        {h + "_3x.jpg", K::Unrecognised},
        {h + "a_1x.jpg", K::Unrecognised},
        {h, K::Unrecognised},
        {h + ".jpg.partial", K::Unrecognised},
        {"5b9c2d7e-0000-4000-8000-000000000000.part", K::Unrecognised},
        {"notes.txt", K::Unrecognised},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_file_name(c.name);
        EXPECT_EQ(parsed.kind, c.kind) << c.name;
        EXPECT_EQ(parsed.hash, c.kind == K::Unrecognised ? "" : h) << c.name;
    }
}

TEST_F(ArtworkStore, DigestCheckNeedsTheWholeUnchangedFile) {
    const std::string hash = core::extract::hash_bytes(kPng);
    EXPECT_TRUE(file_matches_hash(put("a.png", kPng), hash));
    EXPECT_FALSE(file_matches_hash(put("b.png", kPng.substr(0, 9)), hash));
    EXPECT_FALSE(file_matches_hash(folder() / "missing.png", hash));
    EXPECT_TRUE(file_matches_hash(put("empty", ""), core::extract::hash_bytes("")));
    EXPECT_FALSE(file_matches_hash(folder() / "empty", hash));
}

TEST_F(ArtworkStore, RetypesBinCoversFromTheirFileOrAVerifiedCopy) {
    // A bin file of PNG bytes matching its hash is renamed.
    const std::string renamed = core::extract::hash_bytes(kPng);
    cat.artwork(renamed, "bin");
    put(renamed + ".bin", kPng);
    // A typed copy already there: the row takes its type and the bin file goes.
    const std::string copied = core::extract::hash_bytes(kStoredJpeg);
    cat.artwork(copied, "bin");
    put(copied + ".bin", kStoredJpeg);
    put(copied + ".jpg", kStoredJpeg);
    // A typed copy that does not match is replaced by the matching bin file.
    const std::string replaced = core::extract::hash_bytes(kPng + "x");
    cat.artwork(replaced, "bin");
    put(replaced + ".bin", kPng + "x");
    put(replaced + ".png", "stale");
    // No bin file, but a matching WebP copy.
    const std::string webp = core::extract::hash_bytes(kWebp);
    cat.artwork(webp, "bin");
    put(webp + ".webp", kWebp);
    // Unrecognised bytes without a copy, and a hash in upper case: both left alone.
    const std::string unknown = core::extract::hash_bytes("GIF89a");
    cat.artwork(unknown, "bin");
    put(unknown + ".bin", "GIF89a");
    std::string upper = core::extract::hash_bytes(kStoredJpeg + "u");
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    cat.artwork(upper, "bin");

    EXPECT_EQ(retype_bin_covers(cat.db(), folder()), 4u);
    EXPECT_EQ(format_of(renamed), "png");
    EXPECT_TRUE(present(renamed + ".png"));
    EXPECT_FALSE(present(renamed + ".bin"));
    EXPECT_EQ(format_of(copied), "jpg");
    EXPECT_FALSE(present(copied + ".bin"));
    EXPECT_EQ(format_of(replaced), "png");
    EXPECT_TRUE(file_matches_hash(folder() / (replaced + ".png"), replaced));
    EXPECT_EQ(format_of(webp), "webp");
    EXPECT_EQ(format_of(unknown), "bin");
    EXPECT_EQ(format_of(upper), "bin");
    // Once retyped, nothing is left to do.
    EXPECT_EQ(retype_bin_covers(cat.db(), folder()), 0u);
}

TEST_F(ArtworkStore, SweepWithoutAFolderDeletesRowsOnly) {
    cat.artwork(std::string(64, '1'), "jpg");
    const SweepReport report = sweep_store(cat.db(), folder());
    EXPECT_EQ(report.rows, 1u);
    EXPECT_EQ(report.covers + report.thumbnails + report.dead_links + report.unknown, 0u);
}

TEST_F(ArtworkStore, SweepRemovesWhatNoRowOwnsAfterTheGraceAndReportsTheRest) {
    const std::string kept = core::extract::hash_bytes(kStoredJpeg);
    referenced(kept, "jpg");
    put(kept + ".jpg", kStoredJpeg);
    put(kept + "_1x.jpg", "thumb");
    // The typed copy matches: its bin twin goes.
    put(kept + ".bin", "old");
    // A row whose file is elsewhere under another image type is still found.
    const std::string other = std::string(64, '2');
    referenced(other, "jpg");
    put(other + ".png", "x");
    // A "tiff" row: its file is unrecognised and the row a dead link.
    const std::string tiff = std::string(64, '3');
    referenced(tiff, "tiff");
    put(tiff + ".tiff", "x");
    // A row without any file.
    const std::string missing = std::string(64, '4');
    referenced(missing, "jpg");
    // A typed copy that does not match keeps the bin file of a "png" row.
    const std::string mismatch = std::string(64, '5');
    referenced(mismatch, "png");
    put(mismatch + ".png", "not the hashed bytes");
    put(mismatch + ".bin", "x");
    // Unowned files: old ones go, young and future-dated ones stay.
    const std::string stray = std::string(64, '6');
    put(stray + ".jpg", "x");
    put(stray + "_2x.jpg", "x");
    put(std::string(64, '7') + ".bin", "x");
    put(std::string(64, '8') + ".png", "x", std::chrono::minutes(30));
    put(std::string(64, '9') + ".png", "x", -std::chrono::hours(1));
    put("notes.txt", "x");
    // An unreferenced row goes.
    cat.artwork(std::string(64, 'c'), "jpg");

    const SweepReport report = sweep_store(cat.db(), folder());
    EXPECT_EQ(report.rows, 1u);
    EXPECT_EQ(report.covers, 3u); // the matched bin twin, the stray cover, the stray bin
    EXPECT_EQ(report.thumbnails, 1u);
    EXPECT_EQ(report.dead_links, 2u); // tiff and missing
    EXPECT_EQ(report.unknown, 2u);    // the tiff file and notes.txt
    EXPECT_FALSE(present(kept + ".bin"));
    EXPECT_TRUE(present(kept + ".jpg"));
    EXPECT_TRUE(present(kept + "_1x.jpg"));
    EXPECT_TRUE(present(other + ".png"));
    EXPECT_TRUE(present(mismatch + ".bin"));
    EXPECT_TRUE(present(tiff + ".tiff"));
    EXPECT_FALSE(present(stray + ".jpg"));
    EXPECT_TRUE(present(std::string(64, '8') + ".png"));
    EXPECT_TRUE(present(std::string(64, '9') + ".png"));
    EXPECT_EQ(format_of(std::string(64, 'c')), "(none)");
}

// The copies of a cover at the served sizes live as long as its row: a removed track's go with
// the sweep that deletes its row, those of a cover still named stay.
TEST_F(ArtworkStore, ACoversCopiesAtSizesGoWithItsRow) {
    const std::string gone = core::extract::hash_bytes(kStoredJpeg + "gone");
    const std::string kept = core::extract::hash_bytes(kStoredJpeg + "kept");
    const Uuid track = cat.track(library, {.title = "Gone", .artwork = gone});
    cat.track(library, {.title = "Kept", .artwork = kept});
    for (const auto& hash : {gone, kept}) {
        put(hash + ".jpg", kStoredJpeg);
        put(hash + "_64.jpg", "small");
        put(hash + "_512.jpg", "large");
    }
    put(gone + "_128.jpg", "young", std::chrono::minutes(10));

    EXPECT_EQ(sweep_store(cat.db(), folder()).sized, 0u);
    cat.exec("DELETE FROM track WHERE id=?", {track.to_string()});
    const SweepReport report = sweep_store(cat.db(), folder());
    EXPECT_EQ(report.rows, 1u);
    EXPECT_EQ(report.sized, 2u);
    EXPECT_EQ(report.unknown, 0u);
    EXPECT_FALSE(present(gone + "_64.jpg"));
    EXPECT_FALSE(present(gone + "_512.jpg"));
    EXPECT_TRUE(present(gone + "_128.jpg")); // within the grace, like any unowned file
    EXPECT_TRUE(present(kept + "_64.jpg"));
    EXPECT_TRUE(present(kept + "_512.jpg"));
}

TEST_F(ArtworkStore, TheEnrichmentCacheKeepsNoRowAliveAndLosesItsHashWithIt) {
    const std::string cached(64, 'd');
    cat.artwork(cached, "jpg");
    cat.exec("INSERT INTO metadata_artist (provider, name_canonical, outcome, fetched_at, "
             "expires_at, image_hash, fanart_hash) VALUES ('deezer', 'a', 'hit', 1, 2, ?, ?)",
             {cached, cached});
    EXPECT_EQ(sweep_store(cat.db(), folder()).rows, 1u);
    auto conn = cat.db().acquire();
    auto row = conn->prepare("SELECT image_hash IS NULL AND fanart_hash IS NULL FROM "
                             "metadata_artist");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.row().integer(0), 1);
    // The connection the sweep used went back with its foreign keys on.
    EXPECT_THROW(cat.exec("INSERT INTO artist_image_choice (artist_id, kind, artwork_hash, "
                          "source, set_by, set_at) VALUES (?, 'portrait', ?, 'upload', ?, 1)",
                          {Uuid::v4().to_string(), cached, owner.to_string()}),
                 storage::Error);
}

TEST_F(ArtworkStore, TemporaryFilesGoOnceTheGraceHasPassed) {
    put("5b9c2d7e-0000-4000-8000-000000000000.part", "x");
    put("x.jpg.partial", "x");
    put("y.jpg.replaced", "x");
    put("5b9c2d7e-0000-4000-8000-000000000001.part", "x", std::chrono::minutes(30));
    const SweepReport report = sweep_store(cat.db(), folder());
    EXPECT_EQ(report.covers, 3u);
    EXPECT_EQ(report.unknown, 0u);
    EXPECT_FALSE(present("x.jpg.partial"));
    EXPECT_TRUE(present("5b9c2d7e-0000-4000-8000-000000000001.part"));
}

TEST_F(ArtworkStore, ExpiredSearchesTakeTheirPreviewsWithThem) {
    const Uuid artist = cat.artist(library, "Artist");
    const std::int64_t now = util::now_millis();
    const auto search = [&](const std::string& id, int complete, std::int64_t searched_at,
                            std::optional<std::int64_t> expires_at, const std::string& hash) {
        cat.artwork(hash, "jpg");
        cat.exec("INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, "
                 "searched_at, expires_at, complete) VALUES (?, ?, 'k', ?, ?, ?, ?)",
                 {id, artist.to_string(), owner.to_string(), std::to_string(searched_at),
                  expires_at ? std::optional(std::to_string(*expires_at)) : std::nullopt,
                  std::to_string(complete)});
        cat.exec("INSERT INTO artist_image_candidate (search_id, position, deezer_id, name, "
                 "artwork_hash) VALUES (?, 0, 1, 'n', ?)",
                 {id, hash});
    };
    const std::string live = Uuid::v4().to_string();
    const std::string fetching = Uuid::v4().to_string();
    search(live, 1, now - 1000, now + 60000, std::string(64, 'a'));
    search(fetching, 0, now - 1000, std::nullopt, std::string(64, 'b'));
    search(Uuid::v4().to_string(), 1, now - 7200000, now, std::string(64, 'c'));
    search(Uuid::v4().to_string(), 0, now - 300000, std::nullopt, std::string(64, 'd'));

    EXPECT_EQ(sweep_store(cat.db(), folder()).rows, 2u);
    {
        auto conn = cat.db().acquire();
        auto left = conn->prepare("SELECT id FROM artist_image_search ORDER BY complete DESC");
        ASSERT_TRUE(left.step());
        EXPECT_EQ(left.row().text(0), live);
        ASSERT_TRUE(left.step());
        EXPECT_EQ(left.row().text(0), fetching);
        EXPECT_FALSE(left.step());
    }
    EXPECT_EQ(format_of(std::string(64, 'c')), "(none)");
    EXPECT_EQ(format_of(std::string(64, 'a')), "jpg");
}

TEST_F(ArtworkStore, AReusedFileIsYoungAgainForTheSweep) {
    auto image = services::artwork::sniff_image(kPng);
    ASSERT_TRUE(image);
    const auto path = put(image->hash + ".png", kPng);
    services::artwork::store_image(folder(), *image);
    // No row names it yet (its writer is about to add one): the grace keeps it.
    EXPECT_EQ(sweep_store(cat.db(), folder()).covers, 0u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(ArtworkStore, BootDropsEveryUnfinishedSearch) {
    const Uuid artist = cat.artist(library, "Artist");
    const std::int64_t now = util::now_millis();
    for (const int complete : {0, 0, 1}) {
        cat.exec("INSERT INTO artist_image_search (id, artist_id, query_key, searched_by, "
                 "searched_at, expires_at, complete) VALUES (?, ?, 'k', ?, ?, ?, ?)",
                 {Uuid::v4().to_string(), artist.to_string(), owner.to_string(),
                  std::to_string(now),
                  complete ? std::optional(std::to_string(now + 1000)) : std::nullopt,
                  std::to_string(complete)});
    }
    EXPECT_EQ(drop_unfinished_searches(cat.db()), 2u);
    EXPECT_EQ(drop_unfinished_searches(cat.db()), 0u);
}

} // namespace
} // namespace tarnwick::media
