// The body of a reply: text the reply owns, or a finished text shared with other replies. A
// "/world" body is about 10 MB; every reply that sends the same one holds it instead of a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

namespace trelvik::http {

class ReplyBytes {
  public:
    ReplyBytes() = default;
    ReplyBytes(std::string text) : owned_(std::move(text)) {}
    ReplyBytes(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}

    ReplyBytes& operator=(std::string text) {
        owned_ = std::move(text);
        shared_.reset();
        return *this;
    }

    std::string_view view() const { return shared_ ? std::string_view(*shared_) : owned_; }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    // The text the reply shares, or null when it owns its text.
    const std::shared_ptr<const std::string>& shared() const { return shared_; }

    operator std::string() const { return std::string(view()); }
    friend bool operator==(const ReplyBytes& a, std::string_view b) { return a.view() == b; }

  private:
    std::string owned_;
    std::shared_ptr<const std::string> shared_;
};

// A body type for Beast's serializer; replies are only ever written, never parsed.
struct ReplyBody {
    using value_type = ReplyBytes;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer {
      public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
            : body_(body) {}

        void init(boost::system::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
            ec = {};
            const std::string_view text = body_.view();
            return {{const_buffers_type(text.data(), text.size()), false}};
        }

      private:
        const value_type& body_;
    };
};

}  // namespace trelvik::http
