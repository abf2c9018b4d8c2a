#include "cli/key.hpp"

#include "sealed_folder.hpp"

#include "app/data_dir_lock.hpp"
#include "services/shares/shares.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace tarnwick::cli {
namespace {

using testing::SealedFolder;

struct KeyOutcome {
    std::string out;
    std::string error; // the message, empty on success
};

KeyOutcome run_key(const config::Config& config, KeyChange change, bool confirm) {
    std::ostringstream out;
    KeyOutcome outcome;
    try {
        run_key_change(config, change, confirm, out);
    } catch (const util::StartError& error) {
        outcome.error = error.message();
        for (const auto& cause : error.causes()) {
            outcome.error += " | " + cause;
        }
    }
    outcome.out = out.str();
    return outcome;
}

std::vector<std::string> named(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& name : testing::listing(folder)) {
        if (name.starts_with(prefix)) {
            found.push_back(name);
        }
    }
    return found;
}

unsigned file_mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string open_password(const SealedFolder& folder, std::span<const std::uint8_t> key) {
    auto conn = folder.open();
    auto stmt = conn->prepare(
        "SELECT user_id, password_nonce, password_ciphertext FROM subsonic_credential");
    EXPECT_TRUE(stmt.step());
    const auto clear =
        auth::open_secret(testing::key_of(key), stmt.row().blob_bytes(1), stmt.row().blob_bytes(2),
                          auth::seal_context(auth::subsonic_password_purpose, stmt.row().text(0)));
    return {clear.begin(), clear.end()};
}

std::string open_link_secret(const SealedFolder& folder, std::span<const std::uint8_t> key) {
    auto conn = folder.open();
    auto stmt =
        conn->prepare("SELECT id, credential_nonce, credential_ciphertext FROM scrobble_link");
    EXPECT_TRUE(stmt.step());
    const auto clear = auth::open_secret(
        testing::key_of(key), stmt.row().blob_bytes(1), stmt.row().blob_bytes(2),
        auth::seal_context(auth::scrobble_credential_purpose, stmt.row().text(0)));
    return {clear.begin(), clear.end()};
}

std::string share_hash(const SealedFolder& folder) {
    return folder.text("SELECT lower(hex(token_hash)) FROM share").value_or("");
}
std::string share_hash_under(const SealedFolder& folder, std::span<const std::uint8_t> key) {
    return SealedFolder::hex(services::shares::token_hash(
        services::shares::share_token(testing::key_of(key), folder.share)));
}

const std::string kNothingChanged = "Nothing has been changed. Re-run with --confirm.\n";

// The refusals and the read-only half: each case names the key file it leaves beside the
// database, the command, and the first line of what it answers. Nothing in the folder changes.
TEST(KeyCommands, RefusalsAndReportsChangeNothing) {
    enum class KeyFile { Own, Missing, Bytes33, Other };
    struct Case {
        const char* name;
        KeyFile file;
        KeyChange change;
        std::optional<std::size_t> migrations; // applied; all when none
        std::string error;                     // "{key}" and "{db}" stand for the paths
        std::string first_line;                // of standard output, on success
        bool lists_inventory = false;
    };
    const std::size_t all = storage::embedded_migrations().size();
    const std::vector<Case> cases = {
        {"rotate without a key",
         KeyFile::Missing,
         KeyChange::Rotate,
         {},
         "there is no {key} to rotate from; if it is gone for good, `key adopt` takes the "
         "database over under a new one",
         ""},
        {"rotate with 33 bytes",
         KeyFile::Bytes33,
         KeyChange::Rotate,
         {},
         "{key} is not a usable key; if the real one is gone, `key adopt` takes the database "
         "over under a new one",
         ""},
        {"rotate with another key",
         KeyFile::Other,
         KeyChange::Rotate,
         {},
         "the key beside this database is not the one it was bound to; restore the matching "
         "pair, or `key adopt` if the real one is gone",
         ""},
        {"adopt beside its own key",
         KeyFile::Own,
         KeyChange::Adopt,
         {},
         "this database already opens with the key beside it; `key rotate` replaces it without "
         "losing anything",
         ""},
        {"rotate reports",
         KeyFile::Own,
         KeyChange::Rotate,
         {},
         "",
         "Rotating the instance key of {db}.",
         true},
        {"adopt reports without a key",
         KeyFile::Missing,
         KeyChange::Adopt,
         {},
         "",
         "Adopting {db} under a new instance key.",
         true},
        {"adopt accepts 33 bytes",
         KeyFile::Bytes33,
         KeyChange::Adopt,
         {},
         "",
         "Adopting {db} under a new instance key.",
         true},
        {"pending migrations", KeyFile::Own, KeyChange::Rotate, all - 2, "",
         "2 migration(s) are pending on {db}."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SealedFolder folder(!c.migrations, c.migrations);
        const auto& key_path = folder.config.instance_key_path;
        if (c.file == KeyFile::Missing) {
            std::filesystem::remove(key_path);
        } else if (c.file == KeyFile::Bytes33) {
            testing::write_bytes(key_path, testing::random_key(33));
        } else if (c.file == KeyFile::Other) {
            testing::write_bytes(key_path, testing::random_key());
        }
        const auto key_before = std::filesystem::exists(key_path) ? testing::read_bytes(key_path)
                                                                  : std::vector<std::uint8_t>{};
        const std::string dump_before = folder
                                            .text("SELECT group_concat(hex(password_ciphertext)) "
                                                  "|| hex(key_fingerprint) FROM "
                                                  "subsonic_credential, instance_metadata")
                                            .value_or("-");
        const auto run = run_key(folder.config, c.change, false);
        auto fill = [&](std::string text) {
            for (const auto& [mark, value] :
                 {std::pair{std::string("{key}"), key_path.string()},
                  std::pair{std::string("{db}"), folder.config.database_path.string()}}) {
                if (const auto at = text.find(mark); at != std::string::npos) {
                    text.replace(at, mark.size(), value);
                }
            }
            return text;
        };
        EXPECT_EQ(run.error, fill(c.error));
        if (c.error.empty()) {
            EXPECT_EQ(run.out.substr(0, run.out.find('\n')), fill(c.first_line)) << run.out;
            EXPECT_EQ(run.out.ends_with(kNothingChanged), c.lists_inventory) << run.out;
            if (c.lists_inventory) {
                EXPECT_NE(run.out.find("1 share(s) \u2014 kept, but every public URL changes"),
                          std::string::npos)
                    << run.out;
            } else {
                EXPECT_TRUE(run.out.ends_with("schema is brought up to date, and only then is the "
                                              "key replaced.\n"))
                    << run.out;
            }
        } else {
            EXPECT_EQ(run.out, "");
        }
        // Nothing written: the key, the sealed rows, the fingerprint, no recovery copy.
        EXPECT_EQ(std::filesystem::exists(key_path) ? testing::read_bytes(key_path)
                                                    : std::vector<std::uint8_t>{},
                  key_before);
        EXPECT_EQ(folder
                      .text("SELECT group_concat(hex(password_ciphertext)) || "
                            "hex(key_fingerprint) FROM subsonic_credential, instance_metadata")
                      .value_or("-"),
                  dump_before);
        EXPECT_TRUE(named(folder.data, "pre-key-").empty());
        EXPECT_TRUE(named(folder.data, ".key-").empty());
        if (c.migrations) {
            EXPECT_EQ(storage::migration_status(*folder.open()).pending, 2u);
        }
    }
    // A missing key stops rotation before the database is opened: not even the lock file.
    SealedFolder bare(false);
    std::filesystem::remove(bare.config.instance_key_path);
    run_key(bare.config, KeyChange::Rotate, true);
    EXPECT_FALSE(std::filesystem::exists(bare.data / "server.lock"));
}

TEST(KeyCommands, RotationMovesEverySecretToTheNewKey) {
    SealedFolder folder;
    const auto old_key = folder.key;
    const auto old_hash = share_hash(folder);
    const auto run = run_key(folder.config, KeyChange::Rotate, true);
    ASSERT_EQ(run.error, "");

    const auto recovery = named(folder.data, "pre-key-");
    ASSERT_EQ(recovery.size(), 1u);
    const auto recovery_dir = folder.data / recovery[0].substr(0, recovery[0].size() - 1);
    EXPECT_EQ(run.out,
              "Rotating the instance key of " + folder.config.database_path.string() +
                  ".\n\n"
                  "  1 Subsonic credential(s) \u2014 moved to the new key; password and API key "
                  "both keep working\n"
                  "  1 scrobbling link(s) \u2014 moved to the new key, unchanged\n"
                  "  1 share(s) \u2014 kept, but every public URL changes\n\n"
                  "Done. 1 Subsonic credential(s) and 1 scrobbling link(s) moved to the new key; "
                  "1 share(s) re-addressed.\n"
                  "The previous pair is recoverable from " +
                  recovery_dir.string() +
                  "\n"
                  "Start the server; it opens on the new key.\n"
                  "Then take a fresh `database backup`: the new key is as unrecoverable as the "
                  "last.\n");

    const auto new_key = testing::read_bytes(folder.config.instance_key_path);
    ASSERT_EQ(new_key.size(), 32u);
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(file_mode_of(folder.config.instance_key_path), 0600u);
    EXPECT_EQ(folder.stored_fingerprint(),
              SealedFolder::upper_hex(storage::keys::fingerprint_of(new_key)));
    EXPECT_EQ(folder.integer("SELECT created_at FROM instance_metadata"), 5); // kept
    EXPECT_EQ(open_password(folder, new_key), folder.password);
    EXPECT_EQ(open_link_secret(folder, new_key), folder.link_secret); // an unlinked link too
    EXPECT_THROW(open_password(folder, old_key), auth::SecurityError);
    EXPECT_EQ(share_hash(folder), share_hash_under(folder, new_key));
    EXPECT_NE(share_hash(folder), old_hash);
    EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM scrobble_outbox"), 1);

    // The recovery folder holds the previous pair, private.
    EXPECT_EQ(file_mode_of(recovery_dir), 0700u);
    EXPECT_EQ(file_mode_of(recovery_dir / "tarnwick.db"), 0600u);
    EXPECT_EQ(file_mode_of(recovery_dir / "instance.key"), 0600u);
    EXPECT_EQ(testing::read_bytes(recovery_dir / "instance.key"), old_key);
    EXPECT_TRUE(storage::keys::read_bound_fingerprint(recovery_dir / "tarnwick.db",
                                                      storage::keys::fingerprint_of(old_key)));
    EXPECT_TRUE(named(folder.data, ".key-").empty());
}

TEST(KeyCommands, AdoptionDeletesWhatTheLostKeySealed) {
    SealedFolder folder;
    std::filesystem::remove(folder.config.instance_key_path);
    const auto run = run_key(folder.config, KeyChange::Adopt, true);
    ASSERT_EQ(run.error, "");
    EXPECT_NE(run.out.find("Done. 1 Subsonic credential(s) and 1 scrobbling link(s) deleted, with "
                           "1 queued listen(s); 1 share(s) re-addressed.\n"),
              std::string::npos)
        << run.out;
    const auto new_key = testing::read_bytes(folder.config.instance_key_path);
    ASSERT_EQ(new_key.size(), 32u);
    EXPECT_EQ(folder.stored_fingerprint(),
              SealedFolder::upper_hex(storage::keys::fingerprint_of(new_key)));
    for (const char* table : {"subsonic_credential", "scrobble_link", "scrobble_outbox"}) {
        EXPECT_EQ(folder.integer(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM account"), 1);
    EXPECT_EQ(share_hash(folder), share_hash_under(folder, new_key));
    // No key to copy aside: the recovery folder holds the database alone.
    const auto recovery = named(folder.data, "pre-key-");
    ASSERT_EQ(recovery.size(), 1u);
    EXPECT_EQ(testing::listing(folder.data / recovery[0]), std::vector<std::string>{"tarnwick.db"});
}

TEST(KeyCommands, PendingMigrationsRunAfterTheRecoveryCopy) {
    const std::size_t all = storage::embedded_migrations().size();
    SealedFolder folder(false, all - 2);
    const auto run = run_key(folder.config, KeyChange::Rotate, true);
    ASSERT_EQ(run.error, "");
    EXPECT_NE(run.out.find("Done. 0 Subsonic credential(s) and 0 scrobbling link(s) moved"),
              std::string::npos);
    EXPECT_EQ(storage::migration_status(*folder.open()).state,
              storage::MigrationStatus::State::Current);
    const auto recovery = named(folder.data, "pre-key-");
    ASSERT_EQ(recovery.size(), 1u);
    storage::Connection copy((folder.data / recovery[0] / "tarnwick.db").string(),
                             {.create = false, .read_only = true});
    EXPECT_EQ(storage::migration_status(copy).pending, 2u);
}

// A failure inside the transaction leaves everything as it was; one after the commit names the
// temporary file that holds the key the database is now bound to.
TEST(KeyCommands, ResealFailuresBeforeAndAfterTheCommit) {
    {
        SCOPED_TRACE("a password sealed under another key");
        SealedFolder folder;
        const auto stray = auth::seal_secret(testing::key_of(testing::random_key()),
                                             std::vector<std::uint8_t>{1, 2, 3});
        folder.exec("UPDATE subsonic_credential SET password_ciphertext = x'" +
                    SealedFolder::hex(stray.ciphertext) + "', password_nonce = x'" +
                    SealedFolder::hex(stray.nonce) + "'");
        const auto before = folder.text("SELECT hex(password_ciphertext) || hex(key_fingerprint) "
                                        "|| (SELECT hex(token_hash) FROM share) FROM "
                                        "subsonic_credential, instance_metadata");
        const auto run = run_key(folder.config, KeyChange::Rotate, true);
        EXPECT_EQ(run.error, "a stored Subsonic password does not open with this key; nothing "
                             "has been changed");
        EXPECT_EQ(folder.text("SELECT hex(password_ciphertext) || hex(key_fingerprint) || "
                              "(SELECT hex(token_hash) FROM share) FROM subsonic_credential, "
                              "instance_metadata"),
                  before);
        EXPECT_EQ(testing::read_bytes(folder.config.instance_key_path), folder.key);
        EXPECT_TRUE(named(folder.data, ".key-").empty());
        EXPECT_EQ(named(folder.data, "pre-key-").size(), 1u); // the copy stays
    }
    {
        SCOPED_TRACE("queued listens without their link");
        // The migration runner's foreign-key check stops the command before this; the
        // transaction still refuses on its own.
        SealedFolder folder;
        folder.exec("PRAGMA foreign_keys = OFF; UPDATE scrobble_outbox SET link_id = 'gone'");
        auto exclusive = open_exclusive(folder.config);
        const auto next = testing::random_key();
        std::string message;
        try {
            rekey(*exclusive.connection, std::nullopt, testing::key_of(next),
                  storage::keys::fingerprint_of(next), 7);
        } catch (const util::StartError& error) {
            message = error.message();
        }
        EXPECT_EQ(message, "1 queued listen(s) outlived the links they belong to; foreign keys "
                           "were not enforced and nothing has been changed");
        EXPECT_FALSE(exclusive.connection->in_transaction());
        exclusive.connection.reset();
        EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM subsonic_credential"), 1);
        EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM scrobble_link"), 1);
        EXPECT_EQ(folder.stored_fingerprint(),
                  SealedFolder::upper_hex(storage::keys::fingerprint_of(folder.key)));
    }
    {
        SCOPED_TRACE("the key cannot be moved into place");
        SealedFolder folder;
        auto exec = open_exclusive(folder.config);
        const auto& key_path = folder.config.instance_key_path;
        OldKey old{std::in_place};
        std::copy(folder.key.begin(), folder.key.end(), old->begin());
        std::string message;
        try {
            reseal_all(std::move(exec.connection), folder.config, old, [&] {
                // Something now sits at the key's name that a file cannot replace.
                std::filesystem::remove(key_path);
                std::filesystem::create_directories(key_path / "in-the-way");
            });
        } catch (const util::StartError& error) {
            message = error.message();
        }
        const auto temporary = named(folder.data, ".key-");
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_EQ(message, "the database is already bound to the new key; move " +
                               (folder.data / temporary[0]).string() + " onto " +
                               key_path.string() + " to finish");
        const auto new_key = testing::read_bytes(folder.data / temporary[0]);
        EXPECT_EQ(file_mode_of(folder.data / temporary[0]), 0600u);
        EXPECT_EQ(folder.stored_fingerprint(),
                  SealedFolder::upper_hex(storage::keys::fingerprint_of(new_key)));
        EXPECT_EQ(open_password(folder, new_key), folder.password);
    }
}

// A change that stopped between its commit and its rename left the bound key in its temporary
// file; the next key command moves it into place first. Rotation then goes on from it, and
// adoption, which would delete what that key opens, refuses and names the file.
TEST(KeyCommands, TheNextCommandFinishesAnInterruptedChange) {
    const auto interrupt = [](SealedFolder& folder) {
        auto exclusive = open_exclusive(folder.config);
        OldKey old{std::in_place};
        std::copy(folder.key.begin(), folder.key.end(), old->begin());
        EXPECT_THROW(reseal_all(std::move(exclusive.connection), folder.config, old,
                                [] { throw std::runtime_error("killed"); }),
                     util::StartError);
        const auto temporary = named(folder.data, ".key-");
        EXPECT_EQ(temporary.size(), 1u);
        return temporary.empty() ? std::filesystem::path() : folder.data / temporary[0];
    };
    {
        SCOPED_TRACE("rotate");
        SealedFolder folder;
        const auto temporary = interrupt(folder);
        const auto bound = testing::read_bytes(temporary);
        const auto run = run_key(folder.config, KeyChange::Rotate, false);
        EXPECT_EQ(run.error, "");
        EXPECT_TRUE(run.out.ends_with(kNothingChanged)) << run.out;
        EXPECT_EQ(testing::read_bytes(folder.config.instance_key_path), bound);
        EXPECT_EQ(file_mode_of(folder.config.instance_key_path), 0600u);
        EXPECT_TRUE(named(folder.data, ".key-").empty());
        EXPECT_EQ(open_password(folder, bound), folder.password);
        EXPECT_EQ(run_key(folder.config, KeyChange::Rotate, true).error, "");
    }
    {
        SCOPED_TRACE("adopt, the old key gone too");
        SealedFolder folder;
        const auto temporary = interrupt(folder);
        const auto bound = testing::read_bytes(temporary);
        std::filesystem::remove(folder.config.instance_key_path);
        const auto run = run_key(folder.config, KeyChange::Adopt, true);
        EXPECT_EQ(run.error, "this database already opens with the key an interrupted key change "
                             "left in " +
                                 temporary.string() + ", now moved onto " +
                                 folder.config.instance_key_path.string() +
                                 "; `key rotate` replaces it without losing anything");
        EXPECT_EQ(testing::read_bytes(folder.config.instance_key_path), bound);
        EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM subsonic_credential"), 1);
        EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM scrobble_link"), 1);
        EXPECT_EQ(open_link_secret(folder, bound), folder.link_secret);
    }
    {
        SCOPED_TRACE("a temporary key of a change that never committed");
        SealedFolder folder;
        testing::write_bytes(folder.data / ".key-stale.tmp", testing::random_key());
        std::filesystem::remove(folder.config.instance_key_path);
        EXPECT_EQ(run_key(folder.config, KeyChange::Rotate, true).error,
                  "there is no " + folder.config.instance_key_path.string() +
                      " to rotate from; if it is gone for good, `key adopt` takes the database "
                      "over under a new one");
        EXPECT_TRUE(std::filesystem::exists(folder.data / ".key-stale.tmp"));
    }
    {
        SCOPED_TRACE("stale temporary keys beside the bound key");
        // More than one look at the folder takes: all of them go once the key file is the
        // bound one, so they never pile up to hide the file a later interrupted change leaves.
        SealedFolder folder;
        for (int i = 0; i < 40; ++i) {
            testing::write_bytes(folder.data / (".key-stale-" + std::to_string(i) + ".tmp"),
                                 testing::random_key());
        }
        const auto key = testing::read_bytes(folder.config.instance_key_path);
        const auto run = run_key(folder.config, KeyChange::Rotate, false);
        EXPECT_EQ(run.error, "");
        EXPECT_TRUE(named(folder.data, ".key-").empty());
        EXPECT_EQ(testing::read_bytes(folder.config.instance_key_path), key);
    }
}

// The maintenance lock keeps the commands away from a server's folder; SQLite's exclusive lock
// stays as the second guard against a process that took no folder lock.
TEST(KeyCommands, ALiveProcessOnTheFolderKeepsTheKey) {
    SealedFolder folder;
    {
        const auto server = app::DataDirLock::serving(folder.config.data_dir);
        const auto run = run_key(folder.config, KeyChange::Rotate, true);
        EXPECT_EQ(run.error, "key rotate cannot run while a Tarnwick Server or another command "
                             "uses the data folder " +
                                 folder.data.string() + "; stop it first");
    }
    {
        auto reader = folder.open();
        reader->exec("BEGIN");
        EXPECT_EQ(reader->prepare("SELECT COUNT(*) FROM account").scalar_int(), 1);
        const auto run = run_key(folder.config, KeyChange::Adopt, true);
        EXPECT_EQ(run.error, folder.config.database_path.string() +
                                 " is open in another process; stop the server before running "
                                 "this");
    }
    EXPECT_TRUE(named(folder.data, "pre-key-").empty());
    EXPECT_EQ(testing::read_bytes(folder.config.instance_key_path), folder.key);
    EXPECT_EQ(folder.integer("SELECT COUNT(*) FROM subsonic_credential"), 1);
}

} // namespace
} // namespace tarnwick::cli
