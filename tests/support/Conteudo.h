#pragma once
// Comparing file contents and other large payloads in a test: a failure names the sizes, the
// SHA-256 of each side and the first byte that differs, never the payload itself, so that it
// stays readable whatever the size. Small payloads (up to 200 bytes) are shown whole.

#include <gtest/gtest.h>

#include <string>

namespace lumbra::test {

::testing::AssertionResult MesmoConteudo(const char* expectedText, const char* actualText, const std::string& expected,
                                         const std::string& actual);

// A short description of a payload: its size, SHA-256, and the bytes themselves when small.
std::string DescreveConteudo(const std::string& bytes);

}  // namespace lumbra::test

#define EXPECT_MESMO_CONTEUDO(expected, actual) EXPECT_PRED_FORMAT2(::lumbra::test::MesmoConteudo, expected, actual)
#define ASSERT_MESMO_CONTEUDO(expected, actual) ASSERT_PRED_FORMAT2(::lumbra::test::MesmoConteudo, expected, actual)
