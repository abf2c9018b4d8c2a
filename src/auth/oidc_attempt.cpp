#include "auth/oidc_attempt.hpp"

#include <cstring>

#include "util/base64url.hpp"
#include "util/form_encoding.hpp"
#include "util/logging.hpp"
#include "json/fit.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnwick::auth {

namespace {

constexpr std::string_view log_target = "tarnwick_server::auth::oidc";

using json::Kind;
using json::Member;
using json::RecordDecl;

constexpr Member attempt_members[] = {
    json::member("purpose", Kind::Json),        json::member("state", Kind::String),
    json::member("nonce", Kind::String),        json::member("verifier", Kind::String),
    json::member("binding_hash", Kind::String), json::member("device_name", Kind::String),
    json::member("return_to", Kind::String),    json::member("expires_at", Kind::I64),
};
constexpr RecordDecl attempt_decl{"Attempt", attempt_members};

constexpr Member session_members[] = {
    json::member("session_id", Kind::Uuid),
    json::member("user_id", Kind::Uuid),
};
constexpr RecordDecl session_decl{"Session", session_members};

constexpr Member invitation_members[] = {
    json::member("token_hash", Kind::String),
};
constexpr RecordDecl invitation_decl{"Invitation", invitation_members};

// Any refusal of the purpose reader; the caller turns it into "no attempt".
struct Unreadable {};

std::string read_object_key(json::Reader& reader) {
    const auto key = reader.peek_significant();
    if (!key || *key != '"') {
        throw Unreadable{};
    }
    std::string name = reader.read_string();
    reader.read_colon();
    return name;
}

LinkTarget read_link_target(json::Reader& reader, int depth) {
    const auto c = reader.peek_significant();
    if (!c || *c != '{' || !reader.open(depth, '}')) {
        throw Unreadable{}; // a bare string, another value or an empty object
    }
    const std::string name = read_object_key(reader);
    LinkTarget target;
    if (name == "session") {
        auto values = json::fit_record(reader, session_decl, depth);
        target.kind = LinkTarget::Kind::Session;
        target.session_id = values[0].uuid;
        target.user_id = values[1].uuid;
    } else if (name == "invitation") {
        auto values = json::fit_record(reader, invitation_decl, depth);
        target.kind = LinkTarget::Kind::Invitation;
        target.token_hash = std::move(values[0].text);
    } else {
        throw Unreadable{};
    }
    if (reader.next_in('}')) {
        throw Unreadable{}; // one member only
    }
    return target;
}

AttemptPurpose read_purpose(std::string_view text) {
    json::Reader reader(text);
    const auto c = reader.peek_significant();
    AttemptPurpose purpose;
    if (c && *c == '"') {
        const std::string name = reader.read_string();
        if (name == "sign_in") {
            purpose.kind = AttemptPurpose::Kind::SignIn;
        } else if (name == "setup") {
            purpose.kind = AttemptPurpose::Kind::Setup;
        } else {
            throw Unreadable{}; // "link" needs its target
        }
    } else if (c && *c == '{') {
        int depth = 0;
        if (!reader.open(depth, '}')) {
            throw Unreadable{};
        }
        const std::string name = read_object_key(reader);
        if (name == "sign_in" || name == "setup") {
            const auto value = reader.peek_significant();
            if (!value || *value != 'n') {
                throw Unreadable{};
            }
            reader.read_literal("null");
            purpose.kind =
                name == "sign_in" ? AttemptPurpose::Kind::SignIn : AttemptPurpose::Kind::Setup;
        } else if (name == "link") {
            purpose.kind = AttemptPurpose::Kind::Link;
            purpose.link = read_link_target(reader, depth);
        } else {
            throw Unreadable{};
        }
        if (reader.next_in('}')) {
            throw Unreadable{};
        }
    } else {
        throw Unreadable{};
    }
    json::expect_end(reader);
    return purpose;
}

void write_purpose(std::string& out, const AttemptPurpose& purpose) {
    switch (purpose.kind) {
    case AttemptPurpose::Kind::SignIn:
        out += "\"sign_in\"";
        return;
    case AttemptPurpose::Kind::Setup:
        out += "\"setup\"";
        return;
    case AttemptPurpose::Kind::Link:
        break;
    }
    const LinkTarget target = purpose.link.value_or(LinkTarget{});
    if (target.kind == LinkTarget::Kind::Session) {
        out += "{\"link\":{\"session\":{\"session_id\":";
        json::write_string(out, target.session_id.to_string());
        out += ",\"user_id\":";
        json::write_string(out, target.user_id.to_string());
        out += "}}}";
    } else {
        out += "{\"link\":{\"invitation\":{\"token_hash\":";
        json::write_string(out, target.token_hash);
        out += "}}}";
    }
}

} // namespace

std::string attempt_json(const Attempt& attempt) {
    std::string out = "{\"purpose\":";
    write_purpose(out, attempt.purpose);
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"state", &attempt.state},
        {"nonce", &attempt.nonce},
        {"verifier", &attempt.verifier},
        {"binding_hash", &attempt.binding_hash},
        {"device_name", &attempt.device_name},
        {"return_to", &attempt.return_to},
    };
    for (const auto& [name, value] : texts) {
        out += ",\"";
        out += name;
        out += "\":";
        json::write_string(out, *value);
    }
    out += ",\"expires_at\":";
    json::write_i64(out, attempt.expires_at);
    out += '}';
    return out;
}

std::optional<Attempt> parse_attempt_json(std::string_view json) {
    try {
        auto values = json::fit_body(attempt_decl, json);
        Attempt attempt;
        attempt.purpose = read_purpose(values[0].text);
        attempt.state = std::move(values[1].text);
        attempt.nonce = std::move(values[2].text);
        attempt.verifier = std::move(values[3].text);
        attempt.binding_hash = std::move(values[4].text);
        attempt.device_name = std::move(values[5].text);
        attempt.return_to = std::move(values[6].text);
        attempt.expires_at = values[7].integer;
        return attempt;
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::string seal_attempt(const Attempt& attempt, const InstanceKey& key) {
    std::string plaintext(attempt_label);
    plaintext += attempt_json(attempt);
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size());
    const auto sealed = seal_secret(key, bytes);
    std::vector<std::uint8_t> framed(sealed.nonce.begin(), sealed.nonce.end());
    framed.insert(framed.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
    return util::base64url_encode(framed);
}

std::optional<Attempt> read_attempt(std::string_view flow, const InstanceKey& key,
                                    std::int64_t now) {
    if (flow.size() > max_flow_chars) {
        return std::nullopt;
    }
    const auto decoded = util::base64url_decode(flow);
    if (!decoded || decoded->size() < 13) {
        return std::nullopt;
    }
    const auto all = std::span<const std::uint8_t>(*decoded);
    std::vector<std::uint8_t> plaintext;
    try {
        plaintext = open_secret(key, all.first(12), all.subspan(12));
    } catch (const SecurityError&) {
        return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    if (!text.starts_with(attempt_label)) {
        return std::nullopt;
    }
    auto attempt = parse_attempt_json(text.substr(attempt_label.size()));
    if (!attempt || !(now < attempt->expires_at)) {
        return std::nullopt;
    }
    return attempt;
}

std::string digest_text(std::string_view text) {
    const auto digest = sha256(text);
    return util::base64url_encode(std::span<const std::uint8_t>(digest));
}

bool binding_matches(const Attempt& attempt, std::string_view binding) {
    return constant_time_eq(digest_text(binding), attempt.binding_hash);
}

std::string authorization_url(const config::OidcSettings& settings, const config::Url& endpoint,
                              std::string_view state, std::string_view nonce,
                              std::string_view code_challenge) {
    std::string scope;
    for (const auto& item : settings.scopes) {
        if (!scope.empty()) {
            scope += ' ';
        }
        scope += item;
    }
    const std::string pairs = util::form_urlencode({
        {"response_type", "code"},
        {"client_id", settings.client_id},
        {"redirect_uri", settings.redirect_url},
        {"scope", scope},
        {"state", std::string(state)},
        {"nonce", std::string(nonce)},
        {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", std::string(code_challenge_method)},
    });
    config::Url address = endpoint;
    if (address.query && !address.query->empty()) {
        *address.query += '&';
        *address.query += pairs;
    } else {
        address.query = pairs;
    }
    return address.serialize();
}

std::string join_return_path(std::string_view public_url,
                             std::optional<std::string_view> return_to) {
    config::Url base;
    try {
        base = config::parse_url(public_url);
    } catch (const config::UrlError&) {
        return std::string(public_url);
    }
    std::string fallback;
    try {
        fallback = config::parse_url("/", base).serialize();
    } catch (const config::UrlError&) {
        fallback = std::string(public_url);
    }
    if (!return_to || return_to->empty() || return_to->front() != '/') {
        return fallback;
    }
    // Controls: C0, DEL and C1 (the latter as their two-byte UTF-8 forms).
    for (std::size_t i = 0; i < return_to->size(); ++i) {
        const auto byte = static_cast<unsigned char>((*return_to)[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return fallback;
        }
        if (byte == 0xC2 && i + 1 < return_to->size()) {
            const auto next = static_cast<unsigned char>((*return_to)[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return fallback;
            }
        }
    }
    config::Url resolved;
    try {
        resolved = config::parse_url(*return_to, base);
    } catch (const config::UrlError&) {
        return fallback;
    }
    if (resolved.scheme != base.scheme || resolved.host != base.host ||
        resolved.port_or_default() != base.port_or_default() ||
        resolved.host_kind == config::Url::HostKind::None) {
        return fallback;
    }
    std::string text = resolved.serialize();
    if (text.size() > 2048) {
        return fallback;
    }
    return text;
}

std::size_t SpentStates::DigestHash::operator()(const Digest& digest) const noexcept {
    std::size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value); // already uniformly spread
    return value;
}

SpentStates::Outcome SpentStates::spend(std::string_view state, std::int64_t expires_at,
                                        std::int64_t now) {
    const auto digest = sha256(state);
    std::unique_lock lock(mutex_);
    if (entries_.contains(digest)) {
        lock.unlock();
        util::log_debug(log_target, "an OIDC attempt was presented twice");
        return Outcome::Replayed;
    }
    if (entries_.size() >= capacity) {
        std::erase_if(entries_, [now](const auto& entry) { return entry.second <= now; });
        if (entries_.size() >= capacity) {
            lock.unlock();
            util::log_warn(log_target, "the set of spent OIDC states is full; refusing new "
                                       "sign-ins until entries expire");
            return Outcome::Full;
        }
    }
    entries_.emplace(digest, expires_at);
    return Outcome::Recorded;
}

std::size_t SpentStates::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

SpentStates::Outcome spend_state(SpentStates& states, const Attempt& attempt, std::int64_t now) {
    return states.spend(attempt.state, attempt.expires_at, now);
}

ProviderAnswer token_error(const ProviderError& error) {
    switch (error.kind()) {
    case ProviderError::Kind::Unavailable:
        util::log_warn(log_target, "the OIDC provider is unavailable",
                       {{"reason", error.reason()}});
        return ProviderAnswer::Unavailable;
    case ProviderError::Kind::CodeRefused:
    case ProviderError::Kind::Failed:
        break;
    }
    util::log_warn(log_target, "an OIDC sign-in failed", {{"reason", error.reason()}});
    return ProviderAnswer::Failed;
}

} // namespace tarnwick::auth
