#pragma once

// A server over a scanned library of a short FLAC and an MP3 with a cover, signed in as its
// administrator: the ground of the stream and transcode tests. A test class may add files to
// the library (`add_music`) and settings (`extra_env`) before the server starts.

#include "server_support.hpp"

#include "json_member.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <thread>

namespace tarnwick::e2e {

namespace fs = std::filesystem;

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Waits for a condition with a generous bound; false when it never held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// One curl exchange: the head (lower-cased names as sent) and the body in a file.
struct Exchange {
    int status = 0;
    std::string head;
    std::string body;
};

class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        data = work.path() / "data";
        // The administrator made through the first-run setup, on a folder kept for the build: a
        // test's server then starts once, on a copy, not a first time only to be set up.
        const auto signed_up = kept_data_folder("e2e-admin-template-", [](const fs::path& folder) {
            prepare_data_folder(folder);
            ServerProcess first(folder.parent_path(), {}, base_env(folder));
            const auto ready = first.wait_ready();
            if (!ready || !answering(*ready) || !set_up_admin(*ready, folder)) {
                return false;
            }
            first.signal(SIGTERM);
            return first.wait_exit() == 0;
        });
        prepare_data_folder(data, signed_up);
        music = work.path() / "music";
        fs::create_directories(music / "sub");
        // Made once for every test of the build (kept_fixture), each test with its own copies.
        const std::string ffmpeg = "ffmpeg -nostdin -v error ";
        ASSERT_TRUE(copy_of_fixture(ffmpeg + "-f lavfi -i sine=frequency=440:duration=2 {out}",
                                    music / "sub" / "song.flac"));
        const auto cover =
            kept_fixture(ffmpeg + "-f lavfi -i color=c=red:s=32x32 -frames:v 1 {out}", ".jpg");
        ASSERT_TRUE(cover);
        fs::copy_file(*cover, work.path() / "cover.jpg");
        ASSERT_TRUE(copy_of_fixture(
            ffmpeg + "-f lavfi -i sine=frequency=300:duration=2 -i " + quote(cover->string()) +
                " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -t 2 -id3v2_version 3 "
                "-disposition:v attached_pic -metadata album=Covers -metadata "
                "artist=Painter -metadata title=Red {out}",
            music / "red.mp3"));
        add_music();
        if (!signed_up) {
            start();
            ASSERT_TRUE(set_up_admin(address, data));
            stop();
        }
        account = trimmed(sql(data, "SELECT id FROM account WHERE username = 'admin'"));
        ASSERT_FALSE(account.empty());
        sql(data, "INSERT INTO library (id, owner_user_id, name, root_path, visibility, "
                  "created_at, updated_at) VALUES ('" +
                      library + "', '" + account + "', 'music', '" + music.string() +
                      "', 'private', 0, 0); INSERT INTO library_member (library_id, user_id, "
                      "role, created_at) VALUES ('" +
                      library + "', '" + account + "', 'owner', 0);");
        add_rows();
        if (HasFatalFailure()) {
            return;
        }
        start();
        // Every library scanned at the start, once: asked every 20 ms (a scan of these few
        // files takes a fraction of a second), for a minute at most.
        bool scanned = false;
        for (int i = 0; i < 3000 && !scanned; ++i) {
            scanned = sql(data, "SELECT (SELECT COUNT(*) FROM scan_job WHERE status = "
                                "'completed') = (SELECT COUNT(*) FROM library)") == "1\n";
            if (!scanned) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_TRUE(scanned) << sql(data, "SELECT * FROM scan_job");
        const auto login = curl("-H 'content-type: application/json' -d '{\"username\":\"admin\","
                                "\"password\":\"correct horse 1\",\"device_name\":\"e2e\"}'",
                                "/api/v2/auth/login");
        ASSERT_EQ(login.status, 200) << login.body;
        bearer = "-H 'Authorization: Bearer " + testing::string_member(login.body, "access_token") +
                 "' ";
        flac_track =
            trimmed(sql(data, "SELECT id FROM track WHERE relative_path = 'sub/song.flac'"));
        ASSERT_FALSE(flac_track.empty());
    }

    void TearDown() override { stop(); }

    // The first-run setup of the server at `address` over `folder`: its administrator "admin".
    static bool set_up_admin(const std::string& address, const fs::path& folder) {
        std::string setup_token = read_file(folder / "setup-token");
        setup_token.erase(setup_token.find_last_not_of("\r\n") + 1);
        const auto head = folder.parent_path() / "setup.head";
        const std::string body =
            run_shell("curl -s --max-time 60 -D " + quote(head.string()) +
                      " -X POST -H 'Origin: http://" + address +
                      "' -H 'content-type: application/json' -d '{\"username\":\"admin\","
                      "\"password\":\"correct horse 1\",\"setup_token\":\"" +
                      setup_token + "\"}' " + quote("http://" + address + "/api/v2/setup"));
        const bool created = read_file(head).starts_with("HTTP/1.1 201");
        EXPECT_TRUE(created) << read_file(head) << body;
        return created && !testing::string_member(body, "user_id").empty();
    }

    // More files for the library, made before the first scan.
    virtual void add_music() {}
    // More rows (more libraries, accounts), written before the server's one start; `account` is
    // the administrator's id by then.
    virtual void add_rows() {}

    void start() {
        auto env = base_env(data);
        for (const auto& [name, value] : extra_env) {
            env[name] = value;
        }
        server = std::make_unique<ServerProcess>(work.path(), std::vector<std::string>{}, env);
        const auto ready = server->wait_ready();
        ASSERT_TRUE(ready) << server->out() << server->err();
        address = *ready;
        ASSERT_TRUE(answering(address));
    }

    void stop() {
        if (server) {
            server->signal(SIGTERM);
            EXPECT_EQ(server->wait_exit(), 0) << server->err();
            server.reset();
        }
    }

    // One curl exchange with the options, for a path (and query) on the server.
    Exchange curl(const std::string& options, const std::string& path) {
        const auto head_file = work.path() / "head";
        const auto body_file = work.path() / "body";
        fs::remove(body_file);
        run_shell("curl -s -D " + quote(head_file.string()) + " -o " + quote(body_file.string()) +
                  " " + options + " " + quote("http://" + address + path));
        Exchange exchange;
        exchange.head = read_file(head_file);
        if (exchange.head.size() > 12) {
            exchange.status = std::stoi(exchange.head.substr(9, 3));
        }
        exchange.body = fs::exists(body_file) ? read_file(body_file) : std::string();
        return exchange;
    }

    std::map<std::string, std::string> extra_env;
    ScratchDir work;
    fs::path data;
    fs::path music;
    std::unique_ptr<ServerProcess> server;
    std::string address;
    std::string account;
    std::string bearer;
    std::string flac_track;
    const std::string library = "11111111-1111-4111-8111-111111111111";
};

inline bool has(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

} // namespace tarnwick::e2e
