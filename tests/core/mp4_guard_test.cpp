#include "core/input_file.hpp"
#include "core/mp4_guard.hpp"
#include "core/tag_guard.hpp"
#include "core/tag_reader.hpp"

#include "id3_builder.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

std::string atom(const std::string& type, const std::string& content = {}) {
    return test::id3::big_endian(static_cast<std::uint32_t>(8 + content.size())) + type + content;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::string ftyp = atom("ftyp", std::string("M4A \0\0\0\0M4A mp42isom", 20));
const std::string mvhd = atom("mvhd", std::string(100, '\0'));

// A song's shape: one sound track and a metadata list of a few items under udta/meta.
std::string song_moov(const std::string& more_tracks = {}) {
    const std::string track = atom(
        "trak", atom("mdia", atom("hdlr", std::string(8, '\0') + "soun" + std::string(12, '\0')) +
                                 atom("minf", atom("stbl", atom("stsd", std::string(8, '\0'))))));
    const std::string item = atom("\251nam", atom("data", std::string(8, '\0') + "Title"));
    const std::string meta = atom(
        "meta", std::string(4, '\0') + atom("hdlr", std::string(25, '\0')) +
                    atom("ilst", item + atom("\251ART", atom("data", std::string(8, '\0') + "A"))));
    return atom("moov", mvhd + track + more_tracks + atom("udta", meta));
}

std::string nested(const std::string& type, std::size_t depth) {
    std::string inner;
    for (std::size_t i = 0; i < depth; ++i) {
        inner = atom(type, inner);
    }
    return inner;
}

// The refusal of reading the file; reading its bytes from memory must give the same.
std::string refusal_of(const fs::path& path) {
    const auto refusal = [](const auto& read) {
        try {
            (void)read();
        } catch (const core::tags::TagRefused& refused) {
            return std::string(refused.what());
        }
        return std::string();
    };
    const std::string from_file = refusal([&] { return core::tags::read_file_tags(path); });
    const std::string content = test::read_file(path);
    EXPECT_EQ(refusal([&] { return core::tags::read_content_tags(path, content); }), from_file)
        << path;
    return from_file;
}

} // namespace

// Files that are nothing but boxes are refused before the tag parser builds an object for each
// of them; a song's shape, a few extra tracks and a damaged file are left to the parser.
TEST(Mp4Guard, FilesOutOfProportionToASongAreRefusedUnread) {
    const std::string prefix = "refusing to read the MP4 tags: ";
    const std::string item_with_entries =
        atom("\251cmt", repeated(atom("data", std::string(8, '\0') + "x"), 20000));
    const struct {
        const char* name;
        std::string bytes;
        std::string refusal; // empty: read by the parser
    } cases[] = {
        {"song.m4a", ftyp + song_moov(), ""},
        {"few-tracks.m4a", ftyp + song_moov(repeated(atom("trak"), 4)), ""},
        // 800 KB of empty track boxes, 100,000 of them.
        {"tracks.m4a", ftyp + atom("moov", mvhd + repeated(atom("trak"), 100000)),
         "the file holds more tracks than a song has"},
        {"forty-tracks.mp4", ftyp + song_moov(repeated(atom("trak"), 40)),
         "the file holds more tracks than a song has"},
        {"free-boxes.m4a", ftyp + song_moov() + repeated(atom("free"), 20000),
         "the file holds more boxes than a song has"},
        {"item-entries.m4a",
         ftyp +
             atom("moov", mvhd + atom("udta", atom("meta", std::string(4, '\0') +
                                                               atom("ilst", item_with_entries)))),
         "the file holds more boxes than a song has"},
        {"deep.m4a", ftyp + atom("moov", nested("udta", 5000)),
         "its boxes nest deeper than a song's"},
        // The size is the file's word: a movie box that says 100 MiB is refused unread.
        {"huge-movie.m4a",
         ftyp + std::string("\0\0\0\1moov", 8) + test::id3::big_endian(0) +
             test::id3::big_endian(100u << 20) + mvhd,
         "its movie box is larger than a song's"},
        // Content, not the name, makes it an MP4 for the parser.
        {"tracks.bin", ftyp + atom("moov", mvhd + repeated(atom("trak"), 1000)),
         "the file holds more tracks than a song has"},
        // Headers that begin just before 64 KiB and end after it, a 64-bit size among them.
        {"straddling-header.m4a",
         ftyp + atom("free", std::string(65536 - 4 - ftyp.size() - 8, 'x')) +
             atom("moov", mvhd + repeated(atom("trak"), 40)),
         "the file holds more tracks than a song has"},
        {"straddling-size.m4a",
         ftyp + atom("free", std::string(65536 - 12 - ftyp.size() - 8, 'x')) +
             std::string("\0\0\0\1moov", 8) + test::id3::big_endian(0) +
             test::id3::big_endian(100u << 20) + mvhd,
         "its movie box is larger than a song's"},
        {"truncated.m4a", ftyp + song_moov().substr(0, 50), ""},
        {"bad-type.m4a", ftyp + atom("mo\x01v", repeated(atom("trak"), 1000)), ""},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        test::write_file(path, c.bytes);
        EXPECT_EQ(refusal_of(path), c.refusal.empty() ? "" : prefix + c.refusal);
    }
}

TEST(Mp4Guard, TheParserTakesNamesAndContentAsMp4) {
    test::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool mp4;
    } cases[] = {
        {"a.M4A", "anything", true}, {"b.m4b", "", true},     {"c.flac", "fLaC", false},
        {"d.ogg", ftyp, true},       {"e", "xxxxftyp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir / c.name, c.bytes);
        core::InputFile file(dir / c.name);
        EXPECT_EQ(core::tags::parsed_as_mp4(file, dir / c.name), c.mp4);
    }
}
