// SM2 key pairs, user hash and signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "crypto/ec.h"
#include "crypto/sm2.h"
#include "crypto/sm3.h"
#include "tests/crypto/bn_test_helpers.h"
#include "tests/support/vectors.h"

using namespace crypto_internal;

namespace {

using Bytes = std::vector<uint8_t>;
using sm2_test::bn_hex;
using sm2_test::Bytes32;

// Loads the vector file once through a function-local static and returns the entry named
// "signature". If the entry is missing it throws, which fails whichever test asked for it.
const testing_support::TestVector& standard_signature() {
    static const testing_support::VectorFile file =
        testing_support::load_vectors("sm2_gbt32918.txt");
    for (const auto& v : file.vectors)
        if (v.name == "signature") return v;
    throw std::runtime_error("no signature vector");
}

// Copies a 256-bit number with bn_from_bytes into a 32-byte array. The file uses this same call in
// both directions between limbs and big-endian bytes: here limbs go in and the bytes that the
// sm2_* byte interfaces take come out.
Bytes32 be_of(const uint8_t* limbs) {
    Bytes32 out;
    bn_from_bytes(out.data(), limbs);
    return out;
}

// The private key is 32 big-endian bytes. The public key is 64 bytes, x then y, which is the
// layout every sm2_* call here reads and writes.
struct KeyPair {
    std::array<uint8_t, 32> priv{};
    std::array<uint8_t, 64> pub{};
};

// The result is checked with EXPECT, not ASSERT, so a failed draw is reported but the test goes on
// with whatever was written.
KeyPair fresh_key_pair() {
    KeyPair k;
    EXPECT_EQ(sm2_make_keypair(k.priv.data(), k.pub.data()), 0);
    return k;
}

// The key pair of a private key given in limb form.
KeyPair key_pair_of(const Bytes32& priv_limbs) {
    // The limb-form key is first turned into big-endian bytes, because sm2_pubkey_from_private
    // takes the byte form.
    KeyPair k;
    k.priv = be_of(priv_limbs.data());
    EXPECT_EQ(sm2_pubkey_from_private(k.priv.data(), k.pub.data()), 0);
    return k;
}

TEST(Sm2StandardVector, PublicKeyUserHashAndDigest) {
    // The test walks the chain private key -> public key -> Z -> e, comparing each step to the
    // vector. It then shows that three ways of forming e agree: the digest with an explicit ID,
    // the default-ID digest and the streamed one.
    const auto& v = standard_signature();
    const Bytes priv = v.bytes("priv"), id = v.bytes("id"), msg = v.bytes("msg");
    std::array<uint8_t, 64> pub;
    ASSERT_EQ(sm2_pubkey_from_private(priv.data(), pub.data()), 0);
    EXPECT_EQ(Bytes(pub.begin(), pub.end()), v.bytes("pub"));

    std::array<uint8_t, 32> z, e, e_default;
    // Z depends only on the ID and the public key. The ID length goes in as a uint32_t byte count.
    sm2_compute_z(id.data(), static_cast<uint32_t>(id.size()), pub.data(), z.data());
    EXPECT_EQ(Bytes(z.begin(), z.end()), v.bytes("z"));
    sm2_msg_digest_id(id.data(), static_cast<uint32_t>(id.size()), pub.data(), msg.data(),
                      static_cast<uint32_t>(msg.size()), e.data());
    EXPECT_EQ(Bytes(e.begin(), e.end()), v.bytes("e"));
    // The standard's ID is the default one.
    sm2_msg_digest(pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), e_default.data());
    EXPECT_EQ(e_default, e);

    // sm2_digest_init_z leaves the SM3 context already primed with Z. Feeding the message and
    // finalising must then give the same e as sm2_msg_digest_id, so a message can be hashed in
    // pieces.
    sm3_ctx ctx;
    sm2_digest_init_z(&ctx, id.data(), static_cast<uint32_t>(id.size()), pub.data());
    sm3_update(&ctx, msg.data(), static_cast<uint32_t>(msg.size()));
    std::array<uint8_t, 32> streamed;
    sm3_final(&ctx, streamed.data());
    EXPECT_EQ(streamed, e);
}

TEST(Sm2StandardVector, SignatureVerifies) {
    const auto& v = standard_signature();
    const Bytes pub = v.bytes("pub"), msg = v.bytes("msg"), e = v.bytes("e");
    const Bytes r = v.bytes("r"), s = v.bytes("s");
    // sm2_verify_digest takes the precomputed e, with r and s separate. sm2_verify takes the
    // message, hashes it itself and reads a 64-byte r || s.
    EXPECT_EQ(sm2_verify_digest(pub.data(), e.data(), r.data(), s.data()), 0);
    Bytes sig = r;
    sig.insert(sig.end(), s.begin(), s.end());
    EXPECT_EQ(sm2_verify(pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), sig.data()), 0);
    // Flips the low bit of the last byte of s, so s changes by one and verification must fail.
    sig[63] ^= 1;
    EXPECT_NE(sm2_verify(pub.data(), msg.data(), static_cast<uint32_t>(msg.size()), sig.data()), 0);
}

// Z over ENTL || ID || a || b || Gx || Gy || pub, assembled here byte by byte.
Bytes32 z_by_hand(const Bytes& id, const uint8_t* pub, uint16_t entl) {
    // ENTL is passed in rather than derived, so the cases can give the expected 16-bit value. It
    // goes first as two big-endian bytes.
    Bytes in = {static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
    in.insert(in.end(), id.begin(), id.end());
    // The curve constants are held as limbs, so each one is converted to 32 big-endian bytes
    // before being appended.
    for (const uint8_t* c : {sm2_curve.a, sm2_curve.b, sm2_curve.g.x, sm2_curve.g.y}) {
        const Bytes32 be = be_of(c);
        in.insert(in.end(), be.begin(), be.end());
    }
    in.insert(in.end(), pub, pub + 64);
    Bytes32 z;
    sm3(in.data(), static_cast<uint32_t>(in.size()), z.data());
    return z;
}

TEST(Sm2UserHash, EntlIsTheBitLengthKeptTo16Bits) {
    // ENTL is the ID length in bits, kept to 16 bits. For example, 16 bytes -> 128 = 0x0080; 8191
    // bytes -> 65528 = 0xFFF8; 8192 bytes -> 65536, which wraps to 0; 8193 bytes -> 65544, which
    // wraps to 8.
    const KeyPair k = key_pair_of(bn_hex("0123456789"));
    struct Case {
        size_t id_len;
        uint16_t entl;
    } cases[] = {{16, 0x0080}, {0, 0}, {1, 8}, {8191, 0xFFF8}, {8192, 0}, {8193, 8}};
    for (const Case& c : cases) {
        const Bytes id(c.id_len, 'A');
        Bytes32 z;
        sm2_compute_z(id.data(), static_cast<uint32_t>(id.size()), k.pub.data(), z.data());
        EXPECT_EQ(z, z_by_hand(id, k.pub.data(), c.entl)) << c.id_len;
    }
    // The default ID is 16 bytes long, so its ENTL is 0x0080, the same as the first case.
    const Bytes default_id(sm2_curve.default_id, sm2_curve.default_id + 16);
    EXPECT_EQ(default_id, Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5',
                                 '6', '7', '8'}));
}

TEST(Sm2Sign, SignatureVerifiesAndAnyChangeBreaksIt) {
    const KeyPair k = fresh_key_pair(), other = fresh_key_pair();
    const Bytes msg = {'a', 'b', 'c', 'd', 'e'};
    std::array<uint8_t, 64> sig;
    // Signing takes the public key as well as the private one; the message is the five bytes
    // "abcde".
    ASSERT_EQ(sm2_sign(k.priv.data(), k.pub.data(), msg.data(), 5, sig.data()), 0);
    EXPECT_EQ(sm2_verify(k.pub.data(), msg.data(), 5, sig.data()), 0);

    // Flips the low bit of each message byte in turn. Any single-bit change in the message must
    // break the signature.
    for (size_t i = 0; i < msg.size(); ++i) {
        Bytes changed = msg;
        changed[i] ^= 0x01;
        EXPECT_NE(sm2_verify(k.pub.data(), changed.data(), 5, sig.data()), 0) << i;
    }
    // Covers the first, a middle and the last byte of r (0, 17, 31) and of s (32, 50, 63), each
    // with its top bit flipped.
    for (size_t i : {0u, 17u, 31u, 32u, 50u, 63u}) {
        auto changed = sig;
        changed[i] ^= 0x80;
        EXPECT_NE(sm2_verify(k.pub.data(), msg.data(), 5, changed.data()), 0) << i;
    }
    EXPECT_NE(sm2_verify(other.pub.data(), msg.data(), 5, sig.data()), 0);
    // Passing length 4 drops the final byte of the message, which must also fail.
    EXPECT_NE(sm2_verify(k.pub.data(), msg.data(), 4, sig.data()), 0);
}

TEST(Sm2Sign, EmptyMessageAndFreshNonces) {
    const KeyPair k = fresh_key_pair();
    std::array<uint8_t, 64> a, b;
    // An empty message may be given as nullptr with length 0. Null with a nonzero length is
    // refused elsewhere.
    ASSERT_EQ(sm2_sign(k.priv.data(), k.pub.data(), nullptr, 0, a.data()), 0);
    ASSERT_EQ(sm2_sign(k.priv.data(), k.pub.data(), nullptr, 0, b.data()), 0);
    // Two signatures of the same message under the same key differ, so each call draws its own
    // nonce. Both must still verify.
    EXPECT_NE(a, b);
    EXPECT_EQ(sm2_verify(k.pub.data(), nullptr, 0, a.data()), 0);
    EXPECT_EQ(sm2_verify(k.pub.data(), nullptr, 0, b.data()), 0);
}

TEST(Sm2Sign, DigestOfNOrMoreSignsAndVerifies) {
    const KeyPair k = fresh_key_pair();
    // e = n and e = 2^256 - 1 are both at or above n. Signing must accept them, so no range check
    // on e refuses them.
    const Bytes32 n_be = be_of(sm2_curve.n);
    Bytes32 all_ones;
    all_ones.fill(0xFF);
    for (const Bytes32& e : {n_be, all_ones}) {
        std::array<uint8_t, 32> r, s;
        ASSERT_EQ(sm2_sign_digest(r.data(), s.data(), k.priv.data(), e.data()), 0);
        EXPECT_EQ(sm2_verify_digest(k.pub.data(), e.data(), r.data(), s.data()), 0);
    }
}

// Private keys whose public key is +-G: the joint scan of verification adds G to itself.
TEST(Sm2Sign, KeyOneSignsAndKeyNMinusOneCannot) {
    // With d = 1 the public key is G. Its first 32 bytes must equal Gx in big-endian form.
    const KeyPair one = key_pair_of(bn_hex("01"));
    const Bytes32 gx = be_of(sm2_curve.g.x);
    EXPECT_TRUE(std::equal(gx.begin(), gx.end(), one.pub.begin()));
    std::array<uint8_t, 64> sig;
    const uint8_t msg[] = "x";
    ASSERT_EQ(sm2_sign(one.priv.data(), one.pub.data(), msg, 1, sig.data()), 0);
    EXPECT_EQ(sm2_verify(one.pub.data(), msg, 1, sig.data()), 0);

    Bytes32 n_minus_1;
    bn256 one_limb = {1};
    // n - 1 is computed in limb form; key_pair_of then converts it.
    bn_sub(n_minus_1.data(), sm2_curve.n, one_limb);
    const KeyPair last = key_pair_of(n_minus_1);
    // 1 + d = 0 (mod n) would make s = 0: refused.
    std::array<uint8_t, 32> r, s;
    // s is pre-filled with 0xAA to show that a refusal leaves s unwritten while r is cleared.
    s.fill(0xAA);
    // e = 0. The refusal depends only on d, through 1 + d, and not on the digest.
    const Bytes32 e{};
    EXPECT_EQ(sm2_sign_digest(r.data(), s.data(), last.priv.data(), e.data()), -1);
    EXPECT_EQ(r, Bytes32{});
    for (uint8_t b : s) EXPECT_EQ(b, 0xAA);
}

// Keys lie in [1, n - 2]: 0 and n have no public key, and a key is below n. Both signing
// functions refuse every other key as they refuse n - 1: r cleared, s untouched.
TEST(Sm2Sign, OnlyKeysFromOneToNMinusTwoSign) {
    // n - 2 is the only case expected to sign. 2^256 - 1 is written straight into the limbs as all
    // 0xFF bytes.
    const bn256 one = {1}, two = {2};
    Bytes32 n, n_minus_2, n_plus_1, all_ones;
    bn_copy(n.data(), sm2_curve.n);
    bn_sub(n_minus_2.data(), sm2_curve.n, two);
    bn_add(n_plus_1.data(), sm2_curve.n, one);
    all_ones.fill(0xFF);
    const struct {
        const char* what;
        Bytes32 key;  // limbs
        bool signs;
    } cases[] = {{"0", Bytes32{}, false},
                 {"n - 2", n_minus_2, true},
                 {"n", n, false},
                 {"n + 1", n_plus_1, false},
                 {"2^256 - 1", all_ones, false}};
    const uint8_t msg[] = "m";
    const Bytes32 e = bn_hex("1234");
    for (const auto& c : cases) {
        const KeyPair k = key_pair_of(c.key);
        std::array<uint8_t, 64> sig;
        // sig is pre-filled with 0xAA. On refusal, sm2_sign must zero the r half and leave the s
        // half alone, matching the `refused` pattern below.
        sig.fill(0xAA);
        const int32_t signed_message = sm2_sign(k.priv.data(), k.pub.data(), msg, 1, sig.data());
        std::array<uint8_t, 32> r, s;
        r.fill(0xAA);
        s.fill(0xAA);
        const int32_t signed_digest = sm2_sign_digest(r.data(), s.data(), k.priv.data(), e.data());
        if (c.signs) {
            ASSERT_EQ(signed_message, 0) << c.what;
            EXPECT_EQ(sm2_verify(k.pub.data(), msg, 1, sig.data()), 0) << c.what;
            ASSERT_EQ(signed_digest, 0) << c.what;
            EXPECT_EQ(sm2_verify_digest(k.pub.data(), e.data(), r.data(), s.data()), 0) << c.what;
            continue;
        }
        EXPECT_EQ(signed_message, -1) << c.what;
        EXPECT_EQ(signed_digest, -1) << c.what;
        std::array<uint8_t, 64> refused;
        // This is the expected refused signature: 32 zero bytes for r, then 32 bytes of 0xAA for
        // s.
        std::fill(refused.begin(), refused.begin() + 32, 0);
        std::fill(refused.begin() + 32, refused.end(), 0xAA);
        EXPECT_EQ(sig, refused) << c.what;
        EXPECT_EQ(r, Bytes32{}) << c.what;
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0xAA; })) << c.what;
    }
}

TEST(Sm2Verify, MalformedSignaturesAreRefused) {
    const KeyPair k = fresh_key_pair();
    const Bytes32 e = bn_hex("1234");
    std::array<uint8_t, 32> r, s;
    ASSERT_EQ(sm2_sign_digest(r.data(), s.data(), k.priv.data(), e.data()), 0);

    // n in big-endian form serves directly as an out-of-range r or s.
    const Bytes32 n = be_of(sm2_curve.n);
    Bytes32 n_minus_r_limbs, r_limbs, n_minus_r;
    // n - r is computed in limb form and converted back. With s = n - r, t = (r + s) mod n = n mod
    // n = 0, which verification must refuse.
    bn_from_bytes(r_limbs.data(), r.data());
    bn_sub(n_minus_r_limbs.data(), sm2_curve.n, r_limbs.data());
    bn_from_bytes(n_minus_r.data(), n_minus_r_limbs.data());
    const Bytes32 zero{};
    struct Case {
        const char* what;
        Bytes32 r, s;
    } cases[] = {
        {"all zero", zero, zero},
        {"r = 0", zero, s},
        {"s = 0", r, zero},
        {"s = n", r, n},
        {"r = n", n, s},
        {"s = n - r (t = 0)", r, n_minus_r},
        {"s > n", r,
         [] {
             // All 0xFF bytes is 2^256 - 1, which lies above n.
             Bytes32 x;
             x.fill(0xFF);
             return x;
         }()},
    };
    // Every malformed case must give exactly -1, not just any nonzero result.
    for (const Case& c : cases)
        EXPECT_EQ(sm2_verify_digest(k.pub.data(), e.data(), c.r.data(), c.s.data()), -1) << c.what;
}

TEST(Sm2KeyPair, DrawnKeyIsInRangeAndConsistent) {
    // Three fresh draws. Each must have 0 < d < n, a public key on the curve, and the same public
    // key whether recomputed from d or obtained as d * G by generic point multiplication.
    for (int i = 0; i < 3; ++i) {
        const KeyPair k = fresh_key_pair();
        Bytes32 d;
        bn_from_bytes(d.data(), k.priv.data());
        EXPECT_FALSE(bn_is_zero(d.data()));
        EXPECT_LT(bn_cmp(d.data(), sm2_curve.n), 0);
        ec_point p;
        // The public key bytes are converted into the limb fields of ec_point for sm2_point_check,
        // which returns 0 for a point on the curve.
        bn_from_bytes(p.x, k.pub.data());
        bn_from_bytes(p.y, k.pub.data() + 32);
        EXPECT_EQ(sm2_point_check(&p), 0);
        std::array<uint8_t, 64> again;
        EXPECT_EQ(sm2_pubkey_from_private(k.priv.data(), again.data()), 0);
        EXPECT_EQ(again, k.pub);
        std::array<uint8_t, 64> by_point_mul;
        // G is laid out as 64 big-endian bytes x || y, the form sm2_point_mul_bytes takes for its
        // point argument.
        Bytes g(64);
        bn_from_bytes(g.data(), sm2_curve.g.x);
        bn_from_bytes(g.data() + 32, sm2_curve.g.y);
        EXPECT_EQ(sm2_point_mul_bytes(g.data(), k.priv.data(), by_point_mul.data()), 0);
        EXPECT_EQ(by_point_mul, k.pub);
    }
    std::array<uint8_t, 32> priv;
    // sm2_gen_private_key is only checked to succeed.
    EXPECT_EQ(sm2_gen_private_key(priv.data()), 0);
}

TEST(Sm2PointCheck, AcceptsGAndRejectsOthers) {
    // sm2_point_check returns 0 for a valid point and 1 otherwise.
    EXPECT_EQ(sm2_point_check(&sm2_curve.g), 0);
    ec_point p = sm2_curve.g;
    bn256 one = {1};
    bn_add(p.y, p.y, one);
    // Adding one to y moves G off the curve.
    EXPECT_EQ(sm2_point_check(&p), 1) << "y + 1";
    ec_point zero{};
    EXPECT_EQ(sm2_point_check(&zero), 1) << "(0, 0)";
    p = sm2_curve.g;
    // A coordinate equal to p is out of range even though it reduces to 0.
    bn_copy(p.x, sm2_curve.p);
    EXPECT_EQ(sm2_point_check(&p), 1) << "x = p";
    p = sm2_curve.g;
    bn_copy(p.y, sm2_curve.p);
    EXPECT_EQ(sm2_point_check(&p), 1) << "y = p";
    // x + p with the same residue is still refused: coordinates must be below p.
    p = sm2_curve.g;
    bn_add(p.y, p.y, sm2_curve.p);
    EXPECT_EQ(sm2_point_check(&p), 1) << "y + p";
    // A null point gets the same rejection value as an invalid one.
    EXPECT_EQ(sm2_point_check(nullptr), 1);
}

TEST(Sm2Arguments, NullPointersAreRefusedAndNothingIsWritten) {
    const KeyPair k = fresh_key_pair();
    std::array<uint8_t, 64> sig;
    // sig is filled with 0x5A and compared after each group of calls, so no refused call may write
    // any output.
    sig.fill(0x5A);
    const auto untouched = sig;
    const uint8_t msg[4] = {1, 2, 3, 4};
    EXPECT_EQ(sm2_sign(nullptr, k.pub.data(), msg, 4, sig.data()), -1);
    EXPECT_EQ(sm2_sign(k.priv.data(), nullptr, msg, 4, sig.data()), -1);
    EXPECT_EQ(sm2_sign(k.priv.data(), k.pub.data(), nullptr, 4, sig.data()), -1);
    EXPECT_EQ(sm2_sign(k.priv.data(), k.pub.data(), msg, 4, nullptr), -1);
    EXPECT_EQ(sig, untouched);
    EXPECT_NE(sm2_verify(nullptr, msg, 4, sig.data()), 0);
    EXPECT_NE(sm2_verify(k.pub.data(), nullptr, 4, sig.data()), 0);
    EXPECT_NE(sm2_verify(k.pub.data(), msg, 4, nullptr), 0);
    // sig doubles as a 64-byte scratch output for the key functions, which keeps the "nothing
    // written" check in one place.
    EXPECT_EQ(sm2_make_keypair(nullptr, sig.data()), -1);
    EXPECT_EQ(sm2_make_keypair(sig.data(), nullptr), -1);
    EXPECT_EQ(sig, untouched);
    EXPECT_EQ(sm2_sign_digest(nullptr, sig.data(), k.priv.data(), msg), -1);
    // sm2_verify_digest is refused for a null e, with sig's two halves standing in for r and s.
    EXPECT_EQ(sm2_verify_digest(k.pub.data(), nullptr, sig.data(), sig.data() + 32), -1);
    EXPECT_EQ(sm2_gen_private_key(nullptr), -1);
    EXPECT_EQ(sm2_pubkey_from_private(nullptr, sig.data()), -1);
    EXPECT_EQ(sig, untouched);
}

TEST(Sm2Verify, PublicKeyOffTheCurveOnlyFailsTheComparison) {
    const KeyPair k = fresh_key_pair();
    const uint8_t msg[] = "m";
    std::array<uint8_t, 64> sig;
    ASSERT_EQ(sm2_sign(k.priv.data(), k.pub.data(), msg, 1, sig.data()), 0);
    std::array<uint8_t, 64> bad = k.pub;
    // Flipping the low bit of y's last byte changes the public key. Only a nonzero result is
    // required here, not the -1 that malformed signatures give.
    bad[63] ^= 1;
    EXPECT_NE(sm2_verify(bad.data(), msg, 1, sig.data()), 0);
    bad.fill(0);
    EXPECT_NE(sm2_verify(bad.data(), msg, 1, sig.data()), 0);
}

}  // namespace
