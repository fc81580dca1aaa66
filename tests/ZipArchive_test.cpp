// The archive wrapper alone: layout under the destination, no replaced files, unsafe archives
// refused whole, limits, damage found while reading, and nothing left behind by a failure.

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/ZipArchive.h"
#include "support/TempDir.h"
#include "support/ZipFixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <iostream>
#include <limits>
#include <random>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Arv = std::map<std::string, std::string>;

// Gives each test a fresh temporary folder with a place for the archive and a destination that
// does not exist yet. Extrai builds an archive and extracts it; ExtraiArquivo extracts the one
// already on disk. Both leave the archive's last message in erro, which assertions then search.
class Zip : public ::testing::Test {
protected:
    TempDir t;
    // These two are built from t.path(), and members are initialised in declaration order, so they
    // have to stay below t.
    fs::path arquivo = t.path() / "zips" / "a.zip";
    // The trailing slash lets tests append relative names directly, as in destino + "sub".
    std::string destino = (t.path() / "destino").string() + "/";

    // Opens the archive and extracts it into `destino`: the count, or -1.
    int Extrai(const std::vector<ItemZip>& itens, LimitesZip limites = {}) {
        MontaZip(arquivo, itens);
        return ExtraiArquivo(limites);
    }
    // Uses the file as it stands, which tests need after altering its bytes, since Extrai would
    // rebuild it. Returns -2 if the archive does not open, otherwise whatever Unzip returned, so a
    // refusal at opening can be told from one during extraction.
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

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller opens it again.
void Grava(const fs::path& arquivo, const std::string& bytes) {
    std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << bytes;
}

// The same seed gives the same bytes, so contents can be compared after extraction, and random
// bytes barely compress.
std::string Bytes(std::size_t n, unsigned semente) {
    std::mt19937 gerador(semente);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gerador());
    return s;
}

TEST_F(Zip, LaysTheStoredPathsOutUnderTheDestination) {
    const std::string grande = Bytes(300 * 1024, 7);  // several pieces of the copy loop
    // Seven entries go in and six are counted, because a folder entry is created but does not
    // count as a file.
    ASSERT_EQ(6, Extrai({{"nota.xml", "<nfe/>"},
                         {"2017/03/b.xml", "b"},
                         {"vazia/", "", ItemZip::Pasta},
                         {"win\\c.xml", "c"},
                         {"./d.xml", "d"},
                         {"grande.bin", grande},
                         {std::string("\x87") + "a.xml", "cp437", ItemZip::NomeBruto}}))
        << erro;
    // Arvore lists a tree as relative path to contents, with "<pasta>" for folders. A backslash
    // works as a separator, a leading "./" disappears, and the raw byte 0x87 comes out as "ç".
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

// Names longer than a file system takes are shortened, their extension kept, instead of failing
// the whole archive.
TEST_F(Zip, NamesTooLongForTheFileSystemAreShortenedAndTheArchiveExtracted) {
    const std::string longo(300, 'n');
    // A name may take 120 bytes, and ".xml" uses 4 of them, leaving 116. The 115 letters fit, but
    // "ç" needs two bytes and would be split, so it is dropped whole and the result has 119 bytes.
    const std::string acentos = std::string(115, 'a') + "ção";  // the cut falls inside "ç"
    ASSERT_EQ(3, Extrai({{longo + ".xml", "x"}, {longo + "/" + longo + ".xml", "y"}, {acentos + ".xml", "z"}})) << erro;
    // The long folder has no extension to keep and gets all 120 letters, while the file inside it
    // gets 116 plus ".xml".
    EXPECT_EQ((Arv{{std::string(116, 'n') + ".xml", "x"},
                   {std::string(120, 'n'), "<pasta>"},
                   {std::string(120, 'n') + "/" + std::string(116, 'n') + ".xml", "y"},
                   {std::string(115, 'a') + ".xml", "z"}}),
              Arvore(destino));
}

TEST_F(Zip, NeverReplacesAFileThatIsAlreadyThere) {
    t.Write("destino/nota.xml", "velha");
    t.Write("destino/nota (1).xml", "velha 1");
    t.Write("destino/LEIAME", "velho");
    t.Write("destino/sub/nota.xml", "sub velha");
    t.Write("destino/.config", "oculto");
    // Seven of the eight entries are files. A name can be taken by a file on disk or by an earlier
    // entry: "dup/x.xml" and "dup\x.xml" are one path.
    ASSERT_EQ(7, Extrai({{"nota.xml", "nova"},
                         {"LEIAME", "novo"},
                         {"sub/nota.xml", "sub nova"},
                         {".config", "config novo"},
                         {"dup/x.xml", "um"},
                         {"dup\\x.xml", "dois"},
                         {"nota.xml/", "", ItemZip::Pasta},
                         {"nota.xml/y.xml", "y"}}))
        << erro;
    // An existing folder such as "sub" is shared, but a folder cannot share the name of a file. By
    // the time "nota.xml/" arrives, the plain name, (1) and (2) are taken, so it becomes "nota
    // (3).xml", and the later entry "nota.xml/y.xml" has to follow it there.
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
    // A link to a folder must count as a taken name, not as a folder to write into; otherwise
    // x.xml would land in "fora".
    fs::create_directory_symlink(t.path() / "fora", destino + "sub");
    fs::create_symlink(t.path() / "fora/alvo.xml", destino + "nota.xml");
    // Its target does not exist, so a check that follows links would call the name free, and
    // writing through it would create the file outside the destination.
    fs::create_symlink(t.path() / "fora/novo.xml", destino + "novo.xml");  // dangling
    const Arv fora = Arvore(t.path() / "fora");

    ASSERT_EQ(3, Extrai({{"sub/x.xml", "x"}, {"nota.xml", "n"}, {"novo.xml", "v"}})) << erro;
    EXPECT_EQ(fora, Arvore(t.path() / "fora"));
    // Looking up a missing path in this copy yields an empty string, so a misplaced file shows as
    // a failed comparison.
    Arv d = Arvore(destino);
    EXPECT_EQ("x", d["sub (1)/x.xml"]);
    EXPECT_EQ("n", d["nota (1).xml"]);
    EXPECT_EQ("v", d["novo (1).xml"]);
    // The link itself is left as it was, still pointing to the same place.
    EXPECT_EQ("-> " + (t.path() / "fora/novo.xml").string(), d["novo.xml"]);
}

TEST_F(Zip, AnUnsafeEntryFailsTheWholeArchiveAndChangesNothing) {
    struct Caso {
        ItemZip ruim;
        std::string motivo;
    };
    // A real path inside the temporary folder, so a file written there by mistake would appear in
    // the comparison of the whole tree.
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
    // The archive's folder has to exist before the first snapshot; otherwise it would remain after
    // the archive is removed and break the final comparison.
    fs::create_directories(arquivo.parent_path());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ruim.nome);
        const Arv antes = Arvore(t.path());
        // The bad entry stands between two good ones, so extracting up to the first problem, or
        // skipping over it, would leave a visible file.
        MontaZip(arquivo, {{"boa.xml", "boa"}, c.ruim, {"depois.xml", "depois"}});
        // The snapshot covers the whole temporary folder and not just the destination, which also
        // catches files written to "fora".
        const Arv comZip = Arvore(t.path());
        EXPECT_EQ(-1, ExtraiArquivo());
        EXPECT_NE(std::string::npos, erro.find(c.motivo)) << erro;
        // Finding the prefix at position 0 means the message starts with it, naming the archive
        // and then the entry.
        EXPECT_EQ(0u, erro.find("Erro ao descompactar " + arquivo.string() + ": entrada \"")) << erro;
        EXPECT_EQ(comZip, Arvore(t.path()));
        fs::remove(arquivo);
        // The state must be back to where the case began, so that the cases do not depend on one
        // another.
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
    // The name can also occur in the data of an entry, so a match counts only when a header
    // signature stands at the right distance before it.
    for (std::size_t at = bytes.find(nome); at != std::string::npos; at = bytes.find(nome, at + 1)) {
        std::size_t campo;
        // The name follows 30 fixed bytes in a local header and 46 in a central one. The
        // uncompressed size sits at offset 22 in the first and 24 in the second, little-endian.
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
    // Both headers must have been changed, or the archive would contradict itself instead of lying
    // consistently. A failed ASSERT returns from this helper alone, not from the test that called
    // it.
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
    // The successful extraction above changed the destination, so it is rebuilt to match the
    // snapshot used by the checks below.
    fs::remove_all(destino);
    t.Write("destino/velho.xml", "velho");

    // Each entry is within the 1000 bytes, but together they reach 1200: the limit applies to the
    // archive as a whole.
    EXPECT_EQ(-1, Extrai({{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}}, {10, 1000}));
    EXPECT_NE(std::string::npos, erro.find("passa do limite de 1000 bytes")) << erro;
    EXPECT_EQ(antes, Arvore(destino));

    // Declared sizes that lie: the bytes read are what count.
    MontaZip(arquivo, {{"a", std::string(100, 'a')}, {"bomba.bin", std::string(50'000, '\0')}});
    // The declared total is now 100 + 10 = 110 bytes, well within the limit, while the real data
    // has 50,100.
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
    // The cut copy loses its second half, and with it the central directory at the end that an
    // archive is opened through.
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
        // Unzip after a failed opening must report an error instead of using leftover state, and
        // the check below shows that it does not create the destination either.
        EXPECT_EQ(-1, zip.Unzip(destino)) << "nothing is open";
    }
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(Zip, AnEntryFoundDamagedHalfwayLeavesNothingBehind) {
    t.Write("destino/velho.xml", "velho");
    const Arv antes = Arvore(destino);
    // The second entry is stored uncompressed so that its text can be found and altered in the
    // archive's bytes. The first one is sound and gets read before the damage is met.
    MontaZip(arquivo, {{"a.xml", "primeira"}, {"2017/b.xml", "CONTEUDO-DA-SEGUNDA", ItemZip::Armazenado}});
    std::string bytes = TempDir::Read(arquivo);
    bytes[bytes.find("CONTEUDO-DA-SEGUNDA")] = 'X';  // the CRC no longer matches
    Grava(arquivo, bytes);

    EXPECT_EQ(-1, ExtraiArquivo());
    EXPECT_NE(std::string::npos, erro.find("entrada \"2017/b.xml\" danificada")) << erro;
    // Neither a.xml nor the folder 2017 may remain.
    EXPECT_EQ(antes, Arvore(destino));
}

TEST_F(Zip, AFailureWhileMovingIntoPlaceTakesBackWhatWasMoved) {
    // Names the temporary files carry but the destination cannot (long names let through
    // unshortened): the first files are already in place when the long one fails.
    LimitesZip semEncurtar;
    semEncurtar.nome = 1000;
    t.Write("destino/velho.xml", "velho");
    const Arv antes = Arvore(destino);
    const std::string longo(300, 'n');
    // One name fails as a file and the other as a folder, so both kinds of step have to be undone,
    // together with the new folder "nova".
    for (const std::string& ruim : {longo + ".xml", longo + "/x.xml"}) {
        SCOPED_TRACE(ruim.substr(300));
        EXPECT_EQ(-1, Extrai({{"a.xml", "a"}, {"nova/b.xml", "b"}, {ruim, "x"}}, semEncurtar));
        EXPECT_NE(std::string::npos, erro.find("File name too long")) << erro;
        EXPECT_EQ(antes, Arvore(destino));
    }
    // Now the destination does not exist beforehand, so undoing includes removing it.
    fs::remove_all(destino);
    EXPECT_EQ(-1, Extrai({{"a.xml", "a"}, {longo, "x"}}, semEncurtar));
    EXPECT_FALSE(fs::exists(destino)) << "a destination created for the archive goes again";
    EXPECT_TRUE(fs::exists(t.path())) << "but not its parents that were there";
}

TEST_F(Zip, ANameFlaggedUtf8ThatIsNotIsRefused) {
    MontaZip(arquivo, {{"boa.xml", "b"}, {"nota-é.xml", "x"}});
    std::string bytes = TempDir::Read(arquivo);
    // Replaces the second byte of "é" wherever the name is stored. C3 followed by "(" is not valid
    // UTF-8, and since the length stays the same, the offsets in the archive still hold.
    for (std::size_t at = bytes.find("\xC3\xA9"); at != std::string::npos; at = bytes.find("\xC3\xA9", at + 1))
        bytes[at + 1] = '(';
    Grava(arquivo, bytes);
    // libzip itself may refuse such an archive at opening; either way nothing is written.
    int n = ExtraiArquivo();
    EXPECT_TRUE(n == -2 || n == -1) << n;
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(Zip, ArchivesFromOtherToolsComeOutAsThoseToolsMeant) {
    // Names from Windows tools without the UTF-8 flag are code page 850; a FIFO, device or socket
    // mode (Info-ZIP reading a pipe) on an entry with data is an ordinary file.
    ASSERT_EQ(6, Extrai({{"nota\x87\xC6o.xml", "850", ItemZip::NomeBruto},
                         {"RELAT\xE3RIO\\\x90xtrato.txt", "850 com pasta", ItemZip::NomeBruto},
                         {"já-utf8.xml", "utf8", ItemZip::NomeBruto},
                         {"fifo.xml", "do pipe", ItemZip::Fifo},
                         {"dispositivo.xml", "d", ItemZip::Dispositivo},
                         {"soquete.xml", "s", ItemZip::Soquete}}))
        << erro;
    // In code page 850 the bytes 87 and C6 are "ç" and "ã", E3 is "Ò" and 90 is "É". A raw name
    // that is already valid UTF-8 is kept as it is.
    EXPECT_EQ((Arv{{"notação.xml", "850"},
                   {"RELATÒRIO", "<pasta>"},
                   {"RELATÒRIO/Éxtrato.txt", "850 com pasta"},
                   {"já-utf8.xml", "utf8"},
                   {"fifo.xml", "do pipe"},
                   {"dispositivo.xml", "d"},
                   {"soquete.xml", "s"}}),
              Arvore(destino));
    // directory_iterator does not descend, so this looks at the top level, where the three special
    // entries are. They must not become a pipe, device or socket.
    for (const auto& item : fs::directory_iterator(destino))
        EXPECT_TRUE(item.is_regular_file() || item.is_directory()) << item.path();
}

// A UTF-8 name in the bytes of a code page, as a tool that writes that code page stores it.
std::string NaPaginaDeCodigo(const std::string& utf8, char32_t (*pagina)(unsigned char)) {
    // The page's table goes from byte to character; this inverts it, keyed by the UTF-8 sequence
    // of each character from 0x80 up.
    std::map<std::string, char> bytes;
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char32_t c = pagina(static_cast<unsigned char>(b));
        // Below U+0800 a character takes two bytes, so "º" (U+00BA) is C2 BA; from there on it
        // takes three, so "–" (U+2013) is E2 80 93.
        std::string u = c < 0x800 ? std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))}
                                  : std::string{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                                static_cast<char>(0x80 | (c & 0x3F))};
        bytes.emplace(u, static_cast<char>(b));
    }
    std::string saida;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            saida += utf8[i++];
            continue;
        }
        // A lead byte of E0 or more starts a three-byte sequence here, and a lower one starts a
        // two-byte sequence.
        const std::size_t n = static_cast<unsigned char>(utf8[i]) >= 0xE0 ? 3 : 2;
        // at() throws when the page has no such character, so a badly chosen test name fails
        // loudly instead of being stored wrong.
        saida += bytes.at(utf8.substr(i, n));
        i += n;
    }
    return saida;
}

TEST_F(Zip, NamesWithoutTheUtf8FlagComeOutInTheCodePageTheirToolWrote) {
    struct Caso {
        const char* ferramentas;
        char32_t (*pagina)(unsigned char);
        std::vector<std::string> nomes;
    };
    const std::vector<Caso> casos = {
        {"pasta compactada do Windows e programas brasileiros: 850", Cp850CodePoint,
         {"notação.xml", "Relatório Mensal.xml", "NOTA FISCAL Nº 123.xml", "AÇÃO JUDICIAL/petição inicial.pdf",
          "SÃO PAULO/JOÃO.xml", "Último balanço.xml", "Ótimo.xml", "MÃE.xml", "1ª via.pdf", "Conferência nº 5.xml",
          "Éxtrato.txt", "CONSTRUÇÕES/ÔNIBUS.xml"}},
        {"programas que gravam a página ANSI: Windows-1252", Cp1252CodePoint,
         {"notação.xml", "Relatório Mensal.xml", "Café com leite.xml", "CALÇADOS LTDA.xml", "Fatura nº 12.xml",
          "À vista.xml", "Pré-venda.xml", "Ação.xml", "São Paulo/março – 2024.xml", "Avô.xml",
          "Manutenção preventiva.xml", "N° 77 Órgão.xml"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ferramentas);
        std::vector<ItemZip> itens;
        Arv esperada;
        for (const std::string& nome : c.nomes) {
            // The proper name doubles as the file's content, so the tree comparison also shows
            // that each name ended up on the right file.
            itens.push_back({NaPaginaDeCodigo(nome, c.pagina), nome, ItemZip::NomeBruto});
            esperada[nome] = nome;
            // Only the part before the first slash is expected as a folder, so the names in the
            // table may go one folder deep and no further.
            if (auto barra = nome.find('/'); barra != std::string::npos) esperada[nome.substr(0, barra)] = "<pasta>";
        }
        // Without this the second case would find "notação.xml" taken and get a numbered name.
        fs::remove_all(destino);
        ASSERT_EQ(static_cast<int>(c.nomes.size()), Extrai(itens)) << erro;
        EXPECT_EQ(esperada, Arvore(destino));
    }
}

TEST_F(Zip, AFolderEntryThatCarriesDataFailsTheArchive) {
    t.Write("destino/velho.xml", "velho");
    const Arv antes = Arvore(destino);
    // The entry's name has no trailing slash; it is the folder mark together with the 5000 bytes
    // that makes it contradictory. Dropping the data silently would lose a file.
    EXPECT_EQ(-1, Extrai({{"boa.xml", "b"}, {"pasta", std::string(5000, 'd'), ItemZip::PastaComDados}}));
    EXPECT_NE(std::string::npos, erro.find("entrada \"pasta\" recusada: marcada como pasta, mas contém dados")) << erro;
    EXPECT_EQ(antes, Arvore(destino));
}

// An archive of `n` stored entries all named `nome`. libzip refuses to write two entries of one
// name, so they are written under distinct names of the same length and renamed in the bytes.
TEST_F(Zip, ManyEntriesOfOneNameAreAllKept) {
    // Trying " (1)", " (2)" ... from the start for each entry made 10,000 of them take minutes
    // (their time is measured by bench/run.sh zip).
    ZipDeNomesRepetidos(arquivo, "x.txt", 10'000);
    ASSERT_EQ(10'000, ExtraiArquivo()) << erro;
    EXPECT_EQ("conteudo", TempDir::Read(destino + "x.txt"));
    // The first entry keeps the plain name and the rest are numbered from 1, so the last of 10,000
    // gets 9999.
    EXPECT_EQ("conteudo", TempDir::Read(destino + "x (9999).txt"));
    // Counts what is really on disk, so an entry that replaced another would show here even if the
    // returned count were right.
    EXPECT_EQ(10'000, std::distance(fs::directory_iterator(destino), fs::directory_iterator()));
}

// While it lives, this process may hold `n` open files only.
class LimiteDeArquivosAbertos {
public:
    explicit LimiteDeArquivosAbertos(rlim_t n) {
        // The old limits are saved before anything changes. If either call fails, the constructor
        // throws and the destructor does not run, so nothing is restored that was not set.
        if (::getrlimit(RLIMIT_NOFILE, &antes_) != 0) throw std::runtime_error("getrlimit failed");
        rlimit limite = antes_;
        // Only the soft limit is lowered. The hard limit stays, which allows an unprivileged
        // process to raise the soft one again in the destructor.
        limite.rlim_cur = n;
        if (::setrlimit(RLIMIT_NOFILE, &limite) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~LimiteDeArquivosAbertos() { ::setrlimit(RLIMIT_NOFILE, &antes_); }
    // A copy would restore the old limit when it died, while the original still promised the lower
    // one.
    LimiteDeArquivosAbertos(const LimiteDeArquivosAbertos&) = delete;
    LimiteDeArquivosAbertos& operator=(const LimiteDeArquivosAbertos&) = delete;

private:
    rlimit antes_{};
};

TEST_F(Zip, WideAndDeepArchivesNeedAFewOpenFilesOnly) {
    std::vector<ItemZip> largo, fundo;
    // One folder per file, p0 to p1099, so keeping a descriptor open for each folder would exhaust
    // the limit.
    for (int i = 0; i < 1'100; ++i) largo.push_back({"p" + std::to_string(i) + "/a.xml", std::to_string(i), ItemZip::Armazenado});
    std::string caminho;
    for (int i = 0; i < 300; ++i) {
        // The path grows on each turn, so every level from 1 to 300 holds its own f.xml. After the
        // loop it names the deepest folder, where the content is "299".
        caminho += "d/";
        fundo.push_back({caminho + "f.xml", std::to_string(i), ItemZip::Armazenado});
    }
    // Both archives are made before the limit takes effect, so it bears on the extraction and the
    // checks after it.
    MontaZip(t.path() / "largo.zip", largo);
    MontaZip(t.path() / "fundo.zip", fundo);
    // Far fewer than the folders of either archive; the sanitizers and the test hold some.
    LimiteDeArquivosAbertos limite(64);
    for (const char* nome : {"largo.zip", "fundo.zip"}) {
        SCOPED_TRACE(nome);
        ZipArchive zip;
        ASSERT_EQ(1, zip.OpenZip((t.path() / nome).string()));
        EXPECT_EQ(nome == std::string("largo.zip") ? 1'100 : 300, zip.Unzip(destino)) << zip.LastErrorText();
    }
    EXPECT_EQ("1099", TempDir::Read(destino + "p1099/a.xml"));
    EXPECT_EQ("299", TempDir::Read(destino + caminho + "f.xml"));
}

TEST_F(Zip, AFileUnderManyNestedFoldersIsExtracted) {
    // 4.5 KB: one file under 1,100 folders (its time is measured by bench/run.sh zip).
    std::string caminho;
    for (int i = 0; i < 1'100; ++i) caminho += "d/";
    MontaZip(arquivo, {{caminho + "nota.xml", "no fundo"}});
    // The path takes 2 * 1100 + 8 = 2208 bytes and is stored twice, in the local and the central
    // header, which accounts for 4416 bytes of the archive.
    ASSERT_LT(fs::file_size(arquivo), 5'000u);
    ASSERT_EQ(1, ExtraiArquivo()) << erro;
    EXPECT_EQ("no fundo", TempDir::Read(destino + caminho + "nota.xml"));
}

TEST_F(Zip, AStopRequestBetweenEntriesTakesEverythingBack) {
    t.Write("destino/velho.xml", "velho");
    MontaZip(arquivo, {{"a.xml", "a"}, {"sub/b.xml", "b"}, {"c.xml", "c"}});
    const Arv antes = Arvore(destino);
    // The first answers say "go on": the stop comes while the files are being moved into place.
    for (int respostas : {0, 2, 4, 5}) {
        SCOPED_TRACE(respostas);
        int perguntas = 0;
        // The counter is captured by reference and belongs to this turn of the loop, so it must
        // outlive the archive object that calls the lambda.
        ZipArchive zip({}, [&] { return ++perguntas > respostas; });
        ASSERT_EQ(1, zip.OpenZip(arquivo.string()));
        EXPECT_EQ(kUnzipInterrompido, zip.Unzip(destino));
        EXPECT_EQ("Descompactação de " + arquivo.string() + " interrompida por um pedido de parada", zip.LastErrorText());
        EXPECT_EQ(antes, Arvore(destino)) << "no work folder, nothing moved";
    }
}

TEST_F(Zip, AnExtractionThatWouldFillTheDiskOrPassTheCallersLimitIsNotStarted) {
    MontaZip(arquivo, {{"a.xml", std::string(1000, 'a')}, {"b.xml", std::string(1000, 'b')}});
    ZipArchive zip;
    ASSERT_EQ(1, zip.OpenZip(arquivo.string()));
    // The two entries expand to 2000 bytes, one more than the caller allows, so the extraction is
    // put off before anything is written.
    EXPECT_EQ(kUnzipAdiado, zip.Unzip(destino, 1999));
    EXPECT_NE(std::string::npos, zip.LastErrorText().find("fica para o próximo ciclo")) << zip.LastErrorText();
    EXPECT_FALSE(fs::exists(destino));
    // The same open archive can be tried again after being put off, and a limit equal to the size
    // is enough.
    EXPECT_EQ(2, zip.Unzip(destino, 2000));
    EXPECT_EQ(2000u, zip.BytesExtraidos());

    // A file system that would keep less than the reserve free.
    fs::remove_all(destino);
    LimitesZip limites;
    // No real disk can keep this much free. Being half the maximum, it still leaves room to add
    // the archive's size without wrapping around.
    limites.reservaLivre = std::numeric_limits<std::uint64_t>::max() / 2;
    // Lack of space is reported as a failure, not as a postponement like the caller's limit above.
    EXPECT_EQ(-1, ExtraiArquivo(limites));
    EXPECT_NE(std::string::npos, erro.find("espaço livre insuficiente na pasta de destino")) << erro;
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(Zip, OnlyTheWorkFoldersOfAKilledExtractionAreRemoved) {
    MontaZip(arquivo, {{"a.xml", std::string(100'000, 'a')}, {"sub/b.xml", "b"}, {"c.xml", "c"}});
    // Two killed runs leave two work folders, which shows that cleaning up is not limited to the
    // latest one.
    MataExtracao(arquivo, destino);
    MataExtracao(arquivo, destino);
    // What is not the task's: folders of a work folder's name that a user made, that an archive
    // brought, or that are links; and one with another name.
    t.Write("destino/.lumbra-zip-Us3r01/guardado.xml", "do usuário");
    t.Write("destino/.lumbra-zipado/guardado.xml", "do usuário");
    t.Write("destino/nota.xml", "nota");
    t.Write("fora/alvo.xml", "alvo");
    fs::create_directory_symlink(t.path() / "fora", destino + ".lumbra-zip-link00");
    const fs::path trazido = t.path() / "trazido.zip";
    // These entries use names that look like work folders, at the top and below "sub". They are
    // extracted with a " (1)", as the expected tree shows, and so do not match the pattern that
    // cleaning looks for.
    MontaZip(trazido, {{".lumbra-zip-Ab12Cd/x.xml", "do arquivo"}, {"sub/.lumbra-zip-Ef34Gh/y.xml", "do arquivo"}});
    {
        ZipArchive zip;
        ASSERT_EQ(1, zip.OpenZip(trazido.string()));
        ASSERT_EQ(2, zip.Unzip(destino)) << zip.LastErrorText();
    }
    // A work folder made just before the kill, before its mark: empty, it goes too.
    fs::create_directory(destino + ".lumbra-zip-Vz0000");
    std::vector<std::string> deixadas;
    for (const auto& item : fs::directory_iterator(destino)) {
        const std::string nome = item.path().filename().string();
        // ".lumbra-zip-" has 12 characters and the suffix 6, which makes 18; the extracted folders
        // with " (1)" have 22 and fall out. The user's folder and the link have the right length
        // and must be left out by name.
        if (nome.size() == 18 && nome.starts_with(".lumbra-zip-") && nome != ".lumbra-zip-Us3r01" && nome != ".lumbra-zip-link00")
            deixadas.push_back(nome);
    }
    // The order of a directory listing is unspecified, so both lists are sorted before being
    // compared.
    std::sort(deixadas.begin(), deixadas.end());
    ASSERT_EQ(3u, deixadas.size()) << "two killed extractions and the empty one";

    std::vector<std::string> removidas = ZipArchive::RemoveRestos(destino);
    std::sort(removidas.begin(), removidas.end());
    EXPECT_EQ(deixadas, removidas);
    EXPECT_EQ((Arv{{".lumbra-zip-Us3r01", "<pasta>"},
                   {".lumbra-zip-Us3r01/guardado.xml", "do usuário"},
                   {".lumbra-zipado", "<pasta>"},
                   {".lumbra-zipado/guardado.xml", "do usuário"},
                   {".lumbra-zip-link00", "-> " + (t.path() / "fora").string()},
                   {".lumbra-zip-Ab12Cd (1)", "<pasta>"},
                   {".lumbra-zip-Ab12Cd (1)/x.xml", "do arquivo"},
                   {"sub", "<pasta>"},
                   {"sub/.lumbra-zip-Ef34Gh (1)", "<pasta>"},
                   {"sub/.lumbra-zip-Ef34Gh (1)/y.xml", "do arquivo"},
                   {"nota.xml", "nota"}}),
              Arvore(destino));
    // Nothing under "sub" qualifies, since the archive's folder there was renamed on extraction.
    EXPECT_TRUE(ZipArchive::RemoveRestos(destino + "sub").empty());
    // Removing leftovers must not follow the planted link and empty the folder behind it.
    EXPECT_EQ("alvo", TempDir::Read(t.path() / "fora" / "alvo.xml"));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ZipArchive::RemoveRestos((t.path() / "nenhuma").string()).empty());
}

TEST(ZipNomes, RawNamesAreUtf8OrCodePage850WithoutDirectionControls) {
    EXPECT_EQ("notação.xml", NomeDaEntrada("nota\x87\xC6o.xml"));
    EXPECT_EQ("notação.xml", NomeDaEntrada("notação.xml"));
    // The same letters in code page 850, where C7 is "Ã" and E5 is "Õ".
    EXPECT_EQ("ÇÃÕÉ", NomeDaEntrada("\x80\xC7\xE5\x90"));
    // U+202E (right-to-left override) would show "fatura\u202Elmx.exe" as "faturaexe.xml".
    EXPECT_EQ("faturalmx.exe", NomeDaEntrada("fatura\xE2\x80\xAElmx.exe"));
    // The removed characters are U+2066 and U+200F; the literal is split so that the "b" is not
    // read as part of the hex escape.
    EXPECT_EQ("ab.xml", NomeDaEntrada("a\xE2\x81\xA6" "b\xE2\x80\x8F.xml"));
    EXPECT_EQ("faturalmx.exe", NomeDaEntrada("fatura\xD8\x9C" "lmx.exe"));  // Arabic letter mark
}

TEST(ZipNomes, EntryNamesAreCheckedAndSplit) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"a", "b", "c.xml"}), ComponentesDaEntrada("a/b\\c.xml"));
    // Empty and "." components are dropped, so doubled slashes make no difference.
    EXPECT_EQ((V{"a", "c.xml"}), ComponentesDaEntrada("./a//./c.xml"));
    EXPECT_EQ((V{"..a", "b..", "c"}), ComponentesDaEntrada("..a/b../c/")) << "dots inside names are names";
    EXPECT_EQ((V{"ação é.xml"}), ComponentesDaEntrada("ação é.xml"));
    // Nothing is left of such a name, and the result is an empty list, not an exception.
    EXPECT_EQ(V{}, ComponentesDaEntrada("./"));
    for (const std::string& ruim : {std::string("a\xff.xml"), std::string("\xC0\xAF.xml"),  // overlong "/"
                                    std::string("\xED\xA0\x80.xml"),                       // surrogate
                                    std::string("a\xC3"), std::string("a\xC2\x85.xml"),     // cut short; NEL
                                    std::string("a\0b", 3), std::string("x\n.xml")}) {
        // The explicit length 3 in the list above keeps the embedded NUL, which would otherwise
        // end the name after "a".
        SCOPED_TRACE(ruim);
        EXPECT_THROW(ComponentesDaEntrada(ruim), Error);
    }
}

TEST(ZipNomes, ATakenNameGetsItsNumberBeforeTheExtension) {
    EXPECT_EQ("nota (1).xml", NomeNumerado("nota.xml", 1));
    // Only the last extension is moved behind the number, so ".tar" stays with the stem.
    EXPECT_EQ("arquivo.tar (2).gz", NomeNumerado("arquivo.tar.gz", 2));
    EXPECT_EQ("LEIAME (3)", NomeNumerado("LEIAME", 3));
    // A dot at the very start does not begin an extension, so the number goes at the end.
    EXPECT_EQ(".config (1)", NomeNumerado(".config", 1));
    // A final dot counts as an extension with nothing after it and stays last.
    EXPECT_EQ("x (1).", NomeNumerado("x.", 1));
}

}  // namespace
}  // namespace lumbra::test
