// Reading a request's body, and a chunked body's trailer, into its parser.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

namespace trelvik::http {

// The most bytes a request's header may take, and, apart, its trailer: fields are fields
// wherever they come, and the parser keeps both alike.
inline constexpr std::uint32_t kHeaderLimit = 8192;

// The length of the line that begins `bytes`, its line end included, when it is the last chunk
// of a chunked body (a chunk of size zero, after the line end that closes the chunk before it);
// nullopt when it begins another chunk or has not come whole yet.
std::optional<std::size_t> last_chunk_line(std::string_view bytes);

// Reads the rest of the request whose header `parser` holds, as beast::http::async_read does.
// The trailer of a chunked body is held to kHeaderLimit as a header is: the parser never sees
// more of it than that, and a trailer past it ends the read with error::header_limit, so that it
// is refused the same way. Meant for a parser that is not fed again afterwards: it keeps a
// reference to this read's chunk counter.
template <class Body>
boost::asio::awaitable<boost::system::error_code> read_body(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<Body>& parser) {
    namespace asio = boost::asio;
    namespace beast_http = boost::beast::http;
    using boost::system::error_code;

    // Where the parser stands in a chunked body: in a chunk's data, or before the line that
    // begins the next chunk, which alone may be the last and have a trailer behind it.
    struct Chunks {
        std::uint64_t data_left = 0;
        bool began = false;
        void operator()(std::uint64_t size, boost::beast::string_view, error_code& ec) {
            data_left = size;
            began = true;
            ec = {};
        }
    } chunks;
    parser.on_chunk_header(chunks);
    // One step at a time, so that no trailer reaches the parser before it is measured.
    parser.eager(false);
    for (;;) {
        const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
        std::optional<std::size_t> line;
        if (parser.chunked() && chunks.data_left == 0) line = last_chunk_line(held);
        const std::size_t shown = line ? std::min(held.size(), *line + kHeaderLimit) : held.size();
        if (shown != 0) {
            error_code ec;
            chunks.began = false;
            const std::size_t used = parser.put(asio::buffer(held.data(), shown), ec);
            buffer.consume(used);
            if (!chunks.began) chunks.data_left -= std::min<std::uint64_t>(chunks.data_left, used);
            if (parser.is_done()) co_return error_code{};
            if (ec && ec != beast_http::error::need_more) co_return ec;
            if (used != 0) continue;
            if (line && held.size() >= *line + kHeaderLimit) {
                co_return beast_http::error::header_limit;
            }
        }
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024),
                                                       asio::as_tuple(asio::use_awaitable));
        buffer.commit(n);
        if (ec == asio::error::eof) {
            // Whatever the parser still lacks can no longer come.
            error_code end;
            parser.put_eof(end);
            co_return end;
        }
        if (ec) co_return ec;
    }
}

}  // namespace trelvik::http
