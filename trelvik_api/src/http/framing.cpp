/*
 * Decides from the header fields alone whether a request must be refused for its framing, and with
 * which status. Content-Length values are checked first, then the Transfer-Encoding codings
 * gathered across fields; the first fault met decides, and nullopt means none was found.
 */
#include "http/framing.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace trelvik::http {

namespace beast_http = boost::beast::http;

namespace {

bool is_decimal(std::string_view value) {
    // all_of is true for an empty range, so an empty value needs its own test.
    return !value.empty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<beast_http::status> framing_fault(const RequestHeader& header) {
    const auto lengths = header.equal_range(beast_http::field::content_length);
    for (auto it = lengths.first; it != lengths.second; ++it) {
        // The parser takes a list of equal values ("5, 5") as one length.
        if (!is_decimal(it->value())) return beast_http::status::bad_request;
    }

    const auto encodings = header.equal_range(beast_http::field::transfer_encoding);
    if (encodings.first == encodings.second) return std::nullopt;
    if (lengths.first != lengths.second) return beast_http::status::bad_request;

    // The codings of every Transfer-Encoding field, in the order they were applied.
    std::vector<std::string_view> codings;
    for (auto it = encodings.first; it != encodings.second; ++it) {
        const beast_http::opt_token_list list(it->value());
        // Iterating a malformed list would just stop early and hide the rest, so the whole is
        // validated first.
        if (!beast_http::validate_list(list)) return beast_http::status::bad_request;
        for (const auto token : list)
            codings.emplace_back(token.data(), token.size());
    }
    const auto is_chunked = [](std::string_view coding) {
        return boost::beast::iequals(coding, "chunked");
    };
    if (codings.empty() || !is_chunked(codings.back())) return beast_http::status::bad_request;
    if (std::any_of(codings.begin(), codings.end() - 1, is_chunked)) {
        return beast_http::status::bad_request;
    }
    // "gzip, chunked" gets this far and yields 501; "chunked, gzip" and "chunked, chunked" have
    // already yielded 400.
    if (codings.size() > 1) return beast_http::status::not_implemented;
    return std::nullopt;
}

}  // namespace trelvik::http
