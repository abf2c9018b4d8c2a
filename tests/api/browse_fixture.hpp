#pragma once

// The whole application in process over a catalogue filled row by row, with API tokens as the
// callers' credentials, for the catalogue browse and artist image tests.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "api_request.hpp"

#include "api/routes.hpp"
#include "catalog/reads_fixture.hpp"
#include "services/accounts/api_tokens.hpp"

namespace tarnwick::browse_test {

using reads_test::TrackSpec;
using util::Uuid;

class BrowseApi : public ::testing::Test {
protected:
    BrowseApi() {
        state.db = std::make_shared<storage::Database>(cat.db());
        state.config = std::make_shared<config::Config>();
        state.artwork_dir = artwork_root.path() / "artwork";
        app = api::build(api::FrontOptions{}, api::route_context(state));
    }

    // An API token of the account with the scopes (none: unrestricted).
    std::string token_of(const Uuid& account, std::vector<std::string> scopes = {}) {
        return services::accounts::create_api_token(*state.db, account, account, "test", scopes,
                                                    std::nullopt)
            .secret;
    }

    http::Response call(std::string method, std::string target, const std::string& token = {},
                        std::string body = {}, const std::string& content_type = {}) {
        auto request = test::api_request(std::move(method), std::move(target), std::move(body));
        if (!token.empty()) {
            request.headers.set("authorization", "Bearer " + token);
        }
        if (!content_type.empty()) {
            request.headers.set("content-type", content_type);
        }
        return app->handle(std::move(request));
    }

    // The JSON of a 200 answer (the test fails on another status).
    boost::json::value get_json(const std::string& target, const std::string& token) {
        const auto answer = call("GET", target, token);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        if (answer.status != 200) {
            return boost::json::array();
        }
        return boost::json::parse(answer.body);
    }

    // The given member ("id" by default) of every element of a JSON array.
    static std::vector<std::string> members(const boost::json::value& list,
                                            std::string_view name = "id") {
        std::vector<std::string> out;
        for (const auto& item : list.as_array()) {
            const auto& value = item.at(name);
            out.push_back(value.is_string() ? std::string(value.as_string())
                                            : boost::json::serialize(value));
        }
        return out;
    }

    static std::vector<std::string> texts(const std::vector<Uuid>& ids) {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            out.push_back(id.to_string());
        }
        return out;
    }

    // The search index rows the catalogue writer keeps, written directly (each under its
    // track's rowid, as the writer keeps them).
    void index_track(const Uuid& library, const Uuid& track, const std::string& title,
                     const std::string& album, const std::string& artists,
                     const std::string& genres = {}) {
        cat.exec("INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, "
                 "genres) VALUES ((SELECT rowid FROM track WHERE id = ?1), ?1, ?, ?, ?, ?, ?)",
                 {track.to_string(), library.to_string(), title, album, artists, genres});
    }
    void index_artist(const Uuid& library, const Uuid& artist, const std::string& name,
                      const std::string& sort_name = {}) {
        cat.exec("INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name) VALUES "
                 "((SELECT rowid FROM artist WHERE id = ?1), ?1, ?, ?, ?)",
                 {artist.to_string(), library.to_string(), name, sort_name});
    }

    std::int64_t count(const std::string& sql) {
        auto conn = state.db->acquire();
        return conn->prepare(sql).scalar_int().value_or(-1);
    }

    reads_test::Catalogue cat;
    storage::testing::TempDir artwork_root;
    state::AppState state;
    std::shared_ptr<const http::Application> app;
};

} // namespace tarnwick::browse_test
