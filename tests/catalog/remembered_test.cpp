#include "catalog/remembered.hpp"

#include "catalog/reads_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tarnwick::catalog {
namespace {

using storage::VerifiedKind;
using reads_test::Catalogue;
using util::Uuid;

// Two tables of the catalogue's database, `a` and `b`, each holding a number; the remembered
// answers below read one of them (and count their reads).
class Remembered : public ::testing::Test {
protected:
    void SetUp() override {
        cat.exec("CREATE TABLE a (n INTEGER NOT NULL)");
        cat.exec("CREATE TABLE b (n INTEGER NOT NULL)");
        cat.db().migrate(); // the new tables get their change counters
        cat.exec("INSERT INTO a VALUES (1)");
        cat.exec("INSERT INTO b VALUES (1)");
    }

    std::int64_t sum_of(const std::string& table) {
        auto conn = cat.db().acquire();
        return conn->cached("SELECT sum(n) FROM " + table).scalar_int().value_or(0);
    }

    // The remembered sum of `table`, counting the reads it took.
    std::int64_t remembered_sum(VerifiedKind kind, const std::string& table, int& reads) {
        return *remembered<std::int64_t>(cat.db(), kind, account, table, [&] {
            ++reads;
            return sum_of(table);
        });
    }

    Catalogue cat;
    Uuid account = Uuid::v4();
};

// A write through this storage layer in a child process (a pool of its own on the same file,
// as the command line has).
void write_in_another_process(const std::filesystem::path& file, const std::string& sql) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            storage::Database other = storage::testing::open_database(file, 1);
            other.acquire()->exec(sql);
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

// A commit that writes only another table keeps the answer (no read); one that writes a table
// the answer read voids it, and the next read gives the new answer; whichever process writes.
TEST_F(Remembered, OnlyACommitThatWroteATableTheAnswerReadVoidsIt) {
    const struct {
        const char* writer;
        std::function<void(const std::string&)> commit;
    } writers[] = {
        {"this process", [&](const std::string& sql) { cat.exec(sql); }},
        {"another process",
         [&](const std::string& sql) { write_in_another_process(cat.file(), sql); }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.writer);
        account = Uuid::v4(); // an answer of its own
        int reads = 0;
        const std::int64_t first = remembered_sum(VerifiedKind::GenreList, "b", reads);
        EXPECT_EQ(remembered_sum(VerifiedKind::GenreList, "b", reads), first);
        EXPECT_EQ(reads, 1);

        writer.commit("INSERT INTO a VALUES (5)");
        EXPECT_EQ(remembered_sum(VerifiedKind::GenreList, "b", reads), first);
        EXPECT_EQ(reads, 1) << "a write to another table voided the answer";

        writer.commit("UPDATE b SET n = n + 10");
        EXPECT_EQ(remembered_sum(VerifiedKind::GenreList, "b", reads), first + 10);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(remembered_sum(VerifiedKind::GenreList, "b", reads), first + 10);
        EXPECT_EQ(reads, 2);
    }
}

// An answer built on another remembered answer depends on that one's tables too, whether the
// inner answer was read for it or found kept.
TEST_F(Remembered, AnAnswerBuiltOnAKeptAnswerIsVoidedByTheTablesOfBoth) {
    for (const bool inner_kept_first : {false, true}) {
        SCOPED_TRACE(inner_kept_first ? "inner answer kept before" : "inner answer read inside");
        int inner_reads = 0;
        int outer_reads = 0;
        const Uuid who = Uuid::v4();
        const auto inner = [&] {
            return *remembered<std::int64_t>(cat.db(), VerifiedKind::AlbumlessSongs, who, "b",
                                             [&] {
                                                 ++inner_reads;
                                                 return sum_of("b");
                                             });
        };
        const auto outer = [&] {
            return *remembered<std::int64_t>(cat.db(), VerifiedKind::AlbumArtists, who, "a+b",
                                             [&] {
                                                 ++outer_reads;
                                                 return sum_of("a") + inner();
                                             });
        };
        if (inner_kept_first) {
            inner();
        }
        const std::int64_t before = outer();
        EXPECT_EQ(outer(), before);
        EXPECT_EQ(outer_reads, 1);
        cat.exec("UPDATE b SET n = n + 1");
        EXPECT_EQ(outer(), before + 1);
        EXPECT_EQ(outer_reads, 2);
    }
}

// The search index has no change counter: an answer that read it is read afresh each time.
TEST_F(Remembered, AnAnswerThatReadATableWithoutACounterIsNeverKept) {
    int reads = 0;
    for (int round = 0; round < 3; ++round) {
        remembered<std::int64_t>(cat.db(), VerifiedKind::GenreList, account, "fts", [&] {
            ++reads;
            auto conn = cat.db().acquire();
            return conn->cached("SELECT count(*) FROM track_fts").scalar_int().value_or(0);
        });
    }
    EXPECT_EQ(reads, 3);
}

} // namespace
} // namespace tarnwick::catalog
