// The migrated schema compared, table by table, with the expected final schema
// (schema_expected.hpp), and the constraints that matter exercised on real rows.

#include "database_test_support.hpp"
#include "schema_expected.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::storage {
namespace {

using testing::ExpectedTable;
using testing::TempDir;

std::string normalize(std::string_view sql) {
    std::string out;
    bool space = false;
    for (char c : sql) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            space = true;
            continue;
        }
        if (space && !out.empty() && out.back() != '(' && c != ')') {
            out += ' ';
        }
        space = false;
        out += c;
    }
    std::string fixed;
    for (std::size_t i = 0; i < out.size(); ++i) {
        fixed += out[i];
        if (out.compare(i, 6, "CHECK(") == 0) {
            fixed += "HECK (";
            i += 5;
        }
    }
    return fixed;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

class SchemaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        { Database db = testing::migrated_database(dir_->path() / "tarnwick.db"); }
        conn_ = new Connection((dir_->path() / "tarnwick.db").string());
    }
    static void TearDownTestSuite() {
        delete conn_;
        delete dir_;
    }

    static std::vector<std::string> query_column(const std::string& sql, int column = 0) {
        std::vector<std::string> out;
        auto stmt = conn_->prepare(sql);
        for (Row row : stmt.rows()) {
            out.emplace_back(row.is_null(column) ? "NULL" : std::string(row.text(column)));
        }
        return out;
    }

    static std::string table_sql(const std::string& table) {
        auto stmt = conn_->prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
        stmt.bind(1, table);
        return stmt.scalar_text().value_or("");
    }

    static std::vector<std::string> primary_key(const std::string& table) {
        std::map<int, std::string> keyed;
        auto stmt = conn_->prepare("SELECT name, pk FROM pragma_table_xinfo(?1) WHERE pk > 0");
        stmt.bind(1, table);
        for (Row row : stmt.rows()) {
            keyed[static_cast<int>(row.integer(1))] = std::string(row.text(0));
        }
        std::vector<std::string> out;
        for (auto& [_, name] : keyed) {
            out.push_back(name);
        }
        return out;
    }

    static bool without_rowid(const std::string& table) {
        auto stmt = conn_->prepare("SELECT wr FROM pragma_table_list WHERE name = ?1");
        stmt.bind(1, table);
        return stmt.scalar_int().value_or(0) == 1;
    }

    static std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> out;
        auto stmt = conn_->prepare(
            "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?1)");
        stmt.bind(1, table);
        bool single_key = primary_key(table).size() == 1;
        for (Row row : stmt.rows()) {
            std::string name(row.text(0));
            std::string type(row.text(1));
            int pk = static_cast<int>(row.integer(4));
            bool rowid_alias = type == "INTEGER" && pk == 1 && single_key && !without_rowid(table);
            std::string line = name + " " + type;
            if (row.integer(2) != 0 || rowid_alias) {
                line += " NOT NULL";
            }
            if (!row.is_null(3)) {
                line += " DEFAULT " + std::string(row.text(3));
            }
            if (pk > 0) {
                line += " PK" + std::to_string(pk);
            }
            const char* collation = nullptr;
            int autoinc = 0;
            sqlite3_table_column_metadata(conn_->handle(), "main", table.c_str(), name.c_str(),
                                          nullptr, &collation, nullptr, nullptr, &autoinc);
            if (collation != nullptr && std::string(collation) != "BINARY") {
                line += " COLLATE " + std::string(collation);
            }
            if (autoinc != 0) {
                line += " AUTOINCREMENT";
            }
            out.push_back(line);
        }
        return out;
    }

    static std::vector<std::string> index_columns(const std::string& index) {
        std::vector<std::string> out;
        auto stmt = conn_->prepare(
            "SELECT cid, name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1 "
            "ORDER BY seqno");
        stmt.bind(1, index);
        for (Row row : stmt.rows()) {
            std::string part = row.integer(0) == -2 ? "<expr>" : std::string(row.text(1));
            if (row.integer(2) != 0) {
                part += " DESC";
            }
            if (row.text(3) != "BINARY") {
                part += " COLLATE " + std::string(row.text(3));
            }
            out.push_back(part);
        }
        return out;
    }

    // Unique constraints (origin 'u') and created indexes (origin 'c'), sorted.
    static std::pair<std::set<std::string>, std::set<std::string>>
    indexes(const std::string& table) {
        std::set<std::string> uniques;
        std::set<std::string> created;
        auto stmt =
            conn_->prepare("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)");
        stmt.bind(1, table);
        std::vector<std::tuple<std::string, bool, std::string, bool>> found;
        for (Row row : stmt.rows()) {
            found.emplace_back(std::string(row.text(0)), row.integer(1) != 0,
                               std::string(row.text(2)), row.integer(3) != 0);
        }
        for (auto& [name, unique, origin, partial] : found) {
            std::string cols = join(index_columns(name));
            if (origin == "u") {
                uniques.insert("UNIQUE(" + cols + ")");
            } else if (origin == "c") {
                std::string line = (unique ? "UNIQUE " : "") + name + "(" + cols + ")";
                if (partial) {
                    std::string sql = normalize(table_sql(name));
                    line += sql.substr(sql.find(" WHERE "));
                }
                created.insert(line);
            }
        }
        return {uniques, created};
    }

    static std::set<std::string> foreign_keys(const std::string& table) {
        struct Key {
            std::string parent, on_delete;
            std::vector<std::string> from, to;
        };
        std::map<int, Key> keys;
        auto stmt = conn_->prepare("SELECT id, \"table\", \"from\", \"to\", on_delete "
                                   "FROM pragma_foreign_key_list(?1) ORDER BY id, seq");
        stmt.bind(1, table);
        for (Row row : stmt.rows()) {
            Key& key = keys[static_cast<int>(row.integer(0))];
            key.parent = row.text(1);
            key.on_delete = row.text(4);
            key.from.emplace_back(row.text(2));
            if (!row.is_null(3)) {
                key.to.emplace_back(row.text(3));
            }
        }
        std::set<std::string> out;
        for (auto& [_, key] : keys) {
            if (key.to.empty()) {
                key.to = primary_key(key.parent); // a reference to the parent's primary key
            }
            out.insert("(" + join(key.from) + ") -> " + key.parent + "(" + join(key.to) +
                       ") ON DELETE " + key.on_delete);
        }
        return out;
    }

    static TempDir* dir_;
    static Connection* conn_;
};

TempDir* SchemaTest::dir_ = nullptr;
Connection* SchemaTest::conn_ = nullptr;

TEST_F(SchemaTest, HasExactlyTheExpectedTablesAndNoTriggersOrViews) {
    std::set<std::string> expected{"track_fts", "artist_fts"};
    for (const auto& table : testing::expected_tables()) {
        expected.insert(table.name);
    }
    std::set<std::string> actual;
    for (auto& name : query_column(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
             "AND name <> '_schema_migrations' AND name NOT LIKE 'track_fts_%' "
             "AND name NOT LIKE 'artist_fts_%'")) {
        actual.insert(name);
    }
    EXPECT_EQ(actual, expected);
    // The views store nothing: inserting into the first runs the attention counts' share
    // triggers; the second gives one track's categories to a scan batch's count.
    EXPECT_EQ(query_column("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"),
              (std::vector<std::string>{"attention_touch", "attention_track_flags"}));
    // The only triggers of the schema keep the listening summaries, the mixes' listening days
    // and the attention counts beside what they sum.
    EXPECT_EQ(query_column("SELECT tbl_name || ' ' || name FROM sqlite_master WHERE type = "
                           "'trigger' ORDER BY tbl_name, name"),
              (std::vector<std::string>{"album attention_album_changed",
                                        "album attention_album_changing",
                                        "attention_touch attention_album_share",
                                        "attention_touch attention_album_tracks_share",
                                        "attention_touch attention_quality_share",
                                        "attention_touch attention_track_share",
                                        "attention_touch attention_tracks_share",
                                        "library attention_library_added",
                                        "library duplicate_inputs_library_removed",
                                        "play_event listening_play_added",
                                        "play_event listening_play_changed",
                                        "play_event listening_play_changing",
                                        "play_event listening_play_removed",
                                        "play_event mix_play_added",
                                        "play_event mix_play_changed",
                                        "play_event mix_play_changing",
                                        "play_event mix_play_removed",
                                        "play_summary listening_track_played",
                                        "play_summary listening_track_played_again",
                                        "play_summary listening_track_recounted",
                                        "play_summary listening_track_unplayed",
                                        "track attention_track_added",
                                        "track attention_track_changed",
                                        "track attention_track_changing",
                                        "track attention_track_removing",
                                        "track duplicate_inputs_track_added",
                                        "track duplicate_inputs_track_changed",
                                        "track duplicate_inputs_track_removed",
                                        "track listening_track_changed",
                                        "track listening_track_changing",
                                        "track listening_track_deleting",
                                        "track mix_track_changed",
                                        "track mix_track_changing",
                                        "track mix_track_deleting",
                                        "track_genre listening_genre_added",
                                        "track_genre listening_genre_removed",
                                        "track_genre mix_genre_added",
                                        "track_genre mix_genre_removed",
                                        "track_override attention_correction_added",
                                        "track_override attention_correction_changed",
                                        "track_override attention_correction_changing",
                                        "track_override attention_correction_removing",
                                        "track_override duplicate_inputs_title_corrected",
                                        "track_override duplicate_inputs_title_correction_changed",
                                        "track_override duplicate_inputs_title_correction_removed",
                                        "track_participant attention_artist_credited",
                                        "track_participant attention_artist_uncredited",
                                        "track_participant attention_credit_changed",
                                        "track_participant attention_credit_changing",
                                        "track_participant duplicate_inputs_credit_added",
                                        "track_participant duplicate_inputs_credit_changed",
                                        "track_participant duplicate_inputs_credit_removed",
                                        "track_participant listening_first_artist_added",
                                        "track_participant listening_first_artist_removed",
                                        "track_quality attention_quality_added",
                                        "track_quality attention_quality_changed",
                                        "track_quality attention_quality_changing",
                                        "track_quality attention_quality_removing"}));
    // The collation is never part of the schema: tools without it must be able to open it.
    EXPECT_EQ(query_column("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%natural_order%'"),
              std::vector<std::string>{"0"});
}

TEST_F(SchemaTest, EveryTableMatchesItsDefinition) {
    for (const ExpectedTable& table : testing::expected_tables()) {
        SCOPED_TRACE(table.name);
        EXPECT_EQ(columns(table.name), table.columns);
        auto [uniques, created] = indexes(table.name);
        EXPECT_EQ(uniques, std::set<std::string>(table.uniques.begin(), table.uniques.end()));
        EXPECT_EQ(created, std::set<std::string>(table.indexes.begin(), table.indexes.end()));
        EXPECT_EQ(foreign_keys(table.name),
                  std::set<std::string>(table.foreign_keys.begin(), table.foreign_keys.end()));
        EXPECT_EQ(without_rowid(table.name), table.without_rowid);
        auto strict = conn_->prepare("SELECT strict FROM pragma_table_list WHERE name = ?1");
        strict.bind(1, table.name);
        EXPECT_EQ(strict.scalar_int(), 1);

        std::string sql = normalize(table_sql(table.name));
        std::size_t check_count = 0;
        for (std::size_t at = sql.find("CHECK ("); at != std::string::npos;
             at = sql.find("CHECK (", at + 1)) {
            ++check_count;
        }
        EXPECT_EQ(check_count, table.checks.size()) << sql;
        for (const auto& check : table.checks) {
            EXPECT_NE(sql.find("CHECK (" + normalize(check) + ")"), std::string::npos)
                << check << "\nin: " << sql;
        }
    }
}

TEST_F(SchemaTest, ExpressionIndexAndFullTextTables) {
    EXPECT_NE(normalize(table_sql("library_folder_sibling_name"))
                  .find("(library_id, ifnull(parent_id, ''), name_key)"),
              std::string::npos);
    for (const auto& [name, definition] : testing::expected_fts_tables()) {
        EXPECT_NE(normalize(table_sql(name)).find("USING " + definition), std::string::npos)
            << table_sql(name);
    }
}

} // namespace
} // namespace tarnwick::storage
