// A failed comparison of large payloads names sizes and hashes, not 300 KB of bytes.

#include "support/Conteudo.h"

#include <gtest/gtest.h>

namespace lumbra::test {
namespace {

TEST(Conteudo, ALargeDifferenceIsDescribedBySizeAndHashNotByItsBytes) {
    const std::string esperado(300 * 1024, 'x');
    std::string obtido = esperado;
    obtido[123456] = 'y';
    const auto result = MesmoConteudo("esperado", "obtido", esperado, obtido);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_LT(message.size(), 600u) << "the payload itself was printed";
    EXPECT_NE(message.find("307200 bytes, sha256 "), std::string::npos) << message;
    EXPECT_NE(message.find("first difference at byte 123456"), std::string::npos) << message;
    // The two hashes differ, so that a reader sees at once which side changed.
    const auto first = message.find("sha256 "), second = message.find("sha256 ", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(message.substr(first, 71), message.substr(second, 71));

    EXPECT_TRUE(MesmoConteudo("a", "b", esperado, esperado));
    // Small payloads are shown whole, as an ordinary comparison would.
    EXPECT_NE(std::string(MesmoConteudo("a", "b", "curto", "curta").message()).find("\"curta\""), std::string::npos);
}

}  // namespace
}  // namespace lumbra::test
