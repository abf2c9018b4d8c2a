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
#include <stdexcept>
#include <string>
#include <vector>

#include "http/encoded_body.hpp"
#include "http/layers.hpp"
#include "http/message.hpp"

namespace tarnwick::http {

// A kept answer's whole text as a piece of other kept answers (the playlist listing inside the
// sync snapshot), with its deflated piece (layers.hpp) made by the first gzip form that holds
// it and kept beside it for as long as the text: an answer holding it is then compressed
// without compressing this text again. Its memory is that of the text's compressed bytes.
class KeptText {
public:
    explicit KeptText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

    const std::shared_ptr<const std::string>& text() const noexcept { return text_; }

    // The piece, made once: callers asking while it is made wait for it rather than each
    // compressing the same text beside it.
    std::shared_ptr<const DeflatedPiece> deflated() const {
        std::lock_guard lock(mutex_);
        if (!deflated_) {
            deflated_ = std::make_shared<const DeflatedPiece>(deflate_piece(*text_));
        }
        return deflated_;
    }
    bool deflated_made() const {
        std::lock_guard lock(mutex_);
        return deflated_ != nullptr;
    }

private:
    std::shared_ptr<const std::string> text_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const DeflatedPiece> deflated_;
};

struct KeptAnswer {
    // One piece of an answer of pieces: its text, and when the text is another kept answer's
    // (`KeptAnswer::as_piece`), where that text's deflated piece is kept.
    struct Piece {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const KeptText> kept;
    };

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
    explicit KeptAnswer(const std::vector<Piece>& parts) {
        pieces.reserve(parts.size());
        for (const auto& part : parts) {
            if (part.kept && part.kept->text() != part.text) {
                throw std::invalid_argument("a kept piece of another text");
            }
            pieces.push_back(part.text);
            size_ += part.text->size();
            has_kept_piece_ = has_kept_piece_ || part.kept != nullptr;
        }
        kept_pieces.reserve(parts.size());
        for (const auto& part : parts) {
            kept_pieces.push_back(part.kept);
        }
    }

    // The whole text, or null for an answer of pieces.
    std::shared_ptr<const std::string> text;
    std::vector<std::shared_ptr<const std::string>> pieces;
    // Beside `pieces` (as many, or none): for each, the kept text it is, or null.
    std::vector<std::shared_ptr<const KeptText>> kept_pieces;

    // The pieces with their kept texts, for another answer made of the same ones.
    std::vector<Piece> parts() const {
        std::vector<Piece> out;
        out.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            out.push_back({pieces[i], i < kept_pieces.size() ? kept_pieces[i] : nullptr});
        }
        return out;
    }

    // This answer's whole text as a piece of others, the same one for every caller (null for
    // an answer of pieces).
    std::shared_ptr<const KeptText> as_piece() const {
        if (!text) {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        if (!as_piece_) {
            as_piece_ = std::make_shared<const KeptText>(text);
        }
        return as_piece_;
    }

    // Whether the answer holds a kept text whose deflated piece its gzip form reuses: its gzip
    // form then costs only the compression of its own pieces, and is chosen over br for a
    // client that accepts both (`kept_coding`).
    bool joins_gzip() const noexcept { return has_kept_piece_; }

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
        // One caller makes each form; others asking for it meanwhile (the devices of an account
        // reading their snapshot after its write) wait for it rather than each compressing the
        // same text beside it.
        std::lock_guard making(coding == Coding::Gzip ? making_gzip_ : making_brotli_);
        if (auto made = form(coding)) {
            return made;
        }
        std::shared_ptr<const std::string> made;
        if (text) {
            made = std::make_shared<const std::string>(compress_all(coding, *text));
        } else if (coding == Coding::Gzip && has_kept_piece_) {
            // Each own piece compressed as it is joined, each kept one's deflated piece reused.
            std::vector<std::shared_ptr<const DeflatedPiece>> deflated(pieces.size());
            std::vector<GzipPart> parts(pieces.size());
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                parts[i].text = *pieces[i];
                if (kept_pieces[i]) {
                    deflated[i] = kept_pieces[i]->deflated();
                    parts[i].deflated = deflated[i].get();
                }
            }
            made = std::make_shared<const std::string>(join_gzip(parts));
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
    bool has_kept_piece_ = false;
    mutable std::mutex mutex_;
    mutable std::mutex making_gzip_;
    mutable std::mutex making_brotli_;
    mutable std::shared_ptr<const std::string> gzip_;
    mutable std::shared_ptr<const std::string> brotli_;
    mutable std::shared_ptr<const KeptText> as_piece_;
};

// The coding the compression layer will pick for a kept answer: none for a text too short to be
// compressed; gzip rather than br for an answer that joins its gzip form from kept pieces when
// the client accepts both (the weights are the client's preference, and every coding it gives a
// weight above zero is acceptable to it; br of the whole would cost the compression of every
// byte again), br when br alone is acceptable.
inline Coding kept_coding(const Request& request, const KeptAnswer& kept) {
    if (kept.size() < 32) {
        return Coding::Identity;
    }
    const auto negotiation = negotiate_encoding(request.headers.get_all("accept-encoding"));
    if (negotiation.coding == Coding::Brotli && negotiation.gzip_acceptable && kept.joins_gzip()) {
        return Coding::Gzip;
    }
    return negotiation.coding;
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

// The answer to a head: the identity text, which sends no body but gives the layer the size it
// decides on, marked with the coding a GET would go out in so that both heads are the same.
inline Response kept_head_response(const KeptAnswer& kept, Coding coding) {
    Response response = kept_identity_response(kept);
    if (coding != Coding::Identity) {
        mark_encoded(response, coding);
    }
    return response;
}

// The answer of a kept text on a worker, its form made when it is not yet.
inline Response kept_response(const Request& request, const KeptAnswer& kept) {
    const auto coding = kept_coding(request, kept);
    if (request.method == "HEAD") {
        return kept_head_response(kept, coding);
    }
    if (coding == Coding::Identity) {
        return kept_identity_response(kept);
    }
    return kept_bytes_response(kept.make_form(coding), coding);
}

// The same on the I/O side: nothing when the form the request asks for is not made yet.
inline std::optional<Response> kept_response_at_once(const Request& request,
                                                     const KeptAnswer& kept) {
    const auto coding = kept_coding(request, kept);
    if (request.method == "HEAD") {
        return kept_head_response(kept, coding);
    }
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
