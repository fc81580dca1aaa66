// The start-up check of the wizard's rights: the program folder must take a new file and the
// stored password must be protectable, or the user hears at once that the wizard needs them.

#include "setup/DireitosConfiguracao.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInicio = "O assistente de configuração precisa ser executado com direitos de administrador";

// Points the machine key elsewhere for one test.
class ChaveMaquina {
public:
    explicit ChaveMaquina(const std::string& caminho) {
        if (const char* v = std::getenv("LUMBRA_MACHINE_KEY")) anterior_ = v;
        ::setenv("LUMBRA_MACHINE_KEY", caminho.c_str(), 1);
    }
    ~ChaveMaquina() {
        if (anterior_.empty()) ::unsetenv("LUMBRA_MACHINE_KEY");
        else ::setenv("LUMBRA_MACHINE_KEY", anterior_.c_str(), 1);
    }

private:
    std::string anterior_;
};

TEST(DireitosConfiguracao, WritableFolderAndKeyPassAndLeaveNothingBehind) {
    TempDir pasta, chave;
    ChaveMaquina c((chave.path() / "machine.key").string());
    EXPECT_EQ(std::nullopt, setup::FaltaDireitoParaConfigurar(pasta.folder()));
    EXPECT_TRUE(fs::is_empty(pasta.path()));
}

TEST(DireitosConfiguracao, FolderOrKeyOutOfReachIsToldInPortuguese) {
    TempDir pasta, chave;
    {
        ChaveMaquina c((chave.path() / "machine.key").string());
        const auto falta = setup::FaltaDireitoParaConfigurar((pasta.path() / "nao-existe").string() + "/");
        ASSERT_TRUE(falta.has_value());
        EXPECT_EQ(0u, falta->find(kInicio)) << *falta;
        EXPECT_NE(std::string::npos, falta->find("nao-existe")) << "the folder is named: " << *falta;
    }
    {
        // A key that cannot be created (its "folder" is a file).
        TempDir arquivo;
        arquivo.Write("arquivo", "x");
        ChaveMaquina c((arquivo.path() / "arquivo" / "machine.key").string());
        const auto falta = setup::FaltaDireitoParaConfigurar(pasta.folder());
        ASSERT_TRUE(falta.has_value());
        EXPECT_EQ(0u, falta->find(kInicio)) << *falta;
        EXPECT_TRUE(fs::is_empty(pasta.path()));
    }
}

}  // namespace
}  // namespace lumbra::test
