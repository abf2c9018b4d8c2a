#include "auth/security.hpp"

#include "util/base64url.hpp"
#include "util/text.hpp"

#include "util/os_error.hpp"
#include "util/service_error.hpp"

#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/file_io.hpp"

#include <argon2.h>

#include <arpa/inet.h>
#include <atomic>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace tarnwick::auth {

namespace {

const char* display(SecurityError::Kind kind) {
    switch (kind) {
    case SecurityError::Kind::PasswordHash:
        return "password hashing failed";
    case SecurityError::Kind::PasswordVerify:
        return "password verification failed";
    case SecurityError::Kind::InvalidInstanceKey:
        return "instance key must contain exactly 32 bytes";
    case SecurityError::Kind::InstanceKeyExists:
        return "an instance key already occupies that path";
    case SecurityError::Kind::Random:
        return "system randomness is unavailable";
    case SecurityError::Kind::Encrypt:
        return "secret encryption failed";
    case SecurityError::Kind::Decrypt:
        return "secret decryption failed";
    case SecurityError::Kind::Io:
        return "i/o error";
    }
    return "";
}

const char* variant_name(SecurityError::Kind kind) {
    switch (kind) {
    case SecurityError::Kind::PasswordHash:
        return "PasswordHash";
    case SecurityError::Kind::PasswordVerify:
        return "PasswordVerify";
    case SecurityError::Kind::InvalidInstanceKey:
        return "InvalidInstanceKey";
    case SecurityError::Kind::InstanceKeyExists:
        return "InstanceKeyExists";
    case SecurityError::Kind::Random:
        return "Random";
    case SecurityError::Kind::Encrypt:
        return "Encrypt";
    case SecurityError::Kind::Decrypt:
        return "Decrypt";
    case SecurityError::Kind::Io:
        return "Io";
    }
    return "";
}

// ---- PHC string codec ------------------------------------------------------------------------
//
// The PHC string format: "$" id ["$v=" version] ["$" params] ["$" salt ["$" hash]], with params
// "name=value" joined by ",", salt and hash in standard base64 without padding. libargon2's own
// decoder treats a missing version as 16; stored hashes without "v=" are version 19 here, so the
// codec is ours.

bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_value_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '+' || c == '.' || c == '-';
}

bool is_ident(std::string_view s) {
    if (s.empty() || s.size() > 32) {
        return false;
    }
    for (const char c : s) {
        if (!is_ident_char(c)) {
            return false;
        }
    }
    return true;
}

bool is_value(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) {
        return false;
    }
    for (const char c : s) {
        if (!is_value_char(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint32_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 10) {
        return std::nullopt;
    }
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint64_t value = 0;
    std::from_chars(s.data(), s.data() + s.size(), value);
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

struct PhcString {
    std::string id;
    std::optional<std::uint32_t> version;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> salt;               // the salt field as written
    std::optional<std::vector<std::uint8_t>> hash; // the decoded hash
};

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::optional<PhcString> parse_phc(std::string_view text) {
    if (text.empty() || text.front() != '$') {
        return std::nullopt;
    }
    const auto fields = split(text.substr(1), '$');
    std::size_t i = 0;
    PhcString phc;
    if (!is_ident(fields[i])) {
        return std::nullopt;
    }
    phc.id = std::string(fields[i++]);
    if (i < fields.size() && fields[i].starts_with("v=")) {
        const auto version = parse_decimal(fields[i].substr(2));
        if (!version) {
            return std::nullopt;
        }
        phc.version = version;
        ++i;
    }
    if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
        for (const auto pair : split(fields[i], ',')) {
            const auto eq = pair.find('=');
            if (eq == std::string_view::npos) {
                return std::nullopt;
            }
            const auto name = pair.substr(0, eq);
            const auto value = pair.substr(eq + 1);
            if (!is_ident(name) || !is_value(value, 1, 64)) {
                return std::nullopt;
            }
            for (const auto& [seen, unused] : phc.params) {
                if (seen == name) {
                    return std::nullopt;
                }
            }
            phc.params.emplace_back(std::string(name), std::string(value));
        }
        ++i;
    }
    if (i < fields.size()) {
        if (!is_value(fields[i], 4, 64)) {
            return std::nullopt;
        }
        phc.salt = std::string(fields[i++]);
    }
    if (i < fields.size()) {
        auto hash = util::base64_decode(fields[i]);
        if (!hash || hash->size() < 10 || hash->size() > 64) {
            return std::nullopt;
        }
        phc.hash = std::move(hash);
        ++i;
    }
    if (i != fields.size()) {
        return std::nullopt;
    }
    return phc;
}

constexpr std::uint32_t argon2_m_cost = 19456;
constexpr std::uint32_t argon2_t_cost = 2;
constexpr std::uint32_t cheap_m_cost = 64;
constexpr std::uint32_t cheap_t_cost = 1;
std::atomic<PasswordCost> chosen_password_cost{PasswordCost::Production};
constexpr std::uint32_t argon2_lanes = 1;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;

bool run_argon2(argon2_type type, std::uint32_t version, std::uint32_t m, std::uint32_t t,
                std::uint32_t p, std::string_view password, std::span<const std::uint8_t> salt,
                std::span<std::uint8_t> out) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = t;
    ctx.m_cost = m;
    ctx.lanes = p;
    ctx.threads = p;
    ctx.version = version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&ctx, type) == ARGON2_OK;
}

std::optional<std::uint32_t> param(const PhcString& phc, std::string_view name,
                                   std::uint32_t fallback, bool& bad) {
    for (const auto& [key, value] : phc.params) {
        if (key == name) {
            const auto parsed = parse_decimal(value);
            if (!parsed) {
                bad = true;
            }
            return parsed;
        }
    }
    return fallback;
}

} // namespace

SecurityError::SecurityError(Kind kind) : std::runtime_error(display(kind)), kind_(kind) {}

SecurityError::SecurityError(Kind kind, std::string text)
    : std::runtime_error(std::move(text)), kind_(kind) {}

SecurityError SecurityError::io(std::string text) {
    return SecurityError(Kind::Io, std::move(text));
}

std::string SecurityError::debug() const {
    if (kind_ == Kind::Io) {
        return std::string("Io(") + what() + ")";
    }
    return variant_name(kind_);
}

bool fill_random(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string random_secret() {
    std::array<std::uint8_t, 32> bytes{};
    if (!fill_random(bytes)) {
        throw std::runtime_error("the system CSPRNG must answer");
    }
    auto text = util::base64url_encode(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

std::string random_token(std::string_view prefix) {
    std::string token(prefix);
    token += random_secret();
    return token;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
    // The digest is fetched from the providers once and each thread keeps a context: the one-shot
    // `SHA256()` fetches it again on every call, which cost more than hashing a credential (done
    // on every authenticated request). A thread's context goes with the thread; the digest is
    // held for as long as the process uses the library.
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_MD_CTX* const ctx = context.get();
    Digest digest{};
    unsigned int length = 0;
    if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size()) {
        SHA256(bytes.data(), bytes.size(), digest.data());
    }
    return digest;
}

Digest sha256(std::string_view bytes) {
    return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()));
}

std::string hex_digest(const Digest& digest) {
    return core::ascii::hex_lower(digest);
}

std::string md5_hex(std::initializer_list<std::string_view> parts) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    for (const auto part : parts) {
        ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        throw util::ServiceError::security("MD5 is unavailable");
    }
    return core::ascii::hex_lower(std::span<const std::uint8_t>(digest, length));
}

bool token_hash_matches(std::string_view token, std::span<const std::uint8_t> stored) {
    if (stored.size() != 32) {
        return false;
    }
    const auto digest = sha256(token);
    return constant_time_eq(digest, stored);
}

void wipe(std::string& text) noexcept {
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

void wipe(std::vector<std::uint8_t>& bytes) noexcept {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    bytes.clear();
}

bool constant_time_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return diff == 0;
}

bool constant_time_eq(std::string_view a, std::string_view b) noexcept {
    return constant_time_eq(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

void set_password_cost(PasswordCost cost) noexcept {
    chosen_password_cost.store(cost, std::memory_order_relaxed);
}

PasswordCost password_cost() noexcept {
    return chosen_password_cost.load(std::memory_order_relaxed);
}

std::string hash_password(std::string_view password) {
    if (password.size() < min_password_bytes) {
        throw SecurityError(SecurityError::Kind::PasswordHash);
    }
    std::array<std::uint8_t, salt_bytes> salt{};
    if (!fill_random(salt)) {
        throw SecurityError(SecurityError::Kind::Random);
    }
    const bool cheap = password_cost() == PasswordCost::Cheap;
    const std::uint32_t m = cheap ? cheap_m_cost : argon2_m_cost;
    const std::uint32_t t = cheap ? cheap_t_cost : argon2_t_cost;
    std::array<std::uint8_t, hash_bytes> hash{};
    if (!run_argon2(Argon2_id, ARGON2_VERSION_13, m, t, argon2_lanes, password, salt, hash)) {
        throw SecurityError(SecurityError::Kind::PasswordHash);
    }
    std::string out = "$argon2id$v=19$m=" + std::to_string(m) + ",t=" + std::to_string(t) +
                      ",p=" + std::to_string(argon2_lanes) + "$";
    out += util::base64_encode(salt);
    out += '$';
    out += util::base64_encode(hash);
    OPENSSL_cleanse(hash.data(), hash.size());
    return out;
}

bool verify_password(std::string_view password, std::string_view stored) {
    const auto phc = parse_phc(stored);
    if (!phc) {
        throw SecurityError(SecurityError::Kind::PasswordVerify);
    }
    argon2_type type;
    if (phc->id == "argon2id") {
        type = Argon2_id;
    } else if (phc->id == "argon2i") {
        type = Argon2_i;
    } else if (phc->id == "argon2d") {
        type = Argon2_d;
    } else {
        return false;
    }
    const std::uint32_t version = phc->version.value_or(ARGON2_VERSION_13);
    if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) {
        return false;
    }
    for (const auto& [name, value] : phc->params) {
        if (name != "m" && name != "t" && name != "p") {
            return false;
        }
    }
    bool bad = false;
    const auto m = param(*phc, "m", argon2_m_cost, bad);
    const auto t = param(*phc, "t", argon2_t_cost, bad);
    const auto p = param(*phc, "p", argon2_lanes, bad);
    if (bad || !m || !t || !p) {
        return false;
    }
    if (*p < ARGON2_MIN_LANES || *p > ARGON2_MAX_LANES || *t < ARGON2_MIN_TIME || *m < 8 * *p ||
        *m > ARGON2_MAX_MEMORY) {
        return false;
    }
    if (!phc->salt || !phc->hash) {
        return false;
    }
    const auto salt = util::base64_decode(*phc->salt);
    if (!salt || salt->size() < ARGON2_MIN_SALT_LENGTH) {
        return false;
    }
    std::vector<std::uint8_t> computed(phc->hash->size());
    if (!run_argon2(type, version, *m, *t, *p, password, *salt, computed)) {
        return false;
    }
    const bool equal = constant_time_eq(computed, *phc->hash);
    OPENSSL_cleanse(computed.data(), computed.size());
    return equal;
}

// ---- addresses -------------------------------------------------------------------------------

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > 45) {
        return std::nullopt;
    }
    const std::string copy(text);
    IpAddress address;
    if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
        return address;
    }
    std::array<std::uint8_t, 16> raw{};
    if (::inet_pton(AF_INET6, copy.c_str(), raw.data()) != 1) {
        return std::nullopt;
    }
    static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(raw.data(), mapped.data(), mapped.size()) == 0) {
        std::memcpy(address.bytes.data(), raw.data() + 12, 4);
        return address;
    }
    address.v6 = true;
    address.bytes = raw;
    return address;
}

std::string IpAddress::to_string() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

namespace {

std::string address_key(const IpAddress& address) {
    if (!address.v6) {
        return address.to_string();
    }
    std::string out;
    char group[8];
    for (int i = 0; i < 4; ++i) {
        const unsigned value = (unsigned{address.bytes[2 * i]} << 8) | address.bytes[2 * i + 1];
        const auto end = std::to_chars(group, group + sizeof group, value, 16).ptr;
        out.append(group, end);
        out += i < 3 ? ":" : "::/64";
    }
    return out;
}

// Every comma-separated entry of every forwarded-for line; nothing marks an unreadable entry.
std::vector<std::optional<IpAddress>> forwarded_entries(std::span<const std::string_view> lines) {
    std::vector<std::optional<IpAddress>> entries;
    for (const auto line : lines) {
        for (const auto piece : split(line, ',')) {
            if (!util::is_valid_utf8(piece)) {
                entries.emplace_back();
                continue;
            }
            entries.push_back(IpAddress::parse(util::trim(piece)));
        }
    }
    return entries;
}

bool trusted(const IpAddress& address, std::span<const config::IpNetwork> networks) {
    for (const auto& network : networks) {
        if (network.contains(address.v6, address.bytes)) {
            return true;
        }
    }
    return false;
}

std::optional<IpAddress> from_ingress(std::vector<std::optional<IpAddress>> entries,
                                      std::span<const config::IpNetwork> networks) {
    if (entries.empty()) {
        return std::nullopt;
    }
    static const IpAddress supervisor = *IpAddress::parse("172.30.32.1");
    if (entries.back() && *entries.back() == supervisor) {
        entries.pop_back();
        if (entries.empty()) {
            return std::nullopt;
        }
    }
    if (!entries.back()) {
        return std::nullopt;
    }
    if (networks.empty()) {
        return entries.back();
    }
    for (std::size_t i = entries.size(); i-- > 0;) {
        const auto& entry = *entries[i];
        if (!trusted(entry, networks) || i == 0 || !entries[i - 1]) {
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace

std::string client_address(const ClientAddressInput& input,
                           std::span<const config::IpNetwork> trusted_proxies) {
    if (input.via_ingress) {
        if (const auto found =
                from_ingress(forwarded_entries(input.forwarded_for), trusted_proxies)) {
            return address_key(*found);
        }
    }
    if (!input.peer) {
        return "unknown";
    }
    const IpAddress& peer = *input.peer;
    if (trusted_proxies.empty() || !trusted(peer, trusted_proxies) || input.forwarded_for.empty()) {
        return address_key(peer);
    }
    const auto entries = forwarded_entries(input.forwarded_for);
    IpAddress last = peer;
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (!entries[i]) {
            return address_key(last);
        }
        if (!trusted(*entries[i], trusted_proxies)) {
            return address_key(*entries[i]);
        }
        last = *entries[i];
    }
    return address_key(peer);
}

bool create_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    try {
        core::make_private_dirs(path.parent_path());
        // Written whole and flushed under a temporary name first: a failed write (a full disk)
        // never leaves a short secret file behind to be taken for the real one.
        return core::create_new_durably(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            0600);
    } catch (const core::IoError& error) {
        throw SecurityError::io(error.code() != 0 ? util::os_error_text(error.code())
                                                  : std::string(error.what()));
    }
}

bool create_file_synced(const std::filesystem::path& path, std::string_view bytes) {
    return create_file_synced(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size()));
}

} // namespace tarnwick::auth
