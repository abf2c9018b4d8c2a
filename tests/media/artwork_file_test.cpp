// A stored cover opened to be sent as a file body finds exactly what reading it whole finds:
// the same files, the same image types, the same bytes, and nothing in the same cases.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "http/body.hpp"
#include "media/artwork.hpp"
#include "temp_dir.hpp"

namespace tarnwick::media {
namespace {

const std::string kHash(64, 'a');
const std::string kJpeg = std::string("\xff\xd8\xff", 3) + "jpeg body";

std::string read_body(const http::FileBody& body) {
    std::string bytes(body.length(), '\0');
    const auto got =
        ::pread(body.fd(), bytes.data(), bytes.size(), static_cast<off_t>(body.offset()));
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
}

TEST(ArtworkFile, OpenedFindsWhatAWholeReadFinds) {
    const testing::TempDir dir;
    const auto& folder = dir.path;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    write(kHash + ".jpg", kJpeg);
    write(kHash + ".png", "png bytes");
    write(kHash + ".bin", kJpeg);
    write(kHash + ".JPG", kJpeg);
    write("b.gif", "");
    std::filesystem::create_directory(folder / "c.webp");
    ASSERT_EQ(::mkfifo((folder / "d.jpg").c_str(), 0600), 0);
    write("x.jpg", "outside");

    struct Case {
        std::string hash;
        std::string format;
        std::optional<std::string_view> type; // nothing: neither finds a cover
    };
    const std::vector<Case> cases = {
        {kHash, "jpg", "image/jpeg"},
        {kHash, "png", "image/png"},
        {"b", "gif", "image/gif"}, // an empty file is an empty cover
        {kHash, "bin", std::nullopt},
        {kHash, "JPG", std::nullopt},
        {kHash, "webp", std::nullopt}, // no such file
        {"c", "webp", std::nullopt},   // a folder
        {"../" + folder.filename().string() + "/x", "jpg", std::nullopt},
        {".hidden", "jpg", std::nullopt},
        {"", "jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash + "." + c.format);
        const auto read = read_artwork_file(folder, c.hash, c.format);
        const auto opened = open_artwork_file(folder, c.hash, c.format);
        ASSERT_EQ(read.has_value(), c.type.has_value());
        ASSERT_EQ(opened.has_value(), c.type.has_value());
        if (!c.type) {
            continue;
        }
        EXPECT_EQ(opened->content_type, *c.type);
        EXPECT_EQ(opened->content_type, read->content_type);
        ASSERT_NE(opened->body, nullptr);
        EXPECT_EQ(opened->body->offset(), 0u);
        EXPECT_EQ(opened->body->length(), read->bytes.size());
        EXPECT_EQ(read_body(*opened->body), read->bytes);
    }

    // A FIFO in a cover's place is refused without waiting for a writer.
    EXPECT_FALSE(open_artwork_file(folder, "d", "jpg").has_value());
}

TEST(ArtworkFile, AFileBeyondAnyStoredCoverIsNoCover) {
    const testing::TempDir dir;
    const auto path = dir.path / (kHash + ".jpg");
    std::ofstream(path, std::ios::binary) << kJpeg;
    std::filesystem::resize_file(path, (64u << 20) + 1); // sparse: no disk is written
    EXPECT_FALSE(open_artwork_file(dir.path, kHash, "jpg").has_value());
    std::filesystem::resize_file(path, 64u << 20);
    const auto opened = open_artwork_file(dir.path, kHash, "jpg");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->body->length(), 64u << 20);
}

} // namespace
} // namespace tarnwick::media
