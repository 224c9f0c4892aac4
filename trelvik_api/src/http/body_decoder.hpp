// Collects a request body as it arrives, decoding a compressed one on the fly. The limit counts
// the bytes after decoding and is checked while decoding, so a small compressed body that would
// expand to gigabytes is refused having produced at most one byte past the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik::http {

enum class ContentCoding { Identity, Gzip, Deflate, Brotli, Zstd };

// The coding named by a Content-Encoding value, letter case aside. A value naming no coding this
// server decodes (or several codings) yields Identity: such bodies are passed on as sent.
ContentCoding coding_from_header(std::string_view content_encoding);

class BodyDecoder {
  public:
    enum class Failure { None, TooLarge, Unreadable };

    BodyDecoder(ContentCoding coding, std::size_t limit);
    ~BodyDecoder();
    BodyDecoder(BodyDecoder&&) noexcept;
    BodyDecoder& operator=(BodyDecoder&&) noexcept;

    // Room for a body whose length is known in advance; never more than the limit.
    void expect(std::uint64_t length);

    // Takes the next bytes as sent. After a failure further input is ignored.
    Failure feed(std::string_view bytes);
    // The body has ended; a compressed stream must be complete.
    Failure finish();

    Failure failure() const { return failure_; }
    // What went wrong when the failure is Unreadable.
    const std::string& description() const { return description_; }

    std::string take() { return std::move(out_); }

  private:
    struct Codec;

    Failure fail(Failure failure, std::string description = {});
    bool grow();  // makes room for more output without passing limit + 1 bytes in all

    ContentCoding coding_;
    std::size_t limit_;
    std::string out_;
    std::unique_ptr<Codec> codec_;
    Failure failure_ = Failure::None;
    std::string description_;
};

}  // namespace trelvik::http
