// The service's start, stop and capture cycle against the private MariaDB.

#include "common/Error.h"
#include "common/platform/SecretStore.h"
#include "common/ProgramFiles.h"
#include "common/TextCodec.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <regex>

namespace lumbra::test {
namespace {

// Drives the service through start, capture cycles and stop, and checks what each leaves behind:
// rows in monitor.mntr_log_dokrel, log lines and files in the fixture's folder. A test writes
// LMPub.dat, makes a service with Novo, calls ServiceStart and then calls tmrCapturaTimer itself
// for each cycle, so nothing waits for the real timer. The processed list ties the phases
// together: the start loads it from LMPub.log, publishing adds to it, and cycles and the stop save
// it. Tasks can be replaced by lambdas through TarefasCom to record calls or raise errors.
const std::string kEmail = "contador@escritorio.com.br";
// Holds letters outside ASCII, so an accepted start also shows that the password keeps its
// characters on the way from LMPub.dat to the server.
const std::string kSenha = "s3nh@-Ção";

// Rows come in the order of their id, so index 0 is the oldest event still in the table. Tests
// that care only about a cycle's events delete the start's row first.
std::vector<std::map<std::string, std::string>> Eventos() {
    return AdminSelect("select cod_inst_skrel,cnpj,versao,stacao,dsacao,dsdetalhe from monitor.mntr_log_dokrel order by id");
}

class ServiceTest : public ::testing::Test {
protected:
    // The reset comes before the registration so that the user is there when the test begins. It
    // runs once per test, not once per case: tests that loop over cases clear what they count
    // themselves.
    void SetUp() override {
        ResetServerData();
        CadastraUsuarioTeste(kEmail, kSenha, "A");
    }
};

TEST_F(ServiceTest, AcceptedStartLogsItsStepsInOrderAndStoresTheStartEvent) {
    // With the program in place the event carries version 1001; the cycle test further down, which
    // does not ask for it, expects an empty version.
    ServiceFixture f(/*withProgram=*/true);
    // An empty file is enough: the start looks for the updater before it writes lumbra.ver, and
    // logs that it is missing otherwise.
    f.dir.Write(kProgramaAtualizador, "");
    // The password is stored in its protected form here, while other tests write it in plain text;
    // the start has to accept both.
    auto lines = ServiceFixture::Cfg(kEmail, ProtegeSenha(kSenha));
    lines.push_back("|cfg|sendtime|120|");
    f.EscreveInstrucoes(lines);
    auto svc = f.Novo();

    svc->ServiceStart();
    svc->ServiceExecute();

    auto log = f.Log();
    ASSERT_EQ(7u, log.size());
    // The loading time differs from run to run, so this line is matched by pattern and then
    // removed; the six lines left are compared as a whole, which also fixes their order.
    EXPECT_TRUE(std::regex_match(log[5], std::regex("Lista de processados: 0 entradas carregadas em [0-9]+,[0-9][0-9] s")))
        << log[5];
    log.erase(log.begin() + 5);
    EXPECT_EQ(std::vector<std::string>({"Iniciando servico de captura de arquivos - versao 1001",
                                        "Carregando configuracoes de LMPub.dat",
                                        "Criado arquivo de controle de versao lumbra.ver",
                                        "Keep Alive enviado com sucesso",
                                        "Sistema enviando arquivos para " + TestMariaDb().host, "Executando servico"}),
              log);
    auto eventos = Eventos();
    ASSERT_EQ(1u, eventos.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"cod_inst_skrel", "estacao-teste"},
                                                  {"cnpj", ""},
                                                  {"versao", "1001"},
                                                  {"stacao", "1"},
                                                  {"dsacao", "servico iniciado"},
                                                  {"dsdetalhe", ""}}),
              eventos[0]);
    EXPECT_EQ("1001\r\n", TempDir::Read(f.dir.path() / "lumbra.ver"));
    EXPECT_TRUE(svc->tmrCaptura.Enabled());
    // sendtime is given in seconds and the timer counts in milliseconds: 120 becomes 120000.
    EXPECT_EQ(std::chrono::milliseconds(120000), svc->tmrCaptura.Interval());
    EXPECT_FALSE(svc->pErrOnStart);
}

TEST_F(ServiceTest, RefusedUserGetsTheErrorEventAndNoCycles) {
    // The status differs from the accepted \"A\" only in case, and the user still has to be
    // refused.
    CadastraUsuarioTeste("bloqueado@escritorio.com.br", kSenha, "a");
    struct Caso {
        std::string email, senha;
    };
    for (const Caso& c : {Caso{kEmail, "errada"}, Caso{"bloqueado@escritorio.com.br", kSenha},
                          Caso{"ninguem@escritorio.com.br", kSenha}}) {
        SCOPED_TRACE(c.email + " / " + c.senha);
        // Without this the single row expected below would be counted together with the rows of
        // the earlier cases.
        AdminExec("delete from monitor.mntr_log_dokrel");
        ServiceFixture f;
        f.EscreveInstrucoes(ServiceFixture::Cfg(c.email, c.senha));
        auto svc = f.Novo();
        svc->ServiceStart();

        EXPECT_FALSE(svc->tmrCaptura.Enabled());
        auto eventos = Eventos();
        // The refusal's row is the only one: a refused user gets no \"servico iniciado\" event
        // beside it.
        ASSERT_EQ(1u, eventos.size());
        EXPECT_EQ("E", eventos[0]["stacao"]);
        EXPECT_EQ("Falha na Autenticacao", eventos[0]["dsacao"]);
        EXPECT_EQ("Usuario " + c.email + " bloqueado ou inexistente", eventos[0]["dsdetalhe"]);
        EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Keep Alive enviado com sucesso",
                                            "Captura interrompida. Autenticacao recusada (bloqueado ou inexistente). Usuario " + c.email}));
        // The password must not reach the log in any case, whether it is the wrong one or the
        // right one of a refused user.
        for (const auto& line : f.Log()) EXPECT_EQ(std::string::npos, line.find(c.senha)) << line;
    }
}

TEST_F(ServiceTest, ConfigurationErrorsLeaveTheServiceIdleAndTheStopSendsNoEvent) {
    struct Caso {
        const char* nome;
        std::vector<std::string> linhas;  // empty: no LMPub.dat at all
        std::string mensagem;
    };
    // Each case leaves out one required setting and keeps the others, so the message can only come
    // from the missing one.
    const std::vector<Caso> casos = {
        {"sem arquivo", {}, "Arquivo de configuacao LMPub.dat nao encontrado.  Captura parada."},
        {"sem servidor", {"|cfg|loginuser|" + kEmail + "|", "|cfg|passuser|x|"},
         "Servidor de dados nao informado, informe em LMPub.dat [servername=servidor] .  Captura parada."},
        {"sem usuario", {"|cfg|servername|127.0.0.1|", "|cfg|passuser|x|"},
         "Usuario nao informado, informe em LMPub.dat [loginuser=servidor] .  Captura parada."},
        {"sem senha", {"|cfg|servername|127.0.0.1|", "|cfg|loginuser|" + kEmail + "|"},
         "Servidor de dados nao informado, informe em LMPub.dat [passuser=servidor] .  Captura parada."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServiceFixture f;
        if (!c.linhas.empty()) f.EscreveInstrucoes(c.linhas);
        auto svc = f.Novo();
        svc->ServiceStart();
        // A missing setting sets pErrOnStart, unlike a refused version file or a sendtime that is
        // not a number, which only leave the timer off.
        EXPECT_TRUE(svc->pErrOnStart);
        EXPECT_FALSE(svc->tmrCaptura.Enabled());
        EXPECT_EQ(c.mensagem, f.Log().back());

        // Here the failed event is the last line of the stop. When a configured server is merely
        // down, the stop goes on to save the list and logs its success.
        svc->ServiceStop();
        auto log = f.Log();
        ASSERT_FALSE(log.empty());
        // The connections were never given a server: the stop cannot reach one.
        EXPECT_EQ("Erro na parada do servico lumbra : Servidor de dados não configurado", log.back());
    }
    // Checked once after the loop: rows are not cleared between cases, so an event from any start
    // or stop would still be here.
    EXPECT_TRUE(Eventos().empty());
}

TEST_F(ServiceTest, SendTimeThatIsNotANumberLeavesTheTimerOff) {
    ServiceFixture f;
    auto lines = ServiceFixture::Cfg(kEmail, kSenha);
    // The digit in front does not help: the value has to be a number as a whole.
    lines.push_back("|cfg|sendtime|1m|");
    f.EscreveInstrucoes(lines);
    auto svc = f.Novo();
    svc->ServiceStart();

    EXPECT_FALSE(svc->tmrCaptura.Enabled());
    EXPECT_FALSE(svc->pErrOnStart);
    // The bad value is reported twice, first while LMPub.dat is read and again when the start
    // gives up. The line between them shows that the start went on after the first report.
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Erro na leitura de LMPub.dat: '1m' não é um valor inteiro válido",
                                        "Sistema não poderá ser atualizado, falta lmupd",
                                        "'1m' não é um valor inteiro válido"}));
    // The start ended before its event, so the server has no trace of it.
    EXPECT_TRUE(Eventos().empty());
}

TEST_F(ServiceTest, MissingDriverAndLibraryUseTheirDefaultsAndStillConnect) {
    ServiceFixture f;
    // Only the three settings without a default are written; leaving out one of these would stop
    // the capture instead.
    f.EscreveInstrucoes({"|cfg|servername|" + TestMariaDb().host + "|", "|cfg|loginuser|" + kEmail + "|",
                         "|cfg|passuser|" + kSenha + "|"});
    auto svc = f.Novo();
    svc->ServiceStart();
    EXPECT_EQ("mysql-4.1", svc->pDriverBd);
    EXPECT_EQ("libmysql41.dll", svc->pLibBd);
    // The last of these lines comes only after the user was accepted, so the defaults did not keep
    // the service from connecting.
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Parametro DriverBD não foi preenchido em lmpub.dat.  Usando valor padrão: mysql-4.1",
                                        "Parametro LibBD não foi preenchido em lmpub.dat.  Usando valor padrão: libmysql41.dll",
                                        "Sistema não poderá ser atualizado, falta lmupd",
                                        "Sistema enviando arquivos para " + TestMariaDb().host}));
    // No updater was placed in this folder, so the start writes no version file.
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "lumbra.ver"));
}

TEST_F(ServiceTest, StopAfterARunSendsTheStopEventWithTheLastCompanyAndSavesTheList) {
    ServiceFixture f;
    f.EscreveInstrucoes(ServiceFixture::Cfg(kEmail, kSenha));
    auto svc = f.Novo();
    svc->ServiceStart();
    // Set by hand, as no publishing task runs in this test; the stop's event takes its cnpj from
    // here.
    svc->eventos.empresa.pCNPJ = "12345678000190";
    svc->pArqProcessados.Add("/dados/nota.xml|25032017140509");
    svc->ServiceStop();

    auto eventos = Eventos();
    // The first row is the start's, the second the stop's.
    ASSERT_EQ(2u, eventos.size());
    EXPECT_EQ("0", eventos[1]["stacao"]);
    EXPECT_EQ("servico parado", eventos[1]["dsacao"]);
    EXPECT_EQ("12345678000190", eventos[1]["cnpj"]);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Keep Alive enviado com sucesso", "Iniciando processo de parada do servico...",
                                        "Salvando arquivo LMPub.log contendo 1 arquivos processados",
                                        "Serviço parado com sucesso"}));
    EXPECT_EQ("/dados/nota.xml|25032017140509\r\n", TempDir::Read(f.dir.path() / "LMPub.log"));
}

TEST_F(ServiceTest, ServerDownKeepsTheTimerAndTheStopStillSavesTheList) {
    ServiceFixture f;
    f.EscreveInstrucoes(ServiceFixture::Cfg(kEmail, kSenha));
    // A port where nothing listens: the server is down from the start.
    auto svc = f.Novo({}, 1);
    svc->ServiceStart();
    // A server out of reach is not a refused user: the first keeps the timer on, the second turns
    // it off.
    EXPECT_TRUE(svc->tmrCaptura.Enabled()) << "cycles run and reach the server when it answers again";

    // One entry is added before a cycle and one after it, so the stop has to write both what a
    // cycle already saved and what came later.
    svc->pArqProcessados.Add("/dados/a.xml|01012020000000");
    svc->tmrCapturaTimer();
    svc->pArqProcessados.Add("/dados/b.xml|01012020000000");
    svc->ServiceStop();

    // The stop's event needs the server; the list and the stop's lines do not.
    auto log = f.Log();
    // The size is checked first because the subtractions below are unsigned and would wrap around
    // on a shorter log.
    ASSERT_GE(log.size(), 4u);
    // Only the beginning is compared, since the rest is the text of the connection error.
    EXPECT_EQ(0u, log[log.size() - 4].rfind("Erro na parada do servico lumbra : ", 0)) << log[log.size() - 4];
    EXPECT_EQ((std::vector<std::string>{"Iniciando processo de parada do servico...",
                                        "Salvando arquivo LMPub.log contendo 2 arquivos processados",
                                        "Serviço parado com sucesso"}),
              std::vector<std::string>(log.end() - 3, log.end()));
    EXPECT_EQ("/dados/a.xml|01012020000000\r\n/dados/b.xml|01012020000000\r\n", TempDir::Read(f.dir.path() / "LMPub.log"));
    EXPECT_TRUE(Eventos().empty());
}

TEST_F(ServiceTest, EveryCycleRunsTheTasksInOrderAndTheSixtiethSendsTheSignOfLife) {
    ServiceFixture f;
    f.EscreveInstrucoes(ServiceFixture::Cfg(kEmail, kSenha));
    std::vector<std::string> chamadas;
    // Each lambda records its name, so `chamadas` shows both which tasks ran and in what order.
    // Two of them raise an error to show that a failing task does not end the cycle.
    const TLMSvc::Tarefas tarefas = TarefasCom({
        {"ProcessaImapServer", [&](const ContextoTarefa&) { chamadas.push_back("imap"); }},
        {"ProcessaZip",
         [&](const ContextoTarefa&) {
             chamadas.push_back("zip");
             throw Error("arquivo corrompido");
         }},
        {"ProcessaPublicar",
         [&](const ContextoTarefa& svc) {
             chamadas.push_back("publicar");
             // The call count makes each path unique: three calls per cycle give 3.xml in the
             // first cycle, 6.xml in the second and 180.xml in the sixtieth. Repeated names would
             // hide whether every cycle added its entry.
             svc.pArqProcessados.Add("/dados/" + std::to_string(chamadas.size()) + ".xml|01012020000000");
         }},
        {"RevisaPublicacao",
         [&](const ContextoTarefa&) {
             chamadas.push_back("revisa");
             throw Error("servidor fora do ar");
         }},
    });
    auto svc = f.Novo(tarefas);
    svc->ServiceStart();
    // Removes the start's event, so that the rows counted below come from cycles only.
    AdminExec("delete from monitor.mntr_log_dokrel");

    svc->tmrCapturaTimer();
    // Publishing ran although the ZIP task before it raised an error, and the republishing task
    // has not had its turn yet.
    EXPECT_EQ(std::vector<std::string>({"imap", "zip", "publicar"}), chamadas);
    EXPECT_TRUE(svc->tmrCaptura.Enabled());
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Erro ao processar ProcessaZip: arquivo corrompido"}));
    // The list is on disk after the very first cycle, without waiting for a stop.
    EXPECT_EQ(1u, ReadTextLines(f.dir.path() / "LMPub.log").size());

    // 58 more cycles make 59 in all, one short of the republishing: the counter stands at 59 and
    // no event has been sent.
    for (int i = 2; i <= 59; ++i) svc->tmrCapturaTimer();
    EXPECT_TRUE(Eventos().empty());
    EXPECT_EQ(59, svc->pTempoRevisaPub);

    // The sixtieth cycle runs the republishing last. It raises an error, yet the counter goes back
    // to 0 and the sign of life is still sent.
    svc->tmrCapturaTimer();
    EXPECT_EQ("revisa", chamadas.back());
    EXPECT_EQ(0, svc->pTempoRevisaPub) << "a failing republishing waits another 60 cycles";
    auto eventos = Eventos();
    ASSERT_EQ(1u, eventos.size());
    EXPECT_EQ("R", eventos[0]["stacao"]);
    EXPECT_EQ("Sistema de recaptura em atividade", eventos[0]["dsacao"]);
    EXPECT_EQ("Nenhum arquivo a ser reenviado no momento", eventos[0]["dsdetalhe"]);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"Erro ao processar RevisaPublicacao: servidor fora do ar"}));
    // One entry from each of the 60 cycles, the last included although its republishing failed.
    EXPECT_EQ(60u, ReadTextLines(f.dir.path() / "LMPub.log").size());
    EXPECT_TRUE(svc->tmrCaptura.Enabled());
}

// A cycle's events share one connection, closed when the cycle ends; an event outside a cycle (the
// start, the stop) opens and closes its own. The rows are the same either way.
TEST_F(ServiceTest, TheEventsOfACycleShareOneConnection) {
    ServiceFixture f;
    f.EscreveInstrucoes(ServiceFixture::Cfg(kEmail, kSenha));
    std::vector<std::uint64_t> conexoes;  // the connection's generation after each event
    auto tresEventos = [&](const ContextoTarefa& tarefa) {
        // Three events in one task: the connection has to be open after each, and its generation
        // is noted so that a reconnection in between would show.
        for (const char* acao : {"sucesso imapserver a", "sucesso unzip b", "Iniciando envio de 1 arquivos"}) {
            tarefa.InformaLogDtc("9", acao, "");
            EXPECT_TRUE(tarefa.DBMonitor.Connected()) << acao;
            conexoes.push_back(tarefa.DBMonitor.Generation());
        }
    };
    auto svc = f.Novo(TarefasCom({{"ProcessaImapServer", tresEventos}}));
    svc->ServiceStart();
    EXPECT_FALSE(svc->DBMonitor.Connected()) << "the start's event closes its connection";
    AdminExec("delete from monitor.mntr_log_dokrel");

    svc->tmrCapturaTimer();
    ASSERT_EQ(conexoes.size(), 3u);
    EXPECT_EQ(conexoes[0], conexoes[2]) << "no connection was closed between the cycle's events";
    EXPECT_FALSE(svc->DBMonitor.Connected()) << "the cycle closes it at its end";
    const auto eventos = Eventos();
    ASSERT_EQ(eventos.size(), 3u);
    // The last row is compared column by column, to show that sharing the connection does not
    // change what is stored.
    EXPECT_EQ(eventos[2], (std::map<std::string, std::string>{{"cod_inst_skrel", "estacao-teste"},
                                                               {"cnpj", ""},
                                                               {"versao", ""},
                                                               {"stacao", "9"},
                                                               {"dsacao", "Iniciando envio de 1 arquivos"},
                                                               {"dsdetalhe", ""}}));
    // Each comparison adds 1 when it is true. The start's line still counts: deleting its row did
    // not touch the log.
    int keepAlive = 0;
    for (const auto& line : f.Log()) keepAlive += line == "Keep Alive enviado com sucesso";
    EXPECT_EQ(keepAlive, 4) << "one line per event: the start's and the cycle's three";
}

// Every row names the company that the publishing task handled last, whichever task sends it: the
// ZIP task's row in the first cycle names none, the one in the next cycle the company published
// in the first.
TEST_F(ServiceTest, EveryTasksRowNamesTheCompanyPublishedLast) {
    ServiceFixture f;
    std::vector<std::string> linhas = ServiceFixture::Cfg(kEmail, kSenha);
    // The company's number is written with its punctuation here, while the events carry digits
    // only: 11.222.333/0001-81 becomes 11222333000181.
    linhas.push_back("|publicar|11.222.333/0001-81|\"" + (f.dir.path() / "empresa").string() + "/*.xml\"|0|");
    f.EscreveInstrucoes(linhas);
    // The folder stays empty: handling the company's record is enough to make it the last one,
    // even with nothing to send.
    std::filesystem::create_directory(f.dir.path() / "empresa");
    // Only the ZIP task is replaced. Publishing keeps its own code, since it is what sets the
    // company.
    auto svc = f.Novo(TarefasCom({{"ProcessaZip", [](const ContextoTarefa& tarefa) {
                                       tarefa.InformaLogDtc("E", "erro unzip /saida/", "arquivo corrompido");
                                   }}}));
    svc->ServiceStart();
    AdminExec("delete from monitor.mntr_log_dokrel");

    // The ZIP task runs before publishing within a cycle, so its first row is sent before any
    // company was handled and its second after.
    svc->tmrCapturaTimer();
    svc->tmrCapturaTimer();
    auto eventos = Eventos();
    ASSERT_EQ(2u, eventos.size());
    EXPECT_EQ("", eventos[0]["cnpj"]);
    EXPECT_EQ("11222333000181", eventos[1]["cnpj"]);
    EXPECT_EQ("erro unzip /saida/", eventos[1]["dsacao"]);
}

TEST_F(ServiceTest, ACycleWhoseListCannotBeSavedStillReArmsTheTimer) {
    ServiceFixture f;
    f.EscreveInstrucoes(ServiceFixture::Cfg(kEmail, kSenha));
    const TLMSvc::Tarefas tarefas = TarefasCom({{"ProcessaPublicar", [](const ContextoTarefa& svc) {
                                                    // Adds an entry only to an empty list, so the second
                                                    // cycle adds nothing and has to save the entry left
                                                    // over from the first.
                                                    if (svc.pArqProcessados.Empty())
                                                        svc.pArqProcessados.Add("/dados/a.xml|01012020000000");
                                                }}});
    auto svc = f.Novo(tarefas);
    svc->ServiceStart();
    // A folder where the list should be: the save fails like a locked file.
    std::filesystem::create_directory(f.dir.path() / "LMPub.log");
    std::filesystem::create_directory(f.dir.path() / "LMPub.log" / "x");

    // A failed save leaves the cycle as an exception, unlike a task's error, which is logged and
    // passed over. The timer has to be on again by then, or no further cycle would come.
    EXPECT_THROW(svc->tmrCapturaTimer(), std::exception);
    EXPECT_TRUE(svc->tmrCaptura.Enabled());

    std::filesystem::remove_all(f.dir.path() / "LMPub.log");
    // The entry must still count as unsaved after the failure: if the failed save had marked the
    // list as written, this cycle would find nothing new and leave no file.
    svc->tmrCapturaTimer();
    EXPECT_EQ(std::vector<std::string>{"/dados/a.xml|01012020000000"}, ReadTextLines(f.dir.path() / "LMPub.log"))
        << "the next cycle writes the list that the failed one could not";
}

// The list is loaded after the user check, and whatever it gives: the cycles of a server out of
// reach and the stop's save need it.
TEST_F(ServiceTest, TheStartLoadsTheProcessedListWrittenBeforeWhateverTheUserCheckGives) {
    struct Caso {
        const char* nome;
        std::string senha;
        bool servidor;
    };
    // The three outcomes of the user check: accepted, refused for a wrong password, and no answer
    // at all.
    for (const Caso& c : {Caso{"accepted", kSenha, true}, Caso{"refused", "outra", true}, Caso{"no server", kSenha, false}}) {
        SCOPED_TRACE(c.nome);
        ServiceFixture f;
        f.EscreveInstrucoes(ServiceFixture::Cfg(kEmail, c.senha));
        // As an older program or a person may have left it: 8-bit accents, LF alone, no last end.
        const std::string lista = "C:\\CONTABILIDADE\\A\xC7\xC3O.XML|25032017140509\r\n/dados/b.xml|01012020000000\n/c|1";
        f.dir.Write("LMPub.log", lista);
        auto svc = c.servidor ? f.Novo() : f.Novo({}, 1);  // nothing listens on port 1
        svc->ServiceStart();
        // The three entries end in CRLF, in LF and in nothing; each of them has to count as one.
        EXPECT_EQ(3u, svc->pArqProcessados.Count());
        // The lookup ignores case, for accented letters too: the file holds the path in capitals
        // and in 8-bit bytes, the question is in small letters and UTF-8.
        EXPECT_TRUE(svc->pArqProcessados.Contains("c:\\contabilidade\\ação.xml|25032017140509"));
        const auto log = f.Log();
        // The loading time varies, so the line is matched by pattern; it has to appear exactly
        // once.
        EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](const std::string& line) {
                      return std::regex_match(line, std::regex("Lista de processados: 3 entradas carregadas em [0-9]+,[0-9][0-9] s"));
                  }));
        // Nothing was added: the stop writes the list back byte for byte.
        svc->ServiceStop();
        EXPECT_EQ(lista, TempDir::Read(f.dir.path() / "LMPub.log"));
    }
}

// A start with an empty list records what every company folder holds then, whatever the order of
// the records; whatever is written after the start is sent, also after a restart.
TEST_F(ServiceTest, AStartWithAnEmptyListRecordsEveryFoldersFilesAndSendsEverythingWrittenAfter) {
    struct Caso {
        const char* nome;
        std::vector<std::string> presentes;  // before the start
    };
    // The middle case has files only in the second folder, so a start that looked no further than
    // the first record would miss them and send them later.
    for (const Caso& c : {Caso{"both folders hold files", {"a/velho.xml", "b/velho.xml"}},
                          Caso{"the first folder is empty", {"b/velho.xml"}},
                          Caso{"every folder is empty", {}}}) {
        SCOPED_TRACE(c.nome);
        // SetUp ran only once for the whole loop: without a new reset, files sent in one case
        // would show up in the next. The user is registered again after it.
        ResetServerData();
        CadastraUsuarioTeste(kEmail, kSenha, "A");
        ServiceFixture f;
        auto lines = ServiceFixture::Cfg(kEmail, kSenha);
        for (const char* pasta : {"a", "b"}) {
            std::filesystem::create_directories(f.dir.path() / pasta);
            // Gives each folder a company of its own: 12345678000190 for a and 12345678000191 for
            // b. folder() ends in a separator, so the mask is put together without adding one.
            lines.push_back(std::string("|publicar|1234567800019") + (pasta[0] == 'a' ? "0" : "1") + "|\"" + f.dir.folder() +
                            pasta + "/*.xml\"|0|");
        }
        f.EscreveInstrucoes(lines);
        for (const std::string& arquivo : c.presentes) f.dir.Write(arquivo, "v");

        auto svc = f.Novo(TarefasCom({}));
        svc->ServiceStart();
        // Holds for the case without any file as well: the list is written even when it has no
        // entries.
        EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "LMPub.log")) << "kept before any cycle";
        // Written after the start, before the first cycle.
        f.dir.Write("a/novo.xml", "n");
        f.dir.Write("b/novo.xml", "n");
        svc->tmrCapturaTimer();
        // A restart without a stop (a crash) finds the list written at the start.
        svc.reset();
        // Written before the second start, yet it must be sent: the list is no longer empty, so
        // that start does not record what the folders hold.
        f.dir.Write("a/depois.xml", "d");
        svc = f.Novo(TarefasCom({}));
        svc->ServiceStart();
        svc->tmrCapturaTimer();

        std::vector<std::string> enviados;
        for (auto& row : AdminSelect("select camnh_absol_orig from monitor.mntr_arq_receiver order by camnh_absol_orig"))
            enviados.push_back(row["camnh_absol_orig"].substr(f.dir.folder().size()));
        // No velho.xml may appear here, as those files were there before the first start.
        EXPECT_EQ(std::vector<std::string>({"a/depois.xml", "a/novo.xml", "b/novo.xml"}), enviados)
            << ::testing::PrintToString(f.Log());
        // The number is that of the files found at the first start: 2, 1 or 0. A single line also
        // shows that the restart did not record the folders again.
        EXPECT_EQ(1, Conta(f.Log(), "Lista de processados vazia: " + std::to_string(c.presentes.size()) + " arquivos"));
    }
}

}  // namespace
}  // namespace lumbra::test
