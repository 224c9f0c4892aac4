// A blocking HTTP/1.1 client for JSON request bodies, one connection owner per instance.
#pragma once

#include <chrono>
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
        ReplyBroken,  // the headers arrived but the body did not arrive whole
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

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the body with the content type "application/json", also on GET.
    HttpOutcome send(HttpMethod method, const std::string& url, std::string_view json_body,
                     std::stop_token stop = {});

  private:
    void* handle_;
};

}  // namespace trelvik::client
