// The service's and the updater's help: printed, whole lines, and nothing else done (no service
// started in the foreground, no log, no check).

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using lumbra::test::TempDir;

TEST(AjudaProgramas, MostraOUsoETerminaSemFazerMaisNada) {
    struct Caso {
        const char* programa;  // below the build folder
        const char* opcao;
        const char* primeiraLinha;
    };
    for (const Caso& c : {Caso{"service/lumbra", "--help", "lumbra: serviço de captura (Quorvane)"},
                          Caso{"service/lumbra", "/?", "lumbra: serviço de captura (Quorvane)"},
                          Caso{"service/lumbra", "-HELP", "lumbra: serviço de captura (Quorvane)"},
                          Caso{"updater/lmupd", "--help", "lmupd: atualizador do serviço de captura (Lumbra Update)"},
                          Caso{"updater/lmupd", "/?", "lmupd: atualizador do serviço de captura (Lumbra Update)"}}) {
        SCOPED_TRACE(std::string(c.programa) + " " + c.opcao);
        TempDir dir;
        const fs::path programa = dir.path() / fs::path(c.programa).filename();
        fs::copy_file(fs::path(LUMBRA_BINARY_DIR) / c.programa, programa);
        const fs::path saida = dir.path() / "saida.txt";
        // A program that ignored the switch would run as the service: the time limit ends it.
        const std::string comando = "timeout 20 " + programa.string() + " '" + c.opcao + "' >" + saida.string() + " 2>&1";
        const int status = std::system(comando.c_str());
        const std::string texto = TempDir::Read(saida);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << texto;
        EXPECT_EQ(0u, texto.rfind(std::string(c.primeiraLinha) + "\n", 0)) << texto;
        EXPECT_NE(std::string::npos, texto.find("\nUso: ")) << texto;
        EXPECT_NE(std::string::npos, texto.find("--help, /?")) << texto;
        ASSERT_FALSE(texto.empty());
        EXPECT_EQ('\n', texto.back());
        EXPECT_EQ((std::set<fs::path>{programa, saida}),
                  std::set<fs::path>(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }
}
