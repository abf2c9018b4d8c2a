#include "subsonic/credential_inputs.hpp"

#include <openssl/crypto.h>

#include "util/text.hpp"

namespace tarnwick::subsonic {

namespace {

constexpr std::string_view probe_client = "Symfonium";
constexpr std::string_view probe_text = "quib";

void wipe(std::string& secret) noexcept {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

bool only_value(const SubsonicParams& params, std::string_view name, std::string_view expected) {
    const auto values = param_values(params, name);
    return values.size() == 1 && values.front() == expected;
}

} // namespace

std::optional<std::string> decode_hex(std::string_view digits) {
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = util::hex_value(digits[i]);
        const int low = util::hex_value(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string decode_password_param(std::string_view value) {
    std::string password;
    if (value.size() > 3 && value.substr(0, 4) == "enc:") {
        auto decoded = decode_hex(value.substr(4));
        if (!decoded) {
            throw SubsonicError::invalid(Messages::invalid_password_encoding);
        }
        password = std::move(*decoded);
    } else {
        password = std::string(value);
    }
    if (!util::is_valid_utf8(password)) {
        wipe(password);
        throw SubsonicError::invalid(Messages::invalid_password_encoding);
    }
    return password;
}

SubsonicPrincipal credential_to_principal(VerifiedSubsonicCredential credential) {
    SubsonicPrincipal principal{std::move(credential.username), credential.account_id,
                                credential.role};
    wipe(credential.password);
    wipe(credential.password_hash);
    return principal;
}

bool is_client_probe(std::string_view method_name, std::string_view http_method,
                     const SubsonicParams& params) {
    if (method_name != "ping" || http_method != "GET") {
        return false;
    }
    if (!only_value(params, "c", probe_client) || !only_value(params, "u", probe_text) ||
        !only_value(params, "p", probe_text)) {
        return false;
    }
    return !param_first(params, "apiKey") && !param_first(params, "t") && !param_first(params, "s");
}

} // namespace tarnwick::subsonic
