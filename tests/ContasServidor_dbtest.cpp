// The server's accounts: the shared service account runs every statement of the programs and
// reads nothing else; an office's own account sees and writes only its office's rows.
//
// The programs' statements are taken from their source files (every SetSQL of the service, the
// updater, the wizard and the common units, in their folders and below), so a statement added or changed there is run here
// as it is written.

#include "admin/Admin.h"
#include "common/Database.h"
#include "common/Error.h"
#include "common/Rotinas.h"
#include "service/SrvPublicar.h"
#include "support/ServiceFixture.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

struct Instrucao {
    std::string origem;  // file:line
    std::string sql;     // the lines joined by "\n", as the query layer joins them
};

// The text of a C++ string literal starting at `at` (on its opening quote); `at` ends after it.
std::string LeLiteral(const std::string& code, std::size_t& at) {
    std::string text;
    for (++at; at < code.size() && code[at] != '"'; ++at) {
        if (code[at] != '\\') {
            text += code[at];
            continue;
        }
        const char c = code[++at];
        text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    ++at;
    return text;
}

// Every SetSQL({...}) of the programs' sources, made of string literals only: anything else in the
// braces is reported, since this test could not run it as written.
std::vector<Instrucao> InstrucoesDosProgramas() {
    std::vector<Instrucao> found;
    for (const char* folder : {"common", "service", "updater", "setup"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMBRA_SOURCE_DIR) / folder)) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream in(entry.path());
            const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::size_t at = code.find("SetSQL({"); at != std::string::npos; at = code.find("SetSQL({", at)) {
                const std::string origem = entry.path().filename().string() + ":" +
                                           std::to_string(1 + std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
                at += 8;
                std::vector<std::string> lines;
                while (at < code.size() && code[at] != '}') {
                    if (code[at] == '"') {
                        lines.push_back(LeLiteral(code, at));
                    } else if (std::isspace(static_cast<unsigned char>(code[at])) || code[at] == ',') {
                        ++at;
                    } else {
                        ADD_FAILURE() << origem << ": a statement built from something other than string literals";
                        break;
                    }
                }
                std::string sql;
                for (std::size_t i = 0; i < lines.size(); ++i) sql += (i ? "\n" : "") + lines[i];
                found.push_back({origem, sql});
            }
        }
    }
    return found;
}

const Instrucao& Achada(const std::vector<Instrucao>& todas, const std::string& trecho) {
    for (const Instrucao& i : todas)
        if (i.sql.find(trecho) != std::string::npos) return i;
    throw std::runtime_error("no statement of the programs holds \"" + trecho + "\"");
}

// The column each :varN stands for: by position in an insert's lists, or as "column=:varN".
std::map<int, std::string> ColunasDosParametros(const std::string& text) {
    std::map<int, std::string> colunas;
    const std::string sql = std::regex_replace(text, std::regex(R"(now\(\))", std::regex::icase), "now");
    static const std::regex insert(R"(insert\s+into\s+\w+\s*\(([^)]*)\)\s*values\s*\(([^)]*)\))", std::regex::icase);
    std::smatch m;
    if (std::regex_search(sql, m, insert)) {
        std::vector<std::string> nomes, valores;
        for (std::istringstream in(m[1].str()); std::getline(in, nomes.emplace_back(), ',');) {}
        for (std::istringstream in(m[2].str()); std::getline(in, valores.emplace_back(), ',');) {}
        for (std::size_t i = 0; i < valores.size() && i < nomes.size(); ++i) {
            std::smatch p;
            if (std::regex_search(valores[i], p, std::regex(R"(:var(\d+))")))
                colunas[std::stoi(p[1].str())] = std::regex_replace(nomes[i], std::regex(R"(\s)"), "");
        }
    }
    static const std::regex igual(R"((\w+)\s*=\s*:var(\d+))");
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), igual); it != std::sregex_iterator(); ++it)
        colunas[std::stoi((*it)[2].str())] = (*it)[1].str();
    return colunas;
}

// Rows of two offices, A and B, as the programs and lmadmin leave them.
struct Escritorio {
    std::string email, cpf, cnpj, reg;
};
const Escritorio kA{"ana@escritorio-a.com.br", "11111111111", "11111111000111", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"};
const Escritorio kB{"beto@escritorio-b.com.br", "22222222222", "22222222000122", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBB2"};
const std::string kSenhaEscritorio = "senha-do-escritorio";

int Lmadmin(std::vector<std::string> args, const std::string& input, std::string* out = nullptr) {
    args.insert(args.end(), {"--host", TestMariaDb().host, "--port", std::to_string(TestMariaDb().port), "--user",
                             TestMariaDb().adminUser});
    std::istringstream in(input);
    std::ostringstream o, err;
    const int code = admin::RunAdmin(args, {in, o, err, false}, TestMariaDb().adminPassword);
    if (out) *out = o.str();
    EXPECT_EQ(code, 0) << err.str();
    return code;
}

class Contas : public ::testing::Test {
protected:
    void SetUp() override {
        ResetServerData();
        for (const Escritorio& e : {kA, kB}) {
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
        AdminExec("insert into sped0000.lmvers (versao,arquivo,assinatura,tamanho) values ('10012','programa','sig',8);"
                  "insert into sped0000.lmvers_partes (versao,parte,dados) values ('10012',1,'programa')");
        Lmadmin({"conta-escritorio", "--conta", "lmtest_esc_a", "--email", kA.email}, kSenhaEscritorio + "\n");
        Lmadmin({"conta-escritorio", "--conta", "lmtest_esc_b", "--email", kB.email}, kSenhaEscritorio + "\n");
    }
    void TearDown() override {
        AdminExec("DROP USER IF EXISTS 'lmtest_esc_a'@'%'; DROP USER IF EXISTS 'lmtest_esc_b'@'%'");
    }

    static ConnectionSettings ContaDoEscritorio(const std::string& conta, const std::string& database) {
        ConnectionSettings s = ServiceSettings(database);
        s.user = conta;
        s.password = kSenhaEscritorio;
        return s;
    }
    static std::string Banco(const std::string& sql) { return sql.find("mntr_") != std::string::npos ? "monitor" : "sped0000"; }

    // Runs a statement of the programs with office A's values; the rows it returned (0 for one
    // that returns none). Errors throw.
    static std::size_t Executa(Connection& db, const Instrucao& instrucao) {
        const std::map<std::string, std::string> valores = {
            {"email", kA.email},        {"cnpj_orig", kA.cnpj},       {"cnpj", kA.cnpj},
            {"versao", "10012"},        {"parte", "1"},               {"nome_arq_orig", "nova.xml"},
            {"camnh_absol_orig", "/pasta/nova.xml"}, {"tamanho_arq", "5"}, {"usuario_orig", kA.email},
            {"data_envio", "2024-05-06 07:08:09"}, {"data_recepcao", "2024-05-06 07:08:10"},
            {"cod_inst_skrel", "estacao"}, {"arquivo", "conteudo"},   {"stacao", "9"},
            {"dsacao", "acao"},         {"dsdetalhe", ""},
        };
        const bool insert = instrucao.sql.rfind("insert", 0) == 0;
        Query q(db);
        q.SetSQL({instrucao.sql});
        for (const auto& [n, coluna] : ColunasDosParametros(instrucao.sql)) {
            if (coluna == "reg") {
                q.BindText(n, insert ? GeraCodigo(30) : kA.reg);
            } else if (auto v = valores.find(coluna); v != valores.end()) {
                q.BindText(n, v->second);
            } else {
                ADD_FAILURE() << instrucao.origem << ": no test value for the column " << coluna;
            }
        }
        // Parameters that stand for no column (the offsets of a substring).
        for (int n = 0; n < 10; ++n)
            if (instrucao.sql.find(":var" + std::to_string(n)) != std::string::npos && !ColunasDosParametros(instrucao.sql).count(n))
                q.BindText(n, "1");
        if (instrucao.sql.rfind("select", 0) != 0) {
            q.ExecSQL();
            return 0;
        }
        q.Open();
        const std::size_t rows = q.RecordCount();
        q.Close();
        return rows;
    }
};

TEST_F(Contas, EveryStatementOfTheProgramsRunsUnderTheSharedAccountAndAnOfficesOwn) {
    const std::vector<Instrucao> instrucoes = InstrucoesDosProgramas();
    // The ones every program has: the sign-in, the republishing requests, the updater's parts.
    Achada(instrucoes, "select * from login where email=:var0");
    Achada(instrucoes, "and status_publicador=");
    Achada(instrucoes, "from lmvers_partes");

    struct Conta {
        std::string nome, usuario, senha, modo;
    };
    const std::vector<Conta> contas = {
        {"the shared account", TestMariaDb().svcUser, TestMariaDb().svcPassword, ""},
        // A double-quoted literal would be read as a column name here.
        {"the shared account under ANSI_QUOTES", TestMariaDb().svcUser, TestMariaDb().svcPassword, "ANSI_QUOTES"},
        {"office A's account", "lmtest_esc_a", kSenhaEscritorio, ""},
    };
    for (const Conta& conta : contas) {
        for (const Instrucao& instrucao : instrucoes) {
            EXPECT_EQ(instrucao.sql.find('"'), std::string::npos) << instrucao.origem << ": " << instrucao.sql;
            AdminExec("update lumbra_dados.mntr_arq_receiver set status_publicador='999'");
            ConnectionSettings s = ServiceSettings(Banco(instrucao.sql));
            s.user = conta.usuario;
            s.password = conta.senha;
            Connection db(s);
            if (!conta.modo.empty()) db.ExecSimples("SET SESSION sql_mode=CONCAT(@@sql_mode,',ANSI_QUOTES')", "modo");
            try {
                const std::size_t rows = Executa(db, instrucao);
                // Every read finds office A's row: the statement saw the data, not just no error.
                if (instrucao.sql.rfind("select", 0) == 0) {
                    EXPECT_GT(rows, 0u) << conta.nome << ", " << instrucao.origem << ": " << instrucao.sql;
                }
            } catch (const Error& e) {
                ADD_FAILURE() << conta.nome << ", " << instrucao.origem << ": " << instrucao.sql << "\n" << e.what();
            }
        }
    }
    EXPECT_EQ(AdminSelect("select status_publicador from lumbra_dados.mntr_arq_receiver where reg='" + kA.reg + "'")
                  .at(0).at("status_publicador"), "999");
}

// What an account may do, as the server answers: true when it ran, false when it was refused.
bool Pode(const ConnectionSettings& settings, const std::string& sql) {
    try {
        Connection db(settings);
        db.ExecScript(sql, "testar");
        return true;
    } catch (const Error& e) {
        const std::string message = e.what();
        if (message.find("denied") == std::string::npos && message.find("CHECK OPTION") == std::string::npos)
            ADD_FAILURE() << sql << ": " << message;
        return false;
    }
}

TEST_F(Contas, TheSharedAccountReadsNothingTheProgramsDoNotRead) {
    struct Caso {
        std::string database, sql;
        bool allowed;
    };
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

TEST_F(Contas, AnOfficeSeesAndWritesOnlyItsOwnRows) {
    const std::vector<Instrucao> instrucoes = InstrucoesDosProgramas();
    // Office A's account runs the programs' reads with office B's values.
    auto linhas = [&](const std::string& trecho, const std::string& valor) {
        const Instrucao& i = Achada(instrucoes, trecho);
        Connection db(ContaDoEscritorio("lmtest_esc_a", Banco(i.sql)));
        Query q(db);
        q.SetSQL({i.sql});
        q.BindText(0, valor);
        q.Open();
        return q.RecordCount();
    };
    EXPECT_EQ(linhas("select * from login where email=:var0", kB.email), 0u) << "B's user does not exist for A";
    EXPECT_EQ(linhas("select senha,stacesso from login", kB.email), 0u) << "nor does B's password hash";
    EXPECT_EQ(linhas("from login,cad_acessos,cad_empresas", kB.email), 0u) << "nor B's companies";
    EXPECT_EQ(linhas("and status_publicador=", kB.cnpj), 0u) << "nor B's requests";
    EXPECT_EQ(linhas("select camnh_absol_orig from mntr_arq_receiver", kB.reg), 0u) << "nor B's file list";
    EXPECT_EQ(linhas("and status_publicador=", kA.cnpj), 1u) << "A's own are there";

    // Whole tables, as far as A may read them: only A's rows.
    Connection sped(ContaDoEscritorio("lmtest_esc_a", "sped0000"));
    Connection monitor(ContaDoEscritorio("lmtest_esc_a", "monitor"));
    auto todas = [](Connection& db, const std::string& sql, const std::string& coluna) {
        Query q(db);
        q.SetSQL({sql});
        std::vector<std::string> valores;
        for (q.Open(); !q.Eof(); q.Next()) valores.push_back(q.FieldAsText(coluna));
        return valores;
    };
    EXPECT_EQ(todas(sped, "select email,senha from login", "email"), std::vector<std::string>{kA.email});
    EXPECT_EQ(todas(sped, "select cnpj from cad_empresas", "cnpj"), std::vector<std::string>{kA.cnpj});
    EXPECT_EQ(todas(sped, "select cnpj from cad_acessos", "cnpj"), std::vector<std::string>{kA.cpf});
    EXPECT_EQ(todas(monitor, "select reg from mntr_arq_receiver", "reg"), std::vector<std::string>{kA.reg});

    // Writes for B: refused, or touching nothing.
    const std::string reg = GeraCodigo(30);
    const std::vector<std::string> recusadas = {
        "insert into mntr_arq_receiver (reg,usuario_orig,cnpj_orig) values ('" + reg + "','" + kA.email + "','" + kB.cnpj + "')",
        "insert into mntr_arq_receiver (reg,usuario_orig,cnpj_orig) values ('" + reg + "','" + kB.email + "','" + kA.cnpj + "')",
        "insert into mntr_arq_anexos (reg,arquivo) values ('" + kB.reg + "','nota falsa')",
        "insert into mntr_log_dokrel (dtocorrencia,cnpj,stacao,dsacao,dsdetalhe) values (now(),'" + kB.cnpj + "','E','x','')",
        "select arquivo from mntr_arq_anexos",
        "select dsacao from mntr_log_dokrel",
    };
    for (const std::string& sql : recusadas) EXPECT_FALSE(Pode(ContaDoEscritorio("lmtest_esc_a", "monitor"), sql)) << sql;
    Query mark(monitor);
    mark.SetSQL({Achada(instrucoes, "set status_publicador='0'").sql});
    mark.BindText(0, kB.reg);
    mark.ExecSQL();
    EXPECT_EQ(mark.RowsAffected(), 0u);
    // A's own writes go through: content for its own file, an event without a company.
    EXPECT_TRUE(Pode(ContaDoEscritorio("lmtest_esc_a", "monitor"),
                     "insert into mntr_arq_anexos (reg,arquivo) values ('" + kA.reg + "','de novo');"
                     "insert into mntr_log_dokrel (dtocorrencia,cnpj,stacao,dsacao,dsdetalhe) values (now(),NULL,'U','x','')"));

    // B's rows are as they were, and the shared account and lmadmin still see everything.
    const auto deB = AdminSelect("select status_publicador,(select count(*) from lumbra_dados.mntr_arq_anexos a where "
                                 "a.reg=r.reg) as conteudos from lumbra_dados.mntr_arq_receiver r where r.reg='" + kB.reg + "'");
    EXPECT_EQ(deB.at(0).at("status_publicador"), "999");
    EXPECT_EQ(deB.at(0).at("conteudos"), "1");
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_log_dokrel where cnpj='" + kB.cnpj + "'").at(0).at("n"), "1");
    {
        Connection shared(ServiceSettings("monitor"));
        EXPECT_EQ(todas(shared, "select reg from mntr_arq_receiver where cnpj_orig='" + kB.cnpj + "'", "reg"),
                  std::vector<std::string>{kB.reg});
    }
    std::string out;
    Lmadmin({"recebidos", "--cnpj", kB.cnpj}, "", &out);
    EXPECT_NE(out.find(kB.reg), std::string::npos) << out;
    Lmadmin({"escritorios"}, "", &out);
    EXPECT_NE(out.find("lmtest_esc_a\t" + kA.email + "\t1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lmtest_esc_b\t" + kB.email + "\t1\n"), std::string::npos) << out;
}

// The service itself, signed in with office A's account: it publishes and republishes A's files
// as always, and a record of LMPub.dat for B's company sends nothing.
TEST_F(Contas, TheServiceWorksUnderAnOfficesAccountAndOnlyForItsCompanies) {
    ServiceFixture f;
    f.dir.Write("a/nota1.xml", "primeira");
    f.dir.Write("a/nota2.xml", "segunda");
    f.dir.Write("b/nota3.xml", "de outro escritorio");
    auto lines = ServiceFixture::Cfg(kA.email, "x");
    lines.push_back("|publicar|" + kA.cnpj + "|\"" + f.dir.folder() + "a/*.xml\"|0|");
    lines.push_back("|publicar|" + kB.cnpj + "|\"" + f.dir.folder() + "b/*.xml\"|0|");
    f.EscreveInstrucoes(lines);
    auto svc = f.Novo();
    svc->pCaminhoEXE = f.dir.folder();
    svc->CarregaConfigSistema();
    svc->DBMonitor.SetSettings(ContaDoEscritorio("lmtest_esc_a", "monitor"));
    svc->pArqProcessados.Add("...");
    ProcessaPublicar(svc->Contexto());

    const auto recebidos = AdminSelect("select reg,nome_arq_orig,cnpj_orig from lumbra_dados.mntr_arq_receiver "
                                       "where reg not in ('" + kA.reg + "','" + kB.reg + "') order by nome_arq_orig");
    ASSERT_EQ(recebidos.size(), 2u);
    EXPECT_EQ(recebidos[0].at("nome_arq_orig"), "nota1.xml");
    EXPECT_EQ(recebidos[1].at("nome_arq_orig"), "nota2.xml");
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_arq_anexos a where not exists (select 1 from "
                          "lumbra_dados.mntr_arq_receiver r where r.reg=a.reg)").at(0).at("n"), "0");
    int falhas = 0;
    for (const std::string& line : f.Log()) falhas += line.rfind("FALHA NO ENVIO: ", 0) == 0;
    EXPECT_EQ(falhas, 1) << "B's file is refused";

    // Republishing: A's request is answered, B's is not even seen.
    AdminExec("update lumbra_dados.mntr_arq_receiver set status_publicador='999' where reg='" + recebidos[0].at("reg") + "'");
    RevisaPublicacao(svc->Contexto());
    EXPECT_EQ(AdminSelect("select status_publicador from lumbra_dados.mntr_arq_receiver where reg='" +
                          recebidos[0].at("reg") + "'").at(0).at("status_publicador"), "0");
    EXPECT_EQ(AdminSelect("select count(*) as n from lumbra_dados.mntr_arq_anexos where reg='" + recebidos[0].at("reg") +
                          "'").at(0).at("n"), "2");
    EXPECT_EQ(AdminSelect("select status_publicador from lumbra_dados.mntr_arq_receiver where reg='" + kB.reg + "'")
                  .at(0).at("status_publicador"), "999");
    for (const std::string& line : f.Log()) EXPECT_EQ(line.find(kB.reg), std::string::npos) << line;
}

}  // namespace
}  // namespace lumbra::test
