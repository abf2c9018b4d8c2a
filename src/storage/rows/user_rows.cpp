#include "storage/rows/user_rows.hpp"

#include "storage/catalog/credit_parts.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"

namespace tarnwick::storage::rows {

using namespace storage;

std::string_view scrobble_provider_text(ScrobbleProvider provider) noexcept {
    return config::provider_name(provider);
}

std::optional<ScrobbleProvider> scrobble_provider_from_text(std::string_view text) noexcept {
    if (text == "listenbrainz") {
        return ScrobbleProvider::ListenBrainz;
    }
    if (text == "maloja") {
        return ScrobbleProvider::Maloja;
    }
    if (text == "lastfm") {
        return ScrobbleProvider::LastFm;
    }
    return std::nullopt;
}

std::string_view credit_decision_text(CreditDecisionKind kind) noexcept {
    return kind == CreditDecisionKind::Split ? "split" : "keep";
}

CreditDecisionKind credit_decision_from_text(std::string_view text) noexcept {
    return text == "split" ? CreditDecisionKind::Split : CreditDecisionKind::Keep;
}

RatingItem RatingItem::from_row(const Row& row) {
    RatingItem r;
    r.entity_type = col_text(row, "entity_type");
    r.entity_id = col_uuid(row, "entity_id");
    r.rating = col_int(row, "rating");
    r.updated_at = col_int(row, "updated_at");
    return r;
}

StarredEntry StarredEntry::from_row(const Row& row) {
    StarredEntry s;
    s.entity_type = col_text(row, "entity_type");
    s.entity_id = col_uuid(row, "entity_id");
    s.starred_at = col_int(row, "starred_at");
    return s;
}

BookmarkItem BookmarkItem::from_row(const Row& row) {
    BookmarkItem b;
    b.position_ms = col_int(row, "position_ms");
    b.comment = col_opt_text(row, "bookmark_comment");
    b.created_at = col_int(row, "bookmark_created_at");
    b.updated_at = col_int(row, "bookmark_updated_at");
    b.song = SongItem::from_row(row);
    return b;
}

UncertainScrobble UncertainScrobble::from_row(const Row& row) {
    UncertainScrobble u;
    try {
        auto id = parse_uuid(col_text(row, "public_id"));
        if (!id) {
            throw util::ServiceError::invalid();
        }
        u.id = *id;
        auto provider = scrobble_provider_from_text(col_text(row, "provider"));
        if (!provider) {
            throw util::ServiceError::invalid();
        }
        u.provider = *provider;
        u.destination = col_opt_text(row, "destination");
        u.played_at = col_int(row, "played_at");
        u.attempts = col_int(row, "attempts");
        u.last_failure = col_opt_text(row, "last_failure");
        u.updated_at = col_int(row, "updated_at");
    } catch (const Error& e) {
        throw util::ServiceError::database(e.what());
    }
    return u;
}

CreditDecisionRecord CreditDecisionRecord::from_row(const Row& row) {
    CreditDecisionRecord c;
    c.decision = credit_decision_from_text(col_text(row, "decision"));
    if (auto parts = col_opt_text(row, "parts")) {
        c.parts = catalog::read_credit_parts(std::move(*parts));
    }
    c.id = col_uuid(row, "id");
    c.credit = col_text(row, "credit");
    c.decided_by = col_opt_text(row, "username");
    c.decided_at = col_int(row, "decided_at");
    return c;
}

ArtistImageCandidate ArtistImageCandidate::from_row(const Row& row) {
    ArtistImageCandidate a;
    a.deezer_id = col_int(row, "deezer_id");
    a.name = col_text(row, "name");
    a.fans = col_opt_int(row, "fans");
    a.artwork_hash = col_text(row, "artwork_hash");
    return a;
}

TranscodingProfileItem TranscodingProfileItem::from_row(const Row& row) {
    TranscodingProfileItem p;
    std::string client = col_text(row, "client");
    if (!client.empty()) {
        p.client = std::move(client);
    }
    const auto bitrate = col_opt_int(row, "bitrate");
    if (bitrate && *bitrate >= 0 && *bitrate <= 4294967295LL) {
        p.bitrate = static_cast<std::uint32_t>(*bitrate);
    }
    p.format = col_text(row, "format");
    p.updated_at = col_int(row, "updated_at");
    return p;
}

ArtistStatRow id_name_row(const Row& row) {
    ArtistStatRow a;
    a.id = col_uuid(row, "id");
    a.name = col_text(row, "name");
    a.artwork_hash = col_opt_text(row, "artwork_hash");
    a.plays = col_int(row, "plays");
    return a;
}

std::vector<CreditDecisionRecord> collect_credit_decisions(Statement& statement) {
    try {
        return collect_rows<CreditDecisionRecord>(
            statement, [](const Row& row) { return CreditDecisionRecord::from_row(row); });
    } catch (const Error& e) {
        throw util::ServiceError::database(e.what());
    }
}

std::vector<RadioStation> collect_radio_stations(Statement& statement) {
    try {
        return collect_rows<RadioStation>(statement,
                                          [](const Row& row) { return decode_station_row(row); });
    } catch (const Error& e) {
        throw util::ServiceError::database(e.what());
    }
}

std::vector<util::Uuid> collect_ids(Statement& statement) {
    return collect_rows<util::Uuid>(statement, [](const Row& row) { return col_uuid(row, "id"); });
}

namespace {
bool in_u32(std::int64_t value) {
    return value >= 0 && value <= 4294967295LL;
}
} // namespace

std::optional<TranscodeTarget>
transcoding_profile_choice(std::string_view format, std::optional<std::int64_t> profile_bitrate,
                           std::optional<std::int64_t> track_bitrate) {
    tarnwick::json::TranscodeFormat target;
    if (format == "raw") {
        return std::nullopt;
    } else if (format == "mp3") {
        target = tarnwick::json::TranscodeFormat::Mp3;
    } else if (format == "opus") {
        target = tarnwick::json::TranscodeFormat::Opus;
    } else if (format == "aac") {
        target = tarnwick::json::TranscodeFormat::Aac;
    } else {
        util::log_warn("tarnwick_server::services::transcoding_profiles",
                       "ignoring a transcoding profile of an unknown format",
                       {{"format", std::string(format)}});
        return std::nullopt;
    }
    if (!profile_bitrate || !in_u32(*profile_bitrate)) {
        return std::nullopt;
    }
    if (track_bitrate && in_u32(*track_bitrate) && *track_bitrate <= *profile_bitrate) {
        return std::nullopt;
    }
    return TranscodeTarget{target, static_cast<std::uint32_t>(*profile_bitrate)};
}

} // namespace tarnwick::storage::rows
