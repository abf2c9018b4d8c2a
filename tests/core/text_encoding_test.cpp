#include "core/text_encoding.hpp"

#include "support.hpp"

using namespace tarnwick;
using test::bytes;

TEST(DecodeText, ByteOrderMarksChooseTheEncoding) {
    struct Case {
        std::string input;
        std::string text;
        std::string encoding;
    };
    const Case cases[] = {
        {"", "", "UTF-8"},
        {bytes({0xEF, 0xBB, 0xBF}), "", "UTF-8"},
        {bytes({0xFF, 0xFE}), "", "UTF-16LE"},
        {bytes({0xFE, 0xFF}), "", "UTF-16BE"},
        {bytes({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}), "AB", "UTF-16LE"},
        {bytes({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}), "AB", "UTF-16BE"},
        {bytes({0xFF, 0xFE, 0x41}), "\uFFFD", "UTF-16LE"},
        // UTF-32LE's mark reads as UTF-16LE followed by a NUL character.
        {bytes({0xFF, 0xFE, 0x00, 0x00}), std::string(1, '\0'), "UTF-16LE"},
        // A second mark stays as text.
        {bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'x'}), "\uFEFFx", "UTF-8"},
        // After a UTF-8 mark invalid bytes are replaced; no detection.
        {bytes({0xEF, 0xBB, 0xBF, 'a', 0xE9, 'b'}), "a\uFFFDb", "UTF-8"},
    };
    for (const auto& c : cases) {
        const auto decoded = core::text_encoding::decode_text_with_encoding(c.input);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.encoding, c.encoding);
    }
}

TEST(DecodeText, ValidUtf8ComesBackUnchanged) {
    const std::string text = "Plain ASCII and \u00fcml\u00e4uts \U0001F3B5";
    EXPECT_EQ(core::text_encoding::decode_text(text), text);
}

TEST(DecodeText, LegacyBytesGoToDetection) {
    // A Latin-1 lyric line: not UTF-8, so the detector decides; it must come out as valid
    // UTF-8 with the accented letters decoded.
    const std::string latin1 = "Caf\xE9 au lait, tr\xE8s cher, d\xE9j\xE0 vu, \xE0 la cr\xE8me "
                               "br\xFBl\xE9\x65, na\xEFve fa\xE7\x61\x64\x65 et \xE9l\xE8ve.\n";
    const auto decoded = core::text_encoding::decode_text_with_encoding(latin1);
    EXPECT_NE(decoded.encoding, "UTF-8");
    EXPECT_NE(decoded.text.find("Caf\u00e9"), std::string::npos) << decoded.encoding;
    // Two bytes of a UTF-8 mark are no mark.
    const auto short_mark = core::text_encoding::decode_text_with_encoding(bytes({0xEF, 0xBB}));
    EXPECT_NE(short_mark.encoding, "UTF-8");
}

TEST(DecodeText, DetectsShiftJis) {
    // "こんにちは、世界。今日はいい天気ですね。" repeated, in Shift_JIS.
    const std::string sjis = test::capture(
        "printf '\\343\\201\\223\\343\\202\\223\\343\\201\\253\\343\\201\\241\\343\\201\\257"
        "\\343\\200\\201\\344\\270\\226\\347\\225\\214\\343\\200\\202\\344\\273\\212\\346\\227"
        "\\245\\343\\201\\257\\343\\201\\204\\343\\201\\204\\345\\244\\251\\346\\260\\227\\343"
        "\\201\\247\\343\\201\\231\\343\\201\\255\\343\\200\\202' | iconv -f UTF-8 -t SHIFT_JIS");
    ASSERT_FALSE(sjis.empty());
    std::string input;
    for (int i = 0; i < 4; ++i) {
        input += sjis;
    }
    const auto decoded = core::text_encoding::decode_text_with_encoding(input);
    EXPECT_EQ(decoded.encoding, "Shift_JIS");
    EXPECT_EQ(decoded.text.substr(0, 15), "\u3053\u3093\u306b\u3061\u306f");
}

TEST(DecodeText, NamesAreWhatwgLabels) {
    EXPECT_EQ(core::text_encoding::whatwg_name("ISO-8859-1"), "windows-1252");
    EXPECT_EQ(core::text_encoding::whatwg_name("SHIFT_JIS"), "Shift_JIS");
    EXPECT_EQ(core::text_encoding::whatwg_name("GB18030"), "gb18030");
    EXPECT_EQ(core::text_encoding::whatwg_name(""), "windows-1252");
}
