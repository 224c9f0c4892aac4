// Recognising a JSON media type in a Content-Type header value.
#pragma once

#include <string_view>

namespace trelvik::http {

// True when the value parses as a media type (type "/" subtype, then any parameters) whose
// subtype is json or ends in +json, letter case aside: application/json, text/json and
// application/problem+json pass, with or without parameters such as a charset.
bool is_json_media_type(std::string_view value);

}  // namespace trelvik::http
