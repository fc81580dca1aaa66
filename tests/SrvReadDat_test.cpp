#include "common/Error.h"
#include "common/LMPubTemplates.h"
#include "common/SrvReadDat.h"
#include "common/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumbra {
namespace {

using Lines = std::vector<std::string>;
using test::TempDir;

struct SplitCase {
    const char* name;
    std::string line;
    Lines elements;
};

TEST(DivideInstrucao, SplitsByTheLineRule) {
    const std::vector<SplitCase> cases = {
        {"empty line", "", {}},
        {"only blanks", " \t ", {}},
        {"a lone pipe", "|", {"", ""}},
        {"a pipe followed by blanks only", "| \t", {""}},
        {"publicar record", R"(|publicar|99999999999999|"c:\contabilidade\*.xml"|0|)",
         {"", "publicar", "99999999999999", R"(c:\contabilidade\*.xml)", "0", ""}},
        {"imapserver as in the template's example",
         R"(|imapserver|imap.exemplo.com.br|usuario@exemplo.com.br|123456|n|"c:\contabilidade"||)",
         {"", "imapserver", "imap.exemplo.com.br", "usuario@exemplo.com.br", "123456", "n", R"(c:\contabilidade)", "",
          ""}},
        {"doubled quotes in a quoted field", R"(|unzip|"c:\a""b"|"c:\d"|n|)",
         {"", "unzip", R"(c:\a"b)", R"(c:\d)", "n", ""}},
        {"quote pairs only", R"(|""""|)", {"", R"(")", ""}},
        {"empty quoted field", R"(|""|x)", {"", "", "x"}},
        {"blanks split an unquoted value", "|cfg|idcomput|servidor1 ou computador do fulano|",
         {"", "cfg", "idcomput", "servidor1", "ou", "computador", "do", "fulano", ""}},
        {"quoted value keeps its blanks", R"(|cfg|idcomput|"servidor1 ou computador"|)",
         {"", "cfg", "idcomput", "servidor1 ou computador", ""}},
        {"no closing |: no trailing element", "|cfg|servername", {"", "cfg", "servername"}},
        {"adjacent pipes keep an empty field", "|a||b|", {"", "a", "", "b", ""}},
        {"blanks around pipes are dropped", " \t| cfg |\tkey\t| value |", {"", "cfg", "key", "value", ""}},
        {"blank after the last pipe: no trailing element", "|a| ", {"", "a"}},
        {"no closing quote: rest of the line", R"(|unzip|"c:\arquivos da nfe|n|)",
         {"", "unzip", R"(c:\arquivos da nfe|n|)"}},
        {"text right behind a closing quote", R"(|"c:\x"abc|d)", {"", R"(c:\x)", "abc", "d"}},
        {"quote inside an unquoted element is ordinary", R"(|ab"c d"|)", {"", R"(ab"c)", R"(d")", ""}},
        {"control characters are blanks", "|a\x01\x1F" "b|", {"", "a", "b", ""}},
        {"UTF-8 text is never a blank", "|ação\xC2\xA0x|", {"", "ação\xC2\xA0x", ""}},
        {"comment line is still split", "#|cfg|x|", {"#", "cfg", "x", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(DivideInstrucao(c.line), c.elements) << c.name;
}

class CarregaInstrucoesTest : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<std::string> logged;
    std::function<void(const std::string&)> log = [this](const std::string& m) { logged.push_back(m); };
};

TEST_F(CarregaInstrucoesTest, ReturnsTheRecordsOfOneKindUnchangedInFileOrder) {
    const Lines file = {
        "# comentário |cfg|servername|x|",
        "#|cfg|servername|hash|",
        " |cfg|servername|blank|",
        "",
        "|cfg|servername|db1.exemplo.com.br|",
        "|CFG|sendtime|30|",
        "|publicar|99999999999999|\"c:\\notas fiscais\\*.xml\"|0|",
        "|cfg|SendTime|30|",
        "| cfg |sendfiles| 10 |",
        "|cfgx|a|",
        "|cfg",
    };
    WriteTextFileAtomic(dir.path() / kArquivoInstrucoes, file);

    EXPECT_EQ(CarregaInstrucoes(dir.folder(), "cfg", log),
              (Lines{"|cfg|servername|db1.exemplo.com.br|", "|cfg|SendTime|30|", "| cfg |sendfiles| 10 |", "|cfg"}));
    EXPECT_EQ(CarregaInstrucoes(dir.folder(), "publicar", log),
              (Lines{"|publicar|99999999999999|\"c:\\notas fiscais\\*.xml\"|0|"}));
    EXPECT_EQ(CarregaInstrucoes(dir.folder(), "CFG", log), (Lines{"|CFG|sendtime|30|"}));
    EXPECT_TRUE(CarregaInstrucoes(dir.folder(), "Cfg", log).empty());
    EXPECT_TRUE(CarregaInstrucoes(dir.folder(), "unzip", log).empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(CarregaInstrucoesTest, ReadsCp1252AndUtf8WithOrWithoutMarkAndAnySpellingOfTheName) {
    dir.Write("lmpub.dat", "|publicar|1|\"c:\\Publica\xE7\xF5" "es\\*.*\"|1|\r|unzip|a|b|n|\n");
    EXPECT_EQ(CarregaInstrucoes(dir.folder(), "publicar", log), (Lines{"|publicar|1|\"c:\\Publicações\\*.*\"|1|"}));
    EXPECT_EQ(CarregaInstrucoes(dir.folder(), "unzip", log), (Lines{"|unzip|a|b|n|"}));

    TempDir other;
    other.Write("LMPUB.DAT", "\xEF\xBB\xBF|cfg|idcomput|日本|\r\n");
    EXPECT_EQ(CarregaInstrucoes(other.folder(), "cfg", log), (Lines{"|cfg|idcomput|日本|"}));

    // Notepad saves UTF-8 without a mark.
    TempDir bloco;
    bloco.Write("LMPub.dat", "# instruções\r\n|publicar|2|\"C:\\Escritorio\\Empresa B Ação\\*.xml\"|0|\r\n");
    EXPECT_EQ(CarregaInstrucoes(bloco.folder(), "publicar", log),
              (Lines{"|publicar|2|\"C:\\Escritorio\\Empresa B Ação\\*.xml\"|0|"}));
    EXPECT_TRUE(logged.empty());
}

TEST_F(CarregaInstrucoesTest, MissingFileIsLoggedAndGivesNoRecords) {
    EXPECT_TRUE(CarregaInstrucoes(dir.folder(), "cfg", log).empty());
    EXPECT_EQ(logged, (Lines{"Arquivo " + dir.folder() + "LMPub.dat não foi encontrado, leitura cancelada"}));

    EXPECT_TRUE(CarregaInstrucoes(dir.folder(), "cfg", nullptr).empty());  // the updater's silent read
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(CarregaInstrucoesTest, ReadErrorReachesTheCaller) {
    std::filesystem::create_directory(dir.path() / "LMPub.dat");
    EXPECT_THROW(CarregaInstrucoes(dir.folder(), "cfg", log), Error);
    EXPECT_TRUE(logged.empty());
}

TEST(LMPubTemplates, ReadBackTheyHoldNoRecord) {
    const Lines servico = TemplateServico();
    const Lines assistente = TemplateAssistente();
    ASSERT_EQ(servico.size(), 33u);
    ASSERT_EQ(assistente.size(), 34u);

    // The wizard's variant differs in the driverbd and libbd lines and its empty last line only.
    for (std::size_t i = 0; i < servico.size(); ++i) {
        if (i == 18 || i == 19) {
            EXPECT_EQ(assistente[i].rfind(servico[i] + " (", 0), 0u) << assistente[i];
        } else {
            EXPECT_EQ(assistente[i], servico[i]) << i;
        }
    }
    EXPECT_EQ(assistente.back(), "");

    for (const Lines* tpl : {&servico, &assistente}) {
        TempDir dir;
        WriteTextFileAtomic(dir.path() / kArquivoInstrucoes, *tpl);
        std::string bytes = TempDir::Read(dir.path() / kArquivoInstrucoes);
        const std::string head = "# ARQUIVO DE CONFIGURA\xC7\xC3O DO SERVI\xC7O DE PUBLICA\xC7\xC3O";
        EXPECT_EQ(bytes.substr(0, head.size()), head);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
        EXPECT_EQ(ReadTextLines(dir.path() / kArquivoInstrucoes), *tpl);
        for (const char* kind : {"cfg", "publicar", "unzip", "imapserver"}) {
            EXPECT_TRUE(CarregaInstrucoes(dir.folder(), kind, nullptr).empty()) << kind;
        }
    }
}

TEST(LMPubTemplates, ExamplesAreValidRecordsBehindTheComment) {
    const Lines tpl = TemplateServico();
    const auto record = [&](std::size_t lineNumber) {
        const std::string& line = tpl[lineNumber - 1];
        std::size_t bar = line.find('|');
        EXPECT_NE(bar, std::string::npos) << line;
        return DivideInstrucao(std::string_view(line).substr(bar));
    };
    Lines imap = record(6);
    ASSERT_EQ(imap.size(), 9u);
    EXPECT_EQ(imap[1], "imapserver");
    EXPECT_EQ(imap[6], "c:\\contabilidade");
    EXPECT_EQ(imap[7], "");
    EXPECT_EQ(record(10), (Lines{"", "publicar", "99999999999999", "c:\\contabilidade\\*.xml", "0", ""}));
    EXPECT_EQ(record(14), (Lines{"", "unzip", "c:\\arquivos da nfe", "c:\\contabilidade", "n", ""}));
    EXPECT_EQ(record(26)[2], "servername");
    EXPECT_EQ(record(30)[2], "passuser");
    EXPECT_EQ(record(33), (Lines{"", "cfg", "idcomput", "servidor1", "ou", "computador", "do", "fulano", ""}));

    // Key descriptions stand behind "#" and 22 blanks, example records behind "#" and 10 blanks.
    for (std::size_t n = 19; n <= 25; ++n) EXPECT_EQ(tpl[n - 1].find_first_not_of(' ', 1), 23u) << n;
    for (std::size_t n = 27; n <= 33; ++n) EXPECT_EQ(tpl[n - 1].rfind("#          |cfg|", 0), 0u) << n;
}

}  // namespace
}  // namespace lumbra
