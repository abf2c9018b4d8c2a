#include "services/playlists/smart_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::services::playlists {
namespace {

std::string conditions_of(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += std::string(i ? "," : "") + R"({"field":"year","operator":"is","value":1990})";
    }
    return out + "]";
}

std::string one(const std::string& field, const std::string& op, const std::string& value) {
    return R"({"conditions":[{"field":")" + field + R"(","operator":")" + op + R"(","value":)" +
           value + "}]}";
}

struct Refused {
    std::string rules;
    std::string at;
    std::string message;
};

TEST(SmartRules, RefusalsNameThePathAndTheFixedSentence) {
    const std::string text = "must be text of 1 to 200 characters";
    const std::string number = "must be a whole number in this field's range";
    const std::string pair = "must be two whole numbers in range, the lower first";
    const std::string v = "conditions[0].value";
    const std::string two_hundred_one(201, 'a');
    const Refused cases[] = {
        {"[]", "rules", "must be an object"},
        {"5", "rules", "must be an object"},
        // Every key is looked at before any value: the bad condition is not reported.
        {R"({"conditions":[1],"extra":1})", "rules", "carries a key that is not supported"},
        {R"({"match":null})", "match", "must be \"all\" or \"any\""},
        {R"({"match":"ALL"})", "match", "must be \"all\" or \"any\""},
        {R"({"conditions":null})", "conditions", "must be a list"},
        {R"({"conditions":{}})", "conditions", "must be a list"},
        // Twenty-one valid conditions: refused before any element is read.
        {R"({"conditions":)" + conditions_of(21) + "}", "conditions",
         "holds more than 20 conditions"},
        {R"({"conditions":[{"field":"year","operator":"is","value":1},5,{"x":1}]})",
         "conditions[1]", "must be an object"},
        {R"({"conditions":[{"field":"title","operator":"is","value":"a","comment":"x"}]})",
         "conditions[0]", "carries a key that is not supported"},
        {one("Title", "is", "\"a\""), "conditions[0].field", "is not a field this server knows"},
        {R"({"conditions":[{"operator":"is","value":"a"}]})", "conditions[0].field",
         "is not a field this server knows"},
        {one("title", "IS", "\"a\""), "conditions[0].operator",
         "is not an operator this server knows"},
        {one("year", "contains", "1990"), "conditions[0].operator", "does not apply to this field"},
        {one("starred", "is_not", "true"), "conditions[0].operator",
         "does not apply to this field"},
        {R"({"conditions":[{"field":"title","operator":"is"}]})", v, "is missing"},
        // A null value is present: it gets its kind's sentence.
        {one("title", "is", "null"), v, text},
        {one("title", "is", "\"   \""), v, text},
        {one("title", "is", "\"" + two_hundred_one + "\""), v, text},
        {one("year", "is", "10000"), v, number},
        {one("year", "is", "1990.0"), v, number},
        {one("year", "is", "1e3"), v, number},
        {one("rating", "is", "6"), v, number},
        {one("rating", "is", "-1"), v, number},
        {one("year", "between", "[6,5]"), v, pair},
        {one("year", "between", "[1]"), v, pair},
        {one("year", "between", "[1,2,3]"), v, pair},
        {one("year", "between", "[1,\"2\"]"), v, pair},
        {one("starred", "is", "1"), v, "must be true or false"},
        {one("last_played", "in_the_last", "0"), v, "must be a number of days from 1 to 36500"},
        {one("last_played", "in_the_last", "36501"), v, "must be a number of days from 1 to 36500"},
        {one("date_added", "before", "\"2023-02-29\""), v, "must be a date written YYYY-MM-DD"},
        {one("date_added", "before", "\"29.02.2024\""), v, "must be a date written YYYY-MM-DD"},
        {one("format", "is", "\"MP3\""), v, "must be a file extension in lower case, such as flac"},
        {one("format", "is", "\".mp3\""), v,
         "must be a file extension in lower case, such as flac"},
        {one("format", "is", "\"\""), v, "must be a file extension in lower case, such as flac"},
        {one("format", "is", "\"abcdefghijk\""), v,
         "must be a file extension in lower case, such as flac"},
        {one("library", "is", "\"x\""), v, "must be a library id"},
        {R"({"sort":5})", "sort", "must be a field name"},
        {R"({"sort":"Random"})", "sort", "is not a field this server sorts by"},
        {R"({"sort":"genre"})", "sort", "is not a field this server sorts by"},
        {R"({"order":"up"})", "order", "must be \"asc\" or \"desc\""},
        {R"({"limit":0})", "limit", "must be a whole number from 1 to 1000"},
        {R"({"limit":1001})", "limit", "must be a whole number from 1 to 1000"},
        {R"({"limit":5.0})", "limit", "must be a whole number from 1 to 1000"},
        {R"({"limit":"5"})", "limit", "must be a whole number from 1 to 1000"},
        {R"({"limit":-1})", "limit", "must be a whole number from 1 to 1000"},
        {R"({"limit":true})", "limit", "must be a whole number from 1 to 1000"},
    };
    for (const Refused& c : cases) {
        const auto parsed = SmartRules::parse(c.rules);
        const auto* refusal = std::get_if<RuleRefusal>(&parsed);
        ASSERT_NE(refusal, nullptr) << c.rules;
        EXPECT_EQ(refusal->at, c.at) << c.rules;
        EXPECT_EQ(refusal->message, c.message) << c.rules;
    }
}

struct Accepted {
    std::string rules;
    std::string canonical;
};

TEST(SmartRules, AcceptedRulesAreStoredInOneCanonicalText) {
    std::string two_hundred_e;
    for (int i = 0; i < 200; ++i) {
        two_hundred_e += "\xC3\xA9"; // é, two bytes each
    }
    const Accepted cases[] = {
        {"{}", R"({"match":"all","conditions":[],"sort":null,"order":"asc","limit":null})"},
        {R"({ "limit" : null, "order" : null, "sort" : null, "match" : "any" })",
         R"({"match":"any","conditions":[],"sort":null,"order":"asc","limit":null})"},
        {R"({"sort":"random","order":"desc","limit":1000})",
         R"({"match":"all","conditions":[],"sort":"random","order":"desc","limit":1000})"},
        {one("year", "between", "[ 5, 5 ]"),
         R"({"match":"all","conditions":[{"field":"year","operator":"between","value":[5,5]}],"sort":null,"order":"asc","limit":null})"},
        // Text values are kept as sent, spaces included.
        {one("title", "is", "\" a \""),
         R"({"match":"all","conditions":[{"field":"title","operator":"is","value":" a "}],"sort":null,"order":"asc","limit":null})"},
        {one("library", "is", "\"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\""),
         R"({"match":"all","conditions":[{"field":"library","operator":"is","value":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}],"sort":null,"order":"asc","limit":null})"},
        {one("library", "is_not", "\"0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D\""),
         R"({"match":"all","conditions":[{"field":"library","operator":"is_not","value":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}],"sort":null,"order":"asc","limit":null})"},
        {one("starred", "is", "false"),
         R"({"match":"all","conditions":[{"field":"starred","operator":"is","value":false}],"sort":null,"order":"asc","limit":null})"},
        {one("date_added", "before", "\"2024-02-29\""),
         R"({"match":"all","conditions":[{"field":"date_added","operator":"before","value":"2024-02-29"}],"sort":null,"order":"asc","limit":null})"},
        {one("last_played", "not_in_the_last", "36500"),
         R"({"match":"all","conditions":[{"field":"last_played","operator":"not_in_the_last","value":36500}],"sort":null,"order":"asc","limit":null})"},
        {one("album", "contains", "\"" + two_hundred_e + "\""),
         R"({"match":"all","conditions":[{"field":"album","operator":"contains","value":")" +
             two_hundred_e + R"("}],"sort":null,"order":"asc","limit":null})"},
        {R"({"conditions":)" + conditions_of(20) + "}", ""},
    };
    for (const Accepted& c : cases) {
        const auto parsed = SmartRules::parse(c.rules);
        const auto* rules = std::get_if<SmartRules>(&parsed);
        ASSERT_NE(rules, nullptr) << c.rules << " " << std::get<RuleRefusal>(parsed).at;
        const std::string text = rules->to_canonical_json();
        if (!c.canonical.empty()) {
            EXPECT_EQ(text, c.canonical);
        }
        // The stored text reads back to the same rules and the same text.
        const auto again = SmartRules::parse(text);
        ASSERT_TRUE(std::holds_alternative<SmartRules>(again));
        EXPECT_EQ(std::get<SmartRules>(again), *rules);
        EXPECT_EQ(std::get<SmartRules>(again).to_canonical_json(), text);
    }
}

} // namespace
} // namespace tarnwick::services::playlists
