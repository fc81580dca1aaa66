// What SALVAR does to the processed list for the choice "Enviar apenas os novos arquivos": on real
// folders, list and journal.

#include "common/ProgramFiles.h"
#include "common/TextCodec.h"
#include "common/platform/FileListing.h"
#include "service/DiarioEnviados.h"
#include "service/FileSearch.h"
#include "setup/ArquivosJaPresentes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using setup::ArquivosPresentes;

constexpr const char* kEnviadaAntes = "C:\\velha\\enviada.xml|01012024";

class ProcessadosAssistente : public ::testing::Test {
protected:
    TempDir dir;
    // Two company folders: "nova" is added by the save, "mantida" was there before.
    ProcessadosAssistente() {
        for (const char* arquivo : {"nova/a.xml", "nova/sub/b.xml", "nova/c.txt", "mantida/m.xml"}) dir.Write(arquivo, "x");
    }
    std::string Pasta(const std::string& nome) const { return dir.folder() + nome + "/"; }
    // The entry that the service makes of a file.
    std::string Entrada(const std::string& relativo) const {
        std::uint64_t tamanho = 0;
        std::chrono::system_clock::time_point modificado;
        EXPECT_TRUE(ConsultaArquivo(dir.folder() + relativo, tamanho, modificado));
        return dir.folder() + relativo + "|" + DigitosDataHora(modificado);
    }
    RegistroPublicar Registro(const std::string& cnpj, const std::string& filespec) const {
        return RegistroPublicar::Monta(cnpj, dir.folder() + filespec, "0");
    }
    // The list as the save leaves it: its lines, none when there is no file.
    std::optional<std::vector<std::string>> Lista() const {
        const fs::path arquivo = dir.path() / kArquivoProcessados;
        if (!fs::exists(arquivo)) return std::nullopt;
        return ReadTextLines(arquivo);
    }
    // Runs the save's step and puts the list in place, as SALVAR does; whether it wrote one.
    bool Salva(const std::vector<RegistroPublicar>& anteriores, const std::vector<RegistroPublicar>& novos,
               ArquivosPresentes escolha) {
        auto escrita = setup::PreparaProcessados(dir.path(), anteriores, novos, escolha);
        if (escrita) escrita->Commit();
        return escrita != nullptr;
    }
};

TEST_F(ProcessadosAssistente, ChoiceReachesOnlyTheFoldersAddedOrChanged) {
    const RegistroPublicar nova = Registro("11111111000111", "nova/*.xml");
    const RegistroPublicar mantida = Registro("22222222000122", "mantida/*.xml");
    using Linhas = std::vector<std::string>;
    struct Caso {
        const char* nome;
        std::optional<std::string> lista;  // LMPub.log before; none = no file
        std::optional<std::string> diario; // LMPub.jnl's entry; none = no journal
        std::vector<RegistroPublicar> anteriores, novos;
        ArquivosPresentes escolha;
        std::optional<Linhas> depois;      // none = no list file after
    };
    const Linhas novaPresentes = {Entrada("nova/a.xml"), Entrada("nova/sub/b.xml")};
    const std::string enviada = std::string(kEnviadaAntes) + "\r\n";
    const std::vector<Caso> casos = {
        {"new folder, only new: its files present appended, what was sent kept", enviada, {}, {mantida}, {mantida, nova},
         ArquivosPresentes::SoNovos, Linhas{kEnviadaAntes, novaPresentes[0], novaPresentes[1]}},
        {"new folder, all: nothing added", enviada, {}, {mantida}, {mantida, nova}, ArquivosPresentes::Todos,
         Linhas{kEnviadaAntes}},
        {"unchanged folders, only new", enviada, {}, {mantida, nova}, {nova, mantida}, ArquivosPresentes::SoNovos,
         Linhas{kEnviadaAntes}},
        {"unchanged folders, all", enviada, {}, {mantida, nova}, {mantida, nova}, ArquivosPresentes::Todos,
         Linhas{kEnviadaAntes}},
        {"same folder written otherwise is no change", enviada, {}, {Registro("11111111000111", "nova//*.XML")},
         {nova}, ArquivosPresentes::SoNovos, Linhas{kEnviadaAntes}},
        // Files another record already publishes are sent or waiting: a new company or mask over them
        // leaves them so; only what no earlier record took is recorded.
        {"folder moved to another company", enviada, {}, {nova}, {Registro("33333333000133", "nova/*.xml")},
         ArquivosPresentes::SoNovos, Linhas{kEnviadaAntes}},
        {"wider mask", enviada, {}, {nova}, {Registro("11111111000111", "nova/*.*")}, ArquivosPresentes::SoNovos,
         Linhas{kEnviadaAntes, Entrada("nova/c.txt")}},
        // A list the service has not started would have it take every folder at its start: the folders
        // kept are taken now, the new ones as the choice says, and the mark keeps it from being empty.
        {"no list, only new", std::nullopt, {}, {mantida}, {mantida, nova}, ArquivosPresentes::SoNovos,
         Linhas{Entrada("mantida/m.xml"), novaPresentes[0], novaPresentes[1]}},
        {"no list, all", std::nullopt, {}, {mantida}, {mantida, nova}, ArquivosPresentes::Todos,
         Linhas{Entrada("mantida/m.xml")}},
        {"empty list, all, new folder only", "", {}, {}, {nova}, ArquivosPresentes::Todos, Linhas{kMarcaListaIniciada}},
        {"no list, all, no company", std::nullopt, {}, {}, {}, ArquivosPresentes::Todos, Linhas{kMarcaListaIniciada}},
        {"no list, only new, no company", std::nullopt, {}, {}, {}, ArquivosPresentes::SoNovos, std::nullopt},
        {"no list, only new, empty folders", std::nullopt, {}, {}, {Registro("1", "vazia/*.xml")},
         ArquivosPresentes::SoNovos, Linhas{kMarcaListaIniciada}},
        // The journal is replayed by the service at its start: the list is started, and the journal
        // stays for the service.
        {"journal, no list, all", std::nullopt, kEnviadaAntes, {mantida}, {mantida, nova}, ArquivosPresentes::Todos,
         std::nullopt},
        {"journal, no list, only new", std::nullopt, kEnviadaAntes, {mantida}, {mantida, nova},
         ArquivosPresentes::SoNovos, novaPresentes},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove(dir.path() / kArquivoProcessados);
        fs::remove(dir.path() / kArquivoDiarioEnviados);
        if (c.lista) dir.Write(kArquivoProcessados, *c.lista);
        DiarioEnviados diario;
        diario.Define(dir.path() / kArquivoDiarioEnviados);
        if (c.diario) {
            ASSERT_TRUE(diario.Anota(*c.diario));
        }
        const std::string listaAntes = c.lista ? TempDir::Read(dir.path() / kArquivoProcessados) : "";

        const bool escreveu = Salva(c.anteriores, c.novos, c.escolha);
        EXPECT_EQ(c.depois, Lista());
        // A list that does not change is not written again.
        if (c.lista && c.depois == Linhas{kEnviadaAntes}) {
            EXPECT_FALSE(escreveu);
            EXPECT_EQ(listaAntes, TempDir::Read(dir.path() / kArquivoProcessados));
        }
        EXPECT_EQ(c.diario ? std::vector<std::string>{*c.diario} : std::vector<std::string>{}, diario.Pendentes());
    }
}

TEST_F(ProcessadosAssistente, SavingTwiceAddsNothingTheSecondTime) {
    const RegistroPublicar nova = Registro("11111111000111", "nova/*.xml");
    dir.Write(kArquivoProcessados, std::string(kEnviadaAntes) + "\r\n");
    // Nothing is in place before the caller's Commit (LMPub.dat is put in place first).
    auto escrita = setup::PreparaProcessados(dir.path(), {}, {nova}, ArquivosPresentes::SoNovos);
    ASSERT_TRUE(escrita);
    EXPECT_EQ(std::vector<std::string>{kEnviadaAntes}, Lista());
    escrita->Commit();
    EXPECT_EQ(3u, Lista()->size());
    const std::string primeira = TempDir::Read(dir.path() / kArquivoProcessados);
    // The same folder once more, now as an earlier record, and as a new company's too: no entry twice.
    EXPECT_FALSE(Salva({nova}, {nova}, ArquivosPresentes::SoNovos));
    EXPECT_FALSE(Salva({}, {nova}, ArquivosPresentes::SoNovos));
    EXPECT_EQ(primeira, TempDir::Read(dir.path() / kArquivoProcessados));
}

TEST_F(ProcessadosAssistente, UnreadableListFailsAndWritesNothing) {
    fs::create_directories(dir.path() / kArquivoProcessados);  // a folder where the list should be
    EXPECT_ANY_THROW(Salva({}, {Registro("1", "nova/*.xml")}, ArquivosPresentes::SoNovos));
    EXPECT_TRUE(fs::is_directory(dir.path() / kArquivoProcessados));
}

}  // namespace
}  // namespace lumbra::test
