/*
 * Computes MurmurHash3 digests of a byte buffer: a 32-bit result, and a 128-bit result returned as
 * two 64-bit words. Each function reads the input in whole blocks of 4 or 16 bytes and mixes each
 * block into its running state. It then folds in the 1 to 3 or 1 to 15 leftover tail bytes and the
 * length, and ends with a final mix. Results depend on the bytes, the length and the seed, not on
 * host byte order or buffer alignment.
 */
#include "Ostravo/MurmurHash3.h"

namespace {

// Blocks are read as little-endian words, as the reference code does on the machines the hashes
// were first made on, byte by byte so that unaligned input is safe.
inline uint32_t Read32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t Read64(const uint8_t *p)
{
    return uint64_t(Read32(p)) | uint64_t(Read32(p + 4)) << 32;
}

inline uint32_t Rotl32(uint32_t x, int r)
{
    // r must lie in 1 to 31; the callers pass 15 and 13, since 0 would shift by 32, which C++
    // leaves undefined.
    return (x << r) | (x >> (32 - r));
}

inline uint64_t Rotl64(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// The final mix spreads every bit of h over the whole result, so inputs that differ in one bit
// give unrelated hashes.
inline uint32_t Fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

inline uint64_t Fmix64(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

} // namespace

uint32_t MurmurHash3_x86_32(const void *key, size_t len, uint32_t seed)
{
    const uint8_t *data = static_cast<const uint8_t *>(key);
    // For example, len 7 gives one block and 3 tail bytes.
    const size_t nblocks = len / 4;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h1 = seed;

    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1 = Read32(data + i * 4);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64u;
    }

    const uint8_t *tail = data + nblocks * 4;
    uint32_t k1 = 0;
    // The cases fall through, so a tail of 3 puts bytes 2, 1 and 0 into k1 before the single mix;
    // a tail of 0 skips the mix entirely.
    switch (len & 3) {
    case 3:
        k1 ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // The reference code mixes in the length as a 32-bit int.
    h1 ^= uint32_t(len);
    return Fmix32(h1);
}

void MurmurHash3_x64_128(const void *key, size_t len, uint32_t seed, uint64_t out[2])
{
    const uint8_t *data = static_cast<const uint8_t *>(key);
    // For example, len 20 gives one block and 4 tail bytes; those land in k1 alone, because k2
    // takes tail bytes only when 9 or more remain.
    const size_t nblocks = len / 16;
    uint64_t h1 = seed;
    uint64_t h2 = seed;
    const uint64_t c1 = 0x87c37b91114253d5ull;
    const uint64_t c2 = 0x4cf5ad432745937full;

    for (size_t i = 0; i < nblocks; ++i) {
        uint64_t k1 = Read64(data + i * 16);
        uint64_t k2 = Read64(data + i * 16 + 8);

        k1 *= c1;
        k1 = Rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl64(h1, 27);
        // h1 adds the old h2, and h2 then adds the new h1; swapping these steps changes every
        // hash.
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;

        k2 *= c2;
        k2 = Rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = Rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t *tail = data + nblocks * 16;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    switch (len & 15) {
    case 15:
        k2 ^= uint64_t(tail[14]) << 48;
        [[fallthrough]];
    case 14:
        k2 ^= uint64_t(tail[13]) << 40;
        [[fallthrough]];
    case 13:
        k2 ^= uint64_t(tail[12]) << 32;
        [[fallthrough]];
    case 12:
        k2 ^= uint64_t(tail[11]) << 24;
        [[fallthrough]];
    case 11:
        k2 ^= uint64_t(tail[10]) << 16;
        [[fallthrough]];
    case 10:
        k2 ^= uint64_t(tail[9]) << 8;
        [[fallthrough]];
    case 9:
        k2 ^= uint64_t(tail[8]);
        k2 *= c2;
        k2 = Rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        [[fallthrough]];
    case 8:
        k1 ^= uint64_t(tail[7]) << 56;
        [[fallthrough]];
    case 7:
        k1 ^= uint64_t(tail[6]) << 48;
        [[fallthrough]];
    case 6:
        k1 ^= uint64_t(tail[5]) << 40;
        [[fallthrough]];
    case 5:
        k1 ^= uint64_t(tail[4]) << 32;
        [[fallthrough]];
    case 4:
        k1 ^= uint64_t(tail[3]) << 24;
        [[fallthrough]];
    case 3:
        k1 ^= uint64_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint64_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= uint64_t(tail[0]);
        k1 *= c1;
        k1 = Rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }

    // The reference code mixes in the length as a 32-bit int widened to 64 bits.
    h1 ^= uint64_t(uint32_t(len));
    h2 ^= uint64_t(uint32_t(len));
    // The cross-adds before and after Fmix64 make each output word depend on both lanes.
    h1 += h2;
    h2 += h1;
    h1 = Fmix64(h1);
    h2 = Fmix64(h2);
    h1 += h2;
    h2 += h1;
    // out must hold two words; the first receives h1.
    out[0] = h1;
    out[1] = h2;
}
