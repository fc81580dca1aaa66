// The processed list: case-insensitive look-up, load and save.

#include "service/ProcessedList.h"
#include "common/DobraCaixa.h"
#include "common/TextCodec.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra::test {
namespace {

TEST(ProcessedList, LooksUpEntriesWithoutRegardToCase) {
    ProcessedList list;
    list.Add("C:\\CONTABILIDADE\\A.XML|25032017140509");
    list.Add("/dados/AÇÃO/Nota Fiscal.xml|01012020000000");
    struct Caso {
        const char* entry;
        bool found;
    };
    for (const Caso& c : {Caso{"c:\\contabilidade\\a.xml|25032017140509", true},
                          Caso{"C:\\CONTABILIDADE\\A.XML|25032017140509", true},
                          Caso{"c:\\contabilidade\\a.xml|25032017140510", false},
                          Caso{"c:\\contabilidade\\a.xm|25032017140509", false},
                          Caso{"/dados/ação/nota fiscal.xml|01012020000000", true},
                          Caso{"/dados/acao/nota fiscal.xml|01012020000000", false},
                          Caso{"", false}}) {
        EXPECT_EQ(c.found, list.Contains(c.entry)) << c.entry;
    }
    EXPECT_EQ("/dados/ação/nota fiscal.xml", DobraCaixa("/dados/AÇÃO/Nota Fiscal.xml"));
}

TEST(ProcessedList, SavesAndLoadsEveryEntryInOrderAndTracksChanges) {
    TempDir dir;
    ProcessedList list;
    EXPECT_FALSE(list.Changed());
    list.Add("/b.xml|1");
    list.Add("/a.xml|2");
    list.Add("/日本/c.xml|3");  // does not fit the 8-bit code page
    list.Add(std::string("/bad\xff name.xml|4"));
    EXPECT_TRUE(list.Changed());
    list.Save(dir.path() / "LMPub.log");
    EXPECT_FALSE(list.Changed());

    ProcessedList back;
    back.Add("/velho|0");
    back.Load(dir.path() / "LMPub.log");
    EXPECT_EQ(list.Entries(), back.Entries());
    EXPECT_FALSE(back.Changed());
    EXPECT_FALSE(back.Contains("/velho|0"));
    EXPECT_TRUE(back.Contains(std::string("/BAD\xff NAME.XML|4")));
}

TEST(ProcessedList, EightBitFileKeepsItsFormat) {
    TempDir dir;
    ProcessedList list;
    list.Add("c:\\contabilidade\\ação.xml|25032017140509");
    list.Save(dir.path() / "LMPub.log");
    EXPECT_EQ("c:\\contabilidade\\a\xe7\xe3o.xml|25032017140509\r\n", TempDir::Read(dir.path() / "LMPub.log"));
}

// The same look-ups answer alike whether the list holds an entry as read from an 8-bit file, from
// a UTF-8 file, or as added in memory.
TEST(ProcessedList, ComparesWithoutCaseTheSameWayInEveryForm) {
    const std::vector<std::string> guardadas = {
        "C:\\CONTABILIDADE\\A.XML|25032017140509",
        "/dados/AÇÃO/NOTA FISCAL ÚNICA.XML|01012020000000",
        "/dados/ÉPOCA/Ñandú Ônibus.xml|1",
        "/dados/ação.xml|2",
        "/dados/Œuvre Ÿ.xml|3",
        "/dados/a×b.xml|4",
    };
    struct Caso {
        const char* procurada;
        bool achada;
    };
    const Caso casos[] = {
        {"c:\\contabilidade\\a.xml|25032017140509", true},
        {"C:\\CONTABILIDADE\\A.XML|25032017140509", true},
        {"c:\\contabilidade\\a.xml|25032017140510", false},
        {"c:\\contabilidade\\a.xm|25032017140509", false},
        {"/dados/ação/nota fiscal única.xml|01012020000000", true},
        {"/DADOS/aÇãO/Nota Fiscal ÚNICA.xml|01012020000000", true},
        {"/dados/acao/nota fiscal unica.xml|01012020000000", false},
        {"/dados/época/ñandÚ ÔNIBUS.XML|1", true},
        {"/DADOS/AÇÃO.XML|2", true},
        {"/dados/acao.xml|2", false},  // the same ASCII letters: told apart by the accents alone
        {"/dados/aÇao.xml|2", false},
        // Only ASCII and Latin-1 capitals fold: Œ, Ÿ and × stay what they are.
        {"/dados/œuvre ÿ.xml|3", false},
        {"/DADOS/Œuvre Ÿ.XML|3", true},
        {"/dados/a÷b.xml|4", false},
        {"", false},
    };
    TempDir dir;
    std::string oitoBits, utf8 = "\xEF\xBB\xBF";
    for (const std::string& e : guardadas) {
        oitoBits += Utf8ToCp1252(e) + "\r\n";
        utf8 += e + "\r\n";
    }
    ProcessedList lida1252, lidaUtf8, lidaUtf8SemMarca, emMemoria;
    lida1252.Load(dir.Write("a.log", oitoBits));
    lidaUtf8.Load(dir.Write("b.log", utf8));
    lidaUtf8SemMarca.Load(dir.Write("c.log", utf8.substr(3)));
    for (const std::string& e : guardadas) emMemoria.Add(e);
    for (const Caso& c : casos) {
        EXPECT_EQ(c.achada, lida1252.Contains(c.procurada)) << "8-bit file: " << c.procurada;
        EXPECT_EQ(c.achada, lidaUtf8.Contains(c.procurada)) << "UTF-8 file: " << c.procurada;
        EXPECT_EQ(c.achada, lidaUtf8SemMarca.Contains(c.procurada)) << "UTF-8 file without a mark: " << c.procurada;
        EXPECT_EQ(c.achada, emMemoria.Contains(c.procurada)) << "added: " << c.procurada;
    }
}

// A folder's entry counts as sent when the list spells it exactly, or in another case while no
// other entry of the folder has that spelling without case: where the file system tells case
// apart, "a.xml" and "A.xml" are two files, yet a list written in capitals by an older program
// still names the files it sent. Alike whether the list holds an entry as read from an 8-bit
// file, from a UTF-8 file, or as added in memory.
TEST(ProcessedList, AnotherCaseOfAnEntryCountsAsItOnlyWhenNoOtherFileOfTheFolderSpellsItSo) {
    struct Caso {
        const char* nome;
        std::vector<std::string> guardadas, listadas;
        std::vector<bool> enviadas;
    };
    const Caso casos[] = {
        {"the other case of a file sent is a file of its own", {"/d/a.xml|1"}, {"/d/a.xml|1", "/d/A.xml|1"}, {true, false}},
        {"a list in capitals names the one file it sent", {"/D/NOTA.XML|1"}, {"/d/nota.xml|1"}, {true}},
        {"but not which of two spellings it sent", {"/D/NOTA.XML|1"}, {"/d/nota.xml|1", "/d/Nota.xml|1"}, {false, false}},
        {"both spellings sent", {"/d/a.xml|1", "/d/A.xml|1"}, {"/d/A.xml|1", "/d/a.xml|1"}, {true, true}},
        {"accented capitals", {"/d/ação.xml|1"}, {"/d/AÇÃO.xml|1", "/d/ação.xml|1", "/d/Ação.xml|2"}, {false, true, false}},
        {"accented capitals alone", {"/d/AÇÃO.XML|1"}, {"/d/ação.xml|1"}, {true}},
        {"spellings that differ beyond the case", {"/d/ação.xml|1"}, {"/d/acao.xml|1", "/d/AÇÃO.xml|1"}, {false, true}},
    };
    for (const Caso& c : casos) {
        TempDir dir;
        std::string oitoBits, utf8 = "\xEF\xBB\xBF";
        for (const std::string& e : c.guardadas) {
            oitoBits += Utf8ToCp1252(e) + "\r\n";
            utf8 += e + "\r\n";
        }
        ProcessedList lida1252, lidaUtf8, emMemoria;
        lida1252.Load(dir.Write("a.log", oitoBits));
        lidaUtf8.Load(dir.Write("b.log", utf8));
        for (const std::string& e : c.guardadas) emMemoria.Add(e);
        const std::vector<std::string_view> listadas(c.listadas.begin(), c.listadas.end());
        EXPECT_EQ(c.enviadas, lida1252.ContainsEach(listadas)) << "8-bit file: " << c.nome;
        EXPECT_EQ(c.enviadas, lidaUtf8.ContainsEach(listadas)) << "UTF-8 file: " << c.nome;
        EXPECT_EQ(c.enviadas, emMemoria.ContainsEach(listadas)) << "added: " << c.nome;
    }
}

// Long entries are hashed eight bytes at a time where they are plain ASCII: an accented letter at
// any place of an entry must give the 8-bit line and its UTF-8 look-up the same key.
TEST(ProcessedList, FindsEntriesWhereverTheirAccentsFall) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> casos;  // stored, looked up
    for (std::size_t at = 0; at < 24; ++at) {
        const std::string n(at, 'n'), N(at, 'N'), x(23 - at, 'x'), X(23 - at, 'X');
        casos.push_back({"/p/" + n + "ç" + x + "ÃO|" + std::to_string(at), "/P/" + N + "Ç" + X + "ão|" + std::to_string(at)});
        casos.push_back({n + "é", N + "É"});
    }
    std::string bytes;
    for (std::size_t i = 0; i < casos.size(); ++i)
        bytes += Utf8ToCp1252(casos[i].first) + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r" : "\r\n");
    ProcessedList list;
    list.Load(dir.Write("LMPub.log", bytes));
    EXPECT_EQ(casos.size(), list.Count());
    for (const auto& [guardada, procurada] : casos) EXPECT_TRUE(list.Contains(procurada)) << guardada;
    EXPECT_FALSE(list.Contains("/p/çxxxxxxxxxxxxxxxxxxxxxxxÃO|1"));
}

// The list goes back to its file as it was read when nothing was added, whatever its line ends;
// added entries follow the file's own bytes, in its encoding while they fit it.
TEST(ProcessedList, WritesTheFileBackAsItStandsAndAppendsWhatWasAdded) {
    struct Caso {
        const char* nome;
        std::string lido;
        std::vector<std::string> novas;
        std::string gravado;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Caso casos[] = {
        {"as the service writes it", "/a/a\xE7\xE3o.xml|1\r\n/b.xml|2\r\n", {}, "/a/a\xE7\xE3o.xml|1\r\n/b.xml|2\r\n"},
        {"LF, empty lines, no last end", "/a.xml|1\n\n/b.xml|2", {}, "/a.xml|1\n\n/b.xml|2"},
        {"UTF-8", bom + "/日本.xml|1\r\n", {}, bom + "/日本.xml|1\r\n"},
        {"UTF-8 without a mark, as editors save it", "/ação.xml|1\r\n", {}, "/ação.xml|1\r\n"},
        {"UTF-8 without a mark plus anything", "/ação.xml|1\r\n", {"/b.xml|2"}, bom + "/ação.xml|1\r\n/b.xml|2\r\n"},
        {"ASCII plus what would read back as UTF-8", "/a.xml|1\r\n", {"/Ã©.xml|2"}, bom + "/a.xml|1\r\n/Ã©.xml|2\r\n"},
        {"8-bit plus what fits", "/a.xml|1\r\n", {"/ação.xml|2"}, "/a.xml|1\r\n/a\xE7\xE3o.xml|2\r\n"},
        {"a last line without its end", "/a.xml|1", {"/b.xml|2"}, "/a.xml|1\r\n/b.xml|2\r\n"},
        {"8-bit plus what does not fit", "/a\xE7\xE3o.xml|1\n", {"/日本.xml|2"}, bom + "/ação.xml|1\n/日本.xml|2\r\n"},
        {"UTF-8 plus anything", bom + "/b.xml|1\r\n", {"/ação.xml|2"}, bom + "/b.xml|1\r\n/ação.xml|2\r\n"},
        {"UTF-16, read and written as UTF-8", std::string("\xFF\xFE/\0a\0|\0" "1\0\r\0\n\0", 14), {}, bom + "/a|1\r\n"},
        {"empty, with one that looks like a byte-order mark", "", {"\xC3\xAF\xC2\xBB\xC2\xBF.xml|1"}, bom + "ï»¿.xml|1\r\n"},
        {"CR alone beside LF and CR LF", "/a\xC7.xml|1\r/b.xml|2\n/c.xml|3\r\n\r", {}, "/a\xC7.xml|1\r/b.xml|2\n/c.xml|3\r\n\r"},
    };
    for (const Caso& c : casos) {
        TempDir dir;
        const auto file = dir.Write("LMPub.log", c.lido);
        ProcessedList list;
        list.Load(file);
        // The list keeps the file's bytes, yet its entries are the lines every other text file of
        // the programs gives through the codec.
        EXPECT_EQ(DecodeText(c.lido).lines, list.Entries()) << c.nome;
        EXPECT_EQ(DecodeText(c.lido).lines.size(), list.Count()) << c.nome;
        for (const std::string& e : c.novas) list.Add(e);
        list.Save(file);
        EXPECT_EQ(c.gravado, TempDir::Read(file)) << c.nome;

        ProcessedList relida;
        relida.Load(file);
        EXPECT_EQ(list.Entries(), relida.Entries()) << c.nome;
        list.Save(file);
        EXPECT_EQ(c.gravado, TempDir::Read(file)) << c.nome << ": saved twice";
    }
}

// Past the first table's size, and with entries added after a load: every entry is still found.
TEST(ProcessedList, GrowsWithItsEntries) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "/lidas/" + std::to_string(i) + ".xml|1\r\n";
    ProcessedList list;
    list.Load(dir.Write("LMPub.log", bytes));
    for (int i = 0; i < 3000; ++i) list.Add("/NOVAS/" + std::to_string(i) + ".XML|1");
    EXPECT_EQ(6000u, list.Count());
    std::vector<std::string> procuradas;
    std::vector<bool> esperadas;
    for (int i = 0; i < 3000; ++i) {
        for (const std::string& e : {"/LIDAS/" + std::to_string(i) + ".XML|1", "/novas/" + std::to_string(i) + ".xml|1"}) {
            procuradas.push_back(e);
            esperadas.push_back(true);
        }
        procuradas.push_back("/lidas/" + std::to_string(i) + ".xml|2");
        esperadas.push_back(false);
    }
    std::vector<bool> uma;
    for (const std::string& e : procuradas) uma.push_back(list.Contains(e));
    EXPECT_EQ(esperadas, uma);
    EXPECT_EQ(esperadas, list.ContainsEach(std::vector<std::string_view>(procuradas.begin(), procuradas.end())))
        << "many at once answer as one at a time";
}

}  // namespace
}  // namespace lumbra::test
