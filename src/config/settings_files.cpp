#include "config/settings_files.hpp"

#include "util/os_error.hpp"
#include "util/text.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <unicode/uchar.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tarnwick::config {
namespace {

bool is_space(char32_t c) {
    return util::is_white_space(c);
}

// Unicode letters and digits (alphabetic or numeric), which a substituted name may hold.
bool is_alnum(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    const auto uc = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto type = u_charType(uc);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

SettingsError malformed(std::string_view text, std::size_t position) {
    SettingsError error(SettingsError::Kind::Malformed,
                        "Error parsing line: '" + std::string(text) +
                            "', error at line index: " + std::to_string(position));
    error.position = position;
    return error;
}

// The states of the scanner that decides whether a physical line ends a logical line.
enum class Scan {
    Complete,
    Escape,
    StrongOpen,
    StrongOpenEscape,
    WeakOpen,
    WeakOpenEscape,
    Space,
    Comment
};

// Runs the scanner over one physical line; `cut` receives the byte position of a comment's "#".
Scan scan_line(Scan state, std::string_view line, std::size_t& cut) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t at = pos;
        const char32_t c = util::next_char(line, pos);
        switch (state) {
        case Scan::Space:
            if (c == '#') {
                cut = at;
                return Scan::Comment;
            }
            state = c == '\\'   ? Scan::Escape
                    : c == '"'  ? Scan::WeakOpen
                    : c == '\'' ? Scan::StrongOpen
                                : Scan::Complete;
            break;
        case Scan::Escape:
            state = Scan::Complete;
            break;
        case Scan::Complete:
            if (is_space(c) && c != '\n' && c != '\r') {
                state = Scan::Space;
            } else {
                state = c == '\\'   ? Scan::Escape
                        : c == '"'  ? Scan::WeakOpen
                        : c == '\'' ? Scan::StrongOpen
                                    : Scan::Complete;
            }
            break;
        case Scan::WeakOpen:
            state = c == '\\' ? Scan::WeakOpenEscape : c == '"' ? Scan::Complete : Scan::WeakOpen;
            break;
        case Scan::WeakOpenEscape:
            state = Scan::WeakOpen;
            break;
        case Scan::StrongOpen:
            state = c == '\\'   ? Scan::StrongOpenEscape
                    : c == '\'' ? Scan::Complete
                                : Scan::StrongOpen;
            break;
        case Scan::StrongOpenEscape:
            state = Scan::StrongOpen;
            break;
        case Scan::Comment:
            return state;
        }
    }
    return state;
}

struct LogicalLine {
    std::string text;
    std::size_t line_number = 0; // of its first physical line, 1-based
};

// Splits the content into logical lines; throws for invalid UTF-8 and an unclosed quote at the end.
std::vector<LogicalLine> logical_lines(std::string_view content) {
    if (content.substr(0, 3) == "\xEF\xBB\xBF") {
        content.remove_prefix(3);
    }
    std::vector<LogicalLine> lines;
    std::size_t offset = 0;
    std::size_t physical = 0;
    while (offset < content.size()) {
        LogicalLine logical;
        logical.line_number = physical + 1;
        Scan state = Scan::Complete;
        bool done = false;
        while (!done) {
            if (offset >= content.size()) {
                if (state == Scan::Complete) {
                    break;
                }
                auto error = malformed(logical.text, logical.text.size());
                error.line_number = logical.line_number;
                throw error;
            }
            std::size_t end = content.find('\n', offset);
            end = end == std::string_view::npos ? content.size() : end + 1;
            std::string_view physical_line = content.substr(offset, end - offset);
            offset = end;
            ++physical;
            if (!util::is_valid_utf8(physical_line)) {
                throw SettingsError(SettingsError::Kind::Utf8,
                                    "stream did not contain valid UTF-8");
            }
            const std::size_t start = logical.text.size();
            logical.text += physical_line;
            if (util::trim(logical.text).substr(0, 1) == "#") {
                logical.text.clear(); // a comment line
                break;
            }
            std::size_t cut = 0;
            state = scan_line(state, physical_line, cut);
            if (state == Scan::Complete) {
                if (!logical.text.empty() && logical.text.back() == '\n') {
                    logical.text.pop_back();
                    if (!logical.text.empty() && logical.text.back() == '\r') {
                        logical.text.pop_back();
                    }
                }
                done = true;
            } else if (state == Scan::Comment) {
                logical.text.resize(start + cut);
                done = true;
            }
        }
        lines.push_back(std::move(logical));
    }
    return lines;
}

using Assigned = std::map<std::string, std::optional<std::string>>;

void substitute(const SettingsTarget& lookup, const Assigned& assigned, const std::string& name,
                std::string& out) {
    if (auto value = lookup.get(name)) {
        out += *value;
        return;
    }
    auto it = assigned.find(name);
    if (it != assigned.end() && it->second) {
        out += *it->second;
    }
}

std::string parse_value(std::string_view input, const SettingsTarget& lookup,
                        const Assigned& assigned) {
    enum class Sub { None, Block, Braced };
    bool strong = false;
    bool weak = false;
    bool escaped = false;
    bool expecting_end = false;
    Sub sub = Sub::None;
    std::string name;
    std::string out;
    std::size_t pos = 0;
    for (std::size_t index = 0; pos < input.size(); ++index) {
        const char32_t c = util::next_char(input, pos);
        if (expecting_end) {
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (c == '#') {
                break;
            }
            throw malformed(input, index);
        } else if (escaped) {
            if (c == '\\' || c == '\'' || c == '"' || c == '$' || c == ' ') {
                util::append_utf8(out, c);
            } else if (c == 'n') {
                out += '\n';
            } else {
                throw malformed(input, index);
            }
            escaped = false;
        } else if (strong) {
            if (c == '\'') {
                strong = false;
            } else {
                util::append_utf8(out, c);
            }
        } else if (sub != Sub::None) {
            if (is_alnum(c)) {
                util::append_utf8(name, c);
            } else if (sub == Sub::Block) {
                if (c == '{' && name.empty()) {
                    sub = Sub::Braced;
                } else {
                    substitute(lookup, assigned, name, out);
                    name.clear();
                    if (c == '$') {
                        sub = Sub::Block;
                    } else {
                        sub = Sub::None;
                        util::append_utf8(out, c);
                    }
                }
            } else if (c == '}') {
                sub = Sub::None;
                substitute(lookup, assigned, name, out);
                name.clear();
            } else {
                util::append_utf8(name, c);
            }
        } else if (c == '$') {
            sub = Sub::Block;
        } else if (weak) {
            if (c == '"') {
                weak = false;
            } else if (c == '\\') {
                escaped = true;
            } else {
                util::append_utf8(out, c);
            }
        } else if (c == '\'') {
            strong = true;
        } else if (c == '"') {
            weak = true;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ' ' || c == '\t') {
            expecting_end = true;
        } else {
            util::append_utf8(out, c);
        }
    }
    if (sub == Sub::Braced || strong || weak) {
        throw malformed(input, input.empty() ? 0 : input.size() - 1);
    }
    substitute(lookup, assigned, name, out);
    return out;
}

// Parses one logical line; nothing for blank and comment lines.
class LineParser {
public:
    // Trailing white space of the line is not part of it.
    explicit LineParser(std::string_view line) : original_(line), rest_(line) {
        std::size_t pos = 0;
        std::size_t last_end = 0;
        while (pos < rest_.size()) {
            if (!is_space(util::next_char(rest_, pos))) {
                last_end = pos;
            }
        }
        rest_ = rest_.substr(0, last_end);
    }

    std::optional<std::pair<std::string, std::string>>
    parse(const SettingsTarget& lookup, Assigned& assigned, std::optional<std::string>& key_seen) {
        skip_space();
        if (rest_.empty() || rest_.front() == '#') {
            return std::nullopt;
        }
        std::string key = parse_key();
        key_seen = key;
        skip_space();
        if (key == "export") {
            if (!rest_.empty() && rest_.front() == '=') {
                expect_equal();
            } else {
                key = parse_key();
                key_seen = key;
                skip_space();
                expect_equal();
            }
        } else {
            expect_equal();
        }
        skip_space();
        if (rest_.empty() || rest_.front() == '#') {
            assigned[key] = std::nullopt;
            return std::make_pair(key, std::string());
        }
        std::string value = parse_value(rest_, lookup, assigned);
        assigned[key] = value;
        return std::make_pair(std::move(key), std::move(value));
    }

private:
    [[noreturn]] void fail() const { throw malformed(original_, pos_); }

    void skip_space() {
        std::size_t pos = 0;
        while (pos < rest_.size()) {
            std::size_t at = pos;
            if (!is_space(util::next_char(rest_, pos))) {
                pos = at;
                break;
            }
        }
        pos_ += pos;
        rest_.remove_prefix(pos);
    }

    std::string parse_key() {
        auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (rest_.empty() || !(alpha(rest_.front()) || rest_.front() == '_')) {
            fail();
        }
        std::size_t n = 0;
        while (n < rest_.size() && (alpha(rest_[n]) || (rest_[n] >= '0' && rest_[n] <= '9') ||
                                    rest_[n] == '_' || rest_[n] == '.')) {
            ++n;
        }
        std::string key(rest_.substr(0, n));
        pos_ += n;
        rest_.remove_prefix(n);
        return key;
    }

    void expect_equal() {
        if (rest_.empty() || rest_.front() != '=') {
            fail();
        }
        rest_.remove_prefix(1);
        pos_ += 1;
    }

    std::string_view original_;
    std::string_view rest_;
    std::size_t pos_ = 0;
};

template <typename Each>
void for_each_assignment(std::string_view content, const SettingsTarget& lookup, Each&& each) {
    Assigned assigned;
    for (const auto& line : logical_lines(content)) {
        std::optional<std::string> key;
        try {
            if (auto assignment = LineParser(line.text).parse(lookup, assigned, key)) {
                each(assignment->first, assignment->second);
            }
        } catch (SettingsError& error) {
            error.line_number = line.line_number;
            error.key = key;
            throw;
        }
    }
}

// A settings file is a page of text; one of many megabytes is a mistake, not settings.
constexpr std::size_t max_settings_file_bytes = 16 * 1024 * 1024;

std::string read_file(const std::filesystem::path& path) {
    try {
        return core::read_whole_file(path, max_settings_file_bytes);
    } catch (const core::IoError& error) {
        throw SettingsError(SettingsError::Kind::Io, util::os_error_text(error.code()));
    }
}

} // namespace

std::string SettingsError::safe_reason() const {
    if (kind_ != Kind::Malformed) {
        return what();
    }
    std::string text = "Error parsing line " + std::to_string(line_number);
    if (key) {
        text += " (key " + *key + ")";
    }
    return text + ", error at line index: " + std::to_string(position);
}

SettingsTarget process_settings_target() {
    SettingsTarget target;
    target.get = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr || !util::is_valid_utf8(value)) {
            return std::nullopt;
        }
        return std::string(value);
    };
    target.set = [](const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    };
    return target;
}

std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view content,
                                                                const SettingsTarget& lookup) {
    std::vector<std::pair<std::string, std::string>> out;
    for_each_assignment(content, lookup, [&](const std::string& key, const std::string& value) {
        out.emplace_back(key, value);
    });
    return out;
}

void apply_settings(std::string_view content, const SettingsTarget& target) {
    for_each_assignment(content, target, [&](const std::string& key, const std::string& value) {
        if (!target.get(key)) {
            target.set(key, value);
        }
    });
}

std::filesystem::path load_dotenv(const std::filesystem::path& start,
                                  const SettingsTarget& target) {
    namespace fs = std::filesystem;
    fs::path dir = start;
    while (true) {
        fs::path candidate = dir / ".env";
        std::error_code error;
        const auto status = fs::status(candidate, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            throw SettingsError(SettingsError::Kind::Io, util::os_error_text(error.value()));
        }
        if (!error && fs::is_regular_file(status)) {
            apply_settings(read_file(candidate), target);
            return candidate;
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) {
            break;
        }
        dir = dir.parent_path();
    }
    throw SettingsError(SettingsError::Kind::NotFound, "path not found");
}

std::filesystem::path load_dotenv() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) {
        throw SettingsError(SettingsError::Kind::Io, util::os_error_text(error.value()));
    }
    return load_dotenv(cwd, process_settings_target());
}

std::optional<std::filesystem::path>
load_laptop_env(const std::optional<std::filesystem::path>& executable_dir,
                const SettingsTarget& target) {
    if (!executable_dir) {
        return std::nullopt;
    }
    const std::filesystem::path path = *executable_dir / "laptop.env";
    std::string content;
    try {
        try {
            content = core::read_whole_file(path, max_settings_file_bytes);
        } catch (const core::IoError& error) {
            if (error.code() == ENOENT) {
                return std::nullopt;
            }
            throw SettingsError(SettingsError::Kind::Io, util::os_error_text(error.code()));
        }
        apply_settings(content, target);
    } catch (const SettingsError& error) {
        std::string hint;
        if (error.kind() == SettingsError::Kind::Malformed) {
            hint = " A value containing a backslash or a space goes between single quotes, as in "
                   "TARNWICK_DATA_DIR='D:\\Music Data\\Tarnwick Server'.";
        }
        SettingsError wrapped(error.kind(), "cannot read " + path.string() + ": " +
                                                error.safe_reason() + "." + hint);
        wrapped.line_number = error.line_number;
        wrapped.position = error.position;
        wrapped.key = error.key;
        throw wrapped;
    }
    return path;
}

std::optional<std::filesystem::path> running_executable_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) {
        return std::nullopt;
    }
    return exe.parent_path();
}

std::optional<std::filesystem::path> load_laptop_env() {
    return load_laptop_env(running_executable_dir(), process_settings_target());
}

} // namespace tarnwick::config
