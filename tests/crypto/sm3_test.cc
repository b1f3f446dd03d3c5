// SM3 against the GB/T 32905 vectors and the finalisation boundaries, fed one-shot, in one
// streaming update and piece by piece.
#include "crypto/sm3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/vectors.h"

using namespace crypto_internal;

using testing_support::load_vectors;
using testing_support::to_hex;

namespace {

std::string digest_hex(const uint8_t* digest) {
    return to_hex(digest, SM3_DIGEST_SIZE);
}

// Feeds data in pieces of the given sizes, cycling, with an empty update between pieces.
std::string hash_in_pieces(const std::vector<uint8_t>& data, const std::vector<uint32_t>& sizes) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    size_t offset = 0;
    for (size_t i = 0; offset < data.size(); ++i) {
        uint32_t n = sizes[i % sizes.size()];
        if (n > data.size() - offset) n = static_cast<uint32_t>(data.size() - offset);
        sm3_update(&ctx, data.data() + offset, n);
        sm3_update(&ctx, data.data() + offset, 0);
        offset += n;
    }
    uint8_t digest[SM3_DIGEST_SIZE];
    sm3_final(&ctx, digest);
    return digest_hex(digest);
}

}  // namespace

TEST(Sm3, StandardAndBoundaryVectorsInEveryFeedingPattern) {
    const auto file = load_vectors("sm3.txt");
    for (const auto& v : file.vectors) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> msg = v.bytes("msg");
        const std::string expected = to_hex(v.bytes("digest"));
        const uint32_t len = static_cast<uint32_t>(msg.size());

        uint8_t digest[SM3_DIGEST_SIZE];
        sm3(msg.data(), len, digest);
        EXPECT_EQ(digest_hex(digest), expected) << "one-shot";

        sm3_ctx ctx;
        sm3_init(&ctx);
        sm3_update(&ctx, msg.data(), len);
        sm3_final(&ctx, digest);
        EXPECT_EQ(digest_hex(digest), expected) << "one update";

        EXPECT_EQ(hash_in_pieces(msg, {1}), expected) << "byte by byte";
        EXPECT_EQ(hash_in_pieces(msg, {3, 61, 7, 64, 1}), expected) << "uneven pieces";
    }
}

// The padding takes one block after a tail of up to 55 bytes and two from 56 on: messages of "a"
// with their tail at either side, in the first block and after a whole one, one-shot and streamed
// (digests from OpenSSL 3.0 and libgcrypt 1.10).
TEST(Sm3, FinalisationUsesOneOrTwoBlocksAroundFiftySixBytes) {
    const struct {
        uint32_t len;
        const char* digest;
    } cases[] = {
        {55, "288337eef51eec62e7544d7270424c8dbe656254c99852870a73b2453a6a7fb1"},
        {56, "ba00ebedaab54065a5fd4f9f56326016203166bcee3eed44ea868d59d67aa3c8"},
        {119, "53282a90724e9eb79b18d06b5b8f7f02d046e18b29247dcdb064a136d5c4459a"},
        {120, "4c9f0fe9f36ffe0191af73560c4afb1b671be02ba2d0e0c161b1e03488c2a45c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const std::vector<uint8_t> msg(c.len, 'a');
        uint8_t digest[SM3_DIGEST_SIZE];
        sm3(msg.data(), c.len, digest);
        EXPECT_EQ(digest_hex(digest), c.digest) << "one-shot";
        EXPECT_EQ(hash_in_pieces(msg, {c.len}), c.digest) << "one update";
    }
}

// A message of 2^29 bytes and more has a bit count beyond 32 bits, all of which the length field
// carries: 2^29 zero bytes and then a tail that leaves the length in the one last block ("abc")
// or in a block of its own (56 bytes of "a"). Digests from OpenSSL 3.0 and libgcrypt 1.10.
TEST(Sm3, LengthFieldCarriesBitCountsBeyondThirtyTwoBits) {
    const std::vector<uint8_t> zeros(1 << 20, 0);
    sm3_ctx head;
    sm3_init(&head);
    for (int i = 0; i < 512; ++i)
        sm3_update(&head, zeros.data(), static_cast<uint32_t>(zeros.size()));
    const struct {
        std::vector<uint8_t> tail;
        const char* digest;
    } cases[] = {
        {{'a', 'b', 'c'}, "6808a02f0184887a274b97da78b94270cdde94bb0bfffd7d5cd29d532ec4caf4"},
        {std::vector<uint8_t>(56, 'a'),
         "385b1678adb279a76a4fb71c1b704a8d6f82288e791ef9e94f1a6454f02a8692"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail.size());
        sm3_ctx ctx = head;
        sm3_update(&ctx, c.tail.data(), static_cast<uint32_t>(c.tail.size()));
        uint8_t digest[SM3_DIGEST_SIZE];
        sm3_final(&ctx, digest);
        EXPECT_EQ(digest_hex(digest), c.digest);
    }
}

TEST(Sm3, EmptyUpdateChangesNothing) {
    sm3_ctx a, b;
    sm3_init(&a);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    sm3_update(&a, data, 5);
    std::memcpy(&b, &a, sizeof a);
    sm3_update(&a, data, 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}
