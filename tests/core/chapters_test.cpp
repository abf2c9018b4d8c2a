#include "core/chapters.hpp"

#include "id3_builder.hpp"
#include "support.hpp"

using namespace tarnwick;
namespace id3 = tarnwick::test::id3;

namespace {

bool nests(const std::string& image) {
    return core::chapter_nesting::tag_nests(reinterpret_cast<const std::uint8_t*>(image.data()),
                                      image.size());
}

std::string repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

} // namespace

TEST(ChapterNesting, NotVersion3Or4IsLeftToTheParser) {
    EXPECT_FALSE(nests(id3::tag(2, repeat(id3::chap(3, id3::chap(3, "")), 10))));
    EXPECT_FALSE(nests("ID3"));
    EXPECT_FALSE(nests(""));
}

TEST(ChapterNesting, FlatChaptersPass) {
    const std::string chapters = repeat(id3::chap(3, id3::text(3, "TIT2", "Part")), 200);
    EXPECT_FALSE(nests(id3::tag(3, id3::ctoc(3, "") + chapters)));
    EXPECT_FALSE(nests(id3::tag(4, id3::text(4, "TIT2", "x") + id3::chap(4, ""))));
}

TEST(ChapterNesting, TooManyTablesOfContents) {
    EXPECT_FALSE(nests(id3::tag(3, repeat(id3::ctoc(3, ""), 64))));
    EXPECT_TRUE(nests(id3::tag(3, repeat(id3::ctoc(3, ""), 65))));
}

TEST(ChapterNesting, NestedChaptersAreCountedUntilTheFourth) {
    const std::string nested = id3::chap(4, id3::chap(4, ""));
    EXPECT_FALSE(nests(id3::tag(4, nested)));
    EXPECT_FALSE(nests(id3::tag(4, repeat(nested, 3))));
    EXPECT_TRUE(nests(id3::tag(4, repeat(nested, 4))));
}

TEST(ChapterNesting, CompressedChapterIsRefused) {
    EXPECT_TRUE(nests(id3::tag(3, id3::chap(3, "", 0, 0x80))));
    EXPECT_TRUE(nests(id3::tag(4, id3::chap(4, "", 0, 0x08))));
}

TEST(ChapterNesting, SignaturesInsideUntrustedFrames) {
    // A flagged frame makes the walk distrust what follows; its data hides a would-be CTOC
    // header with 0xFF in a size byte.
    const std::string hidden = std::string("CTOC") + std::string("\x00\x00\xFF\x10", 4) +
                               std::string(2, '\0') + std::string(8, 'x');
    EXPECT_TRUE(nests(id3::tag(3, id3::frame(3, "PRIV", "owner" + hidden, 0x40))));

    const std::string stray = std::string("CHAP") + std::string(6, '\x01');
    const std::string flagged = id3::frame(3, "PRIV", "x", 0x40);
    EXPECT_FALSE(nests(id3::tag(3, flagged + id3::frame(3, "PRIV", repeat(stray, 3)))));
    EXPECT_TRUE(nests(id3::tag(3, flagged + id3::frame(3, "PRIV", repeat(stray, 4)))));
}

TEST(ChapterNesting, FramesThatCannotBeVouchedFor) {
    // Frames whose layout the walk does not follow make it scan the rest instead of trusting it.
    const std::string stray = std::string("CHAP") + std::string(6, '\x01');
    for (const std::string& unclean :
         {id3::frame(3, "TIPL", "x"), id3::frame(3, "WOAR", std::string("a\0b", 3)),
          id3::frame(3, "COMM",
                     std::string("\x01"
                                 "eng"
                                 "\xFF\xFE\0\0"
                                 "a\0\0\0b\0",
                                 14))}) {
        EXPECT_TRUE(nests(id3::tag(3, unclean + id3::frame(3, "PRIV", repeat(stray, 4)))));
    }
    // A clean walk trusts the data of ordinary frames.
    EXPECT_FALSE(nests(id3::tag(3, id3::frame(3, "PRIV", repeat(stray, 4)))));
}

TEST(ChapterNesting, SizeBeyondTheImageMeasuresWhatIsThere) {
    std::string image = id3::tag(3, id3::chap(3, id3::chap(3, "")));
    image[9] = 0x7F; // the header claims more bytes than the image holds
    EXPECT_FALSE(nests(image));
}

TEST(ChapterNesting, Version4UnsynchronisedTagIsScannedNotEntered) {
    const std::string chapter = id3::chap(4, id3::text(4, "TIT2", "x"));
    EXPECT_FALSE(nests(id3::tag(4, repeat(chapter, 4), 0x80)));
    // Nested chapters are still seen by the scan.
    EXPECT_TRUE(nests(id3::tag(4, repeat(id3::chap(4, id3::chap(4, "")), 4), 0x80)));
}

TEST(ChapterNesting, Version3UnsynchronisationIsRemovedFirst) {
    // An 0xFF 0x00 pair in a frame's data: after removal the frame sizes line up again.
    std::string chapters = id3::frame(3, "PRIV", std::string("a\xFF", 2) + "b") +
                           repeat(id3::chap(3, id3::chap(3, "")), 4);
    std::string image = id3::tag(3, "", 0x80);
    std::string body = chapters;
    body.insert(10 + 2, std::string(1, '\0')); // the stuffed zero after 0xFF
    image += body;
    const std::string size = id3::syncsafe(static_cast<std::uint32_t>(body.size()));
    image.replace(6, 4, size);
    EXPECT_TRUE(nests(image));
}
