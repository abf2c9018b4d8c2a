// The caller's standing in a library, and the library edit with its checks, audit events,
// queued scan and watcher wake-up.

#include <gtest/gtest.h>

#include "util/service_error_support.hpp"

#include <filesystem>
#include <fstream>

#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/lifecycle_support.hpp"

namespace tarnwick::lifecycle_test {
namespace {

using library::lifecycle::LibraryStanding;
using library::lifecycle::LibraryUpdate;
using Kind = util::ServiceError::Kind;
using tarnwick::testing::failure_of;

class EditTest : public LifecycleTest {
protected:
    EditTest() {
        root_ = folder() / "one";
        std::filesystem::create_directories(root_);
        cat_.exec("UPDATE library SET root_path = ? WHERE id = ?",
                  {root_.string(), library_.to_string()});
        manager_ = cat_.account("max");
        cat_.member(library_, manager_, "manager");
        other_root_ = folder() / "two";
        std::filesystem::create_directories(other_root_);
        const Uuid other = cat_.library("Two", owner_);
        cat_.exec("UPDATE library SET root_path = ? WHERE id = ?",
                  {other_root_.string(), other.to_string()});
    }

    std::optional<Uuid> edit(const LibraryUpdate& update, const Uuid& actor, bool authority) {
        return library::lifecycle::edit_library(state_, actor, library_, update, authority).scan_id;
    }

    std::vector<std::string> audits() {
        std::vector<std::string> out;
        auto conn = cat_.db().acquire();
        auto stmt = conn->prepare("SELECT kind || ' ' || details_json FROM audit_event WHERE "
                                  "subject_id = ? ORDER BY id");
        stmt.bind(1, library_.to_string());
        for (storage::Row row : stmt.rows()) {
            out.emplace_back(row.text(0));
        }
        return out;
    }

    std::string library_row() {
        return text("SELECT name || '|' || root_path || '|' || follow_links || '|' || watch || "
                    "'|' || accepts_uploads || '|' || updated_at FROM library WHERE id = ?",
                    {library_.to_string()})
            .value_or("");
    }

    std::filesystem::path root_;
    std::filesystem::path other_root_;
    Uuid manager_;
};

TEST_F(EditTest, StandingFollowsAuthorityAccountAndMembership) {
    const Uuid listener = cat_.account("lee");
    cat_.member(library_, listener, "listener");
    const Uuid stranger = cat_.account("sam");
    const Uuid disabled_admin = cat_.account("dan", true);
    cat_.exec("UPDATE account SET role = 'admin' WHERE id IN (?, ?)",
              {disabled_admin.to_string(), owner_.to_string()});
    cat_.member(library_, disabled_admin, "manager");
    struct Case {
        Uuid actor;
        bool authority;
        std::optional<LibraryStanding> standing; // none: NotFound
    } cases[] = {
        {admin_, true, LibraryStanding::Administrator},
        {admin_, false, std::nullopt},
        {owner_, true, LibraryStanding::Administrator},
        {owner_, false, LibraryStanding::Owner},
        {disabled_admin, true, LibraryStanding::Manager},
        {manager_, true, LibraryStanding::Manager},
        {listener, false, LibraryStanding::Listener},
        {stranger, true, std::nullopt},
    };
    auto conn = cat_.db().acquire();
    for (const auto& c : cases) {
        if (c.standing) {
            EXPECT_EQ(library::lifecycle::library_standing(*conn, library_, c.actor, c.authority),
                      *c.standing);
        } else {
            EXPECT_EQ(failure_of([&] {
                          library::lifecycle::library_standing(*conn, library_, c.actor,
                                                               c.authority);
                      }),
                      Kind::NotFound);
        }
    }
    EXPECT_EQ(
        failure_of([&] { library::lifecycle::library_standing(*conn, Uuid::v4(), admin_, true); }),
        Kind::NotFound);
}

TEST_F(EditTest, RefusalsChangeNothing) {
    std::filesystem::create_directory_symlink(root_, folder() / "link");
    std::ofstream(folder() / "file.txt") << "x";
    const std::string not_utf8 = (folder() / "caf\xe9").string();
    std::filesystem::create_directories(not_utf8);
    const std::string too_long(161, 'n');
    struct Case {
        const char* what;
        LibraryUpdate update;
        Uuid actor;
        bool authority;
        Kind kind;
    } cases[] = {
        {"empty", {}, admin_, true, Kind::Invalid},
        {"blank name", {.name = " \t\u3000"}, admin_, true, Kind::Invalid},
        {"161 characters", {.name = too_long}, admin_, true, Kind::Invalid},
        {"owner with watch", {.name = "x", .watch = false}, owner_, false, Kind::Forbidden},
        {"manager renames", {.name = "x"}, manager_, false, Kind::Forbidden},
        {"stranger", {.name = "x"}, admin_, false, Kind::NotFound},
        {"missing root", {.path = (folder() / "nope").string()}, admin_, true, Kind::Invalid},
        {"file root", {.path = (folder() / "file.txt").string()}, admin_, true, Kind::Invalid},
        {"link root", {.path = (folder() / "link").string()}, admin_, true, Kind::Invalid},
        {"link root written as a folder",
         {.path = (folder() / "link").string() + "/./"},
         admin_,
         true,
         Kind::Invalid},
        {"empty root", {.path = ""}, admin_, true, Kind::Invalid},
        {"root not UTF-8", {.path = not_utf8}, admin_, true, Kind::Invalid},
        {"another library's root",
         {.name = "y", .path = other_root_.string() + "/"},
         admin_,
         true,
         Kind::Conflict},
    };
    const std::string before = library_row();
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { edit(c.update, c.actor, c.authority); }), c.kind) << c.what;
    }
    EXPECT_EQ(
        failure_of([&] { library::lifecycle::edit_library(state_, admin_, Uuid::v4(), {}, true); }),
        Kind::Invalid);
    EXPECT_EQ(library_row(), before);
    EXPECT_TRUE(audits().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 0);
}

TEST_F(EditTest, RenameTrimsAndAuditsOnlyAChange) {
    const std::string longest(160, 'n');
    EXPECT_EQ(edit({.name = "  Jazz  "}, owner_, false), std::nullopt);
    EXPECT_EQ(text("SELECT name FROM library WHERE id = ?", {library_.to_string()}), "Jazz");
    cat_.exec("UPDATE library SET updated_at = 1");
    edit({.name = "Jazz", .accepts_uploads = false}, admin_, true);
    EXPECT_GT(count("SELECT updated_at FROM library WHERE id = ?", {library_.to_string()}), 1);
    edit({.name = longest}, admin_, true);
    EXPECT_EQ(audits(),
              (std::vector<std::string>{"library.renamed {\"name\":\"Jazz\"}",
                                        "library.renamed {\"name\":\"" + longest + "\"}"}));
}

TEST_F(EditTest, SameRootIsNoMoveButANewRootQueuesOneScan) {
    cat_.exec("UPDATE library SET root_path = ? WHERE id = ?",
              {root_.string() + "/./", library_.to_string()});
    const auto changes = state_.scanner->library_changes();
    EXPECT_EQ(edit({.path = root_.string() + "/"}, admin_, true), std::nullopt);
    EXPECT_EQ(text("SELECT root_path FROM library WHERE id = ?", {library_.to_string()}),
              std::filesystem::canonical(root_).string());
    EXPECT_TRUE(audits().empty());
    EXPECT_EQ(state_.scanner->library_changes(), changes);

    const auto moved_to = folder() / "three";
    std::filesystem::create_directories(moved_to / "sub");
    const auto scan =
        edit({.path = (moved_to / "sub" / "..").string(), .follow_links = true}, admin_, true);
    ASSERT_TRUE(scan);
    EXPECT_EQ(audits(), (std::vector<std::string>{"library.moved {}", "library.follow_links_set "
                                                                      "{\"follow_links\":true}"}));
    EXPECT_EQ(text("SELECT trigger || ' ' || requested_by FROM scan_job WHERE id = ?",
                   {scan->to_string()}),
              "library_moved " + admin_.to_string());
    EXPECT_EQ(text("SELECT root_path FROM library WHERE id = ?", {library_.to_string()}),
              std::filesystem::canonical(moved_to).string());
    EXPECT_GT(state_.scanner->library_changes(), changes);

    // The queued scan holds the library until it ends.
    ASSERT_TRUE(state_.scanner->wait_idle_until(std::chrono::steady_clock::now() +
                                                std::chrono::seconds(60)));
    EXPECT_EQ(edit({.watch = false}, admin_, true), std::nullopt);
    EXPECT_EQ(audits().back(), "library.watch_set {\"watch\":false}");
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 1);
}

TEST_F(EditTest, HeldLibraryLockRefusesSettingsButNotARename) {
    state_.scanner->wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    auto held = state_.scanner->try_library_lock(library_);
    ASSERT_TRUE(held);
    EXPECT_EQ(failure_of([&] { edit({.follow_links = false}, admin_, true); }), Kind::Conflict);
    EXPECT_EQ(edit({.name = "Renamed", .accepts_uploads = true}, admin_, true), std::nullopt);
    EXPECT_EQ(audits(), (std::vector<std::string>{"library.renamed {\"name\":\"Renamed\"}",
                                                  "library.uploads_opened {}"}));
}

} // namespace
} // namespace tarnwick::lifecycle_test
