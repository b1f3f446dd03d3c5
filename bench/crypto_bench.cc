// Throughput of this library's SM3, SM4-ECB, SM4-XTS and SM2 next to OpenSSL 3.0 and libgcrypt,
// measured in one run on the same machine.
//
// Usage: crypto_bench [seconds per figure, default 1]
//
// Each figure is the median of several rounds, and the rounds of one row alternate between the
// implementations so that clock and thermal drift fall on all of them alike. Every peer is given
// the key on every call, as this library's functions take it; outputs are checked against each
// other before timing.
#include <gcrypt.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "crypto/sm2.h"
#include "crypto/sm2_encrypt.h"
#include "crypto/sm3.h"
#include "crypto/sm4.h"
#include "crypto/sm4_blocks.h"
#include "crypto/sm4_xts.h"
#include "oracles/openssl_sm4_xts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row runs this many rounds, and the printed figure is the median of that many rates per
// contender. Each round gives every contender seconds / kRounds, for example 1 s / 7 ≈ 0.143 s.
constexpr int kRounds = 7;

// Writes to stderr and exits with status 1, so a failed check or a bad argument ends the run
// before any later row prints.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "crypto_bench: %s\n", what);
    std::exit(1);
}

void check(bool ok, const char* what) {
    if (!ok) die(what);
}

// Keeps the optimiser from dropping a result.
void consume(const void* p) {
    // The empty asm takes p as an input and clobbers memory, so the compiler must assume the
    // buffer is read and cannot drop the stores that filled it.
    asm volatile("" : : "r"(p) : "memory");
}

// One timed operation. row fills rates with kRounds entries, and the first contender of a row is
// the one every ratio is taken against.
struct Contender {
    std::string name;
    std::function<void()> op;
    std::vector<double> rates;  // operations per second, one per round
};

// One row: the first contender is this library, the others its peers. bytes_per_op 0 prints
// operations per second instead of MB/s.
void row(const char* title, size_t bytes_per_op, std::vector<Contender> contenders,
         double seconds) {
    // One untimed call each, so first-touch costs such as lazy set-up or cold caches stay out of
    // the first round.
    for (auto& c : contenders) c.op();  // warm-up
    // Rounds are the outer loop, so each round times every contender once in turn rather than
    // running all of one contender's rounds back to back.
    for (int r = 0; r < kRounds; ++r)
        for (auto& c : contenders) c.rates.push_back(bench::rate_of(c.op, seconds / kRounds));
    // The median of seven rates is the fourth after sorting, so one or two disturbed rounds do not
    // move it.
    const double ours = bench::median(contenders[0].rates);
    // With bytes_per_op set, op/s is turned into decimal MB/s: 100000 op/s of 4096 bytes gives
    // 409.6 MB/s.
    auto figure = [&](double rate) {
        char text[32];
        if (bytes_per_op) {
            std::snprintf(text, sizeof text, "%9.1f MB/s", rate * bytes_per_op / 1e6);
        } else {
            std::snprintf(text, sizeof text, "%9.0f op/s", rate);
        }
        return std::string(text);
    };
    // Our line carries no ratio; it is the reference for the peer lines below.
    std::printf("%s\n  %-44s %s\n", title, contenders[0].name.c_str(), figure(ours).c_str());
    for (size_t i = 1; i < contenders.size(); ++i) {
        const double peer = bench::median(contenders[i].rates);
        // ours / peer compares operations per second, so a value above 1 means this library is
        // faster: 300 vs 200 op/s prints 1.50.
        std::printf("  %-44s %s   ours/peer %.2f\n", contenders[i].name.c_str(),
                    figure(peer).c_str(), ours / peer);
    }
    // Flushed after each row so results appear as rows finish, even when stdout is a pipe.
    std::fflush(stdout);
}

Bytes random_bytes(size_t n) {
    // A fixed seed gives the same bytes on every run. Later calls continue the same stream, so
    // keys and inputs drawn in turn differ from each other.
    static std::mt19937 rng(20240601);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// SM3 one-shot digests of short (the Z and e of an SM2 signature), page-sized and long messages.
// libgcrypt offers two ways to the same digest; both are peers.
void bench_sm3(double seconds) {
    // The fetched digest and the context are created once and reused by every OpenSSL call across
    // the three sizes.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    gcry_md_hd_t handle = nullptr;
    check(md && ctx, "OpenSSL has no SM3");
    // The libgcrypt handle is likewise opened once and only reset per call.
    check(gcry_md_open(&handle, GCRY_MD_SM3, 0) == 0, "libgcrypt has no SM3");
    // 64, 4096 and 1 << 20 = 1048576 bytes. The title below names exactly these three sizes.
    for (size_t size : {size_t{64}, size_t{4096}, size_t{1} << 20}) {
        const Bytes msg = random_bytes(size);
        Bytes ours(32), openssl_out(32), buffer_out(32), handle_out(32);
        auto our_sm3 = [&] {
            // The largest message, 1 MiB, fits the 32-bit length.
            sm3(msg.data(), static_cast<uint32_t>(msg.size()), ours.data());
            consume(ours.data());
        };
        auto openssl_sm3 = [&] {
            unsigned n = 0;
            // Re-initialised on every call, so each digest starts from a fresh state in the reused
            // context.
            check(EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
                      EVP_DigestUpdate(ctx, msg.data(), msg.size()) == 1 &&
                      EVP_DigestFinal_ex(ctx, openssl_out.data(), &n) == 1,
                  "OpenSSL SM3 failed");
            consume(openssl_out.data());
        };
        auto gcrypt_buffer = [&] {
            gcry_md_hash_buffer(GCRY_MD_SM3, buffer_out.data(), msg.data(), msg.size());
            consume(buffer_out.data());
        };
        auto gcrypt_handle = [&] {
            // Reset first, so each call hashes only this message and not what earlier calls wrote.
            gcry_md_reset(handle);
            gcry_md_write(handle, msg.data(), msg.size());
            // The 32-byte SM3 digest is copied out of the handle so it can be compared with the
            // other outputs.
            std::memcpy(handle_out.data(), gcry_md_read(handle, GCRY_MD_SM3), 32);
            consume(handle_out.data());
        };
        // One call each before timing fills all four outputs for the comparison below.
        our_sm3();
        openssl_sm3();
        gcrypt_buffer();
        gcrypt_handle();
        check(ours == openssl_out && ours == buffer_out && ours == handle_out,
              "SM3 digests differ from the peers'");
        const std::string title = "SM3, " +
                                  std::string(size == 64     ? "64-byte"
                                              : size == 4096 ? "4 KiB"
                                                             : "1 MiB") +
                                  " messages";
        // The SM3 row lists this library first, as row requires.
        row(title.c_str(), size,
            {{"sm3", our_sm3, {}},
             {"libgcrypt gcry_md_hash_buffer", gcrypt_buffer, {}},
             {"libgcrypt gcry_md_reset/write/read", gcrypt_handle, {}},
             {"OpenSSL EVP sm3", openssl_sm3, {}}},
            seconds);
    }
    // Freed only after all three sizes have used the handle and the contexts.
    gcry_md_close(handle);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void bench_sm4_ecb(double seconds) {
    // A 16-byte SM4 key and 4096 bytes of input, which is 256 blocks of 16 bytes.
    const Bytes key = random_bytes(16), in = random_bytes(4096);
    Bytes ours(in.size()), theirs(in.size());
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    check(cipher && ctx, "OpenSSL has no SM4-ECB");
    auto openssl_ecb = [&] {
        int n = 0;
        // Padding off: the input is a whole number of blocks, so Update writes all 4096 bytes and
        // no Final call is needed.
        check(EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, theirs.data(), &n, in.data(),
                                    static_cast<int>(in.size())) == 1,
              "OpenSSL SM4-ECB failed");
        consume(theirs.data());
    };
    auto our_ecb = [&] {
        check(sm4_ecb_encrypt(key.data(), in.data(), static_cast<uint32_t>(in.size()),
                              ours.data()) == 0,
              "sm4_ecb_encrypt failed");
        consume(ours.data());
    };
    // Both are run once so their outputs can be compared before any timing.
    our_ecb();
    openssl_ecb();
    check(ours == theirs, "SM4-ECB differs from OpenSSL's");
    row("SM4-ECB encryption, 4 KiB", in.size(),
        {{"sm4_ecb_encrypt", our_ecb, {}}, {"OpenSSL EVP sm4-ecb", openssl_ecb, {}}}, seconds);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

// A 512-byte sector per call, the sector number as tweak input, as the disk driver uses it.
void bench_sm4_xts(double seconds) {
    constexpr size_t kSector = 512;
    // 32 key bytes, the two 16-byte SM4 keys that XTS uses.
    const Bytes key = random_bytes(32), in = random_bytes(kSector);
    Bytes ours(kSector), oracle_out(kSector), gcrypt_out(kSector);
    uint8_t tweak[16] = {};
    uint64_t sector = 0;
    // Sector n becomes the tweak's low eight bytes in little-endian order, and bytes 8 to 15 stay
    // zero. Every contender shares this counter and advances it first, so each timed call encrypts
    // under a new tweak.
    auto next_tweak = [&] {
        ++sector;
        for (int i = 0; i < 8; ++i) tweak[i] = static_cast<uint8_t>(sector >> (8 * i));
    };

    oracles::OpensslSm4Xts oracle;
    gcry_cipher_hd_t gcrypt = nullptr;
    check(gcry_cipher_open(&gcrypt, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_XTS, 0) == 0,
          "libgcrypt has no SM4-XTS");

    auto our_xts = [&] {
        next_tweak();
        sm4_xts_encrypt(key.data(), tweak, in.data(), kSector, ours.data());
        consume(ours.data());
    };
    auto oracle_xts = [&] {
        next_tweak();
        check(oracle.crypt(key.data(), tweak, in.data(), kSector, oracle_out.data(), true),
              "OpenSSL-based XTS failed");
        consume(oracle_out.data());
    };
    // IEEE 1619 tweak order: a throughput peer only, its output is not ours.
    auto gcrypt_xts = [&] {
        next_tweak();
        check(gcry_cipher_setkey(gcrypt, key.data(), key.size()) == 0 &&
                  gcry_cipher_setiv(gcrypt, tweak, sizeof tweak) == 0 &&
                  gcry_cipher_encrypt(gcrypt, gcrypt_out.data(), kSector, in.data(), kSector) == 0,
              "libgcrypt SM4-XTS failed");
        consume(gcrypt_out.data());
    };
    // The check runs before any next_tweak, so it uses the all-zero tweak, sector 0.
    sm4_xts_encrypt(key.data(), tweak, in.data(), kSector, ours.data());
    check(oracle.crypt(key.data(), tweak, in.data(), kSector, oracle_out.data(), true),
          "OpenSSL-based XTS failed");
    check(ours == oracle_out, "SM4-XTS differs from the OpenSSL-based GB/T 17964 XTS");
    // The libgcrypt output is left unchecked, as its tweak order differs; this call only makes
    // sure it runs.
    gcrypt_xts();

    row("SM4-XTS encryption, 512-byte sectors", kSector,
        {{"sm4_xts_encrypt", our_xts, {}},
         {"GB/T 17964 XTS on OpenSSL EVP sm4-ecb", oracle_xts, {}},
         {"libgcrypt SM4 XTS (IEEE order, throughput)", gcrypt_xts, {}}},
        seconds);
    gcry_cipher_close(gcrypt);
}

// The driver's sector path: 64 KiB requests of 512-byte sectors, the keys set up once per
// request, against one call per sector of the peers.
void bench_sm4_sectors(double seconds) {
    // 128 sectors of 512 bytes make one 65536-byte (64 KiB) request.
    constexpr size_t kSector = 512, kSectors = 128;
    const Bytes key = random_bytes(32), in = random_bytes(kSector * kSectors);
    Bytes ours(in.size()), per_call(in.size()), oracle_out(in.size()), gcrypt_out(in.size());
    // Requests start at sector 1000, so sector s of a request uses tweak 1000 + s. Here the
    // sectors stay the same from one request to the next.
    uint64_t first = 1000;
    // Zeroes all 16 bytes, then writes the sector number little-endian into the low eight.
    auto tweak_of = [](uint64_t sector, uint8_t* t) {
        std::memset(t, 0, 16);
        for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(sector >> (8 * i));
    };
    oracles::OpensslSm4Xts oracle;
    gcry_cipher_hd_t gcrypt = nullptr;
    check(gcry_cipher_open(&gcrypt, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_XTS, 0) == 0,
          "libgcrypt has no SM4-XTS");

    // A single call for all 128 sectors, given the first sector number, the count and the sector
    // size.
    auto our_request = [&] {
        crypto_internal::sm4_xts_sectors(key.data(), first, in.data(), ours.data(), kSectors,
                                         kSector, true);
        consume(ours.data());
    };
    auto our_per_sector = [&] {
        uint8_t t[16];
        for (size_t s = 0; s < kSectors; ++s) {
            // Sector s is at byte offset s * 512, for example s = 3 at 1536, in both input and
            // output.
            tweak_of(first + s, t);
            sm4_xts_encrypt(key.data(), t, &in[s * kSector], kSector, &per_call[s * kSector]);
        }
        consume(per_call.data());
    };
    auto oracle_request = [&] {
        uint8_t t[16];
        for (size_t s = 0; s < kSectors; ++s) {
            tweak_of(first + s, t);
            check(oracle.crypt(key.data(), t, &in[s * kSector], kSector, &oracle_out[s * kSector],
                               true),
                  "OpenSSL-based XTS failed");
        }
        consume(oracle_out.data());
    };
    // One key set-up per request for libgcrypt too; IEEE 1619 tweak order, throughput only.
    auto gcrypt_request = [&] {
        uint8_t t[16];
        check(gcry_cipher_setkey(gcrypt, key.data(), key.size()) == 0, "libgcrypt setkey");
        for (size_t s = 0; s < kSectors; ++s) {
            tweak_of(first + s, t);
            check(gcry_cipher_setiv(gcrypt, t, sizeof t) == 0 &&
                      gcry_cipher_encrypt(gcrypt, &gcrypt_out[s * kSector], kSector,
                                          &in[s * kSector], kSector) == 0,
                  "libgcrypt SM4-XTS failed");
        }
        consume(gcrypt_out.data());
    };
    // All three of our paths and the oracle run once, and the checks below compare them before
    // timing.
    our_request();
    our_per_sector();
    oracle_request();
    // Both our batched and our per-sector output must equal the oracle's, byte for byte over 64
    // KiB.
    check(ours == oracle_out && per_call == oracle_out,
          "the sector path differs from the OpenSSL-based GB/T 17964 XTS");
    row("SM4-XTS sector path, 64 KiB requests of 512-byte sectors", in.size(),
        {{"sm4_xts_sectors (one key set-up per request)", our_request, {}},
         {"sm4_xts_encrypt per sector", our_per_sector, {}},
         {"GB/T 17964 XTS on OpenSSL EVP sm4-ecb", oracle_request, {}},
         {"libgcrypt SM4 XTS (IEEE order, throughput)", gcrypt_request, {}}},
        seconds);
    gcry_cipher_close(gcrypt);
}

// OpenSSL's SM2 with the same default user ID as ours.
const unsigned char kDefaultId[] = "1234567812345678";

// A fresh sign or verify context per call. The key and the user ID are applied each time, so this
// set-up counts in OpenSSL's timing.
EVP_MD_CTX* openssl_sm2_digest_ctx(EVP_PKEY* pkey, bool sign) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    // 16 is the ID's length without the array's terminating NUL, since sizeof kDefaultId is 17.
    check(mctx && pctx && EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16) == 1,
          "OpenSSL SM2 context failed");
    // The pkey context is attached before the init call, so the init uses the context that carries
    // the user ID.
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    const int ok = sign ? EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, pkey)
                        : EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, pkey);
    check(ok == 1, "OpenSSL SM2 digest init failed");
    return mctx;
}

void free_digest_ctx(EVP_MD_CTX* mctx) {
    // The attached pkey context is freed here, before the digest context.
    EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(mctx));
    EVP_MD_CTX_free(mctx);
}

void bench_sm2(double seconds) {
    const Bytes msg = random_bytes(32);
    uint8_t priv[SM2_PRIVATE_KEY_SIZE], pub[SM2_PUBLIC_KEY_SIZE], sig[SM2_SIGNATURE_SIZE];
    // The two libraries use separate key pairs, so their signatures and ciphertexts are never
    // compared with each other.
    check(sm2_make_keypair(priv, pub) == 0, "sm2_make_keypair failed");
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    check(pkey != nullptr, "OpenSSL SM2 key generation failed");

    // OpenSSL's signature comes back DER-encoded with a varying length, so it is kept with its
    // length for the verify row.
    uint8_t der_sig[128];
    size_t der_sig_len = 0;
    auto our_sign = [&] { check(sm2_sign(priv, pub, msg.data(), 32, sig) == 0, "sm2_sign"); };
    auto openssl_sign = [&] {
        EVP_MD_CTX* mctx = openssl_sm2_digest_ctx(pkey, true);
        // EVP_DigestSign reads the length as the buffer's capacity and overwrites it with the
        // signature's length, so it is reset before each call.
        der_sig_len = sizeof der_sig;
        check(EVP_DigestSign(mctx, der_sig, &der_sig_len, msg.data(), 32) == 1,
              "OpenSSL SM2 sign failed");
        free_digest_ctx(mctx);
    };
    auto our_verify = [&] { check(sm2_verify(pub, msg.data(), 32, sig) == 0, "sm2_verify"); };
    auto openssl_verify = [&] {
        EVP_MD_CTX* mctx = openssl_sm2_digest_ctx(pkey, false);
        check(EVP_DigestVerify(mctx, der_sig, der_sig_len, msg.data(), 32) == 1,
              "OpenSSL SM2 verify failed");
        free_digest_ctx(mctx);
    };
    // Run before the rows so sig and der_sig hold valid signatures when the verify rows start.
    // Later sign calls overwrite them with other valid ones.
    our_sign();
    openssl_sign();
    // bytes_per_op 0, so these rows print operations per second.
    row("SM2 signature of 32 bytes", 0,
        {{"sm2_sign", our_sign, {}}, {"OpenSSL EVP_DigestSign, SM2", openssl_sign, {}}}, seconds);
    row("SM2 verification of 32 bytes", 0,
        {{"sm2_verify", our_verify, {}}, {"OpenSSL EVP_DigestVerify, SM2", openssl_verify, {}}},
        seconds);

    uint8_t ct[32 + SM2_CIPHERTEXT_OVERHEAD], pt[32];
    uint32_t ct_len = 0, pt_len = 0;
    uint8_t der_ct[256], der_pt[64];
    size_t der_ct_len = 0, der_pt_len = 0;
    // Separate encrypt and decrypt contexts, each initialised once and reused by every call.
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    check(enc && dec && EVP_PKEY_encrypt_init(enc) == 1 && EVP_PKEY_decrypt_init(dec) == 1,
          "OpenSSL SM2 encryption init failed");
    auto our_encrypt = [&] {
        check(sm2_encrypt(pub, msg.data(), 32, ct, &ct_len) == 0, "sm2_encrypt");
    };
    auto openssl_encrypt = [&] {
        der_ct_len = sizeof der_ct;
        check(EVP_PKEY_encrypt(enc, der_ct, &der_ct_len, msg.data(), 32) == 1,
              "OpenSSL SM2 encrypt failed");
    };
    auto our_decrypt = [&] {
        // The decryption must also give back exactly 32 bytes, the message's length.
        check(sm2_decrypt(priv, ct, sizeof ct, pt, &pt_len) == 0 && pt_len == 32, "sm2_decrypt");
    };
    auto openssl_decrypt = [&] {
        der_pt_len = sizeof der_pt;
        check(
            EVP_PKEY_decrypt(dec, der_pt, &der_pt_len, der_ct, der_ct_len) == 1 && der_pt_len == 32,
            "OpenSSL SM2 decrypt failed");
    };
    // Encrypt then decrypt once and compare with msg, so a broken round trip stops the run before
    // timing.
    our_encrypt();
    our_decrypt();
    check(std::memcmp(pt, msg.data(), 32) == 0, "sm2_decrypt gave other bytes");
    // OpenSSL's pair runs once too. This also fills der_ct, which every timed decryption reads.
    openssl_encrypt();
    openssl_decrypt();
    row("SM2 encryption of 32 bytes", 0,
        {{"sm2_encrypt", our_encrypt, {}}, {"OpenSSL EVP_PKEY_encrypt, SM2", openssl_encrypt, {}}},
        seconds);
    row("SM2 decryption of 32 bytes", 0,
        {{"sm2_decrypt", our_decrypt, {}}, {"OpenSSL EVP_PKEY_decrypt, SM2", openssl_decrypt, {}}},
        seconds);
    EVP_PKEY_CTX_free(enc);
    EVP_PKEY_CTX_free(dec);
    EVP_PKEY_free(pkey);
}

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is not a number.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    // Written as !(seconds > 0) so that NaN is rejected along with zero and negative values.
    if (!(seconds > 0)) die("usage: crypto_bench [seconds per figure]");
    // libgcrypt expects this version check before its other calls.
    check(gcry_check_version(GCRYPT_VERSION) != nullptr, "libgcrypt version mismatch");
    // Secure memory is turned off before initialisation is marked finished; that order is kept
    // here.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

    // The library versions found at run time are printed with the results.
    std::printf("crypto_bench: median of %d rounds, %.2f s per figure; %s, libgcrypt %s\n", kRounds,
                seconds, OpenSSL_version(OPENSSL_VERSION), gcry_check_version(nullptr));
    bench_sm3(seconds);
    // SM4 on every kernel path this CPU runs, the one chosen at start-up first.
    using crypto_internal::Sm4Path;
    // The path picked at start-up is benchmarked first. The loop adds the other supported paths in
    // the listed order and skips the chosen one, so no path runs twice.
    const Sm4Path chosen = crypto_internal::sm4_kernels().path;
    std::vector<Sm4Path> paths = {chosen};
    for (Sm4Path p : {Sm4Path::kGfniAvx512, Sm4Path::kGfniAvx2, Sm4Path::kAesniAvx2,
                      Sm4Path::kGfniSse, Sm4Path::kAesniSse, Sm4Path::kPortable})
        if (p != chosen && crypto_internal::sm4_path_supported(p)) paths.push_back(p);
    for (Sm4Path p : paths) {
        // Every SM4 call in the three functions below uses the forced path.
        crypto_internal::sm4_force_path(p);
        std::printf("-- SM4 kernel path: %s%s\n", crypto_internal::sm4_path_name(p),
                    p == chosen ? " (chosen on this CPU)" : "");
        bench_sm4_ecb(seconds);
        bench_sm4_xts(seconds);
        bench_sm4_sectors(seconds);
    }
    // The start-up choice is put back before the SM2 rows.
    crypto_internal::sm4_force_path(chosen);
    bench_sm2(seconds);
    return 0;
}
