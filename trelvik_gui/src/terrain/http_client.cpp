#include "terrain/http_client.hpp"

#include <curl/curl.h>

#include <stdexcept>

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
    Clock::time_point phase_start = Clock::now();
    std::stop_token stop;
    bool stopped = false;
    bool timed_out = false;
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.reply_began) {
        transfer.reply_began = true;
        transfer.phase_start = Transfer::Clock::now();  // the reading phase gets its own bound
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.body.append(data, size * count);
    return size * count;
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

HttpClient::HttpClient() {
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

    HttpOutcome outcome;
    if (result == CURLE_OK) {
        outcome.kind = HttpOutcome::Kind::Reply;
        outcome.body = std::move(transfer.body);
        return outcome;
    }
    if (transfer.stopped) {
        outcome.kind = HttpOutcome::Kind::Stopped;
    } else {
        outcome.kind =
            transfer.reply_began ? HttpOutcome::Kind::ReplyBroken : HttpOutcome::Kind::NotSent;
    }
    outcome.error = transfer.timed_out ? "operation timed out" : curl_easy_strerror(result);
    return outcome;
}

}  // namespace trelvik::client
