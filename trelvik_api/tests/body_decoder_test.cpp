#include "http/body_decoder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress.hpp"

// The largest single allocation made through operator new while `track_allocations` is set: the
// body decoder holds its output in a std::string, so this bounds what a body can make it hold.
// Allocations larger than `failing_above` fail, as they would with the memory spent.
namespace {
std::atomic<bool> track_allocations = false;
std::atomic<std::size_t> largest_allocation = 0;
std::atomic<std::size_t> failing_above = SIZE_MAX;
}  // namespace

void* operator new(std::size_t size) {
    if (size > failing_above) throw std::bad_alloc();
    if (track_allocations) {
        std::size_t seen = largest_allocation.load();
        while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using trelvik::http::BodyDecoder;
using trelvik::http::ContentCoding;
using trelvik::test::compress;
using Failure = BodyDecoder::Failure;

const std::vector<ContentCoding> kCompressed = {ContentCoding::Gzip, ContentCoding::Deflate,
                                                ContentCoding::Brotli, ContentCoding::Zstd};
const std::vector<ContentCoding> kAll = {ContentCoding::Identity, ContentCoding::Gzip,
                                         ContentCoding::Deflate, ContentCoding::Brotli,
                                         ContentCoding::Zstd};

std::string name(ContentCoding coding) {
    return trelvik::test::coding_header(coding);
}

// Feeds `sent` in pieces of `piece` bytes, as a connection would hand it over.
Failure decode(BodyDecoder& decoder, std::string_view sent, std::size_t piece) {
    for (std::size_t at = 0; at < sent.size(); at += piece) {
        if (Failure f = decoder.feed(sent.substr(at, piece)); f != Failure::None) return f;
    }
    return decoder.finish();
}

std::string sample_text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "{\"tick\":" + std::to_string(i) + "}";
    text.resize(size);
    return text;
}

TEST(BodyDecoder, DecodesEveryCodingWhateverTheSplitOfTheInput) {
    const std::string text = sample_text(100'000);
    for (ContentCoding coding : kAll) {
        const std::string sent = compress(coding, text);
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, sent.size()}) {
            BodyDecoder decoder(coding, 1'000'000);
            ASSERT_EQ(decode(decoder, sent, piece), Failure::None)
                << name(coding) << " piece " << piece << ": " << decoder.description();
            EXPECT_EQ(decoder.take(), text) << name(coding) << " piece " << piece;
        }
    }
}

TEST(BodyDecoder, LimitCountsDecodedBytes) {
    constexpr std::size_t kLimit = 5000;
    for (ContentCoding coding : kAll) {
        for (std::size_t size : {kLimit - 1, kLimit, kLimit + 1, 4 * kLimit}) {
            BodyDecoder decoder(coding, kLimit);
            const Failure expected = size <= kLimit ? Failure::None : Failure::TooLarge;
            EXPECT_EQ(decode(decoder, compress(coding, sample_text(size)), 512), expected)
                << name(coding) << " size " << size;
        }
    }
}

// Small bodies that decode to a gigabyte (64 MiB for the zlib codings, whose ratio is lower and
// whose compressors are slower); decoding must stop at the limit without ever asking for more
// room than the limit (plus the string's terminator), or than the coding's own window, which
// its format bounds whatever the body: brotli's up to 16 MiB, zstd's at the 8 MiB we allow.
TEST(BodyDecoder, DecompressionBombIsRefusedWithinTheLimit) {
    constexpr std::size_t kLimit = 2'097'152;
    for (ContentCoding coding : kCompressed) {
        const bool zlib = coding == ContentCoding::Gzip || coding == ContentCoding::Deflate;
        const std::string bomb =
            trelvik::test::zeros_bomb(coding, zlib ? std::size_t{64} << 20 : std::size_t{1} << 30);
        ASSERT_LT(bomb.size(), 1u << 20) << name(coding);
        BodyDecoder decoder(coding, kLimit);
        largest_allocation = 0;
        track_allocations = true;
        const Failure failure = decode(decoder, bomb, 16 * 1024);
        track_allocations = false;
        EXPECT_EQ(failure, Failure::TooLarge) << name(coding);
        const std::size_t window = coding == ContentCoding::Brotli ? std::size_t{16} << 20
                                   : coding == ContentCoding::Zstd ? std::size_t{8} << 20
                                                                   : 0;
        EXPECT_LE(largest_allocation.load(), std::max(kLimit + 1, window + (256 << 10)))
            << name(coding);
    }
}

TEST(BodyDecoder, BrokenStreamsAreUnreadable) {
    const std::string text = sample_text(20'000);
    for (ContentCoding coding : kCompressed) {
        const std::string sent = compress(coding, text);
        struct Case {
            const char* what;
            std::string body;
        };
        std::string corrupt = sent;
        for (std::size_t i = 0; i < 8 && i < corrupt.size(); ++i)
            corrupt[i] ^= 0x5a;
        const std::vector<Case> cases = {
            {"empty body", ""},
            {"truncated", sent.substr(0, sent.size() - 3)},
            {"corrupted header", corrupt},
            {"not compressed at all", text},
        };
        for (const Case& c : cases) {
            BodyDecoder decoder(coding, 1'000'000);
            EXPECT_EQ(decode(decoder, c.body, 1000), Failure::Unreadable)
                << name(coding) << ": " << c.what;
            EXPECT_NE(decoder.description().find(name(coding)), std::string::npos)
                << decoder.description();
        }
    }
}

TEST(BodyDecoder, WhatFollowsTheStream) {
    const std::string first = compress(ContentCoding::Gzip, "{\"tick\":");
    const std::string second = compress(ContentCoding::Gzip, "5}");
    BodyDecoder members(ContentCoding::Gzip, 1000);
    ASSERT_EQ(decode(members, first + second, 5), Failure::None) << members.description();
    EXPECT_EQ(members.take(), "{\"tick\":5}") << "gzip members follow one another";

    const std::string one_frame = compress(ContentCoding::Zstd, "{\"tick\":");
    BodyDecoder frames(ContentCoding::Zstd, 1000);
    ASSERT_EQ(decode(frames, one_frame + compress(ContentCoding::Zstd, "5}"), 5), Failure::None);
    EXPECT_EQ(frames.take(), "{\"tick\":5}") << "zstd frames follow one another";

    for (ContentCoding coding : {ContentCoding::Deflate, ContentCoding::Brotli}) {
        BodyDecoder decoder(coding, 1000);
        EXPECT_EQ(decode(decoder, compress(coding, "{\"tick\":5}") + "xyz", 4), Failure::Unreadable)
            << name(coding) << " with bytes after its stream";
    }
}

// A decoder that cannot get its memory is out of memory, not handed a body it cannot read: the
// program's one-line exit must see the failure, not a client a 400.
TEST(BodyDecoder, FailedAllocationIsOutOfMemory) {
    // While decoding, only allocations larger than the body's own output ever holds fail, so
    // that the libraries' windows fail and the output does not: zlib's and brotli's for a small
    // body, zstd's buffers (a block and its window) for one that streams through them.
    struct Case {
        ContentCoding coding;
        std::size_t text;
        std::size_t output_room;
    };
    const std::vector<Case> cases = {
        {ContentCoding::Gzip, 200, 4097},
        {ContentCoding::Deflate, 200, 4097},
        {ContentCoding::Brotli, 200, 4097},
        {ContentCoding::Zstd, 100'000, 131'073},
    };
    for (const Case& c : cases) {
        const std::string sent = compress(c.coding, sample_text(c.text));
        for (const bool at_start : {true, false}) {
            bool thrown = false;
            failing_above = at_start ? 0 : SIZE_MAX;
            try {
                BodyDecoder decoder(c.coding, 1'000'000);
                failing_above = c.output_room;
                decode(decoder, sent, sent.size());
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            failing_above = SIZE_MAX;
            EXPECT_TRUE(thrown) << name(c.coding) << (at_start ? " starting" : " decoding");
        }
    }
}

TEST(BodyDecoder, CodingNamedByTheHeader) {
    const std::vector<std::pair<const char*, ContentCoding>> cases = {
        {"gzip", ContentCoding::Gzip},         {"GZip", ContentCoding::Gzip},
        {"x-gzip", ContentCoding::Gzip},       {"deflate", ContentCoding::Deflate},
        {"DEFLATE", ContentCoding::Deflate},   {" br ", ContentCoding::Brotli},
        {"BR", ContentCoding::Brotli},         {"zstd", ContentCoding::Zstd},
        {"Zstd", ContentCoding::Zstd},         {"identity", ContentCoding::Identity},
        {"compress", ContentCoding::Identity}, {"gzip, br", ContentCoding::Identity},
        {"", ContentCoding::Identity},
    };
    for (const auto& [header, coding] : cases) {
        EXPECT_EQ(trelvik::http::coding_from_header(header), coding) << '"' << header << '"';
    }
}

}  // namespace
