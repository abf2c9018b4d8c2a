// The column kinds, UUID forms and JSON list codecs every decoder builds on.

#include <gtest/gtest.h>

#include "rows_test_support.hpp"
#include "storage/decode.hpp"

namespace tarnwick {
namespace {

using rows_test::decode_error_of;
using rows_test::with_row;
using storage::DecodeError;

using rows_test::kId;

class ColumnKinds : public ::testing::Test {
protected:
    storage::Connection conn{":memory:"};
};

TEST_F(ColumnKinds, NullReadsAsEmptyOrZeroForPlainKindsAndAbsentForOptionalOnes) {
    with_row(conn, "SELECT NULL AS t, NULL AS i, NULL AS r", [](const storage::Row& row) {
        EXPECT_EQ(storage::col_text(row, "t"), "");
        EXPECT_EQ(storage::col_int(row, "i"), 0);
        EXPECT_EQ(storage::col_real(row, "r"), 0.0);
        EXPECT_FALSE(storage::col_opt_text(row, "t"));
        EXPECT_FALSE(storage::col_opt_int(row, "i"));
        EXPECT_FALSE(storage::col_opt_real(row, "r"));
        EXPECT_FALSE(storage::col_flag(row, "i"));
        EXPECT_FALSE(storage::col_opt_uuid(row, "t"));
        EXPECT_TRUE(storage::col_joined(row, "t").empty());
    });
}

TEST_F(ColumnKinds, StorageClassesAreStrict) {
    struct Case {
        const char* expr;
        const char* kind;
    };
    // Each value read as a kind that does not accept its storage class.
    const std::vector<Case> cases = {
        {"1", "text"},      {"1.5", "text"},    {"x'00'", "text"},
        {"'7'", "integer"}, {"1.0", "integer"}, {"x'01'", "integer"},
        {"2", "real"},      {"'2.5'", "real"},  {"CAST(AVG(3) AS REAL) + 0", "integer"},
    };
    for (const auto& c : cases) {
        with_row(conn, std::string("SELECT ") + c.expr + " AS v", [&](const storage::Row& row) {
            const auto e = decode_error_of([&] {
                if (std::string(c.kind) == "text") {
                    storage::col_opt_text(row, "v");
                } else if (std::string(c.kind) == "integer") {
                    storage::col_opt_int(row, "v");
                } else {
                    storage::col_opt_real(row, "v");
                }
            });
            EXPECT_EQ(e.kind(), DecodeError::Kind::ColumnDecode) << c.expr;
            EXPECT_EQ(e.column(), "v");
            EXPECT_NE(std::string(e.what()).find("\"v\""), std::string::npos) << e.what();
        });
    }
}

TEST_F(ColumnKinds, MissingColumnAndInvalidUtf8AreNamed) {
    with_row(conn, "SELECT CAST(x'C328' AS TEXT) AS bad", [](const storage::Row& row) {
        const auto missing = decode_error_of([&] { storage::col_text(row, "title"); });
        EXPECT_EQ(missing.kind(), DecodeError::Kind::ColumnNotFound);
        EXPECT_EQ(missing.column(), "title");
        EXPECT_NE(std::string(missing.what()).find("title"), std::string::npos);

        const auto bad = decode_error_of([&] { storage::col_text(row, "bad"); });
        EXPECT_EQ(bad.kind(), DecodeError::Kind::ColumnDecode);
        EXPECT_EQ(bad.column(), "bad");
    });
}

TEST_F(ColumnKinds, FlagsJoinedListsAndRootLists) {
    with_row(conn,
             "SELECT 2 AS a, -1 AS b, 0 AS c, ' GB1 ;  ; GB2 ' AS j, 'Calm, Dark' AS m,"
             " '[\"/music/a\", \"/music/b\"]' AS r1, '' AS r2, 'nope' AS r3, '[1,2]' AS r4,"
             " '{\"a\":1}' AS r5, NULL AS r6, ' [ \"x\" ] ' AS r7",
             [](const storage::Row& row) {
                 EXPECT_TRUE(storage::col_flag(row, "a"));
                 EXPECT_TRUE(storage::col_flag(row, "b"));
                 EXPECT_FALSE(storage::col_flag(row, "c"));
                 EXPECT_EQ(storage::col_joined(row, "j"), (std::vector<std::string>{"GB1", "GB2"}));
                 EXPECT_EQ(storage::col_joined(row, "m"), (std::vector<std::string>{"Calm, Dark"}));
                 EXPECT_EQ(storage::col_root_list(row, "r1"),
                           (std::vector<std::filesystem::path>{"/music/a", "/music/b"}));
                 for (const char* empty : {"r2", "r3", "r4", "r5", "r6"}) {
                     EXPECT_TRUE(storage::col_root_list(row, empty).empty()) << empty;
                 }
                 EXPECT_EQ(storage::col_root_list(row, "r7").size(), 1u);
             });
}

TEST(DecodeUuid, AcceptsFourFormsInEitherCase) {
    const util::Uuid expected = *util::Uuid::parse(kId);
    for (const std::string& form : {
             std::string(kId),
             std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
             std::string("0f8fad5bd9cb469fa16570867728950e"),
             std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
             std::string("URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"),
             std::string("urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E"),
         }) {
        EXPECT_EQ(storage::decode_uuid(form), expected) << form;
    }
}

TEST(DecodeUuid, RefusesEverythingElseWithAReason) {
    for (const std::string& bad : {
             std::string(""),
             std::string("0f8fad5b-d9cb-469f-a165-70867728950"),
             std::string("0f8fad5b-d9cb-469f-a165-70867728950g"),
             std::string("0f8fad5bd-9cb-469f-a165-70867728950e"),
             std::string("0f8fad5b-d9cb-469f-a165-70867728950e-"),
             std::string("(0f8fad5b-d9cb-469f-a165-70867728950e)"),
             std::string("urn:uid::0f8fad5b-d9cb-469f-a165-70867728950e"),
             std::string("0f8fad5bd9cb469fa16570867728950-"),
         }) {
        const auto e = decode_error_of([&] { storage::decode_uuid(bad); });
        EXPECT_EQ(e.kind(), DecodeError::Kind::Decode) << bad;
        EXPECT_FALSE(e.reason().empty()) << bad;
    }
}

TEST(ScopeJson, DecodesArraysOfStringsOnly) {
    EXPECT_TRUE(storage::decode_json("[]").empty());
    EXPECT_EQ(storage::decode_json(" \n[ \"write\" , \"a\\\"b\\u00e9\" ]\t"),
              (std::vector<std::string>{"write", "a\"b\u00e9"}));
    for (const char* bad :
         {"\"write\"", "[1]", "[\"a\"] x", "", "{\"a\":[]}", "[\"a\",]", "[\"a\"", "null"}) {
        const auto e = decode_error_of([&] { storage::decode_json(bad); });
        EXPECT_EQ(e.kind(), DecodeError::Kind::Decode) << bad;
        EXPECT_FALSE(e.reason().empty());
    }
}

TEST(ScopeJson, EncodesCompactly) {
    EXPECT_EQ(storage::encode_json({}), "[]");
    EXPECT_EQ(storage::encode_json({"write", "x"}), R"(["write","x"])");
    const std::vector<std::string> odd = {"a\"b", "tab\there", "\u00e9/"};
    EXPECT_EQ(storage::decode_json(storage::encode_json(odd)), odd);
}

} // namespace
} // namespace tarnwick
