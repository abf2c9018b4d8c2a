#include <gtest/gtest.h>

#include <limits>

#include "subsonic/tree.hpp"

namespace tarnwick::subsonic {
namespace {

std::string xml(const SubsonicNode& node) {
    std::string out;
    write_xml(node, out);
    return out;
}

std::string json(const SubsonicNode& node, std::string_view parent = "", bool legacy = false) {
    std::string out;
    write_json_text(to_json_value(node, parent, legacy), out);
    // The answer is written straight from the tree; it must say exactly what the value says.
    std::string direct;
    write_json(node, parent, legacy, direct);
    EXPECT_EQ(direct, out);
    return out;
}

TEST(SubsonicTree, AttributesAreKeptInKeyByteOrderAndReplaced) {
    auto node = SubsonicNode("e")
                    .with_text("version", "1")
                    .with_text("status", "ok")
                    .with_int("album", 1)
                    .with_bool("albumCount", true)
                    .with_text("Zed", "z")
                    .with_text("status", "failed");
    EXPECT_EQ(xml(node), R"(<e Zed="z" album="1" albumCount="true" status="failed" version="1"/>)");
    // Keys set in order are appended; the last one set again is replaced, not repeated.
    auto ordered = SubsonicNode("e")
                       .with_text("a", "1")
                       .with_text("b", "2")
                       .with_text("b", "3")
                       .with_text("ba", "4")
                       .with_text("a", "5");
    EXPECT_EQ(xml(ordered), R"(<e a="5" b="3" ba="4"/>)");
}

TEST(SubsonicTree, TextAttributesSurviveReplacementRemovalAndCopies) {
    // Texts share one buffer per node: a replaced text leaves its old bytes behind, a long one
    // makes the buffer move, and a copy must read its own.
    SubsonicNode node("e");
    node.set_text("b", "first & <second>");
    node.set_text("a", "'quoted' \"text\"");
    node.set_text("c", std::string(300, 'x'));
    node.set_text("b", "replaced");
    node.set_int("d", -1);
    node.remove_attribute("c");
    node.set_text("f", "");
    const SubsonicNode copy = node;
    node.set_text("a", "changed after the copy");
    EXPECT_EQ(xml(copy),
              R"(<e a="&apos;quoted&apos; &quot;text&quot;" b="replaced" d="-1" f=""/>)");
    EXPECT_EQ(json(copy), R"({"a":"'quoted' \"text\"","b":"replaced","d":-1,"f":""})");
    EXPECT_EQ(xml(node), R"(<e a="changed after the copy" b="replaced" d="-1" f=""/>)");
    EXPECT_EQ(copy.attribute("b")->text, "replaced");
    EXPECT_FALSE(copy.attribute("c"));
}

TEST(SubsonicTree, ValueTextForms) {
    auto node = SubsonicNode("v")
                    .with_int("a", -5)
                    .with_int("b", 0)
                    .with_optional_float("c", 1.0)
                    .with_optional_float("d", 0.1)
                    .with_optional_float("e", std::numeric_limits<double>::quiet_NaN())
                    .with_optional_float("f", std::nullopt)
                    .with_optional_int("g", std::nullopt)
                    .with_optional_text("h", std::nullopt)
                    .with_value("versions", SubsonicValue::integer_list({1}));
    EXPECT_EQ(xml(node), R"(<v a="-5" b="0" c="1" d="0.1" e="null" versions="[1]"/>)");
    EXPECT_EQ(json(node), R"({"a":-5,"b":0,"c":1,"d":0.1,"e":null,"versions":[1]})");
    EXPECT_EQ(node.attribute("a")->type, SubsonicValue::Type::Signed);
    EXPECT_EQ(node.attribute("b")->type, SubsonicValue::Type::Unsigned);
}

TEST(SubsonicTree, XmlEscapingDropsControlsAndEscapesAmpersandFirst) {
    const std::string controls = std::string("a") + '\0' + "\x01\x08\x0b\x0c\x0e\x1f\t\n\rb";
    EXPECT_EQ(xml_escape(controls), "a\t\n\rb");
    EXPECT_EQ(xml_escape("<&'x'\">"), "&lt;&amp;&apos;x&apos;&quot;&gt;");
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(xml_escape("\x7f\xc3\xa9"), "\x7f\xc3\xa9");
    auto node = SubsonicNode("t").with_text("k", "a<b").with_content("x & 'y'");
    EXPECT_EQ(xml(node), R"(<t k="a&lt;b">x &amp; &apos;y&apos;</t>)");
}

TEST(SubsonicTree, TextPresenceDecidesEmptyElementForms) {
    EXPECT_EQ(xml(SubsonicNode("e").with_content("")), "<e></e>");
    EXPECT_EQ(json(SubsonicNode("e").with_content("")), R"("")");
    EXPECT_EQ(xml(SubsonicNode("e")), "<e/>");
    EXPECT_EQ(json(SubsonicNode("e")), "{}");
}

TEST(SubsonicTree, JsonStringsEscapeOnlyWhatJsonNeeds) {
    auto node = SubsonicNode("e").with_text("k", std::string("\"\\/\x01\x08\t\xc3\xa9", 8));
    EXPECT_EQ(json(node), "{\"k\":\"\\\"\\\\/\\u0001\\b\\t\xc3\xa9\"}");
}

struct ShapeCase {
    const char* label;
    SubsonicNode node;
    std::string parent;
    bool legacy;
    std::string expected;
};

class SubsonicJsonShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SubsonicJsonShape, Converts) {
    const auto& c = GetParam();
    EXPECT_EQ(json(c.node, c.parent, c.legacy), c.expected) << c.label;
}

SubsonicNode song(std::string id) {
    return SubsonicNode("song").with_text("id", std::move(id));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubsonicJsonShape,
    ::testing::Values(
        ShapeCase{
            "album with one song keeps the song list",
            SubsonicNode("album").with_int("songCount", 1).push_child(song("s")), "", false,
            R"({"artists":[],"discTitles":[],"genres":[],"recordLabels":[],)"
            R"("releaseTypes":[],"song":[{"albumArtists":[],"artists":[],)"
            R"("contributors":[],"genres":[],"id":"s","isrc":[],"moods":[]}],"songCount":1})"},
        ShapeCase{"album directly inside the envelope is one object",
                  SubsonicNode("subsonic-response").push_child(SubsonicNode("album")), "", false,
                  R"({"album":{"artists":[],"genres":[]}})"},
        ShapeCase{"genre inside genres is an array; a text-only child is a string",
                  SubsonicNode("genres").push_child(SubsonicNode("genre").with_content("Rock")), "",
                  false, R"({"genre":["Rock"]})"},
        ShapeCase{
            "text-only child outside a list pair is a plain string",
            SubsonicNode("albumInfo").push_child(SubsonicNode("musicBrainzId").with_content("mb")),
            "", false, R"({"musicBrainzId":"mb"})"},
        ShapeCase{"child made from an album gets the album lists",
                  SubsonicNode("child").with_int("songCount", 2), "directory", false,
                  R"({"artists":[],"discTitles":[],"genres":[],"recordLabels":[],)"
                  R"("releaseTypes":[],"songCount":2})"},
        ShapeCase{"child made from an artist gets roles only",
                  SubsonicNode("child").with_int("albumCount", 2), "directory", false,
                  R"({"albumCount":2})"},
        ShapeCase{"artist with albumCount gets roles",
                  SubsonicNode("artist").with_int("albumCount", 0), "artists", false,
                  R"({"albumCount":0,"roles":[]})"},
        ShapeCase{"artist inside contributors gets no default list",
                  SubsonicNode("artist").with_int("albumCount", 0), "contributors", false,
                  R"({"albumCount":0})"},
        ShapeCase{"line under structuredLyrics is an object",
                  SubsonicNode("structuredLyrics")
                      .push_child(SubsonicNode("line").with_content("a"))
                      .push_child(SubsonicNode("line").with_int("start", 5).with_content("b")),
                  "lyricsList", false, R"({"line":[{"value":"a"},{"start":5,"value":"b"}]})"},
        ShapeCase{"line elsewhere with text only is a string",
                  SubsonicNode("x").push_child(SubsonicNode("line").with_content("a")), "", false,
                  R"({"line":"a"})"},
        ShapeCase{"empty lyrics elements carry their lists",
                  SubsonicNode("lyricsList").push_child(SubsonicNode("structuredLyrics")), "",
                  false, R"({"structuredLyrics":[{"line":[]}]})"},
        ShapeCase{"legacy song gets no default lists", song("s"), "randomSongs", true,
                  R"({"id":"s"})"},
        ShapeCase{"legacy album and artist get none",
                  SubsonicNode("x")
                      .push_child(SubsonicNode("album").with_int("songCount", 1))
                      .push_child(SubsonicNode("artist").with_int("albumCount", 1)),
                  "", true, R"({"album":{"songCount":1},"artist":{"albumCount":1}})"},
        ShapeCase{"legacy structuredLyrics still gets line", SubsonicNode("structuredLyrics"),
                  "lyricsList", true, R"({"line":[]})"},
        ShapeCase{"xmlns is left out; text replaces a value attribute; a group an attribute",
                  SubsonicNode("e")
                      .with_text("xmlns", "ns")
                      .with_text("value", "attr")
                      .with_text("kid", "attr")
                      .push_child(SubsonicNode("kid").with_int("n", 1))
                      .with_content("text"),
                  "", false, R"({"kid":{"n":1},"value":"text"})"},
        ShapeCase{"two children of one name are an array anywhere",
                  SubsonicNode("x")
                      .push_child(SubsonicNode("y").with_int("n", 1))
                      .push_child(SubsonicNode("z"))
                      .push_child(SubsonicNode("y").with_int("n", 2)),
                  "", false, R"({"y":[{"n":1},{"n":2}],"z":{}})"},
        ShapeCase{"extensions are a bare array",
                  SubsonicNode("openSubsonicExtensions")
                      .with_text("ignored", "x")
                      .push_child(SubsonicNode("openSubsonicExtension").with_text("name", "a")),
                  "", false, R"([{"name":"a"}])"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) {
        return "case" + std::to_string(info.index);
    });

TEST(SubsonicTree, MusicFoldersAndRenaming) {
    const auto id = *util::Uuid::parse("0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c");
    auto node = SubsonicNode("musicFolders").with_music_folders({{id, "A & B"}});
    EXPECT_EQ(xml(node), R"(<musicFolders><musicFolder id="0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c" )"
                         R"(name="A &amp; B"/></musicFolders>)");
    EXPECT_EQ(json(node), R"({"musicFolder":[{"id":"0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c",)"
                          R"("name":"A & B"}]})");
    EXPECT_TRUE(SubsonicNode("x").with_music_folders({}).children().empty());
    auto renamed = SubsonicNode("starred2").push_child(song("s")).with_name("starred");
    EXPECT_EQ(renamed.name(), "starred");
    EXPECT_EQ(renamed.children().size(), 1u);
}

} // namespace
} // namespace tarnwick::subsonic
