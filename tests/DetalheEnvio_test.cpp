// The detail of the event that opens a batch, cut at whole lines within its bound.

#include "service/DetalheEnvio.h"

#include <gtest/gtest.h>

namespace lumbra::test {
namespace {

std::string Omitidos(int n) {
    return "... e mais " + std::to_string(n) + " arquivos (cada arquivo enviado fica registrado no servidor e no log diário)\r\n";
}

TEST(DetalheEnvio, EveryEntryWhenTheyFitElseWholeLinesAndTheCountLeftOut) {
    // Lines of 100 bytes with their CR LF.
    const std::string a(98, 'a'), b(98, 'b'), c(98, 'c');
    const std::vector<std::string_view> tres = {a, b, c};
    const std::string la = a + "\r\n", lb = b + "\r\n", lc = c + "\r\n";
    const std::size_t fim = Omitidos(1).size();
    struct Caso {
        std::size_t limite;
        std::string esperado;
    };
    for (const Caso& caso : {Caso{300, la + lb + lc},  // exactly the whole list
                             Caso{299, la + lb + Omitidos(1)},
                             Caso{200 + fim, la + lb + Omitidos(1)},
                             Caso{199 + fim, la + Omitidos(2)},  // a line is never cut
                             Caso{fim, Omitidos(3)},             // room for the closing line only
                             Caso{3, Omitidos(3)}}) {            // not even for that: it is kept
        SCOPED_TRACE(caso.limite);
        const std::string texto = DetalheDoEnvio(tres, caso.limite);
        EXPECT_EQ(caso.esperado, texto);
        if (caso.limite >= fim) {
            EXPECT_LE(texto.size(), caso.limite);
        }
    }
    EXPECT_EQ("", DetalheDoEnvio({}, 0));
}

}  // namespace
}  // namespace lumbra::test
