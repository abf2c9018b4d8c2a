#pragma once

// The administrator (signed in on "phone") with a library of three tracks, and Dora, another
// account of the library: the accounts whose journals the sync tests move.

#include <boost/json/parse.hpp>

#include "api/in_process_api.hpp"

namespace tarnwick::test {

namespace bj = boost::json;

inline constexpr std::string_view kLibrary = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kTracks[] = {"00000000-0000-4000-8000-0000000000a1",
                                               "00000000-0000-4000-8000-0000000000a2",
                                               "00000000-0000-4000-8000-0000000000a3"};
inline constexpr std::string_view kDora = "00000000-0000-4000-8000-0000000000d0";
// The administrator (signed in on "phone") with a library of three tracks; Dora, another
// account, shares the library.
class SyncRoutes : public test::InProcessApi {
protected:
    void SetUp() override {
        InProcessApi::SetUp();
        create_admin();
        const auto signed_in = sign_in("root", "phone");
        session = signed_in.token;
        device = signed_in.device;
        exec("INSERT INTO account (id, username, password_hash, role, disabled, created_at, "
             "updated_at) VALUES ('" +
             std::string(kDora) +
             "', 'dora', (SELECT password_hash FROM account WHERE username = 'root'), 'user', 0, "
             "1, 1)");
        exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
             "updated_at) SELECT '" +
             std::string(kLibrary) +
             "', id, 'Music', '/music', 'private', 1, 1 FROM account WHERE username = 'root'");
        exec("INSERT INTO library_member (library_id, user_id, role, created_at) SELECT '" +
             std::string(kLibrary) + "', id, 'owner', 1 FROM account");
        for (const auto id : kTracks) {
            exec("INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
                 "quick_hash, full_hash, title, duration_ms, is_available, created_at, "
                 "updated_at) VALUES ('" +
                 std::string(id) + "', '" + std::string(kLibrary) + "', '" + std::string(id) +
                 ".mp3', 1, 1, printf('%064d', 1), printf('%064d', 1), 'T', 3000, 1, 1, 1)");
        }
        const auto dora_in = call("POST", "/api/v2/auth/login",
                                  R"({"username":"dora","password":"correct horse 1",)"
                                  R"("device_name":"tablet"})");
        dora = member(dora_in.body, "access_token");
        dora_device = member(dora_in.body, "device_id");
    }

    void exec(const std::string& sql) { state.db->acquire()->exec(sql); }

    std::int64_t scalar(const std::string& sql) {
        return state.db->acquire()->prepare(sql).scalar_int().value_or(-1);
    }

    http::Response as(const std::string& credential, std::string method, std::string path,
                      std::string body = {}) {
        return call(std::move(method), std::move(path), std::move(body), bearer(credential));
    }

    // Stars a track through the API: one journal event of the caller's; answers its cursor.
    std::int64_t star(const std::string& credential, std::string_view track) {
        const auto answer = as(credential, "PUT", "/api/v2/favorites/track/" + std::string(track));
        EXPECT_EQ(answer.status, 204) << answer.body;
        return scalar("SELECT MAX(cursor) FROM sync_event");
    }

    bj::object page(const std::string& query) {
        const auto answer = as(session, "GET", "/api/v2/sync/changes" + query);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return bj::parse(answer.body).as_object();
    }

    std::string session, device, dora, dora_device;
};

} // namespace tarnwick::test
