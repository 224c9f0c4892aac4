/*
 * Runs one table of Content-Type values through the JSON check, pairing each with whether it must
 * be accepted, so both the media type and the syntax of its parameters are covered.
 */
#include "http/media_type.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(JsonMediaType, AcceptsJsonSubtypesAndSuffixesOnly) {
    // In ext="a;b" the quoted semicolon must not end the parameter: split there, the rest would
    // have no equals sign, which is refused as in "charset" alone. An empty parameter after a
    // final semicolon is allowed.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"application/json;charset=\"utf-8\"", true},
        {"APPLICATION/JSON", true},
        {"text/json", true},
        {"application/problem+json", true},
        {"application/vnd.api+JSON; ext=\"a;b\"", true},
        {"  application/json  ", true},
        {"application/json;", true},
        {"", false},
        {"json", false},
        {"application/", false},
        {"/json", false},
        {"application/jsonx", false},
        {"application/json+xml", false},
        {"text/plain", false},
        {"application/x-www-form-urlencoded", false},
        {"application/json; charset", false},
        {"application/json; =utf-8", false},
        {"application/json; charset=\"utf-8", false},
        {"application/json extra", false},
        {"application json", false},
        {"application/json, text/plain", false},
    };
    for (const auto& [value, expected] : cases) {
        // The quotes keep empty and space-padded values readable in a failure message.
        EXPECT_EQ(trelvik::http::is_json_media_type(value), expected) << '"' << value << '"';
    }
}

}  // namespace
