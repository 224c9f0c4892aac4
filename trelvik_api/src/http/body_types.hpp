// Beast body types for reading request bodies: one that decodes and collects a body through a
// BodyDecoder, and one that drops a body nobody reads while counting its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

#include "http/body_decoder.hpp"

namespace trelvik::http {

enum class BodyError {
    too_large = 1,   // more bytes than the limit allows
    unreadable = 2,  // a compressed body that does not decode; the decoder tells why
};

const boost::system::error_category& body_error_category();

inline boost::system::error_code make_error_code(BodyError error) {
    return {static_cast<int>(error), body_error_category()};
}

}  // namespace trelvik::http

template <>
struct boost::system::is_error_code_enum<trelvik::http::BodyError> : std::true_type {};

namespace trelvik::http {

struct DecodingBody {
    struct value_type {
        std::optional<BodyDecoder> decoder;  // set before the body is read
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
            ec = {};
            if (length) body_.decoder->expect(*length);
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            std::size_t taken = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer buffer = *it;
                if (!check(body_.decoder->feed(
                               {static_cast<const char*>(buffer.data()), buffer.size()}),
                           ec)) {
                    return taken;
                }
                taken += buffer.size();
            }
            ec = {};
            return taken;
        }

        void finish(boost::system::error_code& ec) {
            ec = {};
            check(body_.decoder->finish(), ec);
        }

      private:
        static bool check(BodyDecoder::Failure failure, boost::system::error_code& ec) {
            switch (failure) {
                case BodyDecoder::Failure::None:
                    return true;
                case BodyDecoder::Failure::TooLarge:
                    ec = BodyError::too_large;
                    return false;
                case BodyDecoder::Failure::Unreadable:
                    ec = BodyError::unreadable;
                    return false;
            }
            return false;
        }

        value_type& body_;
    };
};

// Drops the body of a request whose route does not read it, so the connection can carry the next
// request; stops with too_large past `limit` bytes.
struct DiscardBody {
    struct value_type {
        std::uint64_t limit = 0;
        std::uint64_t seen = 0;
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
            ec = {};
            if (length && *length > body_.limit) ec = BodyError::too_large;
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            const std::size_t size = boost::asio::buffer_size(buffers);
            body_.seen += size;
            ec = {};
            if (body_.seen > body_.limit) ec = BodyError::too_large;
            return size;
        }

        void finish(boost::system::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

}  // namespace trelvik::http
