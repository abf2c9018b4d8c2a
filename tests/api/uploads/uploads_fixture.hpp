#pragma once

// The upload endpoints through the whole application: a library of the administrator that
// accepts uploads, small settings, audio made by ffmpeg, and the calls of one upload.
#include "api/library_fixture.hpp"

#include "core/hashing.hpp"
#include "library/uploads/uploads_store.hpp"

#include <sys/stat.h>

namespace tarnwick {
namespace {

class UploadRoutes : public LibraryRoutes {
protected:
    void SetUp() override {
        LibraryRoutes::SetUp();
        auto& settings = state.services->uploads;
        settings.chunk_bytes = 100;
        settings.max_file_bytes = 1000;
        settings.library_quota_bytes = 2500;
        settings.batch_limit = 8;
        settings.sessions_per_user = 4;
        state.negotiate_body_limit = services::negotiate_body_limit(settings.batch_limit);
        state.chunk_body_limit = 100 + 4096;
    }

    // The administrator's library over `music`, scanned, open to uploads.
    std::string open_library() {
        const auto created = create(create_body("Music", music));
        EXPECT_EQ(created.status, 201) << created.body;
        idle();
        const auto id = member(created.body, "library_id");
        sql("UPDATE library SET accepts_uploads = 1 WHERE id = '" + id + "'");
        return id;
    }

    static std::string offer(std::string_view hash, std::int64_t size,
                             std::string_view extension = "flac") {
        return R"({"full_hash":")" + std::string(hash) + R"(","size_bytes":)" +
               std::to_string(size) + R"(,"extension":")" + std::string(extension) + "\"}";
    }
    static std::string batch(const std::vector<std::string>& offers) {
        std::string body = R"({"offers":[)";
        for (std::size_t i = 0; i < offers.size(); ++i) {
            body += (i ? "," : "") + offers[i];
        }
        return body + "]}";
    }
    // A hash text made of one repeated digit.
    static std::string hash_of(char digit) { return std::string(64, digit); }

    Response negotiate(const std::string& library, const std::string& body, Headers who) {
        return call("POST", "/api/v2/libraries/" + library + "/uploads", body, std::move(who));
    }
    Response put_chunk(const std::string& session, std::string_view index, std::string bytes,
                       Headers who) {
        return call("PUT", "/api/v2/uploads/" + session + "/chunks/" + std::string(index),
                    std::move(bytes), std::move(who), "application/octet-stream");
    }
    Response commit(const std::string& session, Headers who) {
        return call("POST", "/api/v2/uploads/" + session + "/commit", {}, std::move(who));
    }

    // Negotiates one file and answers its session id ("" when not accepted).
    std::string open_session(const std::string& library, std::string_view bytes,
                             std::string_view extension = "flac") {
        const auto answer =
            negotiate(library,
                      batch({offer(core::extract::hash_bytes(bytes),
                                   static_cast<std::int64_t>(bytes.size()), extension)}),
                      admin());
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto at = answer.body.find(R"("session_id":")");
        if (at == std::string::npos) {
            return {};
        }
        return answer.body.substr(at + 14, 36);
    }

    // Sends every chunk of `bytes`, in order.
    void send_all(const std::string& session, std::string_view bytes) {
        const std::size_t chunk = static_cast<std::size_t>(state.services->uploads.chunk_bytes);
        for (std::size_t index = 0; index * chunk < bytes.size(); ++index) {
            const auto answer = put_chunk(session, std::to_string(index),
                                          std::string(bytes.substr(index * chunk, chunk)), admin());
            ASSERT_EQ(answer.status, 200) << answer.body;
        }
    }

    // A short FLAC tone of `seconds`, as bytes.
    std::string flac(double seconds = 0.3, int frequency = 440) {
        const auto path = dir / ("tone-" + std::to_string(frequency) + ".flac");
        EXPECT_TRUE(
            test::run("ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                      ":sample_rate=8000 -t " + std::to_string(seconds) + " " + test::quote(path)));
        return test::read_file(path);
    }

    std::filesystem::path managed() const { return music / ".tarnwick-managed"; }

    // The names in the managed folder, sorted.
    std::vector<std::string> managed_names() const {
        std::vector<std::string> names;
        std::error_code code;
        for (const auto& entry : std::filesystem::directory_iterator(managed(), code)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace
} // namespace tarnwick
