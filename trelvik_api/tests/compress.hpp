// Compressors for building request bodies in tests, one per content coding the server decodes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "http/body_decoder.hpp"

namespace trelvik::test {

// window_bits: 15 + 16 writes the gzip wrapper, 15 the zlib wrapper.
inline std::string zlib_compress(std::string_view data, int window_bits) {
    // Zero-initialising leaves the allocator hooks null, which tells zlib to use its default ones;
    // `deflateInit2` reads them.
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The bound is asked for after initialisation because it depends on the stream's settings,
    // wrapper included. With that much room, a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // The stream is freed before the status is checked, so the throw below does not leak it.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

// Compresses `data` in one call per coding, into a buffer sized for the worst case and then cut to
// the length written. Failure throws, so a test never goes on with a half-made body.
inline std::string compress(http::ContentCoding coding, std::string_view data) {
    switch (coding) {
        case http::ContentCoding::Gzip:
            return zlib_compress(data, 15 + 16);
        case http::ContentCoding::Deflate:
            return zlib_compress(data, 15);
        case http::ContentCoding::Brotli: {
            std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
            // `size` goes in as the buffer's capacity and comes back as the number of bytes
            // written.
            std::size_t size = out.size();
            if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                       reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                       reinterpret_cast<std::uint8_t*>(out.data()))) {
                throw std::runtime_error("brotli compression failed");
            }
            out.resize(size);
            return out;
        }
        case http::ContentCoding::Zstd: {
            std::string out(ZSTD_compressBound(data.size()), '\0');
            const std::size_t size =
                ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
            // zstd returns lengths and error codes through the same `size_t`, so the check has to
            // come before the resize.
            if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
            out.resize(size);
            return out;
        }
        case http::ContentCoding::Identity:
            break;
    }
    return std::string(data);
}

// A stream that decodes to `total` zero bytes, built without ever holding them: the same block of
// zeros is fed to a streaming compressor again and again.
inline std::string zeros_bomb(http::ContentCoding coding, std::size_t total) {
    const std::string block(1u << 20, '\0');
    std::string out;
    std::string buffer(1u << 16, '\0');
    // The division rounds down to whole 1 MiB blocks: a total of 64 << 20 gives 64 passes, while
    // anything under 1 MiB gives none and an empty result.
    const std::size_t blocks = total / block.size();
    switch (coding) {
        case http::ContentCoding::Gzip:
        case http::ContentCoding::Deflate: {
            z_stream stream{};
            deflateInit2(&stream, 9, Z_DEFLATED, coding == http::ContentCoding::Gzip ? 31 : 15, 9,
                         Z_DEFAULT_STRATEGY);
            for (std::size_t i = 0; i < blocks; ++i) {
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
                stream.avail_in = static_cast<uInt>(block.size());
                // Only the last block may finish the stream; Z_FINISH any earlier would end it
                // with blocks still to come.
                const int flush = i + 1 == blocks ? Z_FINISH : Z_NO_FLUSH;
                int status = Z_OK;
                // A full output buffer may mean more is pending, so deflate is called again with
                // the buffer emptied. If 536 bytes were written, `avail_out` is 65000 and just
                // those 536 are appended. On the last block the loop also runs until Z_STREAM_END,
                // as the trailer may need another pass.
                do {
                    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
                    stream.avail_out = static_cast<uInt>(buffer.size());
                    status = deflate(&stream, flush);
                    out.append(buffer.data(), buffer.size() - stream.avail_out);
                } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
            }
            deflateEnd(&stream);
            return out;
        }
        case http::ContentCoding::Brotli: {
            BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
            BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 1);
            for (std::size_t i = 0; i < blocks; ++i) {
                const auto op =
                    i + 1 == blocks ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
                // The encoder advances `avail_in` and `next_in` itself, so they are set once per
                // block, outside the loop, while the output pair starts afresh on each pass.
                std::size_t avail_in = block.size();
                const auto* next_in = reinterpret_cast<const std::uint8_t*>(block.data());
                // Using up the input is not enough: the encoder may still hold output, and the
                // last block must also bring the stream to its finished state.
                do {
                    std::size_t avail_out = buffer.size();
                    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
                    BrotliEncoderCompressStream(state, op, &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
                    out.append(buffer.data(), buffer.size() - avail_out);
                } while (avail_in > 0 || BrotliEncoderHasMoreOutput(state) ||
                         (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(state)));
            }
            BrotliEncoderDestroyInstance(state);
            return out;
        }
        case http::ContentCoding::Zstd: {
            ZSTD_CCtx* context = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
            for (std::size_t i = 0; i < blocks; ++i) {
                const auto mode = i + 1 == blocks ? ZSTD_e_end : ZSTD_e_continue;
                ZSTD_inBuffer in{block.data(), block.size(), 0};
                std::size_t remaining = 0;
                // With ZSTD_e_continue the return value is only a hint, so the loop ends once the
                // block is consumed. With ZSTD_e_end it counts bytes still to flush, and zero
                // means the frame is complete.
                do {
                    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
                    remaining = ZSTD_compressStream2(context, &output, &in, mode);
                    out.append(buffer.data(), output.pos);
                } while (in.pos < in.size || (mode == ZSTD_e_end && remaining != 0));
            }
            ZSTD_freeCCtx(context);
            return out;
        }
        case http::ContentCoding::Identity:
            break;
    }
    // Identity yields an empty string here, unlike `compress`, which hands the data back
    // unchanged.
    return out;
}

// Gives the coding's name as Content-Encoding spells it. The decoder tests also search for this
// text in failure descriptions, so a changed spelling would break them.
inline const char* coding_header(http::ContentCoding coding) {
    switch (coding) {
        case http::ContentCoding::Gzip:
            return "gzip";
        case http::ContentCoding::Deflate:
            return "deflate";
        case http::ContentCoding::Brotli:
            return "br";
        case http::ContentCoding::Zstd:
            return "zstd";
        case http::ContentCoding::Identity:
            break;
    }
    return "identity";
}

}  // namespace trelvik::test
