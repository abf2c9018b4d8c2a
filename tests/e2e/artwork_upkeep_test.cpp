// The artwork store's upkeep and the metadata provider set through the real binary: the start-up
// retyping and sweep of a prepared store, and the refusal of a provider address in clear.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <utime.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "core/hashing.hpp"
#include "storage/database_test_support.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace tarnwick::e2e {
namespace {

using namespace std::chrono_literals;

void put(const std::filesystem::path& path, const std::string& bytes, std::chrono::seconds age) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    const auto when = static_cast<time_t>(util::now_millis() / 1000 - age.count());
    const utimbuf times{when, when};
    ::utime(path.c_str(), &times);
}

void run_statement(const storage::Database& db, const std::string& sql,
                   const std::vector<std::string>& args) {
    auto conn = db.acquire();
    auto stmt = conn->prepare(sql);
    for (std::size_t i = 0; i < args.size(); ++i) {
        stmt.bind(static_cast<int>(i + 1), args[i]);
    }
    stmt.run();
}

TEST(ArtworkUpkeep, AtStartBinCoversAreRetypedAndTheStoreIsSwept) {
    ScratchDir work;
    const auto data = work.path() / "data";
    prepare_data_folder(data);
    const auto env = base_env(data);
    {
        // A start gives the folder what a server leaves in it.
        ServerProcess first(work.path(), {}, env);
        const auto address = first.wait_ready();
        ASSERT_TRUE(address) << first.err();
        ASSERT_TRUE(answering(*address));
        first.signal(SIGTERM);
        ASSERT_EQ(first.wait_exit(), 0) << first.err();
    }
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "portrait";
    const std::string bin = core::extract::hash_bytes(png);
    const std::string lost(64, 'e');
    const auto folder = data / "artwork";
    {
        const auto db = storage::testing::open_database(data / "tarnwick.db", 1);
        const std::string account = util::Uuid::v4().to_string();
        const std::string library = util::Uuid::v4().to_string();
        run_statement(
            db,
            "INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
            "updated_at) VALUES (?, 'owner', 'x', 'user', 0, 1, 1)",
            {account});
        run_statement(
            db,
            "INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
            "updated_at) VALUES (?, ?, 'Music', '/music', 'private', 1, 1)",
            {library, account});
        for (const auto& [hash, name] : {std::pair{bin, "A"}, std::pair{lost, "B"}}) {
            run_statement(
                db,
                "INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES "
                "(?, 'bin', 'embedded', 1, 1)",
                {hash});
            run_statement(db,
                          "INSERT INTO artist (id, library_id, name, canonical_name, artwork_hash, "
                          "created_at, updated_at) VALUES (?, ?, ?, lower(?), ?, 1, 1)",
                          {util::Uuid::v4().to_string(), library, name, name, hash});
        }
    }
    put(folder / (bin + ".bin"), png, 2h);
    put(folder / (std::string(64, 'a') + ".jpg"), "stray", 2h);
    put(folder / (std::string(64, 'b') + "_1x.jpg"), "orphan", 2h);
    put(folder / "0c6f4d1e-2b1a-4c4e-9d2f-4e6a8b0c2d4e.part", "old", 2h);
    put(folder / "1c6f4d1e-2b1a-4c4e-9d2f-4e6a8b0c2d4e.part", "young", 30min);
    put(folder / "notes.txt", "mine", 2h);

    ServerProcess server(work.path(), {}, env);
    const auto address = server.wait_ready();
    ASSERT_TRUE(address) << server.err();
    ASSERT_TRUE(answering(*address));
    std::string out;
    for (int i = 0; i < 300 && out.find("artwork store swept") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        out = server.out();
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_NE(out.find("covers stored as bin retyped retyped=1"), std::string::npos) << out;
    EXPECT_NE(out.find("artwork store swept rows=0 covers=2 thumbnails=1 dead_links=1 unknown=1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("an artwork row names a file the store does not hold hash=" + lost),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / (bin + ".png")));
    EXPECT_FALSE(std::filesystem::exists(folder / (bin + ".bin")));
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(64, 'a') + ".jpg")));
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(64, 'b') + "_1x.jpg")));
    EXPECT_FALSE(std::filesystem::exists(folder / "0c6f4d1e-2b1a-4c4e-9d2f-4e6a8b0c2d4e.part"));
    EXPECT_TRUE(std::filesystem::exists(folder / "1c6f4d1e-2b1a-4c4e-9d2f-4e6a8b0c2d4e.part"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    const auto db = storage::testing::open_database(data / "tarnwick.db", 1);
    auto conn = db.acquire();
    auto format = conn->prepare("SELECT format FROM artwork WHERE hash=?");
    format.bind(1, bin);
    ASSERT_TRUE(format.step());
    EXPECT_EQ(format.row().text(0), "png");
}

TEST(ArtworkUpkeep, AProviderAddressInClearEndsStartUp) {
    ScratchDir work;
    auto env = base_env(work.path() / "data");
    env["TARNWICK_METADATA_PROVIDERS"] = "lastfm";
    env["TARNWICK_METADATA_LASTFM_KEY"] = "x";
    env["TARNWICK_METADATA_LASTFM_URL"] = "http://example.org/";
    const ProcessResult result = run_binary(work.path(), {}, env);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("a key would travel in clear to example.org; the address must be "
                              "https"),
              std::string::npos)
        << result.err;
}

} // namespace
} // namespace tarnwick::e2e
