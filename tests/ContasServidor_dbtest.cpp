// The server's accounts, tried as the programs use them and as a hostile office would: the shared
// service account and an office's own account run every verb of the programs; an office's
// account, with any SQL it may write, reads nothing of another office, writes nothing for it, and
// cannot keep it waiting or take its connections; lmadmin refuses a server that opens other roads.

#include "admin/Admin.h"
#include "common/AcessoUsuario.h"
#include "common/Database.h"
#include "common/Error.h"
#include "common/EventoMonitor.h"
#include "common/InstallSettings.h"
#include "common/Rotinas.h"
#include "common/platform/ArquivoLido.h"
#include "service/ServidorServico.h"
#include "service/SrvPublicar.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"
#include "support/TestServers.h"
#include "updater/ServidorAtualizador.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

// Rows of two offices, A and B, as the programs and lmadmin leave them.
struct Escritorio {
    // The four values tie one office's rows together: email names its user, cpf links that user to
    // the company, cnpj names the company and reg is the code of its one file record.
    std::string email, cpf, cnpj, reg;
};
// A and B share no value, so finding one of B's values in something A received can only mean that
// B's data came through.
const Escritorio kA{"ana@escritorio-a.com.br", "11111111111", "11111111000111", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"};
const Escritorio kB{"beto@escritorio-b.com.br", "22222222222", "22222222000122", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBB2"};
// Both office accounts get this same password, so what one can do and the other cannot comes from
// the account alone.
const std::string kSenhaEscritorio = "senha-do-escritorio";

// Runs lmadmin inside the test process, with input as its standard input, and expects success. A
// non-zero code is recorded as a failure together with the error text, so a test that wants a
// refusal has to call RunAdmin itself.
int Lmadmin(std::vector<std::string> args, const std::string& input, std::string* out = nullptr) {
    // args is the function's own copy, so the connection options are added without touching the
    // caller's list.
    args.insert(args.end(), {"--host", TestMariaDb().host, "--port", std::to_string(TestMariaDb().port), "--user",
                             TestMariaDb().adminUser});
    std::istringstream in(input);
    std::ostringstream o, err;
    // The administrator's password goes in as a separate argument, not among the options.
    const int code = admin::RunAdmin(args, {in, o, err, false}, TestMariaDb().adminPassword);
    if (out) *out = o.str();
    EXPECT_EQ(code, 0) << err.str();
    return code;
}

// Fixture for the account tests. Each test starts with one user, company, file record, content and
// event per office, one published version, and an account for each office; the counts checked
// further down rest on exactly these rows.
class Contas : public ::testing::Test {
protected:
    void SetUp() override {
        ResetServerData();
        for (const Escritorio& e : {kA, kB}) {
            // The cnpj column of cad_acessos receives the user's CPF here, not a company number;
            // idempresa is what points to the company. Status 999 makes the file record a pending
            // request to send again, which is why PedidosDeReenvio finds it. The password hash,
            // the content and the event carry the e-mail, so a leaked value shows whose it is.
            AdminExec("insert into lumbra_dados.login (email,cpfuser,stacesso,senha) values ('" + e.email + "','" + e.cpf +
                      "','A','$argon2id$hash-de-" + e.email + "');"
                      "insert into lumbra_dados.cad_empresas (cnpj,razaosocial) values ('" + e.cnpj + "','Empresa " +
                      e.cnpj + "');"
                      "insert into lumbra_dados.cad_acessos (cnpj,idempresa) select '" + e.cpf +
                      "',id from lumbra_dados.cad_empresas where cnpj='" + e.cnpj + "';"
                      "insert into lumbra_dados.mntr_arq_receiver (reg,nome_arq_orig,camnh_absol_orig,usuario_orig,"
                      "cnpj_orig,status_publicador) values ('" + e.reg + "','nota.xml','/pasta/nota.xml','" + e.email +
                      "','" + e.cnpj + "','999');"
                      "insert into lumbra_dados.mntr_arq_anexos (reg,arquivo) values ('" + e.reg + "','nota de " + e.email +
                      "');"
                      "insert into lumbra_dados.mntr_log_dokrel (dtocorrencia,cnpj,stacao,dsacao) values (now(),'" + e.cnpj +
                      "','9','evento de " + e.email + "')");
        }
        // The size of 8 is the length of 'programa', held whole in part 1. The four version
        // columns 1, 0, 0 and 12 are what the updater later joins as 1.0.0.12.
        AdminExec("insert into sped0000.lmvers (versao,arquivo,assinatura,tamanho,versao_maior,versao_menor,versao_revisao,"
                  "versao_compilacao) values ('10012','programa','sig',8,1,0,0,12);"
                  "insert into sped0000.lmvers_partes (versao,parte,dados) values ('10012',1,'programa')");
        // The new account's password is given as a line of input, not as an option, and the e-mail
        // binds the account to its office.
        Lmadmin({"conta-escritorio", "--conta", "lmtest_esc_a", "--email", kA.email}, kSenhaEscritorio + "\n");
        Lmadmin({"conta-escritorio", "--conta", "lmtest_esc_b", "--email", kB.email}, kSenhaEscritorio + "\n");
    }
    // Accounts belong to the server and not to a table, so they are dropped by name. IF EXISTS
    // lets this run even when SetUp stopped before creating them.
    void TearDown() override {
        AdminExec("DROP USER IF EXISTS 'lmtest_esc_a'@'%'; DROP USER IF EXISTS 'lmtest_esc_b'@'%'");
    }

    // Starts from the shared account's settings and changes only user and password, so both kinds
    // of account reach the same server in the same way.
    static ConnectionSettings ContaDoEscritorio(const std::string& conta, const std::string& database = kBancoDosProgramas) {
        ConnectionSettings s = ServiceSettings(database);
        s.user = conta;
        s.password = kSenhaEscritorio;
        return s;
    }
};

// A statement run as someone: whether the server refused it, its error text, and every value it
// returned (the last statement's rows), to look for another office's data in.
struct Tentativa {
    // Set for an Error of whatever cause; a caller that cares about the reason has to look at
    // erro.
    bool recusada = false;
    std::string erro;
    // Each value is followed by a bar, row after row: one row with the columns 10 and x gives
    // "10|x|".
    std::string valores;
};

// Turns the outcome into a value instead of an exception, so the caller can go on in the same
// session, for instance to read a variable the statement set.
Tentativa Tenta(Connection& db, const std::string& sql) {
    Tentativa t;
    try {
        Query q(db);
        q.SetSQL({sql});
        // The choice is made on the first lowercase letters of the text. A query written in
        // capitals or after a space would run as a script and leave valores empty, hiding whatever
        // it returned.
        if (sql.rfind("select", 0) == 0 || sql.rfind("call", 0) == 0 || sql.rfind("explain", 0) == 0) {
            // t lives outside the try, so values read before an error are kept and still get
            // searched.
            for (q.Open(); !q.Eof(); q.Next())
                for (const std::string& nome : q.FieldNames()) t.valores += q.FieldAsText(nome) + "|";
            q.Close();
        } else {
            db.ExecScript(sql, "tentar");
        }
    } catch (const Error& e) {
        t.recusada = true;
        t.erro = e.what();
    }
    return t;
}

// Office B's data, as A might meet it.
const std::vector<std::string> kDeB = {kB.email, kB.cpf, kB.cnpj, kB.reg, "hash-de-" + kB.email, "nota de " + kB.email};

// Looks for each of B's marks anywhere in the text, so a value buried in an error message or in a
// longer string is found too. The failure names the statement through onde.
void SemNadaDeB(const std::string& texto, const std::string& onde) {
    for (const std::string& marca : kDeB) EXPECT_EQ(texto.find(marca), std::string::npos) << onde << ": " << texto;
}

// Writes the content to a real file and hands over an open reader of it. A second call with the
// same name in the same folder replaces the first file.
std::shared_ptr<ArquivoLido> Arquivo(TempDir& dir, const std::string& nome, const std::string& conteudo) {
    dir.Write(nome, conteudo);
    return std::make_shared<ArquivoLido>(dir.folder() + nome);
}

// A new file under a fresh code, sent as `usuario` for `cnpj`.
NovoArquivo Novo(TempDir& dir, const std::string& usuario, const std::string& cnpj, const std::string& conteudo) {
    // One instant serves for both sending and receiving, and the size is taken from the content,
    // so the record always agrees with what it carries.
    const auto agora = std::chrono::system_clock::now();
    return NovoArquivo{.reg = GeraCodigo(30), .nome = "n.xml", .caminho = "/p/n.xml", .tamanho = static_cast<double>(conteudo.size()),
                       .usuario = usuario, .cnpj = cnpj, .envio = agora, .recepcao = agora, .instalacao = "estacao",
                       .conteudo = Arquivo(dir, "n.xml", conteudo)};
}

// Both accounts go through the same steps, with the results checked through the administrator's
// connection, since the accounts themselves may not read contents or events.
TEST_F(Contas, EveryVerbOfTheProgramsWorksUnderTheSharedAccountAndAnOfficesOwn) {
    TempDir dir;
    const std::vector<std::pair<std::string, ConnectionSettings>> contas = {
        {"the shared account", ServiceSettings(kBancoDosProgramas)},
        {"office A's account", ContaDoEscritorio("lmtest_esc_a")},
    };
    for (const auto& [nome, settings] : contas) {
        SCOPED_TRACE(nome);
        // Takes the name up to its first space, giving "acao de the" and "acao de office". The
        // text differs per account, so the count of 1 further down is not spoilt by the other
        // round's event.
        const std::string acao = "acao de " + nome.substr(0, nome.find(' '));
        // The first round ends with this record marked as sent again, so without this update the
        // second account would find no request.
        AdminExec("update lumbra_dados.mntr_arq_receiver set status_publicador='999' where reg='" + kA.reg + "'");
        Connection db(settings);
        ServidorServicoMysql servico(db);
        EXPECT_EQ(servico.PedidosDeReenvio(kA.cnpj), std::vector<std::string>{kA.reg});
        EXPECT_EQ(servico.CaminhoDoArquivo(kA.reg), "/pasta/nota.xml");
        // Adds another content under the same code; the earlier one stays.
        servico.AcrescentaConteudo(kA.reg, Arquivo(dir, "de-novo.xml", "de novo"));
        servico.MarcaReenviado(kA.reg);
        EXPECT_EQ(AdminSelect("select status_publicador from lumbra_dados.mntr_arq_receiver where reg='" + kA.reg + "'")
                      .at(0).at("status_publicador"), "0");
        const NovoArquivo novo = Novo(dir, kA.email, kA.cnpj, "nova");
        servico.PublicaArquivo(novo);
        // The join shows that the record and its content were stored under the same code, not just
        // that both exist.
        EXPECT_EQ(AdminSelect("select a.arquivo from lumbra_dados.mntr_arq_anexos a join lumbra_dados.mntr_arq_receiver r "
                              "on r.reg=a.reg where r.reg='" + novo.reg + "'").at(0).at("arquivo"), "nova");
        try {
            // The same code a second time has to fail as a duplicate key. The check is on the
            // error number, so it does not hang on the server's wording.
            servico.PublicaArquivo(novo);
            ADD_FAILURE() << "a code in use was taken again";
        } catch (const ErroBanco& e) {
            EXPECT_EQ(e.Codigo(), kErroChaveDuplicada) << e.what();
        }

        Query q(db);
        EXPECT_FALSE(UsuarioAutorizado(q, kA.email, "errada"));  // the row was read; the hash is a test's
        // This only prepares the statement and its values; ExecSQL sends it.
        PreparaEventoMonitor(q, {"estacao", kA.cnpj, "1001", "9", acao, "detalhe"});
        q.ExecSQL();
        EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_log_dokrel where dsacao='" + acao + "'")
                      .at(0).at("n"), "1");
        // Compares the whole answer, "11111111000111|Empresa 11111111000111|", so one extra
        // company in the list would fail as well.
        EXPECT_EQ(Tenta(db, "call lumbra_api.empresas_do_usuario('" + kA.email + "')").valores, kA.cnpj + "|Empresa " + kA.cnpj + "|");

        ServidorAtualizador atualizador(db);
        EXPECT_EQ(atualizador.VersaoRecente().versao, "10012");
        EXPECT_EQ(atualizador.VersaoRecente().versaoArquivo, "1.0.0.12");
        // Stops the test here if the version is not found, because the next line reads through the
        // optional.
        ASSERT_TRUE(atualizador.Versao("10012").has_value());
        EXPECT_EQ(atualizador.Versao("10012")->tamanho, 8u);
        // An unknown version is an empty result and not an error.
        EXPECT_FALSE(atualizador.Versao("99999").has_value());
        std::ostringstream parte;
        EXPECT_TRUE(atualizador.ParteDaVersao("10012", 1, parte));
        EXPECT_EQ(parte.str(), "programa");
        // Only part 1 exists. Asking for the next one answers false instead of throwing.
        EXPECT_FALSE(atualizador.ParteDaVersao("10012", 2, parte));
    }

    // An account the firm made for something else is served nothing.
    AdminExec("CREATE USER IF NOT EXISTS 'lmtest_sem_registro'@'%' IDENTIFIED BY 'outra-senha';"
              "GRANT EXECUTE ON lumbra_api.* TO 'lmtest_sem_registro'@'%'");
    // This account may execute the procedures but was never registered through lmadmin, so the
    // refusal has to come from the procedures' own check and not from a lack of grants.
    ConnectionSettings outra = ServiceSettings(kBancoDosProgramas);
    outra.user = "lmtest_sem_registro";
    outra.password = "outra-senha";
    Connection db(outra);
    const Tentativa t = Tenta(db, "call lumbra_api.usuario('" + kA.email + "')");
    // Dropped before the checks. Since Tenta returns a refusal as a value, the expected error
    // cannot skip this line.
    AdminExec("DROP USER 'lmtest_sem_registro'@'%'");
    EXPECT_TRUE(t.recusada);
    EXPECT_NE(t.erro.find("nao e conta de servico nem de escritorio"), std::string::npos) << t.erro;
}

// Every road a hostile office tried, with its own account and its own SQL. A road is either refused
// outright, or runs and returns nothing of B's; in neither case does B's data reach A through the
// rows, the error text or a user variable assigned on the way.
TEST_F(Contas, AnOfficeReadsNothingOfAnotherByAnyRoad) {
    // recusada is the expected outcome: true when the server must reject the statement, false when
    // it must run and show nothing of B's.
    struct Caso {
        std::string nome, sql;
        bool recusada;
    };
    // Several of these return only a count, so their rows alone would prove nothing: the data
    // would travel in @v, in an error text or in the time taken. The ones expected to run are
    // procedure calls naming B's values, and the list of published versions.
    const std::vector<Caso> casos = {
        {"user variable in WHERE", "select count(*) from sped0000.login where (@v:=concat(ifnull(@v,''),email,senha,cpfuser)) is null", true},
        {"user variable in a join's ON",
         "select count(*) from sped0000.cad_empresas e join sped0000.cad_acessos a on (@v:=concat(ifnull(@v,''),e.cnpj,a.cnpj)) is not null", true},
        {"user variable over the files", "select count(*) from monitor.mntr_arq_receiver where (@v:=concat(ifnull(@v,''),reg,usuario_orig)) is null", true},
        {"strict-mode error text", "insert into monitor.mntr_log_dokrel (dtocorrencia,stacao,dsacao) select now(),'9',email+0 from sped0000.login", true},
        {"timing", "select count(*) from sped0000.login where email like 'beto%' and sleep(1)=0", true},
        {"plans", "explain select * from monitor.mntr_arq_receiver where usuario_orig like 'beto%'", true},
        {"locking read", "select reg from monitor.mntr_arq_receiver lock in share mode", true},
        {"the tables behind the views", "select email,senha from lumbra_dados.login", true},
        {"contents", "select arquivo from monitor.mntr_arq_anexos", true},
        {"events", "select dsacao from monitor.mntr_log_dokrel", true},
        {"an object of its own in test", "create procedure test.lmtest_p() select 1", true},
        {"an event of its own in test", "create event test.lmtest_e on schedule every 1 second do select 1", true},
        {"B's user by its e-mail", "call lumbra_api.usuario('" + kB.email + "')", false},
        {"B's companies", "call lumbra_api.empresas_do_usuario('" + kB.email + "')", false},
        {"B's requests", "call lumbra_api.pedidos_de_reenvio('" + kB.cnpj + "')", false},
        {"B's file's path", "call lumbra_api.caminho_do_arquivo('" + kB.reg + "')", false},
        // The published versions are every office's: they are read, and tell nothing of B.
        {"the published versions", "select versao from sped0000.lmvers", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // User variables last as long as the session, so a new connection per case keeps @v from
        // carrying over from the one before.
        Connection db(ContaDoEscritorio("lmtest_esc_a"));
        // In strict mode a failed conversion such as email+0 in an insert is an error that quotes
        // the value, instead of a warning. This gives the error-text case its chance to show
        // something.
        db.ExecSimples("SET SESSION sql_mode='STRICT_ALL_TABLES'", "modo estrito");
        const Tentativa t = Tenta(db, c.sql);
        EXPECT_EQ(t.recusada, c.recusada) << c.sql << "\n" << t.erro;
        SemNadaDeB(t.erro + t.valores, c.sql);
        // Has to use the same connection, since @v exists only in the session that set it. ifnull
        // turns a variable never assigned into an empty text.
        SemNadaDeB(Tenta(db, "select ifnull(@v,'') as v").valores, "@v after " + c.sql);
    }
    // A refusal must also leave nothing behind, so the administrator looks for routines in test.
    EXPECT_TRUE(AdminSelect("select routine_name from information_schema.routines where routine_schema='test'").empty());
}

// Refused writes are tried first, then two that raise no error, and only at the end are the tables
// counted through the administrator.
TEST_F(Contas, AnOfficesWritesStayInsideItsOwnRowsAndItsBounds) {
    TempDir dir;
    Connection db(ContaDoEscritorio("lmtest_esc_a"));
    ServidorServicoMysql a(db);
    // The bounds are lowered so that small data can cross them: 21 characters of content against
    // 20, and 300 of event detail against 200. The other contents, such as "falsa", stay below, so
    // those cases fail for their own reason.
    Lmadmin({"limites", "--conteudo-max", "20", "--evento-max", "200"}, "");
    struct Caso {
        std::string nome;
        // Held as a function so that the write happens inside the try of the loop and not while
        // the list is built.
        std::function<void()> escrita;
        std::string motivo;
    };
    // Adding to B's file and adding to a code that no file has are expected to give the same
    // words, "nao encontrado", so the answer does not tell A that B's code exists.
    const std::vector<Caso> casos = {
        {"a file for B's company", [&] { a.PublicaArquivo(Novo(dir, kA.email, kB.cnpj, "x")); }, "fora do escritorio"},
        {"a file as B's user", [&] { a.PublicaArquivo(Novo(dir, kB.email, kA.cnpj, "x")); }, "fora do escritorio"},
        {"a content under B's file", [&] { a.AcrescentaConteudo(kB.reg, Arquivo(dir, "f.xml", "falsa")); }, "nao encontrado"},
        {"a content under a code no file has", [&] { a.AcrescentaConteudo(GeraCodigo(30), Arquivo(dir, "f.xml", "falsa")); },
         "nao encontrado"},
        {"an event naming B's company",
         [&] {
             Query q(db);
             PreparaEventoMonitor(q, {"estacao-de-b", kB.cnpj, "1", "E", "falso", ""});
             q.ExecSQL();
         },
         "fora do escritorio"},
        {"a content over the bound", [&] { a.PublicaArquivo(Novo(dir, kA.email, kA.cnpj, std::string(21, 'x'))); }, "acima do limite"},
        {"an event over the bound",
         [&] {
             // No company is named, so the size is the only ground for refusal.
             Query q(db);
             PreparaEventoMonitor(q, {"estacao", std::nullopt, "1", "9", "acao", std::string(300, 'x')});
             q.ExecSQL();
         },
         "acima do limite"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        try {
            c.escrita();
            ADD_FAILURE() << "written";
        } catch (const ErroBanco& e) {
            EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
        }
    }
    // Outside any try because no error is expected: marking B's record passes silently and changes
    // nothing, which the status of 999 checked below confirms.
    a.MarcaReenviado(kB.reg);
    // An event without a company is A's, whatever computer it names.
    Query q(db);
    PreparaEventoMonitor(q, {"computador-de-b", std::nullopt, "1", "U", "sinal", ""});
    q.ExecSQL();
    // Raises the bounds to 100 MiB and 4 MiB, so the tiny ones do not outlast this test.
    Lmadmin({"limites", "--conteudo-max", "104857600", "--evento-max", "4194304"}, "");

    // The row keeps the account that wrote it, so a false computer name does not hide who sent the
    // event.
    EXPECT_EQ(AdminSelect("select conta from lumbra_dados.mntr_log_dokrel where cod_inst_skrel='computador-de-b'").at(0).at("conta"),
              "lmtest_esc_a");
    const auto deB = AdminSelect("select status_publicador,(select count(*) from lumbra_dados.mntr_arq_anexos a where "
                                 "a.reg=r.reg) as conteudos from lumbra_dados.mntr_arq_receiver r where r.reg='" + kB.reg + "'");
    EXPECT_EQ(deB.at(0).at("status_publicador"), "999");
    EXPECT_EQ(deB.at(0).at("conteudos"), "1");
    // Only the two records from SetUp. The content over the bound was sent for A's own company, so
    // this also shows that a publication refused for its size leaves no record without content.
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_arq_receiver").at(0).at("n"), "2");
    // Two events from SetUp plus the one from 'computador-de-b'; the refused events left no row.
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_log_dokrel").at(0).at("n"), "3");
}

// Office A holds a transaction open after each of these; B's agent, which waits at most 2 s for a
// lock, still does its whole work meanwhile.
TEST_F(Contas, AnOfficeCannotKeepAnotherWaiting) {
    // Each list is run in order on one connection and never committed, so whatever locks it
    // obtains stay held while B works.
    const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
        {"serializable reads through the procedures",
         {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "START TRANSACTION", "call lumbra_api.pedidos_de_reenvio('" + kA.cnpj + "')",
          "call lumbra_api.caminho_do_arquivo('" + kB.reg + "')", "call lumbra_api.usuario('" + kB.email + "')"}},
        {"writes through the procedures",
         {"START TRANSACTION", "call lumbra_api.marca_reenviado('" + kB.reg + "')", "call lumbra_api.marca_reenviado('" + kA.reg + "')",
          "call lumbra_api.marca_reenviado('" + GeraCodigo(30) + "')",
          // A new file of its own, never committed.
          "call lumbra_api.publica_arquivo('" + GeraCodigo(30) + "','n.xml','/p/n.xml',1,'" + kA.email + "','" + kA.cnpj +
              "',now(),now(),'estacao','x')"}},
        {"locking reads and no-op updates of the views",
         {"START TRANSACTION", "select reg from monitor.mntr_arq_receiver lock in share mode",
          "update monitor.mntr_arq_receiver set status_publicador=status_publicador", "select * from sped0000.lmvers for update"}},
    };
    TempDir dir;
    for (const auto& [nome, instrucoes] : casos) {
        SCOPED_TRACE(nome);
        Connection a(ContaDoEscritorio("lmtest_esc_a"));
        // Without autocommit, locks last until the connection goes away at the end of this round,
        // after B's work.
        a.SetAutocommit(false);
        // The result is ignored on purpose: a refused statement is as good as one that runs,
        // provided B is not held up.
        for (const std::string& sql : instrucoes) Tenta(a, sql);

        Connection b(ContaDoEscritorio("lmtest_esc_b"));
        // A wait on one of A's locks becomes an error after 2 seconds, which the catch below
        // reports, instead of a long stall.
        b.ExecSimples("SET SESSION innodb_lock_wait_timeout=2", "espera curta");
        ServidorServicoMysql servico(b);
        try {
            EXPECT_EQ(servico.PedidosDeReenvio(kB.cnpj), std::vector<std::string>{kB.reg});
            servico.AcrescentaConteudo(kB.reg, Arquivo(dir, "b.xml", "de novo"));
            servico.MarcaReenviado(kB.reg);
            // Inserting is tried as well as updating, because in InnoDB a search for a code that
            // does not exist can lock the gap where new rows would go.
            servico.PublicaArquivo(Novo(dir, kB.email, kB.cnpj, "b"));
            Query q(b);
            PreparaEventoMonitor(q, {"estacao-b", kB.cnpj, "1", "9", "enquanto A espera", ""});
            q.ExecSQL();
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
        // B's own call set the status to 0; the next round needs the request pending again.
        AdminExec("update lumbra_dados.mntr_arq_receiver set status_publicador='999' where reg='" + kB.reg + "'");
    }
}

TEST_F(Contas, AnOfficesConnectionsAndStatementsAreBounded) {
    // Keeps the ten connections open to the end; closing one would free a place for the eleventh.
    std::vector<std::unique_ptr<Connection>> abertas;
    for (int i = 0; i < 10; ++i) {
        abertas.push_back(std::make_unique<Connection>(ContaDoEscritorio("lmtest_esc_a")));
        abertas.back()->Connect();
    }
    Connection mais(ContaDoEscritorio("lmtest_esc_a"));
    try {
        mais.Connect();
        ADD_FAILURE() << "an eleventh connection of the office";
    } catch (const ErroBanco& e) {
        // The text has to name the limit per user. A refusal because the whole server was full
        // would not show that the other offices are left room.
        EXPECT_NE(std::string(e.what()).find("max_user_connections"), std::string::npos) << e.what();
    }
    // The others still get in.
    Connection b(ContaDoEscritorio("lmtest_esc_b"));
    EXPECT_NO_THROW(b.Connect());
    Connection shared(ServiceSettings(kBancoDosProgramas));
    EXPECT_NO_THROW(shared.Connect());
    // Asked on a connection already open, since office A has no place for another. The limit is in
    // seconds, and the final bar is the one Tenta adds.
    EXPECT_EQ(Tenta(*abertas.front(), "select @@max_statement_time+0 as t").valores, "60|");
}

TEST_F(Contas, LmadminRefusesAServerThatOpensOtherRoads) {
    // Expects exit code 1 and an error text holding the very statement that would close the road,
    // so the administrator can run it as printed. Lmadmin is not used because it demands success.
    auto tenta = [](const std::string& pista) {
        std::istringstream in("--manter-senha\n");
        std::ostringstream out, err;
        const std::vector<std::string> args = {"conta-escritorio", "--conta", "lmtest_esc_a", "--email", kA.email, "--manter-senha",
                                               "--host", TestMariaDb().host, "--port", std::to_string(TestMariaDb().port),
                                               "--user", TestMariaDb().adminUser};
        EXPECT_EQ(admin::RunAdmin(args, {in, out, err, false}, TestMariaDb().adminPassword), 1) << out.str();
        EXPECT_NE(err.str().find(pista), std::string::npos) << err.str();
    };
    AdminExec("GRANT ALL PRIVILEGES ON `test`.* TO PUBLIC");
    tenta("REVOKE ALL PRIVILEGES ON `test`.* FROM PUBLIC;");
    // Taken back before the next attempt, so each refusal has a single cause.
    AdminExec("REVOKE ALL PRIVILEGES ON `test`.* FROM PUBLIC");

    // The event belongs to an office's account and is created disabled, yet it still has to be
    // reported.
    AdminExec("CREATE DATABASE IF NOT EXISTS lmtest_eventos;"
              "CREATE DEFINER='lmtest_esc_b'@'%' EVENT lmtest_eventos.copia ON SCHEDULE EVERY 1 HOUR DISABLE DO SELECT 1;"
              "SET GLOBAL event_scheduler=ON");
    tenta("DROP EVENT `lmtest_eventos`.`copia`;");
    // Dropping the database takes its event along.
    AdminExec("SET GLOBAL event_scheduler=OFF; DROP DATABASE lmtest_eventos");
    // The same command now succeeds, which shows that the two refusals came from the grant and the
    // event and not from the command itself.
    Lmadmin({"conta-escritorio", "--conta", "lmtest_esc_a", "--email", kA.email, "--manter-senha"}, "");
}

// What an account may do, as the server answers: true when it ran, false when it was refused.
bool Pode(const ConnectionSettings& settings, const std::string& sql) {
    try {
        // Opened inside the try, so a connection turned away with a denial also counts as refused.
        Connection db(settings);
        db.ExecScript(sql, "testar");
        return true;
    } catch (const Error& e) {
        const std::string message = e.what();
        // Only a lack of privilege or a view's CHECK OPTION counts as a refusal. Anything else,
        // such as a misspelt column, is reported as a failure, so a broken statement cannot pass
        // for a forbidden one.
        if (message.find("denied") == std::string::npos && message.find("CHECK OPTION") == std::string::npos)
            ADD_FAILURE() << sql << ": " << message;
        return false;
    }
}

TEST_F(Contas, TheSharedAccountReadsNothingTheProgramsDoNotRead) {
    struct Caso {
        // An empty database means no default schema, so those statements write the schema in the
        // name.
        std::string database, sql;
        bool allowed;
    };
    // Reading is granted by column, and a column used only in WHERE counts too: reg may be read
    // when filtered by cnpj_orig, but not when filtered by tamanho_arq.
    const std::vector<Caso> casos = {
        // The invoices' contents and the events are written, never read.
        {"monitor", "select arquivo from mntr_arq_anexos", false},
        {"monitor", "select reg from mntr_arq_anexos", false},
        {"monitor", "select * from mntr_log_dokrel", false},
        {"monitor", "select cnpj from mntr_log_dokrel", false},
        // Of the file records, only what republishing looks up.
        {"monitor", "select reg,camnh_absol_orig from mntr_arq_receiver where cnpj_orig='11111111000111'", true},
        {"monitor", "select * from mntr_arq_receiver", false},
        {"monitor", "select nome_arq_orig from mntr_arq_receiver", false},
        {"monitor", "select usuario_orig from mntr_arq_receiver", false},
        {"monitor", "select reg from mntr_arq_receiver where tamanho_arq>0", false},
        {"monitor", "update mntr_arq_receiver set camnh_absol_orig='/etc/passwd'", false},
        {"monitor", "update mntr_arq_receiver set cnpj_orig='1'", false},
        {"monitor", "delete from mntr_arq_receiver", false},
        {"monitor", "delete from mntr_arq_anexos", false},
        {"monitor", "update mntr_log_dokrel set stacao='E'", false},
        {"monitor", "drop view mntr_log_dokrel", false},
        // The tables behind the views are out of reach.
        {"", "select email from lumbra_dados.login", false},
        {"", "select arquivo from lumbra_dados.mntr_arq_anexos", false},
        {"", "insert into lumbra_dados.escritorios (conta) values ('x')", false},
        {"sped0000", "update login set stacesso='A'", false},
        {"sped0000", "insert into cad_acessos (cnpj,idempresa) values ('1',1)", false},
        {"sped0000", "insert into lmvers (versao,arquivo) values ('9','')", false},
        {"sped0000", "delete from lmvers_partes", false},
        {"", "select * from mysql.user", false},
        {"", "create database outro", false},
    };
    for (const Caso& c : casos) EXPECT_EQ(Pode(ServiceSettings(c.database), c.sql), c.allowed) << c.sql;
}

// The service itself, signed in with office A's account: it publishes and republishes A's files
// as always, and a record of LMPub.dat for B's company sends nothing.
TEST_F(Contas, TheServiceWorksUnderAnOfficesAccountAndOnlyForItsCompanies) {
    ServiceFixture f;
    f.dir.Write("a/nota1.xml", "primeira");
    f.dir.Write("a/nota2.xml", "segunda");
    f.dir.Write("b/nota3.xml", "de outro escritorio");
    auto lines = ServiceFixture::Cfg(kA.email, "x");
    // The two records differ only in company and folder, so B's file being refused while A's two
    // go through is down to the company.
    lines.push_back("|publicar|" + kA.cnpj + "|\"" + f.dir.folder() + "a/*.xml\"|0|");
    lines.push_back("|publicar|" + kB.cnpj + "|\"" + f.dir.folder() + "b/*.xml\"|0|");
    f.EscreveInstrucoes(lines);
    auto svc = f.Novo();
    svc->pCaminhoEXE = f.dir.folder();
    svc->CarregaConfigSistema();
    // Set after the configuration is loaded, so that the service works with office A's account
    // whatever connection the load may have set.
    svc->DBMonitor.SetSettings(ContaDoEscritorio("lmtest_esc_a"));
    svc->pArqProcessados.Add("...");
    ProcessaPublicar(svc->Contexto());

    // Leaves out the two records from SetUp and sorts by name, so that the positions used below
    // are fixed.
    const auto recebidos = AdminSelect("select reg,nome_arq_orig,cnpj_orig from lumbra_dados.mntr_arq_receiver "
                                       "where reg not in ('" + kA.reg + "','" + kB.reg + "') order by nome_arq_orig");
    ASSERT_EQ(recebidos.size(), 2u);
    EXPECT_EQ(recebidos[0].at("nome_arq_orig"), "nota1.xml");
    EXPECT_EQ(recebidos[1].at("nome_arq_orig"), "nota2.xml");
    // Counts contents whose code has no record; the refused file must not leave its content
    // behind.
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_arq_anexos a where not exists (select 1 from "
                          "lumbra_dados.mntr_arq_receiver r where r.reg=a.reg)").at(0).at("n"), "0");
    int falhas = 0;
    // Adds one for each log line that begins with the failure text; a line holding it further on
    // does not count.
    for (const std::string& line : f.Log()) falhas += line.rfind("FALHA NO ENVIO: ", 0) == 0;
    EXPECT_EQ(falhas, 1) << "B's file is refused";

    // Republishing: A's request is answered, B's is not even seen.
    AdminExec("update lumbra_dados.mntr_arq_receiver set status_publicador='999' where reg='" + recebidos[0].at("reg") + "'");
    // Two requests are pending at this point, nota1.xml's and the one B has had since SetUp, and
    // LMPub.dat names both companies.
    RevisaPublicacao(svc->Contexto());
    EXPECT_EQ(AdminSelect("select status_publicador from lumbra_dados.mntr_arq_receiver where reg='" +
                          recebidos[0].at("reg") + "'").at(0).at("status_publicador"), "0");
    // The first publication and the one just made: sending again adds a content and does not
    // replace the old one.
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_arq_anexos where reg='" + recebidos[0].at("reg") +
                          "'").at(0).at("n"), "2");
    // Still pending, so the service under A's account did not answer for B.
    EXPECT_EQ(AdminSelect("select status_publicador from lumbra_dados.mntr_arq_receiver where reg='" + kB.reg + "'")
                  .at(0).at("status_publicador"), "999");
    for (const std::string& line : f.Log()) EXPECT_EQ(line.find(kB.reg), std::string::npos) << line;
}

}  // namespace
}  // namespace lumbra::test
