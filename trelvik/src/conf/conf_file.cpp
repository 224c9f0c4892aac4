/*
 * Fetches a configuration file's text in three steps: find its path, read all its bytes, then
 * check that they are UTF-8. Read and encoding failures both go through throw_missing, so they
 * share one message prefix, while a failed search passes through with its own ConfigError.
 */
#include "conf/conf_file.hpp"

#include <system_error>

#include <boost/locale/utf.hpp>

#include "conf/conf.hpp"
#include "conf/once_value.hpp"
#include "platform/file_reading.hpp"

namespace trelvik {

namespace {

[[noreturn]] void throw_missing(std::string_view file_name, const std::string& reason) {
    throw ConfigError("Missing conf/" + std::string(file_name) + ": " + reason);
}

// The generic category reads the code as a POSIX errno value.
std::string system_error_text(int code) {
    return std::generic_category().message(code);
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    using Utf8 = boost::locale::utf::utf_traits<char>;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p != end) {
        // decode moves p forward, so the start is kept to report where the bad sequence begins. An
        // "a" followed by a cut-off three-byte character gives offset 1, not the end of the text.
        const char* start = p;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        auto code_point = Utf8::decode(p, end);
        if (code_point == boost::locale::utf::illegal ||
            code_point == boost::locale::utf::incomplete)
            return static_cast<std::size_t>(start - begin);
    }
    return std::nullopt;
}

std::string read_conf_text(std::string_view file_name) {
    const auto path = find_conf_file(file_name);

    std::string text;
    if (const int error = platform::read_whole_file(path, text))
        throw_missing(file_name, system_error_text(error));

    if (auto offset = first_invalid_utf8(text))
        throw_missing(file_name, "not valid UTF-8 (byte offset " + std::to_string(*offset) + ")");
    return text;
}

}  // namespace trelvik
