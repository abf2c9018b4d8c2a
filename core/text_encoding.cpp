#include "core/text_encoding.hpp"

#include "core/names.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

namespace tarnwick::core::text_encoding {
namespace {

struct NameMapping {
    std::string_view detected; // upper case
    std::string_view whatwg;
};

// Detector names (upper-cased) to the WHATWG encoding labels the rest of the system reports.
constexpr std::array<NameMapping, 40> name_table{{
    {"UTF-8", "UTF-8"},
    {"ASCII", "windows-1252"},
    {"UTF-16", "UTF-16LE"},
    {"UTF-16LE", "UTF-16LE"},
    {"UTF-16BE", "UTF-16BE"},
    {"ISO-8859-1", "windows-1252"},
    {"WINDOWS-1252", "windows-1252"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-9", "windows-1254"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-11", "windows-874"},
    {"TIS-620", "windows-874"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"WINDOWS-1250", "windows-1250"},
    {"WINDOWS-1251", "windows-1251"},
    {"WINDOWS-1253", "windows-1253"},
    {"WINDOWS-1254", "windows-1254"},
    {"WINDOWS-1255", "windows-1255"},
    {"WINDOWS-1256", "windows-1256"},
    {"WINDOWS-1257", "windows-1257"},
    {"WINDOWS-1258", "windows-1258"},
    {"IBM866", "IBM866"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"MAC-CYRILLIC", "x-mac-cyrillic"},
    {"SHIFT_JIS", "Shift_JIS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"EUC-KR", "EUC-KR"},
    {"GB18030", "gb18030"},
    {"BIG5", "Big5"},
    {"MAC-CENTRALEUROPE", "windows-1250"},
}};

// Every malformed or unmappable sequence becomes exactly one U+FFFD.
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) {
        return; // close, reset, clone: nothing to substitute
    }
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string decode_with(std::string_view bytes, const std::string& encoding) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding.c_str(), &status));
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        converter.reset(ucnv_open("windows-1252", &status));
        if (U_FAILURE(status)) {
            return std::string(bytes);
        }
    }
    ucnv_setToUCallBack(converter.get(), replacement_callback, nullptr, nullptr, nullptr, &status);
    // Malformed input can only shrink per byte; one UTF-16 unit per byte plus slack is enough,
    // but grow on overflow to be safe.
    std::u16string buffer(bytes.size() * 2 + 16, u'\0');
    std::int32_t length = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter.get());
        length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(buffer.data()),
                               static_cast<std::int32_t>(buffer.size()), bytes.data(),
                               static_cast<std::int32_t>(bytes.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            buffer.assign(static_cast<std::size_t>(length) + 16, u'\0');
            continue;
        }
        break;
    }
    if (U_FAILURE(status)) {
        return {};
    }
    // UTF-16 to UTF-8; lone surrogates cannot come out of a converter with our callback.
    std::unique_ptr<UConverter, ConverterCloser> utf8(ucnv_open("UTF-8", &status));
    std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
    status = U_ZERO_ERROR;
    const std::int32_t written =
        ucnv_fromUChars(utf8.get(), out.data(), static_cast<std::int32_t>(out.size()),
                        reinterpret_cast<const UChar*>(buffer.data()), length, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string detect(std::string_view bytes) {
    uchardet_t detector = uchardet_new();
    std::string name;
    if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
        uchardet_data_end(detector);
        const char* charset = uchardet_get_charset(detector);
        name = charset ? charset : "";
    }
    uchardet_delete(detector);
    return whatwg_name(name);
}

} // namespace

std::string whatwg_name(std::string_view detected) {
    std::string upper(detected);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const auto& mapping : name_table) {
        if (mapping.detected == upper) {
            return std::string(mapping.whatwg);
        }
    }
    return "windows-1252";
}

DecodedText decode_text_with_encoding(std::string_view bytes) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return {decode_with(bytes.substr(3), "UTF-8"), "UTF-8"};
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        return {decode_with(bytes.substr(2), "UTF-16LE"), "UTF-16LE"};
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        return {decode_with(bytes.substr(2), "UTF-16BE"), "UTF-16BE"};
    }
    if (unicode::is_valid_utf8(bytes)) {
        return {std::string(bytes), "UTF-8"};
    }
    std::string encoding = detect(bytes);
    if (encoding == "UTF-8") {
        // The bytes were shown not to be valid UTF-8; decode with replacements all the same.
        return {decode_with(bytes, "UTF-8"), encoding};
    }
    std::string text = decode_with(bytes, encoding);
    return {std::move(text), std::move(encoding)};
}

std::string decode_text(std::string_view bytes) {
    return decode_text_with_encoding(bytes).text;
}

} // namespace tarnwick::core::text_encoding
