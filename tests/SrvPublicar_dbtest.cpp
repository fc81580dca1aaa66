// Publishing and republishing against the private MariaDB and real folders.

#include "common/DailyLog.h"
#include "common/TextCodec.h"
#include "service/FileSearch.h"
#include "service/SrvPublicar.h"
#include "service/uPublicaArq.h"
#include "support/Conteudo.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace lumbra::test {
namespace {

const std::string kCnpj = "12345678000190";
const std::string kCnpj2 = "98765432000110";

using Rows = std::vector<std::map<std::string, std::string>>;

Rows Recebidos() {
    return AdminSelect("select reg,nome_arq_orig,camnh_absol_orig,tamanho_arq,usuario_orig,cnpj_orig,cod_inst_skrel,"
                       "status_publicador,data_envio from monitor.mntr_arq_receiver order by camnh_absol_orig,cnpj_orig");
}
Rows Anexos() { return AdminSelect("select reg,arquivo from monitor.mntr_arq_anexos order by id"); }
Rows Eventos() { return AdminSelect("select cnpj,stacao,dsacao,dsdetalhe from monitor.mntr_log_dokrel order by id"); }

// The server drops every connection of the service's account; whether there was one.
bool DerrubaConexoesDoServico() {
    const std::string conexoes = "select id from information_schema.processlist where user='" + TestMariaDb().svcUser + "'";
    auto vivas = AdminSelect(conexoes);
    for (auto& row : vivas) AdminExec("kill connection " + row["id"]);
    // The kill takes effect in the server's own time; wait until the connection is gone.
    for (int i = 0; !vivas.empty() && i < 100 && !AdminSelect(conexoes).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !vivas.empty();
}

class Publicacao : public ::testing::Test {
protected:
    ServiceFixture f;
    std::unique_ptr<TLMSvc> svc;
    void SetUp() override { ResetServerData(); }

    // A started-looking service object with these `publicar` records.
    void Servico(const std::vector<std::string>& publicar, const std::string& sendfiles = "25",
                 std::function<std::chrono::system_clock::time_point()> agora = {}) {
        std::vector<std::string> lines = {"|cfg|sendfiles|" + sendfiles + "|"};
        lines.insert(lines.end(), publicar.begin(), publicar.end());
        svc = f.Iniciado(lines);
        if (agora) svc->ambiente().agora = agora;
        // A list that is not empty: every file present is sent (no baseline).
        svc->pArqProcessados.Add("...");
    }
    std::string Pasta(const std::string& sub) const { return f.dir.folder() + sub + "/"; }
    std::string Registro(const std::string& cnpj, const std::string& sub, const std::string& acao,
                         const std::string& mask = "*.*") const {
        return "|publicar|" + cnpj + "|\"" + Pasta(sub) + mask + "\"|" + acao + "|";
    }
};

TEST_F(Publicacao, AFileReachesTheServerByteForByteUnderOneCode) {
    std::string conteudo("<?xml version=\"1.0\"?>\0\xff<nfe>ação</nfe>", 37);
    f.dir.Write("empresa/2017/nota.xml", conteudo);
    Servico({Registro("12.345.678/0001-90", "empresa", "0", "*.xml")});
    ProcessaPublicar(svc->Contexto());

    auto recebidos = Recebidos();
    ASSERT_EQ(1u, recebidos.size());
    const std::string path = Pasta("empresa") + "2017/nota.xml";
    const std::string reg = recebidos[0]["reg"];
    EXPECT_EQ(30u, reg.size());
    EXPECT_EQ(std::string::npos, reg.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    EXPECT_EQ("nota.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_EQ(path, recebidos[0]["camnh_absol_orig"]);
    EXPECT_EQ("37", recebidos[0]["tamanho_arq"]);
    EXPECT_EQ("contador@escritorio.com.br", recebidos[0]["usuario_orig"]);
    EXPECT_EQ(kCnpj, recebidos[0]["cnpj_orig"]);
    EXPECT_EQ("estacao-teste", recebidos[0]["cod_inst_skrel"]);
    EXPECT_EQ("", recebidos[0]["status_publicador"]);
    auto anexos = Anexos();
    ASSERT_EQ(1u, anexos.size());
    EXPECT_EQ(reg, anexos[0]["reg"]);
    EXPECT_MESMO_CONTEUDO(conteudo, anexos[0]["arquivo"]);

    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Keep Alive enviado com sucesso", "Enviando arquivo " + path,
                                        "Enviado arquivo com sucesso - ID:" + reg, "Keep Alive enviado com sucesso"}));
    auto eventos = Eventos();
    ASSERT_EQ(2u, eventos.size());
    EXPECT_EQ("Iniciando envio de 1 arquivos", eventos[0]["dsacao"]);
    EXPECT_EQ("9", eventos[0]["stacao"]);
    EXPECT_EQ(kCnpj, eventos[0]["cnpj"]);
    EXPECT_EQ(svc->pArqProcessados.Entries().back() + "\r\n", eventos[0]["dsdetalhe"]);
    EXPECT_EQ("Envio finalizado. Totalizando 1 arquivos enviados", eventos[1]["dsacao"]);
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
    EXPECT_TRUE(std::filesystem::exists(path)) << "action 0 keeps the file";
    EXPECT_FALSE(svc->DBMonitor.Connected());

    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(1u, Recebidos().size()) << "a recorded file is not sent twice";
    EXPECT_EQ("Sistema de captura em atividade, nenhum arquivo a ser enviado no momento", f.Log().back());
}

// A folder whose waiting files' entries outgrow what the server keeps in one event row still gets
// its opening event, its list cut at whole lines.
TEST_F(Publicacao, TheOpeningEventOfAHugeFolderIsKeptWithItsListCut) {
    const std::string longo(150, 'n');
    const int n = 30'000;  // about 5 MB of entries: more than the server's 4 MiB for one event
    for (int i = 0; i < n; ++i) f.dir.Write("e/" + longo + std::to_string(100000 + i) + ".xml", "x");
    Servico({Registro(kCnpj, "e", "0")});
    ProcessaPublicar(svc->Contexto());

    auto eventos = Eventos();
    ASSERT_EQ(2u, eventos.size()) << ::testing::PrintToString(f.Log());
    EXPECT_EQ("Iniciando envio de 25 arquivos", eventos[0]["dsacao"]);
    const std::string& detalhe = eventos[0]["dsdetalhe"];
    EXPECT_LE(detalhe.size(), std::size_t{1} << 20);
    EXPECT_EQ(0u, detalhe.rfind(Pasta("e") + longo + "100000.xml|", 0)) << "the batch's files come first";
    const auto linhas = std::count(detalhe.begin(), detalhe.end(), '\n');
    EXPECT_NE(std::string::npos, detalhe.find("... e mais " + std::to_string(n - linhas + 1) + " arquivos"));
    EXPECT_EQ(25u, Recebidos().size());
}

TEST_F(Publicacao, BatchesSplitFortyFilesOverTwoCycles) {
    for (int i = 0; i < 40; ++i) f.dir.Write("e/n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".xml", "x");
    Servico({Registro(kCnpj, "e", "1")});
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(25u, Recebidos().size());
    EXPECT_TRUE(std::filesystem::exists(Pasta("e") + "n25.xml"));
    EXPECT_FALSE(std::filesystem::exists(Pasta("e") + "n24.xml")) << "the batch is the head of the search order";
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(40u, Recebidos().size());
    EXPECT_TRUE(std::filesystem::is_empty(Pasta("e")));
    std::vector<std::string> acoes;
    for (auto& e : Eventos()) acoes.push_back(e["dsacao"]);
    EXPECT_EQ(std::vector<std::string>({"Iniciando envio de 25 arquivos", "Envio finalizado. Totalizando 25 arquivos enviados",
                                        "Iniciando envio de 15 arquivos", "Envio finalizado. Totalizando 15 arquivos enviados"}),
              acoes);
}

TEST_F(Publicacao, AFailedUploadIsNeitherRecordedNorDeletedAndIsRetried) {
    // The server refuses the description row of this one file.
    AdminExec("alter table lumbra_dados.mntr_arq_receiver add constraint recusa_teste check (nome_arq_orig <> 'a.xml')");
    struct Remove {
        ~Remove() { AdminExec("alter table lumbra_dados.mntr_arq_receiver drop constraint recusa_teste"); }
    } remove;
    f.dir.Write("e/a.xml", "a");
    Servico({Registro(kCnpj, "e", "1", "*.xml")});
    ProcessaPublicar(svc->Contexto());
    ProcessaPublicar(svc->Contexto());
    EXPECT_TRUE(std::filesystem::exists(Pasta("e") + "a.xml"));
    EXPECT_EQ(1u, svc->pArqProcessados.Count());
    EXPECT_TRUE(Recebidos().empty());
    EXPECT_TRUE(Anexos().empty()) << "the content row goes back with the refused description";
    int falhas = 0;
    for (auto& e : Eventos()) falhas += e["dsacao"] == "Erro ao enviar arquivo: ";
    EXPECT_EQ(2, falhas);
    int linhas = 0;
    for (auto& l : f.Log()) linhas += l.rfind("FALHA NO ENVIO: ", 0) == 0;
    EXPECT_EQ(2, linhas);
}

TEST_F(Publicacao, AFileThatCannotBeDeletedIsRecordedAndNotSentAgain) {
    f.dir.Write("e/preso.xml", "p");
    Servico({Registro(kCnpj, "e", "1")});
    f.apagarFalha.insert(Pasta("e") + "preso.xml");
    ProcessaPublicar(svc->Contexto());
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(1u, Recebidos().size());
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"StACAO configurado para apagar, porém nao foi possivel apagar " + Pasta("e") + "preso.xml"}));
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
}

TEST_F(Publicacao, TwoRecordsOverOneFolderSendOncePerCompanyAndRecordOnce) {
    f.dir.Write("e/a.xml", "a");
    Servico({Registro(kCnpj, "e", "0"), Registro(kCnpj2, "e", "1")});
    ProcessaPublicar(svc->Contexto());
    auto recebidos = Recebidos();
    ASSERT_EQ(2u, recebidos.size());
    EXPECT_EQ(kCnpj, recebidos[0]["cnpj_orig"]);
    EXPECT_EQ(kCnpj2, recebidos[1]["cnpj_orig"]);
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
    EXPECT_TRUE(std::filesystem::exists(Pasta("e") + "a.xml")) << "the second record's action is not applied to it";
}

TEST_F(Publicacao, ARecordWithoutItsActionStopsTheRunAfterTheGoodOnes) {
    f.dir.Write("bom/a.xml", "a");
    f.dir.Write("ruim/b.xml", "b");
    Servico({Registro(kCnpj, "bom", "0"), "|publicar|" + kCnpj2 + "|\"" + Pasta("ruim") + "*.*\""});
    ProcessaPublicar(svc->Contexto());
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(1u, Recebidos().size()) << "a file on the server is recorded even when the run breaks off later";
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
    auto eventos = Eventos();
    EXPECT_EQ("erro em PULICAR [" + kCnpj2 + "] " + Pasta("ruim") + "*.*", eventos.back()["dsacao"]);
    EXPECT_EQ("Índice da lista fora dos limites (4)", eventos.back()["dsdetalhe"]);
    EXPECT_EQ("Erro na publicação: Índice da lista fora dos limites (4)", f.Log().back());
    EXPECT_FALSE(svc->DBMonitor.Connected());
}

TEST_F(Publicacao, ABatchSizeThatIsNotANumberStopsTheRun) {
    f.dir.Write("e/a.xml", "a");
    Servico({Registro(kCnpj, "e", "0")}, "muitos");
    ProcessaPublicar(svc->Contexto());
    EXPECT_TRUE(Recebidos().empty());
    EXPECT_EQ("Erro na publicação: 'muitos' não é um valor inteiro válido", f.Log().back());
}

TEST_F(Publicacao, AChangedFileIsPublishedAgainAndAFileRewrittenDuringTheUploadIsKept) {
    auto file = f.dir.Write("e/a.xml", "versao 1");
    bool reescrever = false;
    Servico({Registro(kCnpj, "e", "1")}, "25", [&] {
        if (reescrever) {
            // Another program writes the file while it is being sent.
            f.dir.Write("e/a.xml", "versao 2, mais longa");
            reescrever = false;
        }
        return std::chrono::system_clock::now();
    });
    reescrever = true;
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ("versao 2, mais longa", TempDir::Read(file)) << "the new content must not be deleted";
    EXPECT_EQ(1u, svc->pArqProcessados.Count()) << "nor recorded under the old entry";

    ProcessaPublicar(svc->Contexto());
    EXPECT_FALSE(std::filesystem::exists(file));
    auto anexos = Anexos();
    ASSERT_EQ(2u, anexos.size());
    EXPECT_MESMO_CONTEUDO("versao 2, mais longa", anexos[1]["arquivo"]);
}

TEST_F(Publicacao, NoRecordWritesNothing) {
    Servico({});
    ProcessaPublicar(svc->Contexto());
    EXPECT_TRUE(Eventos().empty());
    EXPECT_FALSE(svc->DBMonitor.Connected());
}

class Republicacao : public Publicacao {
protected:
    std::string Marca(const std::string& sub, const std::string& name, const std::string& conteudo) {
        auto path = f.dir.Write(sub + "/" + name, conteudo);
        EXPECT_TRUE(PublicaArquivo(svc->Contexto(), "", path.string(), svc->eventos.empresa.pCNPJ));
        auto rows = AdminSelect("select reg from monitor.mntr_arq_receiver where camnh_absol_orig='" + path.string() + "'");
        AdminExec("update monitor.mntr_arq_receiver set status_publicador='999' where reg='" + rows.at(0).at("reg") + "'");
        return rows.at(0).at("reg");
    }
};

TEST_F(Republicacao, MarkedFilesAreSentAgainUnderTheirCodesAndUnmarked) {
    Servico({Registro(kCnpj, "e", "1")});
    svc->eventos.empresa.pCNPJ = kCnpj;
    std::vector<std::string> regs = {Marca("e", "a.xml", "A"), Marca("e", "b.xml", "B"), Marca("e", "c.xml", "C")};
    std::string perdido = Marca("e", "perdido.xml", "P");
    std::filesystem::remove(Pasta("e") + "perdido.xml");
    AdminExec("delete from monitor.mntr_log_dokrel");

    RevisaPublicacao(svc->Contexto());
    for (const auto& reg : regs) {
        auto anexos = AdminSelect("select arquivo from monitor.mntr_arq_anexos where reg='" + reg + "' order by id");
        ASSERT_EQ(2u, anexos.size());
        EXPECT_MESMO_CONTEUDO(anexos[0]["arquivo"], anexos[1]["arquivo"]);
        EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Arquivo republicado com sucesso - ID:" + reg, "Arquivo republicado com sucesso - REG: " + reg}));
    }
    auto marcados = AdminSelect("select reg from monitor.mntr_arq_receiver where status_publicador='999'");
    ASSERT_EQ(1u, marcados.size());
    EXPECT_EQ(perdido, marcados[0]["reg"]);
    EXPECT_EQ(4u, Recebidos().size()) << "no description row is added";

    std::vector<std::string> acoes;
    for (auto& e : Eventos()) acoes.push_back(e["dsacao"] + (e["stacao"] == "E" ? " " + e["dsdetalhe"] : ""));
    EXPECT_EQ("Iniciando envio de 4 arquivos", acoes.front());
    EXPECT_EQ("Reenvio da publicacao finalizado. Totalizando 4 arquivos enviados", acoes.back());
    EXPECT_NE(acoes.end(), std::find(acoes.begin(), acoes.end(), "Tentativa de republicação falhou " + Pasta("e") + "perdido.xml"));
}

TEST_F(Republicacao, ThirtyMarkedWithBatchTwentyFiveTakeTwoRevisions) {
    Servico({Registro(kCnpj, "e", "0")});
    svc->eventos.empresa.pCNPJ = kCnpj;
    for (int i = 0; i < 30; ++i) Marca("e", std::to_string(i) + ".xml", "x");
    RevisaPublicacao(svc->Contexto());
    EXPECT_EQ(5u, AdminSelect("select reg from monitor.mntr_arq_receiver where status_publicador='999'").size());
    RevisaPublicacao(svc->Contexto());
    EXPECT_EQ(0u, AdminSelect("select reg from monitor.mntr_arq_receiver where status_publicador='999'").size());
    EXPECT_EQ(60u, Anexos().size());
}

TEST_F(Republicacao, ALinkOnTheWayToAMarkedFileIsNeverFollowed) {
    Servico({Registro(kCnpj, "e", "0")});
    svc->eventos.empresa.pCNPJ = kCnpj;
    f.dir.Write("segredo/sub/chave.xml", "segredo");
    std::string reg = Marca("e", "a.xml", "A");
    // The published file is swapped for a link; then a folder on the way becomes one.
    std::filesystem::remove(Pasta("e") + "a.xml");
    std::filesystem::create_symlink(f.dir.folder() + "segredo/sub/chave.xml", Pasta("e") + "a.xml");
    std::filesystem::create_symlink(f.dir.folder() + "segredo/sub", Pasta("e") + "sub");
    for (const std::string& path : {Pasta("e") + "a.xml", Pasta("e") + "sub/chave.xml"}) {
        AdminExec("update monitor.mntr_arq_receiver set status_publicador='999', camnh_absol_orig='" + path + "' where reg='" + reg + "'");
        RevisaPublicacao(svc->Contexto());
        EXPECT_EQ(1u, Anexos().size()) << path;
        EXPECT_EQ(1u, AdminSelect("select reg from monitor.mntr_arq_receiver where status_publicador='999'").size());
        EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Link ignorado, links nao sao seguidos: " + path})) << path;
    }
}

TEST_F(Republicacao, APathOutsideTheCompanysFoldersIsNeverRead) {
    Servico({Registro(kCnpj, "e", "0")});
    svc->eventos.empresa.pCNPJ = kCnpj;
    f.dir.Write("segredo/chave.pem", "segredo");
    std::string reg = Marca("e", "a.xml", "A");
    for (const std::string& path : {f.dir.folder() + "segredo/chave.pem", Pasta("e") + "../segredo/chave.pem"}) {
        AdminExec("update monitor.mntr_arq_receiver set status_publicador='999', camnh_absol_orig='" + path + "' where reg='" + reg + "'");
        RevisaPublicacao(svc->Contexto());
        EXPECT_EQ(1u, AdminSelect("select reg from monitor.mntr_arq_receiver where status_publicador='999'").size());
        EXPECT_EQ(1u, Anexos().size()) << path;
        auto eventos = Eventos();
        EXPECT_EQ("Tentativa de republicação falhou", eventos.at(eventos.size() - 2)["dsacao"]);
    }
}

}  // namespace
}  // namespace lumbra::test

namespace lumbra::test {
namespace {

TEST_F(Publicacao, AwkwardFileNamesArriveUnderTheirNames) {
    const std::vector<std::string> nomes = {"aspas \"duplas\" e 'simples'.xml", "barra|vertical.xml", "ação ÇÃO.xml",
                                            "somente-leitura.xml", "nome\xff" "invalido.xml"};
    for (const auto& nome : nomes) f.dir.Write("e/" + nome, "conteudo de " + nome);
    std::filesystem::permissions(Pasta("e") + "somente-leitura.xml", std::filesystem::perms::owner_read);
    Servico({Registro(kCnpj, "e", "1")});
    ProcessaPublicar(svc->Contexto());

    std::set<std::string> recebidos;
    for (auto& row : Recebidos()) recebidos.insert(row["nome_arq_orig"]);
    EXPECT_EQ(std::set<std::string>({"aspas \"duplas\" e 'simples'.xml", "barra|vertical.xml", "ação ÇÃO.xml",
                                     "somente-leitura.xml", "nome\xEF\xBF\xBDinvalido.xml"}),
              recebidos)
        << "a name that is not UTF-8 is stored with the replacement character; the content goes as it is";
    EXPECT_TRUE(std::filesystem::is_empty(Pasta("e")));
    EXPECT_EQ(6u, svc->pArqProcessados.Count());
}

TEST_F(Publicacao, AFileThatVanishesBeforeItsUploadIsNeitherRecordedNorFatal) {
    f.dir.Write("e/a.xml", "a");
    f.dir.Write("e/b.xml", "b");
    bool apagar = true;
    Servico({Registro(kCnpj, "e", "0")}, "25", [&] {
        // While a.xml is being sent, another program removes b.xml.
        if (apagar) std::filesystem::remove(Pasta("e") + "b.xml");
        apagar = false;
        return std::chrono::system_clock::now();
    });
    ProcessaPublicar(svc->Contexto());
    auto recebidos = Recebidos();
    ASSERT_EQ(1u, recebidos.size());
    EXPECT_EQ("a.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_EQ(2u, svc->pArqProcessados.Count());
    EXPECT_EQ("Erro ao enviar arquivo: ", Eventos().at(1)["dsacao"]);
    bool falhaRegistrada = false;
    for (const auto& line : f.Log()) falhaRegistrada |= line.rfind("FALHA NO ENVIO: ", 0) == 0 && line.find("b.xml") != std::string::npos;
    EXPECT_TRUE(falhaRegistrada);
}

// The link is lost between the two inserts of a file: its transaction is run again from the start
// on a fresh connection, and the run goes on. Each file is on the server once, whole.
TEST_F(Publicacao, TheServerDroppingTheConnectionMidFileRunsItsTransactionAgain) {
    for (const char* name : {"1.xml", "2.xml", "3.xml"}) f.dir.Write(std::string("e/") + name, name);
    bool derrubada = false;
    Servico({Registro(kCnpj, "e", "1")}, "25", [&] {
        // The clock is read for every log line. The first line written while the service holds a
        // connection is "Enviando arquivo" of 1.xml, between its two inserts: the server drops
        // the connection there.
        if (!derrubada) derrubada = DerrubaConexoesDoServico();
        return std::chrono::system_clock::now();
    });
    ProcessaPublicar(svc->Contexto());
    ASSERT_TRUE(derrubada);
    std::multiset<std::string> recebidos;
    for (auto& row : Recebidos()) recebidos.insert(row["nome_arq_orig"]);
    EXPECT_EQ(std::multiset<std::string>({"1.xml", "2.xml", "3.xml"}), recebidos);
    EXPECT_EQ(3u, Anexos().size());
    EXPECT_TRUE(AdminSelect("select a.reg from monitor.mntr_arq_anexos a left join monitor.mntr_arq_receiver r "
                            "on r.reg=a.reg where r.reg is null").empty());
    for (const char* name : {"1.xml", "2.xml", "3.xml"}) EXPECT_FALSE(std::filesystem::exists(Pasta("e") + name)) << name;
    EXPECT_EQ(4u, svc->pArqProcessados.Count());
    EXPECT_EQ(1, Conta(f.Log(), "Transacao interrompida pelo servidor, repetindo (tentativa 2 de 4): "));
}

// An event whose link is lost under its insert is written by the next run, once, its long detail
// whole: the values bound for the first run serve every run.
TEST_F(Publicacao, AnEventWhoseLinkIsLostIsWrittenOnceWithItsWholeDetail) {
    Servico({});
    std::string detalhe;
    for (int i = 0; i < 5000; ++i) detalhe += "/pasta/empresa/nota-" + std::to_string(i) + ".xml\r\n";
    svc->DBMonitor.Connect();
    ASSERT_TRUE(DerrubaConexoesDoServico());
    svc->InformaLogDtc("I", "Iniciando envio", detalhe);

    const auto eventos = Eventos();
    ASSERT_EQ(1u, eventos.size());
    EXPECT_EQ("Iniciando envio", eventos[0].at("dsacao"));
    EXPECT_TRUE(eventos[0].at("dsdetalhe") == detalhe) << eventos[0].at("dsdetalhe").size() << " bytes of " << detalhe.size();
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Keep Alive enviado com sucesso"}));
    EXPECT_EQ(1, Conta(f.Log(), "Transacao interrompida pelo servidor, repetindo (tentativa 2 de 4): "));
}

TEST_F(Publicacao, LinksAreNeverFollowedNorSent) {
    f.dir.Write("segredo/shadow", "root:hash");
    f.dir.Write("segredo/sub/outro.xml", "outro");
    f.dir.Write("e/a.xml", "a");
    std::filesystem::create_symlink(f.dir.folder() + "segredo/shadow", Pasta("e") + "shadow.xml");
    std::filesystem::create_symlink(f.dir.folder() + "segredo/sub", Pasta("e") + "pasta-link");
    std::filesystem::create_symlink(f.dir.folder() + "nao-existe", Pasta("e") + "quebrado.xml");
    Servico({Registro(kCnpj, "e", "1")});
    ProcessaPublicar(svc->Contexto());

    auto recebidos = Recebidos();
    ASSERT_EQ(1u, recebidos.size());
    EXPECT_EQ("a.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_EQ(1u, Anexos().size());
    EXPECT_TRUE(std::filesystem::is_symlink(Pasta("e") + "shadow.xml")) << "a link is left alone, never deleted";
    EXPECT_EQ("root:hash", TempDir::Read(f.dir.path() / "segredo/shadow"));
    for (const char* link : {"quebrado.xml", "shadow.xml"})
        EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Link ignorado, links nao sao seguidos: " + Pasta("e") + link})) << link;

    // A file swapped for a link after the search is refused when it is opened.
    std::filesystem::create_symlink(f.dir.folder() + "segredo/shadow", Pasta("e") + "trocado.xml");
    EXPECT_EQ(ResultadoEnvio::Falhou, EnviaArquivo(svc->Contexto(), "", Pasta("e") + "trocado.xml", kCnpj));
    EXPECT_EQ(1u, Anexos().size());
}

// Between two cycles a watched folder, or a folder above it, is swapped for a link to another
// folder; a watched folder also holds another name (a hard link) of a file that lies elsewhere.
// Only the files that lie in the watched folders reach the server.
TEST_F(Publicacao, NothingIsSentThroughAFolderSwappedForALinkNorThroughAnotherNameOfAFile) {
    namespace fs = std::filesystem;
    f.dir.Write("e1/a.xml", "a");
    f.dir.Write("p/e2/b.xml", "b");
    f.dir.Write("segredo/shadow.xml", "root:hash");
    f.dir.Write("segredo/e2/shadow.xml", "root:hash");
    f.dir.Write("fora/chave.xml", "chave secreta");
    fs::create_hard_link(f.dir.path() / "fora/chave.xml", f.dir.path() / "e1/chave.xml");
    Servico({Registro(kCnpj, "e1", "0"), Registro(kCnpj, "p/e2", "0")});
    ProcessaPublicar(svc->Contexto());

    fs::rename(f.dir.path() / "e1", f.dir.path() / "e1.antiga");
    fs::create_directory_symlink(f.dir.path() / "segredo", f.dir.path() / "e1");
    fs::rename(f.dir.path() / "p", f.dir.path() / "p.antiga");
    fs::create_directory_symlink(f.dir.path() / "segredo", f.dir.path() / "p");
    ProcessaPublicar(svc->Contexto());

    std::set<std::string> recebidos;
    for (auto& row : Recebidos()) recebidos.insert(row["nome_arq_orig"]);
    EXPECT_EQ(std::set<std::string>({"a.xml", "b.xml"}), recebidos);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Link fisico ignorado, arquivos com mais de um nome nao sao enviados: " + Pasta("e1") + "chave.xml",
                                        "Link ignorado, links nao sao seguidos: " + f.dir.folder() + "e1",
                                        "Link ignorado, links nao sao seguidos: " + f.dir.folder() + "p/e2"}));
}

// A file name may hold any byte but "/" on Linux. CR or LF would split its entry over two lines of
// LMPub.log (the file would be sent again after every restart) and forge lines of the day's log:
// such a file is left with a line; other control characters are sent, and shown escaped.
TEST_F(Publicacao, ControlCharactersInANameNeitherBreakTheListNorForgeLogLines) {
    f.dir.Write("e/quebra\n[00:00:00] Servico parado.xml", "1");
    f.dir.Write("e/retorno\r.xml", "2");
    f.dir.Write("e/tab\tesc\x1b[31m.xml", "3");
    Servico({Registro(kCnpj, "e", "0")});
    ProcessaPublicar(svc->Contexto());
    svc->SalvaProcessados();

    auto recebidos = Recebidos();
    ASSERT_EQ(1u, recebidos.size());
    EXPECT_EQ("tab\tesc\x1b[31m.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Arquivo ignorado, nome com quebra de linha: " + Pasta("e") + "quebra\\x0A[00:00:00] Servico parado.xml",
                                        "Arquivo ignorado, nome com quebra de linha: " + Pasta("e") + "retorno\\x0D.xml",
                                        "Enviando arquivo " + Pasta("e") + "tab\\x09esc\\x1B[31m.xml"}));
    for (const std::string& line : ReadTextLines(f.dir.path() / NomeLogDiario(std::chrono::system_clock::now())))
        EXPECT_EQ('[', line.front()) << "every line of the day's log is one of its own: " << line;

    ProcessedList relida;
    relida.Load(f.dir.path() / "LMPub.log");
    EXPECT_EQ(svc->pArqProcessados.Entries(), relida.Entries());
    EXPECT_EQ(2u, relida.Count());
}

TEST_F(Publicacao, AFileStillBeingWrittenWaitsForTheNextCycle) {
    f.dir.Write("e/velho.xml", "velho");
    f.dir.Write("e/novo.xml", "novo");
    f.dir.Write("e/futuro.xml", "de um relogio adiantado");
    const auto agora = std::chrono::system_clock::now();
    using std::chrono::hours;
    using std::chrono::seconds;
    auto mtime = [&](const std::string& name, std::chrono::system_clock::time_point when) {
        using FileClock = std::filesystem::file_time_type::clock;
        std::filesystem::last_write_time(Pasta("e") + name,
                                         FileClock::now() + std::chrono::duration_cast<FileClock::duration>(
                                                                when - std::chrono::system_clock::now()));
    };
    mtime("velho.xml", agora - hours(1));
    mtime("novo.xml", agora - seconds(3));
    mtime("futuro.xml", agora + hours(24));
    auto relogio = agora;
    Servico({Registro(kCnpj, "e", "0")}, "25", [&] { return relogio; });
    svc->ambiente().instalacao.pubIdadeMinimaSeg = 10;

    ProcessaPublicar(svc->Contexto());
    std::set<std::string> recebidos;
    for (auto& row : Recebidos()) recebidos.insert(row["nome_arq_orig"]);
    EXPECT_EQ(std::set<std::string>({"velho.xml", "futuro.xml"}), recebidos);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Arquivo recente, fica para o proximo ciclo: " + Pasta("e") + "novo.xml"}));

    relogio = agora + seconds(8);  // written 11 s before: done
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(3u, Recebidos().size());
    EXPECT_EQ(4u, svc->pArqProcessados.Count());
}

// Where the file system tells case apart, a file whose name differs from a sent one's only in case
// is a file of its own: sent, and recorded so that it goes once, also when the process dies before
// the list is saved. A list that an older program wrote in capitals still holds back the one file
// each of its entries names.
TEST_F(Publicacao, ANameThatDiffersFromASentOneOnlyInCaseIsSentOnce) {
    const auto quando = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - std::chrono::hours(1));
    struct Caso {
        const char* nome;
        std::vector<std::string> naLista, presentes;
        std::set<std::string> enviados;
    };
    const Caso casos[] = {
        {"beside the file sent", {"a.xml"}, {"a.xml", "A.xml"}, {"A.xml"}},
        {"two new ones", {}, {"b.xml", "B.xml"}, {"b.xml", "B.xml"}},
        {"accented, beside the file sent", {"ação.xml"}, {"ação.xml", "AÇÃO.xml"}, {"AÇÃO.xml"}},
        {"a list in capitals", {"NOTA.XML"}, {"nota.xml"}, {}},
        {"a list in capitals, a new spelling beside its file", {"NOTA.XML"}, {"nota.xml", "Nota.xml"}, {"nota.xml", "Nota.xml"}},
    };
    for (std::size_t i = 0; i < std::size(casos); ++i) {
        const Caso& c = casos[i];
        ResetServerData();
        const std::string sub = "caso" + std::to_string(i);
        for (const std::string& name : c.presentes)
            std::filesystem::last_write_time(f.dir.Write(sub + "/" + name, name), std::chrono::file_clock::from_sys(quando));
        auto lista = [&](TLMSvc& servico) {
            servico.pArqProcessados.Add("...");
            for (const std::string& name : c.naLista) servico.pArqProcessados.Add(Pasta(sub) + name + "|" + DigitosDataHora(quando));
        };
        Servico({Registro(kCnpj, sub, "0")});
        lista(*svc);
        ProcessaPublicar(svc->Contexto());
        std::set<std::string> enviados;
        for (auto& row : Recebidos()) enviados.insert(row["nome_arq_orig"]);
        EXPECT_EQ(c.enviados, enviados) << c.nome;
        ProcessaPublicar(svc->Contexto());
        EXPECT_EQ(c.enviados.size(), Recebidos().size()) << c.nome << ": sent once";

        // The process dies before its save: the next one has the list as it was and the journal.
        auto depois = f.Iniciado({Registro(kCnpj, sub, "0")});
        lista(*depois);
        depois->RecuperaEnviados();
        ProcessaPublicar(depois->Contexto());
        EXPECT_EQ(c.enviados.size(), Recebidos().size()) << c.nome << ": sent once, also after a crash";
    }
}

TEST_F(Publicacao, WhatARunSentSurvivesACrashThroughTheJournal) {
    for (const char* name : {"1.xml", "2.xml", "3.xml"}) f.dir.Write(std::string("e/") + name, name);
    Servico({Registro(kCnpj, "e", "0")});
    ProcessaPublicar(svc->Contexto());
    ASSERT_EQ(3u, Recebidos().size());
    const auto jornal = f.dir.path() / "LMPub.jnl";
    ASSERT_TRUE(std::filesystem::exists(jornal)) << "written as the files go, before any save";
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "LMPub.log"));

    // The process dies here, before the cycle's save: a new one starts from the folder.
    auto depois = f.Iniciado({"|publicar|" + kCnpj + "|\"" + Pasta("e") + "*.*\"|0|"});
    depois->pArqProcessados.Add("...");
    depois->RecuperaEnviados();
    EXPECT_EQ(4u, depois->pArqProcessados.Count());
    ProcessaPublicar(depois->Contexto());
    EXPECT_EQ(3u, Recebidos().size()) << "nothing the first process had sent goes again";

    // The next save folds the journal into LMPub.log and starts it over.
    depois->SalvaProcessados();
    EXPECT_FALSE(std::filesystem::exists(jornal));
    ProcessedList salvo;
    salvo.Load(f.dir.path() / "LMPub.log");
    for (const char* name : {"1.xml", "2.xml", "3.xml"}) {
        bool achado = false;
        for (const std::string& entry : salvo.Entries()) achado |= entry.rfind(Pasta("e") + name + "|", 0) == 0;
        EXPECT_TRUE(achado) << name;
    }
}

}  // namespace
}  // namespace lumbra::test
