#include "json/requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;
using json::Value;

std::string_view transcode_format_text(TranscodeFormat format) noexcept {
    switch (format) {
    case TranscodeFormat::Raw:
        return "raw";
    case TranscodeFormat::Mp3:
        return "mp3";
    case TranscodeFormat::Opus:
        return "opus";
    case TranscodeFormat::Aac:
        return "aac";
    }
    return "raw";
}

namespace {

constexpr std::string_view transcode_formats[] = {"raw", "mp3", "opus", "aac"};

constexpr Member login_members[] = {
    json::member("username", Kind::String),
    json::member("password", Kind::String),
    json::member("device_name", Kind::String),
};

constexpr Member refresh_members[] = {
    json::member("refresh_token", Kind::String),
};

constexpr std::string_view oidc_purposes[] = {"sign_in", "link", "setup"};

constexpr Member oidc_start_members[] = {
    json::enum_member("purpose", oidc_purposes),
    json::member("invitation", Kind::String).optional(),
    json::member("setup_token", Kind::String).optional(),
    json::member("device_name", Kind::String),
    json::member("return_to", Kind::String).optional(),
};

constexpr Member setup_members[] = {
    json::member("username", Kind::String),
    json::member("password", Kind::String),
    json::member("setup_token", Kind::String).optional(),
};

constexpr std::string_view library_visibilities[] = {"private", "shared"};

constexpr Member create_library_members[] = {
    json::member("name", Kind::String),
    json::member("path", Kind::String),
    json::enum_member("visibility", library_visibilities),
};

constexpr Member radio_station_members[] = {
    json::member("name", Kind::String),
    json::member("stream_url", Kind::String),
    json::member("homepage_url", Kind::String).optional(),
    json::member("image_url", Kind::String).optional(),
};

constexpr Member deezer_pick_members[] = {
    json::member("deezer_id", Kind::I64),
};

constexpr Member subsonic_credential_members[] = {
    json::member("password", Kind::String),
};

constexpr Member create_podcast_channel_members[] = {
    json::member("url", Kind::String),
};

constexpr Member api_token_members[] = {
    json::member("name", Kind::String),
    json::list_member("scopes", Kind::String).defaulted(),
};

constexpr Member purge_members[] = {
    json::list_member("track_ids", Kind::Uuid).optional().required_in_array(),
    json::member("all", Kind::Bool).defaulted(),
};

constexpr Member track_patch_members[] = {
    json::member("title", Kind::String).patch(),
    json::member("sort_title", Kind::String).patch(),
    json::member("year", Kind::I64).patch(),
    json::member("track_number", Kind::I64).patch(),
    json::member("disc_number", Kind::I64).patch(),
    json::member("musicbrainz_recording_id", Kind::String).patch(),
    json::member("comment", Kind::String).patch(),
    json::list_member("artists", Kind::String).patch(),
    json::list_member("genres", Kind::String).patch(),
};

constexpr Member upload_offer_members[] = {
    json::member("full_hash", Kind::String),
    json::member("size_bytes", Kind::I64),
    json::member("extension", Kind::String),
};

constexpr Member stream_query_members[] = {
    json::enum_member("format", transcode_formats).optional(),
    json::member("bitrate", Kind::U32).optional(),
    json::member("offset_ms", Kind::U64).optional().aka("offsetMs"),
};

constexpr Member after_limit_members[] = {
    json::member("after", Kind::I64).optional(),
    json::member("limit", Kind::I64).optional(),
};

constexpr Member sync_ack_members[] = {
    json::member("device_id", Kind::Uuid),
    json::member("cursor", Kind::I64),
};

constexpr Member mix_query_members[] = {
    json::member("library_id", Kind::Uuid).optional(),
    json::member("limit", Kind::I64).optional(),
    json::member("utc_offset_minutes", Kind::I32).optional(),
};

constexpr Member stats_query_members[] = {
    json::member("period", Kind::String).optional(),
    json::member("utc_offset_minutes", Kind::I32).optional(),
    json::member("limit", Kind::I64).optional(),
};

constexpr Member similar_songs_query_members[] = {
    json::member("limit", Kind::I64).optional(),
};

constexpr Member newest_episodes_query_members[] = {
    json::member("count", Kind::I64).optional(),
};

constexpr Member page_query_members[] = {
    json::member("offset", Kind::I64).optional(),
    json::member("limit", Kind::I64).optional(),
};

constexpr Member track_list_query_members[] = {
    json::member("q", Kind::String).optional(),
    json::member("offset", Kind::I64).optional(),
    json::member("limit", Kind::I64).optional(),
};

template <class T, class Take>
PatchValue<T> patch_of(Value& value, Take&& take) {
    PatchValue<T> out;
    if (value.state == Value::State::Null) {
        out.state = PatchValue<T>::State::Null;
    } else if (value.set()) {
        out.state = PatchValue<T>::State::Value;
        out.value = take(value);
    }
    return out;
}

PatchValue<std::string> text_patch(Value& value) {
    return patch_of<std::string>(value, [](Value& v) { return std::move(v.text); });
}

PatchValue<std::int64_t> integer_patch(Value& value) {
    return patch_of<std::int64_t>(value, [](Value& v) { return v.integer; });
}

PatchValue<std::vector<std::string>> list_patch(Value& value) {
    return patch_of<std::vector<std::string>>(value, [](Value& v) { return texts(v); });
}

TrackMetadataPatch patch_from(std::vector<Value> v) {
    TrackMetadataPatch out;
    out.title = text_patch(v[0]);
    out.sort_title = text_patch(v[1]);
    out.year = integer_patch(v[2]);
    out.track_number = integer_patch(v[3]);
    out.disc_number = integer_patch(v[4]);
    out.musicbrainz_recording_id = text_patch(v[5]);
    out.comment = text_patch(v[6]);
    out.artists = list_patch(v[7]);
    out.genres = list_patch(v[8]);
    return out;
}

std::vector<UploadOffer> offers_from(Value& list) {
    std::vector<UploadOffer> out;
    out.reserve(list.items.size());
    for (Value& offer : list.items) {
        auto& v = offer.items;
        out.push_back(UploadOffer{std::move(v[0].text), v[1].integer, std::move(v[2].text)});
    }
    return out;
}

} // namespace

const RecordDecl LoginRequest::declaration{"LoginRequest", login_members};
const RecordDecl RefreshRequest::declaration{"RefreshRequest", refresh_members};
const RecordDecl SetupRequest::declaration{"SetupRequest", setup_members};
const RecordDecl OidcStartRequest::declaration{"OidcStartRequest", oidc_start_members};
const RecordDecl CreateLibraryRequest::declaration{"CreateLibraryRequest", create_library_members};
const RecordDecl RadioStationRequest::declaration{"RadioStationRequest", radio_station_members};
const RecordDecl SetSubsonicCredentialRequest::declaration{"SetSubsonicCredentialRequest",
                                                           subsonic_credential_members};
const RecordDecl CreatePodcastChannelRequest::declaration{"CreatePodcastChannelRequest",
                                                          create_podcast_channel_members};
const RecordDecl DeezerPortraitPick::declaration{"DeezerPortraitPick", deezer_pick_members};
const RecordDecl CreateApiTokenRequest::declaration{"CreateApiTokenRequest", api_token_members};
const RecordDecl PurgeRequest::declaration{"PurgeRequest", purge_members};
const RecordDecl TrackMetadataPatch::declaration{"TrackMetadataPatch", track_patch_members};
const RecordDecl UploadOffer::declaration{"UploadOffer", upload_offer_members};
const RecordDecl StreamQuery::declaration{"StreamQuery", stream_query_members};
const RecordDecl AfterLimitQuery::declaration{"AfterLimitQuery", after_limit_members};
const RecordDecl SyncAckRequest::declaration{"SyncAckRequest", sync_ack_members};
const RecordDecl MixQuery::declaration{"MixQuery", mix_query_members};
const RecordDecl StatsQuery::declaration{"StatsQuery", stats_query_members};
const RecordDecl SimilarSongsQuery::declaration{"SimilarSongsQuery", similar_songs_query_members};
const RecordDecl PageQuery::declaration{"PageQuery", page_query_members};
const RecordDecl NewestEpisodesQuery::declaration{"NewestEpisodesQuery",
                                                  newest_episodes_query_members};
const RecordDecl TrackListQuery::declaration{"TrackListQuery", track_list_query_members};

namespace {

// Declared here, after `UploadOffer::declaration`, which its member refers to.
const Member negotiate_members[] = {
    json::record_list_member("offers", UploadOffer::declaration),
};

} // namespace

const RecordDecl NegotiateUploadsRequest::declaration{"NegotiateUploadsRequest", negotiate_members};

LoginRequest LoginRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), std::move(v[1].text), std::move(v[2].text)};
}

RefreshRequest RefreshRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

OidcStartRequest OidcStartRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    OidcStartRequest out;
    out.purpose = static_cast<Purpose>(v[0].variant);
    out.invitation = json::optional_text(v[1]);
    out.setup_token = json::optional_text(v[2]);
    out.device_name = std::move(v[3].text);
    out.return_to = json::optional_text(v[4]);
    return out;
}

SetupRequest SetupRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), std::move(v[1].text), json::optional_text(v[2])};
}

CreateLibraryRequest CreateLibraryRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), std::move(v[1].text),
            std::string(library_visibilities[v[2].variant])};
}

RadioStationRequest RadioStationRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), std::move(v[1].text), json::optional_text(v[2]),
            text_patch(v[3])};
}

CreatePodcastChannelRequest CreatePodcastChannelRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

DeezerPortraitPick DeezerPortraitPick::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {v[0].integer};
}

SetSubsonicCredentialRequest SetSubsonicCredentialRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

CreateApiTokenRequest CreateApiTokenRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), texts(v[1])};
}

PurgeRequest PurgeRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    PurgeRequest out;
    if (v[0].set()) {
        std::vector<util::Uuid> ids;
        ids.reserve(v[0].items.size());
        for (const Value& item : v[0].items) {
            ids.push_back(item.uuid);
        }
        out.track_ids = std::move(ids);
    }
    out.all = v[1].set() && v[1].flag;
    return out;
}

TrackMetadataPatch TrackMetadataPatch::from_json(json::Reader& reader) {
    return patch_from(json::fit_record(reader, declaration, 0));
}

TrackMetadataPatch TrackMetadataPatch::from_body(std::string_view body) {
    return patch_from(json::fit_body(declaration, body));
}

std::vector<UploadOffer> UploadOffer::from_json(json::Reader& reader, int depth) {
    Value list = json::fit_member(reader, negotiate_members[0], depth);
    return offers_from(list);
}

NegotiateUploadsRequest NegotiateUploadsRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {offers_from(v[0])};
}

StreamQuery StreamQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    StreamQuery out;
    if (v[0].set()) {
        out.format = static_cast<TranscodeFormat>(v[0].variant);
    }
    if (v[1].set()) {
        out.bitrate = static_cast<std::uint32_t>(v[1].unsigned_integer);
    }
    if (v[2].set()) {
        out.offset_ms = v[2].unsigned_integer;
    }
    return out;
}

AfterLimitQuery AfterLimitQuery::from_query(std::string_view text) {
    auto v = json::decode_query(AfterLimitQuery::declaration, text);
    return {opt_integer(v[0]), opt_integer(v[1])};
}

SyncAckRequest SyncAckRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {v[0].uuid, v[1].integer};
}

MixQuery MixQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    MixQuery out;
    if (v[0].set()) {
        out.library_id = v[0].uuid;
    }
    out.limit = opt_integer(v[1]);
    if (v[2].set()) {
        out.utc_offset_minutes = static_cast<std::int32_t>(v[2].integer);
    }
    return out;
}

StatsQuery StatsQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    StatsQuery out;
    out.period = json::optional_text(v[0]);
    if (v[1].set()) {
        out.utc_offset_minutes = static_cast<std::int32_t>(v[1].integer);
    }
    out.limit = opt_integer(v[2]);
    return out;
}

SimilarSongsQuery SimilarSongsQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {opt_integer(v[0])};
}

NewestEpisodesQuery NewestEpisodesQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {opt_integer(v[0])};
}

PageQuery PageQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {opt_integer(v[0]), opt_integer(v[1])};
}

TrackListQuery TrackListQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {json::optional_text(v[0]), opt_integer(v[1]), opt_integer(v[2])};
}

} // namespace tarnwick::json
