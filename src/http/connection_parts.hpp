#pragma once

// The pieces of a connection that its files share (connection.cpp reads the head and ends the
// connection, connection_body.cpp admits and reads the body, connection_answer.cpp runs the route
// and writes the answer, answer_head.cpp writes the head's text): not for use outside this folder.

#include <boost/beast/http/error.hpp>

#include <string_view>

#include "http/io.hpp"

namespace tarnwick::http {

// The refusal of a body past the route's limit, announced so by its length or found so as it is
// read.
inline constexpr std::string_view too_large_text =
    "Failed to buffer the request body: length limit exceeded";

// A parse error of the request (as opposed to the client going away or a time-out).
inline bool malformed(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
           ec != bhttp::error::need_more;
}

// 1xx, 204 and 304 answers carry no length and no body.
inline bool no_body_status(int status) {
    return status < 200 || status == 204 || status == 304;
}

} // namespace tarnwick::http
