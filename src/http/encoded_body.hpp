#pragma once

#include <optional>

#include "http/layers.hpp"
#include "http/message.hpp"

namespace tarnwick::http {

// A body the handler already holds in the coding the request negotiates (a document compressed
// once at start-up, whose bytes inflate to the plain body), or in gzip where the request accepts
// gzip as well as the br it weighs higher: the compression layer sends it as it is, with the
// headers and framing of a body it compressed itself. A head's body, never sent, may be the
// plain one so marked: its head is then the GET's. A body marked `Coding::Identity` is one the
// handler chose to send as it is (a file whose compressed forms are no smaller, or one that
// carries its own content-encoding): the layer adds `vary` but never compresses it.
// `take_encoded_mark` removes the mark and tells its coding.
void mark_encoded(Response& response, Coding coding);
std::optional<Coding> take_encoded_mark(Response& response);

} // namespace tarnwick::http
