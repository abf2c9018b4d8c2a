#include "http/router.hpp"

#include <map>
#include <stdexcept>

namespace tarnwick::http {

// One registered path pattern: its parameter names (in order) and its method table.
struct Router::Path {
    std::string pattern;
    std::vector<std::string> param_names;
    std::vector<Endpoint> methods; // registration order
};

struct Router::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    Path* path = nullptr; // set when a pattern ends here
};

namespace {

// Splits "/a/b/" into {"a", "b", ""}; nothing when the path does not start with '/'.
bool split_path(std::string_view path, std::vector<std::string_view>& segments) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return true;
}

bool is_param(std::string_view segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

} // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(std::string_view method, std::string_view pattern, Handler handler,
                 RouteOptions options) {
    std::vector<std::string_view> segments;
    if (!split_path(pattern, segments)) {
        throw std::logic_error("route pattern must start with '/': " + std::string(pattern));
    }
    Node* node = root_.get();
    std::vector<std::string> names;
    for (const auto segment : segments) {
        if (is_param(segment)) {
            names.emplace_back(segment.substr(1, segment.size() - 2));
            if (!node->param) {
                node->param = std::make_unique<Node>();
            }
            node = node->param.get();
        } else {
            auto it = node->literals.find(segment);
            if (it == node->literals.end()) {
                it = node->literals.emplace(std::string(segment), std::make_unique<Node>()).first;
            }
            node = it->second.get();
        }
    }
    if (!node->path) {
        paths_.push_back(std::make_unique<Path>());
        node->path = paths_.back().get();
        node->path->pattern = std::string(pattern);
        node->path->param_names = std::move(names);
    } else if (node->path->pattern != pattern) {
        throw std::logic_error("route pattern conflicts with " + node->path->pattern + ": " +
                               std::string(pattern));
    }
    for (const auto& endpoint : node->path->methods) {
        if (endpoint.method == method) {
            throw std::logic_error("route registered twice: " + std::string(method) + " " +
                                   std::string(pattern));
        }
    }
    node->path->methods.push_back(Endpoint{std::string(method), std::string(pattern),
                                           std::move(handler), std::move(options)});
}

void Router::merge(Router&& other) {
    for (auto& path : other.paths_) {
        for (auto& endpoint : path->methods) {
            add(endpoint.method, endpoint.pattern, std::move(endpoint.handler),
                std::move(endpoint.options));
        }
    }
    other = Router();
}

namespace {

// Depth-first: the literal child first, then the parameter child; a parameter never matches an
// empty segment. Returns the node whose pattern consumes every segment.
template <class NodeT>
const NodeT* find(const NodeT* node, const std::vector<std::string_view>& segments,
                  std::size_t index, std::vector<std::string_view>& values) {
    if (index == segments.size()) {
        return node->path ? node : nullptr;
    }
    const auto segment = segments[index];
    if (auto it = node->literals.find(segment); it != node->literals.end()) {
        if (const auto* found = find(it->second.get(), segments, index + 1, values)) {
            return found;
        }
    }
    if (node->param && !segment.empty()) {
        values.push_back(segment);
        if (const auto* found = find(node->param.get(), segments, index + 1, values)) {
            return found;
        }
        values.pop_back();
    }
    return nullptr;
}

} // namespace

RouteMatch Router::match(std::string_view method, std::string_view path) const {
    RouteMatch result;
    std::vector<std::string_view> segments;
    if (!split_path(path, segments)) {
        return result;
    }
    std::vector<std::string_view> values;
    const Node* node = find(root_.get(), segments, 0, values);
    if (!node) {
        return result;
    }
    const Path& matched = *node->path;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto decoded = percent_decode(values[i]);
        if (!decoded) {
            // A segment that does not decode names nothing this table serves.
            return result;
        }
        result.params.emplace_back(matched.param_names[i], std::move(*decoded));
    }
    const bool head = method == "HEAD";
    for (const auto& endpoint : matched.methods) {
        if (endpoint.method == method || (head && endpoint.method == "GET")) {
            result.outcome = RouteMatch::Outcome::Found;
            result.endpoint = &endpoint;
            result.head = head;
            return result;
        }
    }
    result.outcome = RouteMatch::Outcome::MethodNotAllowed;
    result.path_endpoint = &matched.methods.front();
    for (const auto& endpoint : matched.methods) {
        if (!result.allow.empty()) {
            result.allow += ',';
        }
        result.allow += endpoint.method;
        if (endpoint.method == "GET") {
            result.allow += ",HEAD";
        }
    }
    result.params.clear();
    return result;
}

std::vector<const Endpoint*> Router::endpoints() const {
    std::vector<const Endpoint*> out;
    for (const auto& path : paths_) {
        for (const auto& endpoint : path->methods) {
            out.push_back(&endpoint);
        }
    }
    return out;
}

std::size_t Router::path_count() const {
    return paths_.size();
}

} // namespace tarnwick::http
