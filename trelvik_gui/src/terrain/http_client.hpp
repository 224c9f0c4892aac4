// A blocking HTTP/1.1 client for JSON request bodies, one connection owner per instance.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace trelvik::client {

enum class HttpMethod { Get, Post };

struct HttpOutcome {
    enum class Kind {
        Reply,        // a whole reply arrived; its status is not looked at
        NotSent,      // no whole header block came back: nothing listening, refused, reset,
                      // closed or timed out before the reply's headers were in
        ReplyBroken,  // the headers arrived but the body did not arrive whole, or grew past
                      // the client's bound
        Stopped,      // the caller's stop token fired
    };
    Kind kind = Kind::NotSent;
    std::string body;
    std::string error;  // the transport's description when kind is not Reply
};

class HttpClient {
  public:
    // Bounds both the wait from sending until the reply begins and, separately, the reading of
    // the reply.
    static constexpr std::chrono::seconds kTimeout{30};
    // The most a reply body may hold. The largest reply, the world around the player, is about
    // 10 MB; a body that goes on past this is given up as broken instead of filling the memory.
    static constexpr std::size_t kMaxBody = std::size_t{256} << 20;

    explicit HttpClient(std::size_t body_limit = kMaxBody);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the body with the content type "application/json", also on GET.
    HttpOutcome send(HttpMethod method, const std::string& url, std::string_view json_body,
                     std::stop_token stop = {});

  private:
    void* handle_;
    std::size_t body_limit_;
};

}  // namespace trelvik::client
