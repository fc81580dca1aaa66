#include "common/Rotinas.h"

#include "common/Error.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>

namespace {

using lumbra::Error;
using lumbra::GeraCodigo;
using lumbra::SoNumeros;
using lumbra::TamanhoArquivo;
using lumbra::TextoVisivel;
using lumbra::test::TempDir;

constexpr std::string_view kAlfabeto = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";

TEST(SoNumeros, KeepsOnlyAsciiDigitsInOrder) {
    const struct {
        std::string_view entrada;
        std::string esperado;
    } casos[] = {
        {"12.345.678/0001-90", "12345678000190"},
        {"", ""},
        {"sem números: -/.,", ""},
        {"5.2.1.4", "5214"},
        {"25/03/2017 14:05:09", "25032017140509"},
        {"007 x 1", "0071"},
        {"a9b8c7", "987"},
        // Arabic-Indic "٢٠١٧" and full-width "１２" are digits of other scripts: dropped.
        {"\u0662\u0660\u0661\u0667 / \uFF11\uFF12 / 3", "3"},
        {std::string_view("1\0" "2", 3), "12"},
    };
    for (const auto& caso : casos) {
        EXPECT_EQ(SoNumeros(caso.entrada), caso.esperado) << "entrada: " << caso.entrada;
    }
}

TEST(TextoVisivel, ShowsControlCharactersAndBytesThatAreNotUtf8Escaped) {
    struct Caso {
        std::string texto, visivel;
    };
    for (const Caso& c : {Caso{"/dados/ação ÇÃO 日本 😀.xml", "/dados/ação ÇÃO 日本 😀.xml"},
                          Caso{"a\nb.xml", "a\\x0Ab.xml"},
                          Caso{"a\r\n[12:00:00] forjada", "a\\x0D\\x0A[12:00:00] forjada"},
                          Caso{"tab\tesc\x1b[31m del\x7f", "tab\\x09esc\\x1B[31m del\\x7F"},
                          Caso{"c1 \xC2\x85 nbsp \xC2\xA0", "c1 \\xC2\\x85 nbsp \xC2\xA0"},
                          Caso{"latin1 \xE7\xE3o", "latin1 \\xE7\\xE3o"},
                          Caso{"cortado \xE6\x97", "cortado \\xE6\\x97"},
                          Caso{"longo \xC0\xAF surrogate \xED\xA0\x80", "longo \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
                          Caso{std::string("nul\0.xml", 8), "nul\\x00.xml"}}) {
        EXPECT_EQ(c.visivel, TextoVisivel(c.texto)) << c.visivel;
    }
}

TEST(GeraCodigo, GivesLengthCharactersOfTheAlphabet) {
    const std::string codigo = GeraCodigo(30);
    ASSERT_EQ(codigo.size(), 30u);
    for (const char c : codigo) EXPECT_NE(kAlfabeto.find(c), std::string_view::npos) << "caractere: " << c;
}

TEST(GeraCodigo, IsEmptyForZeroOrNegativeLength) {
    EXPECT_EQ(GeraCodigo(0), "");
    EXPECT_EQ(GeraCodigo(-5), "");
    EXPECT_EQ(GeraCodigo(INT_MIN), "");
}

TEST(GeraCodigo, TwoCallsDiffer) {
    EXPECT_NE(GeraCodigo(30), GeraCodigo(30));
}

TEST(GeraCodigo, DrawsEveryCharacterOfTheAlphabet) {
    // 36 x 300 uniform draws miss a given character with probability (35/36)^10800, about e^-300:
    // a miss means a wrong range (the first or last character never drawn), not bad luck.
    std::map<char, int> vezes;
    for (const char c : GeraCodigo(36 * 300)) ++vezes[c];
    EXPECT_EQ(vezes.size(), kAlfabeto.size());
    for (const char c : kAlfabeto) {
        // Expected 300 each; 150 is more than 8 standard deviations away.
        EXPECT_GT(vezes[c], 150) << "caractere: " << c;
    }
}

// Runs `teste` in a child process under an ordinary user account (nobody) when the tests run as
// root, because root reads and writes files whatever their permission bits say. Returns the
// child's exit code.
int ComoUsuarioComum(const std::function<int()>& teste) {
    const pid_t filho = fork();
    if (filho < 0) return -1;
    if (filho == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        int codigo = 91;
        try {
            codigo = teste();
        } catch (...) {
        }
        _exit(codigo);
    }
    int estado = 0;
    if (waitpid(filho, &estado, 0) != filho || !WIFEXITED(estado)) return -1;
    return WEXITSTATUS(estado);
}

class TamanhoArquivoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The unprivileged child must be able to reach the files.
        std::filesystem::permissions(pasta.path(), std::filesystem::perms::all);
    }
    TempDir pasta;
};

TEST_F(TamanhoArquivoTest, MeasuresFiles) {
    EXPECT_EQ(TamanhoArquivo(pasta.Write("vazio.txt", "")), 0.0);
    EXPECT_EQ(TamanhoArquivo(pasta.Write("nota.xml", "<nfe>\r\n</nfe>\r\n")), 15.0);
}

TEST_F(TamanhoArquivoTest, MeasuresAReadOnlyFile) {
    const auto arquivo = pasta.Write("somente-leitura.xml", std::string(1234, 'x'));
    std::filesystem::permissions(arquivo, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
    const int codigo = ComoUsuarioComum([&] {
        // The case is only meaningful if writing is really refused to this process.
        if (open(arquivo.c_str(), O_WRONLY) >= 0 || errno != EACCES) return 10;
        return TamanhoArquivo(arquivo) == 1234.0 ? 0 : 11;
    });
    EXPECT_EQ(codigo, 0);
}

TEST_F(TamanhoArquivoTest, ReportsFilesOf2GiBAndMoreWhole) {
    const auto arquivo = pasta.Write("grande.zip", "");
    const std::uint64_t tamanho = (std::uint64_t{3} << 30) + 5;  // sparse: takes no disk space
    std::filesystem::resize_file(arquivo, tamanho);
    EXPECT_EQ(TamanhoArquivo(arquivo), static_cast<double>(tamanho));
}

TEST_F(TamanhoArquivoTest, FailsWhenTheFileCannotBeOpened) {
    const auto ausente = pasta.path() / "ausente.xml";
    try {
        TamanhoArquivo(ausente);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Não foi possível abrir o arquivo " + ausente.string()), std::string::npos)
            << e.what();
    }

    const auto sigiloso = pasta.Write("sigiloso.xml", "abc");
    std::filesystem::permissions(sigiloso, std::filesystem::perms::owner_write);
    EXPECT_EQ(ComoUsuarioComum([&] {
                  try {
                      TamanhoArquivo(sigiloso);
                      return 20;
                  } catch (const Error&) {
                      return 0;
                  }
              }),
              0)
        << "a file without read permission must raise";
}

TEST_F(TamanhoArquivoTest, RefusesWhatIsNotARegularFile) {
    // A folder has no byte count of its own; a named pipe must not block the caller.
    EXPECT_THROW(TamanhoArquivo(pasta.path()), Error);
    const auto fila = pasta.path() / "fila";
    ASSERT_EQ(mkfifo(fila.c_str(), 0600), 0);
    EXPECT_THROW(TamanhoArquivo(fila), Error);
}

}  // namespace
