// The folder handle under the ZIP extraction and the attachment saving, on its own: a taken name is
// an answer (links included, never followed, nothing replaced), names never reach outside the
// folder, files are written whole and dated, and the work folder is private and goes whole.

#include "common/Error.h"
#include "common/platform/PastaDestino.h"
#include "support/Conteudo.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"
#include "support/ZipFixture.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Arv = std::map<std::string, std::string>;

const TextosArquivo kTextos{"criar o teste", "gravar o teste"};

class PastaDestinoTest : public ::testing::Test {
protected:
    void SetUp() override {
        t.Write("fora/alvo.xml", "original");
        t.Write("d/arquivo.xml", "velho");
        t.Write("d/fonte", "fonte");
        fs::create_directory(dir / "pasta");
        fs::create_symlink(t.path() / "fora/alvo.xml", dir / "link.xml");
        fs::create_symlink(t.path() / "fora/novo.xml", dir / "solto.xml");  // leads nowhere
        fs::create_directory_symlink(t.path() / "fora", dir / "linkpasta");
    }
    TempDir t;
    fs::path dir = t.path() / "d";
};

TEST_F(PastaDestinoTest, ANameTakenByAnythingIsAnAnswerAndNothingIsFollowedOrReplaced) {
    const PastaDestino d = PastaDestino::Abre(dir.string());
    const Arv antes = Arvore(t.path());
    for (const std::string nome : {"arquivo.xml", "pasta", "link.xml", "solto.xml", "linkpasta"}) {
        SCOPED_TRACE(nome);
        EXPECT_FALSE(d.CriaArquivo(nome, kTextos).has_value());
        EXPECT_FALSE(CriaArquivoExclusivo(dir / nome, kTextos).has_value());
        EXPECT_FALSE(d.CriaSubpasta(nome));
        EXPECT_FALSE(d.Move("fonte", d, nome));
        Subpasta sub = d.AbreSubpasta(nome);
        EXPECT_EQ(nome == "pasta", sub.pasta.has_value());
        EXPECT_EQ(nome != "pasta", sub.ocupada) << "a link to a folder is not entered";
    }
    EXPECT_EQ(antes, Arvore(t.path()));

    Subpasta livre = d.AbreSubpasta("nova");
    EXPECT_FALSE(livre.pasta.has_value());
    EXPECT_FALSE(livre.ocupada);
    ASSERT_TRUE(d.CriaSubpasta("nova"));
    EXPECT_TRUE(d.AbreSubpasta("nova").pasta.has_value());
}

TEST_F(PastaDestinoTest, NamesNeverLeadOutOfTheFolder) {
    const PastaDestino d = PastaDestino::Abre(dir.string());
    t.Write("d/pasta/dentro.xml", "dentro");
    const Arv antes = Arvore(t.path());
    for (const std::string ruim : {"", ".", "..", "../fora/alvo.xml", "pasta/dentro.xml"}) {
        SCOPED_TRACE(ruim);
        EXPECT_THROW(d.AbreSubpasta(ruim), Error);
        EXPECT_THROW(d.CriaSubpasta(ruim), Error);
        EXPECT_THROW(d.CriaArquivo(ruim, kTextos), Error);
        EXPECT_THROW(d.Move("fonte", d, ruim), Error);
        EXPECT_FALSE(d.RemoveArquivo(ruim));
        EXPECT_FALSE(d.RemovePasta(ruim));
        d.RemovePastaInteira(ruim);
    }
    EXPECT_EQ(antes, Arvore(t.path()));
}

TEST_F(PastaDestinoTest, AFileIsWrittenWholeDatedAndMovedToAnotherFolder) {
    const PastaDestino d = PastaDestino::Abre(dir.string());
    std::optional<ArquivoExclusivo> arquivo = d.CriaArquivo("novo", kTextos);
    ASSERT_TRUE(arquivo.has_value());
    std::string grande(3 << 20, '\0');
    for (std::size_t i = 0; i < grande.size(); ++i) grande[i] = static_cast<char>(i * 7);
    arquivo->Escreve("início ");
    arquivo->Escreve(grande);
    arquivo->Escreve("");
    const std::time_t hora = 1'500'000'000;
    arquivo->DefineHora(hora);
    arquivo->Conclui();
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "novo").c_str(), &st));
    EXPECT_EQ(hora, st.st_mtime);

    Subpasta sub = d.AbreSubpasta("pasta");
    ASSERT_TRUE(sub.pasta.has_value());
    ASSERT_TRUE(d.Move("novo", *sub.pasta, "movido.xml"));
    EXPECT_FALSE(fs::exists(dir / "novo"));
    EXPECT_MESMO_CONTEUDO("início " + grande, TempDir::Read(dir / "pasta/movido.xml"));
    try {
        d.Move("novo", *sub.pasta, "outro.xml");
        ADD_FAILURE() << "a file that is not there was moved";
    } catch (const Error& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("mover o arquivo para outro.xml: ")) << e.what();
    }

    // Failures carry the caller's words: a write over the size limit, a folder removed meanwhile.
    std::optional<ArquivoExclusivo> limitado = d.CriaArquivo("limitado", kTextos);
    ASSERT_TRUE(limitado.has_value());
    std::string erro;
    {
        FileSizeLimit limite(64 * 1024);
        try {
            limitado->Escreve(std::string(100 * 1024, 'x'));
        } catch (const Error& e) {
            erro = e.what();
        }
    }
    EXPECT_EQ(0u, erro.find("gravar o teste: ")) << erro;

    fs::remove_all(dir / "pasta");
    try {
        sub.pasta->CriaArquivo("x", kTextos);
        ADD_FAILURE() << "a file was created in a removed folder";
    } catch (const Error& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("criar o teste: ")) << e.what();
    }
}

TEST_F(PastaDestinoTest, TheWorkFolderIsHiddenPrivateAndGoesWholeWithoutFollowingLinks) {
    const PastaDestino d = PastaDestino::Abre(dir.string());
    std::string nome;
    const PastaDestino trabalho = d.CriaPastaTemporaria(".lumbra-zip-", nome);
    EXPECT_EQ(0u, nome.rfind(".lumbra-zip-", 0)) << nome;
    EXPECT_EQ(std::string(".lumbra-zip-").size() + 6, nome.size()) << nome;
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / nome).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);

    std::optional<ArquivoExclusivo> arquivo = trabalho.CriaArquivo("1", kTextos);
    ASSERT_TRUE(arquivo.has_value());
    arquivo->Conclui();
    ASSERT_TRUE(trabalho.CriaSubpasta("sub"));
    fs::create_directory_symlink(t.path() / "fora", dir / nome / "sub" / "fora");
    const Arv fora = Arvore(t.path() / "fora");

    EXPECT_FALSE(d.RemovePasta(nome)) << "not empty";
    d.RemovePastaInteira(nome);
    EXPECT_FALSE(fs::exists(dir / nome));
    EXPECT_EQ(fora, Arvore(t.path() / "fora"));
}

TEST(CriaPastas, CreatesTheMissingFoldersAndTellsWhichAsItGoes) {
    TempDir t;
    std::vector<std::string> criadas;
    CriaPastas((t.path() / "a/b/c").string(), criadas);
    EXPECT_EQ((std::vector<std::string>{(t.path() / "a").string(), (t.path() / "a/b").string(),
                                        (t.path() / "a/b/c").string()}),
              criadas);
    criadas.clear();
    CriaPastas((t.path() / "a/b/c").string(), criadas);
    EXPECT_TRUE(criadas.empty()) << "folders that are there are not reported";

    t.Write("a/b/c/f", "x");
    EXPECT_THROW(CriaPastas((t.path() / "a/b/c/f/g").string(), criadas), Error);
    EXPECT_TRUE(criadas.empty());
    EXPECT_FALSE(RemovePastaVazia((t.path() / "a/b/c").string()));
    fs::remove(t.path() / "a/b/c/f");
    EXPECT_TRUE(RemovePastaVazia((t.path() / "a/b/c").string()));
    EXPECT_FALSE(fs::exists(t.path() / "a/b/c"));
}

}  // namespace
}  // namespace lumbra::test
