// The archive wrapper alone: layout under the destination, no replaced files, unsafe archives
// refused whole, limits, damage found while reading, and nothing left behind by a failure.

#include "common/Error.h"
#include "common/ZipArchive.h"
#include "support/TempDir.h"
#include "support/ZipFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Arv = std::map<std::string, std::string>;

class Zip : public ::testing::Test {
protected:
    TempDir t;
    fs::path arquivo = t.path() / "zips" / "a.zip";
    std::string destino = (t.path() / "destino").string() + "/";

    // Opens the archive and extracts it into `destino`: the count, or -1.
    int Extrai(const std::vector<ItemZip>& itens, LimitesZip limites = {}) {
        MontaZip(arquivo, itens);
        return ExtraiArquivo(limites);
    }
    int ExtraiArquivo(LimitesZip limites = {}) {
        ZipArchive zip(limites);
        if (zip.OpenZip(arquivo.string()) != 1) {
            erro = zip.LastErrorText();
            return -2;
        }
        int n = zip.Unzip(destino);
        erro = zip.LastErrorText();
        return n;
    }
    std::string erro;
};

void Grava(const fs::path& arquivo, const std::string& bytes) {
    std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Bytes(std::size_t n, unsigned semente) {
    std::mt19937 gerador(semente);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gerador());
    return s;
}

TEST_F(Zip, LaysTheStoredPathsOutUnderTheDestination) {
    const std::string grande = Bytes(300 * 1024, 7);  // several pieces of the copy loop
    ASSERT_EQ(6, Extrai({{"nota.xml", "<nfe/>"},
                         {"2017/03/b.xml", "b"},
                         {"vazia/", "", ItemZip::Pasta},
                         {"win\\c.xml", "c"},
                         {"./d.xml", "d"},
                         {"grande.bin", grande},
                         {std::string("\x87") + "a.xml", "cp437", ItemZip::NomeBruto}}))
        << erro;
    EXPECT_EQ((Arv{{"2017", "<pasta>"},
                   {"2017/03", "<pasta>"},
                   {"2017/03/b.xml", "b"},
                   {"d.xml", "d"},
                   {"grande.bin", grande},
                   {"nota.xml", "<nfe/>"},
                   {"vazia", "<pasta>"},
                   {"win", "<pasta>"},
                   {"win/c.xml", "c"},
                   {"ça.xml", "cp437"}}),
              Arvore(destino))
        << "a destination that did not exist is created; no work folder is left in it";
}

TEST_F(Zip, NeverReplacesAFileThatIsAlreadyThere) {
    t.Write("destino/nota.xml", "velha");
    t.Write("destino/nota (1).xml", "velha 1");
    t.Write("destino/LEIAME", "velho");
    t.Write("destino/sub/nota.xml", "sub velha");
    t.Write("destino/.config", "oculto");
    ASSERT_EQ(7, Extrai({{"nota.xml", "nova"},
                         {"LEIAME", "novo"},
                         {"sub/nota.xml", "sub nova"},
                         {".config", "config novo"},
                         {"dup/x.xml", "um"},
                         {"dup\\x.xml", "dois"},
                         {"nota.xml/", "", ItemZip::Pasta},
                         {"nota.xml/y.xml", "y"}}))
        << erro;
    EXPECT_EQ((Arv{{".config", "oculto"},
                   {".config (1)", "config novo"},
                   {"LEIAME", "velho"},
                   {"LEIAME (1)", "novo"},
                   {"dup", "<pasta>"},
                   {"dup/x.xml", "um"},
                   {"dup/x (1).xml", "dois"},
                   {"nota.xml", "velha"},
                   {"nota (1).xml", "velha 1"},
                   {"nota (2).xml", "nova"},
                   {"nota (3).xml", "<pasta>"},
                   {"nota (3).xml/y.xml", "y"},
                   {"sub", "<pasta>"},
                   {"sub/nota.xml", "sub velha"},
                   {"sub/nota (1).xml", "sub nova"}}),
              Arvore(destino));
}

TEST_F(Zip, LinksPlantedInTheDestinationLeadNowhere) {
    t.Write("fora/alvo.xml", "original");
    fs::create_directories(destino);
    fs::create_directory_symlink(t.path() / "fora", destino + "sub");
    fs::create_symlink(t.path() / "fora/alvo.xml", destino + "nota.xml");
    fs::create_symlink(t.path() / "fora/novo.xml", destino + "novo.xml");  // dangling
    const Arv fora = Arvore(t.path() / "fora");

    ASSERT_EQ(3, Extrai({{"sub/x.xml", "x"}, {"nota.xml", "n"}, {"novo.xml", "v"}})) << erro;
    EXPECT_EQ(fora, Arvore(t.path() / "fora"));
    Arv d = Arvore(destino);
    EXPECT_EQ("x", d["sub (1)/x.xml"]);
    EXPECT_EQ("n", d["nota (1).xml"]);
    EXPECT_EQ("v", d["novo (1).xml"]);
    EXPECT_EQ("-> " + (t.path() / "fora/novo.xml").string(), d["novo.xml"]);
}

TEST_F(Zip, AnUnsafeEntryFailsTheWholeArchiveAndChangesNothing) {
    struct Caso {
        ItemZip ruim;
        std::string motivo;
    };
    const std::string absoluto = (t.path() / "fora" / "abs.xml").string();
    const std::vector<Caso> casos = {
        {{"../fora/x.xml", "x"}, "caminho com \"..\""},
        {{"a/../../fora/x.xml", "x"}, "caminho com \"..\""},
        {{"..\\fora\\x.xml", "x"}, "caminho com \"..\""},
        {{"a\\..\\..\\fora\\x.xml", "x"}, "caminho com \"..\""},
        {{absoluto, "x"}, "caminho absoluto"},
        {{"\\fora\\x.xml", "x"}, "caminho absoluto"},
        {{"C:/x.xml", "x"}, "letra de unidade"},
        {{"C:x.xml", "x"}, "letra de unidade"},
        {{"a\x01" "b.xml", "x"}, "caractere de controle"},
        {{"a\x7f.xml", "x"}, "caractere de controle"},
        {{"", "x"}, "nome vazio"},
        {{".", "x"}, "nome vazio"},
        {{"link.xml", "../fora/alvo.xml", ItemZip::Link}, "link simbólico"},
        {{"segredo.xml", "x", ItemZip::Criptografado}, "criptografada"},
    };
    t.Write("fora/alvo.xml", "original");
    t.Write("destino/velho.xml", "velho");
    fs::create_directories(arquivo.parent_path());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ruim.nome);
        const Arv antes = Arvore(t.path());
        MontaZip(arquivo, {{"boa.xml", "boa"}, c.ruim, {"depois.xml", "depois"}});
        const Arv comZip = Arvore(t.path());
        EXPECT_EQ(-1, ExtraiArquivo());
        EXPECT_NE(std::string::npos, erro.find(c.motivo)) << erro;
        EXPECT_EQ(0u, erro.find("Erro ao descompactar " + arquivo.string() + ": entrada \"")) << erro;
        EXPECT_EQ(comZip, Arvore(t.path()));
        fs::remove(arquivo);
        EXPECT_EQ(antes, Arvore(t.path()));
    }
    MontaZip(arquivo, {{"a\x01" "b.xml", "x"}});
    ExtraiArquivo();
    EXPECT_NE(std::string::npos, erro.find("\"a\\x01b.xml\"")) << "control bytes are shown escaped: " << erro;
}

// Spoils both size fields (local and central header) of the entry `nome`.
void DeclaraTamanho(const fs::path& arquivo, const std::string& nome, std::uint32_t tamanho) {
    std::string bytes = TempDir::Read(arquivo);
    int trocados = 0;
    for (std::size_t at = bytes.find(nome); at != std::string::npos; at = bytes.find(nome, at + 1)) {
        std::size_t campo;
        if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) {
            campo = at - 30 + 22;
        } else if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) {
            campo = at - 46 + 24;
        } else {
            continue;
        }
        for (int k = 0; k < 4; ++k) bytes[campo + k] = static_cast<char>((tamanho >> (8 * k)) & 0xFF);
        ++trocados;
    }
    ASSERT_EQ(2, trocados);
    Grava(arquivo, bytes);
}

TEST_F(Zip, ArchivesOverTheLimitsAreRefused) {
    t.Write("destino/velho.xml", "velho");
    const Arv antes = Arvore(destino);

    EXPECT_EQ(-1, Extrai({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}, {3, kZipMaxBytesExpandidos}));
    EXPECT_NE(std::string::npos, erro.find("4 entradas, acima do limite de 3")) << erro;
    EXPECT_EQ(antes, Arvore(destino));
    ASSERT_EQ(3, Extrai({{"1", "a"}, {"2", "b"}, {"3", "c"}}, {3, kZipMaxBytesExpandidos})) << "the limit itself is allowed";
    fs::remove_all(destino);
    t.Write("destino/velho.xml", "velho");

    EXPECT_EQ(-1, Extrai({{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}, {10, 1000}));
    EXPECT_NE(std::string::npos, erro.find("passa do limite de 1000 bytes")) << erro;
    EXPECT_EQ(antes, Arvore(destino));

    // Declared sizes that lie: the bytes read are what count.
    MontaZip(arquivo, {{"a", std::string(100, 'a')}, {"bomba.bin", std::string(50'000, '\0')}});
    DeclaraTamanho(arquivo, "bomba.bin", 10);
    EXPECT_EQ(-1, ExtraiArquivo({10, 1000}));
    EXPECT_NE(std::string::npos, erro.find("passa do limite de 1000 bytes")) << erro;
    EXPECT_EQ(antes, Arvore(destino));
}

TEST_F(Zip, ADamagedArchiveOrAFileThatIsNoArchiveDoesNotOpen) {
    MontaZip(arquivo, {{"a.xml", Bytes(4000, 1)}, {"b.xml", Bytes(4000, 2)}});
    const std::string bom = TempDir::Read(arquivo);
    struct Caso {
        std::string nome, bytes, motivo;
    };
    for (const Caso& c : {Caso{"texto", "isto não é um arquivo zip", "não é um arquivo ZIP"},
                          Caso{"vazio", "", "não é um arquivo ZIP"},
                          Caso{"cortado", bom.substr(0, bom.size() / 2), ""}}) {
        SCOPED_TRACE(c.nome);
        auto caminho = t.Write("zips/" + c.nome + ".zip", c.bytes);
        ZipArchive zip;
        EXPECT_EQ(0, zip.OpenZip(caminho.string()));
        EXPECT_EQ(0u, zip.LastErrorText().find("Não foi possível abrir o arquivo ZIP " + caminho.string() + ": "))
            << zip.LastErrorText();
        EXPECT_NE(std::string::npos, zip.LastErrorText().find(c.motivo)) << zip.LastErrorText();
        EXPECT_EQ(-1, zip.Unzip(destino)) << "nothing is open";
    }
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(Zip, AnEntryFoundDamagedHalfwayLeavesNothingBehind) {
    t.Write("destino/velho.xml", "velho");
    const Arv antes = Arvore(destino);
    MontaZip(arquivo, {{"a.xml", "primeira"}, {"2017/b.xml", "CONTEUDO-DA-SEGUNDA", ItemZip::Armazenado}});
    std::string bytes = TempDir::Read(arquivo);
    bytes[bytes.find("CONTEUDO-DA-SEGUNDA")] = 'X';  // the CRC no longer matches
    Grava(arquivo, bytes);

    EXPECT_EQ(-1, ExtraiArquivo());
    EXPECT_NE(std::string::npos, erro.find("entrada \"2017/b.xml\" danificada")) << erro;
    EXPECT_EQ(antes, Arvore(destino));
}

TEST_F(Zip, AFailureWhileMovingIntoPlaceTakesBackWhatWasMoved) {
    // Names the temporary files carry but the destination cannot: the first files are already in
    // place when the long one fails.
    t.Write("destino/velho.xml", "velho");
    const Arv antes = Arvore(destino);
    const std::string longo(300, 'n');
    for (const std::string& ruim : {longo + ".xml", longo + "/x.xml"}) {
        SCOPED_TRACE(ruim.substr(300));
        EXPECT_EQ(-1, Extrai({{"a.xml", "a"}, {"nova/b.xml", "b"}, {ruim, "x"}}));
        EXPECT_NE(std::string::npos, erro.find("File name too long")) << erro;
        EXPECT_EQ(antes, Arvore(destino));
    }
    fs::remove_all(destino);
    EXPECT_EQ(-1, Extrai({{"a.xml", "a"}, {longo, "x"}}));
    EXPECT_FALSE(fs::exists(destino)) << "a destination created for the archive goes again";
    EXPECT_TRUE(fs::exists(t.path())) << "but not its parents that were there";
}

TEST_F(Zip, ANameFlaggedUtf8ThatIsNotIsRefused) {
    MontaZip(arquivo, {{"boa.xml", "b"}, {"nota-é.xml", "x"}});
    std::string bytes = TempDir::Read(arquivo);
    for (std::size_t at = bytes.find("\xC3\xA9"); at != std::string::npos; at = bytes.find("\xC3\xA9", at + 1))
        bytes[at + 1] = '(';
    Grava(arquivo, bytes);
    // libzip itself may refuse such an archive at opening; either way nothing is written.
    int n = ExtraiArquivo();
    EXPECT_TRUE(n == -2 || n == -1) << n;
    EXPECT_FALSE(fs::exists(destino));
}

TEST(ZipNomes, EntryNamesAreCheckedAndSplit) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b", "c.xml"}), ComponentesDaEntrada("a/b\\c.xml"));
    EXPECT_EQ((V{"a", "c.xml"}), ComponentesDaEntrada("./a//./c.xml"));
    EXPECT_EQ((V{"..a", "b..", "c"}), ComponentesDaEntrada("..a/b../c/")) << "dots inside names are names";
    EXPECT_EQ((V{"ação é.xml"}), ComponentesDaEntrada("ação é.xml"));
    EXPECT_EQ(V{}, ComponentesDaEntrada("./"));
    for (const std::string& ruim : {std::string("a\xff.xml"), std::string("\xC0\xAF.xml"),  // overlong "/"
                                    std::string("\xED\xA0\x80.xml"),                       // surrogate
                                    std::string("a\xC3"), std::string("a\xC2\x85.xml"),     // cut short; NEL
                                    std::string("a\0b", 3), std::string("x\n.xml")}) {
        SCOPED_TRACE(ruim);
        EXPECT_THROW(ComponentesDaEntrada(ruim), Error);
    }
}

TEST(ZipNomes, ATakenNameGetsItsNumberBeforeTheExtension) {
    EXPECT_EQ("nota (1).xml", NomeNumerado("nota.xml", 1));
    EXPECT_EQ("arquivo.tar (2).gz", NomeNumerado("arquivo.tar.gz", 2));
    EXPECT_EQ("LEIAME (3)", NomeNumerado("LEIAME", 3));
    EXPECT_EQ(".config (1)", NomeNumerado(".config", 1));
    EXPECT_EQ("x (1).", NomeNumerado("x.", 1));
}

}  // namespace
}  // namespace lumbra::test
