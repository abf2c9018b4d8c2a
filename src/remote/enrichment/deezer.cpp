#include "remote/enrichment/deezer.hpp"

#include <limits>

#include "remote/http/reply_reading.hpp"
#include "util/form_encoding.hpp"
#include "json/reader.hpp"

namespace tarnwick::remote::enrichment {

std::string PortraitLookupError::text() const {
    switch (kind) {
    case Kind::TimedOut:
        return "timed out";
    case Kind::Transport:
        return "transport failure";
    case Kind::Refused:
        return "refused with code " + std::to_string(code);
    case Kind::Status:
        return "answered HTTP " + std::to_string(status);
    case Kind::TooLarge:
        return "answer over the size ceiling";
    case Kind::Unparsable:
        return "answer not understood";
    case Kind::RateLimited:
        return "rate-limited";
    case Kind::Image:
        return image.text();
    case Kind::Store:
        return "portrait could not be stored";
    }
    return "transport failure";
}

namespace {

using enrichment::PortraitLookupError;

// Reading stops at the first fault; the two reply shapes are tried one after the other.
using NotThisShape = http::Unfit;
using http::at_null;
using http::expect;
using http::read_integer;
using http::read_text;

// Walks an object's members; `member` reads the value of a known name and returns false for an
// unknown one, which is then skipped.
template <class Member>
void read_object(json::Reader& reader, int depth, Member&& member) {
    expect(reader.peek_significant() == '{');
    if (!reader.open(depth, '}')) {
        return;
    }
    do {
        expect(reader.peek_significant() == '"');
        const std::string name = reader.read_string();
        reader.read_colon();
        if (!member(name, depth)) {
            reader.skip_value(depth);
        }
    } while (reader.next_in('}'));
}

template <class T, class Read>
void once(std::optional<T>& slot, bool& seen, json::Reader& reader, Read&& read) {
    expect(!seen); // a repeated known key fails the reply
    seen = true;
    if (!at_null(reader)) {
        slot = read();
    }
}

DeezerArtistHit read_hit(json::Reader& reader, int depth) {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    DeezerArtistHit hit;
    bool seen[8] = {};
    read_object(reader, depth, [&](const std::string& key, int) {
        const auto text = [&] { return read_text(reader); };
        const auto integer = [&] { return read_integer(reader); };
        if (key == "id") {
            once(id, seen[0], reader, integer);
        } else if (key == "name") {
            once(name, seen[1], reader, text);
        } else if (key == "picture_small") {
            once(hit.picture_small, seen[2], reader, text);
        } else if (key == "picture_medium") {
            once(hit.picture_medium, seen[3], reader, text);
        } else if (key == "picture_big") {
            once(hit.picture_big, seen[4], reader, text);
        } else if (key == "picture_xl") {
            once(hit.picture_xl, seen[5], reader, text);
        } else if (key == "nb_album") {
            once(hit.nb_album, seen[6], reader, integer);
        } else if (key == "nb_fan") {
            once(hit.nb_fan, seen[7], reader, integer);
        } else {
            return false;
        }
        return true;
    });
    expect(id && *id >= 0 && name);
    hit.id = *id;
    hit.name = std::move(*name);
    return hit;
}

std::optional<std::vector<DeezerArtistHit>> read_page(std::string_view body) {
    try {
        json::Reader reader(body);
        std::optional<std::vector<DeezerArtistHit>> data;
        std::optional<std::string> next;
        bool seen_data = false;
        bool seen_next = false;
        read_object(reader, 0, [&](const std::string& key, int depth) {
            if (key == "data") {
                expect(!seen_data);
                seen_data = true;
                expect(reader.peek_significant() == '[');
                std::vector<DeezerArtistHit> hits;
                int inner = depth;
                if (reader.open(inner, ']')) {
                    do {
                        hits.push_back(read_hit(reader, inner));
                    } while (reader.next_in(']'));
                }
                data = std::move(hits);
            } else if (key == "next") {
                once(next, seen_next, reader, [&] { return read_text(reader); });
            } else {
                return false;
            }
            return true;
        });
        expect(!reader.peek_significant());
        return data;
    } catch (const NotThisShape&) {
        return std::nullopt;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// The error object's code (0 without one), or nothing when the body is not that shape.
std::optional<std::int64_t> read_error_object(std::string_view body) {
    try {
        json::Reader reader(body);
        bool seen_error = false;
        std::optional<std::int64_t> code;
        read_object(reader, 0, [&](const std::string& key, int depth) {
            if (key != "error") {
                return false;
            }
            expect(!seen_error);
            seen_error = true;
            std::optional<std::string> type;
            std::optional<std::string> message;
            bool seen[3] = {};
            read_object(reader, depth, [&](const std::string& inner, int) {
                if (inner == "type") {
                    once(type, seen[0], reader, [&] { return read_text(reader); });
                } else if (inner == "message") {
                    once(message, seen[1], reader, [&] { return read_text(reader); });
                } else if (inner == "code") {
                    once(code, seen[2], reader, [&] { return read_integer(reader); });
                } else {
                    return false;
                }
                return true;
            });
            return true;
        });
        expect(seen_error && !reader.peek_significant());
        return code.value_or(0);
    } catch (const NotThisShape&) {
        return std::nullopt;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

PortraitLookupError lookup_error(PortraitLookupError::Kind kind) {
    PortraitLookupError error;
    error.kind = kind;
    return error;
}

// The name as one query parameter value: unreserved bytes kept, every other one escaped.
std::string query_encoded(std::string_view text) {
    return util::percent_encoded(text);
}

} // namespace

std::variant<std::vector<DeezerArtistHit>, PortraitLookupError>
read_deezer_reply(std::string_view body) {
    if (auto page = read_page(body)) {
        return std::move(*page);
    }
    if (const auto code = read_error_object(body)) {
        auto refused = lookup_error(PortraitLookupError::Kind::Refused);
        refused.code = *code;
        return refused;
    }
    return lookup_error(PortraitLookupError::Kind::Unparsable);
}

std::variant<std::vector<DeezerArtistHit>, PortraitLookupError>
search_deezer_artists(const enrichment::ProviderClient& deezer, std::chrono::nanoseconds timeout,
                      std::string_view name, const std::stop_token* stop) {
    const std::string address = deezer.base + "/search/artist?q=" + query_encoded(name);
    http::ExchangeLimits limits;
    limits.time_limit = std::max(std::chrono::milliseconds(1),
                                 std::chrono::ceil<std::chrono::milliseconds>(timeout));
    limits.cap = core::metadata::provider_body_cap;
    limits.stop = stop;
    limits.body = http::BodyWanted::When2xx;
    const http::CappedBody answer = deezer.client->get(address, limits);
    if (answer.status == 0) {
        return lookup_error(answer.timed_out ? PortraitLookupError::Kind::TimedOut
                                             : PortraitLookupError::Kind::Transport);
    }
    if (answer.status == 429) {
        return lookup_error(PortraitLookupError::Kind::RateLimited);
    }
    if (answer.status < 200 || answer.status > 299) {
        auto status = lookup_error(PortraitLookupError::Kind::Status);
        status.status = static_cast<std::uint16_t>(answer.status);
        return status;
    }
    if (answer.error == http::BodyReadError::TooLarge) {
        return lookup_error(PortraitLookupError::Kind::TooLarge);
    }
    if (answer.error) {
        return lookup_error(answer.timed_out ? PortraitLookupError::Kind::TimedOut
                                             : PortraitLookupError::Kind::Transport);
    }
    return read_deezer_reply(answer.body);
}

std::optional<std::string> best_picture(const DeezerArtistHit& hit) {
    return core::deezer::artist_picture(hit);
}

std::optional<std::string> preview_picture(const DeezerArtistHit& hit) {
    if (hit.picture_big && core::deezer::picture_usable(*hit.picture_big)) {
        return hit.picture_big;
    }
    return best_picture(hit);
}

} // namespace tarnwick::remote::enrichment
