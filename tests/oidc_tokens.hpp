#pragma once

// Keys and signatures made here with libcrypto, for tests of the identity provider's ID tokens:
// RSA, P-256 and Ed25519 key pairs with their public JWKs, and JWS signatures over any input.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64url.hpp"

namespace tarnwick::test {

inline std::string b64(std::string_view bytes) {
    return util::base64url_encode(bytes);
}
inline std::string b64(const std::vector<unsigned char>& bytes) {
    return util::base64url_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

struct KeyPair {
    std::shared_ptr<EVP_PKEY> key;
    std::string jwk; // the public JWK as JSON
};

inline std::vector<unsigned char> bn_bytes(EVP_PKEY* key, const char* name, std::size_t width = 0) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::vector<unsigned char> out(width ? width : static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
}

inline KeyPair rsa(int bits, const std::string& kid) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    KeyPair pair{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), ""};
    pair.jwk = R"({"kty":"RSA","kid":")" + kid + R"(","use":"sig","n":")" +
               b64(bn_bytes(key, OSSL_PKEY_PARAM_RSA_N)) + R"(","e":")" +
               b64(bn_bytes(key, OSSL_PKEY_PARAM_RSA_E)) + "\"}";
    return pair;
}

inline KeyPair p256(const std::string& kid) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    KeyPair pair{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), ""};
    pair.jwk = R"({"kty":"EC","crv":"P-256","kid":")" + kid + R"(","x":")" +
               b64(bn_bytes(key, OSSL_PKEY_PARAM_EC_PUB_X, 32)) + R"(","y":")" +
               b64(bn_bytes(key, OSSL_PKEY_PARAM_EC_PUB_Y, 32)) + "\"}";
    return pair;
}

inline KeyPair ed25519(const std::string& kid) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    KeyPair pair{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), ""};
    std::vector<unsigned char> raw(32);
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
    pair.jwk = R"({"kty":"OKP","crv":"Ed25519","kid":")" + kid + R"(","x":")" + b64(raw) + "\"}";
    return pair;
}

inline std::vector<unsigned char> sign(EVP_PKEY* key, const EVP_MD* md, bool pss,
                                       std::string_view input) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx, &pctx, md, nullptr, key);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
    }
    std::size_t length = 0;
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::vector<unsigned char> out(length);
    EVP_DigestSign(ctx, out.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    out.resize(length);
    EVP_MD_CTX_free(ctx);
    return out;
}

// DER ECDSA to the JWS form R||S.
inline std::vector<unsigned char> raw_rs(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    std::vector<unsigned char> out(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
}

} // namespace tarnwick::test
