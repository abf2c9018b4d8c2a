#include <gtest/gtest.h>

#include "subsonic/envelope.hpp"

namespace tarnwick::subsonic {
namespace {

constexpr std::string_view ok_xml =
    R"(<subsonic-response openSubsonic="true" serverVersion="2.4.0" status="ok" )"
    R"(type="tarnwick" version="1.16.1" xmlns="http://subsonic.org/restapi"/>)";
constexpr std::string_view ok_json =
    R"({"subsonic-response":{"openSubsonic":true,"serverVersion":"2.4.0","status":"ok",)"
    R"("type":"tarnwick","version":"1.16.1"}})";

TEST(SubsonicEnvelope, BareSuccessInBothForms) {
    const auto json = write_response(SubsonicResponse::ok(), true, false);
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.body, ok_json);
    EXPECT_EQ(json.headers.get("content-type"), "application/json; charset=utf-8");
    const auto xml = write_response(SubsonicResponse::ok(), false, false);
    EXPECT_EQ(xml.body, ok_xml);
    EXPECT_EQ(xml.headers.get("content-type"), "application/xml; charset=utf-8");
    EXPECT_EQ(write_response(SubsonicResponse::ok(), false, true).headers.get("content-type"),
              "text/xml; charset=utf-8");
    EXPECT_EQ(write_response(SubsonicResponse::ok(), true, true).headers.get("content-type"),
              "application/json; charset=utf-8");
}

TEST(SubsonicEnvelope, FailureInBothForms) {
    const auto failed = SubsonicResponse::failed(SubsonicError::not_found());
    EXPECT_EQ(write_response(failed, false, false).body,
              R"(<subsonic-response openSubsonic="true" serverVersion="2.4.0" status="failed" )"
              R"(type="tarnwick" version="1.16.1" xmlns="http://subsonic.org/restapi">)"
              R"(<error code="70" message="The requested data was not found"/>)"
              R"(</subsonic-response>)");
    const auto json = write_response(failed, true, true);
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.body,
              R"({"subsonic-response":{"error":{"code":70,"message":"The requested data was not )"
              R"(found"},"openSubsonic":true,"serverVersion":"2.4.0","status":"failed",)"
              R"("type":"tarnwick","version":"1.16.1"}})");
}

TEST(SubsonicEnvelope, AnswerElementsInterleaveWithEnvelopeAttributes) {
    auto envelope =
        SubsonicResponse::ok().push_child(SubsonicNode("album").with_int("songCount", 0));
    EXPECT_EQ(write_response(envelope, true, false).body,
              R"({"subsonic-response":{"album":{"artists":[],"discTitles":[],"genres":[],)"
              R"("recordLabels":[],"releaseTypes":[],"songCount":0},"openSubsonic":true,)"
              R"("serverVersion":"2.4.0","status":"ok","type":"tarnwick","version":"1.16.1"}})");
}

TEST(SubsonicEnvelope, OutputFlags) {
    const std::vector<std::string> legacy = {"DSub", "Old Client"};
    struct Case {
        std::string query;
        bool json;
        bool legacy;
    };
    const Case cases[] = {
        {"f=json", true, false},           {"f=JSON", false, false},      {"f=jsonp", false, false},
        {"f=xml&f=json", false, false},    {"f=json&f=xml", true, false}, {"", false, false},
        {"c=DSub", false, true},           {"c=dsub", false, false},      {"c=DSub+", false, false},
        {"c=Old+Client&c=x", false, true}, {"c=x&c=DSub", false, false},
    };
    for (const auto& c : cases) {
        SubsonicParams params;
        params.append(parse_params(c.query));
        const auto flags = output_flags(params, legacy);
        EXPECT_EQ(flags.json, c.json) << c.query;
        EXPECT_EQ(flags.legacy, c.legacy) << c.query;
    }
    SubsonicParams params;
    params.append(parse_params("c=DSub"));
    EXPECT_FALSE(output_flags(params, {}).legacy);
}

TEST(SubsonicEnvelope, MutatingMethods) {
    for (const char* name : {"star",
                             "unstar",
                             "scrobble",
                             "setRating",
                             "createUser",
                             "updateUser",
                             "deleteUser",
                             "deleteShare",
                             "savePlayQueue",
                             "updatePlaylist",
                             "deletePlaylist",
                             "createBookmark",
                             "deleteBookmark",
                             "changePassword",
                             "refreshPodcasts",
                             "createPodcastChannel",
                             "deletePodcastChannel",
                             "downloadPodcastEpisode",
                             "deletePodcastEpisode",
                             "createInternetRadioStation",
                             "updateInternetRadioStation",
                             "deleteInternetRadioStation"}) {
        EXPECT_TRUE(is_mutating_method(name)) << name;
    }
    for (const char* name : {"createPlaylist", "createShare", "updateShare", "startScan", "ping",
                             "Star", "star.view", ""}) {
        EXPECT_FALSE(is_mutating_method(name)) << name;
    }
}

TEST(SubsonicEnvelope, LegacyPruningReachesNestedSongsAndPlaylists) {
    auto song = SubsonicNode("entry")
                    .with_text("id", "s")
                    .with_int("bpm", 120)
                    .with_text("sortName", "x")
                    .push_child(SubsonicNode("genres").with_text("name", "Rock"))
                    .push_child(SubsonicNode("replayGain"));
    auto tree = SubsonicResponse::ok().push_child(SubsonicNode("playlist")
                                                      .with_bool("readonly", true)
                                                      .with_text("validUntil", "t")
                                                      .with_text("id", "p")
                                                      .push_child(std::move(song)));
    const auto body = write_response(std::move(tree), true, true).body;
    EXPECT_EQ(body, R"({"subsonic-response":{"openSubsonic":true,"playlist":{"entry":[{"id":"s"}],)"
                    R"("id":"p"},"serverVersion":"2.4.0","status":"ok","type":"tarnwick",)"
                    R"("version":"1.16.1"}})");
    const auto failed =
        strip_for_legacy_client(SubsonicResponse::failed(SubsonicError::not_found()));
    EXPECT_EQ(failed.children().size(), 1u);
}

TEST(SubsonicEnvelope, Extensions) {
    auto envelope = SubsonicResponse::ok().push_child(open_subsonic_extensions());
    EXPECT_EQ(
        write_response(envelope, true, false).body,
        R"({"subsonic-response":{"openSubsonic":true,"openSubsonicExtensions":[)"
        R"({"name":"formPost","versions":[1]},{"name":"apiKeyAuthentication","versions":[1]},)"
        R"({"name":"transcodeOffset","versions":[1]},{"name":"songLyrics","versions":[1]},)"
        R"({"name":"getPodcastEpisode","versions":[1]}],)"
        R"("serverVersion":"2.4.0","status":"ok","type":"tarnwick","version":"1.16.1"}})");
    std::string xml;
    write_xml(extension_element("formPost", {1}), xml);
    EXPECT_EQ(xml, R"(<openSubsonicExtension name="formPost" versions="[1]"/>)");
}

} // namespace
} // namespace tarnwick::subsonic
