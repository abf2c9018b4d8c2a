#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"

// A small declarative command-line parser. A command tree is plain data (`CommandDef`): each
// command has its texts, its long options and its subcommands, so a command group adds its
// subcommands and arguments by appending to the tree. Help and version output and usage errors
// end parsing with a `ParseExit` that says what to print where and with which exit status.
namespace tarnwick::cli {

// What an option's value must be; the parser refuses any other value as a usage error.
enum class ValueKind {
    Text, // any text, the empty one included
    Uuid, // a UUID in one of its text forms; kept in the lower-case hyphenated form
    Path, // a file-system path: any text but the empty one
};

// A long option (`--library-id <LIBRARY_ID>`) or a flag (`--confirm`).
struct ArgDef {
    std::string id;         // field name, "library_id"
    std::string long_name;  // "library-id"; empty means derived from id
    std::string value_name; // "LIBRARY_ID"; empty means derived from id (options only)
    bool takes_value = true;
    bool required = false;
    bool repeatable = false;
    std::optional<std::string> default_value;
    std::string help;
    std::string long_help; // shown by --help when set
    ValueKind kind = ValueKind::Text;
    char delimiter = 0; // when set, each occurrence's value is split into several at it
    std::vector<std::string> conflicts; // ids of arguments that may not be given with this one

    static ArgDef option(std::string id, std::string help);
    static ArgDef flag(std::string id, std::string help);
    ArgDef& make_required() {
        required = true;
        return *this;
    }
    ArgDef& make_repeatable() {
        repeatable = true;
        return *this;
    }
    ArgDef& with_default(std::string value) {
        default_value = std::move(value);
        return *this;
    }
    ArgDef& with_long_help(std::string text) {
        long_help = std::move(text);
        return *this;
    }
    ArgDef& of_kind(ValueKind value_kind) {
        kind = value_kind;
        return *this;
    }
    ArgDef& split_at(char separator) {
        delimiter = separator;
        return *this;
    }
    ArgDef& conflicts_with(std::string other) {
        conflicts.push_back(std::move(other));
        return *this;
    }
    std::string long_flag() const;   // "--library-id"
    std::string value_label() const; // "LIBRARY_ID"
};

// A named set of a command's arguments (each argument structure declares one over its fields).
// Not required and admitting several members together by default, so it adds no rule; a
// required group needs one of its members, an exclusive one admits at most one.
struct ArgGroup {
    std::string id;
    std::vector<std::string> members;
    bool required = false;
    bool multiple = true;
};

struct CommandDef {
    std::string name;
    std::string about;
    std::string long_about; // shown by --help when set
    std::string version;    // only the root has one: -V/--version
    std::vector<ArgDef> args;
    std::vector<ArgGroup> groups;
    std::vector<CommandDef> subcommands;
    bool subcommand_required = false;
    bool help_when_empty = false; // named with nothing after it: its help on stderr, status 2

    CommandDef& subcommand(CommandDef def) {
        subcommands.push_back(std::move(def));
        return subcommands.back();
    }
    CommandDef& arg(ArgDef def) {
        args.push_back(std::move(def));
        return *this;
    }
    CommandDef& group(ArgGroup def) {
        groups.push_back(std::move(def));
        return *this;
    }
    const CommandDef* find(std::string_view sub) const noexcept;
};

// The result of a parse: the values of this level's options and the chosen subcommand.
class Matches {
public:
    std::string name; // the command's name
    std::map<std::string, std::vector<std::string>> values;
    std::vector<Matches> sub; // at most one element: the chosen subcommand

    bool has(std::string_view id) const;
    std::optional<std::string> value(std::string_view id) const;
    std::vector<std::string> all(std::string_view id) const;
    bool flag(std::string_view id) const { return has(id); }
    // The value of a `ValueKind::Uuid` option (checked by the parser), or nothing.
    std::optional<util::Uuid> uuid(std::string_view id) const;
    // The value of a `ValueKind::Path` option, or nothing.
    std::optional<std::filesystem::path> path(std::string_view id) const;
    const Matches* subcommand() const noexcept { return sub.empty() ? nullptr : &sub.front(); }
};

// Parsing ended without a result: print `text` to stdout (status 0) or stderr (status 2).
class ParseExit : public std::runtime_error {
public:
    ParseExit(int status, std::string text)
        : std::runtime_error(text), status_(status), text_(std::move(text)) {}
    int status() const noexcept { return status_; }
    const std::string& text() const noexcept { return text_; }
    bool to_stdout() const noexcept { return status_ == 0; }

private:
    int status_;
    std::string text_;
};

// Parses `args` (without the program path) against the tree; throws ParseExit.
Matches parse(const CommandDef& root, const std::vector<std::string>& args);

// The help of a command; `path` is the chain of names from the root to it.
std::string render_help(const CommandDef& command, const std::vector<std::string>& path,
                        bool long_form);
std::string render_usage(const CommandDef& command, const std::vector<std::string>& path);
// "error: {message}", the usage and the hint, as a usage error prints it.
std::string render_error(const CommandDef& command, const std::vector<std::string>& path,
                         std::string_view message);

} // namespace tarnwick::cli
