#include "curl_in_process.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tarnwick::e2e {

// Named, not anonymous: the unity build compiles this file together with others of the folder.
namespace curl_command {

// The words of a command line as a shell splits them, when the shell would do nothing more with
// it: plain words and single-quoted parts only. Anything a shell expands, redirects or chains
// (`$`, `*`, `?`, `~`, `&`, `|`, `;`, `<`, `>`, backslashes, double quotes, new lines...) gives
// nothing, and the command goes to a shell.
std::optional<std::vector<std::string>> shell_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '\'') {
            const auto close = command.find('\'', i + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(command.substr(i + 1, close - i - 1));
            i = close;
            in_word = true;
        } else if (c == ' ') {
            if (in_word) {
                words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
        } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                   std::strchr("-_./:=,%+@", c) != nullptr) {
            word += c;
            in_word = true;
        } else {
            return std::nullopt;
        }
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

struct Request {
    std::string url;
    std::optional<std::string> method;
    std::vector<std::string> headers;
    std::optional<std::string> data;
    std::optional<std::string> output;      // -o
    std::optional<std::string> dump_header; // -D
    std::optional<std::string> write_out;   // -w
    std::optional<std::string> cookie_file; // -b <file>
    std::optional<std::string> cookie;      // -b <name=value>
    std::optional<std::string> cookie_jar;  // -c
    std::optional<std::string> range;       // -r
    long timeout_ms = 0;
    bool include = false; // -i
    bool head = false;    // -I
};

// The options the tests give curl, read as curl reads them; nothing for any other.
std::optional<Request> parse(const std::vector<std::string>& words) {
    if (words.empty() || words[0] != "curl") {
        return std::nullopt;
    }
    Request r;
    bool have_url = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const auto value = [&]() -> const std::string* {
            return i + 1 < words.size() ? &words[++i] : nullptr;
        };
        if (w == "-s" || w == "--silent" || w == "-S" || w == "--show-error" || w == "-sS") {
            continue;
        }
        if (w == "-i" || w == "--include") {
            r.include = true;
            continue;
        }
        if (w == "-I" || w == "--head") {
            r.head = true; // and its headers are the output
            r.include = true;
            continue;
        }
        if (w.empty() || w[0] != '-') {
            // One URL, and none that curl would read as a glob pattern.
            if (have_url || w.find_first_of("[]{}") != std::string::npos) {
                return std::nullopt;
            }
            r.url = w;
            have_url = true;
            continue;
        }
        const std::string* v = value();
        if (v == nullptr) {
            return std::nullopt;
        }
        if (w == "-H" || w == "--header") {
            // "Name:" (take a header away) and "Name;" (send it empty) are curl's own.
            const auto colon = v->find(':');
            if (colon == std::string::npos || colon + 1 == v->size() || v->back() == ';') {
                return std::nullopt;
            }
            r.headers.push_back(*v);
        } else if (w == "-d" || w == "--data" || w == "--data-binary" || w == "--data-raw") {
            if (w != "--data-raw" && !v->empty() && (*v)[0] == '@') {
                return std::nullopt; // read from a file
            }
            r.data = r.data ? *r.data + "&" + *v : *v;
        } else if (w == "-X" || w == "--request") {
            r.method = *v;
        } else if (w == "-o" || w == "--output") {
            if (*v == "-") {
                return std::nullopt;
            }
            r.output = *v;
        } else if (w == "-D" || w == "--dump-header") {
            if (*v == "-" || *v == "%") {
                return std::nullopt;
            }
            r.dump_header = *v;
        } else if (w == "-w" || w == "--write-out") {
            r.write_out = *v;
        } else if (w == "-b" || w == "--cookie") {
            (v->find('=') != std::string::npos ? r.cookie : r.cookie_file) = *v;
        } else if (w == "-r" || w == "--range") {
            r.range = *v;
        } else if (w == "-c" || w == "--cookie-jar") {
            r.cookie_jar = *v;
        } else if (w == "-m" || w == "--max-time") {
            char* end = nullptr;
            const double seconds = std::strtod(v->c_str(), &end);
            if (end == v->c_str() || *end != '\0' || seconds <= 0) {
                return std::nullopt;
            }
            r.timeout_ms = static_cast<long>(seconds * 1000);
        } else {
            return std::nullopt;
        }
    }
    if (!have_url) {
        return std::nullopt;
    }
    return r;
}

struct Sinks {
    std::string out;
    std::FILE* body_file = nullptr;
    std::FILE* header_file = nullptr;
    bool include = false;
    bool body_failed = false;
    const std::string* output_path = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sinks = *static_cast<Sinks*>(user);
    const std::size_t n = size * count;
    if (sinks.output_path != nullptr) {
        // The file is made with the first byte of the body.
        if (sinks.body_file == nullptr) {
            sinks.body_file = std::fopen(sinks.output_path->c_str(), "wb");
            if (sinks.body_file == nullptr) {
                sinks.body_failed = true;
                return 0;
            }
        }
        return std::fwrite(data, 1, n, sinks.body_file);
    }
    sinks.out.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sinks = *static_cast<Sinks*>(user);
    const std::size_t n = size * count;
    if (sinks.header_file != nullptr) {
        std::fwrite(data, 1, n, sinks.header_file);
    }
    if (sinks.include) {
        on_body(data, 1, n, user);
    }
    return n;
}

// The -w text: the variables the tests read and the escapes curl knows; nothing for another.
// Without a transfer (`easy` null) it only tells whether the format is one it knows.
std::optional<std::string> written_out(const std::string& format, CURL* easy) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '\\' && i + 1 < format.size()) {
            const char e = format[++i];
            if (e == 'n') {
                out += '\n';
            } else if (e == 't') {
                out += '\t';
            } else if (e == 'r') {
                out += '\r';
            } else if (e == '\\') {
                out += '\\';
            } else {
                return std::nullopt;
            }
        } else if (c == '%') {
            if (format.compare(i, 2, "%%") == 0) {
                out += '%';
                ++i;
                continue;
            }
            const auto close = format.find('}', i);
            if (format.compare(i, 2, "%{") != 0 || close == std::string::npos) {
                return std::nullopt;
            }
            const std::string name = format.substr(i + 2, close - i - 2);
            i = close;
            if (name != "http_code" && name != "response_code" && name != "redirect_url" &&
                name != "content_type") {
                return std::nullopt;
            }
            if (easy == nullptr) {
                continue;
            }
            if (name == "http_code" || name == "response_code") {
                long code = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
                char text[16];
                std::snprintf(text, sizeof text, "%03ld", code);
                out += text;
            } else if (name == "redirect_url" || name == "content_type") {
                char* text = nullptr;
                curl_easy_getinfo(
                    easy, name == "redirect_url" ? CURLINFO_REDIRECT_URL : CURLINFO_CONTENT_TYPE,
                    &text);
                if (text != nullptr) {
                    out += text;
                }
            } else {
                return std::nullopt;
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string tool_user_agent() {
    return std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
}

} // namespace curl_command

std::optional<std::string> curl_in_process(std::string_view command) {
    using namespace curl_command;
    const auto words = shell_words(command);
    if (!words) {
        return std::nullopt;
    }
    const auto request = parse(*words);
    if (!request) {
        return std::nullopt;
    }
    // A -w naming what is not read here goes to the tool before anything is sent.
    if (request->write_out && !written_out(*request->write_out, nullptr)) {
        return std::nullopt;
    }
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) {
        return std::nullopt;
    }
    static const std::string agent = tool_user_agent();
    curl_slist* headers = nullptr;
    for (const auto& header : request->headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
        headers, &curl_slist_free_all);
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!easy) {
        return std::nullopt;
    }
    CURL* e = easy.get();
    Sinks sinks;
    sinks.include = request->include;
    sinks.output_path = request->output ? &*request->output : nullptr;
    if (request->dump_header) {
        sinks.header_file = std::fopen(request->dump_header->c_str(), "wb");
    }
    curl_easy_setopt(e, CURLOPT_URL, request->url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sinks);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &sinks);
    if (headers != nullptr) {
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    }
    if (request->data) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request->data->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request->data->c_str());
    }
    if (request->head) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    }
    if (request->method) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request->method->c_str());
    }
    if (request->cookie_file) {
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, request->cookie_file->c_str());
    }
    if (request->cookie) {
        curl_easy_setopt(e, CURLOPT_COOKIE, request->cookie->c_str());
    }
    if (request->cookie_jar) {
        curl_easy_setopt(e, CURLOPT_COOKIEJAR, request->cookie_jar->c_str());
    }
    if (request->range) {
        curl_easy_setopt(e, CURLOPT_RANGE, request->range->c_str());
    }
    if (request->timeout_ms > 0) {
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, request->timeout_ms);
    }
    const CURLcode done = curl_easy_perform(e);
    if (sinks.body_file != nullptr) {
        std::fclose(sinks.body_file);
    } else if (request->output && done == CURLE_OK) {
        // A transfer with an empty body still leaves its (empty) file, as the tool does.
        if (std::FILE* made = std::fopen(request->output->c_str(), "wb")) {
            std::fclose(made);
        }
    }
    if (sinks.header_file != nullptr) {
        std::fclose(sinks.header_file);
    }
    if (request->write_out) {
        sinks.out += *written_out(*request->write_out, e);
    }
    return std::move(sinks.out);
}

} // namespace tarnwick::e2e
