// The self-tests' step codes past the first step, each with one routine wrong. The linker wraps
// the routines that the self-tests call (--wrap, this program only); each wrapper runs the
// library's routine and, when its fault is on, refuses the call or spoils the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "crypto/selftest.h"

namespace {

// Each enumerator other than kNone makes exactly one wrapper misbehave.
enum class Fault {
    kNone,
    kCbcEncryptOutput,
    kCbcDecryptOutput,
    kCbcMacOutput,
    kXtsDecryptRefuses,
    kXtsDecryptOutput,
    kXtsIgnoresDirection,
    kSm2EncryptRefuses,
    kSm2DecryptRefuses,
    kSm2DecryptOutput,
};

// Shared by every wrapper. The test sets it per case and resets it to kNone at the end, so later
// runs see the library's routines unchanged.
Fault active = Fault::kNone;

// Called with the real routine's result, so the routine has already written out. It flips the low
// bit of out[0] only when this fault is active and passes the result code through unchanged.
int32_t spoiled(Fault fault, int32_t result, uint8_t* out) {
    if (active == fault) out[0] ^= 1;
    return result;
}

}  // namespace

// The library's routines by their linker names (the internal ones mangled as the Itanium C++ ABI
// does, which both toolchains follow); CMakeLists.txt wraps the same names. A wrapper is
// __wrap_<name>, the library's own routine __real_<name>.
#define HALDEN_WRAPPED(name, symbol, ...)                \
    namespace real {                                     \
    int32_t name(__VA_ARGS__) __asm__("__real_" symbol); \
    }                                                    \
    namespace wrapped {                                  \
    int32_t name(__VA_ARGS__) __asm__("__wrap_" symbol); \
    }

// Each use declares real::name and wrapped::name, bound by __asm__ to the __real_ and __wrap_
// forms of one linker name. The mangled strings encode the parameter types, so a signature change
// needs its string, its parameter list here and the CMake wrap list changed together.
HALDEN_WRAPPED(cbc_encrypt, "_ZN15crypto_internal15sm4_cbc_encryptEPKhPhS1_jS2_", const uint8_t*,
               uint8_t*, const uint8_t*, uint32_t, uint8_t*)
HALDEN_WRAPPED(cbc_decrypt, "_ZN15crypto_internal15sm4_cbc_decryptEPKhPhS1_jS2_", const uint8_t*,
               uint8_t*, const uint8_t*, uint32_t, uint8_t*)
HALDEN_WRAPPED(cbc_mac, "_ZN15crypto_internal11sm4_cbc_macEPKhPhS1_jS2_", const uint8_t*, uint8_t*,
               const uint8_t*, uint32_t, uint8_t*)
HALDEN_WRAPPED(xts_decrypt, "sm4_xts_decrypt", const uint8_t*, const uint8_t*, const uint8_t*,
               uint32_t, uint8_t*)
HALDEN_WRAPPED(xts, "sm4_xts", const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint8_t*,
               uint8_t)
HALDEN_WRAPPED(sm2_encrypt, "sm2_encrypt", const uint8_t*, const uint8_t*, uint32_t, uint8_t*,
               uint32_t*)
HALDEN_WRAPPED(sm2_decrypt, "sm2_decrypt", const uint8_t*, const uint8_t*, uint32_t, uint8_t*,
               uint32_t*)
#undef HALDEN_WRAPPED

namespace wrapped {

// Runs the real CBC encryption first, then spoils its first output byte when kCbcEncryptOutput is
// active.
int32_t cbc_encrypt(const uint8_t* key, uint8_t* iv, const uint8_t* in, uint32_t len,
                    uint8_t* out) {
    return spoiled(Fault::kCbcEncryptOutput, real::cbc_encrypt(key, iv, in, len, out), out);
}

int32_t cbc_decrypt(const uint8_t* key, uint8_t* iv, const uint8_t* in, uint32_t len,
                    uint8_t* out) {
    return spoiled(Fault::kCbcDecryptOutput, real::cbc_decrypt(key, iv, in, len, out), out);
}

// Here the spoiled buffer is mac, the routine's last argument, not a ciphertext.
int32_t cbc_mac(const uint8_t* key, uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* mac) {
    return spoiled(Fault::kCbcMacOutput, real::cbc_mac(key, iv, in, len, mac), mac);
}

int32_t xts_decrypt(const uint8_t* key, const uint8_t* tweak, const uint8_t* in, uint32_t len,
                    uint8_t* out) {
    // The refusal returns 1 before the real routine runs, so nothing is written to out.
    if (active == Fault::kXtsDecryptRefuses) return 1;
    return spoiled(Fault::kXtsDecryptOutput, real::xts_decrypt(key, tweak, in, len, out), out);
}

int32_t xts(const uint8_t* key, const uint8_t* tweak, const uint8_t* in, uint32_t len, uint8_t* out,
            uint8_t encrypt) {
    // Forcing encrypt to 1 turns a decryption through sm4_xts into an encryption while still
    // returning the real result code.
    if (active == Fault::kXtsIgnoresDirection) encrypt = 1;
    return real::xts(key, tweak, in, len, out, encrypt);
}

int32_t sm2_encrypt(const uint8_t* pub, const uint8_t* msg, uint32_t len, uint8_t* out,
                    uint32_t* out_len) {
    // Returns -1 without calling the library, as a refused encryption would.
    if (active == Fault::kSm2EncryptRefuses) return -1;
    return real::sm2_encrypt(pub, msg, len, out, out_len);
}

int32_t sm2_decrypt(const uint8_t* priv, const uint8_t* in, uint32_t inlen, uint8_t* out,
                    uint32_t* out_len) {
    if (active == Fault::kSm2DecryptRefuses) return -1;
    // A refusal is tested separately from a decryption that succeeds but yields a spoiled first
    // plaintext byte.
    return spoiled(Fault::kSm2DecryptOutput, real::sm2_decrypt(priv, in, inlen, out, out_len), out);
}

}  // namespace wrapped

namespace {

using namespace crypto_internal;

// Each case pairs a fault with the self-test it affects, the step code that test must return, and
// the single line the runner must print. Only that test fails, and a passing test prints nothing.
TEST(SelftestSteps, EachWrongRoutineGivesItsStepsCode) {
    const struct {
        Fault fault;
        int32_t (*test)();
        int32_t code;
        const char* line;
    } cases[] = {
        {Fault::kCbcEncryptOutput, selftest_sm4, 2, "selftest_sm4 ret[2]\n"},
        {Fault::kCbcDecryptOutput, selftest_sm4, 2, "selftest_sm4 ret[2]\n"},
        {Fault::kCbcMacOutput, selftest_sm4, 3, "selftest_sm4 ret[3]\n"},
        {Fault::kXtsDecryptRefuses, selftest_sm4_xts, 2, "selftest_sm4_xts ret[2]\n"},
        {Fault::kXtsDecryptOutput, selftest_sm4_xts, 22, "selftest_sm4_xts ret[22]\n"},
        {Fault::kXtsIgnoresDirection, selftest_sm4_xts, 33, "selftest_sm4_xts ret[33]\n"},
        {Fault::kSm2EncryptRefuses, selftest_sm2, 3, "selftest_sm2 ret[3]\n"},
        {Fault::kSm2DecryptRefuses, selftest_sm2, 4, "selftest_sm2 ret[4]\n"},
        {Fault::kSm2DecryptOutput, selftest_sm2, 5, "selftest_sm2 ret[5]\n"},
    };
    for (const auto& c : cases) {
        // The fault stays active for both the direct call and the runner, so both see the same
        // wrong routine.
        active = c.fault;
        EXPECT_EQ(c.test(), c.code) << c.line;
        testing::internal::CaptureStdout();
        crypto_selftest();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    // After the reset, the runner must report success, showing that no fault remains active.
    active = Fault::kNone;
    testing::internal::CaptureStdout();
    crypto_selftest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "alg test ok!\n");
}

}  // namespace
