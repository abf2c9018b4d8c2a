#include "config/config.hpp"
#include "config/config_sections.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::config {
namespace {

using Vars = std::map<std::string, std::string>;

Environment env_of(const Vars& vars) {
    Environment env;
    env.get = [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) {
            return std::nullopt;
        }
        return it->second;
    };
    env.processors = 8;
    return env;
}

Config load(const Vars& vars) {
    return load_config(env_of(vars));
}

std::string error_of(const Vars& vars) {
    try {
        load(vars);
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(Config, DefaultsAndDerivedPaths) {
    const Config c = load({});
    EXPECT_FALSE(c.laptop);
    EXPECT_FALSE(c.open_browser);
    EXPECT_EQ(c.data_dir, "data");
    EXPECT_EQ(c.database_path, std::filesystem::path("data/tarnwick.db"));
    EXPECT_EQ(c.canvas_dir, std::filesystem::path("data/canvas"));
    EXPECT_EQ(c.podcasts.folder, std::filesystem::path("data/podcasts"));
    EXPECT_EQ(c.bind.to_string(), "127.0.0.1:4533");
    EXPECT_EQ(c.transcode_cache_max_bytes, 10737418240ull);
    EXPECT_EQ(c.db_max_connections, 8u);
    EXPECT_EQ(c.scan_parallelism, 8u);
    EXPECT_EQ(c.db_acquire_timeout.as_millis(), 5000);
    EXPECT_EQ(c.subsonic_legacy_clients, std::vector<std::string>{"DSub"});
    EXPECT_EQ(c.ffmpeg_path, "ffmpeg");
    EXPECT_EQ(c.lyrics.lrclib_url, "https://lrclib.net");
    ASSERT_EQ(c.scrobbling.destinations.size(), 2u);
    EXPECT_EQ(c.scrobbling.destinations[0].name, "default");
    EXPECT_EQ(c.scrobbling.destinations[0].provider, ScrobbleProvider::ListenBrainz);
    EXPECT_EQ(c.scrobbling.destinations[1].provider, ScrobbleProvider::LastFm);
    EXPECT_FALSE(c.scrobbling.lastfm_url_set);
    EXPECT_EQ(c.update_check.mode, UpdateCheckSettings::Mode::Ask);
    // A base the manifests' names are appended to, on a host that never resolves.
    EXPECT_EQ(c.update_check.manifest_url, "https://updates.tarnwick.example/tarnwick-server");
    EXPECT_FALSE(c.oidc);
    EXPECT_FALSE(c.ingress);
    ASSERT_EQ(c.pid_track.alternatives.size(), 2u);
    EXPECT_EQ(c.pid_track.alternatives[0],
              (std::vector<PidTerm>{{PidTerm::Kind::Tag, "musicbrainz_trackid"}}));
    EXPECT_EQ(c.pid_track.alternatives[1],
              (std::vector<PidTerm>{{PidTerm::Kind::AlbumId, ""},
                                    {PidTerm::Kind::Tag, "discnumber"},
                                    {PidTerm::Kind::Tag, "tracknumber"},
                                    {PidTerm::Kind::Title, ""}}));
}

// Each value kind: what it accepts and the exact sentence it fails with.
TEST(Config, ValueKinds) {
    struct Case {
        const char* name;
        const char* value;
        const char* error; // null: accepted
    };
    const Case cases[] = {
        {"TARNWICK_DB_MAX_CONNECTIONS", "",
         "invalid TARNWICK_DB_MAX_CONNECTIONS: cannot parse integer from empty string"},
        {"TARNWICK_DB_MAX_CONNECTIONS", " 8",
         "invalid TARNWICK_DB_MAX_CONNECTIONS: invalid digit found in string"},
        {"TARNWICK_DB_MAX_CONNECTIONS", "+8", nullptr},
        {"TARNWICK_DB_MAX_CONNECTIONS", "+",
         "invalid TARNWICK_DB_MAX_CONNECTIONS: invalid digit found in string"},
        {"TARNWICK_DB_MAX_CONNECTIONS", "-1",
         "invalid TARNWICK_DB_MAX_CONNECTIONS: invalid digit found in string"},
        {"TARNWICK_DB_MAX_CONNECTIONS", "0",
         "invalid TARNWICK_DB_MAX_CONNECTIONS: must be greater than zero"},
        {"TARNWICK_DB_MAX_CONNECTIONS", "4294967296",
         "invalid TARNWICK_DB_MAX_CONNECTIONS: number too large to fit in target type"},
        {"TARNWICK_DB_MAX_CONNECTIONS", "4294967295", nullptr},
        {"TARNWICK_REQUEST_TIMEOUT_SECS", "abc",
         "invalid TARNWICK_REQUEST_TIMEOUT_SECS: invalid digit found in string"},
        {"TARNWICK_REQUEST_TIMEOUT_SECS", "18446744073709551616",
         "invalid TARNWICK_REQUEST_TIMEOUT_SECS: number too large to fit in target type"},
        // Time-outs and intervals stay within a sane range: past it a clock overflows, and a
        // loop with no pause holds the write lock.
        {"TARNWICK_REQUEST_TIMEOUT_SECS", "86401",
         "invalid TARNWICK_REQUEST_TIMEOUT_SECS: expected a number of seconds from 1 to 86400, "
         "found 86401"},
        {"TARNWICK_SCROBBLE_REQUEST_TIMEOUT_SECS", "9223372036854775807",
         "invalid TARNWICK_SCROBBLE_REQUEST_TIMEOUT_SECS: expected a number of seconds from 1 to "
         "3600, found 9223372036854775807"},
        {"TARNWICK_SCROBBLE_REQUEST_TIMEOUT_SECS", "3600", nullptr},
        {"TARNWICK_SCROBBLE_DRAIN_INTERVAL_SECS", "0",
         "invalid TARNWICK_SCROBBLE_DRAIN_INTERVAL_SECS: must be greater than zero"},
        {"TARNWICK_METADATA_REQUEST_TIMEOUT_SECS", "3601",
         "invalid TARNWICK_METADATA_REQUEST_TIMEOUT_SECS: expected a number of seconds from 1 to "
         "3600, found 3601"},
        {"TARNWICK_LYRICS_REQUEST_TIMEOUT_SECS", "100000",
         "invalid TARNWICK_LYRICS_REQUEST_TIMEOUT_SECS: expected a number of seconds from 1 to "
         "3600, found 100000"},
        {"TARNWICK_PODCAST_FEED_TIMEOUT_SECS", "4000",
         "invalid TARNWICK_PODCAST_FEED_TIMEOUT_SECS: expected a number of seconds from 1 to "
         "3600, found 4000"},
        {"TARNWICK_PODCAST_DOWNLOAD_TIMEOUT_SECS", "86401",
         "invalid TARNWICK_PODCAST_DOWNLOAD_TIMEOUT_SECS: expected a number of seconds from 1 to "
         "86400, found 86401"},
        {"TARNWICK_SCAN_INTERVAL_SECS", "5",
         "invalid TARNWICK_SCAN_INTERVAL_SECS: expected 0 (off) or a number of seconds from 60 to "
         "31536000, found 5"},
        {"TARNWICK_PODCAST_REFRESH_INTERVAL_SECS", "31536001",
         "invalid TARNWICK_PODCAST_REFRESH_INTERVAL_SECS: expected 0 (off) or a number of seconds "
         "from 1 to 31536000, found 31536001"},
        {"TARNWICK_UPLOAD_CHUNK_BYTES", "-1",
         "invalid TARNWICK_UPLOAD_CHUNK_BYTES: must be greater than zero"},
        {"TARNWICK_UPLOAD_CHUNK_BYTES", "-9223372036854775809",
         "invalid TARNWICK_UPLOAD_CHUNK_BYTES: number too small to fit in target type"},
        {"TARNWICK_UPLOAD_CHUNK_BYTES", "-",
         "invalid TARNWICK_UPLOAD_CHUNK_BYTES: invalid digit found in string"},
        {"TARNWICK_API_TOKEN_TTL_SECS", "0", nullptr},
        {"TARNWICK_API_TOKEN_TTL_SECS", "",
         "invalid TARNWICK_API_TOKEN_TTL_SECS: cannot parse integer from empty string"},
        {"TARNWICK_WATCH", " Yes ", nullptr},
        {"TARNWICK_WATCH", "", nullptr},
        {"TARNWICK_WATCH", "Maybe", "invalid TARNWICK_WATCH: expected a boolean, found \"maybe\""},
        {"TARNWICK_WATCH", " A\"b\\ ",
         "invalid TARNWICK_WATCH: expected a boolean, found \"a\\\"b\\\\\""},
        {"TARNWICK_WATCH", "x\ty", "invalid TARNWICK_WATCH: expected a boolean, found \"x\\ty\""},
        {"TARNWICK_SUBSONIC_REPLAYGAIN", " Album ", nullptr},
        {"TARNWICK_SUBSONIC_REPLAYGAIN", " loud ",
         "invalid TARNWICK_SUBSONIC_REPLAYGAIN: expected off, track or album, found  loud "},
        {"TARNWICK_BIND", "localhost:4533", "invalid TARNWICK_BIND: invalid socket address syntax"},
        {"TARNWICK_BIND", " 127.0.0.1:4533",
         "invalid TARNWICK_BIND: invalid socket address syntax"},
        {"TARNWICK_BIND", "[::1]:8080", nullptr},
        {"TARNWICK_LINK_ROOTS", "music",
         "invalid TARNWICK_LINK_ROOTS: music is not an absolute path"},
        {"TARNWICK_METADATA_TTL_DAYS", "213503982334602",
         "invalid TARNWICK_METADATA_TTL_DAYS: too large"},
        {"TARNWICK_METADATA_TTL_DAYS", "0",
         "invalid TARNWICK_METADATA_TTL_DAYS: must be greater than zero"},
        {"TARNWICK_PID_ALBUM", "",
         "invalid TARNWICK_PID_ALBUM: invalid identifier spec ``: it names no attribute"},
        {"TARNWICK_PID_ALBUM", " , | ",
         "invalid TARNWICK_PID_ALBUM: invalid identifier spec ` , | `: it names no attribute"},
        {"TARNWICK_PID_ARTIST", "albumid",
         "invalid TARNWICK_PID_ARTIST: invalid identifier spec `albumid`: `albumid` cannot "
         "appear in this spec"},
        {"TARNWICK_PID_TRACK", "AlbumID, Title", nullptr},
        {"TARNWICK_UPDATE_CHECK", "", "TARNWICK_UPDATE_CHECK must be ask, on or off (got \"\")"},
        {"TARNWICK_UPDATE_CHECK", "Later",
         "TARNWICK_UPDATE_CHECK must be ask, on or off (got \"later\")"},
        {"TARNWICK_UPDATE_URL", "http://192.0.2.7/m",
         "TARNWICK_UPDATE_URL must be https (http only on a loopback address)"},
        {"TARNWICK_UPDATE_URL", "manifest",
         "TARNWICK_UPDATE_URL is not an address: relative URL without a base"},
        {"TARNWICK_TRUSTED_PROXIES", "10.0.0.0/33",
         "invalid TARNWICK_TRUSTED_PROXIES entry \"10.0.0.0/33\""},
        {"TARNWICK_TRUSTED_PROXIES", "proxy", "invalid TARNWICK_TRUSTED_PROXIES entry \"proxy\""},
        {"TARNWICK_SETUP_TOKEN", "123456789012345",
         "TARNWICK_SETUP_TOKEN must be at least 16 characters"},
        {"TARNWICK_SETUP_TOKEN",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         nullptr},
        {"TARNWICK_SETUP_TOKEN", "   ", nullptr},
        {"TARNWICK_ALLOWED_ORIGINS", "https://a.example,\x01x",
         "invalid TARNWICK_ALLOWED_ORIGINS entry \"\\u{1}x\": failed to parse header value"},
        {"TARNWICK_METADATA_PROVIDERS", "Deezer",
         "invalid TARNWICK_METADATA_PROVIDERS entry \"Deezer\""},
        {"TARNWICK_METADATA_PROVIDERS", "deezer,deezer",
         "TARNWICK_METADATA_PROVIDERS names \"deezer\" twice"},
        {"TARNWICK_METADATA_PROVIDERS", "lastfm",
         "TARNWICK_METADATA_PROVIDERS names lastfm without TARNWICK_METADATA_LASTFM_KEY"},
        {"TARNWICK_LYRICS_PROVIDERS", "lrclib,lrclib",
         "TARNWICK_LYRICS_PROVIDERS names \"lrclib\" twice"},
        {"TARNWICK_LYRICS_LRCLIB_URL", "lrclib.example",
         "invalid TARNWICK_LYRICS_LRCLIB_URL: must be an http or https address"},
        {"TARNWICK_LYRICS_LRCLIB_URL", "ftp://lrclib.example",
         "invalid TARNWICK_LYRICS_LRCLIB_URL: must be an http or https address"},
        {"TARNWICK_LYRICS_LRCLIB_URL", "https:///",
         "invalid TARNWICK_LYRICS_LRCLIB_URL: must be an http or https address"},
        {"TARNWICK_LYRICS_LRCLIB_URL", "http://127.0.0.1:9/x", nullptr},
        {"TARNWICK_OIDC_TOKEN_AUTH_METHOD", "x", nullptr}, // not read without an issuer
        {"TARNWICK_OIDC_ONLY", "1", "TARNWICK_OIDC_ONLY needs TARNWICK_OIDC_ISSUER"},
        {"TARNWICK_OIDC_CLIENT_ID", "id",
         "TARNWICK_OIDC_CLIENT_ID or TARNWICK_OIDC_CLIENT_SECRET is set without "
         "TARNWICK_OIDC_ISSUER"},
        {"TARNWICK_SCROBBLE_LASTFM_SECRET", "  ", nullptr},
        {"TARNWICK_SCROBBLE_LASTFM_API_KEY", "k",
         "TARNWICK_SCROBBLE_LASTFM_API_KEY is set without TARNWICK_SCROBBLE_LASTFM_SECRET"},
        {"TARNWICK_PUBLIC_URL", "https://192.0.2.10/app",
         "TARNWICK_PUBLIC_URL must be an http(s) origin without credentials, path, query or "
         "fragment"},
        {"TARNWICK_PUBLIC_URL", "https://192.0.2.10/?a=1",
         "TARNWICK_PUBLIC_URL must be an http(s) origin without credentials, path, query or "
         "fragment"},
        {"TARNWICK_PUBLIC_URL", "192.0.2.10",
         "invalid TARNWICK_PUBLIC_URL: relative URL without a base"},
        {"TARNWICK_PUBLIC_URL", "https://", "invalid TARNWICK_PUBLIC_URL: empty host"},
        {"TARNWICK_PUBLIC_URL", "https://a.example:99999",
         "invalid TARNWICK_PUBLIC_URL: invalid port number"},
        {"TARNWICK_INGRESS_BIND", "nowhere", "invalid TARNWICK_INGRESS_BIND nowhere"},
        {"TARNWICK_INGRESS_BIND", "  ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const std::string got = error_of({{c.name, c.value}});
        EXPECT_EQ(got, c.error ? c.error : "(no error)");
    }
}

TEST(Config, AcceptedValuesAreStored) {
    const Config c = load({{"TARNWICK_DB_MAX_CONNECTIONS", "+8"},
                           {"TARNWICK_WATCH", " Yes "},
                           {"TARNWICK_DB_ACQUIRE_TIMEOUT_MS", "5500"},
                           {"TARNWICK_API_TOKEN_TTL_SECS", "0"},
                           {"TARNWICK_SCAN_INTERVAL_SECS", "0"},
                           {"TARNWICK_UNAVAILABLE_RETENTION_DAYS", "18446744073709551615"},
                           {"TARNWICK_PURGE_GRACE_HOURS", "18446744073709551615"},
                           {"TARNWICK_LINK_ROOTS", "/music;\"/my;music\";"},
                           {"TARNWICK_SUBSONIC_LEGACY_CLIENTS", " a , ,b"},
                           {"TARNWICK_SUBSONIC_REPLAYGAIN", " Album "},
                           {"TARNWICK_PODCAST_REFRESH_INTERVAL_SECS", "60"},
                           {"TARNWICK_LYRICS_PROVIDERS", " lrclib , "},
                           {"TARNWICK_LYRICS_LRCLIB_URL", " http://127.0.0.1:8081// "},
                           {"TARNWICK_METADATA_PROVIDERS", "theaudiodb, deezer"},
                           {"TARNWICK_METADATA_THEAUDIODB_KEY", "k"},
                           {"TARNWICK_UPDATE_CHECK", " Yes "},
                           {"TARNWICK_UPDATE_URL", "http://127.0.0.1:8080/manifest/"},
                           {"TARNWICK_TRUSTED_PROXIES", "10.0.0.0/8, 192.0.2.7 ,,"},
                           {"TARNWICK_INGRESS_BIND", "0.0.0.0:8099"},
                           {"TARNWICK_PID_ALBUM", "MusicBrainz_AlbumId"}});
    EXPECT_EQ(c.db_max_connections, 8u);
    EXPECT_TRUE(c.watch);
    EXPECT_EQ(c.db_acquire_timeout, (Duration{5, 500000000}));
    EXPECT_FALSE(c.api_token_ttl);
    EXPECT_FALSE(c.scan_interval);
    EXPECT_EQ(c.unavailable_retention->secs, UINT64_MAX);
    EXPECT_EQ(c.purge_grace.secs, UINT64_MAX);
    EXPECT_EQ(c.link_roots, (std::vector<std::filesystem::path>{"/music", "/my;music"}));
    EXPECT_EQ(c.subsonic_legacy_clients, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.subsonic_replaygain, ReplayGainMode::Album);
    EXPECT_EQ(c.podcasts.refresh_interval->secs, 300u);
    EXPECT_TRUE(c.lyrics.lrclib);
    EXPECT_EQ(c.lyrics.lrclib_url, "http://127.0.0.1:8081");
    EXPECT_EQ(c.metadata.providers, (std::vector<MetadataProvider>{MetadataProvider::TheAudioDb,
                                                                   MetadataProvider::Deezer}));
    EXPECT_EQ(c.update_check.mode, UpdateCheckSettings::Mode::On);
    EXPECT_EQ(c.update_check.manifest_url, "http://127.0.0.1:8080/manifest");
    ASSERT_EQ(c.trusted_proxies.size(), 2u);
    EXPECT_EQ(c.trusted_proxies[1].to_string(), "192.0.2.7/32");
    ASSERT_TRUE(c.ingress);
    ASSERT_EQ(c.ingress->peers.size(), 1u);
    EXPECT_EQ(c.ingress->peers[0].to_string(), "172.30.32.2/32");
    EXPECT_EQ(c.pid_album.text, "MusicBrainz_AlbumId");
    EXPECT_EQ(c.pid_album.alternatives[0][0].tag, "musicbrainz_albumid");
}

// Which failure wins when several settings are wrong follows the reading order.
TEST(Config, ReadingOrderDecidesTheReportedFailure) {
    struct Case {
        Vars vars;
        const char* error;
    };
    const Case cases[] = {
        // The transcode check runs after the library-event settings.
        {{{"TARNWICK_TRANSCODE_PER_USER_LIMIT", "5"},
          {"TARNWICK_LIBRARY_EVENT_RETENTION_MIN", "0"}},
         "invalid TARNWICK_LIBRARY_EVENT_RETENTION_MIN: must be greater than zero"},
        {{{"TARNWICK_TRANSCODE_PER_USER_LIMIT", "5"}, {"TARNWICK_SCROBBLE_BATCH", "x"}},
         "invalid TARNWICK_SCROBBLE_BATCH: invalid digit found in string"},
        {{{"TARNWICK_TRANSCODE_PER_USER_LIMIT", "5"}},
         "TARNWICK_TRANSCODE_PER_USER_LIMIT cannot exceed TARNWICK_TRANSCODE_GLOBAL_LIMIT"},
        // Upload checks run after the session TTL, before the canvas settings.
        {{{"TARNWICK_UPLOAD_MAX_FILE_BYTES", "10"},
          {"TARNWICK_UPLOAD_LIBRARY_QUOTA_BYTES", "5"},
          {"TARNWICK_UPLOAD_SESSION_TTL_SECS", "0"}},
         "invalid TARNWICK_UPLOAD_SESSION_TTL_SECS: must be greater than zero"},
        {{{"TARNWICK_UPLOAD_MAX_FILE_BYTES", "10"},
          {"TARNWICK_UPLOAD_LIBRARY_QUOTA_BYTES", "5"},
          {"TARNWICK_CANVAS_MAX_BYTES", "0"}},
         "TARNWICK_UPLOAD_MAX_FILE_BYTES cannot exceed TARNWICK_UPLOAD_LIBRARY_QUOTA_BYTES"},
        {{{"TARNWICK_UPLOAD_CHUNK_BYTES", "1073741825"}},
         "TARNWICK_UPLOAD_CHUNK_BYTES cannot exceed TARNWICK_UPLOAD_MAX_FILE_BYTES"},
        {{{"TARNWICK_UPLOAD_CHUNK_BYTES", "1073741824"}}, "(no error)"},
        {{{"TARNWICK_CANVAS_MAX_BYTES", "1073741825"}},
         "TARNWICK_CANVAS_MAX_BYTES cannot exceed TARNWICK_CANVAS_LIBRARY_QUOTA_BYTES"},
        // The token lifetime check runs last of all.
        {{{"TARNWICK_REFRESH_TOKEN_TTL_SECS", "900"}},
         "TARNWICK_REFRESH_TOKEN_TTL_SECS must be greater than TARNWICK_ACCESS_TOKEN_TTL_SECS"},
        {{{"TARNWICK_REFRESH_TOKEN_TTL_SECS", "901"}}, "(no error)"},
        {{{"TARNWICK_REFRESH_TOKEN_TTL_SECS", "900"}, {"TARNWICK_PID_ARTIST", ""}},
         "invalid TARNWICK_PID_ARTIST: invalid identifier spec ``: it names no attribute"},
        {{{"TARNWICK_PODCAST_MAX_EPISODE_BYTES", "21474836480"}}, "(no error)"},
        {{{"TARNWICK_PODCAST_MAX_EPISODE_BYTES", "21474836481"}},
         "TARNWICK_PODCAST_MAX_EPISODE_BYTES cannot exceed TARNWICK_PODCAST_QUOTA_BYTES"},
        {{{"TARNWICK_INGRESS_BIND", "0.0.0.0:8099"}, {"TARNWICK_INGRESS_PEERS", ", ,"}},
         "TARNWICK_INGRESS_PEERS names no address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.vars), c.error);
    }
    // Peers are not read without an ingress bind.
    EXPECT_FALSE(load({{"TARNWICK_INGRESS_PEERS", "garbage"}}).ingress);
}

// Networks inside the IPv4-mapped range are kept as the IPv4 networks they stand for, so IPv4
// peers match them; other IPv6 networks stay as they are.
TEST(Config, IngressPeersFoldIpv4MappedNetworks) {
    const Config c = load({{"TARNWICK_INGRESS_BIND", "127.0.0.1:0"},
                           {"TARNWICK_INGRESS_PEERS",
                            "::ffff:172.30.32.2, ::ffff:10.0.0.0/104, ::ffff:0:0/95, , fd00::/8"}});
    ASSERT_TRUE(c.ingress);
    std::vector<std::string> peers;
    for (const auto& peer : c.ingress->peers) {
        peers.push_back(peer.to_string());
    }
    EXPECT_EQ(peers, (std::vector<std::string>{"172.30.32.2/32", "10.0.0.0/8", "::ffff:0.0.0.0/95",
                                               "fd00::/8"}));
}

TEST(Config, LaptopModeDataFolder) {
    Config c = load(
        {{"TARNWICK_LAPTOP", "1"}, {"TARNWICK_DATA_DIR", ""}, {"LOCALAPPDATA", "/home/u/appdata"}});
    EXPECT_EQ(c.data_dir, std::filesystem::path("/home/u/appdata/Tarnwick Server"));
    EXPECT_TRUE(c.open_browser);
    EXPECT_EQ(c.transcode_cache_max_bytes, 2147483648ull);
    c = load({{"TARNWICK_LAPTOP", "1"}, {"XDG_DATA_HOME", "/x"}});
    EXPECT_EQ(c.data_dir, std::filesystem::path("/x/Tarnwick Server"));
    c = load({{"TARNWICK_LAPTOP", "1"}, {"HOME", "/home/u"}});
    EXPECT_EQ(c.data_dir, std::filesystem::path("/home/u/.local/share/Tarnwick Server"));
    EXPECT_EQ(error_of({{"TARNWICK_LAPTOP", "1"}}),
              "laptop mode cannot tell where this system keeps application data (LOCALAPPDATA is "
              "not set); set TARNWICK_DATA_DIR in laptop.env");
    c = load({{"TARNWICK_DATA_DIR", ""}});
    EXPECT_EQ(c.data_dir, std::filesystem::path());
    EXPECT_EQ(c.database_path, std::filesystem::path("tarnwick.db"));
    c = load({{"TARNWICK_LAPTOP_OPEN_BROWSER", "1"}});
    EXPECT_FALSE(c.open_browser);
}

TEST(Config, PublicUrlIsStoredAsItsOrigin) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://192.0.2.10:443/", "https://192.0.2.10"},
        {"http://192.0.2.10:8080", "http://192.0.2.10:8080"},
        {"HTTPS://Music.EXAMPLE.org/", "https://music.example.org"},
        {"https://b\xc3\xbc\x63her.example", "https://xn--bcher-kva.example"},
        {"  ", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(load({{"TARNWICK_PUBLIC_URL", value}}).public_url, expected) << value;
    }
}

TEST(Config, OidcSettings) {
    const Vars base = {{"TARNWICK_OIDC_ISSUER", "https://192.0.2.9/realms/x"},
                       {"TARNWICK_OIDC_CLIENT_ID", "id"},
                       {"TARNWICK_OIDC_CLIENT_SECRET", "secret"},
                       {"TARNWICK_PUBLIC_URL", "https://192.0.2.10"}};
    Config c = load(base);
    ASSERT_TRUE(c.oidc);
    EXPECT_EQ(c.oidc->redirect_url, "https://192.0.2.10/login/oidc");
    EXPECT_EQ(c.oidc->scopes, (std::vector<std::string>{"openid", "profile"}));
    EXPECT_FALSE(c.oidc->token_auth_post);
    EXPECT_EQ(c.oidc->name, "single sign-on");
    EXPECT_EQ(c.oidc->key_refetch_floor, std::chrono::minutes(1));
    EXPECT_EQ(c.oidc->time_limit, std::chrono::seconds(10));

    auto with = [&](Vars extra) {
        Vars vars = base;
        for (auto& [k, v] : extra) {
            vars[k] = v;
        }
        return vars;
    };
    c = load(with({{"TARNWICK_OIDC_SCOPES", "email,profile email"}}));
    EXPECT_EQ(c.oidc->scopes, (std::vector<std::string>{"openid", "email", "profile", "email"}));
    c = load(with({{"TARNWICK_OIDC_SCOPES", "profile openid openid email"}}));
    EXPECT_EQ(c.oidc->scopes, (std::vector<std::string>{"profile", "openid", "email"}));
    c = load(with({{"TARNWICK_OIDC_SCOPES", "openid\u3000groups,,email"}}));
    EXPECT_EQ(c.oidc->scopes, (std::vector<std::string>{"openid", "groups", "email"}));
    c = load(with({{"TARNWICK_OIDC_ALLOWED_GROUPS", "a, b"}}));
    EXPECT_EQ(c.oidc->allowed_groups, (std::vector<std::string>{"a", "b"}));
    c = load(with({{"TARNWICK_OIDC_ISSUER", "http://localhost:8080/realms/x"}}));
    EXPECT_TRUE(c.oidc);
    c = load(with({{"TARNWICK_OIDC_KEY_REFETCH_MS", "250"}}));
    EXPECT_EQ(c.oidc->key_refetch_floor, std::chrono::milliseconds(250));
    c = load(with({{"TARNWICK_OIDC_TIMEOUT_MS", "1500"}}));
    EXPECT_EQ(c.oidc->time_limit, std::chrono::milliseconds(1500));

    const std::pair<Vars, const char*> failures[] = {
        {{{"TARNWICK_OIDC_ALLOWED_GROUPS", "a,,b"}},
         "TARNWICK_OIDC_ALLOWED_GROUPS names an empty group"},
        {{{"TARNWICK_OIDC_TOKEN_AUTH_METHOD", "CLIENT_SECRET_POST"}},
         "TARNWICK_OIDC_TOKEN_AUTH_METHOD must be client_secret_basic or client_secret_post, "
         "not \"CLIENT_SECRET_POST\""},
        {{{"TARNWICK_OIDC_ISSUER", "http://localhost:8080/realms/x"},
          {"TARNWICK_PUBLIC_URL", "http://192.0.2.10"}},
         "TARNWICK_PUBLIC_URL must be https, except on a loopback host"},
        {{{"TARNWICK_OIDC_ISSUER", "http://192.0.2.9/x"}},
         "TARNWICK_OIDC_ISSUER must be https, except on a loopback host"},
        {{{"TARNWICK_OIDC_ISSUER", "issuer"}}, "invalid TARNWICK_OIDC_ISSUER \"issuer\""},
        {{{"TARNWICK_OIDC_ISSUER", "https://192.0.2.9/x?a"}},
         "TARNWICK_OIDC_ISSUER must have no query and no fragment"},
        {{{"TARNWICK_PUBLIC_URL", ""}},
         "TARNWICK_OIDC_ISSUER needs TARNWICK_PUBLIC_URL: a provider sends the browser back to "
         "a fixed address"},
        {{{"TARNWICK_OIDC_KEY_REFETCH_MS", "0"}},
         "invalid TARNWICK_OIDC_KEY_REFETCH_MS: must be greater than zero"},
        {{{"TARNWICK_OIDC_KEY_REFETCH_MS", "86400001"}},
         "TARNWICK_OIDC_KEY_REFETCH_MS must be at most 86400000"},
        {{{"TARNWICK_OIDC_TIMEOUT_MS", "99"}},
         "TARNWICK_OIDC_TIMEOUT_MS must be between 100 and 600000"},
        {{{"TARNWICK_OIDC_TIMEOUT_MS", "600001"}},
         "TARNWICK_OIDC_TIMEOUT_MS must be between 100 and 600000"},
        {{{"TARNWICK_OIDC_CLIENT_SECRET", " "}},
         "TARNWICK_OIDC_ISSUER needs TARNWICK_OIDC_CLIENT_ID and TARNWICK_OIDC_CLIENT_SECRET"},
    };
    for (const auto& [extra, error] : failures) {
        EXPECT_EQ(error_of(with(extra)), error);
    }
}

TEST(Config, ScrobbleDestinations) {
    Config c = load({{"TARNWICK_SCROBBLE_LISTENBRAINZ_URL", ""},
                     {"TARNWICK_SCROBBLE_LASTFM_URL", ""},
                     {"TARNWICK_SCROBBLE_ALLOW_PLAINTEXT", "on"},
                     {"TARNWICK_SCROBBLE_MALOJA_URL",
                      "home=http://192.168.1.5:42010, cloud=https://192.0.2.7/"}});
    EXPECT_TRUE(c.scrobbling.lastfm_url_set);
    ASSERT_EQ(c.scrobbling.destinations.size(), 2u);
    EXPECT_EQ(c.scrobbling.destinations[0].name, "home");
    EXPECT_EQ(c.scrobbling.destinations[1].name, "cloud");
    EXPECT_EQ(c.scrobbling.destinations[1].fingerprint.size(), 64u);

    const char* v = "TARNWICK_SCROBBLE_MALOJA_URL";
    struct Case {
        const char* text;
        bool plaintext;
        const char* error;
    };
    const Case cases[] = {
        {"home=http://192.168.1.5:42010", false,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"home\": the destination must be https; "
         "plaintext http to a host on the operator's own network needs "
         "TARNWICK_SCROBBLE_ALLOW_PLAINTEXT=true (entries are name=url, comma-separated, such as "
         "home=http://192.168.1.5:42010)"},
        {"ftp://192.168.1.5", true,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"default\": the destination must be https"},
        {"http://192.0.2.7", true,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"default\": plaintext is only allowed to a "
         "host on the operator's own network"},
        {"http://nas.local", true, nullptr},
        {"http://[fd00::1]", true, nullptr},
        {"http://[::ffff:10.1.2.3]", true, nullptr},
        {"https://192.0.2.7/?a=b", false,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"default\": the destination must not carry "
         "credentials, a query or a fragment"},
        {"a=https://192.0.2.7/api/, b=https://192.0.2.7:443/api", false,
         "TARNWICK_SCROBBLE_MALOJA_URL declares \"b\" and a at the same address"},
        {"a=https://192.0.2.7, a=https://192.0.2.8", false,
         "TARNWICK_SCROBBLE_MALOJA_URL declares \"a\" twice"},
        {"..=https://192.0.2.7", false,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"..\": a destination name must be 1 to 64 "
         "characters of letters, digits, '-', '_' or '.', and neither '.' nor '..'"},
        {"my name=https://192.0.2.7", false,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"my name\": a destination name must be 1 to "
         "64 characters of letters, digits, '-', '_' or '.', and neither '.' nor '..'"},
        {"x/y=https://192.0.2.7", false,
         "invalid TARNWICK_SCROBBLE_MALOJA_URL entry \"default\": the destination is not a valid "
         "URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read_scrobble_destinations(ScrobbleProvider::Maloja, v, c.text, c.plaintext);
            EXPECT_EQ(c.error, nullptr);
        } catch (const ConfigError& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    // The same address under two providers is accepted.
    c = load({{"TARNWICK_SCROBBLE_MALOJA_URL", "https://192.0.2.7"},
              {"TARNWICK_SCROBBLE_LASTFM_URL", "https://192.0.2.7"}});
    EXPECT_EQ(c.scrobbling.destinations.size(), 3u);
    EXPECT_EQ(ScrobbleDestination::canonical_address("https://192.0.2.7/api/"),
              "https://192.0.2.7:443/api");
    EXPECT_EQ(ScrobbleDestination::canonical_address("http://[::1]"), "http://[::1]:80/");
}

TEST(Config, ReplaygainParseMode) {
    EXPECT_EQ(parse_replaygain_mode(" NONE "), ReplayGainMode::Off);
    EXPECT_EQ(parse_replaygain_mode("0"), ReplayGainMode::Off);
    EXPECT_EQ(parse_replaygain_mode("Track"), ReplayGainMode::Track);
    EXPECT_EQ(parse_replaygain_mode(""), std::nullopt);
    EXPECT_EQ(parse_replaygain_mode("on"), std::nullopt);
}

} // namespace
} // namespace tarnwick::config
