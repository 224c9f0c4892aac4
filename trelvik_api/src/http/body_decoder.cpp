/*
 * Decodes a body that arrives in pieces into one string, which is never allowed to hold more than
 * a set limit. The constructor starts the library decoder for the coding, feed runs each piece
 * through it, and finish, called after the last piece, checks that the compressed stream was
 * complete. The libraries write straight into the output string, through windows that feed opens
 * and closes around each call. The first failure is remembered and drops the output, and later
 * calls just return it.
 */
#include "http/body_decoder.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <new>

#include <brotli/decode.h>
#include <zlib.h>
// For the custom allocator of a zstd stream.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace trelvik::http {
namespace {

// Makes header values comparable whatever their case and outer blanks: " GZip\t" becomes "gzip".
std::string lowercase_trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    std::string out(value);
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const char* coding_name(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::Gzip:
            return "gzip";
        case ContentCoding::Deflate:
            return "deflate";
        case ContentCoding::Brotli:
            return "br";
        case ContentCoding::Zstd:
            return "zstd";
        case ContentCoding::Identity:
            break;
    }
    return "identity";
}

constexpr std::size_t kFirstCapacity = 4096;
// RFC 9659 bounds the zstd window for HTTP content coding at 8 MB; a larger one is refused
// instead of being allocated.
constexpr int kZstdWindowLogMax = 23;

}  // namespace

// Any other value, an empty one or a list such as "gzip, br" included, gives Identity, and the
// body is then kept as it came.
ContentCoding coding_from_header(std::string_view content_encoding) {
    const std::string name = lowercase_trimmed(content_encoding);
    if (name == "gzip" || name == "x-gzip") return ContentCoding::Gzip;
    if (name == "deflate") return ContentCoding::Deflate;
    if (name == "br") return ContentCoding::Brotli;
    if (name == "zstd") return ContentCoding::Zstd;
    return ContentCoding::Identity;
}

// State of the one library decoder in use. It lives on the heap because the libraries keep its
// address as their opaque pointer, and zlib also that of its z_stream, so a BodyDecoder can be
// moved while the Codec stays in place.
struct BodyDecoder::Codec {
    // The libraries allocate through operator new, so that a failed allocation ends the process
    // as one anywhere else does, instead of passing for a body that cannot be decoded. Where no
    // handler ends it first, the failure is noted and thrown once the library has returned.
    static void* allocate(void* opaque, std::size_t size) {
        // No exception may travel through the C code of the libraries, so the failure becomes a
        // null result and a flag that check_memory turns back into an exception.
        try {
            return ::operator new(size);
        } catch (const std::bad_alloc&) {
            static_cast<Codec*>(opaque)->out_of_memory = true;
            return nullptr;
        }
    }
    static void release(void*, void* address) { ::operator delete(address); }
    static voidpf zlib_allocate(voidpf opaque, uInt items, uInt size) {
        // Guards the product where size_t has 32 bits: 65536 items of 65536 bytes would wrap to 0.
        // The test for zero keeps the division valid.
        if (size != 0 && items > std::numeric_limits<std::size_t>::max() / size) return nullptr;
        return allocate(opaque, std::size_t{items} * size);
    }

    // Throws std::bad_alloc for an allocation the last library call could not make.
    void check_memory() const {
        if (out_of_memory) throw std::bad_alloc();
    }

    bool out_of_memory = false;
    z_stream zlib{};
    // Set only when inflateInit2 succeeded, since inflateEnd must not run on a stream that was
    // never started.
    bool zlib_ready = false;
    BrotliDecoderState* brotli = nullptr;
    ZSTD_DStream* zstd = nullptr;
    bool stream_ended = false;       // the compressed stream (or its last member) is complete
    std::array<char, 1> overflow{};  // probes for output once the body holds `limit` bytes

    // Also runs when the BodyDecoder constructor throws, because codec_ is complete by then; it
    // frees whatever had been started.
    ~Codec() {
        if (zlib_ready) inflateEnd(&zlib);
        if (brotli) BrotliDecoderDestroyInstance(brotli);
        if (zstd) ZSTD_freeDStream(zstd);
    }
};

// A decoder that cannot start does not throw, unless memory ran out: the failure is stored, and
// the first feed or finish returns it.
BodyDecoder::BodyDecoder(ContentCoding coding, std::size_t limit)
    : coding_(coding), limit_(limit), codec_(std::make_unique<Codec>()) {
    Codec& c = *codec_;
    switch (coding_) {
        case ContentCoding::Gzip:
        case ContentCoding::Deflate:
            // zlib reads these three fields during inflateInit2, so they have to be set before it.
            c.zlib.zalloc = &Codec::zlib_allocate;
            c.zlib.zfree = &Codec::release;
            c.zlib.opaque = &c;
            // 15 + 16 reads the gzip wrapper; plain 15 the zlib wrapper that HTTP's deflate means.
            c.zlib_ready =
                inflateInit2(&c.zlib, coding_ == ContentCoding::Gzip ? 15 + 16 : 15) == Z_OK;
            // Comes before the test of zlib_ready, or a lack of memory would be reported as an
            // unreadable body. The other codings keep the same order.
            c.check_memory();
            if (!c.zlib_ready) fail(Failure::Unreadable, "cannot start the deflate decoder");
            break;
        case ContentCoding::Brotli:
            c.brotli = BrotliDecoderCreateInstance(&Codec::allocate, &Codec::release, &c);
            c.check_memory();
            if (!c.brotli) fail(Failure::Unreadable, "cannot start the brotli decoder");
            break;
        case ContentCoding::Zstd:
            c.zstd = ZSTD_createDStream_advanced({&Codec::allocate, &Codec::release, &c});
            c.check_memory();
            // Allows windows up to 2^23 = 8,388,608 bytes. It is set here because zstd takes this
            // parameter only while no frame is in progress.
            if (!c.zstd || ZSTD_isError(ZSTD_DCtx_setParameter(c.zstd, ZSTD_d_windowLogMax,
                                                               kZstdWindowLogMax))) {
                fail(Failure::Unreadable, "cannot start the zstd decoder");
            }
            break;
        case ContentCoding::Identity:
            break;
    }
}

// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// Codec type.
BodyDecoder::~BodyDecoder() = default;
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;

// Reserves room once for an uncompressed body. The length of a compressed one does not tell its
// decoded size, so it is ignored. The cap keeps a huge announced length from reserving more than
// the limit.
void BodyDecoder::expect(std::uint64_t length) {
    if (coding_ == ContentCoding::Identity) {
        out_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, limit_)));
    }
}

// Keeps only the first failure and its description, and gives up the partial output, so a failed
// body holds no memory while the rest of it arrives.
BodyDecoder::Failure BodyDecoder::fail(Failure failure, std::string description) {
    if (failure_ == Failure::None) {
        failure_ = failure;
        description_ = std::move(description);
        out_.clear();
        out_.shrink_to_fit();
    }
    return failure_;
}

// Makes sure that out_ has at least one spare byte, or returns false when the limit is reached.
// Capacity at least doubles when it is used up, to keep copying rare: with a limit of 10000 the
// requests are 4096, 8192 and then 10000.
bool BodyDecoder::grow() {
    if (out_.size() >= limit_) return false;
    if (out_.size() == out_.capacity()) {
        out_.reserve(std::min(std::max(out_.capacity() * 2, kFirstCapacity), limit_));
    }
    return true;
}

// The decoders below write straight into the spare room of `out_` (sized up to its capacity and
// trimmed after each step). Once `out_` holds `limit_` bytes they write into a one-byte probe:
// any byte there means the body is too large.
namespace {

// Where one library call may write: the spare tail of out_, or the one-byte probe.
struct Window {
    char* data;
    std::size_t size;
};

}  // namespace

// Pieces may be split anywhere, since the library keeps its position between calls. Each
// compressed branch goes on until the input is used up and no decoded output is left waiting
// inside the library.
BodyDecoder::Failure BodyDecoder::feed(std::string_view bytes) {
    if (failure_ != Failure::None) return failure_;
    Codec& c = *codec_;

    if (coding_ == ContentCoding::Identity) {
        // out_ never exceeds limit_, so the subtraction cannot wrap. With a limit of 100 and 90
        // bytes held, 10 more are accepted and 11 are refused.
        if (bytes.size() > limit_ - out_.size()) return fail(Failure::TooLarge);
        if (out_.size() + bytes.size() > out_.capacity()) {
            out_.reserve(std::min(
                std::max({out_.capacity() * 2, kFirstCapacity, out_.size() + bytes.size()}),
                limit_));
        }
        out_.append(bytes);
        return Failure::None;
    }

    // Opens the next window for decoded bytes and returns it; `close` trims what was not used.
    auto open = [&]() -> Window {
        // A full out_ does not yet mean failure: a body of exactly limit_ bytes may still have a
        // trailer to read, and the probe lets the library do that.
        if (!grow()) return {c.overflow.data(), c.overflow.size()};
        const std::size_t used = out_.size();
        out_.resize(std::min(out_.capacity(), limit_));
        return {out_.data() + used, out_.size() - used};
    };
    // Has to follow every library call, because until then out_ counts bytes that were not
    // written: if 96 of a 4096-byte window are unused, 96 are cut off. For the probe it returns
    // false as soon as a byte was written.
    auto close = [&](const Window& window, std::size_t unused) -> bool {
        if (window.data == c.overflow.data()) return unused == window.size;
        out_.resize(out_.size() - unused);
        return true;
    };

    switch (coding_) {
        case ContentCoding::Gzip:
        case ContentCoding::Deflate: {
            // next_in may be declared without const, but inflate only reads from it.
            c.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
            c.zlib.avail_in = static_cast<uInt>(bytes.size());
            while (c.zlib.avail_in > 0) {
                if (c.stream_ended) {
                    // gzip allows members back to back; deflate ends with its one stream.
                    if (coding_ == ContentCoding::Deflate) {
                        return fail(Failure::Unreadable,
                                    "data after the end of the deflate stream");
                    }
                    // Resets only when more input follows, so a body that ends with this member
                    // leaves stream_ended true for finish.
                    inflateReset(&c.zlib);
                    c.stream_ended = false;
                }
                const Window window = open();
                c.zlib.next_out = reinterpret_cast<Bytef*>(window.data);
                c.zlib.avail_out = static_cast<uInt>(window.size);
                const int status = inflate(&c.zlib, Z_NO_FLUSH);
                c.check_memory();
                if (!close(window, c.zlib.avail_out)) return fail(Failure::TooLarge);
                if (status == Z_STREAM_END) {
                    c.stream_ended = true;
                } else if (status == Z_BUF_ERROR) {
                    if (c.zlib.avail_in == 0) break;  // needs more input
                } else if (status != Z_OK) {
                    return fail(Failure::Unreadable,
                                std::string(coding_name(coding_)) + " data is invalid: " +
                                    (c.zlib.msg ? c.zlib.msg : "decoding error"));
                }
            }
            // Output may still be pending inside zlib with no input left.
            while (!c.stream_ended) {
                const Window window = open();
                c.zlib.next_out = reinterpret_cast<Bytef*>(window.data);
                c.zlib.avail_out = static_cast<uInt>(window.size);
                const int status = inflate(&c.zlib, Z_NO_FLUSH);
                c.check_memory();
                const bool filled = c.zlib.avail_out == 0;
                if (!close(window, c.zlib.avail_out)) return fail(Failure::TooLarge);
                // Z_BUF_ERROR is normal in this loop: it means that there was neither input to
                // read nor output left to write.
                if (status == Z_STREAM_END) {
                    c.stream_ended = true;
                } else if (status != Z_OK && status != Z_BUF_ERROR) {
                    return fail(Failure::Unreadable,
                                std::string(coding_name(coding_)) + " data is invalid: " +
                                    (c.zlib.msg ? c.zlib.msg : "decoding error"));
                }
                // A window with room left shows that zlib has nothing more to give; a full one may
                // hide further output, so another is opened.
                if (!filled) break;
            }
            return Failure::None;
        }
        case ContentCoding::Brotli: {
            const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
            std::size_t avail_in = bytes.size();
            // Success goes round once more to refuse leftover input, and a need for more output
            // goes round to open a new window.
            for (;;) {
                if (c.stream_ended) {
                    if (avail_in > 0) {
                        return fail(Failure::Unreadable, "data after the end of the br stream");
                    }
                    return Failure::None;
                }
                const Window window = open();
                auto* next_out = reinterpret_cast<std::uint8_t*>(window.data);
                std::size_t avail_out = window.size;
                const BrotliDecoderResult result = BrotliDecoderDecompressStream(
                    c.brotli, &avail_in, &next_in, &avail_out, &next_out, nullptr);
                c.check_memory();
                if (!close(window, avail_out)) return fail(Failure::TooLarge);
                switch (result) {
                    case BROTLI_DECODER_RESULT_SUCCESS:
                        c.stream_ended = true;
                        break;
                    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                        return Failure::None;
                    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                        break;
                    case BROTLI_DECODER_RESULT_ERROR:
                        return fail(
                            Failure::Unreadable,
                            std::string("br data is invalid: ") +
                                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(c.brotli)));
                }
            }
        }
        // Frames may follow each other; the stream object moves on to the next one without a
        // reset.
        case ContentCoding::Zstd: {
            ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
            for (;;) {
                const Window window = open();
                ZSTD_outBuffer out{window.data, window.size, 0};
                const std::size_t consumed_before = in.pos;
                const std::size_t status = ZSTD_decompressStream(c.zstd, &out, &in);
                c.check_memory();
                if (!close(window, window.size - out.pos)) return fail(Failure::TooLarge);
                if (ZSTD_isError(status)) {
                    return fail(Failure::Unreadable,
                                std::string("zstd data is invalid: ") + ZSTD_getErrorName(status));
                }
                // Zero means a frame is complete; only further input starts another one.
                if (status == 0) {
                    c.stream_ended = true;
                } else if (in.pos != consumed_before || out.pos != 0) {
                    c.stream_ended = false;
                }
                // Used-up input alone is not enough to stop: when the window is full, zstd may
                // still hold decoded bytes.
                if (in.pos == in.size && out.pos < out.size) return Failure::None;
            }
        }
        case ContentCoding::Identity:
            break;
    }
    return Failure::None;
}

// Catches truncated bodies, whose pieces all decode without error. An empty compressed body fails
// too, as stream_ended starts out false, while an uncompressed one has no end mark to check.
BodyDecoder::Failure BodyDecoder::finish() {
    if (failure_ != Failure::None) return failure_;
    if (coding_ != ContentCoding::Identity && !codec_->stream_ended) {
        return fail(Failure::Unreadable,
                    std::string(coding_name(coding_)) + " data ends before its stream is complete");
    }
    return Failure::None;
}

}  // namespace trelvik::http
