#include "terrain/http_client.hpp"

#include <curl/curl.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace trelvik::client {
namespace {

// libcurl wants its global set-up done once, before any handle exists and not concurrently.
void ensure_curl_initialised() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
        throw std::runtime_error(std::string("HTTP client set-up failed: ") +
                                 curl_easy_strerror(result));
    }
}

struct Transfer {
    using Clock = std::chrono::steady_clock;

    std::string body;
    bool reply_began = false;
    // Set by the blank line that closes a header block, cleared by each status line, so that it
    // holds only once the final reply's headers are all in (an interim 1xx block does not count).
    bool head_complete = false;
    Clock::time_point phase_start = Clock::now();
    std::size_t body_limit = 0;
    bool too_large = false;
    std::stop_token stop;
    bool stopped = false;
    bool timed_out = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.reply_began) {
        transfer.reply_began = true;
        transfer.phase_start = Transfer::Clock::now();  // the reading phase gets its own bound
    }
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        transfer.head_complete = true;
    } else if (line.starts_with("HTTP/")) {
        transfer.head_complete = false;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Taking less than offered ends the transfer; the body kept so far goes with it.
    if (bytes > transfer.body_limit - transfer.body.size()) {
        transfer.too_large = true;
        return 0;
    }
    transfer.body.append(data, bytes);
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        transfer.stopped = true;
        return 1;
    }
    if (Transfer::Clock::now() - transfer.phase_start > HttpClient::kTimeout) {
        transfer.timed_out = true;
        return 1;
    }
    return 0;
}

}  // namespace

HttpClient::HttpClient(std::size_t body_limit) : body_limit_(body_limit) {
    ensure_curl_initialised();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw std::runtime_error("HTTP client set-up failed");
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

HttpOutcome HttpClient::send(HttpMethod method, const std::string& url, std::string_view json_body,
                             std::stop_token stop) {
    CURL* curl = static_cast<CURL*>(handle_);
    Transfer transfer;
    transfer.body_limit = body_limit_;
    transfer.stop = std::move(stop);

    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (headers == nullptr) throw std::bad_alloc();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The server is the local machine: a proxy from the environment must not get in between.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.data());
    // POSTFIELDS turns the request into a POST; a GET with a body needs its method named.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == HttpMethod::Get ? "GET" : nullptr);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kTimeout).count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl can report success for a peer that closed in the middle of its headers; such a
    // reply never arrived, and the request counts as not sent.
    const bool head_arrived = transfer.head_complete && status != 0;

    HttpOutcome outcome;
    if (result == CURLE_OK && head_arrived) {
        outcome.kind = HttpOutcome::Kind::Reply;
        outcome.body = std::move(transfer.body);
        return outcome;
    }
    if (transfer.stopped) {
        outcome.kind = HttpOutcome::Kind::Stopped;
    } else {
        outcome.kind = head_arrived ? HttpOutcome::Kind::ReplyBroken : HttpOutcome::Kind::NotSent;
    }
    if (transfer.too_large) {
        outcome.error = "the body grew past " + std::to_string(body_limit_) +
                        " bytes, the most the client holds";
    } else if (transfer.timed_out) {
        outcome.error = "operation timed out";
    } else if (result == CURLE_OK) {
        outcome.error = "the reply ended inside its headers";
    } else {
        outcome.error = curl_easy_strerror(result);
    }
    return outcome;
}

}  // namespace trelvik::client
