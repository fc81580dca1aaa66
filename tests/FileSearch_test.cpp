// The file search: masks, walk order, hidden folders, entries and the processed list.

#include "common/Error.h"
#include "common/Wildcard.h"
#include "common/platform/ArquivoLido.h"
#include "common/platform/FileListing.h"
#include "service/FileSearch.h"
#include "support/LocalTime.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumbra::test {
namespace {


void Toca(const std::filesystem::path& file, std::chrono::system_clock::time_point when) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
}

TEST(Mascara, WildcardsWithoutCase) {
    struct Caso {
        const char* name;
        const char* mask;
        bool match;
    };
    for (const Caso& c : {Caso{"nota.xml", "*.xml", true}, Caso{"NOTA.XML", "*.xml", true}, Caso{"nota.xml", "*.XML", true},
                          Caso{"nota.xml.bak", "*.xml", false}, Caso{"nota", "*.*", true}, Caso{"a.zip", "*.ZIP", true},
                          Caso{"nota1.xml", "nota?.xml", true}, Caso{"nota10.xml", "nota?.xml", false},
                          Caso{"ação.xml", "AÇÃO.*", true}, Caso{"ção.xml", "?ão.xml", true}, Caso{"x", "", false},
                          Caso{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false}, Caso{"contabilidade", "contabilidade", true},
                          // A stray lead byte leaves the next letter to fold, as the processed list folds it.
                          Caso{"x\xC3" "A.xml", "x?a.xml", true}}) {
        EXPECT_EQ(c.match, CorrespondeMascara(c.name, c.mask)) << c.name << " ~ " << c.mask;
    }
}

TEST(Entrada, DigitsOfTheLocalTimeAndThePathBeforeTheLastBar) {
    EXPECT_EQ("25032017140509", DigitosDataHora(Local(2017, 3, 25, 14, 5, 9)));
    EXPECT_EQ("25032017", DigitosDataHora(Local(2017, 3, 25, 0, 0, 0))) << "the time is left out at exactly midnight";
    EXPECT_EQ("01012020000001", DigitosDataHora(Local(2020, 1, 1, 0, 0, 1)));
    EXPECT_EQ("/dados/a|b.xml", CaminhoDaEntrada("/dados/a|b.xml|25032017140509"));
    EXPECT_EQ(std::make_pair(std::string("/dados/sub/"), std::string("*.xml")), DivideFilespec("/dados/sub/*.xml"));
    EXPECT_EQ(std::make_pair(std::string(""), std::string("contabilidade")), DivideFilespec("contabilidade"));
}

// Names sort byte by byte as whole strings do, whatever they share: long common beginnings, names
// that end inside them or just after, bytes from 80 up (after every ASCII byte), ties past the
// eight bytes compared as a number.
TEST(OrdenaPorNome, SortsAsWholeNamesDo) {
    auto ordena = [](std::vector<std::string> nomes) {
        std::vector<ItemPasta> items;
        for (std::string& nome : nomes) items.emplace_back().nome = std::move(nome);
        OrdenaPorNome(items);
        std::vector<std::string> ordem;
        for (ItemPasta& item : items) ordem.push_back(std::move(item.nome));
        return ordem;
    };
    const std::vector<std::vector<std::string>> casos = {
        {},
        {"so"},
        {"b", "a"},
        {"NFe35170312345678000190550010000001231000000012-procNFe.xml", "NFe35170312345678000190550010000001221000000012-procNFe.xml",
         "NFe3517031234567800019055001000000123", "NFe35170312345678000190550010000001231", "NFe351703"},
        {"nota\xc3\xa7\xc3\xa3o.xml", "notaz.xml", "nota.xml", "Nota.xml", "nota", "not"},
        {"abcdefghij2", "abcdefghij1", "abcdefghij10", "abcdefghi", "abcdefgh"},
        {"x\xff", "x\x80", "x\x7f", "x"},
    };
    for (const auto& nomes : casos) {
        std::vector<std::string> esperado = nomes;
        std::sort(esperado.begin(), esperado.end());
        EXPECT_EQ(esperado, ordena(nomes));
    }
    // Many names from a few letters, all with one long beginning: every kind of tie.
    std::mt19937 sorteio(2017);
    for (int rodada = 0; rodada < 50; ++rodada) {
        std::vector<std::string> nomes;
        for (int i = 0; i < 200; ++i) {
            std::string nome = "NFe3517";
            for (int k = static_cast<int>(sorteio() % 14); k > 0; --k) nome += "ab\xc3Z"[sorteio() % 4];
            nomes.push_back(nome);
        }
        std::vector<std::string> esperado = nomes;
        std::sort(esperado.begin(), esperado.end());
        ASSERT_EQ(esperado, ordena(nomes)) << "round " << rodada;
    }
}

TEST(FindFile, OwnFilesFirstThenSubFoldersAndNeverHiddenFolders) {
    ServiceFixture f;
    auto t = Local(2017, 3, 25, 14, 5, 9);
    for (const char* name : {"pasta/b.xml", "pasta/a.XML", "pasta/b.txt", "pasta/sub/c.xml", "pasta/.oculto.xml",
                             "pasta/.escondida/d.xml", "pasta/sub/sub2/e.xml", "pasta/a|b.xml", "pasta/nome\xff.xml"}) {
        Toca(f.dir.Write(name, "x"), t);
    }
    auto svc = f.NovoSemServidor();
    std::string p = f.dir.folder() + "pasta/";
    EXPECT_EQ(std::vector<std::string>({p + ".oculto.xml|25032017140509", p + "a.XML|25032017140509",
                                        p + "a|b.xml|25032017140509", p + "b.xml|25032017140509",
                                        p + "nome\xff.xml|25032017140509", p + "sub/c.xml|25032017140509",
                                        p + "sub/sub2/e.xml|25032017140509"}),
              svc->FindFile(p + "*.xml"));
    EXPECT_TRUE(svc->FindFile(f.dir.folder() + "nao-existe/*.xml").empty());
    // The hidden folder is told, once a day; an extraction's work folder, which comes and goes, is not.
    std::filesystem::create_directories(p + ".lumbra-zip-a1B2c3");
    svc->FindFile(p + "*.xml");
    EXPECT_EQ(std::vector<std::string>{"Pasta oculta ou de sistema ignorada, seus arquivos nao sao enviados: " + p + ".escondida"},
              f.Log());
}

TEST(FindFile, LeavesOutProcessedEntriesUntilTheFileIsWrittenAgain) {
    ServiceFixture f;
    auto file = f.dir.Write("pasta/a.xml", "1");
    Toca(file, Local(2017, 3, 25, 14, 5, 9));
    auto svc = f.NovoSemServidor();
    std::string spec = f.dir.folder() + "pasta/*.xml";
    auto first = svc->FindFile(spec);
    ASSERT_EQ(1u, first.size());
    // The same entry in other capitals counts as the same.
    std::string upper = first[0];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    svc->pArqProcessados.Add(upper);
    EXPECT_TRUE(svc->FindFile(spec).empty());

    Toca(file, Local(2017, 3, 25, 14, 5, 10));
    EXPECT_EQ(std::vector<std::string>{f.dir.folder() + "pasta/a.xml|25032017140510"}, svc->FindFile(spec));
}

// A folder on the way to a file found by a search may be swapped for a link before the file is
// read, checked or deleted: each of the three then refuses instead of reaching the link's target.
TEST(FindFile, AFileIsReachedOnlyWithoutALinkOnItsPath) {
    TempDir dir;
    dir.Write("segredo/shadow.xml", "root:hash");
    std::filesystem::create_directory_symlink(dir.path() / "segredo", dir.path() / "pasta");
    const std::string atraves = dir.folder() + "pasta/shadow.xml";
    struct Caso {
        const char* nome;
        std::function<bool()> alcanca;
    };
    const Caso casos[] = {
        {"read", [&] {
             try {
                 ArquivoLido arquivo(atraves);
                 return true;
             } catch (const Error& e) {
                 EXPECT_NE(std::string::npos, std::string(e.what()).find("link")) << e.what();
                 return false;
             }
         }},
        {"checked", [&] {
             std::uint64_t tamanho = 0;
             std::chrono::system_clock::time_point quando;
             return ConsultaArquivo(atraves, tamanho, quando);
         }},
        {"deleted", [&] { return ApagaArquivo(atraves); }},
    };
    for (const Caso& c : casos) EXPECT_FALSE(c.alcanca()) << c.nome;
    EXPECT_EQ("root:hash", TempDir::Read(dir.path() / "segredo/shadow.xml"));

    // The same operations on the file's own path work.
    const std::string direto = dir.folder() + "segredo/shadow.xml";
    EXPECT_EQ(9u, ArquivoLido(direto).Tamanho());
    EXPECT_TRUE(ApagaArquivo(direto));
    EXPECT_FALSE(std::filesystem::exists(direto));
}

// Another name of a file that lies elsewhere (a hard link) is never read.
TEST(FindFile, AFileWithMoreThanOneNameIsNotRead) {
    TempDir dir;
    dir.Write("fora/chave.xml", "segredo");
    std::filesystem::create_directories(dir.path() / "pasta");
    std::filesystem::create_hard_link(dir.path() / "fora/chave.xml", dir.path() / "pasta/chave.xml");
    EXPECT_THROW(ArquivoLido(dir.path() / "pasta/chave.xml"), Error);
}

TEST(TagExiste, ChildElementWithoutAttributesInsideTheTag) {
    const std::vector<std::string> doc = {"<nfe>", "<a>", "  <b>1</b>", "</a>", "<c x=\"1\">2</c>", "<d>3</d>", "</nfe>"};
    struct Caso {
        const char* tag;
        const char* chave;
        bool found;
    };
    for (const Caso& c : {Caso{"a", "b", true}, Caso{"a", "d", false}, Caso{"nfe", "c", false}, Caso{"nfe", "d", true},
                          Caso{"z", "b", false}, Caso{"z", "nfe", false}}) {
        EXPECT_EQ(c.found, TagExiste(c.tag, c.chave, doc)) << c.tag << "/" << c.chave;
    }
    // Without the element the slice starts at the beginning of the text.
    EXPECT_TRUE(TagExiste("z", "nfe", {"<nfe></z>"}));
}

}  // namespace
}  // namespace lumbra::test
