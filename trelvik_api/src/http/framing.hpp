// Whether a request's header says unambiguously where its body ends.
#pragma once

#include <optional>

#include <boost/beast/http/status.hpp>

#include "http/app.hpp"

namespace trelvik::http {

// The refusal a request's framing calls for, if any: 400 for a Transfer-Encoding that does not
// end in a single chunked, for one next to a Content-Length, and for a Content-Length that is not
// plain decimal digits; 501 for a transfer coding other than chunked. The parser itself refuses
// lengths that disagree and a Content-Length next to chunked, but it takes any other
// Transfer-Encoding for a request without a body, which would leave the body to be read as the
// next request.
std::optional<boost::beast::http::status> framing_fault(const RequestHeader& header);

}  // namespace trelvik::http
