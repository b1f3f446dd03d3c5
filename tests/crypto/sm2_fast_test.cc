// The 64-bit SM2 arithmetic against the byte-limb functions it stands in for.
#include "crypto/sm2_fast.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "crypto/bn256.h"
#include "crypto/ec.h"
#include "crypto/sm2.h"
#include "crypto/sm2_kx.h"
#include "tests/crypto/bn_test_helpers.h"

using namespace crypto_internal;

namespace {

namespace fast = crypto_internal::sm2_fast;
using sm2_test::bn_to_hex;
using sm2_test::Bytes32;
using sm2_test::ladder_mul;
using sm2_test::negate;
using sm2_test::random_bn;
using sm2_test::same_point;
using sm2_test::small;

// The modulus and order as Bytes32 values, least significant byte first (index 31 holds the top
// byte, as top_bit below shows), so they can go straight to the bn_* helpers and to minus and
// plus.
const Bytes32 kP = sm2_test::curve_value(sm2_curve.p);
const Bytes32 kN = sm2_test::curve_value(sm2_curve.n);
const ec_point& G = sm2_curve.g;

// Subtracts a small value with the byte-limb subtraction; every caller passes v no larger than m,
// as in m - 1, n - 31 or R - 1 when R > 1.
Bytes32 minus(const Bytes32& m, uint8_t v) {
    Bytes32 out;
    bn_sub(out.data(), m.data(), small(v).data());
    return out;
}

// Gives the value just above a boundary, such as n + 1, so that reduction of a scalar just past
// the order is tested.
Bytes32 plus(const Bytes32& m, uint8_t v) {
    Bytes32 out;
    bn_add(out.data(), m.data(), small(v).data());
    return out;
}

// 2^256 - 1, the largest 256-bit value, which is above both p and n and so tests reduction of an
// input out of range.
Bytes32 all_ones() {
    Bytes32 x;
    x.fill(0xFF);
    return x;
}

// Rejection sampling: draws are retried until one falls below m, so the result is below m without
// being reduced.
Bytes32 random_below(std::mt19937_64& rng, const Bytes32& m) {
    Bytes32 x;
    do x = random_bn(rng);
    while (bn_cmp(x.data(), m.data()) >= 0);
    return x;
}

// Boundary operands below m followed by random ones.
std::vector<Bytes32> operands_below(const Bytes32& m, int random_count) {
    // half is floor(m / 2) and half + 1 the value just above it, the point where an operand moves
    // from the lower to the upper half of the range.
    Bytes32 half = m;
    bn_shift_right1(half.data());
    Bytes32 top_bit{};
    // 2^255, with only the top bit set.
    top_bit[31] = 0x80;
    std::vector<Bytes32> v = {small(0),    small(1), small(2),      minus(m, 1),
                              minus(m, 2), half,     plus(half, 1), top_bit};
    // 2^128 - 1: the low 16 bytes are all set and the high ones clear, so the upper half of a
    // product of two such operands is small.
    Bytes32 low_ones{};
    for (int i = 0; i < 16; ++i) low_ones[i] = 0xFF;
    v.push_back(low_ones);
    // Seeding with the count makes each call repeatable and gives the 40- and 20-operand lists
    // different random values; the 20-operand lists for p and n share a seed but can still differ,
    // because rejection depends on m.
    std::mt19937_64 rng(0x5eed + random_count);
    for (int i = 0; i < random_count; ++i) v.push_back(random_below(rng, m));
    return v;
}

// Both coordinates as hex, used to compare points by value and to print them in failure messages.
std::string point_hex(const ec_point& p) {
    return bn_to_hex(p.x) + " " + bn_to_hex(p.y);
}

// Scalars for the multiplications: the ladder's special cases and the ends of the range.
std::vector<Bytes32> special_scalars() {
    // half = floor(n / 2); with half - 1 and half + 1 it brackets the middle of the scalar range.
    Bytes32 half = kN;
    bn_shift_right1(half.data());
    Bytes32 two_255{};
    two_255[31] = 0x80;
    // 0 to 3, 16 and 17 are tiny scalars with many leading zero bits; n - 2 to n + 1 straddle the
    // order, where [n] gives infinity and [n + 1] the same point as [1]; 2^255, 2^256 - 1 and
    // 2^256 - 2 use the full 256 bits.
    return {small(0),
            small(1),
            small(2),
            small(3),
            small(16),
            small(17),
            minus(kN, 2),
            minus(kN, 1),
            kN,
            plus(kN, 1),
            half,
            plus(half, 1),
            minus(half, 1),
            two_255,
            all_ones(),
            minus(all_ones(), 1),
            minus(kN, 16),
            minus(kN, 31)};
}

// fast::fp_mul is compared with bn_mod_mul_p on every ordered pair of the 49 operands (9 boundary
// plus 40 random), and fp_sqr with bn_mod_square_p on each operand; ASSERT stops at the first
// mismatch.
TEST(Sm2FastField, MultiplyAndSquareMatchTheReductionModP) {
    const auto ops = operands_below(kP, 40);
    for (const auto& x : ops) {
        for (const auto& y : ops) {
            bn256 want, got;
            bn_mod_mul_p(want, x.data(), y.data(), sm2_curve.p);
            fast::fp_mul(got, x.data(), y.data());
            ASSERT_EQ(bn_to_hex(got), bn_to_hex(want))
                << bn_to_hex(x.data()) << " * " << bn_to_hex(y.data());
        }
        bn256 want, got;
        bn_mod_square_p(want, x.data(), sm2_curve.p);
        fast::fp_sqr(got, x.data());
        ASSERT_EQ(bn_to_hex(got), bn_to_hex(want)) << bn_to_hex(x.data());
    }
}

// The 29 operands include zero, so fp_inv and bn_mod_inv must also agree on whatever they return
// for an input with no inverse.
TEST(Sm2FastField, InverseMatchesTheBinaryInverse) {
    for (const auto& x : operands_below(kP, 20)) {
        bn256 want, got;
        bn_mod_inv(want, x.data(), sm2_curve.p);
        fast::fp_inv(got, x.data());
        ASSERT_EQ(bn_to_hex(got), bn_to_hex(want)) << bn_to_hex(x.data());
    }
}

// All 29 × 29 ordered pairs are used, so fn_sub sees both x < y and x > y and takes both its
// borrow and no-borrow paths; inversion is checked once per operand, zero included.
TEST(Sm2FastScalar, ArithmeticMatchesTheGeneralFunctionsModN) {
    const auto ops = operands_below(kN, 20);
    for (const auto& x : ops) {
        for (const auto& y : ops) {
            bn256 want, got;
            bn_mod_mul(want, x.data(), y.data(), sm2_curve.n);
            fast::fn_mul(got, x.data(), y.data());
            ASSERT_EQ(bn_to_hex(got), bn_to_hex(want)) << "mul " << bn_to_hex(x.data());
            bn_mod_add(want, x.data(), y.data(), sm2_curve.n);
            fast::fn_add(got, x.data(), y.data());
            ASSERT_EQ(bn_to_hex(got), bn_to_hex(want)) << "add " << bn_to_hex(x.data());
            bn_mod_sub(want, x.data(), y.data(), sm2_curve.n);
            fast::fn_sub(got, x.data(), y.data());
            ASSERT_EQ(bn_to_hex(got), bn_to_hex(want)) << "sub " << bn_to_hex(x.data());
        }
        bn256 want, got;
        bn_mod_inv(want, x.data(), sm2_curve.n);
        fast::fn_inv(got, x.data());
        ASSERT_EQ(bn_to_hex(got), bn_to_hex(want)) << "inv " << bn_to_hex(x.data());
    }
}

// bn_mod_mul by one serves as the reference reduction mod n; the inputs include n, n + 1 and 2^256
// - 1, which must map to 0, 1 and (2^256 - 1) mod n.
TEST(Sm2FastScalar, ReduceTakesAnyNumberBelow2To256) {
    std::vector<Bytes32> xs = special_scalars();
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20; ++i) xs.push_back(random_bn(rng));
    for (const auto& x : xs) {
        bn256 want, got;
        bn_mod_mul(want, x.data(), small(1).data(), sm2_curve.n);
        fast::fn_reduce(got, x.data());
        EXPECT_EQ(bn_to_hex(got), bn_to_hex(want)) << bn_to_hex(x.data());
    }
}

// Only agreement is required: fast::point_check must return whatever sm2_point_check returns for
// valid points (G, -G, [5] G), points off the curve, coordinates equal to or above p, the all-zero
// point and all-ones coordinates.
TEST(Sm2FastPoint, CheckAgreesWithSm2PointCheck) {
    ec_point g_y_plus_1 = G, x_is_p = G, y_is_p = G, zero = {}, neg_g = negate(G);
    bn_add(g_y_plus_1.y, G.y, small(1).data());
    bn_copy(x_is_p.x, sm2_curve.p);
    bn_copy(y_is_p.y, sm2_curve.p);
    ec_point x_plus_p = G;  // same residue as G, coordinate out of range
    bn_add(x_plus_p.x, G.x, sm2_curve.p);
    ec_point ones;
    bn_copy(ones.x, all_ones().data());
    bn_copy(ones.y, all_ones().data());
    std::vector<ec_point> points = {
        G, g_y_plus_1, x_is_p, y_is_p, zero, neg_g, x_plus_p, ones, ladder_mul(G, small(5))};
    // Random coordinate pairs below p are almost never on the curve, so they mostly exercise the
    // rejecting path.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 10; ++i) {
        ec_point p;
        bn_copy(p.x, random_below(rng, kP).data());
        bn_copy(p.y, random_below(rng, kP).data());
        points.push_back(p);
    }
    for (const auto& p : points)
        EXPECT_EQ(fast::point_check(&p), sm2_point_check(&p)) << point_hex(p);
}

// base_mul must accept any 256-bit scalar, including n and values above it, and give the same
// point as the reference ladder, infinity included.
TEST(Sm2FastPoint, BaseMulMatchesTheLadder) {
    std::vector<Bytes32> scalars = special_scalars();
    std::mt19937_64 rng(13);
    for (int i = 0; i < 24; ++i) scalars.push_back(random_bn(rng));
    for (const auto& k : scalars) {
        ec_point got;
        fast::base_mul(&got, k.data());
        EXPECT_EQ(point_hex(got), point_hex(ladder_mul(G, k))) << bn_to_hex(k.data());
    }
}

TEST(Sm2FastPoint, EveryBaseTableEntryAgreesWithTheVariableBaseMethod) {
    // [j 16^i] G reads entry j of row i (j = 8 also entry 1 of row i + 1).
    for (int i = 0; i < 64; ++i) {
        for (uint8_t j = 1; j <= 8; ++j) {
            Bytes32 k{};
            // Sets hex digit i of the scalar to j: byte i / 2 holds two digits, the odd one in the
            // high nibble; for i = 3 and j = 5, byte 1 becomes 0x50, so k = 0x50 × 256 = 5 × 16^3.
            k[i / 2] = static_cast<uint8_t>(j << (4 * (i % 2)));
            ec_point a, b;
            fast::base_mul(&a, k.data());
            fast::point_mul(&b, &G, k.data());
            // 64 × 8 = 512 single-digit scalars, each checked with same_point against point_mul on
            // G.
            ASSERT_TRUE(same_point(a, b)) << "row " << i << " entry " << int{j};
        }
    }
}

TEST(Sm2FastPoint, PointMulMatchesTheLadder) {
    std::mt19937_64 rng(17);
    // G, its negation and a random multiple of G, each multiplied by every special scalar and by
    // eight random 256-bit ones.
    std::vector<ec_point> points = {G, negate(G), ladder_mul(G, random_below(rng, kN))};
    std::vector<Bytes32> scalars = special_scalars();
    for (int i = 0; i < 8; ++i) scalars.push_back(random_bn(rng));
    for (const auto& p : points) {
        for (const auto& k : scalars) {
            ec_point got;
            fast::point_mul(&got, &p, k.data());
            EXPECT_EQ(point_hex(got), point_hex(ladder_mul(p, k)))
                << point_hex(p) << " k " << bn_to_hex(k.data());
        }
    }
}

TEST(Sm2FastPoint, DoubleMulMatchesTheJointScan) {
    std::mt19937_64 rng(19);
    const ec_point q = ladder_mul(G, random_below(rng, kN));
    const ec_point two_g = ladder_mul(G, small(2));
    struct Case {
        ec_point q;
        Bytes32 u1, u2;
    };
    // [u1] G + [u2] q is infinity for {G, 1, n - 1}, {-G, 2, 2}, {2G, 2, n - 1} (2G + (2n - 2)G)
    // and {2G, n - 4, 2} ((n - 4)G + 4G); {G, n - 2, n - 2} gives -4G, and {q, 0, 5} and {q, 7, 0}
    // leave one term out.
    std::vector<Case> cases = {
        {q, small(1), small(1)},         {q, small(0), small(5)},
        {q, small(7), small(0)},         {q, minus(kN, 1), minus(kN, 1)},
        {G, small(3), small(4)},         {G, small(1), minus(kN, 1)},  // sum at infinity
        {negate(G), small(2), small(2)}, {two_g, small(2), minus(kN, 1)},
        {two_g, minus(kN, 4), small(2)}, {G, minus(kN, 2), minus(kN, 2)},
    };
    for (int i = 0; i < 12; ++i) cases.push_back({q, random_below(rng, kN), random_below(rng, kN)});
    for (int i = 0; i < 4; ++i)  // P2 = +-P1
        cases.push_back({i % 2 ? G : negate(G), random_below(rng, kN), random_below(rng, kN)});
    for (const auto& c : cases) {
        ec_point want, got;
        ec_double_point_mul(&want, &G, &c.q, c.u1.data(), c.u2.data());
        // The argument orders differ: fast::double_mul takes u1, q, u2, while the reference takes
        // both points and then both scalars.
        fast::double_mul(&got, c.u1.data(), &c.q, c.u2.data());
        EXPECT_EQ(point_hex(got), point_hex(want))
            << bn_to_hex(c.u1.data()) << " " << bn_to_hex(c.u2.data()) << " " << point_hex(c.q);
    }
}

TEST(Sm2FastPoint, AddMatchesEcPointAdd) {
    std::mt19937_64 rng(23);
    const ec_point a = ladder_mul(G, random_below(rng, kN));
    const ec_point b = ladder_mul(G, random_below(rng, kN));
    // Distinct points in both orders, a point added to itself (a doubling), a point added to its
    // negation (infinity) and G + 2G.
    const std::pair<ec_point, ec_point> cases[] = {
        {a, b}, {b, a}, {a, G}, {a, a}, {a, negate(a)}, {G, ladder_mul(G, small(2))}};
    for (const auto& [p1, p2] : cases) {
        ec_point want, got;
        ec_point_add(&want, &p1, &p2);
        fast::point_add(&got, &p1, &p2);
        EXPECT_EQ(point_hex(got), point_hex(want)) << point_hex(p1) << " + " << point_hex(p2);
    }
}

// bn_cmp((x + e) mod n, r) for the x of [u1] G + [u2] q, from the reference functions.
int32_t reference_compare(const Bytes32& u1, const ec_point& q, const Bytes32& u2, const Bytes32& e,
                          const Bytes32& r) {
    ec_point sum;
    ec_double_point_mul(&sum, &G, &q, u1.data(), u2.data());
    bn256 x, er, big_r;
    // Multiplying by one reduces the x coordinate into [0, n); e may be any 256-bit value and is
    // reduced the same way before the modular sum.
    bn_mod_mul(x, sum.x, small(1).data(), sm2_curve.n);
    bn_mod_mul(er, e.data(), small(1).data(), sm2_curve.n);
    bn_mod_add(big_r, x, er, sm2_curve.n);
    return bn_cmp(big_r, r.data());
}

TEST(Sm2FastPoint, VerifyCompareMatchesTheReferenceComparison) {
    std::mt19937_64 rng(29);
    const ec_point q = ladder_mul(G, random_below(rng, kN));
    struct Case {
        ec_point q;
        Bytes32 u1, u2, e;
    };
    std::vector<Case> cases = {
        {G, small(1), minus(kN, 1), random_bn(rng)},  // infinity: R = e mod n
        {G, small(2), small(3), all_ones()},
        {negate(G), small(9), small(4), small(0)},
    };
    for (int i = 0; i < 8; ++i)
        cases.push_back({q, random_below(rng, kN), random_below(rng, kN), random_bn(rng)});
    for (const auto& c : cases) {
        // r = R itself (0), R - 1 and R + 1 (1 and -1), and the ends of the range.
        ec_point sum;
        // Repeats reference_compare's steps to get R itself, so that the r values can be chosen
        // around it.
        ec_double_point_mul(&sum, &G, &c.q, c.u1.data(), c.u2.data());
        bn256 x, er, big_r;
        bn_mod_mul(x, sum.x, small(1).data(), sm2_curve.n);
        bn_mod_mul(er, c.e.data(), small(1).data(), sm2_curve.n);
        bn_mod_add(big_r, x, er, sm2_curve.n);
        Bytes32 exact;
        bn_copy(exact.data(), big_r);
        std::vector<Bytes32> rs = {small(1), minus(kN, 1)};
        // r is kept within [1, n - 1]: R only when it is nonzero, R - 1 only when R > 1 and R + 1
        // only when R < n - 1; for R = 1 the list is 1, n - 1, 1 and 2.
        if (!bn_is_zero(exact.data())) rs.push_back(exact);
        if (bn_cmp(exact.data(), small(1).data()) > 0) rs.push_back(minus(exact, 1));
        if (bn_cmp(exact.data(), minus(kN, 1).data()) < 0) rs.push_back(plus(exact, 1));
        for (const auto& r : rs) {
            EXPECT_EQ(fast::verify_compare(c.u1.data(), &c.q, c.u2.data(), c.e.data(), r.data()),
                      reference_compare(c.u1, c.q, c.u2, c.e, r))
                << bn_to_hex(c.u1.data()) << " " << bn_to_hex(c.u2.data()) << " r "
                << bn_to_hex(r.data());
        }
    }
}

TEST(Sm2FastPoint, BaseAndPointMulMatchTheSeparateProducts) {
    std::mt19937_64 rng(31);
    const ec_point p = ladder_mul(G, random_below(rng, kN));
    std::vector<Bytes32> scalars = special_scalars();
    for (int i = 0; i < 4; ++i) scalars.push_back(random_bn(rng));
    for (const auto& k : scalars) {
        ec_point a, b, want_a, want_b;
        // The combined call must give the same two points as base_mul and point_mul called one at
        // a time with the same scalar.
        fast::base_and_point_mul(&a, &b, &p, k.data());
        fast::base_mul(&want_a, k.data());
        fast::point_mul(&want_b, &p, k.data());
        EXPECT_TRUE(same_point(a, want_a)) << bn_to_hex(k.data());
        EXPECT_TRUE(same_point(b, want_b)) << bn_to_hex(k.data());
    }
}

// Points that are not on the curve, or not in range, for the routines that do not check them.
std::vector<ec_point> points_off_the_curve() {
    // G with y + 1, the all-zero point, G with x set to p, and G with x raised by p.
    ec_point y_plus_1 = G, zero = {}, x_is_p = G, x_plus_p = G;
    bn_add(y_plus_1.y, G.y, small(1).data());
    bn_copy(x_is_p.x, sm2_curve.p);
    bn_add(x_plus_p.x, G.x, sm2_curve.p);
    return {y_plus_1, zero, x_is_p, x_plus_p};
}

// Writes x and then y with bn_from_bytes, 32 bytes each, in the 64-byte layout that the byte-level
// routines read and write.
std::array<uint8_t, 64> bytes_of(const ec_point& p) {
    std::array<uint8_t, 64> out;
    bn_from_bytes(out.data(), p.x);
    bn_from_bytes(out.data() + 32, p.y);
    return out;
}

TEST(Sm2FastRouting, PointMulBytesMatchesTheLadderOnAndOffTheCurve) {
    std::mt19937_64 rng(37);
    std::vector<ec_point> points = points_off_the_curve();
    points.push_back(G);
    points.push_back(ladder_mul(G, random_below(rng, kN)));
    for (const auto& p : points) {
        for (const auto& k :
             {small(0), small(1), small(2), minus(kN, 1), all_ones(), random_bn(rng)}) {
            Bytes32 k_be;
            bn_from_bytes(k_be.data(), k.data());
            std::array<uint8_t, 64> got;
            // The call must return 0 for every point, including the off-curve ones, and its output
            // must equal the ladder run on that same point.
            ASSERT_EQ(sm2_point_mul_bytes(bytes_of(p).data(), k_be.data(), got.data()), 0);
            EXPECT_EQ(got, bytes_of(ladder_mul(p, k)))
                << point_hex(p) << " k " << bn_to_hex(k.data());
        }
    }
}

TEST(Sm2FastRouting, VerifyDigestMatchesTheReferenceComparisonForAnyKey) {
    std::mt19937_64 rng(41);
    std::vector<ec_point> keys = points_off_the_curve();
    keys.push_back(ladder_mul(G, random_below(rng, kN)));
    keys.push_back(G);
    for (const auto& q : keys) {
        for (int i = 0; i < 4; ++i) {
            // r and s are random, so the signature almost never verifies; the check is that
            // sm2_verify_digest returns exactly the reference comparison for [s] G + [t] Q with t
            // = (r + s) mod n, for any key including off-curve ones.
            const Bytes32 r = random_below(rng, kN), s = random_below(rng, kN), e = random_bn(rng);
            bn256 t;
            bn_mod_add(t, r.data(), s.data(), sm2_curve.n);
            Bytes32 t_limbs;
            bn_copy(t_limbs.data(), t);
            const int32_t want = reference_compare(s, q, t_limbs, e, r);
            Bytes32 r_be, s_be, e_be;
            bn_from_bytes(r_be.data(), r.data());
            bn_from_bytes(s_be.data(), s.data());
            bn_from_bytes(e_be.data(), e.data());
            EXPECT_EQ(sm2_verify_digest(bytes_of(q).data(), e_be.data(), r_be.data(), s_be.data()),
                      want)
                << point_hex(q);
        }
    }
}

TEST(Sm2FastRouting, KeyExchangeSharedPointMatchesTheReferenceOrRejectsThePeerKey) {
    std::mt19937_64 rng(43);
    const ec_point own_r = ladder_mul(G, random_below(rng, kN));
    const ec_point peer_r = ladder_mul(G, random_below(rng, kN));
    std::vector<ec_point> peer_keys = points_off_the_curve();
    peer_keys.push_back(ladder_mul(G, random_below(rng, kN)));
    bn256 xb;
    sm2_kx_x_bar(xb, peer_r.x);
    // This peer key, -[x_bar(peer R)] peer R, makes W = P + [x_bar] R the point at infinity, so U
    // is infinity and the exchange must be rejected although the key is on the curve.
    peer_keys.push_back(negate(ladder_mul(peer_r, sm2_test::curve_value(xb))));  // W = 0
    for (const auto& peer_p : peer_keys) {
        const Bytes32 d = random_bn(rng), r = random_bn(rng);
        // t = (d + x_bar(own R) r) mod n; W = P + [x_bar(peer R)] R; U = [t] W.
        bn256 x_bar, t, dr, rr;
        // d and r are arbitrary 256-bit values; the reference reduces both mod n by multiplying by
        // one before forming t.
        bn_mod_mul(dr, d.data(), small(1).data(), sm2_curve.n);
        bn_mod_mul(rr, r.data(), small(1).data(), sm2_curve.n);
        sm2_kx_x_bar(x_bar, own_r.x);
        bn_mod_mul(t, x_bar, rr, sm2_curve.n);
        bn_mod_add(t, dr, t, sm2_curve.n);
        sm2_kx_x_bar(x_bar, peer_r.x);
        ec_point w = ladder_mul(peer_r, sm2_test::curve_value(x_bar));
        ec_point_add(&w, &peer_p, &w);
        const ec_point u = ladder_mul(w, sm2_test::curve_value(t));

        Bytes32 d_be, r_be;
        bn_from_bytes(d_be.data(), d.data());
        bn_from_bytes(r_be.data(), r.data());
        std::array<uint8_t, 64> got{};
        const int32_t result =
            sm2_kx_shared_point(d_be.data(), r_be.data(), bytes_of(own_r).data(),
                                bytes_of(peer_p).data(), bytes_of(peer_r).data(), got.data());
        // Rejection is expected exactly when the peer key fails sm2_point_check or U is infinity;
        // then the result must be -1 and got must still be all zero, as it started.
        if (sm2_point_check(&peer_p) != 0 || ec_point_is_zero(&u)) {
            EXPECT_EQ(result, -1) << point_hex(peer_p);
            EXPECT_EQ(got, (std::array<uint8_t, 64>{})) << point_hex(peer_p);
        } else {
            EXPECT_EQ(result, 0) << point_hex(peer_p);
            EXPECT_EQ(got, bytes_of(u)) << point_hex(peer_p);
        }
    }
}

}  // namespace
