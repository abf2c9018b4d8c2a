#include "core/error.hpp"
#include "core/input_file.hpp"
#include "core/tag_guard.hpp"
#include "core/tag_reader.hpp"

#include "byte_builder.hpp"
#include "id3_builder.hpp"
#include "support.hpp"

using namespace tarnwick;
namespace id3 = tarnwick::test::id3;
namespace fs = std::filesystem;
using tarnwick::test::bytes_of::le32;

namespace {

std::string chunk(const std::string& id, const std::string& data, bool big_endian) {
    const auto size = static_cast<std::uint32_t>(data.size());
    std::string out = id + (big_endian ? id3::big_endian(size) : le32(size)) + data;
    if (data.size() % 2) {
        out.push_back('\0');
    }
    return out;
}

std::string wav(const std::string& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string aiff(const std::string& chunks) {
    return "FORM" + id3::big_endian(static_cast<std::uint32_t>(4 + chunks.size())) + "AIFF" +
           chunks;
}

// The tag that makes a recursive chapter parser descend 20,000 levels (about 570 KB).
std::string deep_tag() {
    return id3::tag(3, id3::nested_chapters(3, 20000));
}

std::string flat_tag() {
    return id3::tag(3, id3::chap(3, id3::text(3, "TIT2", "One")) + id3::text(3, "TIT2", "Song"));
}

const std::string sound(64, '\x55');

} // namespace

// Every container a tag parser finds ID3v2 tags in: the nesting tag is refused before the parser
// runs (without the guard the parser's recursion overflows the stack and the test dies).
TEST(TagGuard, NestedChaptersAreRefusedInEveryContainer) {
    test::TempDir dir;
    const std::string tag = deep_tag();
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"start.mp3", tag + sound},
        {"after-junk.mp3", std::string(300, '\0') + tag + sound},
        {"no-extension", std::string(7, 'x') + tag + sound},
        {"tagged.flac", tag + "fLaC" + sound},
        {"chunk.wav", wav(chunk("fmt ", sound, false) + chunk("id3 ", tag, false))},
        {"upper-chunk.wav", wav(chunk("ID3 ", tag, false) + chunk("data", sound, false))},
        {"chunk.aiff", aiff(chunk("COMM", sound, true) + chunk("ID3 ", tag, true))},
    };
    for (const auto& file : files) {
        const fs::path path = dir / file.name;
        test::write_file(path, file.bytes);
        try {
            (void)core::tags::read_file_tags(path);
            ADD_FAILURE() << file.name << " was handed to the parser";
        } catch (const core::tags::TagRefused& refused) {
            EXPECT_EQ(std::string(refused.what()), core::tags::chapter_refusal) << file.name;
        }
        // The same bytes read whole before.
        try {
            (void)core::tags::read_content_tags(path, file.bytes);
            ADD_FAILURE() << file.name << " was handed to the parser from memory";
        } catch (const core::tags::TagRefused& refused) {
            EXPECT_EQ(std::string(refused.what()), core::tags::chapter_refusal) << file.name;
        }
    }
}

TEST(TagGuard, FindsTheTagsAParserReaches) {
    test::TempDir dir;
    const std::string tag = flat_tag();
    const std::string fmt = chunk("fmt ", sound, false);
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::uint64_t> offsets;
    } cases[] = {
        {"a.mp3", tag + sound, {0}},
        {"b.mp3", std::string(5, 'j') + tag, {5}},
        {"c.mp3", sound, {}},
        // Kinds whose parsers look at the start only: a tag further in is never reached.
        {"d.flac", "fLaC" + tag, {}},
        {"e.m4a", sound + tag, {}},
        {"f.wav", wav(fmt + chunk("id3 ", tag, false)), {12 + fmt.size() + 8}},
        // A chunk name without a tag in its data is no tag.
        {"g.wav", wav(fmt + chunk("ID3 ", sound, false)), {}},
        {"h.aif", aiff(chunk("ID3 ", tag, true)), {20}},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        test::write_file(path, c.bytes);
        core::InputFile file(path);
        EXPECT_EQ(core::tags::id3v2_offsets(file, path), c.offsets) << c.name;
        EXPECT_NO_THROW(core::tags::check_id3v2_chapters(file, path)) << c.name;
    }
}

TEST(TagGuard, ACrowdOfTagChunksIsRefused) {
    test::TempDir dir;
    std::string chunks;
    for (int i = 0; i < 17; ++i) {
        chunks += chunk("ID3 ", flat_tag(), false);
    }
    const fs::path path = dir / "crowd.wav";
    test::write_file(path, wav(chunks));
    core::InputFile file(path);
    EXPECT_THROW(core::tags::id3v2_offsets(file, path), core::tags::TagRefused);
}

// The size fields are the file's word only up to its end: a tag claiming 256 MB in a tiny file
// is read as the bytes that are there.
TEST(TagGuard, TagImageIsBoundedByTheFileAndTheCap) {
    test::TempDir dir;
    const fs::path path = dir / "short.mp3";
    test::write_file(path, std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + "TIT2");
    core::InputFile file(path);
    EXPECT_EQ(core::tags::read_id3v2_image(file, UINT64_MAX).size(), 14u);
    file.seek(0);
    EXPECT_EQ(core::tags::read_id3v2_image(file, 2).size(), 12u);
    file.seek(4);
    EXPECT_THROW(core::tags::read_id3v2_image(file, UINT64_MAX), core::IoError);
}
