// The public SM4 entry points, the sector path and the runs of units with each kernel path forced
// in turn: the same bytes and the same argument checks as the block-by-block definition.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sm4.h"
#include "crypto/sm4_blocks.h"
#include "crypto/sm4_xts.h"
#include "crypto/sm4_xts_units.h"
#include "tests/support/vectors.h"

using namespace crypto_internal;

namespace {

using crypto_internal::Sm4Path;
using testing_support::to_hex;
using Bytes = std::vector<uint8_t>;

// Every kernel path the suite is instantiated over; a path that this CPU or build cannot run is
// skipped in SetUp instead of failing.
constexpr Sm4Path kAllPaths[] = {Sm4Path::kPortable,  Sm4Path::kAesniSse, Sm4Path::kGfniSse,
                                 Sm4Path::kAesniAvx2, Sm4Path::kGfniAvx2, Sm4Path::kGfniAvx512};

// Fills n bytes from the seeded generator, keeping the low byte of each 64-bit draw, so a given
// seed yields the same data on every run and every path.
Bytes random_bytes(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// ECB by its definition: the reference key schedule and block function, block by block.
Bytes ecb_by_definition(const Bytes& key, const Bytes& in, bool encrypt) {
    sm4_ctx ctx;
    if (encrypt)
        sm4_set_encrypt_key(&ctx, key.data());
    else
        sm4_set_decrypt_key(&ctx, key.data());
    Bytes out(in.size());
    // Callers pass only lengths that are multiples of 16, because each step reads and writes a
    // whole 16-byte block.
    for (size_t i = 0; i < in.size(); i += 16) sm4_crypt_block(ctx.rk, &in[i], &out[i]);
    return out;
}

// XTS by its definition: T = E(K2, tweak input), block j masked with T * alpha^j.
Bytes xts_by_definition(const Bytes& key, const uint8_t* tweak_in, const Bytes& in, bool encrypt) {
    sm4_ctx k1, k2;
    // K2 is the second 16 bytes of the 32-byte key and gets the encryption schedule in both
    // directions, because it only enciphers the tweak; only K1 follows encrypt.
    sm4_set_encrypt_key(&k2, key.data() + 16);
    if (encrypt)
        sm4_set_encrypt_key(&k1, key.data());
    else
        sm4_set_decrypt_key(&k1, key.data());
    uint8_t t[16];
    // T is derived once per call from tweak_in, so when a caller passes the same tweak_in for
    // several units, each unit starts from the same mask.
    sm4_crypt_block(k2.rk, tweak_in, t);
    Bytes out(in.size());
    for (size_t i = 0; i < in.size(); i += 16) {
        uint8_t b[16];
        for (int j = 0; j < 16; ++j) b[j] = in[i + j] ^ t[j];
        sm4_crypt_block(k1.rk, b, b);
        for (int j = 0; j < 16; ++j) out[i + j] = b[j] ^ t[j];
        // The mask advances after it is used: block 0 is masked with T, block 1 with T*alpha,
        // block 2 with T*alpha^2.
        xts_mul_alpha(t);
    }
    return out;
}

// Sector tweak: the 64-bit sector number little-endian in bytes 0..7 and zeros in bytes 8..15;
// sector 0x0102 gives 02 01 followed by 14 zero bytes.
Bytes sector_tweak(uint64_t sector) {
    Bytes t(16, 0);
    for (int b = 0; b < 8; ++b) t[b] = static_cast<uint8_t>(sector >> (8 * b));
    return t;
}

// gtest parameter names accept only letters, digits and '_', so each '-' in the path's printable
// name becomes '_'.
std::string path_label(const testing::TestParamInfo<Sm4Path>& info) {
    std::string s = crypto_internal::sm4_path_name(info.param);
    for (auto& c : s)
        if (c == '-') c = '_';
    return s;
}

class Sm4PathsTest : public testing::TestWithParam<Sm4Path> {
  protected:
    void SetUp() override {
        // Records the path in use before forcing, so TearDown can restore it and later tests don't
        // inherit a forced path.
        before_ = crypto_internal::sm4_kernels().path;
        // sm4_force_path returning false means the path can't run here; the test is skipped, and
        // TearDown still restores before_.
        if (!crypto_internal::sm4_force_path(GetParam()))
            GTEST_SKIP() << "this CPU or build lacks "
                         << crypto_internal::sm4_path_name(GetParam());
    }
    void TearDown() override { crypto_internal::sm4_force_path(before_); }

    Sm4Path before_ = Sm4Path::kPortable;
};

// All whole blocks: 1–3, 7–9, 15–17, 31–33, 63–64, 256–257 and 299–300 blocks, so counts sitting
// exactly on 8, 16, 32 or 64 blocks and counts one block over or short are all covered.
constexpr uint32_t kLengths[] = {16,  32,  48,  112,  128,  144,  240,  256,      272,
                                 496, 512, 528, 1008, 1024, 4096, 4112, 16 * 299, 16 * 300};

TEST_P(Sm4PathsTest, EcbMatchesDefinition) {
    // Each test has its own fixed seed, so every path sees identical keys and data.
    std::mt19937_64 rng(0x5134'1001);
    for (uint32_t len : kLengths) {
        const Bytes key = random_bytes(rng, 16), in = random_bytes(rng, len);
        for (bool encrypt : {true, false}) {
            const Bytes expected = ecb_by_definition(key, in, encrypt);
            auto fn = encrypt ? sm4_ecb_encrypt : sm4_ecb_decrypt;
            Bytes out(len, 0);
            ASSERT_EQ(fn(key.data(), in.data(), len, out.data()), 0);
            EXPECT_EQ(to_hex(out), to_hex(expected)) << len << (encrypt ? " encrypt" : " decrypt");
            // Aliasing in and out checks that no input block is read after the call has already
            // overwritten it.
            Bytes inplace = in;
            ASSERT_EQ(fn(key.data(), inplace.data(), len, inplace.data()), 0);
            EXPECT_EQ(to_hex(inplace), to_hex(expected)) << len << " in place";
        }
    }
}

TEST_P(Sm4PathsTest, XtsEntryPointsMatchDefinition) {
    std::mt19937_64 rng(0x5134'1002);
    for (uint32_t len : kLengths) {
        const Bytes key = random_bytes(rng, 32), tweak = random_bytes(rng, 16);
        const Bytes in = random_bytes(rng, len);
        for (bool encrypt : {true, false}) {
            const Bytes expected = xts_by_definition(key, tweak.data(), in, encrypt);
            const std::string what = std::to_string(len) + (encrypt ? " encrypt" : " decrypt");
            Bytes out(len, 0);
            auto checked = encrypt ? sm4_xts_encrypt : sm4_xts_decrypt;
            ASSERT_EQ(checked(key.data(), tweak.data(), in.data(), len, out.data()), 0);
            EXPECT_EQ(to_hex(out), to_hex(expected)) << what << " checked";
            Bytes inplace = in;
            ASSERT_EQ(checked(key.data(), tweak.data(), inplace.data(), len, inplace.data()), 0);
            EXPECT_EQ(to_hex(inplace), to_hex(expected)) << what << " checked, in place";
            // Clearing out keeps a leftover result from the checked call from passing the
            // unchecked sm4_xts check.
            std::fill(out.begin(), out.end(), 0);
            // sm4_xts takes the direction as its last argument; it must give the same bytes as the
            // checked encrypt and decrypt functions.
            ASSERT_EQ(sm4_xts(key.data(), tweak.data(), in.data(), len, out.data(), encrypt), 0);
            EXPECT_EQ(to_hex(out), to_hex(expected)) << what << " unchecked";
        }
    }
}

TEST_P(Sm4PathsTest, UncheckedXtsLeavesThePartialBlock) {
    std::mt19937_64 rng(0x5134'1003);
    const Bytes key = random_bytes(rng, 32), tweak = random_bytes(rng, 16);
    // 0, 8 and 15 hold no whole block; 40 is 2 blocks plus 8 bytes and 527 is 32 blocks plus 15
    // bytes.
    for (uint32_t len : {0u, 8u, 15u, 40u, 527u}) {
        const Bytes in = random_bytes(rng, len);
        Bytes out(len, 0xC3);
        ASSERT_EQ(sm4_xts(key.data(), tweak.data(), in.data(), len, out.data(), 1), 0);
        // Rounds down to whole blocks: 40 gives 32, 527 gives 512, 15 gives 0.
        const size_t whole = len / 16 * 16;
        const Bytes expected =
            xts_by_definition(key, tweak.data(), Bytes(in.begin(), in.begin() + whole), true);
        EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + whole)), to_hex(expected)) << len;
        // The trailing partial block must keep its 0xC3 fill, so sm4_xts writes only whole blocks
        // and returns 0 even with a remainder.
        EXPECT_EQ(Bytes(out.begin() + whole, out.end()), Bytes(len - whole, 0xC3)) << len;
    }
}

TEST_P(Sm4PathsTest, BadArgumentsGiveOneAndWriteNothing) {
    const Bytes key(32, 1), tweak(16, 2), in(64, 3);
    struct Case {
        bool null_key, null_tweak, null_in, null_out;
        uint32_t len;
    };
    // Each pointer is nulled in turn with a valid length of 32, then all pointers are valid with a
    // length of 0 or one that is not a multiple of 16.
    const Case cases[] = {{true, false, false, false, 32},  {false, true, false, false, 32},
                          {false, false, true, false, 32},  {false, false, false, true, 32},
                          {false, false, false, false, 0},  {false, false, false, false, 15},
                          {false, false, false, false, 17}, {false, false, false, false, 63}};
    for (const Case& c : cases) {
        Bytes out(64, 0x77);
        const uint8_t* k = c.null_key ? nullptr : key.data();
        const uint8_t* t = c.null_tweak ? nullptr : tweak.data();
        const uint8_t* i = c.null_in ? nullptr : in.data();
        uint8_t* o = c.null_out ? nullptr : out.data();
        EXPECT_EQ(sm4_xts_encrypt(k, t, i, c.len, o), 1) << c.len;
        EXPECT_EQ(sm4_xts_decrypt(k, t, i, c.len, o), 1) << c.len;
        // The ECB functions take no tweak, so a null-tweak case gives them only valid arguments;
        // such a call would succeed, so it is left out.
        if (!c.null_tweak) {
            EXPECT_EQ(sm4_ecb_encrypt(k, i, c.len, o), 1) << c.len;
            EXPECT_EQ(sm4_ecb_decrypt(k, i, c.len, o), 1) << c.len;
        }
        // The 0x77 fill must survive every rejected call, including those where out itself is a
        // valid pointer.
        EXPECT_EQ(out, Bytes(64, 0x77)) << c.len;
    }
}

TEST_P(Sm4PathsTest, SectorRequestsMatchOneCallPerSector) {
    std::mt19937_64 rng(0x5134'1004);
    struct Case {
        uint64_t first_sector;
        size_t sectors;
        uint32_t sector_size;
    };
    // The runs cross byte and word boundaries (255+17 passes 256, 0xFFFFFFF0+40 passes 2^32) and
    // wrap the 64-bit counter (2^64-6 through 2^64-1, then 0, 1, 2); sector sizes include one
    // block (16) and three blocks (48).
    const Case cases[] = {
        {0, 1, 512},   {7, 15, 512},        {1000, 16, 512}, {255, 17, 512}, {0xFFFFFFF0, 40, 512},
        {3, 128, 512}, {~0ULL - 5, 9, 512}, {12, 5, 4096},   {9, 3, 16},     {1ULL << 40, 33, 48}};
    for (const Case& c : cases) {
        const Bytes key = random_bytes(rng, 32);
        const Bytes in = random_bytes(rng, c.sectors * c.sector_size);
        for (bool encrypt : {true, false}) {
            Bytes expected(in.size());
            for (size_t s = 0; s < c.sectors; ++s) {
                // first_sector + s wraps modulo 2^64 as an unsigned add, so sm4_xts_sectors must
                // wrap its per-sector tweak the same way.
                const Bytes t = sector_tweak(c.first_sector + s);
                // The reference makes one public sm4_xts call per sector with that sector's own
                // tweak; the test above checks that call against the definition.
                sm4_xts(key.data(), t.data(), &in[s * c.sector_size], c.sector_size,
                        &expected[s * c.sector_size], encrypt);
            }
            const std::string what = std::to_string(c.first_sector) + " + " +
                                     std::to_string(c.sectors) + " x " +
                                     std::to_string(c.sector_size) + (encrypt ? " enc" : " dec");
            // 32 extra bytes of 0x99 after the output catch any write past sectors * sector_size.
            Bytes out(in.size() + 32, 0x99);
            crypto_internal::sm4_xts_sectors(key.data(), c.first_sector, in.data(), out.data(),
                                             c.sectors, c.sector_size, encrypt);
            EXPECT_EQ(to_hex(out.data(), in.size()), to_hex(expected)) << what;
            EXPECT_EQ(Bytes(out.end() - 32, out.end()), Bytes(32, 0x99)) << what;
            Bytes inplace = in;
            crypto_internal::sm4_xts_sectors(key.data(), c.first_sector, inplace.data(),
                                             inplace.data(), c.sectors, c.sector_size, encrypt);
            EXPECT_EQ(to_hex(inplace), to_hex(expected)) << what << " in place";
        }
    }
}

TEST_P(Sm4PathsTest, RunsOfUnitsMatchTheDefinitionPerUnit) {
    std::mt19937_64 rng(0x5134'1005);
    struct Case {
        size_t units;
        uint32_t unit_size;
    };
    const Case cases[] = {{1, 512}, {2, 512}, {17, 512}, {64, 512}, {3, 16}, {5, 48}, {2, 4096}};
    for (const Case& c : cases) {
        const Bytes key = random_bytes(rng, 32);
        // A single tweak input is shared by all units, so each unit is expected to be encrypted
        // independently from the same starting tweak, unlike the sector path, which gives each
        // sector its own.
        const Bytes tweak_in = random_bytes(rng, 16);
        const Bytes in = random_bytes(rng, c.units * c.unit_size);
        for (bool encrypt : {true, false}) {
            Bytes expected;
            for (size_t u = 0; u < c.units; ++u) {
                // Unit u covers bytes [u * unit_size, (u + 1) * unit_size) of the input.
                const Bytes unit(in.begin() + u * c.unit_size, in.begin() + (u + 1) * c.unit_size);
                const Bytes out = xts_by_definition(key, tweak_in.data(), unit, encrypt);
                expected.insert(expected.end(), out.begin(), out.end());
            }
            const std::string what = std::to_string(c.units) + " x " + std::to_string(c.unit_size) +
                                     (encrypt ? " enc" : " dec");
            Bytes out(in.size() + 32, 0x99);
            crypto_internal::sm4_xts_units(key.data(), tweak_in.data(), in.data(), out.data(),
                                           c.units, c.unit_size, encrypt);
            EXPECT_EQ(to_hex(out.data(), in.size()), to_hex(expected)) << what;
            EXPECT_EQ(Bytes(out.end() - 32, out.end()), Bytes(32, 0x99)) << what;
            Bytes inplace = in;
            crypto_internal::sm4_xts_units(key.data(), tweak_in.data(), inplace.data(),
                                           inplace.data(), c.units, c.unit_size, encrypt);
            EXPECT_EQ(to_hex(inplace), to_hex(expected)) << what << " in place";
        }
    }
}

// Each instance is named after its path by path_label, and all six paths run every TEST_P above.
INSTANTIATE_TEST_SUITE_P(Paths, Sm4PathsTest, testing::ValuesIn(kAllPaths), path_label);

}  // namespace
