// Reading one of the configuration files as text, before any JSON is looked at.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <wire/json_reader.hpp>

#include "conf/once_value.hpp"

namespace trelvik {

// The whole of conf/<file_name> from the folder the upward search finds. Throws ConfigError:
// the search's own message, or "Missing conf/<file_name>: " and the reason the text cannot be had
// (the system's error, or where the bytes stop being UTF-8).
std::string read_conf_text(std::string_view file_name);

// The offset of the first byte that is not part of well-formed UTF-8 (overlong forms, surrogates
// and code points past U+10FFFF are not), or nothing when the whole text is UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Reads conf/<file_name> and parses it with parse(std::string_view) -> ReadResult<Record>. A fault
// of the JSON fails with "Can't parse conf/<file_name>: " and the read error's text.
template <class Parse>
auto load_conf_file(std::string_view file_name, Parse&& parse) {
    const std::string text = read_conf_text(file_name);
    auto result = parse(std::string_view(text));
    if (!result)
        throw ConfigError("Can't parse conf/" + std::string(file_name) + ": " +
                          result.error().text());
    return std::move(result).value();
}

}  // namespace trelvik
