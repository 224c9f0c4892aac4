/*
 * Pins the chunk generator's output word for word, from the raw keystream up to the numbers drawn
 * from it. The keystream is compared with published blocks and the seeded generator with fixed
 * words. The float and int draws are then fed scripted words, so that both the result and the
 * count of words used can be checked. A skipped word shifts all later draws, so a change in
 * consumption matters as much as a change in value.
 */
#include "biome/chunk_random.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trelvik {
namespace {

// Hex bytes of a keystream, read as the little-endian words the generator hands out.
std::vector<std::uint32_t> words_of_hex(const std::string& hex) {
    std::vector<std::uint32_t> words;
    // Eight digits make one word; a shorter remainder at the end is dropped, and an empty string
    // gives no words.
    for (std::size_t i = 0; i + 8 <= hex.size(); i += 8) {
        std::uint32_t word = 0;
        // Goes from the last byte to the first, so the first byte ends up lowest: "01020304"
        // becomes 0x04030201.
        for (int b = 3; b >= 0; --b) {
            word = word << 8 |
                   static_cast<std::uint32_t>(std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16));
        }
        words.push_back(word);
    }
    return words;
}

// Published ChaCha20 keystreams for the 64-bit counter and 64-bit nonce layout.
const std::string kZeroKeyBlock0 =
    "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
    "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586";
// Same key and nonce with the counter at 1, so it follows directly on block 0.
const std::string kZeroKeyBlock1 =
    "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
    "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f";
// Key bytes 00..1f, nonce bytes 00..07.
const std::string kCountingKeyBlock0 =
    "f798a189f195e66982105ffb640bb7757f579da31602fc93ec01ac56f85ac3c1"
    "34a4547b733b46413042c9440049176905d3be59ea1c53f15916155c2be8241a";

TEST(ChaCha20Keystream, MatchesPublishedVectors) {
    // Two blocks of 16 words in one call, which also checks that the counter advances between
    // them.
    std::vector<std::uint32_t> words(32);
    chacha20_keystream(ChaChaKey{}, ChaChaNonce{}, 0, words);
    EXPECT_EQ(std::vector(words.begin(), words.begin() + 16), words_of_hex(kZeroKeyBlock0));
    EXPECT_EQ(std::vector(words.begin() + 16, words.end()), words_of_hex(kZeroKeyBlock1));

    // Starting at counter 1 must give the second block alone, without passing through the first.
    std::vector<std::uint32_t> from_one(16);
    chacha20_keystream(ChaChaKey{}, ChaChaNonce{}, 1, from_one);
    EXPECT_EQ(from_one, words_of_hex(kZeroKeyBlock1));

    // Key words are stored little-endian: bytes 00 01 02 03 make word 0x03020100.
    const ChaChaKey counting{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                             0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
    // The nonce is given byte by byte, unlike the key, so no byte order has to be applied to it
    // here.
    const ChaChaNonce nonce{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<std::uint32_t> block(16);
    chacha20_keystream(counting, nonce, 0, block);
    EXPECT_EQ(block, words_of_hex(kCountingKeyBlock0));
}

TEST(ChunkRandom, HandsOutTheKeystreamWordsInOrder) {
    // The expected blocks belong to an all-zero nonce and counter 0, so this also fixes where a
    // generator made from a key starts. The 32 draws cross one block boundary.
    ChunkRandom zero_key = ChunkRandom::from_key(ChaChaKey{});
    std::vector<std::uint32_t> drawn;
    for (int i = 0; i < 32; ++i)
        drawn.push_back(zero_key.next_word());
    std::vector<std::uint32_t> expected = words_of_hex(kZeroKeyBlock0 + kZeroKeyBlock1);
    EXPECT_EQ(drawn, expected);
}

// Expected values come from an independent implementation of the key schedule and stream.
TEST(ChunkRandom, KeyAndWordsOfKnownSeeds) {
    EXPECT_EQ(pcg32_key(0), (ChaChaKey{0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06, 0xe3a3d0d0,
                                       0x67e71733, 0x72ea9bf2, 0xfe7d8ad7}));
    // This seed has bits set in both 32-bit halves, so losing the upper half would show.
    EXPECT_EQ(pcg32_key(0x7FFFFFFF7FFFFFFFull),
              (ChaChaKey{0x95b3532d, 0xbda94297, 0xd80580f6, 0xca70c4ed, 0x67e5b356, 0xb283ea0c,
                         0x7f871ff3, 0x92044ed6}));

    ChunkRandom random(42);
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 300; ++i)
        words.push_back(random.next_word());
    // Several indexes lie on either side of a 16-word block edge: 15 and 16 are the end of block 0
    // and the start of block 1, 63 and 64 join blocks 3 and 4, and 255 and 256 join blocks 15 and
    // 16.
    const std::array<std::pair<int, std::uint32_t>, 12> expected{{{0, 0xd7b54878},
                                                                  {1, 0x8398bc11},
                                                                  {2, 0xa3176399},
                                                                  {3, 0x6902c9f9},
                                                                  {15, 0x7290410d},
                                                                  {16, 0x79c72ca2},
                                                                  {63, 0x9a87a6b9},
                                                                  {64, 0x7d9251b9},
                                                                  {65, 0xa7a31c3a},
                                                                  {255, 0xb01d1d6e},
                                                                  {256, 0x6d8c214e},
                                                                  {299, 0xe64c2b14}}};
    for (const auto& [index, word] : expected)
        EXPECT_EQ(words[index], word) << "word " << index;

    // A second generator with the same seed must repeat the whole sequence. The assertion stops at
    // the first difference, as the words after it would say little more.
    ChunkRandom again(42);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(again.next_word(), words[i]) << "word " << i;
}

// Hands out the given words in order, to pin down how draws consume them.
struct ScriptedWords {
    // The draws need nothing from their source but next_word(). Taking from an empty deque is
    // undefined, so a case must list at least as many words as its draw consumes.
    std::deque<std::uint32_t> words;
    int taken = 0;
    std::uint32_t next_word() {
        ++taken;
        const std::uint32_t word = words.front();
        words.pop_front();
        return word;
    }
};

TEST(ChunkRandom, UniformFloatMapsTheTopBitsOfOneWord) {
    struct Case {
        std::uint32_t word;
        float low, high, expected;
    };
    // The upper 23 bits, read as a fraction of 2^23, are scaled to the range and added to low.
    // 0x80000000 is one half, giving 0.5 * 4 - 2 = 0; 0x40000000 is a quarter, giving 0.25 * 2 - 1
    // = -0.5.
    const Case cases[] = {
        {0u, -2.0f, 2.0f, -2.0f},
        {4294967295u, -2.0f, 2.0f, 1.99999952f},  // 2 - 2^-21, the largest result below 2
        {0x80000000u, -2.0f, 2.0f, 0.0f},
        {0x000001FFu, -2.0f, 2.0f, -2.0f},  // the low 9 bits play no part
        {0x40000000u, -1.0f, 1.0f, -0.5f},
    };
    for (const Case& c : cases) {
        ScriptedWords words{{c.word}};
        EXPECT_EQ(uniform_float_from(words, c.low, c.high), c.expected) << c.word;
        EXPECT_EQ(words.taken, 1);
    }
}

TEST(ChunkRandom, UniformFloatSkipsAWordWhoseRoundingReachesHigh) {
    // With a tiny range around a large bound, v + low rounds up to high for the top words.
    const float low = 16777216.0f;   // 2^24
    const float high = 16777218.0f;  // next float up is 2 away
    // The first word gives v = 2 - 2^-22, and adding 2^24 rounds to high itself, which the range
    // excludes. The draw therefore moves on to the second word, whose v is 0, and returns low.
    ScriptedWords words{{0xFFFFFFFFu, 0u}};
    EXPECT_EQ(uniform_float_from(words, low, high), low);
    EXPECT_EQ(words.taken, 2);
}

TEST(ChunkRandom, UniformIntTakesTheTopSevenBitsAndSkipsBit24) {
    struct Case {
        std::vector<std::uint32_t> words;
        std::uint32_t expected;
        int taken;
    };
    // The distance between words with neighbouring results: k * step has k in its top seven bits
    // and bit 24 clear, for k from 0 to 127.
    const std::uint32_t step = 1u << 25;
    // A word with bit 24 set is passed over whatever its top bits say, so 4294967295 does not
    // yield 127. The last case skips two such words, then takes 3 from 3 * step + 12345, whose
    // lower bits have no effect.
    const Case cases[] = {
        {{0u}, 0, 1},
        {{step}, 1, 1},
        {{127 * step}, 127, 1},
        {{127 * step + (1u << 24) - 1}, 127, 1},
        {{1u << 24, 5 * step}, 5, 2},
        {{4294967295u, 1u << 24, 3 * step + 12345}, 3, 3},
    };
    for (const Case& c : cases) {
        ScriptedWords words{{c.words.begin(), c.words.end()}};
        EXPECT_EQ(uniform_int_from(words), c.expected);
        // Skipped words count as taken, so this catches a draw that returns the right number but
        // leaves the stream at the wrong place.
        EXPECT_EQ(words.taken, c.taken);
    }
}

}  // namespace
}  // namespace trelvik
