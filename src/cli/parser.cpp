#include "cli/parser.hpp"

#include <algorithm>

namespace tarnwick::cli {
namespace {

const char* help_subcommand_text = "Print this message or the help of the given subcommand(s)";

std::string upper_id(const std::string& id) {
    std::string out = id;
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool has_long_help(const CommandDef& command) {
    if (!command.long_about.empty()) {
        return true;
    }
    return std::any_of(command.args.begin(), command.args.end(),
                       [](const ArgDef& arg) { return !arg.long_help.empty(); });
}

// One row of an options or commands listing: the left column and its help text.
struct Row {
    std::string left;
    std::string help;
};

std::string render_rows(const std::vector<Row>& rows, bool next_line) {
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.left.size());
    }
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        out += "  " + row.left;
        if (next_line) {
            if (!row.help.empty()) {
                out += "\n          ";
                for (char c : row.help) {
                    out += c;
                    if (c == '\n') {
                        out += "          ";
                    }
                }
            }
            out += '\n';
            if (i + 1 < rows.size()) {
                out += '\n';
            }
        } else {
            if (!row.help.empty()) {
                out += std::string(width - row.left.size() + 2, ' ') + row.help;
            }
            out += '\n';
        }
    }
    return out;
}

std::string arg_left(const ArgDef& arg) {
    std::string left = "    " + arg.long_flag();
    if (arg.takes_value) {
        left += " <" + arg.value_label() + ">";
        if (arg.repeatable) {
            left += "...";
        }
    }
    return left;
}

std::string arg_usage(const ArgDef& arg) {
    std::string text = arg.long_flag();
    if (arg.takes_value) {
        text += " <" + arg.value_label() + ">";
    }
    return text;
}

std::string path_text(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& part : path) {
        if (!out.empty()) {
            out += ' ';
        }
        out += part;
    }
    return out;
}

[[noreturn]] void usage_error(const CommandDef& command, const std::vector<std::string>& path,
                              const std::string& message) {
    throw ParseExit(2, render_error(command, path, message));
}

// Checks one value against the argument's kind and appends it (split at the delimiter when the
// argument has one) in its stored form.
void store_value(const CommandDef& command, const std::vector<std::string>& path, const ArgDef& arg,
                 const std::string& raw, std::vector<std::string>& slot) {
    std::vector<std::string> pieces;
    if (arg.delimiter != 0) {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = raw.find(arg.delimiter, start);
            pieces.push_back(raw.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    } else {
        pieces.push_back(raw);
    }
    for (auto& piece : pieces) {
        switch (arg.kind) {
        case ValueKind::Text:
            break;
        case ValueKind::Uuid: {
            std::string reason;
            const auto id = util::Uuid::parse_any(piece, &reason);
            if (!id) {
                usage_error(command, path,
                            "invalid value '" + piece + "' for '" + arg_usage(arg) +
                                "': " + reason);
            }
            piece = id->to_string();
            break;
        }
        case ValueKind::Path:
            if (piece.empty()) {
                usage_error(command, path,
                            "a value is required for '" + arg_usage(arg) +
                                "' but none was supplied");
            }
            break;
        }
        slot.push_back(std::move(piece));
    }
}

const ArgDef* find_arg(const CommandDef& command, std::string_view id) {
    for (const auto& arg : command.args) {
        if (arg.id == id) {
            return &arg;
        }
    }
    return nullptr;
}

// The rules over a level's given arguments: every required one present, no two that conflict,
// and the groups' rules.
void check_level(const CommandDef& command, const std::vector<std::string>& path,
                 const Matches& matches) {
    std::vector<std::string> missing;
    for (const auto& arg : command.args) {
        if (arg.required && !matches.values.count(arg.id)) {
            missing.push_back(arg_usage(arg));
        }
    }
    for (const auto& group : command.groups) {
        std::vector<const ArgDef*> given;
        std::string alternatives;
        for (const auto& member : group.members) {
            const ArgDef* arg = find_arg(command, member);
            if (arg == nullptr) {
                continue;
            }
            alternatives += (alternatives.empty() ? "" : "|") + arg_usage(*arg);
            if (matches.values.count(member)) {
                given.push_back(arg);
            }
        }
        if (group.required && given.empty()) {
            missing.push_back("<" + alternatives + ">");
        }
        if (!group.multiple && given.size() > 1) {
            usage_error(command, path,
                        "the argument '" + arg_usage(*given[0]) + "' cannot be used with '" +
                            arg_usage(*given[1]) + "'");
        }
    }
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        for (const auto& m : missing) {
            message += "\n  " + m;
        }
        usage_error(command, path, message);
    }
    for (const auto& arg : command.args) {
        if (!matches.values.count(arg.id)) {
            continue;
        }
        for (const auto& other_id : arg.conflicts) {
            const ArgDef* other = find_arg(command, other_id);
            if (other != nullptr && matches.values.count(other_id)) {
                usage_error(command, path,
                            "the argument '" + arg_usage(arg) + "' cannot be used with '" +
                                arg_usage(*other) + "'");
            }
        }
    }
}

// Handles `help [COMMAND]...`: the long help of the named command, on stdout.
[[noreturn]] void help_subcommand(const CommandDef& command, std::vector<std::string> path,
                                  const std::vector<std::string>& names) {
    const CommandDef* target = &command;
    for (const auto& name : names) {
        const CommandDef* next = target->find(name);
        if (next == nullptr) {
            usage_error(*target, path, "unrecognized subcommand '" + name + "'");
        }
        target = next;
        path.push_back(name);
    }
    throw ParseExit(0, render_help(*target, path, true));
}

Matches parse_level(const CommandDef& command, std::vector<std::string> path,
                    const std::vector<std::string>& args, std::size_t pos) {
    Matches matches;
    matches.name = command.name;
    if (pos >= args.size() && command.help_when_empty) {
        throw ParseExit(2, render_help(command, path, false));
    }
    while (pos < args.size()) {
        const std::string& word = args[pos];
        if (word == "-h" || word == "--help") {
            throw ParseExit(0, render_help(command, path, word == "--help"));
        }
        if (!command.version.empty() && (word == "-V" || word == "--version")) {
            throw ParseExit(0, command.name + " " + command.version + "\n");
        }
        if (word.size() > 2 && word.rfind("--", 0) == 0) {
            std::string name = word.substr(2);
            std::optional<std::string> inline_value;
            if (auto eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
            }
            auto it =
                std::find_if(command.args.begin(), command.args.end(),
                             [&](const ArgDef& arg) { return arg.long_flag() == "--" + name; });
            if (it == command.args.end()) {
                usage_error(command, path, "unexpected argument '" + word + "' found");
            }
            const ArgDef& arg = *it;
            auto& slot = matches.values[arg.id];
            if (!slot.empty() && !arg.repeatable) {
                usage_error(command, path,
                            "the argument '" + arg_usage(arg) + "' cannot be used multiple times");
            }
            if (!arg.takes_value) {
                if (inline_value) {
                    usage_error(command, path,
                                "unexpected value '" + *inline_value + "' for '" + arg.long_flag() +
                                    "' found; no more were expected");
                }
                slot.emplace_back("true");
                ++pos;
                continue;
            }
            if (inline_value) {
                store_value(command, path, arg, *inline_value, slot);
                ++pos;
                continue;
            }
            if (pos + 1 >= args.size()) {
                usage_error(command, path,
                            "a value is required for '" + arg_usage(arg) +
                                "' but none was supplied");
            }
            store_value(command, path, arg, args[pos + 1], slot);
            pos += 2;
            continue;
        }
        if (!word.empty() && word[0] == '-' && word != "-") {
            usage_error(command, path, "unexpected argument '" + word + "' found");
        }
        // A subcommand name.
        if (!command.subcommands.empty() && word == "help") {
            help_subcommand(
                command, path,
                std::vector<std::string>(args.begin() + static_cast<long>(pos) + 1, args.end()));
        }
        const CommandDef* sub = command.find(word);
        if (sub == nullptr) {
            if (command.subcommands.empty() && !command.subcommand_required) {
                usage_error(command, path, "unexpected argument '" + word + "' found");
            }
            usage_error(command, path, "unrecognized subcommand '" + word + "'");
        }
        auto sub_path = path;
        sub_path.push_back(sub->name);
        // Options of this level must all be read before its subcommand is parsed.
        check_level(command, path, matches);
        matches.sub.push_back(parse_level(*sub, sub_path, args, pos + 1));
        pos = args.size();
    }
    if (matches.sub.empty()) {
        check_level(command, path, matches);
    }
    for (const auto& arg : command.args) {
        if (!matches.values.count(arg.id) && arg.default_value) {
            matches.values[arg.id].push_back(*arg.default_value);
        }
    }
    if (command.subcommand_required && matches.sub.empty()) {
        if (command.help_when_empty) {
            throw ParseExit(2, render_help(command, path, false));
        }
        usage_error(command, path,
                    "'" + path_text(path) + "' requires a subcommand but one was not provided");
    }
    return matches;
}

} // namespace

ArgDef ArgDef::option(std::string id, std::string help) {
    ArgDef arg;
    arg.id = std::move(id);
    arg.help = std::move(help);
    return arg;
}

ArgDef ArgDef::flag(std::string id, std::string help) {
    ArgDef arg = option(std::move(id), std::move(help));
    arg.takes_value = false;
    return arg;
}

std::string ArgDef::long_flag() const {
    if (!long_name.empty()) {
        return "--" + long_name;
    }
    std::string out = "--" + id;
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string ArgDef::value_label() const {
    return value_name.empty() ? upper_id(id) : value_name;
}

const CommandDef* CommandDef::find(std::string_view sub) const noexcept {
    for (const auto& def : subcommands) {
        if (def.name == sub) {
            return &def;
        }
    }
    return nullptr;
}

bool Matches::has(std::string_view id) const {
    return values.find(std::string(id)) != values.end();
}

std::optional<std::string> Matches::value(std::string_view id) const {
    auto it = values.find(std::string(id));
    if (it == values.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second.front();
}

std::optional<util::Uuid> Matches::uuid(std::string_view id) const {
    const auto text = value(id);
    return text ? util::Uuid::parse_any(*text) : std::nullopt;
}

std::optional<std::filesystem::path> Matches::path(std::string_view id) const {
    auto text = value(id);
    if (!text) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*text));
}

std::vector<std::string> Matches::all(std::string_view id) const {
    auto it = values.find(std::string(id));
    return it == values.end() ? std::vector<std::string>{} : it->second;
}

Matches parse(const CommandDef& root, const std::vector<std::string>& args) {
    return parse_level(root, {root.name}, args, 0);
}

std::string render_usage(const CommandDef& command, const std::vector<std::string>& path) {
    std::string usage = "Usage: " + path_text(path);
    bool has_optional = false;
    std::string required;
    for (const auto& arg : command.args) {
        if (arg.required) {
            required += " " + arg_usage(arg);
        } else {
            has_optional = true;
        }
    }
    if (has_optional) {
        usage += " [OPTIONS]";
    }
    usage += required;
    if (!command.subcommands.empty() || command.subcommand_required) {
        usage += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    }
    return usage;
}

std::string render_help(const CommandDef& command, const std::vector<std::string>& path,
                        bool long_form) {
    const bool has_long = has_long_help(command);
    const bool next_line = long_form && has_long;
    std::string out;
    const std::string& about =
        long_form && !command.long_about.empty() ? command.long_about : command.about;
    if (!about.empty()) {
        out += about + "\n\n";
    }
    out += render_usage(command, path) + "\n";
    if (!command.subcommands.empty() || command.subcommand_required) {
        std::vector<Row> rows;
        for (const auto& sub : command.subcommands) {
            rows.push_back({sub.name, sub.about});
        }
        rows.push_back({"help", help_subcommand_text});
        out += "\nCommands:\n" + render_rows(rows, false);
    }
    std::vector<Row> rows;
    for (const auto& arg : command.args) {
        std::string help = long_form && !arg.long_help.empty() ? arg.long_help : arg.help;
        if (arg.default_value) {
            help +=
                (help.empty() ? "" : " ") + std::string("[default: ") + *arg.default_value + "]";
        }
        rows.push_back({arg_left(arg), help});
    }
    std::string help_text = "Print help";
    if (has_long) {
        help_text = long_form ? "Print help (see a summary with '-h')"
                              : "Print help (see more with '--help')";
    }
    rows.push_back({"-h, --help", help_text});
    if (!command.version.empty()) {
        rows.push_back({"-V, --version", "Print version"});
    }
    out += "\nOptions:\n" + render_rows(rows, next_line);
    return out;
}

std::string render_error(const CommandDef& command, const std::vector<std::string>& path,
                         std::string_view message) {
    return "error: " + std::string(message) + "\n\n" + render_usage(command, path) +
           "\n\nFor more information, try '--help'.\n";
}

} // namespace tarnwick::cli
