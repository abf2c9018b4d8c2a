// A fetched feed's bytes decoded to UTF-8: by the byte-order mark, else by the character set its
// XML declaration names (the WHATWG labels), else as UTF-8.

#include "remote/podcasts/podcast_feed.hpp"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "util/text.hpp"

namespace tarnwick::remote::podcasts {

namespace {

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

} // namespace tarnwick::remote::podcasts
