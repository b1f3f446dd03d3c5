// Key pairs derived from the seed, key import, public key export and signing. The derivation
// against an independent one: oracle_test.cc.
#include "softcard/keys.h"

#include <cstdint>
#include <cstring>

#include "crypto/sm2.h"
#include "crypto/sm2_encrypt.h"
#include "tests/support/softcard_fixture.h"

namespace {

using Keys = SoftcardTest;

// After one init_cfg, two reads of the derived pairs match byte for byte. A second init_cfg draws
// a new seed, so the pairs read after it must differ from the first ones.
TEST_F(Keys, SameSeedSamePairsNewSeedNewPairs) {
    ASSERT_EQ(init_cfg(), 0u);
    DerivedKeyPairs a, b, c;
    ASSERT_EQ(get_dkp(&a), 0u);
    ASSERT_EQ(get_dkp(&b), 0u);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    ASSERT_EQ(init_cfg(), 0u);
    ASSERT_EQ(get_dkp(&c), 0u);
    EXPECT_NE(std::memcmp(&a, &c, sizeof a), 0);
    // A null output is refused with 3, the argument error these tests expect for every bad pointer
    // or length.
    EXPECT_EQ(get_dkp(nullptr), 3u);
}

TEST_F(Keys, ImportedKeyIsStoredUnchanged) {
    fresh_bound_login();
    uint8_t sign_public[64], enc_public[64];
    ASSERT_EQ(QeltExportPubkeys(sign_public, enc_public), 0u);
    uint8_t key[32];
    // The key bytes run 0x80, 0x81 … 0x9F (0x80 ^ i), so a wiped or never-written key could not
    // pass the comparison below.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x80 ^ i);
    uint8_t wrapped[128];
    // The key is wrapped under the card's encryption public key into the 128 bytes that
    // QeltImportKey accepts. ImportArguments shows that 127 and 129 are refused.
    ASSERT_EQ(sm2_encrypt(enc_public, key, 32, wrapped, nullptr), 0);
    ASSERT_EQ(QeltImportKey(wrapped, 128), 0u);
    uint8_t stored[32];
    uint32_t length = 0;
    ASSERT_EQ(get_key(stored, &length), 0u);
    EXPECT_EQ(vector_of(stored), vector_of(key));
    EXPECT_EQ(status() & CARD_STATUS_KEY_STORED, CARD_STATUS_KEY_STORED);
}

TEST_F(Keys, KeyForTheSigningKeyIsRefused) {
    fresh_bound_login();
    uint8_t sign_public[64], enc_public[64];
    ASSERT_EQ(QeltExportPubkeys(sign_public, enc_public), 0u);
    uint8_t key[32] = {1, 2, 3};
    uint8_t wrapped[128];
    // This wraps the key under the signing public key instead. The import then fails with 1, and
    // nothing is stored, which get_key reports as 7.
    ASSERT_EQ(sm2_encrypt(sign_public, key, 32, wrapped, nullptr), 0);
    EXPECT_EQ(QeltImportKey(wrapped, 128), 1u);
    uint32_t length = 0;
    EXPECT_EQ(get_key(key, &length), 7u);
}

TEST_F(Keys, ImportArguments) {
    fresh_bound_login();
    uint8_t wrapped[129] = {};
    EXPECT_EQ(QeltImportKey(nullptr, 128), 3u);
    EXPECT_EQ(QeltImportKey(wrapped, 127), 3u);
    EXPECT_EQ(QeltImportKey(wrapped, 129), 3u);
}

TEST_F(Keys, SignatureVerifiesUnderTheSigningKey) {
    ASSERT_EQ(init_cfg(), 0u);
    ASSERT_EQ(login(), 15u);  // signing needs the login, not the binding
    uint8_t sign_public[64], enc_public[64];
    ASSERT_EQ(QeltExportPubkeys(sign_public, enc_public), 0u);
    const uint8_t message[] = "a message of the test";
    uint8_t signature[64];
    ASSERT_EQ(QeltSm2SignIn(message, sizeof message, signature), 0u);
    // The signature verifies under the signing public key but not under the encryption one, so
    // signing uses the signing pair and the two pairs differ.
    EXPECT_EQ(sm2_verify(sign_public, message, sizeof message, signature), 0);
    EXPECT_NE(sm2_verify(enc_public, message, sizeof message, signature), 0);
    // A length below 1 is refused before anything is signed.
    for (const int32_t length : {0, -1, INT32_MIN}) {
        uint8_t untouched[64];
        // The buffer is filled with 0xEE so that any write by a refused call would show in the
        // comparison.
        std::memset(untouched, 0xEE, sizeof untouched);
        EXPECT_EQ(QeltSm2SignIn(message, length, untouched), 3u) << length;
        EXPECT_EQ(vector_of(untouched), std::vector<uint8_t>(64, 0xEE)) << length;
    }
    EXPECT_EQ(QeltSm2SignIn(nullptr, 4, signature), 3u);
    EXPECT_EQ(QeltSm2SignIn(message, 4, nullptr), 3u);
    EXPECT_EQ(QeltExportPubkeys(nullptr, enc_public), 3u);
}

}  // namespace
