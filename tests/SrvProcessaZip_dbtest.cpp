// The ZIP extraction task against real folders, with its events stored on the private MariaDB.

#include "common/ZipArchive.h"
#include "service/SrvProcessaZip.h"
#include "service/TarefasCaptura.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"
#include "support/ZipFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::map<std::string, std::string>>;
using Arv = std::map<std::string, std::string>;

// Ordering by id gives the rows a fixed sequence, which the tests rely on when they index events
// by position.
Rows Eventos() { return AdminSelect("select stacao,dsacao,dsdetalhe from monitor.mntr_log_dokrel order by id"); }

// Shared ground for the extraction tests. A test lays out archives under "area/", starts a service
// with configuration records through Servico, calls ProcessaZip on its context, and then compares
// folders, log, event rows and the processed list. Events are counted exactly, so the data is
// reset before each test.
class Unzip : public ::testing::Test {
protected:
    ServiceFixture f;
    // Declared after the fixture, so it is destroyed before it.
    std::unique_ptr<TLMSvc> svc;
    void SetUp() override { ResetServerData(); }

    // Calling it again builds the new service before the assignment destroys the old one; a test
    // that imitates a restart must therefore reset svc first. With the default empty task set,
    // tests call ProcessaZip themselves.
    void Servico(const std::vector<std::string>& records, TLMSvc::Tarefas tarefas = {}) {
        svc = f.Iniciado(records, std::move(tarefas));
    }
    // A folder under the test's area, as the service keeps folders: ending in a separator or not.
    std::string Pasta(const std::string& sub, bool barra = true) const {
        return f.dir.folder() + "area/" + sub + (barra ? "/" : "");
    }
    static std::string Registro(const std::string& origem, const std::string& destino, const std::string& apaga) {
        // Split at the bars, the leading one makes element 0 empty: 1 is "unzip", 2 the source, 3
        // the destination and 4 the delete flag.
        return "|unzip|\"" + origem + "\"|\"" + destino + "\"|" + apaga + "|";
    }
    fs::path Zip(const std::string& relativo, const std::vector<ItemZip>& itens) const {
        fs::path arquivo = f.dir.path() / "area" / relativo;
        MontaZip(arquivo, itens);
        return arquivo;
    }
    bool Registrado(const fs::path& arquivo) const {
        // An entry starts with the archive's path and a bar. Including the bar in the prefix keeps
        // "a.zip" from matching an entry for a longer name such as "a.zip.old". What follows the
        // bar is not looked at, so this cannot tell two versions of one archive apart.
        for (const std::string& e : svc->pArqProcessados.Entries())
            if (e.rfind(arquivo.string() + "|", 0) == 0) return true;
        return false;
    }
    // Joins status and action into one string, for example "9 sucesso unzip " plus the
    // destination, so a test can compare the whole sequence of events at once.
    std::vector<std::string> Acoes() const {
        std::vector<std::string> acoes;
        for (auto& e : Eventos()) acoes.push_back(e["stacao"] + " " + e["dsacao"]);
        return acoes;
    }
};

TEST_F(Unzip, ArchivesOfTheWholeSourceTreeGoIntoOneFolderOnce) {
    auto a = Zip("entrada/a.zip", {{"nota1.xml", "1"}});
    // Covers three things at once: an archive in a sub-folder of the source, an extension in
    // capitals, and an entry that has a folder of its own.
    auto b = Zip("entrada/sub/b.ZIP", {{"2017/nota2.xml", "2"}, {"nota3.xml", "3"}});
    f.dir.Write("area/entrada/leia.txt", "não é zip");
    const std::string d = Pasta("contabilidade");
    Servico({Registro(Pasta("entrada", false), d, "N")});

    ProcessaZip(svc->Contexto());
    // Arvore shows a folder as "<pasta>". The entry's own folder "2017" is kept, whereas "sub",
    // where the archive lay, does not appear.
    const Arv extraidos{{"2017", "<pasta>"}, {"2017/nota2.xml", "2"}, {"nota1.xml", "1"}, {"nota3.xml", "3"}};
    EXPECT_EQ(extraidos, Arvore(d)) << "the destination does not mirror the source's sub-folders";
    EXPECT_TRUE(Registrado(a));
    EXPECT_TRUE(Registrado(b));
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Arquivo " + a.string() + " continha 1 arquivos que foram descompactados em " + d,
                                        "Arquivo " + b.string() + " continha 2 arquivos que foram descompactados em " + d,
                                        "Keep Alive enviado com sucesso", "2 arquivos descompactados"}));
    auto eventos = Eventos();
    // Success is reported once per record, not per archive: two archives were extracted here and
    // one row is expected.
    ASSERT_EQ(1u, eventos.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"stacao", "9"}, {"dsacao", "sucesso unzip " + d}, {"dsdetalhe", ""}}),
              eventos[0]);
    EXPECT_TRUE(fs::exists(a) && fs::exists(b));

    // The second cycle finds both archives recorded, so it must add no log line, no event and no
    // file.
    const std::size_t linhas = f.Log().size();
    ProcessaZip(svc->Contexto());
    EXPECT_EQ(extraidos, Arvore(d)) << "recorded archives are not extracted again";
    EXPECT_EQ(1u, Eventos().size());
    EXPECT_EQ(linhas, f.Log().size());
}

TEST_F(Unzip, TheArchiveIsDeletedOnlyWhenTheRecordSaysS) {
    struct Caso {
        std::string nome, apaga;
        bool apagado;
    };
    // Folder names differ by more than case: the processed list compares without case.
    const std::vector<Caso> casos = {{"minusculo", "s", true}, {"maiusculo", "S", true}, {"n", "n", false},
                                     {"vazio", "", false},     {"x", "x", false},         {"falha", "S", false}};
    std::vector<std::string> records;
    for (const Caso& c : casos) {
        Zip(c.nome + "/a.zip", {{"a.xml", "a"}});
        // Source with its separator, destination without: the same as the other way round.
        records.push_back(Registro(Pasta(c.nome), Pasta(c.nome + "-saida", false), c.apaga));
    }
    // The key is the full path in the form the service builds it, so it has to match the source
    // folder with its separator plus the file name.
    f.apagarFalha.insert(Pasta("falha") + "a.zip");
    Servico(records);
    ProcessaZip(svc->Contexto());

    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::path arquivo = Pasta(c.nome) + "a.zip";
        EXPECT_EQ(!c.apagado, fs::exists(arquivo));
        EXPECT_TRUE(Registrado(arquivo)) << "extracted, so recorded, whether deleted or not";
        EXPECT_EQ("a", TempDir::Read(Pasta(c.nome + "-saida") + "a.xml"));
    }
    auto log = f.Log();
    // Two, although three records ask for deletion: the failed one must not be logged as deleted.
    EXPECT_EQ(2, std::count(log.begin(), log.end(), "Arquivo ZIP apagado com sucesso"));
    // The record gave the destination without a separator, yet the log line shows it with one.
    EXPECT_TRUE(ContemEmOrdem(log, {"Arquivo " + Pasta("minusculo") + "a.zip continha 1 arquivos que foram descompactados em " +
                                        Pasta("minusculo-saida"),
                                    "Arquivo ZIP apagado com sucesso", "Keep Alive enviado com sucesso"}));
    // One event for each of the six records; the failed deletion does not add a second one.
    EXPECT_EQ(6u, Eventos().size());
}

TEST_F(Unzip, AnArchiveThatFailsIsAnErrorOfItsOwnAndTheArchivesAfterItRun) {
    // In "ruim", a_danificado.zip (its second half cut off) comes before b_bom.zip and
    // c_cripto.zip (an encrypted entry) before d_bom.zip; texto.zip is no archive; crc.zip opens
    // but its second entry is spoiled.
    auto bom = Zip("modelo.zip", {{"x.xml", std::string(5000, 'x')}, {"y.xml", std::string(5000, 'y')}});
    std::string bytes = TempDir::Read(bom);
    f.dir.Write("area/ruim/a_danificado.zip", bytes.substr(0, bytes.size() / 2));
    auto b = Zip("ruim/b_bom.zip", {{"b.xml", "b"}});
    auto cripto = Zip("ruim/c_cripto.zip", {{"c.xml", "c", ItemZip::Criptografado}});
    auto d = Zip("ruim/d_bom.zip", {{"d.xml", "d"}});
    f.dir.Write("area/texto/texto.zip", "isto não é um arquivo zip");
    // The second entry is stored without compression so that its text can be found in the
    // archive's bytes. Changing one letter then makes the content disagree with its checksum while
    // the archive still opens.
    auto crc = Zip("crc/crc.zip", {{"primeira.xml", "1"}, {"segunda.xml", "SEGUNDA-ENTRADA", ItemZip::Armazenado}});
    bytes = TempDir::Read(crc);
    bytes[bytes.find("SEGUNDA-ENTRADA")] = 'X';
    f.dir.Write("area/crc/crc.zip", bytes);
    auto c = Zip("boa/c.zip", {{"c.xml", "c"}});
    // A file that was there before shows that a failed archive leaves the destination as it was:
    // the readable "primeira.xml" must not be left behind either.
    f.dir.Write("area/saida-crc/velho.xml", "velho");

    // The four records all ask for deletion, so a failed archive that is still there was kept
    // because it failed.
    Servico({Registro(Pasta("ruim"), Pasta("saida-ruim"), "S"), Registro(Pasta("texto"), Pasta("saida-texto"), "S"),
             Registro(Pasta("crc"), Pasta("saida-crc"), "S"), Registro(Pasta("boa"), Pasta("saida-boa"), "S")});
    const std::string erroDanificado = "Não foi possível abrir o arquivo ZIP " + Pasta("ruim") + "a_danificado.zip: ";
    const std::string erroCripto = "Erro ao descompactar " + Pasta("ruim") + "c_cripto.zip: entrada \"c.xml\" criptografada";
    const std::string erroTexto = "Não foi possível abrir o arquivo ZIP " + Pasta("texto") + "texto.zip: não é um arquivo ZIP";
    const std::string erroCrc = "Erro ao descompactar " + Pasta("crc") + "crc.zip: entrada \"segunda.xml\" danificada";

    // The same failures are told once a day: the second cycle is silent, the third runs a day later.
    const auto hoje = std::chrono::system_clock::now();
    // Cycle 1 extracts the good archives and reports four failures, cycle 2 meets the same
    // failures and says nothing, and cycle 3 reports them again because its clock is 24 hours
    // ahead. The time is read once before the loop, so the first two cycles cannot fall on
    // different days.
    for (int ciclo = 1; ciclo <= 3; ++ciclo) {
        SCOPED_TRACE(ciclo);
        svc->ambiente().agora = [&, ciclo] { return ciclo < 3 ? hoje : hoje + std::chrono::hours(24); };
        const std::size_t linhas = f.Log().size();
        ProcessaZip(svc->Contexto());
        for (const fs::path& p : {fs::path(Pasta("ruim") + "a_danificado.zip"), cripto, fs::path(Pasta("texto") + "texto.zip"), crc}) {
            EXPECT_TRUE(fs::exists(p)) << p;
            // Failed archives stay out of the processed list, which is why later cycles try them
            // again.
            EXPECT_FALSE(Registrado(p)) << p;
        }
        EXPECT_EQ((Arv{{"b.xml", "b"}, {"d.xml", "d"}}), Arvore(Pasta("saida-ruim"))) << "the good archives do not wait";
        EXPECT_FALSE(fs::exists(b) || fs::exists(d));
        EXPECT_EQ((Arv{{"velho.xml", "velho"}}), Arvore(Pasta("saida-crc")));
        EXPECT_FALSE(fs::exists(c));
        EXPECT_EQ("c", TempDir::Read(Pasta("saida-boa") + "c.xml"));
        auto log = f.Log();
        // Counts only lines added since this cycle began; the total from cycle 1 would otherwise
        // be found again later.
        const auto contagens = std::count_if(log.begin() + static_cast<std::ptrdiff_t>(linhas), log.end(),
                                             [](const std::string& l) { return l.ends_with(" arquivos descompactados"); });
        EXPECT_EQ(ciclo == 1 ? 1 : 0, contagens) << "a cycle that extracted nothing counts nothing";
        if (ciclo == 1) {
            EXPECT_EQ("3 arquivos descompactados", log.back());
        }
        if (ciclo == 2) {
            EXPECT_EQ(linhas, log.size()) << "nothing new to tell";
            // Four failures plus one success each for "ruim" and "boa".
            EXPECT_EQ(6u, Eventos().size());
        }
    }
    EXPECT_EQ(3u, svc->pArqProcessados.Count());

    // Within a record the failures come first and its single success last, as "ruim" shows. Cycle
    // 1 gives the first six rows, cycle 2 none and cycle 3 the last four, 10 in all.
    std::vector<std::string> esperadas = {
        "E erro unzip " + Pasta("saida-ruim"), "E erro unzip " + Pasta("saida-ruim"), "9 sucesso unzip " + Pasta("saida-ruim"),
        "E erro unzip " + Pasta("saida-texto"), "E erro unzip " + Pasta("saida-crc"), "9 sucesso unzip " + Pasta("saida-boa"),
        "E erro unzip " + Pasta("saida-ruim"), "E erro unzip " + Pasta("saida-ruim"),
        "E erro unzip " + Pasta("saida-texto"), "E erro unzip " + Pasta("saida-crc")};
    EXPECT_EQ(esperadas, Acoes());
    auto eventos = Eventos();
    ASSERT_EQ(esperadas.size(), eventos.size());
    // Rows 0 and 6 are where cycles 1 and 3 begin. The damaged archive's message is compared by
    // its start because more detail follows the colon; the encrypted one is compared whole.
    for (std::size_t inicio : {0u, 6u}) {
        EXPECT_EQ(0u, eventos[inicio]["dsdetalhe"].find(erroDanificado)) << eventos[inicio]["dsdetalhe"];
        EXPECT_EQ(erroCripto, eventos[inicio + 1]["dsdetalhe"]);
    }
    EXPECT_EQ(erroTexto, eventos[3]["dsdetalhe"]);
    EXPECT_EQ(0u, eventos[4]["dsdetalhe"].find(erroCrc)) << eventos[4]["dsdetalhe"];

    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"ProcessaZip: " + eventos[0]["dsdetalhe"], "Arquivo " + b.string() +
                                            " continha 1 arquivos que foram descompactados em " + Pasta("saida-ruim"),
                                        "ProcessaZip: " + erroCripto, "Arquivo " + d.string() +
                                            " continha 1 arquivos que foram descompactados em " + Pasta("saida-ruim"),
                                        erroTexto, "Keep Alive enviado com sucesso", "ProcessaZip: " + erroTexto,
                                        "ProcessaZip: " + eventos[4]["dsdetalhe"], "Arquivo ZIP apagado com sucesso",
                                        "3 arquivos descompactados"}));
    EXPECT_EQ(4, Conta(f.Log(), "ProcessaZip: ")) << "today's log tells each failure once";
}

TEST_F(Unzip, ACycleWritesUpToItsLimitAndLeavesTheRestForTheNext) {
    // Three archives that expand to 40 KB each, with room for two per cycle.
    const std::string quarenta(40'000, 'z');
    auto a = Zip("entrada/a.zip", {{"a.xml", quarenta}});
    auto b = Zip("entrada/b.zip", {{"b.xml", quarenta}});
    auto c = Zip("entrada/c.zip", {{"c.xml", quarenta}});
    const std::string d = Pasta("saida");
    Servico({Registro(Pasta("entrada"), d, "N")});
    LimitesProcessaZip limites;
    // After two archives 80,000 bytes are written; the third would bring the total to 120,000,
    // above 100,000, so it is put off whole.
    limites.bytesPorCiclo = 100'000;

    ProcessaZip(svc->Contexto(), limites);
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
    EXPECT_TRUE(Registrado(a) && Registrado(b));
    EXPECT_FALSE(Registrado(c));
    EXPECT_FALSE(fs::exists(d + "c.xml"));
    auto log = f.Log();
    EXPECT_TRUE(ContemEmOrdem(log, {"Arquivo " + c.string() + " fica para o próximo ciclo: o limite de bytes descompactados por ciclo foi atingido",
                                    "2 arquivos descompactados"}));
    EXPECT_EQ((std::vector<std::string>{"9 sucesso unzip " + d}), Acoes()) << "waiting is no error";

    // The allowance starts afresh in each cycle. The first two archives are already recorded and
    // use none of it, so the third now fits.
    ProcessaZip(svc->Contexto(), limites);
    EXPECT_TRUE(Registrado(c));
    EXPECT_EQ(quarenta, TempDir::Read(d + "c.xml"));
    EXPECT_EQ("1 arquivos descompactados", f.Log().back());
}

TEST_F(Unzip, AStopRequestEndsTheRunAndTheArchiveWaitsForTheNextStart) {
    auto a = Zip("entrada/a.zip", {{"a.xml", "a"}, {"b.xml", "b"}, {"c.xml", "c"}});
    auto b = Zip("entrada/b.zip", {{"d.xml", "d"}});
    auto outro = Zip("outra/o.zip", {{"o.xml", "o"}});
    const std::string d = Pasta("saida");
    Servico({Registro(Pasta("entrada"), d, "S"), Registro(Pasta("outra"), Pasta("saida-outra"), "S")});
    // The stop arrives while the first archive's entries are being written.
    int perguntas = 0;
    // The first two polls answer no and the third onwards yes, which lands inside the first
    // archive. The lambda refers to a local counter, so it must not be called once the test body
    // has ended.
    svc->ambiente().paradaPedida = [&] { return ++perguntas > 2; };
    ProcessaZip(svc->Contexto());

    EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(outro));
    // An interrupted archive is not recorded, so the next run takes it from its beginning instead
    // of resuming it.
    EXPECT_TRUE(svc->pArqProcessados.Empty());
    EXPECT_FALSE(fs::exists(Pasta("saida-outra"))) << "no record is taken up after the stop";
    EXPECT_FALSE(fs::exists(d)) << "the work folder is gone, and the destination made for it";
    EXPECT_TRUE(Acoes().empty()) << "a stop is no error";
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Descompactação de " + a.string() + " interrompida por um pedido de parada",
                                        "ProcessaZip: interrompido por um pedido de parada; o restante fica para o próximo início"}));

    // An empty callback means no stop is requested. The same service then handles the three
    // archives, with no duplicate names from the interrupted attempt.
    svc->ambiente().paradaPedida = {};
    ProcessaZip(svc->Contexto());
    EXPECT_EQ((Arv{{"a.xml", "a"}, {"b.xml", "b"}, {"c.xml", "c"}, {"d.xml", "d"}}), Arvore(d));
    EXPECT_EQ(3u, svc->pArqProcessados.Count());
}

// A kill after an archive was extracted costs at most the archive in flight: the one already done
// is in the journal, and the next start does not extract it again.
TEST_F(Unzip, AnArchiveExtractedBeforeAKillIsNotExtractedAgainAtTheNextStart) {
    Zip("entrada/a.zip", {{"a.xml", "a"}});
    Zip("entrada/b.zip", {{"b.xml", "b"}});
    const std::string d = Pasta("saida");
    Servico({Registro(Pasta("entrada"), d, "N")});
    // The kill comes once the first archive is in place.
    svc->ambiente().paradaPedida = [&] { return fs::exists(d + "a.xml"); };
    ProcessaZip(svc->Contexto());
    ASSERT_EQ((Arv{{"a.xml", "a"}}), Arvore(d));
    svc.reset();  // no stop: LMPub.log is never saved

    Servico({Registro(Pasta("entrada"), d, "N")});
    // The new service must go through its start before the cycle, since that is where it picks up
    // what the previous one left on disk.
    svc->ServiceStart();
    ProcessaZip(svc->Contexto());
    // A repeated extraction would show up as "a (1).xml", because an existing file is not
    // replaced.
    EXPECT_EQ((Arv{{"a.xml", "a"}, {"b.xml", "b"}}), Arvore(d));
}

TEST_F(Unzip, LeftoversOfAKilledRunAreRemovedAtTheNextRun) {
    // What a kill leaves: a work folder in a destination, and the temporaries of the processed
    // list and of the journal of sent files (written whole on its first line).
    const fs::path morto = f.dir.path() / "morto.zip";
    MontaZip(morto, {{"m1.xml", std::string(1'000'000, 'x')}, {"m2.xml", "y"}});
    // The archive lies outside the source folder, so the later run does not extract it; it serves
    // only to leave an unfinished work folder in the destination.
    MataExtracao(morto, Pasta("saida"));
    std::string trabalho;
    // Read while the work folder is the one item there. Once "nota.xml" is written the loop could
    // end on that name instead.
    for (const auto& item : fs::directory_iterator(Pasta("saida"))) trabalho = item.path().filename().string();
    ASSERT_EQ(0u, trabalho.rfind(".lumbra-zip-", 0)) << trabalho;
    f.dir.Write("area/saida/nota.xml", "nota");
    f.dir.Write(".LMPub.log.aB3xY9", "C:\\metade|");
    f.dir.Write(".LMPub.jnl.Zz9Yy8", "\xEF\xBB\xBF");
    f.dir.Write(".LMPub.log.guardado", "outro arquivo");
    Zip("entrada/a.zip", {{"a.xml", "a"}});
    Servico({Registro(Pasta("entrada"), Pasta("saida"), "N")});
    // Cleaning happens in two places: the start removes the temporaries of the list and the
    // journal, and the extraction run below removes the work folder from the destination.
    svc->ServiceStart();
    EXPECT_FALSE(fs::exists(f.dir.path() / ".LMPub.log.aB3xY9"));
    EXPECT_FALSE(fs::exists(f.dir.path() / ".LMPub.jnl.Zz9Yy8"));
    EXPECT_TRUE(fs::exists(f.dir.path() / ".LMPub.log.guardado")) << "only the writers' own temporaries";
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Arquivos temporários de LMPub.log deixados por uma gravação interrompida removidos: 1",
                                        "Arquivos temporários de LMPub.jnl deixados por uma gravação interrompida removidos: 1"}));

    ProcessaZip(svc->Contexto());
    // The ordinary file in the destination survives, and the leftover folder, which would be
    // listed here, is gone.
    EXPECT_EQ((Arv{{"a.xml", "a"}, {"nota.xml", "nota"}}), Arvore(Pasta("saida")));
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Pasta temporária deixada por uma descompactação interrompida removida: " + Pasta("saida") +
                                        trabalho}));
}

TEST_F(Unzip, NothingExtractedReplacesAFileAndARewrittenArchiveIsExtractedAgain) {
    auto x = Zip("entrada/x.zip", {{"nota.xml", "de x"}});
    Zip("entrada/y.zip", {{"nota.xml", "de y"}});
    const std::string d = Pasta("saida");
    Servico({Registro(Pasta("entrada"), d, "N")});
    ProcessaZip(svc->Contexto());
    // The archives run in name order, so "x.zip" takes the plain name and the file from "y.zip"
    // gets the first free number.
    EXPECT_EQ((Arv{{"nota.xml", "de x"}, {"nota (1).xml", "de y"}}), Arvore(d));

    MontaZip(x, {{"nota.xml", "de x, nova"}});
    // Moving the time two minutes ahead makes it differ from the recorded one even where file
    // times are coarse or the rewrite happens within the same instant.
    fs::last_write_time(x, fs::last_write_time(x) + std::chrono::minutes(2));
    ProcessaZip(svc->Contexto());
    // The new version replaces neither file: "nota.xml" and "nota (1).xml" are taken, so it
    // becomes "nota (2).xml".
    EXPECT_EQ((Arv{{"nota.xml", "de x"}, {"nota (1).xml", "de y"}, {"nota (2).xml", "de x, nova"}}), Arvore(d));
    EXPECT_EQ(3u, svc->pArqProcessados.Count()) << "both versions of x.zip are recorded";
}

TEST_F(Unzip, AnUnsafeArchiveFailsItsRecordAndTouchesNothing) {
    struct Caso {
        std::string nome;
        std::vector<ItemZip> itens;
        std::string motivo;
    };
    std::vector<ItemZip> muitas;
    // Stored, not compressed: a deflate state per entry would make building the archive slow.
    for (std::uint64_t i = 0; i <= kZipMaxEntradas; ++i) muitas.push_back({"n" + std::to_string(i) + ".xml", "", ItemZip::Armazenado});
    const std::string fora = (f.dir.path() / "area" / "fora").string();
    // Apart from "muitas", a good entry precedes the refused one, so a partly extracted archive
    // would be noticed. For "sobe", two steps up from a work folder inside "area/sobe-saida/" lead
    // to "area/", and the entry would land in "area/fora/", which the tree comparison covers.
    const std::vector<Caso> casos = {
        {"sobe", {{"boa.xml", "b"}, {"../../fora/x.xml", "x"}}, "caminho com \"..\""},
        {"barras", {{"boa.xml", "b"}, {"..\\..\\fora\\x.xml", "x"}}, "caminho com \"..\""},
        {"absoluto", {{"boa.xml", "b"}, {fora + "/x.xml", "x"}}, "caminho absoluto"},
        {"unidade", {{"boa.xml", "b"}, {"C:\\fora\\x.xml", "x"}}, "letra de unidade"},
        {"controle", {{"boa.xml", "b"}, {"x\n.xml", "x", ItemZip::NomeBruto}}, "caractere de controle"},
        {"link", {{"boa.xml", "b"}, {"x.xml", fora + "/alvo.xml", ItemZip::Link}}, "link simbólico"},
        {"cripto", {{"boa.xml", "b"}, {"x.xml", "x", ItemZip::Criptografado}}, "criptografada"},
        {"muitas", muitas, "10001 entradas, acima do limite de 10000"},
    };
    // The link entry points at this file, so writing through the link would change its content and
    // show in the comparison.
    f.dir.Write("area/fora/alvo.xml", "original");
    std::vector<std::string> records;
    for (const Caso& c : casos) {
        Zip(c.nome + "/z.zip", c.itens);
        f.dir.Write("area/" + c.nome + "-saida/velho.xml", "velho");
        records.push_back(Registro(Pasta(c.nome), Pasta(c.nome + "-saida"), "S"));
    }
    // Taken after the archives and old files are in place and before the run. It spans sources,
    // destinations and "fora", so one comparison covers deletions as well as stray writes.
    const Arv antes = Arvore(f.dir.path() / "area");
    Servico(records);
    ProcessaZip(svc->Contexto());

    EXPECT_EQ(antes, Arvore(f.dir.path() / "area")) << "no archive deleted, nothing written anywhere";
    EXPECT_TRUE(svc->pArqProcessados.Empty());
    auto eventos = Eventos();
    // The loop below indexes events by case, so a missing row has to end the test here.
    ASSERT_EQ(casos.size(), eventos.size());
    for (std::size_t i = 0; i < casos.size(); ++i) {
        SCOPED_TRACE(casos[i].nome);
        EXPECT_EQ("E", eventos[i]["stacao"]);
        EXPECT_EQ("erro unzip " + Pasta(casos[i].nome + "-saida"), eventos[i]["dsacao"]);
        EXPECT_EQ(0u, eventos[i]["dsdetalhe"].find("Erro ao descompactar " + Pasta(casos[i].nome) + "z.zip: "))
            << eventos[i]["dsdetalhe"];
        EXPECT_NE(std::string::npos, eventos[i]["dsdetalhe"].find(casos[i].motivo)) << eventos[i]["dsdetalhe"];
    }
}

TEST_F(Unzip, ABadRecordIsAnErrorOfItsOwnAndTheNextOneRuns) {
    auto z = Zip("boa/z.zip", {{"z.xml", "z"}});
    // Three of the four records name the same source. The first three fail before they reach the
    // archive, which leaves it for the last one to extract and delete.
    Servico({"|unzip|\"" + Pasta("boa") + "\"|\"" + Pasta("saida1", false) + "\"",  // no element 4
             Registro("", Pasta("saida2"), "S"), Registro(Pasta("boa"), "", "S"),
             Registro(Pasta("boa"), Pasta("saida3"), "S")});
    ProcessaZip(svc->Contexto());

    // The event names the destination as the record wrote it, without an added separator in the
    // first case. With no destination the action ends in a space.
    EXPECT_EQ((std::vector<std::string>{"E erro unzip " + Pasta("saida1", false), "E erro unzip " + Pasta("saida2"),
                                        "E erro unzip ", "9 sucesso unzip " + Pasta("saida3")}),
              Acoes());
    auto eventos = Eventos();
    EXPECT_EQ("Índice da lista fora dos limites (4)", eventos[0]["dsdetalhe"]);
    EXPECT_EQ("Pasta de origem não informada", eventos[1]["dsdetalhe"]);
    EXPECT_EQ("Pasta de destino não informada", eventos[2]["dsdetalhe"]);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"ProcessaZip: Índice da lista fora dos limites (4)",
                                        "ProcessaZip: Pasta de origem não informada",
                                        "ProcessaZip: Pasta de destino não informada",
                                        "Arquivo ZIP apagado com sucesso", "1 arquivos descompactados"}));
    EXPECT_FALSE(fs::exists(z));
    EXPECT_EQ("z", TempDir::Read(Pasta("saida3") + "z.xml"));
}

TEST_F(Unzip, WithoutUnzipRecordsNothingHappens) {
    Zip("entrada/a.zip", {{"a.xml", "a"}});
    Servico({"|publicar|12345678000190|\"" + Pasta("entrada") + "*.*\"|0|"});
    const Arv antes = Arvore(f.dir.path() / "area");
    // Captured after the service has started, so lines written at start do not count as output of
    // the extraction.
    const auto linhas = f.Log();
    ProcessaZip(svc->Contexto());
    EXPECT_EQ(antes, Arvore(f.dir.path() / "area"));
    EXPECT_EQ(linhas, f.Log());
    EXPECT_TRUE(Eventos().empty());
    EXPECT_TRUE(svc->pArqProcessados.Empty());
}

TEST_F(Unzip, TheCycleExtractsBeforePublishingSoTheXmlIsSentInTheSameCycle) {
    // The processed list starts empty: the archive's entry is recorded first, so publishing finds a
    // list that is not empty and sends the extracted file instead of taking it as already there.
    Zip("entrada/lote.zip", {{"nfe.xml", "<nfe/>"}});
    const std::string d = Pasta("empresa");
    // The real task set is needed here because the timer method, not the test, decides which tasks
    // run and in what order. The publishing pattern points at the extraction's destination,
    // linking the two steps.
    Servico({Registro(Pasta("entrada"), d, "S"), "|publicar|12345678000190|\"" + d + "*.xml\"|0|"}, TarefasPadrao());
    svc->tmrCapturaTimer();

    auto recebidos = AdminSelect("select camnh_absol_orig from monitor.mntr_arq_receiver");
    ASSERT_EQ(1u, recebidos.size());
    // The received path is that of the extracted file, not of the archive, which has already been
    // deleted from the source.
    EXPECT_EQ(d + "nfe.xml", recebidos[0]["camnh_absol_orig"]);
    EXPECT_FALSE(fs::exists(Pasta("entrada") + "lote.zip"));
}

}  // namespace
}  // namespace lumbra::test
