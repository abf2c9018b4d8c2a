// The reading of an identity provider's discovery document, which the provider controls.
#include "remote/oidc/oidc_provider.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)tarnwick::remote::oidc::read_document(text);
    } catch (const tarnwick::json::DecodeError&) {
    }
    return 0;
}
