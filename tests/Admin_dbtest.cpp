// lmadmin's commands against the private MariaDB, and the service account it creates.

#include "admin/Admin.h"
#include "common/Database.h"
#include "common/Error.h"
#include "common/InstallSettings.h"
#include "support/Conteudo.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace lumbra {
namespace {

using test::AdminExec;
using test::AdminSelect;
using test::ServiceSettings;
using test::TempDir;
using test::TestMariaDb;

// What one run of lmadmin leaves behind. The two output streams are kept apart because the tests
// require a refused command to write its message to `err` and nothing at all to `out`.
struct Outcome {
    int code;
    std::string out, err;
};

// lmadmin as the test administrator, with `input` as its standard input.
Outcome Lmadmin(std::vector<std::string> args, const std::string& input = "") {
    // The connection options go after the command and its own options, so a test writes just the
    // part that matters to it. The administrator's password is handed to RunAdmin as a separate
    // argument, which leaves `input` free for the password that a command itself reads, such as
    // that of a new user.
    args.insert(args.end(), {"--host", TestMariaDb().host, "--port", std::to_string(TestMariaDb().port), "--user",
                             TestMariaDb().adminUser});
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = admin::RunAdmin(args, {in, out, err, false}, TestMariaDb().adminPassword);
    return {code, out.str(), err.str()};
}

// Everything lmadmin may change: the rows of both databases and the accounts.
std::string ServerSnapshot() {
    std::string snapshot;
    // CHECKSUM TABLE gives one value computed from a table's rows, so an edited row shows even
    // when the number of rows stays the same. The rows of the offices are named here through their
    // base tables in lumbra_dados, not through the views in sped0000 and monitor.
    for (const char* table : {"lumbra_dados.login", "lumbra_dados.cad_empresas", "lumbra_dados.cad_acessos",
                              "sped0000.lmvers", "sped0000.lmvers_partes", "lumbra_dados.mntr_arq_receiver",
                              "lumbra_dados.mntr_arq_anexos", "lumbra_dados.mntr_log_dokrel", "lumbra_dados.escritorios",
                              "lumbra_dados.escritorio_usuarios"}) {
        const auto rows = AdminSelect(std::string("checksum table ") + table);
        snapshot += std::string(table) + "=" + rows.at(0).at("Checksum") + ";";
    }
    // Each of the queries on the accounts has an ORDER BY, since two snapshots are compared as
    // plain text and the same state must give the same string. Accounts come first, then the
    // rights on tables, then the rights on single columns.
    for (const auto& row : AdminSelect("select User,Host from mysql.user order by User,Host"))
        snapshot += row.at("User") + "@" + row.at("Host") + ";";
    for (const auto& row : AdminSelect("select User,Db,Table_name,Table_priv from mysql.tables_priv order by 1,2,3"))
        snapshot += row.at("User") + ":" + row.at("Db") + "." + row.at("Table_name") + "=" + row.at("Table_priv") + ";";
    for (const auto& row : AdminSelect("select User,Db,Table_name,Column_name,Column_priv from mysql.columns_priv "
                                       "order by 1,2,3,4"))
        snapshot += row.at("User") + ":" + row.at("Db") + "." + row.at("Table_name") + "." + row.at("Column_name") + "=" +
                    row.at("Column_priv") + ";";
    return snapshot;
}

class AdminTest : public ::testing::Test {
protected:
    // The tests share one server, and several count rows without a filter, so each must start from
    // reset data. AUserIsStoredWithAnArgon2idHashOfThePassword, for instance, expects exactly one
    // row in login.
    void SetUp() override { test::ResetServerData(); }
    TempDir dir;
};

TEST_F(AdminTest, TheSchemaCanBeCreatedAgainAndHoldsWhatTheProgramsUse) {
    // The command runs twice so that the second run meets a schema that is complete already. It
    // has to succeed there too, because running it again is also how an existing server is brought
    // up to date.
    Outcome r = Lmadmin({"criar-esquema"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Lmadmin({"criar-esquema"});
    ASSERT_EQ(r.code, 0) << r.err;

    // Keys are schema.table and values are the column names in alphabetical order, as the
    // GROUP_CONCAT below sorts them. A new column therefore goes in at its sorted place here, not
    // where schema.sql declares it.
    const std::map<std::string, std::string> expected = {
        {"sped0000.login", "cpfuser,email,senha,stacesso"},
        {"sped0000.cad_empresas", "cnpj,id,razaosocial"},
        {"sped0000.cad_acessos", "cnpj,idempresa"},
        {"sped0000.lmvers", "arquivo,assinatura,tamanho,versao,versao_compilacao,versao_maior,versao_menor,versao_revisao"},
        {"sped0000.lmvers_partes", "dados,parte,versao"},
        {"monitor.mntr_arq_receiver",
         "camnh_absol_orig,cnpj_orig,cod_inst_skrel,data_envio,data_recepcao,nome_arq_orig,reg,status_publicador,"
         "tamanho_arq,usuario_orig"},
        {"monitor.mntr_arq_anexos", "arquivo,id,reg"},
        {"monitor.mntr_log_dokrel", "cnpj,cod_inst_skrel,dsacao,dsdetalhe,dtocorrencia,id,stacao,versao"},
    };
    std::map<std::string, std::string> found;
    for (const auto& row : AdminSelect("select concat(table_schema,'.',table_name) as t, group_concat(column_name "
                                       "order by column_name) as c from information_schema.columns where "
                                       "table_schema in ('sped0000','monitor') group by table_schema,table_name"))
        found[row.at("t")] = row.at("c");
    // Comparing the whole maps also catches a table or column that exists but is not expected.
    // Tables of lumbra_dados are outside this query, and the loop below looks for the ones that
    // stand behind views.
    EXPECT_EQ(found, expected);
    // Rows that belong to offices live in lumbra_dados; the programs reach them through views.
    std::map<std::string, std::string> types;
    for (const auto& row : AdminSelect("select concat(table_schema,'.',table_name) as t, table_type from "
                                       "information_schema.tables where table_schema in ('sped0000','monitor')"))
        types[row.at("t")] = row.at("table_type");
    for (const auto& [table, columns] : expected) {
        // The search matches both lmvers and lmvers_partes, which hold the published programs and
        // stay base tables in sped0000. Any other name must be a view with a base table of the
        // same name in lumbra_dados: monitor.mntr_arq_anexos is cut after the dot and looked up as
        // mntr_arq_anexos.
        const bool ownRows = table.find("lmvers") == std::string::npos;
        // operator[] yields an empty string for a name that was not found, so a missing table
        // fails this comparison with its name in the message instead of throwing.
        EXPECT_EQ(types[table], ownRows ? "VIEW" : "BASE TABLE") << table;
        if (ownRows) {
            EXPECT_EQ(AdminSelect("select count(*) as n from information_schema.tables where table_schema='lumbra_dados' "
                                  "and table_type='BASE TABLE' and table_name='" + table.substr(table.find('.') + 1) + "'")
                          .at(0).at("n"), "1") << table;
        }
    }
    // DISTINCT folds equal pairs together, so exactly one row means that the base tables of the
    // three databases agree on engine and collation. A single table that differs would add a
    // second row.
    const auto engines = AdminSelect("select distinct engine,table_collation from information_schema.tables "
                                     "where table_schema in ('sped0000','monitor','lumbra_dados') and table_type='BASE TABLE'");
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines[0].at("engine"), "InnoDB");
    // rfind with position 0 can match only at the start, which makes this a prefix test: any
    // utf8mb4 collation will do.
    EXPECT_EQ(engines[0].at("table_collation").rfind("utf8mb4", 0), 0u);

    // The program carries the schema file as it is in the source tree.
    r = Lmadmin({"mostrar-esquema"});
    EXPECT_EQ(r.code, 0);
    EXPECT_MESMO_CONTEUDO(TempDir::Read(std::string(LUMBRA_SOURCE_DIR) + "/server/schema.sql"), r.out);
}

// A server made by an earlier release: every table in sped0000 and monitor, lmvers without the
// signature and the size, no parts. criar-esquema moves the offices' tables behind the views with
// their rows, adds the columns, and keeps the published program in parts too; the service account
// works on before and after.
TEST_F(AdminTest, AServerOfTheEarlierLayoutIsMovedWithItsRows) {
    // This takes the current schema back to the earlier layout. The views must go first, because
    // RENAME TABLE moves the base tables, rows included, to the very names the views occupy. The
    // sample rows are inserted last, so they sit in the old places when criar-esquema starts.
    AdminExec(
        "DROP VIEW sped0000.login, sped0000.cad_acessos, sped0000.cad_empresas;"
        "DROP VIEW monitor.mntr_arq_receiver, monitor.mntr_arq_anexos, monitor.mntr_log_dokrel;"
        "DROP TABLE lumbra_dados.escritorio_usuarios, lumbra_dados.escritorios, sped0000.lmvers_partes;"
        "RENAME TABLE lumbra_dados.login TO sped0000.login, lumbra_dados.cad_acessos TO sped0000.cad_acessos,"
        " lumbra_dados.cad_empresas TO sped0000.cad_empresas, lumbra_dados.mntr_arq_receiver TO monitor.mntr_arq_receiver,"
        " lumbra_dados.mntr_arq_anexos TO monitor.mntr_arq_anexos, lumbra_dados.mntr_log_dokrel TO monitor.mntr_log_dokrel;"
        "ALTER TABLE sped0000.lmvers DROP COLUMN tamanho, DROP COLUMN assinatura, DROP COLUMN versao_maior,"
        " DROP COLUMN versao_menor, DROP COLUMN versao_revisao, DROP COLUMN versao_compilacao;"
        "INSERT INTO sped0000.login (email,cpfuser,stacesso,senha) VALUES ('ana@escritorio.com.br','11122233344','A','h');"
        "INSERT INTO monitor.mntr_arq_receiver (reg,cnpj_orig,status_publicador) VALUES ('R1','12345678000195','999');"
        "INSERT INTO monitor.mntr_arq_anexos (reg,arquivo) VALUES ('R1','nota')");
    // A program of two parts and a bit.
    std::string programa(9u << 20, '\0');
    // The bytes take values from the whole range, zero and those above 127 included (the first two
    // are 0 and 221), so the program is stored and split as binary data and not as text.
    for (std::size_t i = 0; i < programa.size(); ++i) programa[i] = static_cast<char>((i * 7919) >> 3);
    {
        Connection admin(test::AdminSettings("sped0000"));
        Query q(admin);
        q.SetSQL({"insert into lmvers (versao,arquivo) values ('10012',:var0)"});
        q.BindBytes(0, programa);
        q.ExecSQL();
    }
    // The same statement runs before and after the move, on a new connection each time. First
    // monitor.mntr_arq_receiver is a table and later a view, and the service account must find the
    // one row both times without any change to its SQL.
    auto servicoLe = [] {
        Connection db(ServiceSettings("monitor"));
        Query q(db);
        q.SetSQL({"select reg from mntr_arq_receiver where cnpj_orig=:var0 and status_publicador='999'"});
        q.BindText(0, "12345678000195");
        q.Open();
        return q.RecordCount();
    };
    EXPECT_EQ(servicoLe(), 1u);

    const Outcome r = Lmadmin({"criar-esquema"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Tabelas movidas para o banco lumbra_dados"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sped0000.lmvers.assinatura, sped0000.lmvers.tamanho"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("em partes: 10012"), std::string::npos) << r.out;

    EXPECT_EQ(AdminSelect("select table_type from information_schema.tables where table_schema='monitor' and "
                          "table_name='mntr_arq_anexos'").at(0).at("table_type"), "VIEW");
    EXPECT_EQ(AdminSelect("select arquivo from lumbra_dados.mntr_arq_anexos where reg='R1'").at(0).at("arquivo"), "nota");
    EXPECT_EQ(AdminSelect("select email from sped0000.login").at(0).at("email"), "ana@escritorio.com.br");
    EXPECT_EQ(servicoLe(), 1u);
    // The order by parte matters: the loop below adds up the lengths to know where each part
    // begins in the whole program.
    const auto partes = AdminSelect("select parte,length(dados) as n,md5(dados) as h from sped0000.lmvers_partes "
                                    "where versao='10012' order by parte");
    ASSERT_EQ(partes.size(), 3u);
    std::size_t desde = 0;
    for (const auto& parte : partes) {
        const std::size_t n = std::stoul(parte.at("n"));
        // Each part is compared with the matching slice of arquivo by MD5 on the server, so the
        // content need not be fetched. SUBSTRING counts from 1, hence desde + 1: the first part
        // starts at 1, and the next one at the first part's length plus 1. No filter on versao is
        // needed, as lmvers holds a single row here.
        EXPECT_EQ(parte.at("h"), AdminSelect("select md5(substring(arquivo," + std::to_string(desde + 1) + "," +
                                             std::to_string(n) + ")) as h from sped0000.lmvers").at(0).at("h"));
        desde += n;
    }
    // Matching slices alone would also pass if the parts stopped short of the end. Their lengths
    // must add up to the full 9437184 bytes (9u << 20).
    EXPECT_EQ(desde, programa.size());
    EXPECT_EQ(AdminSelect("select tamanho from sped0000.lmvers").at(0).at("tamanho"), std::to_string(programa.size()));

    // Once more: nothing left to move or to complete; the program that carries no version is
    // named again.
    const Outcome again = Lmadmin({"criar-esquema"});
    ASSERT_EQ(again.code, 0) << again.err;
    // The whole output is compared, so a leftover line about moved tables, added columns or new
    // parts would fail the test as well.
    EXPECT_EQ(again.out, "Versões publicadas cujo programa não traz a versão do arquivo com esses dígitos, tidas como mais "
                         "antigas que todas as outras (os atualizadores não as instalam): 10012.\n"
                         "Esquema pronto: bancos sped0000, monitor, lumbra_dados e lumbra_api com todas as tabelas, visões "
                         "e procedimentos.\n");
}

// Versions published by an earlier release carry only their digits, which order 1.0.0.10 ("10010")
// before 1.0.0.9 ("1009") as text. criar-esquema reads each one's file version from its program;
// a version whose program carries none, or one of other digits, is ordered below every other.
TEST_F(AdminTest, VersionsOfAnEarlierReleaseAreOrderedByTheirProgramsFileVersion) {
    // Without the four number columns the table looks as the earlier release left it, and
    // criar-esquema has to add and fill them from the programs inserted below.
    AdminExec("ALTER TABLE sped0000.lmvers DROP COLUMN IF EXISTS versao_maior, DROP COLUMN IF EXISTS versao_menor,"
              " DROP COLUMN IF EXISTS versao_revisao, DROP COLUMN IF EXISTS versao_compilacao");
    {
        Connection admin(test::AdminSettings("sped0000"));
        Query q(admin);
        q.SetSQL({"insert into lmvers (versao,arquivo,assinatura) values (:var0,:var1,'assinatura')"});
        // Two versions carry a program with their own file version. 2000 has plain text that holds
        // no version, and 1008 has the program of 1009, whose digits disagree with its own. The
        // last two must both end up below the others.
        for (const auto& [versao, programa] : {std::pair<std::string, std::string>{"1009", TempDir::Read(LUMBRA_PROGRAMA_1009)},
                                               {"10010", TempDir::Read(LUMBRA_PROGRAMA_10010)},
                                               {"2000", "um programa sem versao"},
                                               {"1008", TempDir::Read(LUMBRA_PROGRAMA_1009)}}) {
            q.BindText(0, versao);
            q.BindBytes(1, programa);
            q.ExecSQL();
        }
    }
    const Outcome r = Lmadmin({"criar-esquema"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("10010, 1009"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1008, 2000"), std::string::npos) << r.out;

    Connection db(ServiceSettings(kBancoDosProgramas));
    Query q(db);
    // The service account asks for the newest version through the procedure. Ordered as text, the
    // answer would be 2000 among all four, or 1009 among the two with a valid program, since
    // \"1009\" sorts after \"10010\" at the fourth character.
    q.SetSQL({"call lumbra_api.versao_recente()"});
    q.Open();
    EXPECT_EQ(q.FieldAsText("lastver"), "10010");
    q.Close();

    const Outcome lista = Lmadmin({"versoes"});
    ASSERT_EQ(lista.code, 0) << lista.err;
    std::vector<std::string> ordem;
    std::istringstream linhas(lista.out);
    std::string linha;
    std::getline(linhas, linha);  // the heading
    while (std::getline(linhas, linha)) ordem.push_back(linha.substr(0, linha.find('\t')));
    // The newest comes first. The two versions without a usable file version follow all the
    // others, and between themselves they are listed with 2000 before 1008.
    EXPECT_EQ(ordem, (std::vector<std::string>{"10010", "1009", "2000", "1008"})) << lista.out;
}

TEST_F(AdminTest, AUserIsStoredWithAnArgon2idHashOfThePassword) {
    const std::string password = "Senha çom acentos e espaços";
    // The e-mail has spaces and capitals, the CPF has punctuation and the password line ends in CR
    // LF. The checks below expect a trimmed, lower-case address, bare digits, and a hash of the
    // password without its line ending.
    Outcome r = Lmadmin({"usuario", "--email", " Fulano@Escritorio.COM.br ", "--cpf", "123.456.789-09"}, password + "\r\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find(password), std::string::npos);

    auto rows = AdminSelect("select * from sped0000.login");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("email"), "fulano@escritorio.com.br");
    EXPECT_EQ(rows[0].at("cpfuser"), "12345678909");
    EXPECT_EQ(rows[0].at("stacesso"), "A");
    const std::string hash = rows[0].at("senha");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find(password), std::string::npos);
    // crypto_pwhash_str_verify returns 0 on a match and takes the length in bytes, so the accented
    // letters count as stored in UTF-8. The second call, with another password of 5 bytes, shows
    // that the hash does not accept just anything.
    EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "outra", 5), 0);

    // Updating: blocked, with a new password from a file.
    const auto file = dir.Write("senha.txt", "nova-senha\nsegunda linha ignorada\n");
    // The user exists already, so the same command must change the row and not add another. The
    // status is given in lower case and stored as \"B\", and only the first line of the file
    // counts: the 10 bytes of nova-senha.
    r = Lmadmin({"usuario", "--email", "fulano@escritorio.com.br", "--cpf", "12345678909", "--status", "b",
                 "--senha-arquivo", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    rows = AdminSelect("select * from sped0000.login");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("stacesso"), "B");
    EXPECT_EQ(crypto_pwhash_str_verify(rows[0].at("senha").c_str(), "nova-senha", 10), 0);

    // Unblocking without touching the password.
    const std::string kept = rows[0].at("senha");
    // No --status is given, and the blocked user goes back to \"A\": leaving the option out means
    // active, not unchanged. The hash is compared as text because hashing the same password again
    // would use a new salt and give a different string.
    r = Lmadmin({"usuario", "--email", "fulano@escritorio.com.br", "--cpf", "12345678909", "--manter-senha"});
    ASSERT_EQ(r.code, 0) << r.err;
    rows = AdminSelect("select * from sped0000.login");
    EXPECT_EQ(rows[0].at("stacesso"), "A");
    EXPECT_EQ(rows[0].at("senha"), kept);
}

TEST_F(AdminTest, CompaniesAndAccessRightsFeedTheWizardsCompanyList) {
    ASSERT_EQ(Lmadmin({"usuario", "--email", "ana@escritorio.com.br", "--cpf", "11122233344"}, "x\n").code, 0);
    Outcome r = Lmadmin({"empresa", "--cnpj", "12.345.678/0001-95", "--nome", "Padaria Sao Joao"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The CNPJ identifies the company, with or without punctuation, so this renames the first
    // record. With the butcher added next, the table must hold 2 rows and not 3.
    r = Lmadmin({"empresa", "--cnpj", "12345678000195", "--nome", "Padaria São João Ltda"});  // renamed
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Lmadmin({"empresa", "--cnpj", "98765432000110", "--nome", "Açougue Boa Carne"}).code, 0);
    EXPECT_EQ(AdminSelect("select id from sped0000.cad_empresas").size(), 2u);

    for (const char* cnpj : {"12345678000195", "98.765.432/0001-10"}) {
        r = Lmadmin({"acesso", "--email", "ANA@escritorio.com.br", "--cnpj", cnpj});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Granting the same access again counts as success and is only reported. The row count below
    // stays at 2, one for each company.
    r = Lmadmin({"acesso", "--email", "ana@escritorio.com.br", "--cnpj", "12345678000195"});  // again
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("já tinha acesso"), std::string::npos) << r.out;
    // In cad_acessos the column cnpj holds the user's CPF, and idempresa points to the company.
    // The statement below joins login.cpfuser to it for the same reason.
    EXPECT_EQ(AdminSelect("select * from sped0000.cad_acessos where cnpj='11122233344'").size(), 2u);

    // The wizard's statement, through the service account.
    Connection db(ServiceSettings("sped0000"));
    Query q(db);
    q.SetSQL({"select cad_empresas.cnpj,cad_empresas.razaosocial", "from login,cad_acessos,cad_empresas",
              "where login.email=:var0", "and login.cpfuser=cad_acessos.cnpj",
              "and cad_acessos.idempresa=cad_empresas.id", "order by cad_empresas.razaosocial"});
    q.BindText(0, "ana@escritorio.com.br");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 2u);
    // The rows come in order of company name, so Açougue is first although it was registered last.
    // The second row must show the new name of the renamed company.
    EXPECT_EQ(q.FieldAsText("razaosocial"), "Açougue Boa Carne");
    q.Next();
    EXPECT_EQ(q.FieldAsText("cnpj"), "12345678000195");
    EXPECT_EQ(q.FieldAsText("razaosocial"), "Padaria São João Ltda");
}

TEST_F(AdminTest, BadInputFailsWithAMessageAndChangesNothing) {
    ASSERT_EQ(Lmadmin({"usuario", "--email", "ana@escritorio.com.br", "--cpf", "11122233344"}, "x\n").code, 0);
    ASSERT_EQ(Lmadmin({"empresa", "--cnpj", "12345678000195", "--nome", "Padaria"}).code, 0);
    // Taken after the two valid commands and compared once, after the whole list has run. Any case
    // that wrote something would make the final comparison fail.
    const std::string before = ServerSnapshot();

    // `message` is a fragment looked for in the error output. `code` is 2 when the command line or
    // the password is refused as given, and 1 when the arguments are well formed but a file cannot
    // be read or the server's data does not allow the request.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string message;
    };
    // Several cases stop just short of valid input, such as a CNPJ of 13 digits or an e-mail
    // without a dot in its domain. The account name and host with a quote are refused outright,
    // since they would end the quoted name in the SQL. A repeated --email is an error for usuario,
    // while conta-escritorio takes several and must refuse them all if one is unknown.
    const std::vector<Case> cases = {
        {{"empresa", "--cnpj", "1234567800019", "--nome", "Treze Digitos"}, "", 2, "13 dígitos"},
        {{"empresa", "--cnpj", "12345678000195", "--nome", "  "}, "", 2, "razão social vazia"},
        {{"empresa", "--cnpj", "12345678000195"}, "", 2, "--nome"},
        {{"usuario", "--email", "ana@@escritorio.com.br", "--cpf", "11122233344"}, "x\n", 2, "e-mail inválido"},
        {{"usuario", "--email", "ana.escritorio.com.br", "--cpf", "11122233344"}, "x\n", 2, "e-mail inválido"},
        {{"usuario", "--email", "ana@escritorio", "--cpf", "11122233344"}, "x\n", 2, "e-mail inválido"},
        {{"usuario", "--email", "ana@escritorio.com.br", "--cpf", "1112223334"}, "x\n", 2, "CPF inválido"},
        {{"usuario", "--email", "ana@escritorio.com.br", "--cpf", "11122233344", "--status", "AB"}, "x\n", 2, "status"},
        {{"usuario", "--email", "ana@escritorio.com.br", "--cpf", "11122233344"}, "\n", 2, "vazia"},
        {{"usuario", "--email", "ana@escritorio.com.br", "--cpf", "11122233344", "--senha-arquivo",
          "/nao/existe/senha.txt"}, "", 1, "/nao/existe/senha.txt"},
        {{"usuario", "--email", "novo@escritorio.com.br", "--cpf", "11122233344", "--manter-senha"}, "", 1,
         "não cadastrado"},
        {{"acesso", "--email", "ana@escritorio.com.br", "--cnpj", "99999999000199"}, "", 1, "Empresa 99999999000199 não cadastrada"},
        {{"acesso", "--email", "ninguem@escritorio.com.br", "--cnpj", "12345678000195"}, "", 1, "não cadastrado"},
        {{"conta-servico", "--conta", "lm'srv"}, "senha\n", 2, "nome de conta inválido"},
        {{"conta-servico", "--conta", "lmsrv", "--conta-host", "%' IDENTIFIED BY 'x"}, "senha\n", 2, "host de conta"},
        {{"conta-servico", "--conta", "lmsrv"}, "", 2, "senha"},
        {{"apagar-tudo"}, "", 2, "comando desconhecido"},
        {{"empresa", "--cnpj", "12345678000195", "--nome", "X", "--email", "a@b.com"}, "", 2, "não se aplica"},
        {{"empresa", "--cnpj", "12345678000195", "--nome", "X", "--cor", "azul"}, "", 2, "opção desconhecida"},
        {{"recebidos", "--cnpj", "1234567800019"}, "", 2, "13 dígitos"},
        {{"usuario", "--email", "a@escritorio.com.br", "--email", "b@escritorio.com.br", "--cpf", "11122233344"}, "x\n",
         2, "mais de uma vez"},
        {{"conta-escritorio", "--conta", "esc_a"}, "senha\n", 2, "--email"},
        // The shared account would lose sight of every other office's rows.
        {{"conta-escritorio", "--conta", TestMariaDb().svcUser, "--email", "ana@escritorio.com.br"}, "senha\n", 1,
         "não é conta de escritório"},
        {{"conta-escritorio", "--conta", "esc_a", "--email", "ana@escritorio.com.br", "--email",
          "ninguem@escritorio.com.br"}, "senha\n", 1, "ninguem@escritorio.com.br"},
        {{"conta-escritorio", "--conta", "esc_a", "--email", "ana@escritorio.com.br", "--manter-senha"}, "", 1, "não existe"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const Outcome r = Lmadmin(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
    EXPECT_EQ(ServerSnapshot(), before);
}

// Published files as the service leaves them: company A sent nota.xml twice (two records), and
// files whose names differ from it only in case or accent; company B sent a nota.xml of its own.
const std::string kA1 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", kA2 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA2",
                  kA3 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA3", kA4 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA4",
                  kA5 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA5", kB1 = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBB1";

// The records start with different marks (NULL, '0' and, for kA5, '999'), so the tests cover both
// setting a mark and finding one already there.
void SeedPublishedFiles() {
    AdminExec(
        "insert into monitor.mntr_arq_receiver (reg,nome_arq_orig,cnpj_orig,data_envio,status_publicador) values"
        "('" + kA1 + "','nota.xml','12345678000195','2024-03-01 10:00:00',NULL),"
        "('" + kA2 + "','nota.xml','12345678000195','2024-03-02 10:00:00','0'),"
        "('" + kA3 + "','NOTA.XML','12345678000195','2024-03-03 10:00:00',NULL),"
        "('" + kA4 + "','nóta.xml','12345678000195','2024-03-04 10:00:00',NULL),"
        "('" + kA5 + "','sped.txt','12345678000195','2024-03-05 10:00:00','999'),"
        "('" + kB1 + "','nota.xml','98765432000110','2024-03-01 10:00:00',NULL)");
}

// Maps each record's code to its mark. Comparing the whole map before and after a command also
// shows a record that was marked without being asked for.
std::map<std::string, std::string> RepublishMarks() {
    std::map<std::string, std::string> marks;
    for (const auto& row : AdminSelect("select reg,status_publicador from monitor.mntr_arq_receiver"))
        marks[row.at("reg")] = row.at("status_publicador");
    return marks;
}

TEST_F(AdminTest, RepublishingMarksEveryRecordAskedForOrNone) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> marked;  // records that end with "999" besides kA5, which has it already
        std::string message;              // in the output on success, in the error otherwise
    };
    // The code in lower case must find the record stored in capitals. The cast to unsigned char is
    // there because std::tolower is undefined for negative values other than EOF.
    std::string lowerB1 = kB1;
    for (char& c : lowerB1) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The second case names four codes but three records: kA1 appears twice, and kA5 counts
    // although it was marked before, hence \"3 registros\". In the fourth, a single unknown code
    // keeps kA1 and kA2 from being marked. The last cases are refused for their form, among them a
    // file name given with its folder.
    const std::vector<Case> cases = {
        {{"--reg", kA1}, 0, {kA1}, "1 registro marcado para republicação"},
        {{"--reg", kA1, "--reg", lowerB1, "--reg", kA5, "--reg", kA1}, 0, {kA1, kB1},
         "3 registros marcados para republicação"},
        {{"--reg", kA5}, 0, {}, kA5 + "  sped.txt  (já estava marcado)"},
        {{"--reg", kA1, "--reg", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ9", "--reg", kA2}, 1, {},
         "não encontrado no servidor: ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ9; nenhum registro foi marcado"},
        // Byte for byte: NOTA.XML, nóta.xml and company B's nota.xml stay as they were.
        {{"--cnpj", "12.345.678/0001-95", "--arquivo", "nota.xml"}, 0, {kA1, kA2},
         kA1 + "  nota.xml\n" + kA2 + "  nota.xml\n2 registros marcados"},
        {{"--cnpj", "12345678000195", "--arquivo", "outra.xml"}, 1, {}, "Nenhum arquivo \"outra.xml\""},
        {{"--cnpj", "11111111000191", "--arquivo", "nota.xml"}, 1, {}, "Nenhum arquivo \"nota.xml\""},
        {{"--reg", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA-1"}, 2, {}, "código de registro inválido"},
        {{"--reg", kA1, "--reg", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, 2, {}, "código de registro inválido"},
        {{"--cnpj", "1234567800019", "--arquivo", "nota.xml"}, 2, {}, "13 dígitos"},
        {{"--cnpj", "12345678000195", "--arquivo", "c:\\contabilidade\\nota.xml"}, 2, {}, "sem a pasta"},
    };
    for (const Case& c : cases) {
        std::string line = "republicar ";
        for (const auto& a : c.args) line += a + " ";
        // Each case needs fresh records, because the marks set by one would still be there for the
        // next. The snapshot and the expected map are taken after the seeding for the same reason.
        test::ResetServerData();
        SeedPublishedFiles();
        const std::string before = ServerSnapshot();
        std::map<std::string, std::string> expected = RepublishMarks();
        // at() throws for a code that is not among the seeded records, so a slip in the table of
        // cases cannot quietly add an entry.
        for (const std::string& reg : c.marked) expected.at(reg) = "999";

        std::vector<std::string> args = {"republicar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = Lmadmin(args);
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.err;
        EXPECT_EQ(RepublishMarks(), expected) << line;
        if (c.code == 0) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << line << "\n" << r.out;
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
            EXPECT_EQ(r.out, "") << line;
            // On failure nothing at all may differ, not just the marks. This is checked only here,
            // since a successful run changes the checksum of mntr_arq_receiver by design.
            EXPECT_EQ(ServerSnapshot(), before) << line;
        }
    }
}

TEST_F(AdminTest, TheListingShowsEachRecordWithItsContentRows) {
    // The codes sort the opposite way to the sending dates, and the newer record is also inserted
    // first. Only a listing ordered by date puts `older` on the first line.
    const std::string older = "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ1", newer = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA1";
    // Four backslashes in the C++ literal become two in the SQL and one in the stored path.
    AdminExec(
        "insert into monitor.mntr_arq_receiver (reg,nome_arq_orig,camnh_absol_orig,tamanho_arq,cnpj_orig,data_envio,"
        "data_recepcao,status_publicador) values"
        "('" + newer + "','nota.xml','c:\\\\contabilidade\\\\nota.xml',21,'12345678000195','2024-03-01 10:00:00',"
        "'2024-03-01 10:00:01',NULL),"
        "('" + older + "','sped.txt','c:\\\\contabilidade\\\\sped.txt',1048576,'12345678000195','2024-02-01 08:00:00',"
        "'2024-02-01 08:00:01','0'),"
        "('BBBBBBBBBBBBBBBBBBBBBBBBBBBBB1','outra.xml','c:\\\\b\\\\outra.xml',5,'98765432000110','2024-01-01 00:00:00',"
        "'2024-01-01 00:00:00',NULL);"
        // sped.txt was republished twice: three content rows under its code.
        "insert into monitor.mntr_arq_anexos (reg,arquivo) values ('" + newer + "','x'),('" + older + "','1'),"
        "('" + older + "','2'),('" + older + "','3'),('BBBBBBBBBBBBBBBBBBBBBBBBBBBBB1','b')");

    Outcome r = Lmadmin({"recebidos", "--cnpj", "12.345.678/0001-95"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The comparison is exact. A NULL status is shown as \"-\" while '0' appears as it is, the
    // last column counts the rows in mntr_arq_anexos (3 and 1), and the other company's file must
    // not appear.
    EXPECT_EQ(r.out,
              "registro\tarquivo\ttamanho\tenvio\trecepção\tstatus\tconteúdos\n" + older +
                  "\tsped.txt\t1048576\t2024-02-01 08:00:00\t2024-02-01 08:00:01\t0\t3\n" + newer +
                  "\tnota.xml\t21\t2024-03-01 10:00:00\t2024-03-01 10:00:01\t-\t1\n");

    // A mark set by lmadmin shows in the listing.
    ASSERT_EQ(Lmadmin({"republicar", "--reg", newer}).code, 0);
    r = Lmadmin({"recebidos", "--cnpj", "12345678000195"});
    EXPECT_NE(r.out.find(newer + "\tnota.xml\t21\t2024-03-01 10:00:00\t2024-03-01 10:00:01\t999\t1\n"),
              std::string::npos) << r.out;

    // A company without files is an answer and not an error: exit status 0, the message in the
    // normal output and nothing in `err`.
    r = Lmadmin({"recebidos", "--cnpj", "99999999000191"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Nenhum arquivo recebido da empresa 99999999000191.\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(AdminTest, AServiceAccountIsCreatedAndItsPasswordChanged) {
    // Quotes, a backslash and a semicolon in the password must not change what the SQL does.
    const std::string first = "a'b\\\"c;DROP DATABASE monitor;-- ";
    const std::string second = "segunda-senha";
    // The account may be left over from a run that stopped at a failed ASSERT before the DROP USER
    // at the end. The command would then report an update where this test expects a creation.
    AdminExec("DROP USER IF EXISTS 'lmtest_outra'@'127.0.0.1'");
    // The password goes in through standard input with a line ending, while the connection below
    // logs in with `first` as it stands. Its trailing space is therefore part of the password, and
    // only the line ending is dropped.
    Outcome r = Lmadmin({"conta-servico", "--conta", "lmtest_outra", "--conta-host", "127.0.0.1"}, first + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("criada"), std::string::npos) << r.out;
    EXPECT_EQ(AdminSelect("show databases like 'monitor'").size(), 1u);

    auto settings = ServiceSettings("monitor");
    settings.user = "lmtest_outra";
    settings.password = first;
    {
        Connection db(settings);
        Query q(db);
        // An insert by the new account shows that it received its rights, and not merely that it
        // can log in.
        q.SetSQL({"insert into mntr_log_dokrel (dtocorrencia,stacao,dsacao) values (now(),'9',:var0)"});
        q.BindText(0, "pela conta nova");
        EXPECT_NO_THROW(q.ExecSQL());
    }

    const auto file = dir.Write("servico.txt", second + "\n");
    // With the same name and host the command changes the password of the existing account and
    // says \"atualizada\" instead of \"criada\".
    r = Lmadmin({"conta-servico", "--conta", "lmtest_outra", "--conta-host", "127.0.0.1", "--senha-arquivo", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("atualizada"), std::string::npos) << r.out;
    {
        Connection old(settings);
        // The old password is tried before settings.password changes. The refusal is expected from
        // Connect, as the constructor stands outside EXPECT_THROW.
        EXPECT_THROW(old.Connect(), Error);
        settings.password = second;
        Connection current(settings);
        EXPECT_NO_THROW(current.Connect());
    }
    AdminExec("DROP USER 'lmtest_outra'@'127.0.0.1'");
}

// The installed program itself: exit status, messages, and the administrator's password taken
// from the environment.
TEST_F(AdminTest, TheProgramReportsThroughItsExitStatus) {
    const std::string program = std::string(LUMBRA_BINARY_DIR) + "/admin/lmadmin";
    const std::string out = (dir.path() / "out.txt").string();
    const std::string err = (dir.path() / "err.txt").string();
    const std::string connection = " --host " + TestMariaDb().host + " --port " + std::to_string(TestMariaDb().port) +
                                   " --user " + TestMariaDb().adminUser;
    // The command goes through the shell, so an argument with a space would be split. Each run
    // overwrites both output files, and they have to be read before the next one. Standard input
    // is /dev/null, so the program finds nothing to read there. The result is -1 if the program
    // did not exit by itself, for example when a signal ended it.
    auto run = [&](const std::string& args) {
        const int status = std::system((program + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(TempDir::Read(out).find("Uso: lmadmin COMANDO"), std::string::npos);
    EXPECT_EQ(run("ajuda"), 0);
    EXPECT_NE(TempDir::Read(out).find("conta-servico"), std::string::npos);

    EXPECT_EQ(run("empresa --cnpj 123 --nome X" + connection), 2);
    EXPECT_NE(TempDir::Read(err).find("CNPJ inválido"), std::string::npos) << TempDir::Read(err);

    // The child process inherits the variable through std::system. It is removed right after the
    // run, so that the last call repeats the same command without a password and must get the
    // server's refusal as exit status 1.
    ASSERT_EQ(setenv("LMADMIN_PASSWORD", TestMariaDb().adminPassword.c_str(), 1), 0);
    EXPECT_EQ(run("empresa --cnpj 12345678000195 --nome Padaria" + connection), 0) << TempDir::Read(err);
    unsetenv("LMADMIN_PASSWORD");
    EXPECT_EQ(AdminSelect("select id from sped0000.cad_empresas where cnpj='12345678000195'").size(), 1u);

    EXPECT_EQ(run("empresa --cnpj 12345678000195 --nome Padaria" + connection), 1);  // no password now
    EXPECT_NE(TempDir::Read(err).find("Access denied"), std::string::npos) << TempDir::Read(err);
}

}  // namespace
}  // namespace lumbra
