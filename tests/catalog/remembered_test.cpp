#include "catalog/remembered.hpp"

#include "catalog/reads_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>

namespace tarnwick::catalog {
namespace {

using reads_test::Catalogue;
using storage::VerifiedKind;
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
            return *remembered<std::int64_t>(cat.db(), VerifiedKind::AlbumlessSongs, who, "b", [&] {
                ++inner_reads;
                return sum_of("b");
            });
        };
        const auto outer = [&] {
            return *remembered<std::int64_t>(cat.db(), VerifiedKind::AlbumArtists, who, "a+b", [&] {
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

// A timed answer is given only at the moments its read said it holds at: before and after them
// it is read again, for the moment asked; an untimed read that narrowed its moments is never
// kept.
TEST_F(Remembered, ATimedAnswerIsGivenOnlyAtTheMomentsItHoldsAt) {
    int reads = 0;
    // The answer "holds" from 100 up to 200, whatever moment it is read at.
    const auto timed = [&](std::int64_t now) {
        return *remembered_at<std::int64_t>(cat.db(), VerifiedKind::GenreList, account, "b", now,
                                            [&] {
                                                ++reads;
                                                holds_only(Moments{100, 200});
                                                return sum_of("b") + now;
                                            });
    };
    EXPECT_EQ(timed(150), 151);
    EXPECT_EQ(timed(100), 151);
    EXPECT_EQ(timed(199), 151);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(timed(200), 201) << "kept past its moments";
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(timed(99), 100) << "kept before its moments";
    EXPECT_EQ(reads, 3);

    // Read without a moment, an answer that holds at some moments only is read each time.
    int untimed_reads = 0;
    for (int round = 0; round < 2; ++round) {
        remembered<std::int64_t>(cat.db(), VerifiedKind::GenreList, account, "untimed", [&] {
            ++untimed_reads;
            holds_only(Moments{100, 200});
            return sum_of("b");
        });
    }
    EXPECT_EQ(untimed_reads, 2);
}

// An answer built on timed ones holds only at the moments of all of them, whether each inner
// answer was read for it or found kept; the moments of one inner answer do not narrow another's.
TEST_F(Remembered, AnAnswerBuiltOnTimedAnswersHoldsOnlyAtTheirMoments) {
    for (const bool inner_kept_first : {false, true}) {
        SCOPED_TRACE(inner_kept_first ? "inner answers kept before" : "inner answers read inside");
        const Uuid who = Uuid::v4();
        int outer_reads = 0;
        // Each inner answer changes at one moment of the clock: before it, and from it on.
        const auto inner = [&](std::int64_t edge, std::int64_t now) {
            return *remembered_at<std::int64_t>(
                cat.db(), VerifiedKind::AlbumlessSongs, who, std::to_string(edge), now, [&] {
                    holds_only(now < edge
                                   ? Moments{std::numeric_limits<std::int64_t>::min(), edge}
                                   : Moments{edge, std::numeric_limits<std::int64_t>::max()});
                    return sum_of("b") + (now < edge ? 0 : edge);
                });
        };
        const auto outer = [&](std::int64_t now) {
            return *remembered_at<std::int64_t>(cat.db(), VerifiedKind::AlbumArtists, who, "both",
                                                now, [&] {
                                                    ++outer_reads;
                                                    return inner(300, now) + inner(250, now);
                                                });
        };
        if (inner_kept_first) {
            inner(300, 260);
            inner(250, 260);
            EXPECT_EQ(inner(250, 100), 1) << "kept before its edge";
        }
        EXPECT_EQ(outer(260), 252);
        EXPECT_EQ(outer(299), 252);
        EXPECT_EQ(outer(250), 252);
        EXPECT_EQ(outer_reads, 1);
        EXPECT_EQ(outer(300), 552); // past the first edge
        EXPECT_EQ(outer(1000), 552);
        EXPECT_EQ(outer_reads, 2);
        EXPECT_EQ(outer(249), 2); // before the second edge
        EXPECT_EQ(outer_reads, 3);
    }
}

} // namespace
} // namespace tarnwick::catalog
