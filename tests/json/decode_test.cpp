#include <gtest/gtest.h>

#include <functional>

#include "json/query.hpp"
#include "json/requests.hpp"

namespace tarnwick {
namespace {

using json::DecodeError;
using json::FailureKind;

// The refusal a decoder throws for a body: its status and whole answer text.
std::pair<int, std::string> refusal(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const DecodeError& e) {
        return {e.status(), e.body()};
    }
    return {200, ""};
}

constexpr std::string_view syntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view unfit = "Failed to deserialize the JSON body into the target type: ";

struct BodyCase {
    std::function<void(std::string_view)> decode;
    std::string body;
    int status;
    std::string message; // after the kind's prefix
};

void login(std::string_view body) {
    json::LoginRequest::from_body(body);
}
void radio(std::string_view body) {
    json::RadioStationRequest::from_body(body);
}
void token(std::string_view body) {
    json::CreateApiTokenRequest::from_body(body);
}
void purge(std::string_view body) {
    json::PurgeRequest::from_body(body);
}
void patch(std::string_view body) {
    json::TrackMetadataPatch::from_body(body);
}
void offers(std::string_view body) {
    json::NegotiateUploadsRequest::from_body(body);
}

TEST(BodyDecoding, RefusalsCarryTheExactTexts) {
    const std::string hash(64, 'a');
    const BodyCase cases[] = {
        {login, "", 400, "EOF while parsing a value at line 1 column 0"},
        {login, " \n\t", 400, "EOF while parsing a value at line 2 column 1"},
        {login, R"({"username":"a","password":"b"})", 422,
         "missing field `device_name` at line 1 column 31"},
        {login, R"({"username":"a","password":"b","device_name":null})", 422,
         "device_name: invalid type: null, expected a string at line 1 column 49"},
        {login, R"({"username":"a","username":"a"})", 422,
         "duplicate field `username` at line 1 column 26"},
        {login, R"({"\u0075sername":"a","username":"b"})", 422,
         "duplicate field `username` at line 1 column 31"},
        {login, R"({"username":"a"} x)", 422, "missing field `password` at line 1 column 16"},
        {login, R"(["a","b","c"] x)", 400, "trailing characters at line 1 column 15"},
        {login, R"(["a","b","c","d"])", 400, "trailing characters at line 1 column 14"},
        {login, R"(["a","b","c",])", 400, "trailing comma at line 1 column 14"},
        {login, R"(["a",1,"c"])", 422,
         "[1]: invalid type: integer `1`, expected a string at line 1 column 6"},
        {login, R"("a")", 422,
         "invalid type: string \"a\", expected struct LoginRequest at line 1 column 3"},
        {login, R"({"username":nul})", 400, "username: expected ident at line 1 column 16"},
        {login, R"({"username":"a\q"})", 400, "username: invalid escape at line 1 column 16"},
        {login, "{\"username\":\"\xC3\x28\"}", 400,
         "username: invalid unicode code point at line 1 column 15"},
        {login, R"({"username":"\uDC00"})", 400,
         "username: lone leading surrogate in hex escape at line 1 column 19"},
        {login, R"({"x":01})", 400, "x: invalid number at line 1 column 7"},
        {login, R"({"x":1e999,"username":"a","password":"b","device_name":"c"})", 200, ""},
        {login, R"({"x":[1,2}})", 400, "x: expected `,` or `]` at line 1 column 10"},
        {login, R"({"username" "a"})", 400, "expected `:` at line 1 column 13"},
        {login, R"({1:2})", 400, "key must be a string at line 1 column 2"},
        {login, "{\"username\":\"a\nb\"}", 400,
         "username: control character (\\u0000-\\u001F) found while parsing a string at line 2 "
         "column 0"},
        {radio, R"(["n"])", 422,
         "invalid length 1, expected struct RadioStationRequest with 4 elements at line 1 column "
         "5"},
        {radio, R"(["n","u"])", 200, ""},
        {token, R"({"name":"n","scopes":null})", 422,
         "scopes: invalid type: null, expected a sequence at line 1 column 25"},
        {token, R"({"name":"n","scopes":"read"})", 422,
         "scopes: invalid type: string \"read\", expected a sequence at line 1 column 27"},
        {token, R"({"name":"n","scopes":["a",2]})", 422,
         "scopes[1]: invalid type: integer `2`, expected a string at line 1 column 27"},
        {purge, "[]", 422,
         "invalid length 0, expected struct PurgeRequest with 2 elements at line 1 column 2"},
        {purge, R"({"all":null})", 422,
         "all: invalid type: null, expected a boolean at line 1 column 11"},
        {purge, R"({"track_ids":["0f8fad5b-d9cb-469f-a165-70867728950e","x"]})", 422,
         "track_ids[1]: UUID parsing failed: invalid length: expected length 32 for simple "
         "format, found 1 at line 1 column 56"},
        {patch, R"({"year":1999.5})", 422,
         "year: invalid type: floating point `1999.5`, expected i64 at line 1 column 14"},
        {patch, R"({"year":"1999"})", 422,
         "year: invalid type: string \"1999\", expected i64 at line 1 column 14"},
        {patch, R"({"year":9223372036854775808})", 422,
         "year: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
        {patch, R"({"year":1e400})", 400, "year: number out of range at line 1 column 13"},
        {patch, R"({"title":null,"title":"B"})", 422,
         "duplicate field `title` at line 1 column 21"},
        {patch, R"({"genres":["Rock",null]})", 422,
         "genres[1]: invalid type: null, expected a string at line 1 column 22"},
        {patch, R"([1,2,3,4,5,6,7,8,9,10])", 422,
         "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
        {patch, R"([null,null,null,null,null,null,null,null,null,null])", 400,
         "trailing characters at line 1 column 47"},
        {patch, "true", 422,
         "invalid type: boolean `true`, expected struct TrackMetadataPatch at line 1 column 4"},
        {offers, "{}", 422, "missing field `offers` at line 1 column 2"},
        {offers, "[]", 422,
         "invalid length 0, expected struct NegotiateUploadsRequest with 1 element at line 1 "
         "column 2"},
        {offers, R"({"offers":[{"full_hash":"h","size_bytes":10}]})", 422,
         "offers[0]: missing field `extension` at line 1 column 44"},
        {offers, R"({"offers":[{"full_hash":null,"size_bytes":10,"extension":"mp3"}]})", 422,
         "offers[0].full_hash: invalid type: null, expected a string at line 1 column 28"},
        {offers, R"({"offers":[["h",1024.0,"mp3"]]})", 422,
         "offers[0][1]: invalid type: floating point `1024.0`, expected i64 at line 1 column 22"},
        {offers, R"({"offers":[["h",10]]})", 422,
         "offers[0]: invalid length 2, expected struct UploadOffer with 3 elements at line 1 "
         "column 19"},
        {offers, R"({"offers":[["h",10,"mp3","x"]]})", 400,
         "offers[0]: trailing characters at line 1 column 26"},
        {offers, R"({"offers":["h"]})", 422,
         "offers[0]: invalid type: string \"h\", expected struct UploadOffer at line 1 column 14"},
    };
    for (const BodyCase& c : cases) {
        const auto [status, text] = refusal([&] { c.decode(c.body); });
        EXPECT_EQ(status, c.status) << c.body;
        if (c.status == 200) {
            continue;
        }
        const std::string_view prefix = c.status == 400 ? syntax : unfit;
        EXPECT_EQ(text, std::string(prefix) + c.message) << c.body;
    }
}

TEST(BodyDecoding, NestingIsCountedInIgnoredMembers) {
    const std::string members = R"("username":"a","password":"b","device_name":"c")";
    const auto nested = [&](int levels) {
        return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "," + members +
               "}";
    };
    EXPECT_EQ(json::LoginRequest::from_body(nested(126)).username, "a");
    const auto [status, text] = refusal([&] { json::LoginRequest::from_body(nested(127)); });
    EXPECT_EQ(status, 400);
    EXPECT_EQ(text, std::string(syntax) + "x: recursion limit exceeded at line 1 column 132");
}

TEST(BodyDecoding, FormsAndStatesDecode) {
    const auto login_array = json::LoginRequest::from_body(R"( ["u","p","d"] )");
    EXPECT_EQ(login_array.username, "u");
    EXPECT_EQ(login_array.device_name, "d");

    const auto station = json::RadioStationRequest::from_body(
        R"({"name":"n","stream_url":"u","homepage_url":null,"extra":{"a":[1,{"b":2}]}})");
    EXPECT_FALSE(station.homepage_url);
    EXPECT_TRUE(station.image_url.absent());
    // The image address has three states: left out keeps, null clears, a text replaces.
    EXPECT_TRUE(
        json::RadioStationRequest::from_body(R"({"name":"n","stream_url":"u","image_url":null})")
            .image_url.null());
    const auto imaged =
        json::RadioStationRequest::from_body(R"({"name":"n","stream_url":"u","image_url":" i "})");
    ASSERT_TRUE(imaged.image_url.has_value());
    EXPECT_EQ(imaged.image_url.value, " i ");

    EXPECT_TRUE(json::CreateApiTokenRequest::from_body(R"({"name":"n"})").scopes.empty());
    EXPECT_EQ(json::CreateApiTokenRequest::from_body(R"(["n",["a","a"]])").scopes,
              (std::vector<std::string>{"a", "a"}));

    const auto none = json::PurgeRequest::from_body("{}");
    EXPECT_FALSE(none.track_ids);
    EXPECT_FALSE(none.all);
    const auto empty = json::PurgeRequest::from_body(R"({"all":true,"track_ids":[]})");
    ASSERT_TRUE(empty.track_ids);
    EXPECT_TRUE(empty.track_ids->empty());
    EXPECT_TRUE(empty.all);
    const auto ids =
        json::PurgeRequest::from_body(R"([["{0F8FAD5B-D9CB-469F-A165-70867728950E}"]])");
    ASSERT_TRUE(ids.track_ids);
    EXPECT_EQ(ids.track_ids->front().to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");

    EXPECT_EQ(json::TrackMetadataPatch::from_body("{}"), json::TrackMetadataPatch{});
    EXPECT_EQ(json::TrackMetadataPatch::from_body("[]"), json::TrackMetadataPatch{});
    const auto patch = json::TrackMetadataPatch::from_body(
        R"({"title":null,"artists":[],"genres":[""," Rock "],"rating":5,"year":-3})");
    EXPECT_TRUE(patch.title.null());
    EXPECT_TRUE(patch.sort_title.absent());
    EXPECT_TRUE(patch.artists.has_value());
    EXPECT_TRUE(patch.artists.value.empty());
    EXPECT_EQ(patch.genres.value, (std::vector<std::string>{"", " Rock "}));
    EXPECT_EQ(patch.year.value, -3);
    const auto positional = json::TrackMetadataPatch::from_body(R"(["A",null])");
    EXPECT_EQ(positional.title.value, "A");
    EXPECT_TRUE(positional.sort_title.null());
    EXPECT_TRUE(positional.year.absent());

    const auto batch = json::NegotiateUploadsRequest::from_body(
        R"({"offers":[{"extension":"mp3","size_bytes":-5,"full_hash":"H","x":1},["h",0,"flac"]]})");
    ASSERT_EQ(batch.offers.size(), 2u);
    EXPECT_EQ(batch.offers[0], (json::UploadOffer{"H", -5, "mp3"}));
    EXPECT_EQ(batch.offers[1], (json::UploadOffer{"h", 0, "flac"}));
}

TEST(BodyDecoding, EnumerationsTakeANameOrAVariantObject) {
    static constexpr std::string_view roles[] = {"admin", "user"};
    static constexpr json::Member members[] = {json::enum_member("role", roles)};
    static constexpr json::RecordDecl decl{"SetRole", members};
    EXPECT_EQ(json::fit_body(decl, R"({"role":"user"})")[0].variant, 1u);
    EXPECT_EQ(json::fit_body(decl, R"({"role":{"admin":null}})")[0].variant, 0u);
    const auto [status, text] = refusal([&] { json::fit_body(decl, R"({"role":"Admin"})"); });
    EXPECT_EQ(status, 422);
    EXPECT_EQ(text, std::string(unfit) +
                        "role: unknown variant `Admin`, expected `admin` or `user` at line 1 "
                        "column 15");
    EXPECT_EQ(refusal([&] { json::fit_body(decl, R"({"role":1})"); }).first, 400);
}

TEST(QueryDecoding, ParametersConvertOrAreRefused) {
    struct Case {
        std::string query;
        std::string message; // empty: decodes
    };
    const Case cases[] = {
        {"", ""},
        {"bitrate=%2B320&offsetMs=1500&unknown=%zz", ""},
        {"bitrate=+320", "bitrate: invalid digit found in string"}, // "+" is a space
        {"bitrate=", "bitrate: cannot parse integer from empty string"},
        {"bitrate=-5", "bitrate: invalid digit found in string"},
        {"bitrate=4294967296", "bitrate: number too large to fit in target type"},
        {"bitrate=1%202", "bitrate: invalid digit found in string"},
        {"format=MP3",
         "format: unknown variant `MP3`, expected one of `raw`, `mp3`, `opus`, `aac`"},
        {"offset_ms=1&offsetMs=2", "duplicate field `offset_ms`"},
        {"bitrate=1&bitrate=1", "duplicate field `bitrate`"},
    };
    for (const Case& c : cases) {
        try {
            json::StreamQuery::from_query(c.query);
            EXPECT_EQ(c.message, "") << c.query;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.body(), "Failed to deserialize query string: " + c.message) << c.query;
        }
    }
    const auto stream = json::StreamQuery::from_query("format=opus&bitrate=%2B320&offsetMs=1500");
    EXPECT_EQ(stream.format, json::TranscodeFormat::Opus);
    EXPECT_EQ(stream.bitrate, 320u);
    EXPECT_EQ(stream.offset_ms, 1500u);

    const auto mix = json::MixQuery::from_query(
        "utc_offset_minutes=-330&limit=-1&library_id=0F8FAD5BD9CB469FA16570867728950E");
    EXPECT_EQ(mix.utc_offset_minutes, -330);
    EXPECT_EQ(mix.limit, -1);
    ASSERT_TRUE(mix.library_id);
    EXPECT_EQ(mix.library_id->to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_THROW(json::MixQuery::from_query("utc_offset_minutes=-2147483649"), DecodeError);
    EXPECT_EQ(json::AfterLimitQuery::from_query("after=-9223372036854775808").after,
              std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(json::PageQuery::from_query("&&offset"), DecodeError); // empty is not absent
}

TEST(QueryDecoding, FormPairsFollowTheFormEncoding) {
    const auto pairs = json::form_pairs("a=1+2&&b&c=%41%zz&d=%FF");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1 2"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
    EXPECT_EQ(pairs[2].second, "A%zz");
    EXPECT_EQ(pairs[3].second, "\xEF\xBF\xBD");
}

TEST(PathDecoding, TypedParametersNameThemselves) {
    EXPECT_FALSE(
        json::check_path_value("id", json::Kind::Uuid, "0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(json::check_path_value("index", json::Kind::U32, "x1"),
              "Invalid URL: index: invalid digit found in string");
    EXPECT_EQ(json::check_path_value("token_id", json::Kind::Uuid, "xyz"),
              "Invalid URL: token_id: UUID parsing failed: invalid length: expected length 32 "
              "for simple format, found 3");
}

} // namespace
} // namespace tarnwick
