#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The request types with decoders of their own: five bodies shared by two routes each, the
// track metadata patch, the upload offer batch, and five query types. Each has its declaration
// (the member table the reader fits against and the OpenAPI description is checked against)
// and a decoder that yields the record or throws the `json::DecodeError` the client is answered
// with. Decoders only decode: texts pass as sent, lists keep order and repeats; ranges,
// formats and permissions are the handlers' to check.
namespace tarnwick::json {

// The output formats of the stream routes: "raw" is the file as stored.
enum class TranscodeFormat { Raw, Mp3, Opus, Aac };
std::string_view transcode_format_text(TranscodeFormat format) noexcept;

// One member of a patch: left out (keep), null (remove) or a value (set).
template <class T>
struct PatchValue {
    enum class State : std::uint8_t { Absent, Null, Value };
    State state = State::Absent;
    T value{};

    bool absent() const noexcept { return state == State::Absent; }
    bool null() const noexcept { return state == State::Null; }
    bool has_value() const noexcept { return state == State::Value; }
    friend bool operator==(const PatchValue&, const PatchValue&) = default;
};

struct LoginRequest {
    std::string username;
    std::string password;
    std::string device_name;

    static const json::RecordDecl declaration;
    static LoginRequest from_body(std::string_view body);
};

struct RefreshRequest {
    std::string refresh_token;

    static const json::RecordDecl declaration;
    static RefreshRequest from_body(std::string_view body);
};

// POST /api/v2/web/auth/oidc/start: what a sign-in through the identity provider is for.
struct OidcStartRequest {
    enum class Purpose : std::uint8_t { SignIn, Link, Setup };
    Purpose purpose = Purpose::SignIn;
    std::optional<std::string> invitation; // null counts as absent
    std::optional<std::string> setup_token;
    std::string device_name;
    std::optional<std::string> return_to;

    static const json::RecordDecl declaration;
    static OidcStartRequest from_body(std::string_view body);
};

struct SetupRequest {
    std::string username;
    std::string password;
    std::optional<std::string> setup_token; // left out or null: none

    static const json::RecordDecl declaration;
    static SetupRequest from_body(std::string_view body);
};

// A library to register: `visibility` is "private" or "shared", exactly as the reader let it in.
struct CreateLibraryRequest {
    std::string name;
    std::string path;
    std::string visibility;

    static const json::RecordDecl declaration;
    static CreateLibraryRequest from_body(std::string_view body);
};

struct RadioStationRequest {
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage_url;
    // Left out keeps the stored image; null clears it; a text replaces it.
    PatchValue<std::string> image_url;

    static const json::RecordDecl declaration;
    static RadioStationRequest from_body(std::string_view body);
};

// The Deezer artist whose preview a live portrait search offered.
struct DeezerPortraitPick {
    std::int64_t deezer_id = 0;

    static const json::RecordDecl declaration;
    static DeezerPortraitPick from_body(std::string_view body);
};

// A feed to subscribe to, as the administrator typed it.
struct CreatePodcastChannelRequest {
    std::string url;

    static const json::RecordDecl declaration;
    static CreatePodcastChannelRequest from_body(std::string_view body);
};

struct SetSubsonicCredentialRequest {
    std::string password;

    static const json::RecordDecl declaration;
    static SetSubsonicCredentialRequest from_body(std::string_view body);
};

struct CreateApiTokenRequest {
    std::string name;
    std::vector<std::string> scopes; // empty when left out

    static const json::RecordDecl declaration;
    static CreateApiTokenRequest from_body(std::string_view body);
};

struct PurgeRequest {
    // Left out or null: none; `[]` is an empty list, a different request.
    std::optional<std::vector<util::Uuid>> track_ids;
    bool all = false;

    static const json::RecordDecl declaration;
    static PurgeRequest from_body(std::string_view body);
};

struct TrackMetadataPatch {
    PatchValue<std::string> title;
    PatchValue<std::string> sort_title;
    PatchValue<std::int64_t> year;
    PatchValue<std::int64_t> track_number;
    PatchValue<std::int64_t> disc_number;
    PatchValue<std::string> musicbrainz_recording_id;
    PatchValue<std::string> comment;
    PatchValue<std::vector<std::string>> artists;
    PatchValue<std::vector<std::string>> genres;

    static const json::RecordDecl declaration;
    // Reads one patch at the reader's cursor; the caller checks what follows.
    static TrackMetadataPatch from_json(json::Reader& reader);
    static TrackMetadataPatch from_body(std::string_view body);
    friend bool operator==(const TrackMetadataPatch&, const TrackMetadataPatch&) = default;
};

struct UploadOffer {
    std::string full_hash;
    std::int64_t size_bytes = 0;
    std::string extension;

    static const json::RecordDecl declaration;
    // Reads the value of the `offers` member (one JSON array) at the reader's cursor.
    static std::vector<UploadOffer> from_json(json::Reader& reader, int depth);
    friend bool operator==(const UploadOffer&, const UploadOffer&) = default;
};

struct NegotiateUploadsRequest {
    std::vector<UploadOffer> offers;

    static const json::RecordDecl declaration;
    static NegotiateUploadsRequest from_body(std::string_view body);
};

// Queries. Every parameter is optional and reaches the handler as given: no defaults, no
// bounds beyond the kind's range.
struct StreamQuery {
    std::optional<TranscodeFormat> format;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint64_t> offset_ms; // also named offsetMs

    static const json::RecordDecl declaration;
    static StreamQuery from_query(std::string_view query);
};

struct AfterLimitQuery {
    std::optional<std::int64_t> after;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static AfterLimitQuery from_query(std::string_view query);
};

// A device's report of how far it applied the account's sync journal.
struct SyncAckRequest {
    util::Uuid device_id;
    std::int64_t cursor = 0;

    static const json::RecordDecl declaration;
    static SyncAckRequest from_body(std::string_view body);
};

struct MixQuery {
    std::optional<util::Uuid> library_id;
    std::optional<std::int64_t> limit;
    std::optional<std::int32_t> utc_offset_minutes;

    static const json::RecordDecl declaration;
    static MixQuery from_query(std::string_view query);
};

// The listening statistics: `period` as given (the handler checks it), the offset and the limit.
struct StatsQuery {
    std::optional<std::string> period;
    std::optional<std::int32_t> utc_offset_minutes;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static StatsQuery from_query(std::string_view query);
};

struct SimilarSongsQuery {
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static SimilarSongsQuery from_query(std::string_view query);
};

// The newest podcast episodes: how many (the handler's default, the service's bounds).
struct NewestEpisodesQuery {
    std::optional<std::int64_t> count;

    static const json::RecordDecl declaration;
    static NewestEpisodesQuery from_query(std::string_view query);
};

struct PageQuery {
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static PageQuery from_query(std::string_view query);
};

// A library's track list: search text, then the paging window.
struct TrackListQuery {
    std::optional<std::string> q;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static TrackListQuery from_query(std::string_view query);
};

} // namespace tarnwick::json
