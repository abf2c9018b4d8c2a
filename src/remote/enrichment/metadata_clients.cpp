#include "remote/enrichment/metadata_clients.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/names.hpp"
#include "util/form_encoding.hpp"

namespace tarnwick::remote::enrichment {

namespace {

PortraitLookupError failure(PortraitLookupError::Kind kind) {
    PortraitLookupError error;
    error.kind = kind;
    return error;
}

// The limits of one provider exchange: the time left until the deadline (a millisecond at the
// least), the providers' body cap, the stop, and which bodies are read.
http::ExchangeLimits provider_limits(std::chrono::steady_clock::time_point deadline,
                                     const std::stop_token* stop, http::BodyWanted body) {
    http::ExchangeLimits limits;
    limits.time_limit = std::max(
        std::chrono::milliseconds(1),
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    limits.deadline = deadline;
    limits.cap = core::metadata::provider_body_cap;
    limits.stop = stop;
    limits.body = body;
    return limits;
}

} // namespace

double match_score(const std::optional<std::string>& match) {
    if (!match || match->empty()) {
        return 0.0;
    }
    // strtof takes the usual decimal syntax and inf, infinity and nan in any case; the whole
    // text must be read (leading white space is the one thing it would skip on its own).
    const std::string& text = *match;
    if (std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        return 0.0;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    if (end != begin + text.size()) {
        return 0.0;
    }
    const bool hex = text.find_first_of("xX") != std::string::npos &&
                     text.find_first_of("nN") == std::string::npos;
    return hex ? 0.0 : static_cast<double>(value);
}

LookupOutcome lookup_lastfm(ProviderClient& lastfm, std::chrono::nanoseconds request_timeout,
                            std::string_view name, const std::stop_token& stop) {
    const auto deadline = [&] {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(request_timeout);
    };
    if (!http::wait_turn(lastfm.gate, stop)) {
        return failure(PortraitLookupError::Kind::TimedOut);
    }
    auto info = lastfm_artist_info(lastfm, name, deadline(), &stop);
    if (auto* error = std::get_if<PortraitLookupError>(&info)) {
        return *error;
    }
    auto biography = std::get<std::optional<Biography>>(std::move(info));
    if (!http::wait_turn(lastfm.gate, stop)) {
        return failure(PortraitLookupError::Kind::TimedOut);
    }
    auto similar = lastfm_similar_artists(lastfm, name, lastfm_similar_limit, deadline(), &stop);
    if (auto* error = std::get_if<PortraitLookupError>(&similar)) {
        return *error;
    }
    ArtistAnswer answer;
    if (biography) {
        answer.bio_summary = std::move(biography->summary);
        answer.bio_full = std::move(biography->full);
    }
    const std::string own = core::scanner::canonical_name(name);
    for (auto& entry : std::get<std::vector<SimilarEntry>>(similar)) {
        std::string canonical = core::scanner::canonical_name(entry.name);
        if (canonical.empty() || canonical == own) {
            continue;
        }
        answer.similar.push_back(
            SimilarArtist{std::move(entry.name), std::move(canonical), match_score(entry.match)});
    }
    return answer;
}

namespace {

using enrichment::PortraitLookupError;

PortraitLookupError status_failure(long status) {
    auto error = failure(PortraitLookupError::Kind::Status);
    error.status = static_cast<std::uint16_t>(status);
    return error;
}

// One GET whose body is read whatever the status; a failure for a transport fault or an
// oversized body.
std::variant<http::CappedBody, PortraitLookupError>
exchange(const enrichment::ProviderClient& client, const std::string& address,
         std::chrono::steady_clock::time_point deadline, const std::stop_token* stop,
         http::BodyWanted body) {
    http::CappedBody answer = client.client->get(address, provider_limits(deadline, stop, body));
    if (answer.status == 0) {
        return failure(answer.timed_out ? PortraitLookupError::Kind::TimedOut
                                        : PortraitLookupError::Kind::Transport);
    }
    if (answer.error == http::BodyReadError::TooLarge) {
        return failure(PortraitLookupError::Kind::TooLarge);
    }
    if (answer.error) {
        return failure(answer.timed_out ? PortraitLookupError::Kind::TimedOut
                                        : PortraitLookupError::Kind::Transport);
    }
    return answer;
}

bool success(long status) {
    return status >= 200 && status <= 299;
}

// What a Last.fm reply says before its content is read: the failure to answer with, that the
// artist is unknown (Last.fm's error 6, an answer and no failure), or that the content is
// there. A reply that does not parse is a status failure when the status says so; an error in
// the body wins over the status, since Last.fm sends both.
enum class ReplyVerdict : std::uint8_t { Content, UnknownArtist };

std::variant<ReplyVerdict, PortraitLookupError> judge_reply(long status, bool parsed,
                                                            std::optional<std::int64_t> error) {
    if (!parsed) {
        return success(status) ? failure(PortraitLookupError::Kind::Unparsable)
                               : status_failure(status);
    }
    if (error == 6) {
        return ReplyVerdict::UnknownArtist;
    }
    if (error) {
        auto refused = failure(PortraitLookupError::Kind::Refused);
        refused.code = *error;
        return refused;
    }
    if (!success(status)) {
        return status_failure(status);
    }
    return ReplyVerdict::Content;
}

// A text cleaned of markup; nothing when nothing is left.
std::optional<std::string> cleaned(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string out = core::lastfm::strip_tags(*text);
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::string lastfm_call_address(std::string_view base,
                                const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out(base);
    out += out.find('?') == std::string::npos ? '?' : '&';
    out += util::form_urlencode(pairs);
    return out;
}

std::variant<std::optional<Biography>, PortraitLookupError>
lastfm_artist_info(const enrichment::ProviderClient& lastfm, std::string_view name,
                   std::chrono::steady_clock::time_point deadline, const std::stop_token* stop) {
    const std::string address = lastfm_call_address(lastfm.base, {{"method", "artist.getinfo"},
                                                                  {"artist", std::string(name)},
                                                                  {"api_key", lastfm.key},
                                                                  {"format", "json"},
                                                                  {"autocorrect", "1"}});
    auto sent = exchange(lastfm, address, deadline, stop, http::BodyWanted::Always);
    if (auto* error = std::get_if<PortraitLookupError>(&sent)) {
        return *error;
    }
    const auto& answer = std::get<http::CappedBody>(sent);
    const auto reply = read_lastfm_artist_info(answer.body);
    const auto verdict =
        judge_reply(answer.status, reply.has_value(), reply ? reply->error : std::nullopt);
    if (const auto* error = std::get_if<PortraitLookupError>(&verdict)) {
        return *error;
    }
    if (std::get<ReplyVerdict>(verdict) == ReplyVerdict::UnknownArtist || !reply->artist) {
        return std::optional<Biography>{};
    }
    return std::optional<Biography>(Biography{cleaned(reply->summary), cleaned(reply->content)});
}

std::variant<std::vector<SimilarEntry>, PortraitLookupError>
lastfm_similar_artists(const enrichment::ProviderClient& lastfm, std::string_view name, int limit,
                       std::chrono::steady_clock::time_point deadline,
                       const std::stop_token* stop) {
    const std::string address =
        lastfm_call_address(lastfm.base, {{"method", "artist.getsimilar"},
                                          {"artist", std::string(name)},
                                          {"api_key", lastfm.key},
                                          {"format", "json"},
                                          {"autocorrect", "1"},
                                          {"limit", std::to_string(limit)}});
    auto sent = exchange(lastfm, address, deadline, stop, http::BodyWanted::Always);
    if (auto* error = std::get_if<PortraitLookupError>(&sent)) {
        return *error;
    }
    const auto& answer = std::get<http::CappedBody>(sent);
    auto reply = read_lastfm_similar(answer.body);
    const auto verdict =
        judge_reply(answer.status, reply.has_value(), reply ? reply->error : std::nullopt);
    if (const auto* error = std::get_if<PortraitLookupError>(&verdict)) {
        return *error;
    }
    if (std::get<ReplyVerdict>(verdict) == ReplyVerdict::UnknownArtist) {
        return std::vector<SimilarEntry>{};
    }
    return reply->artists ? std::move(*reply->artists) : std::vector<SimilarEntry>{};
}

using enrichment::PortraitLookupError;

std::string theaudiodb_search_address(const enrichment::ProviderClient& audiodb,
                                      std::string_view name) {
    std::string out = audiodb.base + "/" + audiodb.key + "/search.php?s=";
    util::append_form_encoded(out, name);
    return out;
}

std::optional<core::theaudiodb::TheAudioDbArtist>
choose_theaudiodb_artist(const std::vector<core::theaudiodb::TheAudioDbArtist>& records,
                         std::string_view name) {
    const std::string key = core::matching::loose_key(name);
    if (key.empty()) {
        return std::nullopt;
    }
    const core::theaudiodb::TheAudioDbArtist* fallback = nullptr;
    for (const auto& record : records) {
        if (!record.strArtist) {
            continue;
        }
        const std::string other = core::matching::loose_key(*record.strArtist);
        if (other == key) {
            return record;
        }
        if (fallback == nullptr && core::matching::extends_with_featuring(key, other)) {
            fallback = &record;
        }
    }
    if (fallback != nullptr) {
        return *fallback;
    }
    return std::nullopt;
}

std::variant<std::optional<core::theaudiodb::TheAudioDbArtist>, PortraitLookupError>
search_theaudiodb_artist(const enrichment::ProviderClient& audiodb, std::string_view name,
                         std::chrono::steady_clock::time_point deadline,
                         const std::stop_token* stop) {
    const http::CappedBody answer =
        audiodb.client->get(theaudiodb_search_address(audiodb, name),
                            provider_limits(deadline, stop, http::BodyWanted::When2xx));
    PortraitLookupError error;
    if (answer.status == 0) {
        error.kind = answer.timed_out ? PortraitLookupError::Kind::TimedOut
                                      : PortraitLookupError::Kind::Transport;
        return error;
    }
    if (answer.status < 200 || answer.status > 299) {
        error.kind = PortraitLookupError::Kind::Status;
        error.status = static_cast<std::uint16_t>(answer.status);
        return error;
    }
    if (answer.error == http::BodyReadError::TooLarge) {
        error.kind = PortraitLookupError::Kind::TooLarge;
        return error;
    }
    if (answer.error) {
        error.kind = answer.timed_out ? PortraitLookupError::Kind::TimedOut
                                      : PortraitLookupError::Kind::Transport;
        return error;
    }
    const auto reply = read_theaudiodb_search(answer.body);
    if (!reply) {
        error.kind = PortraitLookupError::Kind::Unparsable;
        return error;
    }
    if (!reply->artists) {
        return std::optional<core::theaudiodb::TheAudioDbArtist>{};
    }
    return choose_theaudiodb_artist(*reply->artists, name);
}

} // namespace tarnwick::remote::enrichment
