#include "remote/podcasts/podcast_feed.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "remote/http/outbound.hpp"
#include "util/text.hpp"

namespace tarnwick::remote::podcasts::podcast {

namespace {

// ---- character sets ----

// The WHATWG labels (lower case) and the decoder each one names: an ICU converter name, or one
// of the decoders written here ("utf-8", "utf-16le", "utf-16be", "replacement",
// "x-user-defined").
struct Label {
    std::string_view label;
    std::string_view decoder;
};

constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm-866"},
    {"cp866", "ibm-866"},
    {"csibm866", "ibm-866"},
    {"ibm866", "ibm-866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"logical", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gb18030"},
    {"csgb2312", "gb18030"},
    {"csiso58gb231280", "gb18030"},
    {"gb2312", "gb18030"},
    {"gb_2312", "gb18030"},
    {"gb_2312-80", "gb18030"},
    {"gbk", "gb18030"},
    {"iso-ir-58", "gb18030"},
    {"x-gbk", "gb18030"},
    {"gb18030", "gb18030"},
    {"big5", "Big5-HKSCS"},
    {"big5-hkscs", "Big5-HKSCS"},
    {"cn-big5", "Big5-HKSCS"},
    {"csbig5", "Big5-HKSCS"},
    {"x-x-big5", "Big5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "windows-949"},
    {"csksc56011987", "windows-949"},
    {"euc-kr", "windows-949"},
    {"iso-ir-149", "windows-949"},
    {"korean", "windows-949"},
    {"ks_c_5601-1987", "windows-949"},
    {"ks_c_5601-1989", "windows-949"},
    {"ksc5601", "windows-949"},
    {"ksc_5601", "windows-949"},
    {"windows-949", "windows-949"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

std::optional<std::string_view> decoder_for_label(std::string_view label) {
    // ASCII white space around the label is ignored; letters compare without case.
    while (!label.empty() && std::string_view(" \t\n\f\r").find(label.front()) != label.npos) {
        label.remove_prefix(1);
    }
    while (!label.empty() && std::string_view(" \t\n\f\r").find(label.back()) != label.npos) {
        label.remove_suffix(1);
    }
    for (const Label& known : labels) {
        if (util::equals_ascii_ci(known.label, label)) {
            return known.decoder;
        }
    }
    return std::nullopt;
}

// The decoder the document names: "encoding=" within its first 256 bytes, the next character as
// the quote, the label up to that character again; UTF-8 when any of it is missing or unknown.
std::string_view declared_decoder(std::string_view bytes) {
    const std::string window = util::to_valid_utf8(bytes.substr(0, 256));
    const auto at = window.find("encoding=");
    if (at == std::string::npos) {
        return "utf-8";
    }
    std::size_t pos = at + 9;
    if (pos >= window.size()) {
        return "utf-8";
    }
    const std::size_t quote_start = pos;
    util::next_char(window, pos);
    const std::string quote = window.substr(quote_start, pos - quote_start);
    const auto close = window.find(quote, pos);
    if (close == std::string::npos) {
        return "utf-8";
    }
    return decoder_for_label(std::string_view(window).substr(pos, close - pos)).value_or("utf-8");
}

std::optional<std::string> checked_utf8(std::string_view bytes) {
    if (!util::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

std::optional<std::string> from_utf16(std::string_view bytes, bool little_endian) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? static_cast<char32_t>(a | (b << 8))
                             : static_cast<char32_t>((a << 8) | b);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size()) {
                return std::nullopt;
            }
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        util::append_utf8(out, c);
    }
    return out;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_stopping(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(std::string(name).c_str(), &status));
    if (U_FAILURE(status) || !converter) {
        return nullptr;
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    return U_FAILURE(status) ? nullptr : std::move(converter);
}

// A single-byte encoding's 128 upper code points (0 for a byte it leaves unmapped), built once
// per encoding from the converter. Bytes 0x80 to 0x9F the converter leaves unmapped are the C1
// controls of the same value, as the WHATWG indexes have them.
using ByteTable = std::array<char32_t, 128>;

const ByteTable* single_byte_table(std::string_view name) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<ByteTable>, std::less<>> tables;
    std::lock_guard guard(lock);
    if (auto found = tables.find(name); found != tables.end()) {
        return found->second.get();
    }
    auto converter = open_stopping(name);
    if (!converter || ucnv_getMaxCharSize(converter.get()) != 1) {
        return nullptr;
    }
    auto table = std::make_unique<ByteTable>();
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char in = static_cast<char>(byte);
        UChar out[4] = {};
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(converter.get());
        const int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
        char32_t value = 0;
        if (U_SUCCESS(status) && length == 1 && out[0] != 0xFFFD && out[0] != 0x1A) {
            value = out[0];
        } else if (byte <= 0x9F) {
            value = static_cast<char32_t>(byte);
        }
        (*table)[static_cast<std::size_t>(byte - 0x80)] = value;
    }
    return tables.emplace(std::string(name), std::move(table)).first->second.get();
}

std::optional<std::string> from_single_byte(std::string_view bytes, const ByteTable& table) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            out += ch;
            continue;
        }
        const char32_t c = table[byte - 0x80];
        if (c == 0) {
            return std::nullopt;
        }
        util::append_utf8(out, c);
    }
    return out;
}

// A multi-byte encoding through its converter; the first malformed or unmapped sequence stops it.
std::optional<std::string> from_converter(std::string_view bytes, std::string_view name) {
    auto converter = open_stopping(name);
    if (!converter) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::array<UChar, 8192> buffer{};
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    bool flushed = false;
    while (!flushed) {
        UChar* target = buffer.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, end,
                       nullptr, true, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
            return std::nullopt;
        }
        flushed = status != U_BUFFER_OVERFLOW_ERROR;
        const auto units = static_cast<std::size_t>(target - buffer.data());
        for (std::size_t i = 0; i < units; ++i) {
            char32_t c = buffer[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && buffer[i + 1] >= 0xDC00 &&
                buffer[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (buffer[i + 1] - 0xDC00);
                ++i;
            }
            util::append_utf8(out, c);
        }
    }
    return out;
}

std::optional<std::string> decode_with(std::string_view decoder, std::string_view bytes) {
    if (decoder == "utf-8") {
        return checked_utf8(bytes);
    }
    if (decoder == "utf-16le" || decoder == "utf-16be") {
        return from_utf16(bytes, decoder == "utf-16le");
    }
    if (decoder == "replacement") {
        // Its only output for any input is one error.
        return bytes.empty() ? std::optional<std::string>("") : std::nullopt;
    }
    if (decoder == "x-user-defined") {
        std::string out;
        for (const char ch : bytes) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte < 0x80) {
                out += ch;
            } else {
                util::append_utf8(out, 0xF780 + (byte - 0x80));
            }
        }
        return out;
    }
    if (const ByteTable* table = single_byte_table(decoder)) {
        return from_single_byte(bytes, *table);
    }
    return from_converter(bytes, decoder);
}

// ---- the XML tree ----

std::string_view local_name(const char* name) {
    std::string_view text(name);
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

bool is_named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && local_name(node.name()) == name;
}

std::optional<std::string_view> attribute(const pugi::xml_node& node, std::string_view name) {
    for (const auto& one : node.attributes()) {
        if (local_name(one.name()) == name) {
            return std::string_view(one.value());
        }
    }
    return std::nullopt;
}

pugi::xml_node first_child(const pugi::xml_node& parent, std::string_view name) {
    for (const auto& child : parent.children()) {
        if (is_named(child, name)) {
            return child;
        }
    }
    return {};
}

// The text of every text node below the element in document order, each with one blank after
// it, until the collection reaches `limit` bytes. The walk keeps no stack of its own: it climbs
// back through the parents.
std::string collect_text(const pugi::xml_node& element, std::size_t limit) {
    std::string out;
    pugi::xml_node node = element.first_child();
    while (node && out.size() < limit) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            out += node.value();
            out += ' ';
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != element && !node.next_sibling()) {
            node = node.parent();
        }
        if (!node || node == element) {
            break;
        }
        node = node.next_sibling();
    }
    return out;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Markup dropped, white space collapsed to one blank, controls dropped, at most `max_chars`
// characters, trimmed.
std::string clean_text(std::string_view collected, std::size_t max_chars) {
    std::string out;
    std::size_t produced = 0;
    bool in_markup = false;
    const auto blank = [&] {
        if (!out.empty() && out.back() != ' ') {
            out += ' ';
            ++produced;
        }
    };
    std::size_t pos = 0;
    while (pos < collected.size() && produced < max_chars) {
        const char32_t c = util::next_char(collected, pos);
        if (in_markup) {
            if (c == '>') {
                in_markup = false;
                blank();
            }
            continue;
        }
        if (c == '<') {
            in_markup = true;
        } else if (util::is_white_space(c)) {
            blank();
        } else if (!is_control(c)) {
            util::append_utf8(out, c);
            ++produced;
        }
    }
    return std::string(util::trim(out));
}

std::optional<std::string> child_text(const pugi::xml_node& parent, std::string_view name,
                                      std::size_t max_chars) {
    for (const auto& child : parent.children()) {
        if (!is_named(child, name)) {
            continue;
        }
        std::string cleaned = clean_text(collect_text(child, 8 * max_chars), max_chars);
        if (!cleaned.empty()) {
            return cleaned;
        }
    }
    return std::nullopt;
}

constexpr std::size_t max_link_chars = 2048;

std::optional<std::string> resolve_link(std::string_view raw, const config::url::Url& base) {
    const std::string_view trimmed = util::trim(raw);
    if (trimmed.empty() || util::char_count(trimmed) > max_link_chars) {
        return std::nullopt;
    }
    try {
        const config::url::Url resolved = config::url::parse(trimmed, base);
        if (resolved.scheme != "http" && resolved.scheme != "https") {
            return std::nullopt;
        }
        std::string serialised = resolved.serialize();
        if (util::char_count(serialised) > max_link_chars) {
            return std::nullopt;
        }
        return serialised;
    } catch (const config::url::UrlError&) {
        return std::nullopt;
    }
}

std::optional<std::string> resolve_text(const std::optional<std::string>& raw,
                                        const config::url::Url& base) {
    return raw ? resolve_link(*raw, base) : std::nullopt;
}

std::optional<std::string> channel_image(const pugi::xml_node& parent,
                                         const config::url::Url& base) {
    const pugi::xml_node image = first_child(parent, "image");
    if (!image) {
        return std::nullopt;
    }
    if (const auto href = attribute(image, "href")) {
        if (auto resolved = resolve_link(*href, base)) {
            return resolved;
        }
    }
    return resolve_text(child_text(image, "url", max_link_chars), base);
}

pugi::xml_node link_with_rel(const pugi::xml_node& parent, std::string_view wanted) {
    for (const auto& child : parent.children()) {
        if (!is_named(child, "link")) {
            continue;
        }
        const std::string_view rel = attribute(child, "rel").value_or("alternate");
        if (rel == wanted && attribute(child, "href")) {
            return child;
        }
    }
    return {};
}

std::optional<std::string> enclosure_type(std::optional<std::string_view> raw) {
    if (!raw) {
        return std::nullopt;
    }
    const std::string_view trimmed = util::trim(*raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed.substr(0, util::prefix_bytes(trimmed, 100)));
}

std::optional<std::int64_t> enclosure_length(std::optional<std::string_view> raw) {
    if (!raw) {
        return std::nullopt;
    }
    std::string_view digits = util::trim(*raw);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const auto value = util::decimal_u64(digits);
    if (!value || negative || *value == 0 ||
        *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

// A date from the first element that has text; a text that is no date gives none.
std::optional<std::int64_t> first_date(const pugi::xml_node& item, std::string_view first,
                                       std::string_view second) {
    auto raw = child_text(item, first, 100);
    if (!raw) {
        raw = child_text(item, second, 100);
    }
    return raw ? feed_date(*raw) : std::nullopt;
}

std::string or_untitled(std::optional<std::string> title) {
    return title ? std::move(*title) : std::string("Untitled");
}

std::optional<ParsedEpisode> rss_item(const pugi::xml_node& item, const config::url::Url& base) {
    const pugi::xml_node enclosure = first_child(item, "enclosure");
    if (!enclosure) {
        return std::nullopt;
    }
    const auto address = attribute(enclosure, "url");
    auto resolved = address ? resolve_link(*address, base) : std::nullopt;
    if (!resolved) {
        return std::nullopt;
    }
    ParsedEpisode episode;
    episode.enclosure_url = std::move(*resolved);
    episode.guid = child_text(item, "guid", max_link_chars).value_or(episode.enclosure_url);
    episode.title = or_untitled(child_text(item, "title", 500));
    episode.description = child_text(item, "description", 4000);
    if (!episode.description) {
        episode.description = child_text(item, "summary", 4000);
    }
    episode.published_at = first_date(item, "pubDate", "date");
    if (const auto duration = child_text(item, "duration", 32)) {
        episode.duration_ms = parse_duration(*duration);
    }
    episode.enclosure_type = enclosure_type(attribute(enclosure, "type"));
    episode.enclosure_length = enclosure_length(attribute(enclosure, "length"));
    return episode;
}

std::optional<ParsedEpisode> atom_entry(const pugi::xml_node& entry, const config::url::Url& base) {
    const pugi::xml_node link = link_with_rel(entry, "enclosure");
    if (!link) {
        return std::nullopt;
    }
    auto resolved = resolve_link(*attribute(link, "href"), base);
    if (!resolved) {
        return std::nullopt;
    }
    ParsedEpisode episode;
    episode.enclosure_url = std::move(*resolved);
    episode.guid = child_text(entry, "id", max_link_chars).value_or(episode.enclosure_url);
    episode.title = or_untitled(child_text(entry, "title", 500));
    episode.description = child_text(entry, "summary", 4000);
    if (!episode.description) {
        episode.description = child_text(entry, "content", 4000);
    }
    episode.published_at = first_date(entry, "published", "updated");
    if (const auto duration = child_text(entry, "duration", 32)) {
        episode.duration_ms = parse_duration(*duration);
    }
    episode.enclosure_type = enclosure_type(attribute(link, "type"));
    episode.enclosure_length = enclosure_length(attribute(link, "length"));
    return episode;
}

template <class Read>
void read_candidates(const pugi::xml_node& parent, std::string_view name,
                     const config::url::Url& base, Read read, std::vector<ParsedEpisode>& out) {
    for (const auto& child : parent.children()) {
        if (is_named(child, name)) {
            if (auto episode = read(child, base)) {
                out.push_back(std::move(*episode));
            }
        }
    }
}

// Counts the nodes without recursion; false past the limit.
bool within_node_limit(const pugi::xml_document& document) {
    std::size_t count = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (++count > max_feed_nodes) {
            return false;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        if (node) {
            node = node.next_sibling();
        }
    }
    return true;
}

// ---- dates ----

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)".
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    const auto year = digits_at(text, 0, 4);
    const auto month = digits_at(text, 5, 2);
    const auto day = digits_at(text, 8, 2);
    const auto hour = digits_at(text, 11, 2);
    const auto minute = digits_at(text, 14, 2);
    const auto second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    if (*month < 1 || *month > 12 || *day < 1 || *day > month_days[*month - 1] ||
        (*month == 2 && *day == 29 && !leap) || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t millis = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        int scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            millis += scale * (text[pos] - '0');
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    if (pos >= text.size()) {
        return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const auto oh = digits_at(text, pos + 1, 2);
        const auto om = digits_at(text, pos + 4, 2);
        if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        offset_minutes = (*oh * 60 + *om) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 +
                                 std::min(*second, 59) + (*second == 60 ? 1 : 0) -
                                 offset_minutes * 60;
    return seconds * 1000 + millis;
}

// Reads one duration part: a finite, non-negative decimal number.
std::optional<double> duration_part(std::string_view part) {
    part = util::trim(part);
    if (part.empty() || part.size() > 64 ||
        part.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string copy(part);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value < 0 ||
        std::signbit(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> decode_feed_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return checked_utf8(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return from_utf16(bytes.substr(2), true);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return from_utf16(bytes.substr(2), false);
    }
    return decode_with(declared_decoder(bytes), bytes);
}

std::optional<std::int64_t> feed_date(std::string_view raw) {
    const std::string_view text = util::trim(raw);
    if (const auto seconds = http::outbound::parse_rfc2822(text)) {
        if (*seconds > std::numeric_limits<std::int64_t>::max() / 1000 ||
            *seconds < std::numeric_limits<std::int64_t>::min() / 1000) {
            return std::nullopt;
        }
        return *seconds * 1000;
    }
    return parse_rfc3339(text);
}

std::optional<std::int64_t> parse_duration(std::string_view raw) {
    const std::string_view text = util::trim(raw);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        parts.push_back(
            text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) {
            break;
        }
        if (parts.size() >= 3) {
            return std::nullopt; // a fourth part follows
        }
        start = colon + 1;
    }
    std::int64_t total = 0;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    for (const auto part : parts) {
        const auto value = duration_part(part);
        if (!value) {
            return std::nullopt;
        }
        const double whole = std::trunc(*value);
        if (whole >= 9.2e18 || total > (max - static_cast<std::int64_t>(whole)) / 60) {
            return std::nullopt;
        }
        total = total * 60 + static_cast<std::int64_t>(whole);
    }
    if (total > max / 1000) {
        return std::nullopt;
    }
    const std::int64_t millis = total * 1000;
    if (millis >= 360000000) {
        return std::nullopt;
    }
    return millis;
}

std::optional<ParsedFeed> parse_feed(std::string_view bytes, const config::url::Url& base) {
    auto decoded = decode_feed_text(bytes);
    if (!decoded) {
        return std::nullopt;
    }
    // Refused before a tree is built: every node but text starts with "<".
    if (static_cast<std::size_t>(std::count(decoded->begin(), decoded->end(), '<')) >
        max_feed_nodes) {
        return std::nullopt;
    }
    pugi::xml_document document;
    const unsigned options = pugi::parse_default | pugi::parse_doctype;
    const auto result = document.load_buffer_inplace(decoded->data(), decoded->size(), options,
                                                     pugi::encoding_utf8);
    if (!result || !within_node_limit(document)) {
        return std::nullopt;
    }
    for (const auto& node : document.children()) {
        if (node.type() == pugi::node_doctype &&
            std::string_view(node.value()).find('[') != std::string_view::npos) {
            return std::nullopt; // an internal subset: entity declarations are not read
        }
    }
    const pugi::xml_node root = document.document_element();
    if (!root) {
        return std::nullopt;
    }
    const std::string_view kind = local_name(root.name());
    ParsedFeed feed;
    std::vector<ParsedEpisode> episodes;
    if (kind == "rss") {
        const pugi::xml_node channel = first_child(root, "channel");
        if (!channel) {
            return std::nullopt;
        }
        feed.title = or_untitled(child_text(channel, "title", 500));
        feed.description = child_text(channel, "description", 4000);
        if (!feed.description) {
            feed.description = child_text(channel, "summary", 4000);
        }
        feed.site_url = resolve_text(child_text(channel, "link", max_link_chars), base);
        feed.image_url = channel_image(channel, base);
        read_candidates(channel, "item", base, rss_item, episodes);
    } else if (kind == "RDF") {
        const pugi::xml_node channel = first_child(root, "channel");
        if (channel) {
            feed.title = or_untitled(child_text(channel, "title", 500));
            feed.description = child_text(channel, "description", 4000);
            feed.site_url = resolve_text(child_text(channel, "link", max_link_chars), base);
        } else {
            feed.title = "Untitled";
        }
        read_candidates(root, "item", base, rss_item, episodes);
    } else if (kind == "feed") {
        feed.title = or_untitled(child_text(root, "title", 500));
        feed.description = child_text(root, "subtitle", 4000);
        if (const pugi::xml_node site = link_with_rel(root, "alternate")) {
            feed.site_url = resolve_link(*attribute(site, "href"), base);
        }
        auto named = child_text(root, "logo", max_link_chars);
        if (!named) {
            named = child_text(root, "icon", max_link_chars);
        }
        feed.image_url = resolve_text(named, base);
        if (!feed.image_url) {
            feed.image_url = channel_image(root, base);
        }
        read_candidates(root, "entry", base, atom_entry, episodes);
    } else {
        return std::nullopt;
    }
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const ParsedEpisode& a, const ParsedEpisode& b) {
                         if (!a.published_at || !b.published_at) {
                             return a.published_at.has_value() && !b.published_at.has_value();
                         }
                         return *a.published_at > *b.published_at;
                     });
    std::unordered_set<std::string> seen;
    for (auto& episode : episodes) {
        if (feed.episodes.size() == max_feed_episodes) {
            break;
        }
        if (seen.insert(episode.guid).second) {
            feed.episodes.push_back(std::move(episode));
        }
    }
    return feed;
}

std::optional<SniffedAudio> sniff_episode_audio(std::string_view b) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 3 && b.starts_with("ID3")) {
        return SniffedAudio{"mp3", "audio/mpeg"};
    }
    if (b.size() >= 2 && at(0) == 0xFF && at(1) >= 0xE0 && (at(1) & 0x06) != 0) {
        return SniffedAudio{"mp3", "audio/mpeg"};
    }
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        return SniffedAudio{"m4a", "audio/mp4"};
    }
    if (b.size() >= 4 && b.starts_with("OggS")) {
        return SniffedAudio{"ogg", "audio/ogg"};
    }
    if (b.size() >= 4 && b.starts_with("fLaC")) {
        return SniffedAudio{"flac", "audio/flac"};
    }
    if (b.size() >= 12 && b.starts_with("RIFF")) {
        if (b.substr(8, 4) == "WAVE") {
            return SniffedAudio{"wav", "audio/wav"};
        }
        return std::nullopt;
    }
    if (b.size() >= 2 && at(0) == 0xFF && (at(1) & 0xF6) == 0xF0) {
        return SniffedAudio{"aac", "audio/aac"};
    }
    return std::nullopt;
}

} // namespace tarnwick::remote::podcasts::podcast
