/*
 * Compares two byte strings for equality and hashes them only when they differ. The failure text
 * joins a description of each side with the offset where they part.
 */
#include "support/Conteudo.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace lumbra::test {

namespace {

constexpr std::size_t kMostrado = 200;

std::string Sha256(const std::string& bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Holds two hex digits for each hash byte plus the terminating NUL, which the return relies on
    // to build the string.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

}  // namespace

std::string DescreveConteudo(const std::string& bytes) {
    std::string text = std::to_string(bytes.size()) + " bytes, sha256 " + Sha256(bytes);
    if (bytes.size() <= kMostrado) text += ": " + ::testing::PrintToString(bytes);
    return text;
}

::testing::AssertionResult MesmoConteudo(const char* expectedText, const char* actualText, const std::string& expected,
                                         const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // Both ends are passed, so the lengths may differ: "abc" against "abcd" stops at the shorter
    // end and reports byte 3.
    const auto diferenca = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    return ::testing::AssertionFailure()
           << actualText << " differs from " << expectedText << "\n  expected: " << DescreveConteudo(expected)
           << "\n  actual:   " << DescreveConteudo(actual) << "\n  first difference at byte "
           << (diferenca.first - expected.begin());
}

}  // namespace lumbra::test
