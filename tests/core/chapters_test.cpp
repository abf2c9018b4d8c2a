// The chapter-nesting measure of one ID3v2 tag, the one guard both the core readers and the
// library's chapter guard ask before a tag parser sees a tag.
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

// Stuffs a zero after every 0xFF, as an unsynchronised version 3 tag carries it.
std::string unsynchronise(const std::string& frames) {
    std::string out;
    for (char c : frames) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == 0xFF) {
            out.push_back('\0');
        }
    }
    return out;
}

// A version 3 extended header of six bytes (no CRC) and a version 4 one (no flags set).
std::string extended_header(int version) {
    return version == 4 ? id3::syncsafe(6) + std::string("\x01\x00", 2)
                        : id3::big_endian(6) + std::string(6, '\0');
}

struct Case {
    const char* name;
    std::string image;
    bool refused;
};

std::vector<Case> cases() {
    const std::string stray = std::string("CHAP") + std::string(6, '\x01');
    const std::string flagged = id3::frame(3, "PRIV", "x", 0x40);
    // A would-be CTOC header with 0xFF in a size byte: no writer makes one, a crafted file does.
    const std::string hidden_ctoc = std::string("CTOC") + std::string("\x00\x00\xFF\x10", 4) +
                                    std::string(2, '\0') + std::string(8, 'x');
    const std::string damaged_chap = std::string("CHAP\xFF\x00\x00\x01\x00\x00x", 11);
    const std::string nested = id3::chap(4, id3::chap(4, ""));
    const std::string four_in_one = id3::tag(4, id3::chap(4, repeat(id3::chap(4, ""), 4)));
    std::string beyond = id3::tag(3, id3::chap(3, id3::chap(3, "")));
    beyond[9] = 0x7F; // the header claims more bytes than the image holds

    // An 0xFF 0x00 pair in a frame's data: once the zero is removed the frame sizes line up.
    std::string v3_unsync = id3::tag(3, "", 0x80);
    std::string body = id3::frame(3, "PRIV", std::string("a\xFF", 2) + "b") +
                       repeat(id3::chap(3, id3::chap(3, "")), 4);
    body.insert(10 + 2, std::string(1, '\0'));
    v3_unsync += body;
    v3_unsync.replace(6, 4, id3::syncsafe(static_cast<std::uint32_t>(body.size())));

    return {
        // What is not an ID3v2.3 or 2.4 tag is left to the parser.
        {"a version 2.2 tag that nests", id3::tag(2, repeat(id3::chap(3, id3::chap(3, "")), 10)),
         false},
        {"a version 2.2 tag with four CHAPs in one", "ID3\x02" + four_in_one.substr(4), false},
        {"only the magic", "ID3", false},
        {"nothing", "", false},
        {"not a tag", "hello world, no tag here", false},

        // Flat chapters, however many.
        {"plain text frames", id3::tag(3, id3::text(3, "TIT2", "Song")), false},
        {"a CTOC and 200 flat chapters",
         id3::tag(3, id3::ctoc(3, "") + repeat(id3::chap(3, id3::text(3, "TIT2", "Part")), 200)),
         false},
        {"a text frame and an empty chapter (v4)",
         id3::tag(4, id3::text(4, "TIT2", "x") + id3::chap(4, "")), false},
        {"64 top-level CTOCs (v3)", id3::tag(3, repeat(id3::ctoc(3, ""), 64)), false},
        {"65 top-level CTOCs (v3)", id3::tag(3, repeat(id3::ctoc(3, ""), 65)), true},
        {"64 top-level CTOCs (v4)", id3::tag(4, repeat(id3::ctoc(4, ""), 64)), false},
        {"65 top-level CTOCs (v4)", id3::tag(4, repeat(id3::ctoc(4, ""), 65)), true},

        // Nested chapters are counted until the fourth.
        {"a CHAP embedding one CHAP", id3::tag(4, nested), false},
        {"three CHAPs each embedding one", id3::tag(4, repeat(nested, 3)), false},
        {"four CHAPs each embedding one", id3::tag(4, repeat(nested, 4)), true},
        {"a CHAP embedding four CHAPs", four_in_one, true},

        // A compressed chapter could hold anything once inflated.
        {"a compressed CHAP (v3)", id3::tag(3, id3::chap(3, "", 0, 0x80)), true},
        {"a compressed CHAP (v4)", id3::tag(4, id3::chap(4, "", 0, 0x08)), true},
        {"a compressed CTOC (v4)", id3::tag(4, id3::frame(4, "CTOC", "toc", 0, 0x08)), true},

        // Once the walk cannot vouch for the frame structure it looks for signatures instead.
        {"a flagged PRIV hiding a CTOC header with 0xFF in its size",
         id3::tag(3, id3::frame(3, "PRIV", "owner" + hidden_ctoc, 0x40)), true},
        {"a flagged PRIV hiding a CHAP header with 0xFF in its size",
         id3::tag(3, id3::frame(3, "PRIV", damaged_chap, 0x40)), true},
        {"a flagged PRIV hiding four CHAP signatures",
         id3::tag(4, id3::frame(4, "PRIV", repeat("xCHAPxxxxxx", 4), 0x40)), true},
        {"three stray signatures after a flagged frame",
         id3::tag(3, flagged + id3::frame(3, "PRIV", repeat(stray, 3))), false},
        {"four stray signatures after a flagged frame",
         id3::tag(3, flagged + id3::frame(3, "PRIV", repeat(stray, 4))), true},
        {"a flagged text frame, then a PRIV hiding a damaged CHAP header",
         id3::tag(3, id3::frame(3, "TIT2", std::string(1, '\0') + "Song", 0x40) +
                         id3::frame(3, "PRIV", damaged_chap)),
         true},
        {"four stray signatures after a TIPL",
         id3::tag(3, id3::frame(3, "TIPL", "x") + id3::frame(3, "PRIV", repeat(stray, 4))), true},
        {"four stray signatures after a URL frame with an inner zero",
         id3::tag(3, id3::frame(3, "WOAR", std::string("a\0b", 3)) +
                         id3::frame(3, "PRIV", repeat(stray, 4))),
         true},
        {"four stray signatures after a UTF-16 comment that ends early",
         id3::tag(3, id3::frame(3, "COMM",
                                std::string("\x01"
                                            "eng"
                                            "\xFF\xFE\0\0"
                                            "a\0\0\0b\0",
                                            14)) +
                         id3::frame(3, "PRIV", repeat(stray, 4))),
         true},
        // A clean walk trusts the data of ordinary frames, and an empty chapter keeps it clean.
        {"four stray signatures in a PRIV of a clean walk",
         id3::tag(3, id3::frame(3, "PRIV", repeat(stray, 4))), false},
        {"an empty CHAP, then a PRIV holding a damaged CHAP header",
         id3::tag(4, id3::chap(4, "") + id3::frame(4, "PRIV", damaged_chap)), false},
        {"an empty CTOC, then a PRIV holding a damaged CHAP header",
         id3::tag(4, id3::ctoc(4, "") + id3::frame(4, "PRIV", damaged_chap)), false},

        // An extended header is stepped over, not read as frames.
        {"an extended header before four flat chapters (v3)",
         id3::tag(3, extended_header(3) + repeat(id3::chap(3, id3::text(3, "TIT2", "x")), 4), 0x40),
         false},
        {"an extended header before four flat chapters (v4)",
         id3::tag(4, extended_header(4) + repeat(id3::chap(4, id3::text(4, "TIT2", "x")), 4), 0x40),
         false},
        {"an extended header before four nested chapters",
         id3::tag(4, extended_header(4) + repeat(nested, 4), 0x40), true},

        // Each signature counts once: the one just past a nested chapter is the next frame's.
        {"two nested chapters and a signature one byte into what follows",
         id3::tag(3, repeat(id3::chap(3, id3::chap(3, "")), 2) + "ZCHAP" + std::string(8, '\0')),
         false},
        // A hidden header's would-be data cannot lie past the chapter that holds it.
        {"a compressed-looking signature at a chapter's end, 0xFF after the chapter",
         id3::tag(4, id3::chap(4, id3::frame(4, "PRIV", "xCHAPxxxxxx", 0x40)) +
                         id3::frame(4, "PRIV", "\xFF")),
         false},

        {"a header size beyond the image measures what is there", beyond, false},
        {"a version 4 unsynchronised tag is scanned, not entered",
         id3::tag(4, repeat(id3::chap(4, id3::text(4, "TIT2", "x")), 4), 0x80), false},
        {"nested chapters in an unsynchronised version 4 tag are still seen",
         id3::tag(4, repeat(nested, 4), 0x80), true},
        {"version 3 unsynchronisation is removed before the walk", v3_unsync, true},
        {"a CHAP nesting four CHAPs, unsynchronised (v3)",
         id3::tag(3, unsynchronise(id3::chap(3, repeat(id3::chap(3, std::string(1, '\xFF')), 4))),
                  0x80),
         true},
    };
}

} // namespace

TEST(ChapterNesting, JudgesEachLayout) {
    for (const Case& c : cases()) {
        EXPECT_EQ(nests(c.image), c.refused) << c.name;
    }
}
