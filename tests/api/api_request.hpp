#pragma once

// A request as the server's front hands it to the application: the target split into path and
// query, a Host header and a loopback peer. Fixtures add their credentials and body type.

#include <string>

#include "http/message.hpp"

namespace tarnwick::test {

inline http::Request api_request(std::string method, std::string target, std::string body = {}) {
    http::Request request;
    request.method = std::move(method);
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
        request.query = target.substr(question + 1);
    }
    request.target = std::move(target);
    request.body = std::move(body);
    request.headers.set("host", "tw.test");
    request.context.peer_address = "127.0.0.1:5000";
    return request;
}

} // namespace tarnwick::test
