/*
 * Expands a 64-bit seed into a key and turns that key into the ChaCha20 words that ChunkRandom
 * hands out from its buffer. The nonce is all zeros on each refill, so the key and the running
 * block counter alone decide the sequence. Words are converted to and from bytes explicitly, which
 * keeps the result independent of the machine's byte order.
 */
#include "biome/chunk_random.hpp"

#include <algorithm>
#include <bit>

#include <sodium.h>

namespace trelvik {

namespace {

std::uint32_t rotate_right(std::uint32_t x, unsigned rot) {
    return std::rotr(x, static_cast<int>(rot));
}

// Lets libsodium pick its vector implementation once; the portable fallback it uses before
// that gives the same keystream, only slower.
void init_sodium_once() {
    [[maybe_unused]] static const int status = sodium_init();
}

void store_le(std::uint32_t word, unsigned char* out) {
    out[0] = static_cast<unsigned char>(word);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word >> 16);
    out[3] = static_cast<unsigned char>(word >> 24);
}

std::uint32_t load_le(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

ChaChaKey pcg32_key(std::uint64_t seed) {
    ChaChaKey key{};
    std::uint64_t state = seed;
    for (std::uint32_t& word : key) {
        // Relies on unsigned arithmetic wrapping modulo 2^64.
        state = state * 6364136223846793005ull + 11634580027462260723ull;
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        // The top five bits of the state give a rotation of 0 to 31.
        word = rotate_right(xorshifted, static_cast<unsigned>(state >> 59));
    }
    return key;
}

void chacha20_keystream(const ChaChaKey& key, const ChaChaNonce& nonce, std::uint64_t first_block,
                        std::span<std::uint32_t> words) {
    init_sodium_once();
    unsigned char key_bytes[crypto_stream_chacha20_KEYBYTES];
    for (std::size_t i = 0; i < key.size(); ++i)
        store_le(key[i], key_bytes + 4 * i);

    // The library only offers the keystream XORed into a message, so XOR it into zeros.
    constexpr std::size_t kChunkBytes = 1024;
    static constexpr unsigned char kZeros[kChunkBytes] = {};
    unsigned char bytes[kChunkBytes];
    std::size_t done = 0;
    while (done < words.size()) {
        const std::size_t count = std::min(words.size() - done, kChunkBytes / 4);
        // A block is 16 words, so done / 16 counts the blocks already written: after a full pass
        // of 256 words the counter is 16 higher. Only the last pass can be shorter.
        crypto_stream_chacha20_xor_ic(bytes, kZeros, count * 4, nonce.data(),
                                      first_block + done / 16, key_bytes);
        for (std::size_t i = 0; i < count; ++i)
            words[done + i] = load_le(bytes + 4 * i);
        done += count;
    }
}

ChunkRandom::ChunkRandom(std::uint64_t seed) : key_(pcg32_key(seed)) {}

ChunkRandom ChunkRandom::from_key(const ChaChaKey& key) {
    return ChunkRandom(key);
}

// Advancing the counter by the blocks just produced makes the next refill continue the stream
// without repeating or skipping words.
void ChunkRandom::refill() {
    chacha20_keystream(key_, ChaChaNonce{}, next_block_, buffer_);
    next_block_ += kBlocksPerRefill;
    used_ = 0;
}

}  // namespace trelvik
