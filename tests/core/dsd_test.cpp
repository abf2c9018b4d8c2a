#include "core/dsd.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/log.hpp"

#include "byte_builder.hpp"
#include "id3_builder.hpp"
#include "support.hpp"

#include <mutex>
#include <sys/resource.h>

using namespace tarnwick;
namespace id3 = tarnwick::test::id3;
namespace fs = std::filesystem;
using namespace tarnwick::test::bytes_of;

namespace {

std::mutex logged_mutex;
std::vector<std::string> logged;

void capture(const core::log::Event& event) {
    std::string line(event.message);
    for (const auto& [name, value] : event.fields) {
        line += " " + name + "=" + value;
    }
    std::lock_guard lock(logged_mutex);
    logged.push_back(line);
}

// A DSF file: the 28-byte "DSD " chunk, some stand-in sound data, and the tag at the end.
std::string dsf(const std::string& tag, bool point_at_tag = true) {
    const std::string sound = std::string("fmt ") + le64(12) + std::string(64, '\x55');
    const std::uint64_t offset = 28 + sound.size();
    return std::string("DSD ") + le64(28) + le64(offset + tag.size()) +
           le64(point_at_tag ? offset : 0) + sound + tag;
}

std::string dff_chunk(const std::string& id, const std::string& data) {
    std::string out = id + be64(data.size()) + data;
    if (data.size() % 2) {
        out.push_back('\0');
    }
    return out;
}

std::string dff_text(const std::string& id, const std::string& text) {
    return dff_chunk(id, id3::big_endian(static_cast<std::uint32_t>(text.size())) + text);
}

std::string comment(const std::string& text) {
    std::string out = be16(2024) + std::string("\x05\x06\x07\x08", 4) + be16(0) + be16(0) +
                      id3::big_endian(static_cast<std::uint32_t>(text.size())) + text;
    if (text.size() % 2) {
        out.push_back('\0');
    }
    return out;
}

std::string comt(const std::vector<std::string>& texts) {
    std::string data = be16(static_cast<std::uint16_t>(texts.size()));
    for (const auto& text : texts) {
        data += comment(text);
    }
    return dff_chunk("COMT", data);
}

std::string dff(const std::string& chunks, const std::string& form = "DSD ") {
    return std::string("FRM8") + be64(4 + chunks.size()) + form + chunks;
}

class Dsd : public ::testing::Test {
protected:
    void SetUp() override {
        core::log::set_sink(capture);
        std::lock_guard lock(logged_mutex);
        logged.clear();
    }
    void TearDown() override { core::log::set_sink(nullptr); }

    core::dsd::DsdTags read_dsf(const std::string& bytes) {
        test::write_file(dir / "a.dsf", bytes);
        core::InputFile file(dir / "a.dsf");
        return core::dsd::read_dsf_tag(file);
    }
    core::dsd::DsdTags read_dff(const std::string& bytes) {
        test::write_file(dir / "a.dff", bytes);
        core::InputFile file(dir / "a.dff");
        return core::dsd::read_dff_tag(file);
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(logged_mutex);
        return logged;
    }
    test::TempDir dir;
};

} // namespace

TEST_F(Dsd, DsfTagFields) {
    const std::string tag =
        id3::tag(3, id3::text(3, "TIT2", "Song") + id3::text(3, "TPE1", "A; B; a") +
                        id3::text(3, "TALB", "Record") + id3::text(3, "TYER", "02019") +
                        id3::text(3, "TRCK", "7/12") + id3::text(3, "TPOS", "+2") +
                        id3::text(3, "TCON", "Jazz") + id3::text(3, "TPE2", "  Various Artists  ") +
                        id3::text(3, "TCOM", "   ") + id3::popm(3, "someone@example.com", 128) +
                        id3::popm(3, "", 255));
    const auto tags = read_dsf(dsf(tag));
    EXPECT_EQ(tags.title, "Song");
    EXPECT_EQ(tags.artist, "A; B");
    EXPECT_EQ(tags.album, "Record");
    EXPECT_EQ(tags.year, 2019);
    EXPECT_EQ(tags.track, 7u);
    EXPECT_EQ(tags.disc, 2u);
    EXPECT_EQ(tags.genre, "Jazz");
    EXPECT_EQ(tags.album_artist, "Various Artists");
    EXPECT_EQ(tags.composer, std::nullopt);
    EXPECT_EQ(tags.rating, 255);
    EXPECT_TRUE(logs().empty());
}

TEST_F(Dsd, NumbersAndRatingsTable) {
    struct Case {
        std::string year;
        std::optional<std::int32_t> expected_year;
        std::string track;
        std::optional<std::uint32_t> expected_track;
    };
    const Case cases[] = {
        {"0000", std::nullopt, "07", 7u},
        {"2019-05", std::nullopt, " 7", std::nullopt},
        {"-50", -50, "+7", 7u},
        {"2019", 2019, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tags = core::dsd::parse_id3v2_image(
            id3::tag(3, id3::text(3, "TYER", c.year) + id3::text(3, "TRCK", c.track) +
                            id3::popm(3, "someone@example.com", 128)));
        EXPECT_EQ(tags.year, c.expected_year) << c.year;
        EXPECT_EQ(tags.track, c.expected_track) << c.track;
        EXPECT_EQ(tags.rating, 128);
    }
    EXPECT_EQ(core::dsd::parse_id3v2_image(id3::tag(3, id3::popm(3, "", 0))).rating, std::nullopt);
    // Only the year frame counts, in version 4 tags too; a recording-time frame does not.
    EXPECT_EQ(core::dsd::parse_id3v2_image(id3::tag(4, id3::text(4, "TYER", "1999"))).year, 1999);
    EXPECT_EQ(core::dsd::parse_id3v2_image(id3::tag(4, id3::text(4, "TDRC", "1999"))).year,
              std::nullopt);
}

TEST_F(Dsd, ArtistsFromTxxxWinWhenTheyListMore) {
    const auto tags = core::dsd::parse_id3v2_image(id3::tag(
        4, id3::text(4, "TPE1", "A; B") + id3::txxx(4, "ARTISTS", std::string("A\0B\0C", 5))));
    EXPECT_EQ(tags.artist, "A; B; C");
    const auto tie = core::dsd::parse_id3v2_image(
        id3::tag(4, id3::text(4, "TPE1", std::string("X\0Y", 3)) +
                        id3::txxx(4, "artists", std::string("P\0Q", 3))));
    EXPECT_EQ(tie.artist, "X; Y");
}

TEST_F(Dsd, DsfWithoutTagOrWithBrokenPointer) {
    EXPECT_TRUE(read_dsf(dsf("ID3-not-read", false)).empty());
    EXPECT_TRUE(logs().empty());

    // The pointer names the last two bytes of the file.
    std::string bytes = dsf("xx");
    const auto tags = read_dsf(bytes);
    EXPECT_TRUE(tags.empty());
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_EQ(logs()[0], "DSD ID3v2 parse failed err=no ID3v2 tag here");

    EXPECT_THROW(read_dsf("DSD " + std::string(10, '\0')), core::IoError);
}

TEST_F(Dsd, DffTitleFromCommentsAndDiin) {
    const std::string diti = dff_chunk("DIIN", dff_text("DITI", "Studio"));
    EXPECT_EQ(read_dff(dff(comt({"  ", "Live"}))).title, "Live");
    EXPECT_EQ(read_dff(dff(comt({"  ", "Live"}) + diti)).title, "Studio");
    EXPECT_EQ(read_dff(dff(diti + comt({"Live"}))).title, "Studio");
    EXPECT_TRUE(read_dff(dff(comt({"Live"}), "DST ")).empty());
    EXPECT_TRUE(read_dff("RIFF").empty());
}

TEST_F(Dsd, DffId3ChunkOverlaysDiin) {
    const std::string diin = dff_chunk("DIIN", dff_text("DIAR", "X") + dff_text("DITI", "T"));
    const std::string sound = dff_chunk("DSD ", std::string(101, '\x69'));
    const auto with_tpe1 =
        read_dff(dff(diin + sound + dff_chunk("ID3 ", id3::tag(3, id3::text(3, "TPE1", "Y")))));
    EXPECT_EQ(with_tpe1.artist, "Y");
    EXPECT_EQ(with_tpe1.title, "T");
    const auto without =
        read_dff(dff(diin + dff_chunk("ID3 ", id3::tag(3, id3::text(3, "TALB", "R")))));
    EXPECT_EQ(without.artist, "X");
    EXPECT_EQ(without.album, "R");
    // A tag that fails the nesting measure is not parsed; the DIIN values stand.
    std::string nested;
    for (int i = 0; i < 4; ++i) {
        nested += id3::chap(4, id3::chap(4, ""));
    }
    const auto refused =
        read_dff(dff(diin + dff_chunk("ID3 ", id3::tag(4, id3::text(4, "TPE1", "Y") + nested))));
    EXPECT_EQ(refused.artist, "X");
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_NE(logs()[0].find("refusing to read the ID3v2 tags: their chapter frames nest"),
              std::string::npos);
}

TEST_F(Dsd, DffEndingMidChunkKeepsWhatWasGathered) {
    const std::string bytes = dff(dff_chunk("DIIN", dff_text("DIAR", "X")) + "COM");
    EXPECT_EQ(read_dff(bytes).artist, "X");
}

TEST_F(Dsd, CraftedChunkSizeEndsWithAnErrorNotAHang) {
    // A size that wraps the next offset around to the start of the file.
    const std::uint64_t wrap = std::numeric_limits<std::uint64_t>::max() - 27;
    const std::string chunk = std::string("JUNK") + be64(wrap);
    EXPECT_THROW(read_dff(dff(chunk + dff_text("DIAR", "X"))), core::IoError);
    // The same inside DIIN.
    const std::string inner = std::string("JUNK") + be64(wrap) + "pad!";
    EXPECT_THROW(read_dff(dff(dff_chunk("DIIN", inner))), core::IoError);
    // A size far past the end just ends the walk.
    EXPECT_TRUE(read_dff(dff(std::string("JUNK") + be64(1ull << 40))).empty());
}

// Peak resident memory of this process so far, in bytes.
static std::uint64_t peak_resident_bytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Text lengths inside DFF chunks are bounded by the 64-bit chunk size alone; a 45-byte file may
// claim 4 GiB of artist text. Nothing is allocated for bytes the file does not hold.
TEST_F(Dsd, TextLengthsPastTheFileAllocateNothing) {
    const std::string claims_4gib = id3::big_endian(0xFFFFFFFFu) + "x";
    const struct {
        const char* name;
        std::string bytes;
        std::size_t size;
    } cases[] = {
        {"DIAR", dff(std::string("DIIN") + be64(17) + "DIAR" + be64(1ull << 62) + claims_4gib), 45},
        {"COMT",
         dff(std::string("COMT") + be64(1ull << 62) + be16(1) + be16(2024) + std::string(6, '\0') +
             be16(0) + claims_4gib),
         45},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.bytes.size(), c.size) << c.name;
        EXPECT_TRUE(read_dff(c.bytes).empty()) << c.name;
    }
    EXPECT_LT(peak_resident_bytes(), 512ull * 1024 * 1024);
}

// A tag past the 16 MiB the reader holds keeps the frames before the cut.
TEST_F(Dsd, EmbeddedTagImageIsCapped) {
    std::string frames = id3::text(3, "TIT2", "Capped");
    frames += id3::frame(3, "PRIV", std::string(17 * 1024 * 1024, 'p'));
    const auto tags = read_dsf(dsf(id3::tag(3, frames)));
    EXPECT_EQ(tags.title, "Capped");
}
