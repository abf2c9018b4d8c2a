#pragma once

// A whole JSON answer kept as its text (catalog/remembered.hpp keeps it while the tables its
// read looked at stand), with its compressed forms made by the first request that asks for each
// (on a worker) and kept beside it: a repeated answer then costs neither its statements nor its
// writing nor its compression, and the I/O side can send a form already made without blocking.
//
//     auto kept = std::static_pointer_cast<const http::KeptAnswer>(catalog::remembered_read(...));
//     return http::kept_response(request, *kept);

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/encoded_body.hpp"
#include "http/layers.hpp"
#include "http/message.hpp"

namespace tarnwick::http {

struct KeptAnswer {
    explicit KeptAnswer(std::string json)
        : text(std::make_shared<const std::string>(std::move(json))), size_(text->size()) {}
    // An answer whose text is `pieces` one after another, each shared with whatever else keeps
    // it (another kept answer's text inside this one): sent as they are, never copied into one
    // text, and `text` stays null.
    explicit KeptAnswer(std::vector<std::shared_ptr<const std::string>> pieces)
        : pieces(std::move(pieces)) {
        for (const auto& piece : this->pieces) {
            size_ += piece->size();
        }
    }

    // The whole text, or null for an answer of pieces.
    std::shared_ptr<const std::string> text;
    std::vector<std::shared_ptr<const std::string>> pieces;

    std::size_t size() const noexcept { return size_; }
    // The whole text appended to `out`, pieces or not.
    void append_to(std::string& out) const {
        if (text) {
            out += *text;
            return;
        }
        for (const auto& piece : pieces) {
            out += *piece;
        }
    }

    // The bytes of `coding`, or null when they are not made yet.
    std::shared_ptr<const std::string> form(Coding coding) const {
        std::lock_guard lock(mutex_);
        return coding == Coding::Gzip ? gzip_ : brotli_;
    }
    std::shared_ptr<const std::string> make_form(Coding coding) const {
        if (auto made = form(coding)) {
            return made;
        }
        std::shared_ptr<const std::string> made;
        if (text) {
            made = std::make_shared<const std::string>(compress_all(coding, *text));
        } else {
            // Joined only for the coder, and let go once the form is made.
            std::string whole;
            whole.reserve(size_);
            append_to(whole);
            made = std::make_shared<const std::string>(compress_all(coding, whole));
        }
        std::lock_guard lock(mutex_);
        auto& slot = coding == Coding::Gzip ? gzip_ : brotli_;
        if (!slot) {
            slot = std::move(made);
        }
        return slot;
    }

private:
    std::size_t size_ = 0;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::string> gzip_;
    mutable std::shared_ptr<const std::string> brotli_;
};

// The coding the compression layer will pick for a kept answer: none for a head, which sends no
// body, or for a text too short to be compressed.
inline Coding kept_coding(const Request& request, const KeptAnswer& kept) {
    if (request.method == "HEAD" || kept.size() < 32) {
        return Coding::Identity;
    }
    return negotiate_encoding(request.headers.get_all("accept-encoding")).coding;
}

// The 200 answer of `bytes` in `coding`, shared rather than copied.
inline Response kept_bytes_response(std::shared_ptr<const std::string> bytes, Coding coding) {
    Response response(200);
    response.headers.set("content-type", "application/json");
    response.shared_body = std::move(bytes);
    if (coding != Coding::Identity) {
        mark_encoded(response, coding);
    }
    return response;
}

// The answer of a kept text in identity, its pieces shared as they are.
inline Response kept_identity_response(const KeptAnswer& kept) {
    if (kept.text) {
        return kept_bytes_response(kept.text, Coding::Identity);
    }
    Response response(200);
    response.headers.set("content-type", "application/json");
    response.shared_pieces = kept.pieces;
    return response;
}

// The answer of a kept text on a worker, its form made when it is not yet.
inline Response kept_response(const Request& request, const KeptAnswer& kept) {
    const auto coding = kept_coding(request, kept);
    if (coding == Coding::Identity) {
        return kept_identity_response(kept);
    }
    return kept_bytes_response(kept.make_form(coding), coding);
}

// The same on the I/O side: nothing when the form the request asks for is not made yet.
inline std::optional<Response> kept_response_at_once(const Request& request,
                                                     const KeptAnswer& kept) {
    const auto coding = kept_coding(request, kept);
    if (coding == Coding::Identity) {
        return kept_identity_response(kept);
    }
    auto bytes = kept.form(coding);
    if (!bytes) {
        return std::nullopt;
    }
    return kept_bytes_response(std::move(bytes), coding);
}

} // namespace tarnwick::http
