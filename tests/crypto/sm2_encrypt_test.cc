// SM2 public-key encryption and the SM3 KDF.
#include "crypto/sm2_encrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "crypto/sm2.h"
#include "crypto/sm3.h"
#include "tests/support/vectors.h"

using namespace crypto_internal;

namespace {

using Bytes = std::vector<uint8_t>;

// The file is loaded once into a function-local static, and the entry named "encryption" is
// returned. The throw makes a missing entry fail the test instead of running on an empty vector.
const testing_support::TestVector& standard_encryption() {
    static const testing_support::VectorFile file =
        testing_support::load_vectors("sm2_gbt32918.txt");
    for (const auto& v : file.vectors)
        if (v.name == "encryption") return v;
    throw std::runtime_error("no encryption vector");
}

Bytes sm3_of(const Bytes& data) {
    Bytes out(32);
    sm3(data.data(), static_cast<uint32_t>(data.size()), out.data());
    return out;
}

// a is taken by value, so the result is a new buffer and the caller's vector is unchanged.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// There is no bounds check; from + len must lie within v.
Bytes slice(const Bytes& v, size_t from, size_t len) {
    return Bytes(v.begin() + from, v.begin() + from + len);
}

// Lays out the base point as x then y in 64 bytes, the same form the byte-level point routines
// take for public keys.
Bytes base_point_bytes() {
    Bytes g(64);
    bn_from_bytes(g.data(), sm2_curve.g.x);
    bn_from_bytes(g.data() + 32, sm2_curve.g.y);
    return g;
}

// Each Recipient holds a fresh key pair. EXPECT records a failed generation without aborting the
// test that built it.
struct Recipient {
    std::array<uint8_t, 32> priv{};
    std::array<uint8_t, 64> pub{};
    Recipient() { EXPECT_EQ(sm2_make_keypair(priv.data(), pub.data()), 0); }
};

// The ciphertext is C1 (64 bytes), C3 (32) and C2 (the message length), hence the 96 extra bytes.
// For a 32-byte message, out_len must be 128.
Bytes encrypt(const Recipient& to, const Bytes& msg) {
    Bytes out(msg.size() + 96);
    uint32_t out_len = 0;
    EXPECT_EQ(sm2_encrypt(to.pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), out.data(),
                          &out_len),
              0);
    EXPECT_EQ(out_len, msg.size() + 96);
    return out;
}

// Decrypts into a buffer of exactly the plaintext size; returns the result code.
int32_t decrypt(const uint8_t* priv, const Bytes& ct, Bytes* plain, uint32_t* len) {
    // The buffer is prefilled with 0xEE, so a test can see which bytes decryption wrote. A
    // 128-byte ciphertext gives 32 bytes, and anything shorter than 96 gives an empty buffer.
    plain->assign(ct.size() >= 96 ? ct.size() - 96 : 0, 0xEE);
    return sm2_decrypt(priv, ct.data(), static_cast<uint32_t>(ct.size()), plain->data(), len);
}

// Block i is SM3(Z followed by i as a 4-byte big-endian counter from 1). The last block is cut to
// klen; for example, 70 = 32 + 32 + 6 bytes of block 3.
TEST(Sm2Kdf, BlocksAreSm3OfZAndTheCounter) {
    const Bytes z = {'z', 'z', 'z'};
    const Bytes block1 = sm3_of(concat(z, {0, 0, 0, 1}));
    const Bytes block2 = sm3_of(concat(z, {0, 0, 0, 2}));
    const Bytes block3 = sm3_of(concat(z, {0, 0, 0, 3}));
    struct Case {
        uint32_t klen;
        Bytes expected;
    } cases[] = {
        {0, {}},
        {1, slice(block1, 0, 1)},
        {32, block1},
        {33, concat(block1, slice(block2, 0, 1))},
        {64, concat(block1, block2)},
        {70, concat(concat(block1, block2), slice(block3, 0, 6))},
    };
    for (const Case& c : cases) {
        // Four 0xC5 bytes past klen must survive, so the KDF never writes beyond klen, including
        // when klen is 0.
        Bytes out(c.klen + 4, 0xC5);  // a canary after the key stream
        sm2_kdf(z.data(), static_cast<uint32_t>(z.size()), out.data(), c.klen);
        EXPECT_EQ(slice(out, 0, c.klen), c.expected) << c.klen;
        EXPECT_EQ(slice(out, c.klen, 4), Bytes(4, 0xC5)) << c.klen;
    }
}

TEST(Sm2StandardVector, CiphertextDecrypts) {
    const auto& v = standard_encryption();
    const Bytes priv = v.bytes("priv"), ct = v.bytes("ciphertext");
    Bytes plain;
    uint32_t len = 0;
    ASSERT_EQ(decrypt(priv.data(), ct, &plain, &len), 0);
    EXPECT_EQ(len, v.bytes("msg").size());
    EXPECT_EQ(plain, v.bytes("msg"));
}

// The standard's ciphertext rebuilt from its nonce: C1 = [k]G, C3 = SM3(x2 || M || y2),
// C2 = M xor KDF(x2 || y2), with (x2, y2) = [k]P.
TEST(Sm2StandardVector, CiphertextLayoutFromTheNonce) {
    // The public key is derived from the vector's private key; the nonce k is then used for both
    // multiplications.
    const auto& v = standard_encryption();
    const Bytes priv = v.bytes("priv"), k = v.bytes("k"), msg = v.bytes("msg");
    const Bytes ct = v.bytes("ciphertext");
    std::array<uint8_t, 64> pub;
    ASSERT_EQ(sm2_pubkey_from_private(priv.data(), pub.data()), 0);
    Bytes c1(64), x2y2(64);
    // C1 is [k]G through the byte-level multiply with the serialized base point, and x2y2 is [k]P
    // with the recipient's public key.
    sm2_point_mul_bytes(base_point_bytes().data(), k.data(), c1.data());
    sm2_point_mul_bytes(pub.data(), k.data(), x2y2.data());
    EXPECT_EQ(slice(ct, 0, 64), c1);
    EXPECT_EQ(slice(ct, 64, 32),
              sm3_of(concat(concat(slice(x2y2, 0, 32), msg), slice(x2y2, 32, 32))));
    Bytes t(msg.size());
    sm2_kdf(x2y2.data(), 64, t.data(), static_cast<uint32_t>(t.size()));
    // C2 starts at offset 96, after C1 and C3, and each byte is the message byte XOR the KDF
    // stream.
    for (size_t i = 0; i < msg.size(); ++i) EXPECT_EQ(ct[96 + i], msg[i] ^ t[i]);
}

// Lengths around one 32-byte KDF block, plus 0 and 200. out_len starts at 12345 so that a decrypt
// which leaves it unset fails the check.
TEST(Sm2Encrypt, RoundTripsForSeveralLengths) {
    const Recipient r;
    for (size_t len : {0u, 1u, 31u, 32u, 33u, 200u}) {
        Bytes msg(len);
        for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i * 37 + 1);
        const Bytes ct = encrypt(r, msg);
        ASSERT_EQ(ct.size(), len + 96);
        Bytes plain;
        uint32_t out_len = 12345;
        ASSERT_EQ(decrypt(r.priv.data(), ct, &plain, &out_len), 0) << len;
        EXPECT_EQ(out_len, len);
        EXPECT_EQ(plain, msg);
    }
}

// With no message C2 is empty and C3 = SM3(x2 || y2). The shared point is recomputed as [d]C1,
// which equals [k]P. Decryption must accept a null output pointer here and set out_len to 0.
TEST(Sm2Encrypt, EmptyMessageGivesC1AndTheHashOfTheSharedPoint) {
    const Recipient r;
    const Bytes ct = encrypt(r, {});
    ASSERT_EQ(ct.size(), 96u);
    Bytes x2y2(64);
    sm2_point_mul_bytes(ct.data(), r.priv.data(), x2y2.data());
    EXPECT_EQ(slice(ct, 64, 32), sm3_of(x2y2));
    uint32_t out_len = 99;
    EXPECT_EQ(sm2_decrypt(r.priv.data(), ct.data(), 96, nullptr, &out_len), 0);
    EXPECT_EQ(out_len, 0u);
}

// The same message and key must give different ciphertexts, so the nonce differs per call, and
// each ciphertext must still decrypt.
TEST(Sm2Encrypt, TwoEncryptionsDifferAndBothDecrypt) {
    const Recipient r;
    const Bytes msg(32, 0x42);
    const Bytes a = encrypt(r, msg), b = encrypt(r, msg);
    EXPECT_NE(a, b);
    for (const Bytes& ct : {a, b}) {
        Bytes plain;
        uint32_t len = 0;
        EXPECT_EQ(decrypt(r.priv.data(), ct, &plain, &len), 0);
        EXPECT_EQ(plain, msg);
    }
}

// A null out_len is accepted by encryption, which still writes the 32 + 96 = 128 byte layout.
TEST(Sm2Encrypt, NoLengthPointerGivesTheSameLayout) {
    const Recipient r;
    const Bytes msg(32, 0x17);
    Bytes ct(128);
    ASSERT_EQ(sm2_encrypt(r.pub.data(), msg.data(), 32, ct.data(), nullptr), 0);
    Bytes plain;
    uint32_t len = 0;
    ASSERT_EQ(decrypt(r.priv.data(), ct, &plain, &len), 0);
    EXPECT_EQ(plain, msg);
}

// The three keys are the real key with the last byte of y flipped, all zero bytes, and an x equal
// to p (not a field element). Each is refused with out and out_len left as they were.
TEST(Sm2Encrypt, InvalidPublicKeysAreRefusedBeforeAnythingIsWritten) {
    const Recipient r;
    std::array<uint8_t, 64> off_curve = r.pub;
    off_curve[63] ^= 1;
    std::array<uint8_t, 64> zero{};
    std::array<uint8_t, 64> x_is_p{};
    bn_from_bytes(x_is_p.data(), sm2_curve.p);
    const Bytes msg(32, 1);
    for (const auto* pub : {&off_curve, &zero, &x_is_p}) {
        Bytes out(128, 0xEE);
        uint32_t out_len = 7;
        EXPECT_EQ(sm2_encrypt(pub->data(), msg.data(), 32, out.data(), &out_len), -1);
        EXPECT_EQ(out, Bytes(128, 0xEE));
        EXPECT_EQ(out_len, 7u);
    }
}

// UINT32_MAX - 95 plus the 96 bytes of C1 and C3 is exactly 2^32, which wraps to 0 in 32 bits. The
// length must be refused before msg, only 32 bytes long, is read.
TEST(Sm2Encrypt, BadArgumentsAreRefused) {
    const Recipient r;
    uint8_t out[128];
    std::memset(out, 0xA5, sizeof out);
    const uint8_t msg[32] = {};
    uint32_t out_len = 7;
    EXPECT_EQ(sm2_encrypt(nullptr, msg, 32, out, &out_len), -1);
    EXPECT_EQ(sm2_encrypt(r.pub.data(), nullptr, 32, out, &out_len), -1);
    EXPECT_EQ(sm2_encrypt(r.pub.data(), msg, 32, nullptr, &out_len), -1);
    // A length whose ciphertext size does not fit 32 bits.
    EXPECT_EQ(sm2_encrypt(r.pub.data(), msg, UINT32_MAX - 95, out, &out_len), -1);
    EXPECT_EQ(out_len, 7u);
    for (uint8_t b : out) EXPECT_EQ(b, 0xA5);
}

// Fewer than 96 bytes cannot hold C1 and C3, so the ciphertext is refused before any output or
// length is written.
TEST(Sm2Decrypt, ShortInputIsRefusedAndNothingIsWritten) {
    const Recipient r;
    const Bytes ct(96, 0x01);
    for (uint32_t inlen : {0u, 1u, 95u}) {
        Bytes out(96, 0xEE);
        uint32_t out_len = 7;
        EXPECT_EQ(sm2_decrypt(r.priv.data(), ct.data(), inlen, out.data(), &out_len), -1) << inlen;
        EXPECT_EQ(out, Bytes(96, 0xEE));
        EXPECT_EQ(out_len, 7u);
    }
}

// Unlike encryption, decryption refuses a null out_len. The length 104 is 96 + 8, the real
// ciphertext's size.
TEST(Sm2Decrypt, NullArgumentsAreRefused) {
    const Recipient r;
    const Bytes ct = encrypt(r, Bytes(8, 3));
    uint8_t out[8];
    uint32_t out_len = 7;
    EXPECT_EQ(sm2_decrypt(r.priv.data(), ct.data(), 104, out, nullptr), -1);
    EXPECT_EQ(sm2_decrypt(nullptr, ct.data(), 104, out, &out_len), -1);
    EXPECT_EQ(sm2_decrypt(r.priv.data(), nullptr, 104, out, &out_len), -1);
    EXPECT_EQ(sm2_decrypt(r.priv.data(), ct.data(), 104, nullptr, &out_len), -1);
    EXPECT_EQ(out_len, 7u);
}

// Any changed bit fails: in C1 through the point check or the hash, in C3 and C2 through the
// hash. The output then holds no plaintext.
TEST(Sm2Decrypt, EveryTamperedByteIsDetected) {
    // Flips one bit in each of the 128 bytes, the bit position cycling with i % 8. A plaintext
    // containing 0x5C, the message byte, would mean plaintext leaked on failure.
    const Recipient r;
    const Bytes msg(32, 0x5C);
    const Bytes ct = encrypt(r, msg);
    for (size_t i = 0; i < ct.size(); ++i) {
        Bytes changed = ct;
        changed[i] ^= static_cast<uint8_t>(1u << (i % 8));
        Bytes plain;
        uint32_t len = 0;
        ASSERT_EQ(decrypt(r.priv.data(), changed, &plain, &len), -1) << "byte " << i;
        EXPECT_EQ(std::count(plain.begin(), plain.end(), 0x5C), 0) << "byte " << i;
    }
}

// Another private key yields a different shared point, so the C3 hash check fails. The output is
// left all zero rather than at the 0xEE fill.
TEST(Sm2Decrypt, WrongKeyFailsTheHashAndLeavesNoPlaintext) {
    const Recipient r, other;
    const Bytes msg(32, 0x5C);
    const Bytes ct = encrypt(r, msg);
    Bytes plain;
    uint32_t len = 0;
    EXPECT_EQ(decrypt(other.priv.data(), ct, &plain, &len), -1);
    EXPECT_EQ(len, 32u);  // the length is reported before the comparison
    EXPECT_EQ(plain, Bytes(32, 0));
}

}  // namespace
