// The generator behind every random draw of chunk generation: a ChaCha20 keystream keyed from
// the chunk seed. Worlds must come out identical on every machine for a given seed, so the word
// sequence and the way draws consume words are fixed to the bit.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace trelvik {

using ChaChaKey = std::array<std::uint32_t, 8>;
using ChaChaNonce = std::array<std::uint8_t, 8>;

// The eight key words drawn from PCG32 (XSH RR) started at the seed; the state advances before
// each word is taken from it.
ChaChaKey pcg32_key(std::uint64_t seed);

// ChaCha20 with a 64-bit block counter and a 64-bit nonce: writes the keystream from block
// first_block on as little-endian 32-bit words (16 a block); words.size() must be a multiple
// of 16.
void chacha20_keystream(const ChaChaKey& key, const ChaChaNonce& nonce, std::uint64_t first_block,
                        std::span<std::uint32_t> words);

// A uniform float in [low, high) from the top 23 bits of one word; a word whose rounded result
// reaches high is skipped. Each step rounds to single precision on its own.
template <class Words>
float uniform_float_from(Words& words, float low, float high) {
    const float scale = high - low;
    for (;;) {
        const std::uint32_t bits = (words.next_word() >> 9) | 0x3F800000u;
        float v = std::bit_cast<float>(bits);
        v = v + -1.0f;
        v = v * scale;
        v = v + low;
        if (v < high) return v;
    }
}

// An integer in 0..=127: the high half of word x 128, taking only words whose low half stays
// within the acceptance zone (bit 24 clear), so every result is equally likely.
template <class Words>
std::uint32_t uniform_int_from(Words& words) {
    for (;;) {
        const std::uint32_t v = words.next_word();
        if ((v & 0x01000000u) == 0) return v >> 25;
    }
}

class ChunkRandom {
  public:
    explicit ChunkRandom(std::uint64_t seed);
    static ChunkRandom from_key(const ChaChaKey& key);

    std::uint32_t next_word() {
        if (used_ == buffer_.size()) refill();
        return buffer_[used_++];
    }
    float uniform_float(float low, float high) { return uniform_float_from(*this, low, high); }
    std::uint32_t uniform_int() { return uniform_int_from(*this); }

  private:
    static constexpr std::size_t kBlocksPerRefill = 4;

    explicit ChunkRandom(const ChaChaKey& key) : key_(key) {}
    void refill();

    ChaChaKey key_;
    std::uint64_t next_block_ = 0;
    std::array<std::uint32_t, 16 * kBlocksPerRefill> buffer_{};
    std::size_t used_ = buffer_.size();
};

}  // namespace trelvik
