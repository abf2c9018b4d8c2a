#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/maloja.hpp"
#include "util/text.hpp"
#include "json/reader.hpp"

#include <algorithm>

// The readers of what scrobbling destinations answer: Last.fm's token, session and scrobble
// replies and Maloja's refusal. They sit on the JSON reader and the text helpers alone, so the fuzz
// targets build them without the rest of the server.

namespace tarnwick::remote::scrobbling {

namespace {

// A reply that is not the expected JSON.
struct Undecodable {};

// ---- reading replies: one object, its named members checked, the others skipped ----

bool null_here(json::Reader& reader) {
    const auto c = reader.peek_significant();
    if (c && *c == 'n') {
        reader.read_literal("null");
        return true;
    }
    return false;
}

std::string string_here(json::Reader& reader) {
    const auto c = reader.peek_significant();
    if (!c || *c != '"') {
        throw Undecodable{};
    }
    return reader.read_string();
}

// Calls `member(name)` for each member of the object at the cursor; the callback reads the
// value. A name given twice among `named` is undecodable.
template <class Member>
void read_object(json::Reader& reader, int& depth, std::initializer_list<std::string_view> named,
                 Member&& member) {
    const auto c = reader.peek_significant();
    if (!c || *c != '{') {
        throw Undecodable{};
    }
    std::vector<std::string_view> seen;
    if (reader.open(depth, '}')) {
        do {
            const std::string name = string_here(reader);
            reader.read_colon();
            const auto known = std::find(named.begin(), named.end(), name);
            if (known != named.end()) {
                if (std::find(seen.begin(), seen.end(), *known) != seen.end()) {
                    throw Undecodable{};
                }
                seen.push_back(*known);
                member(*known);
            } else {
                reader.skip_value(depth);
            }
        } while (reader.next_in('}'));
    }
    --depth;
}

// The whole text is one object (white space around it allowed) read by `body`.
template <class Body>
bool read_whole(std::string_view text, Body&& body) {
    try {
        json::Reader reader(text);
        int depth = 0;
        body(reader, depth);
        return !reader.peek_significant();
    } catch (const Undecodable&) {
        return false;
    } catch (const json::DecodeError&) {
        return false;
    }
}

// A count: a non-negative integer number, or a text of digits with an optional leading "+".
std::optional<std::uint64_t> count_here(json::Reader& reader, int depth) {
    const auto c = reader.peek_significant();
    if (c && *c == '"') {
        const std::string text = reader.read_string();
        std::string_view digits = text;
        if (digits.starts_with('+')) {
            digits.remove_prefix(1);
        }
        return util::decimal_u64(digits);
    }
    if (c && (*c == '-' || (*c >= '0' && *c <= '9'))) {
        const json::NumberText number = reader.read_number();
        if (!number.integer) {
            return std::nullopt;
        }
        return util::decimal_u64(number.text);
    }
    reader.skip_value(depth);
    return std::nullopt;
}

} // namespace

std::optional<TokenReply> read_token_reply(std::string_view text) {
    TokenReply reply;
    const bool ok = read_whole(text, [&](json::Reader& reader, int& depth) {
        read_object(reader, depth, {"token"}, [&](std::string_view) {
            if (!null_here(reader)) {
                reply.token = string_here(reader);
            }
        });
    });
    return ok ? std::optional(reply) : std::nullopt;
}

std::optional<SessionReply> read_session_reply(std::string_view text) {
    SessionReply reply;
    const bool ok = read_whole(text, [&](json::Reader& reader, int& depth) {
        read_object(reader, depth, {"session"}, [&](std::string_view) {
            if (null_here(reader)) {
                return;
            }
            bool has_key = false;
            read_object(reader, depth, {"key"}, [&](std::string_view) {
                if (null_here(reader)) {
                    throw Undecodable{}; // the key is required
                }
                reply.key = string_here(reader);
                has_key = true;
            });
            if (!has_key) {
                throw Undecodable{};
            }
        });
    });
    return ok ? std::optional(std::move(reply)) : std::nullopt;
}

std::optional<ScrobbleReply> read_scrobble_reply(std::string_view text) {
    ScrobbleReply reply;
    const bool ok = read_whole(text, [&](json::Reader& reader, int& depth) {
        read_object(reader, depth, {"error", "scrobbles"}, [&](std::string_view name) {
            if (null_here(reader)) {
                return;
            }
            if (name == "error") {
                const auto c = reader.peek_significant();
                if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) {
                    throw Undecodable{};
                }
                const json::NumberText number = reader.read_number();
                const auto value = number.integer ? util::decimal_u64(number.text) : std::nullopt;
                if (!value || *value > 65535) {
                    throw Undecodable{};
                }
                reply.error = static_cast<std::uint32_t>(*value);
                return;
            }
            read_object(reader, depth, {"@attr"}, [&](std::string_view) {
                if (null_here(reader)) {
                    return;
                }
                read_object(reader, depth, {"accepted", "ignored"}, [&](std::string_view count) {
                    (count == "accepted" ? reply.accepted : reply.ignored) =
                        count_here(reader, depth);
                });
            });
        });
    });
    return ok ? std::optional(reply) : std::nullopt;
}

bool reply_refuses(std::string_view reply) {
    // Only a well-formed object counts; a repeated `status` or anything after it is no refusal.
    try {
        json::Reader reader(reply);
        const auto c = reader.peek_significant();
        if (!c || *c != '{') {
            return false;
        }
        int depth = 0;
        std::optional<std::string> status;
        bool seen = false;
        if (reader.open(depth, '}')) {
            do {
                const auto q = reader.peek_significant();
                if (!q || *q != '"') {
                    return false;
                }
                const std::string name = reader.read_string();
                reader.read_colon();
                if (name != "status") {
                    reader.skip_value(depth);
                    continue;
                }
                if (seen) {
                    return false;
                }
                seen = true;
                const auto v = reader.peek_significant();
                if (v && *v == '"') {
                    status = reader.read_string();
                } else {
                    reader.skip_value(depth);
                }
            } while (reader.next_in('}'));
        }
        return !reader.peek_significant() && status == "failure";
    } catch (const json::DecodeError&) {
        return false;
    }
}

} // namespace tarnwick::remote::scrobbling
