#include "core/atomic_write.hpp"
#include "core/error.hpp"
#include "core/hashing.hpp"

#include "full_disk.hpp"
#include "support.hpp"

#include <thread>
#include <unistd.h>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

std::string b3sum(const fs::path& path) {
    return test::capture("b3sum --no-names " + test::quote(path)).substr(0, 64);
}

std::string patterned(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& c : out) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

} // namespace

TEST(FullHash, MatchesB3sum) {
    test::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                             std::size_t{3'000'001}}) {
        const fs::path file = dir / ("f" + std::to_string(size));
        test::write_file(file, patterned(size, static_cast<unsigned>(size)));
        const std::string hash = core::extract::full_hash(file);
        EXPECT_EQ(hash, b3sum(file)) << size;
        EXPECT_EQ(hash.size(), 64u);
        EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(QuickHash, LengthPrefixThenWholeOrFirstAndLastMebibyte) {
    test::TempDir dir;
    constexpr std::size_t mib = 1048576;
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, 2 * mib, 2 * mib + 1, 5 * mib}) {
        const std::string content = patterned(size, 7);
        const fs::path file = dir / "audio";
        test::write_file(file, content);
        std::string expected_input;
        for (int i = 0; i < 8; ++i) {
            expected_input.push_back(static_cast<char>((std::uint64_t{size} >> (8 * i)) & 0xFF));
        }
        if (size <= 2 * mib) {
            expected_input += content;
        } else {
            expected_input += content.substr(0, mib) + content.substr(size - mib);
        }
        const fs::path reference = dir / "reference";
        test::write_file(reference, expected_input);
        EXPECT_EQ(core::extract::quick_hash(file), b3sum(reference)) << size;
        EXPECT_NE(core::extract::quick_hash(file), core::extract::full_hash(file));
    }
}

TEST(QuickHash, MiddleOfLargeFilesDoesNotCount) {
    test::TempDir dir;
    std::string content = patterned(3 * 1048576, 3);
    test::write_file(dir / "a", content);
    content[1500000] ^= 0x55;
    test::write_file(dir / "b", content);
    EXPECT_EQ(core::extract::quick_hash(dir / "a"), core::extract::quick_hash(dir / "b"));
    EXPECT_NE(core::extract::full_hash(dir / "a"), core::extract::full_hash(dir / "b"));
}

// The one-read pair is the two hashes, at every size where the quick hash changes form and
// where a read block ends inside the first or the last mebibyte.
TEST(FileHashes, BothFromOneReadEqualTheSeparateHashes) {
    test::TempDir dir;
    constexpr std::size_t mib = 1048576;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, 2 * mib,
                             2 * mib + 1, 2 * mib + 65536 + 3, 3 * mib - 1, 5 * mib + 12345}) {
        const fs::path file = dir / ("f" + std::to_string(size));
        test::write_file(file, patterned(size, static_cast<unsigned>(size) + 11));
        const auto both = core::extract::file_hashes(file);
        EXPECT_EQ(both.quick, core::extract::quick_hash(file)) << size;
        EXPECT_EQ(both.full, core::extract::full_hash(file)) << size;
    }
}

TEST(Hashes, MissingFileIsAnIoError) {
    test::TempDir dir;
    EXPECT_THROW(core::extract::full_hash(dir / "missing"), core::IoError);
    EXPECT_THROW(core::extract::quick_hash(dir / "missing"), core::IoError);
    EXPECT_THROW(core::extract::file_hashes(dir / "missing"), core::IoError);
}

TEST(AtomicWrite, SiblingNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"cover.jpg", "cover.4242-7.jpg.partial"},
        {"archive.tar.gz", "archive.tar.4242-7.gz.partial"},
        {"thumb", "thumb.4242-7.partial"},
        {".hidden", ".hidden.4242-7.partial"},
        {"name.", "name.4242-7..partial"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(core::atomic_file::sibling_name(fs::path("/art") / name, "4242-7", ".partial"),
                  fs::path("/art") / expected);
    }
    const std::string a = core::atomic_file::next_infix();
    const std::string b = core::atomic_file::next_infix();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.starts_with(std::to_string(::getpid()) + "-"));
}

TEST(AtomicWrite, WritesOnceAndReplacesOnlyOnLengthChange) {
    test::TempDir dir;
    const fs::path target = dir / "nested" / "deeper" / "cover.jpg";
    EXPECT_TRUE(core::atomic_file::write(target, "hello"));
    EXPECT_EQ(test::read_file(target), "hello");
    EXPECT_FALSE(core::atomic_file::write(target, "hello"));
    // Same length, other content: left alone (names are content hashes).
    EXPECT_FALSE(core::atomic_file::write(target, "world"));
    EXPECT_EQ(test::read_file(target), "hello");
    EXPECT_TRUE(core::atomic_file::write(target, "longer content"));
    EXPECT_EQ(test::read_file(target), "longer content");
    // Nothing but the target is left in the folder: no partial or backup files.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"cover.jpg"});
    EXPECT_TRUE(core::atomic_file::write(dir / "empty", ""));
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST(AtomicWrite, ConcurrentWritersOfOneTargetBothSucceed) {
    test::TempDir dir;
    const fs::path target = dir / "same.bin";
    const std::string content = patterned(200000, 9);
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&] {
            try {
                core::atomic_file::write(target, content);
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test::read_file(target), content);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A folder that cannot be made (a file holds its name): a fault root meets like anyone.
TEST(AtomicWrite, UnwritableFolderIsAnError) {
    test::TempDir dir;
    test::write_file(dir / "locked", "a file, not a folder");
    EXPECT_THROW(core::atomic_file::write(dir / "locked" / "x.jpg", "data"), core::IoError);
    EXPECT_EQ(test::read_file(dir / "locked"), "a file, not a folder");
}

TEST(AtomicWrite, FullDiskLeavesNothingAndTheNextWriteSucceeds) {
    test::TempDir dir;
    const fs::path target = dir / "cover.jpg";
    const std::string content = patterned(100000, 3);
    {
        test::FullDisk full(4096);
        EXPECT_THROW(core::atomic_file::write(target, content), core::IoError);
    }
    // Neither the target nor a partial file is left; the next write (space is back) stores it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
    EXPECT_TRUE(core::atomic_file::write(target, content));
    EXPECT_EQ(test::read_file(target), content);
}

TEST(AtomicWrite, DirectoryInTheWayIsAnError) {
    test::TempDir dir;
    fs::create_directories(dir / "cover.jpg");
    EXPECT_THROW(core::atomic_file::write(dir / "cover.jpg", "data"), core::IoError);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(HashText, OnlySixtyFourLowerCaseHexDigits) {
    const std::string digest = core::extract::hash_bytes("cover");
    EXPECT_TRUE(core::extract::is_hash_text(digest));
    std::string upper = digest;
    upper[0] = 'A';
    std::string other = digest;
    other[63] = 'g';
    for (const std::string& text : {digest.substr(1), digest + "0", upper, other, std::string()}) {
        EXPECT_FALSE(core::extract::is_hash_text(text)) << text;
    }
}
