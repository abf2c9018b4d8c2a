#include <gtest/gtest.h>

#include <functional>

#include "subsonic/params.hpp"

namespace tarnwick::subsonic {
namespace {

SubsonicParams params(std::string_view query, std::optional<std::string_view> body = {}) {
    SubsonicParams p;
    p.append(parse_params(query));
    if (body) {
        p.append(parse_params(*body));
    }
    return p;
}

void expect_error(const std::function<void()>& read, std::string_view message) {
    try {
        read();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const SubsonicError& e) {
        EXPECT_EQ(e.code(), 10);
        EXPECT_EQ(e.message(), message);
    }
}

TEST(SubsonicParams, FormDecoding) {
    using Pairs = std::vector<ParamPair>;
    EXPECT_EQ(parse_params(std::nullopt), Pairs{});
    EXPECT_EQ(parse_params("a=1&&b=2&"), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(parse_params("a&=x&k=v=w"), (Pairs{{"a", ""}, {"", "x"}, {"k", "v=w"}}));
    EXPECT_EQ(parse_params("q=a+b%26c&r=%2&s=%zz&t=%41"),
              (Pairs{{"q", "a b&c"}, {"r", "%2"}, {"s", "%zz"}, {"t", "A"}}));
    EXPECT_EQ(parse_params("x=%FF"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
    EXPECT_EQ(parse_params("a=1&a=2"), (Pairs{{"a", "1"}, {"a", "2"}}));
}

TEST(SubsonicParams, FirstPairDecidesAndQueryPrecedesBody) {
    const auto p = params("id=abc&id=0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c");
    expect_error([&] { param_required_uuid(p, "id"); }, "Invalid UUID");
    expect_error([&] { param_uuid_list(p, "id"); }, "Invalid UUID");
    const auto joined = params("n=1", "n=2&m=3");
    EXPECT_EQ(param_first(joined, "n"), "1");
    EXPECT_EQ(param_values(joined, "n"), (std::vector<std::string_view>{"1", "2"}));
    EXPECT_EQ(param_first(joined, "N"), std::nullopt);
    EXPECT_TRUE(param_values(joined, "x").empty());
}

struct IntCase {
    std::string query;
    std::optional<std::int64_t> expected; // nothing: "Invalid number"
};

TEST(SubsonicParams, SignedIntegers) {
    const IntCase cases[] = {
        {"n=42", 42},
        {"n=-0", 0},
        {"n=007", 7},
        {"n=%2B5", 5},
        {"n=+5", std::nullopt}, // "+" arrives as a space
        {"n=", std::nullopt},
        {"n=-", std::nullopt},
        {"n=1.5", std::nullopt},
        {"n=1e3", std::nullopt},
        {"n=0x10", std::nullopt},
        {"n=9223372036854775807", 9223372036854775807LL},
        {"n=-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"n=9223372036854775808", std::nullopt},
        {"n=-9223372036854775809", std::nullopt},
        {"n=99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = params(c.query);
        if (c.expected) {
            EXPECT_EQ(param_required_int(p, "n"), *c.expected) << c.query;
        } else {
            expect_error([&] { param_int_or(p, "n", 3); }, "Invalid number");
        }
    }
    EXPECT_EQ(param_int_or(params(""), "n", 3), 3);
    EXPECT_EQ(param_optional_int(params(""), "n"), std::nullopt);
    expect_error([&] { param_required_int(params(""), "n"); }, "Required parameter is missing");
}

TEST(SubsonicParams, CappedUnsignedAndLists) {
    EXPECT_EQ(param_capped(params("size=99999"), "size", 10, 500), 500u);
    EXPECT_EQ(param_capped(params(""), "size", 900, 500), 500u);
    EXPECT_EQ(param_capped(params(""), "size", 10, 500), 10u);
    EXPECT_EQ(param_capped(params("size=18446744073709551615"), "size", 0, UINT64_MAX), UINT64_MAX);
    for (const char* bad : {"size=", "size=-1", "size=-0", "size=18446744073709551616"}) {
        expect_error([&] { param_capped(params(bad), "size", 10, 500); }, "Invalid number");
    }
    EXPECT_EQ(param_unsigned_list(params("v=1&v=%2B2"), "v"), (std::vector<std::uint64_t>{1, 2}));
    expect_error([&] { param_unsigned_list(params("v=1&v=x"), "v"); }, "Invalid number");
    EXPECT_TRUE(param_uuid_list(params(""), "id").empty());
}

// Players send the words in any case ("True" from a desktop player's playlist editor).
TEST(SubsonicParams, Booleans) {
    const std::pair<const char*, bool> cases[] = {
        {"b=true", true},   {"b=True", true},   {"b=TRUE", true},   {"b=tRuE", true},
        {"b=1", true},      {"b=false", false}, {"b=False", false}, {"b=FALSE", false},
        {"b=fAlSe", false}, {"b=0", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(param_optional_bool(params(text), "b"), expected) << text;
    }
    EXPECT_EQ(param_optional_bool(params(""), "b"), std::nullopt);
    for (const char* bad :
         {"b=yes", "b=on", "b=", "b=01", "b=truee", "b=+1", "b=%20true", "b=t", "b=T"}) {
        expect_error([&] { param_optional_bool(params(bad), "b"); }, "Invalid boolean");
    }
}

TEST(SubsonicParams, UuidForms) {
    const auto expected = *util::Uuid::parse("0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c");
    for (const char* good :
         {"id=0b8e0a6c1f6a4b8e9a515d9b0f1e2a3c", "id=0B8E0A6C-1F6A-4B8E-9A51-5D9B0F1E2A3C",
          "id=%7B0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c%7D",
          "id=URN:UUID:0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c"}) {
        EXPECT_EQ(param_required_uuid(params(good), "id"), expected) << good;
    }
    expect_error(
        [&] { param_required_uuid(params("id=%200b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c"), "id"); },
        "Invalid UUID");
    expect_error([&] { param_required_uuid(params(""), "id"); }, "Required parameter is missing");
}

TEST(SubsonicParams, TimeValues) {
    EXPECT_EQ(parse_time_param("+42"), 42);
    EXPECT_EQ(parse_time_param("-5"), -5);
    EXPECT_EQ(parse_time_param("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_time_param("2024-01-02T03:04:05Z"), 1704164645000);
    EXPECT_EQ(parse_time_param("2024-01-02 03:04:05.1234z"), 1704164645123);
    EXPECT_EQ(parse_time_param("2024-01-02t04:04:05+01:00"), 1704164645000);
    EXPECT_EQ(parse_time_param("1969-12-31T23:59:59-00:30"), 1799000);
    for (const char* bad : {"", "+", "-", "9223372036854775808", "-9223372036854775809",
                            "2024-01-02T03:04:05", "2024-02-30T00:00:00Z", "2024-01-02T03:04Z",
                            "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05Zx"}) {
        expect_error([&] { parse_time_param(bad); }, "Invalid date");
    }
}

TEST(SubsonicParams, CollectingSteps) {
    const std::vector<std::string_view> times = {"1", "-2", "x", "4"};
    TextCursor cursor{times};
    std::optional<SubsonicError> error;
    std::vector<std::int64_t> got;
    while (auto value = parse_int_param(cursor, error)) {
        got.push_back(*value);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, -2}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Invalid time");

    OwnedTextCursor stored{{"0b8e0a6c-1f6a-4b8e-9a51-5d9b0f1e2a3c", "nope"}};
    std::optional<util::ServiceError> failure;
    int count = 0;
    while (parse_stored_uuid(stored, failure)) {
        ++count;
    }
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), util::ServiceError::Kind::Database);
}

} // namespace
} // namespace tarnwick::subsonic
