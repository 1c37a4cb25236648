/*
 * Computes a SHA-256 digest piece by piece in a Sha256 that the caller owns. sha256Start must come
 * first, since the struct leaves its state words unset; sha256Add then takes input in pieces of
 * any size, and sha256Finish pads it and returns the digest. Bytes collect in hash.block, and
 * whenever 64 are there compress folds them into hash.state. Finishing runs the padding through
 * the same path, so the hash needs a new sha256Start before it is used again.
 */
#include "common/sha256.h"

#include <cstdio>

namespace vup {

namespace {

constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The count must stay between 1 and 31: at 0 the left shift would be by 32, which is undefined for
// a 32-bit value. rotateRight(1, 7) gives 0x02000000, the low bit coming back in at the top.
constexpr std::uint32_t rotateRight(std::uint32_t value, int count) {
    return (value >> count) | (value << (32 - count));
}

void compress(Sha256& hash, const std::uint8_t* block) {
    std::uint32_t schedule[64];
    // The block is read as big-endian words whatever the host's byte order: 61 62 63 80 becomes
    // 0x61626380. The casts come before the shifts because a byte would otherwise be promoted to
    // signed int.
    for (int index = 0; index < 16; ++index) {
        schedule[index] = static_cast<std::uint32_t>(block[index * 4]) << 24 |
                          static_cast<std::uint32_t>(block[index * 4 + 1]) << 16 |
                          static_cast<std::uint32_t>(block[index * 4 + 2]) << 8 | block[index * 4 + 3];
    }
    // Each further word mixes four earlier ones, so the order must be ascending: word 16 is made
    // from words 0, 1, 9 and 14. The sums wrap modulo 2^32, as the algorithm requires.
    for (int index = 16; index < 64; ++index) {
        const std::uint32_t before15 = schedule[index - 15];
        const std::uint32_t before2 = schedule[index - 2];
        const std::uint32_t sigma0 = rotateRight(before15, 7) ^ rotateRight(before15, 18) ^ (before15 >> 3);
        const std::uint32_t sigma1 = rotateRight(before2, 17) ^ rotateRight(before2, 19) ^ (before2 >> 10);
        schedule[index] = schedule[index - 16] + sigma0 + schedule[index - 7] + sigma1;
    }
    std::uint32_t a = hash.state[0], b = hash.state[1], c = hash.state[2], d = hash.state[3];
    std::uint32_t e = hash.state[4], f = hash.state[5], g = hash.state[6], h = hash.state[7];
    for (int index = 0; index < 64; ++index) {
        const std::uint32_t sum1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t first = h + sum1 + choice + roundConstants[index] + schedule[index];
        const std::uint32_t sum0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t second = sum0 + majority;
        // The variables move down one place from the far end, so each takes its neighbour's value
        // from before this round; e must be computed before d is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    // Adding to the old state, not replacing it, chains this block to all the blocks before it.
    hash.state[0] += a;
    hash.state[1] += b;
    hash.state[2] += c;
    hash.state[3] += d;
    hash.state[4] += e;
    hash.state[5] += f;
    hash.state[6] += g;
    hash.state[7] += h;
}

}  // namespace

void sha256Start(Sha256& hash) {
    constexpr std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int index = 0; index < 8; ++index) hash.state[index] = initial[index];
    hash.blockFilled = 0;
    hash.totalBytes = 0;
}

void sha256Add(Sha256& hash, const std::uint8_t* bytes, std::size_t count) {
    hash.totalBytes += count;
    for (std::size_t index = 0; index < count; ++index) {
        hash.block[hash.blockFilled++] = bytes[index];
        // Emptying the block as soon as it fills keeps blockFilled between 0 and 63 from one byte
        // to the next, so the store above stays inside the array.
        if (hash.blockFilled == sizeof hash.block) {
            compress(hash, hash.block);
            hash.blockFilled = 0;
        }
    }
}

std::string sha256Finish(Sha256& hash) {
    // Taken before the padding, because sha256Add counts the padding bytes into totalBytes too.
    const std::uint64_t bits = hash.totalBytes * 8;
    const std::uint8_t one = 0x80;
    const std::uint8_t zero = 0;
    // Padding is one 0x80, then zeros up to position 56, which leaves 8 bytes for the length.
    // After 3 message bytes that takes 52 zeros; after 60, three zeros complete the block and 56
    // more go into the next.
    sha256Add(hash, &one, 1);
    while (hash.blockFilled != 56) sha256Add(hash, &zero, 1);
    std::uint8_t length[8];
    // The bit count goes most significant byte first: 3 message bytes are 24 bits, stored as seven
    // zeros and 0x18. These 8 bytes fill the block, so the last compress happens inside this
    // sha256Add.
    for (int index = 0; index < 8; ++index) length[index] = static_cast<std::uint8_t>(bits >> (56 - 8 * index));
    sha256Add(hash, length, 8);
    std::string digest;
    for (const std::uint32_t word : hash.state) {
        // Eight digits and the terminator. The zero padding in the format keeps leading zeros,
        // without which the digest could be shorter than 64 digits.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(word));
        digest += hex;
    }
    return digest;
}

}  // namespace vup
