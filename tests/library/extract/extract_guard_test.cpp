// The chapter guard: the container scan with its budget and window, the RIFF/AIFF chunk walk and
// the DSD variant. Whether one tag nests is core's measure, judged by tests/core/chapters_test.cpp.
#include "core/id3_builder.hpp"
#include "core/input_file.hpp"
#include "core/support.hpp"
#include "library/extract/chapter_guard.hpp"
#include "library/extract/riff_walk.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace id3 = test::id3;
using library::extract::GuardVerdict;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

std::string be64(std::uint64_t v) {
    return id3::big_endian(static_cast<std::uint32_t>(v >> 32)) +
           id3::big_endian(static_cast<std::uint32_t>(v));
}

const std::string nested_tag = id3::tag(4, id3::chap(4, repeat(id3::chap(4, ""), 4)));

class GuardFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        test::write_file(dir / name, bytes);
        return dir / name;
    }
};

std::string riff(const std::string& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string riff_chunk(const std::string& id, const std::string& data) {
    return id + le32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string aiff_chunk(const std::string& id, const std::string& data) {
    return id + id3::big_endian(static_cast<std::uint32_t>(data.size())) + data;
}

TEST_F(GuardFiles, ContainerVerdictsAndTheirTexts) {
    const std::string fmt = riff_chunk("fmt ", std::string(16, '\x01'));
    const std::string clean = id3::tag(3, id3::text(3, "TIT2", "x"));
    struct Case {
        const char* name;
        std::string bytes;
        GuardVerdict expected;
    };
    const Case cases[] = {
        {"an MP3 with a clean tag", clean + std::string(5000, 'a'), GuardVerdict::Pass},
        {"an MP3 whose tag nests", nested_tag + std::string(5000, 'a'),
         GuardVerdict::NestedChapters},
        {"a second tag right after the first", clean + nested_tag + std::string(100, 'a'),
         GuardVerdict::NestedChapters},
        {"leading zeros before a nesting tag", std::string(10000, '\0') + nested_tag,
         GuardVerdict::NestedChapters},
        {"a nesting tag beyond the window", std::string(70000, 'a') + nested_tag,
         GuardVerdict::Pass},
        {"a WAV whose id3 chunk nests", riff(fmt + riff_chunk("id3 ", nested_tag)),
         GuardVerdict::NestedChapters},
        {"a WAV with a clean id3 chunk",
         riff(fmt + riff_chunk("data", "abcd") + riff_chunk("id3 ", clean)), GuardVerdict::Pass},
        {"a WAV with zero fill before the id3 chunk",
         riff(fmt + std::string(24, '\0') + riff_chunk("id3 ", nested_tag)),
         GuardVerdict::NestedChapters},
        {"a WAV whose damaged INFO list hides the id3 chunk",
         riff(fmt + riff_chunk("LIST", "INFO" + std::string("\x01\x02\x03\x04zzzz")) +
              riff_chunk("id3 ", nested_tag)),
         GuardVerdict::NestedChapters},
        {"an AIFF whose odd chunk has no pad byte",
         "FORM" + id3::big_endian(4) + "AIFF" + aiff_chunk("COMM", "abc") +
             aiff_chunk("ID3 ", nested_tag),
         GuardVerdict::NestedChapters},
        {"an APE tag before a nesting tag far on",
         "APETAGEX" + std::string(200000, 'a') + nested_tag, GuardVerdict::NestedChapters},
        {"fewer than 9 bytes", "ID3\x03", GuardVerdict::Pass},
        // The first block is searched to its end, past the window, and every 'A' or 'I' on the
        // way may begin a signature.
        {"a nesting tag late in the first block after many near misses",
         "x" + repeat("AIDAPETAGEIID2", 3000) + nested_tag + "zzzzzzzz",
         GuardVerdict::NestedChapters},
        {"an APE tag right after an A, then a nesting tag far on",
         "xA" + std::string("APETAGEX") + std::string(200000, 'I') + nested_tag,
         GuardVerdict::NestedChapters},
        {"a nesting tag at the last offset of the first block's search",
         "x" + std::string(65536 - 9, 'b') + nested_tag, GuardVerdict::NestedChapters},
        {"a nesting tag one offset later, where only a second block would look",
         "x" + std::string(65536 - 8, 'b') + nested_tag, GuardVerdict::Pass},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::extract::guard_container(write("f.bin", c.bytes)), c.expected) << c.name;
    }
    EXPECT_EQ(library::extract::verdict_text(GuardVerdict::NestedChapters),
              "the ID3v2 tag nests chapter frames, refusing to read it");
    EXPECT_EQ(library::extract::verdict_text(GuardVerdict::RunsPast),
              "the file's metadata runs past what the guard will read, refusing it");
    EXPECT_EQ(library::extract::verdict_text(GuardVerdict::Unreadable),
              "the file could not be read through its tags, refusing it");
}

TEST_F(GuardFiles, TheBudgetEndsLongScans) {
    // Sparse files: cheap to make, read as zeros.
    const auto sparse = [&](const std::string& name, const std::string& head, off_t size) {
        const auto path = write(name, head);
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    constexpr off_t mib = 1024 * 1024;
    EXPECT_EQ(library::extract::guard_container(sparse("ape", "APETAGEX", 70 * mib)),
              GuardVerdict::RunsPast);
    EXPECT_EQ(library::extract::guard_container(sparse("zeros", "", 65 * mib)),
              GuardVerdict::RunsPast);
    EXPECT_EQ(library::extract::guard_container(sparse("small zeros", "", 3 * mib)),
              GuardVerdict::Pass);
}

TEST_F(GuardFiles, ChunkWalkChargesTheSharedBudget) {
    const auto path = write("w.wav", riff(riff_chunk("fmt ", std::string(16, 'x')) +
                                          riff_chunk("id3 ", id3::tag(3, std::string(100, '\0')))));
    core::InputFile file(path);
    std::uint64_t budget = 30; // less than the tag
    EXPECT_EQ(library::extract::walk_chunks(file, 0, false, budget), GuardVerdict::RunsPast);
    budget = library::extract::read_budget;
    EXPECT_EQ(library::extract::walk_chunks(file, 0, false, budget), GuardVerdict::Pass);
    EXPECT_EQ(budget, library::extract::read_budget - 8 - 8 - 110);
}

TEST_F(GuardFiles, ExtendedHeaderTagStopsAtTheEndOfTheFile) {
    const auto path =
        write("x.mp3", std::string("ID3\x04\x00\x40", 6) + id3::syncsafe(100) + "abc");
    core::InputFile file(path);
    const auto read = library::extract::read_id3v2_at(file, 0, 1000000);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(read));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(read).size(), 13u);
}

TEST_F(GuardFiles, DsdVariant) {
    const std::string dsf_head = "DSD " + le64(28) + le64(0);
    struct Case {
        const char* name;
        std::string bytes;
        GuardVerdict expected;
    };
    const Case cases[] = {
        {"a DSF without metadata", dsf_head + le64(0) + std::string(64, 'x'), GuardVerdict::Pass},
        {"a DSF whose tag nests", dsf_head + le64(28) + nested_tag, GuardVerdict::NestedChapters},
        {"a DSF pointing at no tag", dsf_head + le64(28) + "not a tag at all", GuardVerdict::Pass},
        {"a DFF shorter than 28 bytes", "FRM8" + be64(4) + "DSD ", GuardVerdict::Pass},
        {"a DFF whose ID3 chunk nests",
         "FRM8" + be64(0) + "DSD " + "FVER" + be64(4) + "abcd" + "ID3 " + be64(nested_tag.size()) +
             nested_tag,
         GuardVerdict::NestedChapters},
        {"a DFF whose chunk size wraps",
         "FRM8" + be64(0) + "DSD " + "PROP" + be64(UINT64_MAX - 5) + std::string(40, 'x'),
         GuardVerdict::Pass},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::extract::guard_dsd(write("f.dsd", c.bytes)), c.expected) << c.name;
    }
}

} // namespace
} // namespace tarnwick
