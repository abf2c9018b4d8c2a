#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace jo = tarnwick::json;

namespace {

std::string f64(double value) {
    std::string out;
    jo::write_f64(out, value);
    return out;
}

std::string str(std::string_view text) {
    std::string out;
    jo::write_string(out, text);
    return out;
}

} // namespace

TEST(JsonWriter, FloatsAreShortestAndWholeValuesKeepAFraction) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},           {0.0, "0.0"},   {-6.0, "-6.0"},         {-7.35, "-7.35"},
        {0.988, "0.988"},       {0.1, "0.1"},   {1e21, "1e21"},         {1.5e-7, "1.5e-7"},
        {123456.0, "123456.0"}, {-0.0, "-0.0"}, {2.5e-300, "2.5e-300"}, {1e100, "1e100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f64(c.value), c.text) << c.value;
    }
    EXPECT_EQ(f64(std::nan("")), "null");
    EXPECT_EQ(f64(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(f64(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, FloatsReadBackExactly) {
    for (double value : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -12.0625}) {
        const std::string text = f64(value);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, value) << text;
    }
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
    EXPECT_EQ(str("a\tb\nc\x1b"), R"("a\tb\nc\u001b")");
    EXPECT_EQ(str("\"\\\b\f\r"), R"("\"\\\b\f\r")");
    EXPECT_EQ(str(std::string_view("\x00\x1f", 2)), R"("\u0000\u001f")");
    // Slash, DEL, accented letters and emoji stay as they are.
    EXPECT_EQ(str("AC/DC \x7f Bj\xc3\xb6rk \xf0\x9f\x8e\xb5"),
              "\"AC/DC \x7f Bj\xc3\xb6rk \xf0\x9f\x8e\xb5\"");
}

TEST(JsonWriter, ObjectMembersInOrderWithNullAndOmitted) {
    std::string out = jo::new_buffer();
    const std::optional<std::string> no_album;
    const bool has_url = false;
    auto obj = jo::begin_object(out, has_url ? 6 : 5);
    jo::field_uuid(obj, "id", std::string_view("0A1B2C3D-0000-4000-8000-00000000ABCD"));
    jo::field_str(obj, "title", "Song");
    jo::field_opt_str(obj, "album", no_album);
    jo::field_opt_f64(obj, "gain", std::nan(""));
    jo::field_i64(obj, "duration_ms", -5);
    if (has_url) {
        jo::field_str(obj, "url", "x");
    }
    jo::end_object(obj);
    EXPECT_EQ(out, R"({"id":"0a1b2c3d-0000-4000-8000-00000000abcd","title":"Song","album":null,)"
                   R"("gain":null,"duration_ms":-5})");
}

TEST(JsonWriter, EmptyContainersCloseAtOnce) {
    std::string out;
    auto outer = jo::begin_object(out, 4);
    auto inner = jo::field_object(outer, "empty", 0);
    jo::end_object(inner); // already closed: writes nothing
    jo::field_string_list(outer, "tags", {});
    jo::field_opt_string_list(outer, "genres", std::nullopt);
    jo::field_json_value(outer, "doc", R"({"a":[1,2]})");
    jo::end_object(outer);
    EXPECT_EQ(out, R"({"empty":{},"tags":[],"genres":null,"doc":{"a":[1,2]}})");
}

TEST(JsonWriter, RecordListsCallTheElementWriterInOrder) {
    struct Rec {
        std::int64_t n;
        std::vector<std::string> names;
    };
    const std::vector<Rec> recs = {{1, {"a"}}, {2, {}}};
    std::string out;
    jo::write_record_list(out, recs, [](std::string& buf, const Rec& r) {
        auto o = jo::begin_object(buf, 2);
        jo::field_i64(o, "n", r.n);
        jo::field_string_list(o, "names", r.names);
        jo::end_object(o);
    });
    EXPECT_EQ(out, R"([{"n":1,"names":["a"]},{"n":2,"names":[]}])");
    std::string empty;
    jo::write_record_list(empty, std::vector<Rec>{}, [](std::string&, const Rec&) {});
    EXPECT_EQ(empty, "[]");
}

TEST(JsonWriter, UuidTextFormIsLowerCase) {
    const auto id = tarnwick::util::Uuid::parse("ABCDEF01-2345-6789-ABCD-EF0123456789");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->to_string(), "abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_FALSE(tarnwick::util::Uuid::parse("abcdef0123456789abcdef0123456789abcd"));
    EXPECT_FALSE(tarnwick::util::Uuid::parse("abcdef01-2345-6789-abcd-ef012345678g"));
    const auto fresh = tarnwick::util::Uuid::v4();
    EXPECT_EQ(fresh.bytes[6] >> 4, 4);
    EXPECT_EQ(fresh.bytes[8] >> 6, 2);
    EXPECT_NE(fresh, tarnwick::util::Uuid::v4());
}

// The canonical text stored journal rows and intent digests hold: members in byte order of their
// names at every depth, arrays kept in order, scalars as the value writers write them.
TEST(JsonWriter, SortedValuesKeepTheirCanonicalBytes) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"b":1,"a":[{"z":null,"y":true}],"B":-2.5,"\u00e9":"x","z":{}})",
         R"({"B":-2.5,"a":[{"y":true,"z":null}],"b":1,"z":{},"é":"x"})"},
        {R"({"k\u0001":"\u001f\"","k":18446744073709551615,"K":0.0,"":[]})",
         R"({"":[],"K":0.0,"k":18446744073709551615,"k\u0001":"\u001f\""})"},
        {R"([3,{"b":[2,1],"a":1e21},"s",false])", R"([3,{"a":1e21,"b":[2,1]},"s",false])"},
        {R"("plain")", R"("plain")"},
    };
    for (const auto& c : cases) {
        std::string out;
        jo::write_sorted(out, boost::json::parse(c.json));
        EXPECT_EQ(out, c.text) << c.json;
    }
}
