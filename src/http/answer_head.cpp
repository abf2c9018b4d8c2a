// The text of an answer's head and the framing of a chunked body, written in one pass.

#include "http/connection_parts.hpp"
#include "http/io.hpp"
#include "util/reason_phrase.hpp"

#include <charconv>

namespace tarnwick::http {

namespace {

void append_status_line(std::string& text, int status) {
    text += "HTTP/1.1 ";
    text += std::to_string(status);
    text += ' ';
    text += util::reason_phrase(status);
    text += "\r\n";
}

void append_header(std::string& text, std::string_view name, std::string_view value) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
}

} // namespace

std::string status_and_headers(const Response& response, bool keep) {
    std::string text;
    text.reserve(256);
    append_status_line(text, response.status);
    for (const auto& entry : response.headers.entries()) {
        append_header(text, entry.name, entry.value);
    }
    if (!keep) {
        text += "connection: close\r\n";
    }
    return text;
}

std::string file_head(const Response& response, bool keep, std::uint64_t length) {
    // The length is the body's own; a handler that placed the header keeps its place in the
    // head (media answers list their headers in a fixed order). Written in one pass: a range
    // request's whole cost is a few microseconds, and copying the headers first was a tenth.
    const bool body = !no_body_status(response.status);
    std::string text;
    text.reserve(320);
    append_status_line(text, response.status);
    bool written = false;
    for (const auto& entry : response.headers.entries()) {
        if (entry.name == "transfer-encoding") {
            continue;
        }
        if (entry.name == "content-length") {
            if (!written && body) {
                written = true;
                append_header(text, entry.name, std::to_string(length));
            }
            continue;
        }
        append_header(text, entry.name, entry.value);
    }
    if (!keep) {
        text += "connection: close\r\n";
    }
    if (!written && body) {
        append_header(text, "content-length", std::to_string(length));
    }
    text += "\r\n";
    return text;
}

std::string chunk_size_line(std::size_t size) {
    char buffer[20];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, size, 16).ptr;
    std::string line(buffer, end);
    line += "\r\n";
    return line;
}

std::vector<net::const_buffer> chunked_write(const std::string& head, std::string_view piece,
                                             std::string& size_line, bool last) {
    std::vector<net::const_buffer> buffers;
    if (!head.empty()) {
        buffers.push_back(net::buffer(head));
    }
    if (!piece.empty()) {
        size_line = chunk_size_line(piece.size());
        buffers.push_back(net::buffer(size_line));
        buffers.push_back(net::buffer(piece.data(), piece.size()));
        buffers.push_back(net::buffer(chunk_end.data(), chunk_end.size()));
    }
    if (last) {
        buffers.push_back(net::buffer(last_chunk.data(), last_chunk.size()));
    }
    return buffers;
}

} // namespace tarnwick::http
