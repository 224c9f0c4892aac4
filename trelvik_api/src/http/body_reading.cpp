#include "http/body_reading.hpp"

namespace trelvik::http {

std::optional<std::size_t> last_chunk_line(std::string_view bytes) {
    // The line end that closes a chunk's data is parsed with the line that follows it.
    std::size_t at = bytes.starts_with("\r\n") ? 2 : 0;
    const std::size_t size_begins = at;
    while (at < bytes.size() && bytes[at] == '0')
        ++at;
    if (at == size_begins || at == bytes.size()) return std::nullopt;
    const char next = bytes[at];
    if ((next >= '1' && next <= '9') || (next >= 'a' && next <= 'f') ||
        (next >= 'A' && next <= 'F')) {
        return std::nullopt;
    }
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    return end + 2;
}

}  // namespace trelvik::http
