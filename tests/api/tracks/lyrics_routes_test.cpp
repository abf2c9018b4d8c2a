// The lyrics endpoints of a track: the merged sheets, the download, uploads and their removal,
// with the order of the refusals (extractors, credential, format, editor, body).

#include "api/browse_fixture.hpp"

namespace tarnwick::browse_test {
namespace {

class LyricsRoutes : public BrowseApi {
protected:
    void SetUp() override {
        owner = cat.account("owner");
        listener = cat.account("listener");
        library = cat.library("Music", owner);
        cat.member(library, listener, "listener");
        track = cat.track(library, {.title = "Title"});
        cat.exec("UPDATE track SET artist_display='Artist' WHERE id=?", {track.to_string()});
        base = "/api/v2/tracks/" + track.to_string() + "/lyrics";
        owner_token = token_of(owner);
        listener_token = token_of(listener);
    }

    std::string stored(const std::string& format) {
        auto conn = cat.db().acquire();
        auto stmt =
            conn->prepare("SELECT content || '|' || lang FROM track_lyrics_upload WHERE format=?");
        stmt.bind(1, format);
        return stmt.scalar_text().value_or("<none>");
    }

    Uuid owner, listener, library, track;
    std::string base, owner_token, listener_token;
};

TEST_F(LyricsRoutes, ScannedSheetIsListedAndDownloadedAsAnAttachment) {
    cat.exec("INSERT INTO track_lyrics (track_id, library_id, position, source, lang, synced, "
             "content) VALUES (?, ?, 0, 'sidecar_lrc', 'eng', 1, '[00:01.50]one\n[00:03]two')",
             {track.to_string(), library.to_string()});
    const auto list = get_json(base, listener_token);
    EXPECT_EQ(boost::json::serialize(list),
              R"({"trackId":")" + track.to_string() +
                  R"(","structuredLyrics":[{"displayArtist":"Artist","displayTitle":"Title",)"
                  R"("lang":"eng","synced":true,"line":[{"start":1500,"value":"one"},)"
                  R"({"start":3000,"value":"two"}],"source":"sidecar_lrc"}]})");

    const auto file = call("GET", base + "/file", listener_token);
    ASSERT_EQ(file.status, 200) << file.body;
    EXPECT_EQ(file.body, "[00:01.50]one\n[00:03.00]two\n");
    std::vector<std::string> names;
    for (const auto& entry : file.headers.entries()) {
        names.push_back(entry.name);
    }
    const auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("content-type"), at("content-disposition"));
    EXPECT_LT(at("content-disposition"), at("x-content-type-options"));
    EXPECT_EQ(file.headers.get("content-type"), "application/octet-stream");
    EXPECT_EQ(file.headers.get("x-content-type-options"), "nosniff");
    const std::string disposition(file.headers.get("content-disposition").value_or(""));
    EXPECT_TRUE(disposition.starts_with("attachment")) << disposition;
    EXPECT_NE(disposition.find("Artist - Title.lrc"), std::string::npos) << disposition;

    for (const char* format : {"LRC", "json", "", "lrc"}) {
        EXPECT_EQ(call("GET", base + "/file?format=" + format, owner_token).status, 404) << format;
    }
    EXPECT_EQ(call("GET", base + "/file?format=lrc&format=txt", owner_token).status, 400);
    EXPECT_EQ(call("GET", base + "/file?format=LRC").status, 401);
}

TEST_F(LyricsRoutes, UploadsAreDecodedStoredAndListedFirst) {
    const auto put = call("PUT", base + "/ttml", owner_token,
                          R"(<tt xml:lang="de"><body><p begin="00:00:01">Hallo</p></body></tt>)");
    ASSERT_EQ(put.status, 200) << put.body;
    const auto sheets = boost::json::parse(put.body).at("structuredLyrics").as_array();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].at("source").as_string(), "upload_ttml");
    EXPECT_EQ(sheets[0].at("lang").as_string(), "de");

    // UTF-16LE with its byte-order mark: stored as UTF-8 without the mark.
    const std::string utf16("\xff\xfe[\0l\0a\0:\0f\0r\0]\0\n\0\xe9\0t\0\xe9\0", 24);
    ASSERT_EQ(call("PUT", base + "/lrc", owner_token, utf16).status, 200);
    EXPECT_EQ(stored("lrc"), "[la:fr]\n\xc3\xa9t\xc3\xa9|fr");
    ASSERT_EQ(call("PUT", base + "/lrc", owner_token, "[00:01.00]again").status, 200);
    EXPECT_EQ(stored("lrc"), "[00:01.00]again|xxx");

    const auto file = call("GET", base + "/file?format=lrc", listener_token);
    EXPECT_EQ(file.body, "[00:01.00]again");
    EXPECT_EQ(call("GET", base + "/file", listener_token).body,
              R"(<tt xml:lang="de"><body><p begin="00:00:01">Hallo</p></body></tt>)");
}

TEST_F(LyricsRoutes, RefusalsComeInTheirOrder) {
    const std::string over(1'048'577, 'a');
    const struct {
        std::string method, target, token, body;
        int status;
    } cases[] = {
        {"PUT", base + "/txt", "", over, 413},
        {"PUT", "/api/v2/tracks/xyz/lyrics/txt", "", "words", 400},
        {"GET", "/api/v2/tracks/xyz/lyrics", "", "", 400},
        {"PUT", base + "/txt", "", "words", 401},
        {"PUT", base + "/LRC", owner_token, "words", 404},
        {"DELETE", base + "/xml", owner_token, "", 404},
        {"PUT", base + "/txt", owner_token, "", 422},
        {"PUT", base + "/txt", owner_token, "\xef\xbb\xbf", 422},
        {"PUT", base + "/txt", owner_token, " \r\n\t\n", 422},
        {"PUT", base + "/ttml", owner_token, R"(<!DOCTYPE tt><tt><p begin="1s">x</p></tt>)", 422},
        // The caller's standing is judged before the body is read.
        {"PUT", base + "/txt", listener_token, "", 404},
        {"PUT", base + "/ttml", listener_token, "<tt><p>", 404},
        {"PUT", base + "/txt", listener_token, "words", 404},
        {"DELETE", base + "/txt", listener_token, "", 404},
        {"PUT", "/api/v2/tracks/" + Uuid::v4().to_string() + "/lyrics/txt", owner_token, "w", 404},
        {"PUT", "/api/v2/tracks/" + Uuid::v4().to_string() + "/lyrics/txt", owner_token, "", 404},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.method, c.target, c.token, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << ": " << answer.body;
        if (c.status == 422) {
            EXPECT_EQ(answer.body,
                      R"({"code":"validation_error","message":"The request is invalid"})");
        }
        if (c.status == 413) {
            EXPECT_TRUE(
                answer.body.starts_with("Failed to buffer the request body: length limit exceeded"))
                << answer.body;
        }
        if (c.status == 400) {
            EXPECT_TRUE(answer.body.starts_with("Invalid URL: track_id: UUID parsing failed: "))
                << answer.body;
        }
    }
    EXPECT_EQ(stored("txt"), "<none>");
    EXPECT_EQ(call("PUT", base + "/txt", owner_token, std::string(1'048'576, 'a')).status, 200);
}

TEST_F(LyricsRoutes, DeleteRemovesOnceThenFallsBack) {
    EXPECT_EQ(call("DELETE", base + "/txt", owner_token).status, 404);
    ASSERT_EQ(call("PUT", base + "/txt", owner_token, "words").status, 200);
    EXPECT_EQ(call("DELETE", base + "/txt", owner_token).status, 204);
    EXPECT_EQ(call("DELETE", base + "/txt", owner_token).status, 404);
    EXPECT_EQ(get_json(base, owner_token).at("structuredLyrics").as_array().size(), 0u);
    EXPECT_EQ(call("GET", base + "/file", owner_token).status, 404);
}

} // namespace
} // namespace tarnwick::browse_test
