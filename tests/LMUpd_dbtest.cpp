// The updater's cycle against the private MariaDB, with a scripted service manager: the sign of
// life, the user and version checks, the bad rows and files that must change nothing, and an
// update from end to end with programs published by lmadmin.

#include "admin/Admin.h"
#include "common/AssinaturaVersao.h"
#include "common/DailyLog.h"
#include "common/Error.h"
#include "common/InstallSettings.h"
#include "common/ProgramFiles.h"
#include "common/TextCodec.h"
#include "support/Conteudo.h"
#include "support/FileSizeLimit.h"
#include "support/GerenciadorRoteirizado.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"
#include "updater/uLMUpd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <set>
#include <sstream>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

// Default login: SetUp registers this user with status "A" and writes both values to LMPub.dat.
// The password holds non-ASCII letters, so each test that uses it also carries them through the
// configuration file to the login check.
const std::string kEmail = "contador@escritorio.com.br";
const std::string kSenha = "s3nh@-Ção";
// Prefix of the log lines written while the clock stands at the fixture's default. It has to agree
// with the initial value of agora, HojeAs(14, 3, 27): change one and nearly every expected log
// line stops matching.
const std::string kHora = "[14:03:27]";

// Gives two lowercase digits per byte, high half first, for use inside SQL x'...' literals, so a
// binary program needs no escaping. The loop variable is unsigned because a byte such as 0xE7 in a
// signed char would be negative and index before the digit table; here it gives "e7".
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Today at 14:03:27, local time.
std::chrono::system_clock::time_point HojeAs(int h, int m, int s) {
    // Only the time of day is replaced; the date stays today's, so the name of the daily log
    // follows the day on which the test runs.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // The flag filled in by localtime_r belongs to the present moment. With -1, mktime works out
    // daylight saving for the requested time itself; otherwise the result could be an hour off on
    // a day when the clocks change.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Reads the event table in id order, so tests can compare events by position. Each row becomes a
// map from column name to text.
std::vector<std::map<std::string, std::string>> Eventos() {
    return AdminSelect("select cod_inst_skrel,cnpj,versao,stacao,dsacao,dsdetalhe from monitor.mntr_log_dokrel order by id");
}

// The real file system with faults: creating the program fails, or a hook runs at the first
// piece written (to change the server under a running download).
class ArquivosComFalha : public ArquivosPrograma {
public:
    // Does the work for every operation that is not made to fail, so the files in the test folder
    // are really written, copied and removed.
    std::unique_ptr<ArquivosPrograma> real = ArquivosDoSistema();
    bool pastaSemEscrita = false;
    bool trocaRecusada = false;  // the rename of lumbra.new over the program fails
    // Must be set before the download starts: CriaPrograma copies it into the writer, and a later
    // change does not reach a writer already created.
    std::function<void()> noPrimeiroPedaco;

    bool Existe(const fs::path& a) override { return real->Existe(a); }
    // With pastaSemEscrita the error is thrown before the real file system is touched, so nothing
    // is created. Otherwise the real writer comes back wrapped in one that runs the hook before
    // passing on the first piece.
    std::unique_ptr<Gravacao> CriaPrograma(const fs::path& a) override {
        // What the real writer reports when the folder refuses a new file.
        if (pastaSemEscrita) ThrowSystemError("Erro ao criar o arquivo temporário", (a.parent_path() / ".lumbra.new.XXXXXX").string(), EACCES);
        struct G : Gravacao {
            std::unique_ptr<Gravacao> g;
            std::function<void()> gancho;
            void Grava(std::string_view b) override {
                // The exchange empties gancho before the hook is called, so it runs once per
                // writer, even if it throws. It runs before the bytes are passed on: by then the
                // first piece has already been read from the server, and whatever the hook changes
                // there is met by the next read.
                if (gancho) std::exchange(gancho, nullptr)();
                g->Grava(b);
            }
            void Conclui() override { g->Conclui(); }
        };
        auto g = std::make_unique<G>();
        g->g = real->CriaPrograma(a);
        g->gancho = noPrimeiroPedaco;
        return g;
    }
    void CopiaPrograma(const fs::path& de, const fs::path& para) override { real->CopiaPrograma(de, para); }
    // Throws before the real rename, so both files stay as they were. Every rename asked through
    // this interface is refused while the flag is set, but a download still finishes, because the
    // writer's Conclui does not come through here.
    void Renomeia(const fs::path& de, const fs::path& para) override {
        if (trocaRecusada) ThrowSystemError("Erro ao substituir o arquivo", para.string() + " por " + de.string(), EACCES);
        real->Renomeia(de, para);
    }
    void Remove(const fs::path& a) override { real->Remove(a); }
    int RemoveSobras(const fs::path& a) override { return real->RemoveSobras(a); }
};

// The capture service as the updater meets it: running; a stop and a start each pending for two
// queries before they end, a stop with the service stopped (unless `paraDeVerdade` is false), a
// start with it running when `iniciaComSucesso` says so, asked at the start (the test looks at the
// files then).
GerenciadorRoteirizado ServicoDoAtualizador(const bool& paraDeVerdade, const std::function<bool()>& iniciaComSucesso) {
    using E = EstadoServico;
    // The request hook below keeps references to both parameters, not copies. Tests can therefore
    // change the flag or the callback after the manager is built and the next request sees the
    // change, but both must outlive the manager. A lambda passed directly instead of a
    // std::function variable would leave a dangling reference.
    GerenciadorRoteirizado g;
    g.DefineEstado(kNomeServicoCaptura, E::Rodando);
    // Runs before each request is answered and writes the reaction for that request from the state
    // the service is in at that moment. One manager can thus serve several stops and starts in a
    // row.
    g.antesDoPedido = [&](const std::string& pedido, ServicoRoteirizado& s) {
        // A service without a resting state counts as not stopped, so a Stop gets the scripted
        // reaction and a Start does not.
        const bool parado = s.repouso && s.repouso->estado == E::Parado;
        // The final state is chosen when the Stop is asked: Parado normally, Rodando when the test
        // wants a service that goes through Parando and then keeps running.
        if (pedido == "Stop" && !parado)
            s.aoParar = Reacao{true, Sit(E::Parando, 1, 1000), {Sit(E::Parando, 2, 1000)},
                               Sit(paraDeVerdade ? E::Parado : E::Rodando)};
        else if (pedido == "Stop")
            s.aoParar.reset();
        // iniciaComSucesso is called once for each Start of a stopped service, and not for a Start
        // in any other state. Callbacks that record something, as in the end-to-end test, rely on
        // this. The else branches drop the reaction left by an earlier request, which would
        // otherwise be played again.
        if (pedido == "Start" && parado)
            s.aoIniciar = Reacao{true, std::nullopt, {Sit(E::Iniciando, 1, 1000), Sit(E::Iniciando, 2, 1000)},
                                 Sit(iniciaComSucesso() ? E::Rodando : E::Parado)};
        else if (pedido == "Start")
            s.aoIniciar.reset();
    };
    return g;
}

// One simulated installation per test: a temporary folder with the program and its configuration,
// a scripted service manager, a fixed clock and freshly reset server data. A test publishes rows,
// builds the updater with Novo, calls TimerTimer for each cycle it wants, and then compares the
// log, the files, the service requests and the server's events.
class AtualizadorTest : public ::testing::Test {
protected:
    TempDir dir;
    // This flag and iniciaComSucesso are held by reference inside servicos. They are declared
    // before it, so they are initialised earlier and destroyed later than the manager that reads
    // them.
    bool paraDeVerdade = true;
    std::function<bool()> iniciaComSucesso = [] { return true; };
    GerenciadorRoteirizado servicos = ServicoDoAtualizador(paraDeVerdade, iniciaComSucesso);
    // A new pair for each test: the public half goes into the settings in SetUp, the secret half
    // signs what PublicaAssinada publishes.
    ParDeChaves chaves = GeraParDeChaves();
    std::string v1001 = TempDir::Read(LUMBRA_PROGRAMA_1001);
    std::string v1002 = TempDir::Read(LUMBRA_PROGRAMA_1002);
    std::string v1003 = TempDir::Read(LUMBRA_PROGRAMA_1003);
    // The updater reads this through a lambda that captures the fixture, so assigning to it moves
    // the clock of a form that already exists. It is computed once, so the updater and LogDoDia
    // agree on the log's file name even if real midnight passes during the test.
    std::chrono::system_clock::time_point agora = HojeAs(14, 3, 27);
    std::vector<std::string> errosRelatados;
    InstallSettings instalacao;

    // Leaves 1001 as the installed program and no lumbra.ver, which the updater creates itself.
    // Tests that need other settings change instalacao or LMPub.dat before they call Novo.
    void SetUp() override {
        ResetServerData();
        CadastraUsuarioTeste(kEmail, kSenha, "A");
        dir.Write(kProgramaServico, v1001);
        EscreveCfg(ServiceFixture::Cfg(kEmail, kSenha));
        instalacao.dbUser = TestMariaDb().svcUser;
        instalacao.dbPassword = TestMariaDb().svcPassword;
        instalacao.dbPort = TestMariaDb().port;
        instalacao.updatePublicKey = chaves.publica;
    }

    // Replaces the whole of LMPub.dat, so a record missing from the given lines is absent for the
    // updater.
    void EscreveCfg(const std::vector<std::string>& linhas) { WriteTextFileAtomic(dir.path() / "LMPub.dat", linhas); }

    // Prepares the updater as at program start, FormCreate included, which has to come before the
    // first TimerTimer. The settings are copied here, so later changes to instalacao do not reach
    // this form. The service manager and the optional file system are passed as plain pointers and
    // must live as long as the form.
    std::unique_ptr<TfrmPrincipal> Novo(ArquivosPrograma* arquivos = nullptr) {
        TfrmPrincipal::Ambiente a;
        a.programa = dir.path() / kProgramaAtualizador;
        a.instalacao = instalacao;
        a.servicos = &servicos;
        a.arquivos = arquivos;
        a.agora = [this] { return agora; };
        a.relataErro = [this](const std::string& e) { errosRelatados.push_back(e); };
        auto frm = std::make_unique<TfrmPrincipal>(std::move(a));
        frm->FormCreate();
        return frm;
    }

    // A row of lmvers with the parts of the file version of `partesDe` (by default the program's
    // own), as lmadmin writes it; a signature of "" is stored as NULL.
    void Publica(const std::string& versao, const std::string& programa, const std::string& assinatura,
                 std::optional<std::string> partesDe = std::nullopt) {
        // The values are joined into the statement unescaped, so versao and assinatura must not
        // contain quotes. For partesDe, no value and an empty string differ: without a value the
        // parts come from programa, while an empty string stands for a program that has no file
        // version.
        AdminExec("insert into sped0000.lmvers (versao,arquivo,assinatura,versao_maior,versao_menor,versao_revisao,"
                  "versao_compilacao) values ('" + versao + "',x'" + Hex(programa) + "'," +
                  (assinatura.empty() ? std::string("NULL") : "'" + assinatura + "'") + "," +
                  PartesDaVersaoSql(partesDe.value_or(programa)) + ")");
    }
    // The signature covers the version name together with the program's bytes. The same bytes
    // signed as "1002" therefore do not verify in a row named "1003", which one of the bad-row
    // cases depends on.
    std::string Assina(const std::string& versao, const std::string& programa, const std::string& secreta) {
        AssinaturaVersao a(versao);
        a.Atualiza(programa);
        return a.Assina(secreta);
    }
    void PublicaAssinada(const std::string& versao, const std::string& programa) {
        Publica(versao, programa, Assina(versao, programa, chaves.secreta));
    }

    // A missing file and an empty one both give an empty list, so an empty result means that
    // nothing was logged at the date of agora. The file is looked up anew on each call.
    std::vector<std::string> LogDoDia() const {
        const fs::path arquivo = dir.path() / NomeLogDiario(agora);
        return fs::exists(arquivo) ? ReadTextLines(arquivo) : std::vector<std::string>{};
    }
    // Names starting with a dot are included, so a temporary such as .lumbra.new.XXXXXX left in
    // the folder makes a comparison fail.
    std::set<std::string> Arquivos() const {
        std::set<std::string> nomes;
        for (const auto& e : fs::directory_iterator(dir.path())) nomes.insert(e.path().filename().string());
        return nomes;
    }
    // The service manager's requests, without the waits on a pending step.
    std::vector<std::string> Pedidos() const {
        std::vector<std::string> r;
        // Only waits of exactly 1000 are dropped. "Sleep 3000", the pause between the stop and the
        // start, stays in the list and is part of what the tests compare.
        for (const std::string& p : servicos.Pedidos())
            if (p != "Sleep 1000") r.push_back(p);
        return r;
    }
    std::string Servidor() const { return TestMariaDb().host; }
};

TEST_F(AtualizadorTest, WithoutServerLoginOrPasswordNothingIsSentOrLogged) {
    // The passuser record is left out; one missing value of the three is enough for the cycle to
    // end before any contact with the server.
    EscreveCfg({"|cfg|servername|" + Servidor() + "|", "|cfg|loginuser|" + kEmail + "|"});
    auto frm = Novo();
    frm->TimerTimer();
    EXPECT_TRUE(LogDoDia().empty());
    EXPECT_TRUE(Eventos().empty());
    // The version file is created from the installed program even though the server was never
    // asked.
    EXPECT_EQ(std::vector<std::string>{"1001"}, ReadTextLines(dir.path() / "lumbra.ver"));
    // A cycle that had nothing to work with must leave the timer running, so that a configuration
    // completed later is picked up.
    EXPECT_TRUE(frm->TimerEnabled());
    EXPECT_EQ("Conclusão: LMPub.dat não tem o servidor, o usuário e a senha (registros cfg servername, loginuser e "
              "passuser): nada foi verificado",
              ConclusaoVerificacao(frm->Resultado()));
    // An existing version file is left as it is, even when it says something else.
    WriteTextFileAtomic(dir.path() / "lumbra.ver", {"7"});
    frm->TimerTimer();
    EXPECT_EQ(std::vector<std::string>{"7"}, ReadTextLines(dir.path() / "lumbra.ver"));
}

TEST_F(AtualizadorTest, AnUnreachableServerLeavesExactlyTwoLinesWithoutTime) {
    instalacao.dbPort = 1;  // nothing listens there
    auto frm = Novo();
    frm->TimerTimer();
    const auto linhas = LogDoDia();
    ASSERT_EQ(2u, linhas.size());
    // rfind with position 0 can only match at the very start, so this is a prefix test. The rest
    // of the line is the client library's own message and is left open; the whole line is shown if
    // the check fails.
    EXPECT_EQ(0u, linhas[0].rfind("Erro ao enviar dados ao servidor " + Servidor() + ": ", 0)) << linhas[0];
    EXPECT_EQ("Erro ao conectar no servidor " + Servidor(), linhas[1]);
    EXPECT_EQ("Conclusão: sem conexão com o servidor " + Servidor() + ": nada foi verificado",
              ConclusaoVerificacao(frm->Resultado()));
}

TEST_F(AtualizadorTest, ARefusedUserGetsTheSignOfLifeButNoVersionCheck) {
    // A newer, correctly signed version is waiting, so an unchanged program in the cases below is
    // due to the refused user and not to a lack of updates.
    PublicaAssinada("1002", v1002);
    struct Caso {
        const char* nome;
        std::string email, status, senhaConfigurada;
    };
    // The lower-case "a" shows that the status is compared with case. The wrong-password case uses
    // the user registered by SetUp, and an empty status marks the user who is not registered at
    // all.
    for (const Caso& c : std::vector<Caso>{{"status minúsculo", "minusculo@x.com.br", "a", kSenha},
                                           {"conta bloqueada", "bloqueado@x.com.br", "B", kSenha},
                                           {"senha errada", kEmail, "A", "outra"},
                                           {"sem cadastro", "ninguem@x.com.br", "", kSenha}}) {
        SCOPED_TRACE(c.nome);
        // Each case expects exactly one event, so the one written by the previous case has to go
        // first.
        AdminExec("delete from monitor.mntr_log_dokrel");
        if (!c.status.empty() && c.email != kEmail) CadastraUsuarioTeste(c.email, kSenha, c.status);
        EscreveCfg({"|cfg|servername|" + Servidor() + "|", "|cfg|loginuser|" + c.email + "|",
                    "|cfg|passuser|" + c.senhaConfigurada + "|", "|cfg|idcomput|estacao-teste|"});
        auto frm = Novo();
        frm->TimerTimer();
        EXPECT_TRUE(LogDoDia().empty());
        EXPECT_EQ("Conclusão: o servidor " + Servidor() + " não aceitou o usuário " + c.email + ": nada foi verificado",
                  ConclusaoVerificacao(frm->Resultado()));
        EXPECT_EQ(v1001, TempDir::Read(dir.path() / kProgramaServico));
        EXPECT_TRUE(servicos.chamadas.empty());
        const auto eventos = Eventos();
        // The sign of life is recorded before the user is judged: even an unknown login leaves its
        // event, carrying the computer's name from idcomput and the installed version.
        ASSERT_EQ(1u, eventos.size());
        EXPECT_EQ((std::map<std::string, std::string>{{"cod_inst_skrel", "estacao-teste"},
                                                       {"cnpj", ""},
                                                       {"versao", "1001"},
                                                       {"stacao", "U"},
                                                       {"dsacao", "Acusando atividade de sistema de atualizacao"},
                                                       {"dsdetalhe", ""}}),
                  eventos[0]);
    }
}

TEST_F(AtualizadorTest, AnEqualOrOlderVersionIsOnlyChecked) {
    for (const std::string publicada : {"1001", "1000", "1.0.0.2"}) {
        SCOPED_TRACE(publicada);
        AdminExec("delete from sped0000.lmvers");
        PublicaAssinada(publicada, v1001);
        // Each case compares the complete log, so the lines of the previous one must go. Removing
        // a file that does not exist is no error, which covers the first pass.
        fs::remove(dir.path() / NomeLogDiario(agora));
        auto frm = Novo();
        frm->TimerTimer();
        EXPECT_EQ(std::vector<std::string>{kHora + " Verificando nova versao disponivel... Versão atual 1001"}, LogDoDia());
        // "0" is the value that stands for no newer version found.
        EXPECT_EQ("0", frm->pVerDispon);
        EXPECT_EQ("Conclusão: nenhuma versão nova (versão atual 1001)", ConclusaoVerificacao(frm->Resultado()));
        EXPECT_TRUE(servicos.chamadas.empty());
    }
}

// Rows and files that must change nothing: each ends with a line saying why, the program in
// place, no lumbra.new, no temporary left behind, the service never asked for anything.
TEST_F(AtualizadorTest, BadRowsAndSignaturesChangeNothing) {
    // A valid pair that the installation does not know: signatures made with it are well formed
    // but must fail the check.
    const ParDeChaves outras = GeraParDeChaves();
    const std::string encontrada = kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new";
    const std::string concluido = kHora + " Download concluído com sucesso";
    const std::string removido = "; lumbra.new removido, nada foi alterado";
    struct Caso {
        const char* nome;
        // May change the rows, the files or the settings. It runs after the configured key has
        // been saved and before the updater is built, so its changes are seen by the cycle.
        std::function<void()> prepara;
        std::vector<std::string> linhas;  // after the "Verificando" line
        // Needed only where deleting the rows and the log and restoring the key, done after every
        // case, is not enough.
        std::function<void()> desfaz = [] {};
    };
    const std::vector<Caso> casos = {
        {"coluna arquivo vazia", [&] { Publica("1002", "", Assina("1002", "", chaves.secreta), v1002); },
         {encontrada, kHora + " A versão 1002 está publicada sem o programa (coluna arquivo vazia); nada foi baixado"}},
        {"coluna arquivo nula",
         [&] {
             // The column normally forbids NULL and is loosened for this case only. There is no
             // program to take the parts from, so they are written out as 1,0,0,2, newer than the
             // installed 1.0.0.1.
             AdminExec("alter table sped0000.lmvers modify arquivo LONGBLOB NULL");
             AdminExec("insert into sped0000.lmvers (versao,arquivo,assinatura,versao_maior,versao_menor,versao_revisao,"
                       "versao_compilacao) values ('1002',NULL,NULL,1,0,0,2)");
         },
         {encontrada, kHora + " A versão 1002 está publicada sem o programa (coluna arquivo vazia); nada foi baixado"},
         [] {
             // The row goes first, because a NULL still in the table would stand in the way of
             // making the column NOT NULL again.
             AdminExec("delete from sped0000.lmvers");
             AdminExec("alter table sped0000.lmvers modify arquivo LONGBLOB NOT NULL");
         }},
        {"versão com pontos", [&] { PublicaAssinada("9.0.0.1", v1002); },
         {kHora + " A versão publicada \"9.0.0.1\" não é formada só de dígitos; nenhuma atualização foi feita"}},
        {"versão com letras", [&] { PublicaAssinada("1002a", v1002); },
         {kHora + " A versão publicada \"1002a\" não é formada só de dígitos; nenhuma atualização foi feita"}},
        {"sem assinatura", [&] { Publica("1002", v1002, ""); },
         {encontrada, concluido, kHora + " A versão 1002 não tem assinatura no servidor" + removido}},
        {"assinatura curta", [&] { Publica("1002", v1002, CodificaBase64(std::string(10, 's'))); },
         {encontrada, concluido, kHora + " Assinatura da versão 1002 inválida: tem 10 bytes, deveria ter 64" + removido}},
        {"assinatura de outra chave", [&] { Publica("1002", v1002, Assina("1002", v1002, outras.secreta)); },
         {encontrada, concluido, kHora + " A assinatura da versão 1002 não confere com a chave do publicador" + removido}},
        {"programa antigo sob versão nova", [&] { Publica("1003", v1002, Assina("1002", v1002, chaves.secreta)); },
         {encontrada, concluido, kHora + " A assinatura da versão 1003 não confere com a chave do publicador" + removido}},
        {"programa de outra versão, assinado", [&] { PublicaAssinada("1003", v1002); },
         {encontrada, concluido,
          kHora + " O programa baixado tem a versão \"1002\", não a versão publicada 1003" + removido}},
        // The row's parts are not signed: a program older than they say is not installed.
        {"partes da versão que o programa não tem", [&] { Publica("1002", v1002, Assina("1002", v1002, chaves.secreta), v1003); },
         {encontrada, concluido,
          kHora + " O programa baixado tem a versão do arquivo 1.0.0.2, não a publicada 1.0.0.3" + removido}},
        {"sem chave configurada",
         [&] {
             PublicaAssinada("1002", v1002);
             // The row is signed correctly, so only the missing key can stop the installation. The
             // loop puts the key back afterwards.
             instalacao.updatePublicKey.clear();
         },
         {encontrada, concluido,
          kHora + " Nenhuma chave pública do publicador configurada (update.publickey em LMInstall.cfg): a versão 1002 "
                  "não pode ser conferida" + removido}},
        {"lumbra.new e temporários deixados por uma falha",
         [&] {
             // The leftovers hold real program bytes, one complete and two cut off at 100. The row
             // is signed with the foreign key, so the cycle must first clean up and then still end
             // without installing anything.
             dir.Write(kProgramaServicoNovo, v1003);
             dir.Write(".lumbra.new.a1B2c3", v1003.substr(0, 100));  // the download's temporary
             dir.Write(".lumbra.old.Zz9yX8", v1001.substr(0, 100));  // the fall-back copy's
             Publica("1002", v1002, Assina("1002", v1002, outras.secreta));
         },
         {kHora + " Removido lumbra.new deixado por uma execução anterior",
          kHora + " Removidos 2 arquivos temporários de uma atualização interrompida", encontrada, concluido,
          kHora + " A assinatura da versão 1002 não confere com a chave do publicador" + removido}},
        {"versão que já falhou",
         [&] {
             PublicaAssinada("1002", v1002);
             // The recorded version equals the published one, so the cycle stops before the
             // download. This file must survive the cycle and is removed only by the case's own
             // undo step.
             WriteTextFileAtomic(dir.path() / kArquivoVersaoRecusada, {"1002"});
         },
         {kHora + " A versão 1002 não iniciou numa atualização anterior; ela só será tentada de novo quando outra "
                  "versão for publicada"},
         [&] { fs::remove(dir.path() / kArquivoVersaoRecusada); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string chave = instalacao.updatePublicKey;
        c.prepara();
        // Taken after prepara, so it includes leftovers placed there on purpose; the expected list
        // further down filters them out.
        const std::set<std::string> antes = Arquivos();
        auto frm = Novo();
        frm->TimerTimer();
        std::vector<std::string> esperadas{kHora + " Verificando nova versao disponivel... Versão atual 1001"};
        esperadas.insert(esperadas.end(), c.linhas.begin(), c.linhas.end());
        EXPECT_EQ(esperadas, LogDoDia());
        EXPECT_EQ("Conclusão: versão nova " + frm->pVerDispon + " encontrada e não instalada (o motivo está acima) (versão atual 1001)" +
                      (instalacao.updatePublicKey.empty()
                           ? "; update.publickey ausente em LMInstall.cfg: nenhuma versão será instalada"
                           : ""),
                  ConclusaoVerificacao(frm->Resultado()));
        EXPECT_EQ(v1001, TempDir::Read(dir.path() / kProgramaServico));
        std::set<std::string> depois;
        // What should remain is everything from before, minus lumbra.new and the hidden
        // temporaries, plus the log and the version file. A record of a refused version is thus
        // expected to stay.
        for (const std::string& nome : antes)
            if (nome != kProgramaServicoNovo && nome[0] != '.') depois.insert(nome);
        depois.insert({NomeLogDiario(agora), kArquivoVersao});
        EXPECT_EQ(depois, Arquivos());
        EXPECT_TRUE(servicos.chamadas.empty());
        EXPECT_EQ(EstadoServico::Rodando, servicos.Estado(kNomeServicoCaptura));
        // Runs while the case's settings still apply and before the common clean-up, so the table
        // has its normal form again when the next case publishes.
        c.desfaz();
        instalacao.updatePublicKey = chave;
        AdminExec("delete from sped0000.lmvers");
        fs::remove(dir.path() / NomeLogDiario(agora));
    }
}

TEST_F(AtualizadorTest, ARowGoneBetweenTheCheckAndTheDownloadDownloadsNothing) {
    auto frm = Novo();
    // AtualizaVersao is called without the cycle around it, so the connection settings and the
    // version found have to be supplied by hand.
    frm->DB.SetSettings(ServiceSettings("sped0000"));
    frm->pVerDispon = "1002";  // what the check found before the row went away
    frm->AtualizaVersao();
    // The lines are read from pArqLog, where they are gathered in memory, since the complete cycle
    // that puts them into the day's file does not run here.
    EXPECT_EQ((std::vector<std::string>{kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new",
                                        kHora + " A versão 1002 não está mais publicada no servidor; nada foi baixado"}),
              frm->pArqLog);
    EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoNovo));
    EXPECT_TRUE(servicos.chamadas.empty());
}

// Failures in the middle of the download: the cycle's server part ends with the reason, and
// neither lumbra.new nor a temporary is left behind.
TEST_F(AtualizadorTest, ADownloadBrokenOffLeavesNoFileAndTheServiceAlone) {
    struct Caso {
        const char* nome;
        std::function<void(ArquivosComFalha&)> prepara;
        std::string motivo;  // start of the reason after "Download cancelado: "
        // Largest file size allowed during the cycle; the default sets no limit.
        rlim_t limiteArquivo = RLIM_INFINITY;
    };
    const std::vector<Caso> casos = {
        {"linha apagada durante o download",
         [](ArquivosComFalha& a) {
             // Both tables are emptied once the first part has been fetched, so it is the request
             // for the next part that finds nothing.
             a.noPrimeiroPedaco = [] { AdminExec("delete from sped0000.lmvers; delete from sped0000.lmvers_partes"); };
         },
         "A versão 1002 deixou de existir no servidor durante o download"},
        {"pasta sem permissão de escrita", [](ArquivosComFalha& a) { a.pastaSemEscrita = true; },
         "Erro ao criar o arquivo temporário"},
        {"disco cheio", [](ArquivosComFalha&) {}, "Erro ao gravar o arquivo", 12000},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        PublicaAssinada("1002", v1002);
        // In parts of 4 KiB, so that the download takes several calls.
        ASSERT_GT(v1002.size(), 8192u);
        // Parts are numbered from 1, in the order of their bytes, and the last one may be shorter.
        for (std::size_t at = 0, parte = 1; at < v1002.size(); at += 4096, ++parte)
            AdminExec("insert into sped0000.lmvers_partes (versao,parte,dados) values ('1002'," + std::to_string(parte) + ",x'" +
                      Hex(v1002.substr(at, 4096)) + "')");
        ArquivosComFalha arquivos;
        c.prepara(arquivos);
        const std::set<std::string> antes = Arquivos();
        auto frm = Novo(&arquivos);
        {
            // Covers the cycle alone, so the test's own reading and clean-up are not limited. For
            // the full-disk case, two full parts make 8192 bytes and still fit within 12000, while
            // a third full part would reach 12288 and the write breaks off.
            FileSizeLimit limite(c.limiteArquivo);
            frm->TimerTimer();
        }
        const auto linhas = LogDoDia();
        ASSERT_EQ(4u, linhas.size()) << ::testing::PrintToString(linhas);
        EXPECT_EQ(kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new", linhas[1]);
        EXPECT_EQ(0u, linhas[2].rfind(kHora + " Download cancelado: " + c.motivo, 0)) << linhas[2];
        // The closing line has no time and names the connection even when the cause was local,
        // such as a folder that cannot be written to.
        EXPECT_EQ("Erro ao conectar no servidor " + Servidor(), linhas[3]);
        std::set<std::string> depois = antes;
        depois.insert({NomeLogDiario(agora), kArquivoVersao});
        EXPECT_EQ(depois, Arquivos());
        EXPECT_EQ(v1001, TempDir::Read(dir.path() / kProgramaServico));
        EXPECT_TRUE(servicos.chamadas.empty());
        // Both tables are emptied because the next case publishes the same version and part
        // numbers again.
        AdminExec("delete from sped0000.lmvers; delete from sped0000.lmvers_partes");
        fs::remove(dir.path() / NomeLogDiario(agora));
    }
}

// A version published by lmadmin is read from its parts, one per statement, never from the arquivo
// column (which here holds something else); a link lost between two parts costs one more try of
// that part on a fresh connection.
TEST_F(AtualizadorTest, AVersionIsFetchedPartByPartAndALostLinkCarriesOn) {
    // The third part takes the remainder: a size of 10000 splits into 3333, 3333 and 3334, so no
    // byte is lost when the size is not divisible by three.
    const std::size_t terco = v1002.size() / 3;
    const std::string partes[] = {v1002.substr(0, terco), v1002.substr(terco, terco), v1002.substr(2 * terco)};
    // tamanho and the signature describe the real program, while arquivo holds unrelated text. If
    // the updater read that column, the size and the signature would not agree.
    AdminExec("insert into sped0000.lmvers (versao,arquivo,assinatura,tamanho,versao_maior,versao_menor,versao_revisao,"
              "versao_compilacao) values ('1002','outra coisa','" + Assina("1002", v1002, chaves.secreta) + "'," +
              std::to_string(v1002.size()) + ",1,0,0,2)");
    for (int i = 0; i < 3; ++i)
        AdminExec("insert into sped0000.lmvers_partes (versao,parte,dados) values ('1002'," + std::to_string(i + 1) + ",x'" +
                  Hex(partes[i]) + "')");
    ArquivosComFalha arquivos;
    // Ends the service user's connections after the first part has arrived, so the request for the
    // second part fails. The query selects by that user's name, so the administrator's own
    // connection is not among those killed.
    arquivos.noPrimeiroPedaco = [] {
        for (const auto& linha : AdminSelect("select id from information_schema.processlist where user='" +
                                             TestMariaDb().svcUser + "'"))
            AdminExec("kill " + linha.at("id"));
    };
    auto frm = Novo(&arquivos);
    frm->TimerTimer();
    const auto linhas = LogDoDia();
    // At least four lines are required because the checks below read up to index 3.
    ASSERT_GE(linhas.size(), 4u) << ::testing::PrintToString(linhas);
    EXPECT_EQ(kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new", linhas[1]);
    EXPECT_EQ(0u, linhas[2].rfind(kHora + " Transacao interrompida pelo servidor, repetindo (tentativa 2 de 4): Falha ao ", 0))
        << linhas[2];
    EXPECT_EQ(kHora + " Download concluído com sucesso", linhas[3]);
    // Equal content shows that the repeated part was neither written twice nor skipped, and that
    // the parts were joined in order.
    EXPECT_MESMO_CONTEUDO(v1002, TempDir::Read(dir.path() / kProgramaServico));
    EXPECT_EQ((std::vector<std::string>{"Stop", "Sleep 3000", "Start"}), Pedidos());
}

// A server whose lmvers predates the signature column: the version check works, the download's
// statement fails, and the cycle logs the error, the download's start and the reason, in order.
TEST_F(AtualizadorTest, AFailingDownloadStatementIsLoggedAndTheServiceLeftAlone) {
    PublicaAssinada("1002", v1002);
    // Dropped only after publishing, since Publica writes to this column.
    AdminExec("alter table sped0000.lmvers drop column assinatura");
    auto frm = Novo();
    frm->TimerTimer();
    // Restored before the first assertion: a failed ASSERT leaves the test at once, and the
    // changed table would then be met by later tests.
    AdminExec("alter table sped0000.lmvers add column assinatura VARCHAR(100) NULL");
    const auto linhas = LogDoDia();
    ASSERT_EQ(5u, linhas.size()) << ::testing::PrintToString(linhas);
    EXPECT_EQ(kHora + " Verificando nova versao disponivel... Versão atual 1001", linhas[0]);
    // The database error has its own form, time without brackets followed by ERRO, and comes
    // before the line announcing the download.
    EXPECT_EQ(0u, linhas[1].rfind("14:03:27:ERRO Falha ao ", 0)) << linhas[1];
    EXPECT_NE(std::string::npos, linhas[1].find("assinatura")) << linhas[1];
    EXPECT_EQ(kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new", linhas[2]);
    EXPECT_EQ(0u, linhas[3].rfind(kHora + " Download cancelado: Falha ao ", 0)) << linhas[3];
    EXPECT_EQ("Erro ao conectar no servidor " + Servidor(), linhas[4]);
    EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoNovo));
    EXPECT_TRUE(servicos.chamadas.empty());
}

TEST_F(AtualizadorTest, WhenTheStopDoesNotEndStoppedTheFilesStayAsTheyAre) {
    PublicaAssinada("1002", v1002);
    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        std::vector<std::string> linhasDaParada;
    };
    const std::string inicio = kHora + " Iniciando parada do serviço LMSvc solicitado pelo LMUpd";
    // The code is the state in which the stop ended: 4 is a service still running, 1 would be
    // stopped, and 0 appears when the manager or the service could not be reached. Anything but
    // stopped must cancel the update. In the last two cases the line about the requested stop is
    // missing because no stop was asked.
    const std::vector<Caso> casos = {
        {"serviço que não para", [&] { paraDeVerdade = false; },
         {inicio, kHora + " LMUpd solicitou parada do serviço Nostrel...", kHora + " Status do serviço, código 4"}},
        {"gerenciador inalcançável", [&] { servicos.abre = false; }, {inicio, kHora + " Status do serviço, código 0"}},
        {"serviço não instalado", [&] { servicos.servicos.clear(); }, {inicio, kHora + " Status do serviço, código 0"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The order matters: the flag is reset, a fresh manager is built, and only then does
        // prepara run, because two of the cases alter the manager itself and a later assignment
        // would undo that.
        paraDeVerdade = true;
        servicos = ServicoDoAtualizador(paraDeVerdade, iniciaComSucesso);
        c.prepara();
        auto frm = Novo();
        frm->TimerTimer();
        std::vector<std::string> esperadas{kHora + " Verificando nova versao disponivel... Versão atual 1001",
                                           kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new",
                                           kHora + " Download concluído com sucesso"};
        esperadas.insert(esperadas.end(), c.linhasDaParada.begin(), c.linhasDaParada.end());
        esperadas.push_back(kHora +
                            " O serviço não parou; a atualização foi cancelada e os arquivos do programa não foram alterados");
        EXPECT_EQ(esperadas, LogDoDia());
        EXPECT_EQ(v1001, TempDir::Read(dir.path() / kProgramaServico));
        // The download had finished, so the updater has to remove lumbra.new itself when it
        // cancels. The next check shows that no fall-back copy has been made either; the program's
        // files are touched only once the service has stopped.
        EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoNovo));
        EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoAnterior));
        fs::remove(dir.path() / NomeLogDiario(agora));
    }
}

// A replacement that breaks off leaves the program that ran before in place; it is started again,
// and when that start fails too the log says so and that the service stays stopped.
TEST_F(AtualizadorTest, AReplacementBrokenOffStartsTheProgramInPlaceAndSaysHowItEnded) {
    PublicaAssinada("1002", v1002);
    // These lines are the same in both cases. The service has stopped, code 1, before the
    // replacement fails, so it must be started again.
    const std::vector<std::string> ateATroca = {
        kHora + " Verificando nova versao disponivel... Versão atual 1001",
        kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new",
        kHora + " Download concluído com sucesso",
        kHora + " Iniciando parada do serviço LMSvc solicitado pelo LMUpd",
        kHora + " LMUpd solicitou parada do serviço Nostrel...",
        kHora + " Status do serviço, código 1",
        kHora + " Erro na atualizacao de lumbra.exe"};
    struct Caso {
        const char* nome;
        bool inicia;
        std::vector<std::string> depoisDaTroca;  // after the line with the rename's error
    };
    const std::vector<Caso> casos = {
        {"o programa anterior inicia", true,
         {kHora + " LMUpd solicitou inicio do serviço Nostrel...", kHora + " Status do serviço, código 4"}},
        {"o programa anterior também não inicia", false,
         {kHora + " LMUpd solicitou inicio do serviço Nostrel...", kHora + " Status do serviço, código 1",
          kHora + " Não foi possível iniciar o serviço, voltando a versão anterior",
          kHora + " Não foi possível iniciar o serviço com a versão anterior; o serviço fica parado"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servicos = ServicoDoAtualizador(paraDeVerdade, iniciaComSucesso);
        // Takes effect although the manager is already built, because the manager reads the
        // callback by reference. The lambda itself refers to the current case and is valid only
        // during this pass of the loop.
        iniciaComSucesso = [&c] { return c.inicia; };
        ArquivosComFalha arquivos;
        arquivos.trocaRecusada = true;
        auto frm = Novo(&arquivos);
        frm->TimerTimer();
        const auto linhas = LogDoDia();
        // The extra line is the rename's error; it contains the temporary folder's path and is
        // therefore checked by its beginning only. The exact count also keeps the index ranges
        // below within the log.
        ASSERT_EQ(ateATroca.size() + 1 + c.depoisDaTroca.size(), linhas.size()) << ::testing::PrintToString(linhas);
        EXPECT_EQ(ateATroca, std::vector<std::string>(linhas.begin(), linhas.begin() + ateATroca.size()));
        EXPECT_EQ(0u, linhas[ateATroca.size()].rfind(kHora + " Erro ao substituir o arquivo ", 0)) << linhas[ateATroca.size()];
        EXPECT_EQ(c.depoisDaTroca, std::vector<std::string>(linhas.begin() + ateATroca.size() + 1, linhas.end()));
        EXPECT_EQ(v1001, TempDir::Read(dir.path() / kProgramaServico));
        EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoNovo));
        // The new version never ran: it is not remembered as one that does not start.
        EXPECT_FALSE(fs::exists(dir.path() / kArquivoVersaoRecusada));
        // One Start in both cases: the program in place is already the earlier one, so after a
        // failed start there is nothing else to fall back to and no second attempt is made.
        EXPECT_EQ((std::vector<std::string>{"Stop", "Sleep 3000", "Start"}), Pedidos());
        fs::remove(dir.path() / NomeLogDiario(agora));
    }
}

TEST_F(AtualizadorTest, TheCycleLogGoesIntoTheFileOfTheDayItEndsAfterTheServiceLines) {
    // Publishes the installed version itself, so the cycle writes a single line and asks nothing
    // of the service.
    PublicaAssinada("1001", v1001);
    const auto antesDaMeiaNoite = HojeAs(23, 59, 59);
    agora = antesDaMeiaNoite;
    // One hour after 23:59:59 falls on the next day, so this names that day's log. The file
    // already has a line from the service, with the ç as the single byte E7, which ReadTextLines
    // gives back as text.
    dir.Write(NomeLogDiario(antesDaMeiaNoite + std::chrono::hours(1)), "[00:00:00] linha do servi\xE7o\r\n");
    // Each reading of the clock is one second later: the cycle ends on the next day.
    TfrmPrincipal::Ambiente a;
    int leituras = 0;
    // The first reading gives 23:59:59 and all later ones 00:00:01 of the next day. The counter is
    // captured by reference, so the copy of this lambda kept by the form continues the same count.
    auto relogio = [&] { return antesDaMeiaNoite + std::chrono::seconds(leituras++ >= 1 ? 2 : 0); };
    a.programa = dir.path() / kProgramaAtualizador;
    a.instalacao = instalacao;
    a.servicos = &servicos;
    a.agora = relogio;
    TfrmPrincipal cruzaMeiaNoite(std::move(a));
    cruzaMeiaNoite.FormCreate();
    cruzaMeiaNoite.TimerTimer();
    EXPECT_FALSE(fs::exists(dir.path() / NomeLogDiario(antesDaMeiaNoite)));
    // The line keeps the time at which it was produced, 23:59:59, although it lands in the next
    // day's file, after the line already there.
    EXPECT_EQ((std::vector<std::string>{"[00:00:00] linha do serviço",
                                        "[23:59:59] Verificando nova versao disponivel... Versão atual 1001"}),
              ReadTextLines(dir.path() / NomeLogDiario(antesDaMeiaNoite + std::chrono::hours(1))));
}

// ---- end to end: lmadmin publishes, the updater installs, a program that does not start is
// rolled back and not tried again.

int Lmadmin(std::vector<std::string> args, std::string* saida = nullptr) {
    // Runs lmadmin inside the test process with the connection options appended, and returns its
    // exit code. The password is handed over separately, not as an argument. The input is empty,
    // so a command cannot wait for an answer. If saida is given, it is overwritten with the normal
    // output followed by the error output.
    args.insert(args.end(), {"--host", TestMariaDb().host, "--port", std::to_string(TestMariaDb().port), "--user",
                             TestMariaDb().adminUser});
    std::istringstream in;
    std::ostringstream out, err;
    const int code = admin::RunAdmin(args, {in, out, err, false}, TestMariaDb().adminPassword);
    if (saida) *saida = out.str() + err.str();
    return code;
}

TEST_F(AtualizadorTest, EndToEndPublishedSignedBuildIsInstalledAndAFailingOneRolledBack) {
    // The firm's key pair; the public half goes into the installation's settings.
    TempDir firma;
    const std::string secreta = (firma.path() / "publicador.key").string();
    std::string saida;
    ASSERT_EQ(0, Lmadmin({"gerar-chaves", "--chave-secreta", secreta}, &saida)) << saida;
    struct stat st{};
    ASSERT_EQ(0, ::stat(secreta.c_str(), &st));
    // Only the owner may read or write the secret key file.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const auto at = saida.find("update.publickey=");
    ASSERT_NE(std::string::npos, at) << saida;
    // 17 is the length of "update.publickey="; the key runs from there to the end of the line.
    const std::string publica = saida.substr(at + 17, saida.find('\n', at) - at - 17);
    EXPECT_NE(0, Lmadmin({"gerar-chaves", "--chave-secreta", secreta}));  // never overwritten
    WriteTextFileAtomic(dir.path() / kArquivoInstalacao,
                        {"db.user=" + TestMariaDb().svcUser, "db.password=" + TestMariaDb().svcPassword,
                         "db.port=" + std::to_string(TestMariaDb().port), "update.publickey=" + publica});
    // The settings pass through the real file and its loader, and replace the ones made in SetUp.
    // From here on the updater accepts only signatures made with the key generated above.
    instalacao = CarregaInstallSettings(dir.folder());

    // lmadmin refuses what the updater could not install.
    EXPECT_EQ(2, Lmadmin({"publicar-versao", "--versao", "1.0.0.2", "--programa", LUMBRA_PROGRAMA_1002, "--chave-secreta", secreta}));
    // Exit code 2 stands for a request refused because of its values: a dotted version above, and
    // here a name that differs from the version inside the program. Neither leaves a row, as the
    // listing further down shows.
    EXPECT_EQ(2, Lmadmin({"publicar-versao", "--versao", "1003", "--programa", LUMBRA_PROGRAMA_1002, "--chave-secreta", secreta}, &saida));
    EXPECT_NE(std::string::npos, saida.find("tem a versão 1002, não 1003")) << saida;
    ASSERT_EQ(0, Lmadmin({"publicar-versao", "--versao", "1002", "--programa", LUMBRA_PROGRAMA_1002, "--chave-secreta", secreta}, &saida)) << saida;
    // Publishing an existing version again fails with code 1; a published version is not replaced.
    EXPECT_EQ(1, Lmadmin({"publicar-versao", "--versao", "1002", "--programa", LUMBRA_PROGRAMA_1002, "--chave-secreta", secreta}));
    ASSERT_EQ(0, Lmadmin({"versoes"}, &saida));
    EXPECT_EQ("versão\ttamanho\tassinada\tversão do arquivo\n1002\t" + std::to_string(v1002.size()) + "\tsim\t1.0.0.2\n",
              saida);

    dir.Write(NomeLogDiario(agora), "[14:00:00] linha do servi\xE7o\r\n");
    std::vector<std::string> programaNoInicio;
    // Called at each start of the stopped service, this notes which program is in place at that
    // instant and lets every program except 1003 start. The list grows over all four cycles, so it
    // also shows what was started during a rollback.
    iniciaComSucesso = [&] {
        const std::string p = TempDir::Read(dir.path() / kProgramaServico);
        programaNoInicio.push_back(p == v1002 ? "1002" : p == v1003 ? "1003" : "outro");
        return p != v1003;  // version 1003 does not start
    };
    // The same form runs all four cycles, so what it keeps in memory from one cycle must not
    // disturb the next.
    auto frm = Novo();

    // 1: 1001 -> 1002.
    frm->TimerTimer();
    // The lines of one update up to the end of the start, in their order.
    auto ateOInicio = [](const std::string& instalada, int codigoDoInicio) {
        // codigoDoInicio is 4 when the service ended up running and 1 when it was stopped again.
        return std::vector<std::string>{
            kHora + " Verificando nova versao disponivel... Versão atual " + instalada,
            kHora + " Atualização encontrada, iniciando download do arquivo lumbra.new",
            kHora + " Download concluído com sucesso",
            kHora + " Iniciando parada do serviço LMSvc solicitado pelo LMUpd",
            kHora + " LMUpd solicitou parada do serviço Nostrel...",
            kHora + " Status do serviço, código 1",
            kHora + " LMUpd solicitou inicio do serviço Nostrel...",
            kHora + " Status do serviço, código " + std::to_string(codigoDoInicio)};
    };
    const std::vector<std::string> atualizacao = ateOInicio("1001", 4);
    std::vector<std::string> log{"[14:00:00] linha do serviço"};
    // The day's file is not removed between the cycles, so the expected log grows with each one
    // and the earlier lines are checked again every time.
    log.insert(log.end(), atualizacao.begin(), atualizacao.end());
    EXPECT_EQ(log, LogDoDia());
    EXPECT_EQ(v1002, TempDir::Read(dir.path() / kProgramaServico));
    // The replaced program is kept under its own name; this is the copy that a rollback uses.
    EXPECT_EQ(v1001, TempDir::Read(dir.path() / kProgramaServicoAnterior));
    EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoNovo));
    EXPECT_EQ(0, ::stat((dir.path() / kProgramaServico).c_str(), &st));
    // The downloaded file must carry the owner's execute permission, or the service could not be
    // started from it.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ((std::vector<std::string>{"Stop", "Sleep 3000", "Start"}), Pedidos());
    EXPECT_EQ(std::vector<std::string>{"1002"}, programaNoInicio);
    EXPECT_EQ(EstadoServico::Rodando, servicos.Estado(kNomeServicoCaptura));
    EXPECT_EQ("Conclusão: versão 1002 instalada e o serviço iniciado", ConclusaoVerificacao(frm->Resultado()));

    // 2: 1003 is published but does not start: rolled back, started again, remembered.
    ASSERT_EQ(0, Lmadmin({"publicar-versao", "--versao", "1003", "--programa", LUMBRA_PROGRAMA_1003, "--chave-secreta", secreta}, &saida)) << saida;
    servicos.chamadas.clear();
    frm->TimerTimer();
    std::vector<std::string> volta = ateOInicio("1002", 1);
    volta.insert(volta.end(), {
        kHora + " Não foi possível iniciar o serviço, voltando a versão anterior",
        kHora + " A versão 1003 não será tentada de novo até que outra versão seja publicada",
        kHora + " LMUpd solicitou inicio do serviço Nostrel...",
        kHora + " Status do serviço, código 4",
        kHora + " Serviço iniciado novamente com a versão anterior"});
    log.insert(log.end(), volta.begin(), volta.end());
    EXPECT_EQ(log, LogDoDia());
    EXPECT_EQ(v1002, TempDir::Read(dir.path() / kProgramaServico));
    // After the rollback both names hold 1002: the copy is put back without being used up.
    EXPECT_EQ(v1002, TempDir::Read(dir.path() / kProgramaServicoAnterior));
    EXPECT_FALSE(fs::exists(dir.path() / kProgramaServicoNovo));
    EXPECT_EQ(std::vector<std::string>{"1003"}, ReadTextLines(dir.path() / kArquivoVersaoRecusada));
    // There is a single Stop because the failed start already left the service stopped; the second
    // Start is the one with the restored program.
    EXPECT_EQ((std::vector<std::string>{"Stop", "Sleep 3000", "Start", "Start"}), Pedidos());
    EXPECT_EQ((std::vector<std::string>{"1002", "1003", "1002"}), programaNoInicio);
    EXPECT_EQ(EstadoServico::Rodando, servicos.Estado(kNomeServicoCaptura));
    EXPECT_EQ("Conclusão: versão nova 1003 posta no lugar, mas o serviço não iniciou com ela (a volta à versão anterior "
              "está acima)",
              ConclusaoVerificacao(frm->Resultado()));

    // 3: the same version is not tried again; the service is left running.
    servicos.chamadas.clear();
    frm->TimerTimer();
    const std::vector<std::string> pula = {
        kHora + " Verificando nova versao disponivel... Versão atual 1002",
        kHora + " A versão 1003 não iniciou numa atualização anterior; ela só será tentada de novo quando outra versão "
                "for publicada"};
    log.insert(log.end(), pula.begin(), pula.end());
    EXPECT_EQ(log, LogDoDia());
    EXPECT_TRUE(servicos.chamadas.empty());
    EXPECT_EQ("Conclusão: versão nova 1003 encontrada e não instalada (o motivo está acima) (versão atual 1002)",
              ConclusaoVerificacao(frm->Resultado()));

    // 4: another version is published: it is tried, and installed, and 1003 is forgotten.
    ASSERT_EQ(0, Lmadmin({"publicar-versao", "--versao", "1004", "--programa", LUMBRA_PROGRAMA_1004, "--chave-secreta", secreta}, &saida)) << saida;
    frm->TimerTimer();
    const std::vector<std::string> outra = ateOInicio("1002", 4);
    log.insert(log.end(), outra.begin(), outra.end());
    // 1002 is again the version before the update, since 1003 did not stay installed.
    EXPECT_EQ(log, LogDoDia());
    EXPECT_EQ(TempDir::Read(LUMBRA_PROGRAMA_1004), TempDir::Read(dir.path() / kProgramaServico));
    EXPECT_EQ(v1002, TempDir::Read(dir.path() / kProgramaServicoAnterior));
    // A successful installation removes the record of the version that failed.
    EXPECT_FALSE(fs::exists(dir.path() / kArquivoVersaoRecusada));

    // One sign of life per cycle, with the version installed when the cycle began.
    std::vector<std::string> versoes;
    for (const auto& e : Eventos()) {
        EXPECT_EQ("U", e.at("stacao"));
        versoes.push_back(e.at("versao"));
    }
    // The second cycle reports 1002 although it tried 1003, and the fourth reports 1002 although
    // it ends with 1004 installed.
    EXPECT_EQ((std::vector<std::string>{"1001", "1002", "1002", "1002"}), versoes);
    EXPECT_TRUE(errosRelatados.empty()) << ::testing::PrintToString(errosRelatados);
}

// Versions are ordered by the four parts of the program's file version. Build 10 comes after
// build 9 although its digits, "10010", sort before "1009" and "1008" as text: it is installed over
// 1.0.0.9, and neither 1.0.0.8 nor 1.0.0.9 ever replaces it.
TEST_F(AtualizadorTest, BuildTenIsNewerThanBuildsEightAndNine) {
    TempDir firma;
    const std::string secreta = (firma.path() / "publicador.key").string();
    // The key file is written from the fixture's own pair, so the public key placed in the
    // settings by SetUp fits and no keys have to be generated.
    firma.Write("publicador.key", chaves.secreta + "\n");
    const std::string v1009 = TempDir::Read(LUMBRA_PROGRAMA_1009), v10010 = TempDir::Read(LUMBRA_PROGRAMA_10010);
    // Replaces the installed 1001 before the updater is built, so the first cycle starts from
    // 1.0.0.9.
    dir.Write(kProgramaServico, v1009);
    std::string saida;
    // 10010 is published before 1008, so choosing the latest row added would pick the wrong
    // program, just as comparing the names as text would.
    for (const auto& [versao, programa] : {std::pair{"10010", LUMBRA_PROGRAMA_10010}, std::pair{"1008", LUMBRA_PROGRAMA_1008}})
        ASSERT_EQ(0, Lmadmin({"publicar-versao", "--versao", versao, "--programa", programa, "--chave-secreta", secreta}, &saida))
            << saida;
    ASSERT_EQ(0, Lmadmin({"versoes"}, &saida));
    // Has to be an ASSERT: if the entry were missing, find would return npos, the largest possible
    // value, and the comparison below would pass without meaning anything.
    ASSERT_NE(std::string::npos, saida.find("\n1008\t")) << saida;
    // The listing puts the newest version first, by file version and not by name.
    EXPECT_LT(saida.find("\n10010\t"), saida.find("\n1008\t")) << saida;

    auto frm = Novo();
    frm->TimerTimer();
    EXPECT_EQ("Conclusão: versão 10010 instalada e o serviço iniciado", ConclusaoVerificacao(frm->Resultado()));
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes of
    // two whole programs.
    EXPECT_TRUE(v10010 == TempDir::Read(dir.path() / kProgramaServico)) << "lumbra is not 1.0.0.10";

    ASSERT_EQ(0, Lmadmin({"publicar-versao", "--versao", "1009", "--programa", LUMBRA_PROGRAMA_1009, "--chave-secreta", secreta},
                         &saida)) << saida;
    // Cleared after the installation above, so the empty list checked below speaks only of this
    // second cycle.
    servicos.chamadas.clear();
    frm->TimerTimer();
    EXPECT_EQ("Conclusão: nenhuma versão nova (versão atual 10010)", ConclusaoVerificacao(frm->Resultado()));
    EXPECT_TRUE(v10010 == TempDir::Read(dir.path() / kProgramaServico)) << "lumbra is not 1.0.0.10";
    EXPECT_TRUE(servicos.chamadas.empty());

    // A version written by other means, without the parts of its file version, cannot be put in
    // order: it is taken for older, whatever its digits.
    AdminExec("delete from sped0000.lmvers; delete from sped0000.lmvers_partes");
    Publica("2000", v1003, Assina("2000", v1003, chaves.secreta), std::string());
    fs::remove(dir.path() / NomeLogDiario(agora));
    frm->TimerTimer();
    // The row is reported in the log and then treated as not new, so there is no download line and
    // the conclusion is the same as when nothing newer exists.
    EXPECT_EQ((std::vector<std::string>{kHora + " Verificando nova versao disponivel... Versão atual 10010",
                                        kHora + " A versão publicada 2000 não tem a versão do arquivo no servidor (lmadmin "
                                                "criar-esquema a lê do programa); ela não é tida como nova"}),
              LogDoDia());
    EXPECT_EQ("Conclusão: nenhuma versão nova (versão atual 10010)", ConclusaoVerificacao(frm->Resultado()));
    EXPECT_TRUE(servicos.chamadas.empty());
}

}  // namespace
}  // namespace lumbra::test
