/*
 * Brings allocation failures to one exit by two paths. The new handler ends the process inside the
 * failing operator new, before anything is thrown; the terminate handler recognises a
 * std::bad_alloc thrown in another way that nobody caught. Other failures pass on to the handler
 * installed earlier.
 */
#include "platform/out_of_memory.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace trelvik::platform {

namespace {

std::terminate_handler previous_terminate = nullptr;

void write_standard_error(const char* text, unsigned size) {
#ifdef _WIN32
    (void)::_write(2, text, size);
#else
    (void)!::write(2, text, size);
#endif
}

void terminate_on_failure() {
    // std::terminate can also be called with no exception active; the pointer is then null and the
    // type test is skipped.
    if (std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            end_out_of_memory();
        } catch (...) {
        }
    }
    if (previous_terminate) previous_terminate();
    // A terminate handler may not return, so this covers a missing or returning predecessor.
    std::abort();
}

}  // namespace

void end_out_of_memory() {
    // The line and its end in one write, so that no log line of another thread splits them.
    static constexpr auto line = [] {
        // sizeof counts the closing null, whose place the newline takes.
        std::array<char, sizeof(kOutOfMemoryLine)> text{};
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            text[i] = kOutOfMemoryLine[i];
        text.back() = '\n';
        return text;
    }();
    write_standard_error(line.data(), static_cast<unsigned>(line.size()));
    std::_Exit(1);
}

void end_process_on_out_of_memory() {
    std::set_new_handler(end_out_of_memory);
    // A second call would store terminate_on_failure as its own predecessor, and it would then
    // call itself.
    previous_terminate = std::set_terminate(terminate_on_failure);
}

}  // namespace trelvik::platform
