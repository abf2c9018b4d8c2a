#include "catalog/identity.hpp"

#include "catalog/credit_tags.hpp"

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "core/names.hpp"
#include "storage/catalog/search_text.hpp"
#include "storage/database.hpp"
#include "util/text.hpp"

namespace tarnwick::catalog {

namespace {

using config::PidTerm;

constexpr std::string_view part_separator = "\xE2\x80\x8B"; // U+200B

std::string_view or_empty(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view();
}

std::string number_text(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// The folded, lower-cased name digested on its own, as UUID text. A scan asks for the same few
// album artists' digests two or three times a file (the album's id and the track's, which
// names the album's), and the lowering and the digest were a fiftieth of its writer's time:
// each thread keeps the digests it made, started again once it holds this many names.
constexpr std::size_t name_digest_memo_limit = 4096;

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

std::string name_digest(std::string_view name) {
    thread_local std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> memo;
    if (const auto found = memo.find(name); found != memo.end()) {
        return found->second;
    }
    std::string digest = pid_digest_one(str_clear(core::unicode::to_lower(name))).to_string();
    if (memo.size() >= name_digest_memo_limit) {
        memo.clear();
    }
    memo.emplace(std::string(name), digest);
    return digest;
}

std::string named_attribute(const catalog::ExtractedTrack& track, const PidContext& context,
                            std::string_view name) {
    if (name == "isrc") {
        return std::string(or_empty(track.isrc));
    }
    if (name == "genre") {
        return std::string(or_empty(track.genre));
    }
    if (name == "artist") {
        return std::string(or_empty(track.artist));
    }
    if (name == "albumartist") {
        return std::string(or_empty(track.album_artist));
    }
    if (name == "discnumber") {
        return context.disc_number;
    }
    if (name == "tracknumber") {
        return context.track_number;
    }
    if (name == "musicbrainz_albumid") {
        return std::string(or_empty(track.musicbrainz_release_id));
    }
    if (name == "musicbrainz_trackid") {
        return std::string(or_empty(track.musicbrainz_recording_id));
    }
    if (name == "musicbrainz_artistid") {
        return std::string(or_empty(track.musicbrainz_artist_id));
    }
    return {};
}

std::string term_value(const PidTerm& term, const config::PidSpec& album_rule,
                       const PidContext& context) {
    const catalog::ExtractedTrack* track = context.track;
    if (track == nullptr) {
        // Over a bare artist name only the album-artist term says anything.
        return term.kind == PidTerm::Kind::AlbumArtistId ? name_digest(context.artist_name)
                                                         : std::string();
    }
    switch (term.kind) {
    case PidTerm::Kind::AlbumId:
        return pid_digest_one(evaluate_pid_rule(album_rule, album_rule, context)).to_string();
    case PidTerm::Kind::Folder:
        return context.folder;
    case PidTerm::Kind::AlbumArtistId:
        return name_digest(or_empty(context.album_artist_name));
    case PidTerm::Kind::Title:
        return track->title;
    case PidTerm::Kind::Album:
        return track->album_title ? str_clear(core::unicode::to_lower(*track->album_title))
                                  : std::string();
    case PidTerm::Kind::Tag:
        return named_attribute(*track, context, term.tag);
    }
    return {};
}

} // namespace

PidRules PidRules::of(const storage::Database& db) {
    return PidRules{db.album_rule(), db.track_rule(), db.artist_rule()};
}

PidContext PidContext::over_name(std::string_view name) {
    PidContext context;
    context.artist_name = std::string(name);
    return context;
}

util::Uuid pid_digest(std::span<const std::string_view> parts) {
    // The digest is fetched from the providers once and each thread keeps a context: fetched and
    // made afresh at every call (a scan makes several ids per track on its writing thread), they
    // cost more than the digest itself. A thread's context goes with the thread.
    static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_MD_CTX* const ctx = context.get();
    if (md5 == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx, md5, nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    for (const auto part : parts) {
        EVP_DigestUpdate(ctx, part.data(), part.size());
        EVP_DigestUpdate(ctx, part_separator.data(), part_separator.size());
    }
    util::Uuid id;
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, id.bytes.data(), &length);
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x80);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

util::Uuid pid_digest_one(std::string_view part) {
    return pid_digest(std::span<const std::string_view>(&part, 1));
}

std::string str_clear(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = util::next_char(text, i);
        switch (c) {
        case 0x2010:
        case 0x2013:
        case 0x2014:
        case 0x2015:
        case 0x2212:
            out.push_back('-');
            break;
        case 0x201C:
        case 0x201D:
        case 0x201F:
        case 0x2033:
        case 0x2036:
        case 0x02BA:
        case 0x02DD:
        case 0x02EE:
        case 0x02F6:
        case 0x05F4:
        case 0x3003:
        case 0xFF02:
            out.push_back('"');
            break;
        case 0x2018:
        case 0x2019:
        case 0x201B:
        case 0x2032:
            out.push_back('\'');
            break;
        default:
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string evaluate_pid_rule(const config::PidSpec& rule, const config::PidSpec& album_rule,
                              const PidContext& context) {
    for (const auto& alternative : rule.alternatives) {
        std::string joined;
        bool any = false;
        for (std::size_t i = 0; i < alternative.size(); ++i) {
            const std::string value = term_value(alternative[i], album_rule, context);
            any = any || !value.empty();
            if (i > 0) {
                joined.push_back('\\');
            }
            joined += value;
        }
        if (any) {
            return joined;
        }
    }
    return {};
}

std::optional<std::string>
album_artist_name(const catalog::ExtractedTrack& track,
                  const std::vector<storage::catalog::TrackCredit>& credits) {
    if (track.album_artist && !util::trim(*track.album_artist).empty()) {
        return *track.album_artist;
    }
    return catalog::joined_names(
        storage::catalog::credit_names(credits, storage::catalog::CreditRole::AlbumArtist));
}

PidContext pid_file_context(const catalog::ExtractedTrack& track,
                            std::optional<std::string> album_artist_name) {
    PidContext context;
    context.track = &track;
    const std::size_t cut = track.relative_path.find_last_of("/\\");
    if (cut != std::string::npos) {
        context.folder = track.relative_path.substr(0, cut);
    }
    context.disc_number = number_text(track.disc_number);
    context.track_number = number_text(track.track_number);
    context.album_artist_name = std::move(album_artist_name);
    return context;
}

namespace {

util::Uuid library_digest(const util::Uuid& library_id, std::string_view value) {
    const std::string library = library_id.to_string();
    const std::string_view parts[] = {library, value};
    return pid_digest(parts);
}

} // namespace

util::Uuid album_pid(const PidRules& rules, const util::Uuid& library_id,
                     const PidContext& context) {
    return library_digest(library_id, evaluate_pid_rule(rules.album, rules.album, context));
}

util::Uuid artist_pid(const PidRules& rules, const util::Uuid& library_id, std::string_view name) {
    std::string key;
    if (rules.artist_ids != nullptr) {
        key = library_id.to_string();
        key += '\n';
        key += name;
        if (const auto found = rules.artist_ids->find(key); found != rules.artist_ids->end()) {
            return found->second;
        }
    }
    const util::Uuid id = library_digest(
        library_id, evaluate_pid_rule(rules.artist, rules.album, PidContext::over_name(name)));
    if (rules.artist_ids != nullptr) {
        if (rules.artist_ids->size() >= artist_id_memo_limit) {
            rules.artist_ids->clear();
        }
        rules.artist_ids->emplace(std::move(key), id);
    }
    return id;
}

util::Uuid track_pid(const PidRules& rules, const util::Uuid& library_id,
                     const PidContext& context) {
    return library_digest(library_id, evaluate_pid_rule(rules.track, rules.album, context));
}

util::Uuid track_pid(const PidRules& rules, const util::Uuid& library_id,
                     const catalog::ExtractedTrack& track) {
    const auto credits = catalog::raw_credits(track);
    return track_pid(rules, library_id, pid_file_context(track, album_artist_name(track, credits)));
}

} // namespace tarnwick::catalog
