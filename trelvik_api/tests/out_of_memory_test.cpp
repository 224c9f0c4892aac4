// Running out of memory in a request handler ends the process with its one line and status 1,
// instead of a 500 after which the server limps on.
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/request_handling.hpp"
#include "platform/out_of_memory.hpp"
#include "server_fixture.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Serves "/" with a handler that runs `fail` first, and asks for it once. Returns only if the
// process survived the request.
void serve_a_failing_handler(const std::function<void()>& fail) {
    trelvik::platform::end_process_on_out_of_memory();
    trelvik::test::RunningServer server([fail](trelvik::http::App& app) {
        app.route({"/", trelvik::http::Method::get, "index", trelvik::http::BodyUse::Ignored,
                   [fail](const trelvik::http::App&, std::string, std::string_view,
                          const trelvik::http::RequestWaits&) -> boost::asio::awaitable<trelvik::http::Response> {
                       fail();
                       co_return trelvik::http::make_reply(boost::beast::http::status::ok, "x");
                   }});
    });
    trelvik::test::RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    client.read_reply();
}

TEST(OutOfMemoryDeathTest, FailureInAHandlerEndsTheProcessWithItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        bool real_allocation;
        std::function<void()> fail;
    };
    const std::vector<Case> cases = {
        // Larger than any address space, so it fails however much the system overcommits.
        {"an allocation fails", true,
         [] {
             std::vector<char> huge;
             huge.reserve(std::size_t{1} << 60);
         }},
        // Thrown by a library itself, past the allocation-failure handler.
        {"std::bad_alloc is thrown", false, [] { throw std::bad_alloc(); }},
    };
    for (const Case& c : cases) {
        // The sanitizer's allocator reports the failure itself and never asks the handler.
        if (c.real_allocation && kAddressSanitizer) continue;
        EXPECT_EXIT(serve_a_failing_handler(c.fail), testing::ExitedWithCode(1),
                    std::string(trelvik::platform::kOutOfMemoryLine) + "\n")
            << c.what;
    }
}

}  // namespace
