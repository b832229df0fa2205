// Checksum and cipher speed beside zlib and OpenSSL, measured in one run.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "crypt/aes.h"
#include "crypt/aes_ni.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several runs of fn, which processes `bytes` bytes; MB/s.
template <typename Fn>
double megabytesPerSecond(size_t bytes, Fn fn) {
  // Starting at 1e30 lets the first run always set best. The fastest of seven runs gives bytes /
  // seconds / 1e6; for example, 33,554,432 bytes in 0.01 s reports about 3355.4 MB/s.
  double best = 1e30;
  for (int run = 0; run < 7; run++) {
    auto start = Clock::now();
    fn();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return bytes / best / 1e6;
}

// Each timed result is stored here, and the volatile write keeps the compiler from discarding the
// checksum work as unused.
volatile uint32_t sink;

void row(const char* what, const char* ours, double oursValue, const char* peer,
         double peerValue, const char* unit) {
  std::printf("%-22s %-24s %10.1f %-6s | %-24s %10.1f %-6s\n", what, ours, oursValue, unit,
              peer, peerValue, unit);
}

}  // namespace

int main() {
  // The input is 32 MiB of pseudorandom bytes with a fixed seed, so every run measures the same
  // data, and the size is a multiple of the 16-byte AES block.
  const size_t size = 32 << 20;
  std::vector<uint8_t> data(size);
  std::mt19937 rng(1);
  for (auto& b : data) b = uint8_t(rng());
  uint8_t key[16], iv[16];
  // The key and IV come from the same generator after the data, so they are also fixed between
  // runs.
  for (int i = 0; i < 16; i++) key[i] = uint8_t(rng()), iv[i] = uint8_t(rng());

  std::printf("%-22s %-24s %10s %-6s | %-24s %10s\n", "operation", "ours", "", "", "peer", "");

  double ours = megabytesPerSecond(size, [&] { sink = bix::crc32(data.data(), size); });
  double zlib = megabytesPerSecond(size, [&] { sink = uint32_t(crc32(0, data.data(), uInt(size))); });
  row("CRC-32", "slicing-by-16", ours, "zlib crc32", zlib, "MB/s");
  // The byte-wise reference is called with the raw starting register 0xFFFFFFFF and compared
  // against the same zlib figure as the fast path.
  double bytewise = megabytesPerSecond(
      size, [&] { sink = bix::crc32UpdateBytewise(0xFFFFFFFFu, data.data(), size); });
  row("CRC-32", "byte-wise reference", bytewise, "zlib crc32", zlib, "MB/s");

  // work receives every cipher's output, so data stays the unchanged source for OpenSSL. The
  // OpenSSL context is created and freed inside each timed run, and padding is off so all 32 MiB
  // is treated as raw blocks.
  std::vector<uint8_t> work = data;
  double opensslAes = megabytesPerSecond(size, [&] {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_DecryptUpdate(ctx, work.data(), &n, data.data(), int(size));
    EVP_CIPHER_CTX_free(ctx);
  });
  {
    bix::AesDecryptor aes;
    // This decryptor is switched with usePortable before keying. The one below keeps the choice
    // its constructor made from aesNiAvailable.
    aes.usePortable();
    aes.setKey(key, iv);
    double portable = megabytesPerSecond(size, [&] { aes.decrypt(work.data(), size); });
    row("AES-128-CBC decrypt", "portable tables", portable, "OpenSSL EVP", opensslAes, "MB/s");
  }
  // The hardware row runs only where aesNiAvailable reports support; otherwise the row prints n/a.
  if (bix::aesNiAvailable()) {
    bix::AesDecryptor aes;
    aes.setKey(key, iv);
    double hardware = megabytesPerSecond(size, [&] { aes.decrypt(work.data(), size); });
    row("AES-128-CBC decrypt", "AES instructions", hardware, "OpenSSL EVP", opensslAes, "MB/s");
  } else {
    std::printf("%-22s %-24s %10s\n", "AES-128-CBC decrypt", "AES instructions", "n/a");
  }
  {
    double opensslEnc = megabytesPerSecond(size, [&] {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      int n = 0;
      EVP_EncryptUpdate(ctx, work.data(), &n, data.data(), int(size));
      EVP_CIPHER_CTX_free(ctx);
    });
    // Encryption has only the portable path, so it gets a single row.
    bix::AesEncryptor aes;
    aes.setKey(key, iv);
    double portable = megabytesPerSecond(size, [&] { aes.encrypt(work.data(), size); });
    row("AES-128-CBC encrypt", "portable tables", portable, "OpenSSL EVP", opensslEnc, "MB/s");
  }

  {
    // A fresh context is built and finalised in every run, so setup and padding are counted in the
    // timing.
    double oursSha = megabytesPerSecond(size, [&] {
      bix::Sha1Context sha;
      sha.update(data.data(), size);
      uint32_t digest[5];
      sha.final(digest, true);
      sink = digest[0];
    });
    double opensslSha = megabytesPerSecond(size, [&] {
      uint8_t digest[20];
      SHA1(data.data(), size, digest);
      sink = digest[0];
    });
    row("SHA-1", "portable", oursSha, "OpenSSL SHA1", opensslSha, "MB/s");
  }

  {
    // The fixed salt and the zero-terminated 8-character UTF-16 password are timed as the best of
    // five derivations in milliseconds. Each derivation overwrites key and iv, which no later code
    // reads.
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char16_t password[] = {'s', 'e', 'c', 'r', 'e', 't', '1', '2', 0};
    double best = 1e30;
    for (int run = 0; run < 5; run++) {
      auto start = Clock::now();
      bix::deriveCryptKeys(password, salt, true, key, iv);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (ms < best) best = ms;
    }
    std::printf("%-22s %-24s %10.1f %-6s (8 characters, salted; no peer)\n", "key derivation",
                "iterated SHA-1", best, "ms");
  }
  return 0;
}
