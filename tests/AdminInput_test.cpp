// lmadmin's command line and the checks on typed values, without a server.

#include "admin/AdminInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace lumbra::admin {
namespace {

TEST(AdminCommandLine, ReadsOptionsInEitherFormAndPlace) {
    const CommandLine cl = ParseCommandLine(
        {"--host=db.escritorio.com.br", "usuario", "--email", "a@b.com.br", "--cpf=123", "--port", "3307", "--manter-senha"});
    EXPECT_EQ(cl.command, "usuario");
    EXPECT_EQ(cl.host, "db.escritorio.com.br");
    EXPECT_EQ(cl.port, 3307u);
    EXPECT_EQ(cl.email, "a@b.com.br");
    EXPECT_EQ(cl.cpf, "123");
    EXPECT_TRUE(cl.manterSenha);
    EXPECT_EQ(cl.user, "root");  // defaults stay
    EXPECT_EQ(cl.status, "A");

    const CommandLine account = ParseCommandLine({"conta-servico"});
    EXPECT_EQ(account.conta, "lmsrv");
    EXPECT_EQ(account.contaHost, "%");
    EXPECT_EQ(account.host, "127.0.0.1");
    EXPECT_EQ(account.port, 3306u);

    for (const auto& help : std::vector<std::vector<std::string>>{{"--help"}, {"ajuda"}, {"-h"}, {"empresa", "--help"}})
        EXPECT_TRUE(ParseCommandLine(help).help) << help[0];

    // --reg may be repeated; every value is kept, in order.
    const CommandLine byCode = ParseCommandLine({"republicar", "--reg", "B2", "--reg=A1", "--reg", "B2"});
    EXPECT_EQ(byCode.regs, (std::vector<std::string>{"B2", "A1", "B2"}));
    const CommandLine byName = ParseCommandLine({"republicar", "--cnpj", "123", "--arquivo", "nota fiscal.xml"});
    EXPECT_TRUE(byName.regs.empty());
    EXPECT_EQ(byName.cnpj, "123");
    EXPECT_EQ(byName.arquivo, "nota fiscal.xml");
}

TEST(AdminCommandLine, RefusesWhatItDoesNotKnow) {
    const std::vector<std::vector<std::string>> bad = {
        {},                                                     // no command
        {"apagar"},                                             // unknown command
        {"empresa", "--cnpj", "1", "--nome", "x", "--cor", "azul"},  // unknown option
        {"empresa", "--cnpj", "1"},                             // required option missing
        {"empresa", "--cnpj", "1", "--nome"},                   // value missing
        {"empresa", "--cnpj", "1", "--cnpj", "2", "--nome", "x"},  // given twice
        {"empresa", "--cnpj", "1", "--nome", "x", "--conta", "y"},  // not an option of this command
        {"empresa", "--cnpj", "1", "--nome", "x", "sobra"},      // stray word
        {"criar-esquema", "--port", "70000"},
        {"criar-esquema", "--port", "12a"},
        {"criar-esquema", "--manter-senha=sim"},
        {"usuario", "--email", "a@b.com", "--cpf", "1", "--manter-senha", "--senha-arquivo", "f"},
        {"criar-esquema", "--password", "segredo"},             // passwords never on the command line
        {"republicar"},                                         // neither by code nor by name
        {"republicar", "--cnpj", "1"},                          // a company without the file's name
        {"republicar", "--arquivo", "nota.xml"},                // a name without the company
        {"republicar", "--reg", "A", "--cnpj", "1", "--arquivo", "nota.xml"},  // both ways at once
        {"republicar", "--cnpj", "1", "--cnpj", "2", "--arquivo", "nota.xml"},  // only --reg repeats
        {"recebidos"},
        {"recebidos", "--cnpj", "1", "--reg", "A"},
        {"empresa", "--cnpj", "1", "--nome", "x", "--reg", "A"},
        {"publicar-versao", "--versao", "10012", "--programa", "lumbra"},  // no signing key
        {"gerar-chaves"},
        {"versoes", "--versao", "1"},
    };
    for (const auto& args : bad) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_THROW(ParseCommandLine(args), UsageError) << line;
    }
}

TEST(AdminValues, AreNormalizedOrRefused) {
    struct Case {
        std::function<std::string(std::string_view)> check;
        std::string typed, expected;  // expected empty: refused
    };
    const std::vector<Case> cases = {
        {NormalizeCnpj, "12.345.678/0001-95", "12345678000195"},
        {NormalizeCnpj, " 12345678000195 ", "12345678000195"},
        {NormalizeCnpj, "1234567800019", ""},
        {NormalizeCnpj, "123456780001950", ""},
        {NormalizeCnpj, "12345678000I95", ""},
        {NormalizeCpfUser, "123.456.789-09", "12345678909"},
        {NormalizeCpfUser, "12.345.678/0001-95", "12345678000195"},
        {NormalizeCpfUser, "1234567890", ""},
        {NormalizeCpfUser, "123456789012", ""},
        {NormalizeEmail, "  Ana.Souza+fiscal@Escritorio.COM.br ", "ana.souza+fiscal@escritorio.com.br"},
        {NormalizeEmail, "ana@escritorio", ""},
        {NormalizeEmail, "ana@@escritorio.com", ""},
        {NormalizeEmail, "@escritorio.com", ""},
        {NormalizeEmail, "ana souza@escritorio.com", ""},
        {NormalizeEmail, "ana..souza@escritorio.com", ""},
        {NormalizeEmail, "ana@-escritorio.com", ""},
        {NormalizeEmail, "ana@escritorio..com", ""},
        {NormalizeEmail, "ana'--@escritorio.com", "ana'--@escritorio.com"},  // legal, and only ever bound
        {NormalizeStatus, "a", "A"},
        {NormalizeStatus, "B", "B"},
        {NormalizeStatus, "", ""},
        {NormalizeStatus, "AB", ""},
        {NormalizeStatus, "1", ""},
        {NormalizeCompanyName, "  Padaria São João Ltda ", "Padaria São João Ltda"},
        {NormalizeCompanyName, "   ", ""},
        {NormalizeCompanyName, std::string(255, 'x'), std::string(255, 'x')},
        {NormalizeCompanyName, std::string(256, 'x'), ""},
        {NormalizeCompanyName, std::string(255, 'x').replace(0, 1, "ç"), std::string(255, 'x').replace(0, 1, "ç")},
        {NormalizeCompanyName, "Padaria\xC3", ""},      // cut UTF-8
        {NormalizeCompanyName, "Pada\xE9ria", ""},      // Latin-1, not UTF-8
        {NormalizeCompanyName, "Padaria\nLtda", ""},
        {NormalizeRecordCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
        {NormalizeRecordCode, " abcdefghijklmnopqrstuvwxyz0123 ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
        {NormalizeRecordCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012", ""},    // 29
        {NormalizeRecordCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", ""},  // 31
        {NormalizeRecordCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ-123", ""},
        {NormalizeRecordCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01Ç", ""},    // 30 bytes, 29 characters
        {NormalizeRecordCode, "", ""},
        {CheckFileName, "Nota Fiscal 001.xml", "Nota Fiscal 001.xml"},
        {CheckFileName, " nota.xml", " nota.xml"},  // taken as typed
        {CheckFileName, "ação.txt", "ação.txt"},
        {CheckFileName, std::string(255, 'x'), std::string(255, 'x')},
        {CheckFileName, std::string(256, 'x'), ""},
        {CheckFileName, "", ""},
        {CheckFileName, "c:\\contabilidade\\nota.xml", ""},
        {CheckFileName, "pasta/nota.xml", ""},
        {CheckFileName, "nota\txml", ""},
        {CheckFileName, "a\xE7\xE3o.txt", ""},  // Latin-1, not UTF-8
        {CheckAccountName, "lmsrv_2", "lmsrv_2"},
        {CheckAccountName, "lm'srv", ""},
        {CheckAccountName, "lm srv", ""},
        {CheckAccountName, "", ""},
        {CheckAccountName, std::string(33, 'a'), ""},
        {CheckAccountHost, "%", "%"},
        {CheckAccountHost, "10.0.0.%", "10.0.0.%"},
        {CheckAccountHost, "192.168.0.0/255.255.255.0", "192.168.0.0/255.255.255.0"},
        {CheckAccountHost, "%' OR '1", ""},
        {CheckAccountHost, "", ""},
        {CheckVersion, "10012", "10012"},
        {CheckVersion, std::string(20, '9'), std::string(20, '9')},
        {CheckVersion, std::string(21, '9'), ""},
        {CheckVersion, "1.0.0.12", ""},
        {CheckVersion, "10012a", ""},
        {CheckVersion, " 10012", ""},
        {CheckVersion, "", ""},
    };
    for (const Case& c : cases) {
        if (c.expected.empty()) {
            EXPECT_THROW(c.check(c.typed), UsageError) << c.typed;
        } else {
            EXPECT_EQ(c.check(c.typed), c.expected) << c.typed;
        }
    }
}

TEST(AdminSecretLine, TakesTheFirstLineWithoutItsEnd) {
    std::istringstream crlf("s3nh@ com espaço\r\nsegunda\n");
    EXPECT_EQ(ReadSecretLine(crlf, "senha"), "s3nh@ com espaço");
    std::istringstream noEnd("sem-fim");
    EXPECT_EQ(ReadSecretLine(noEnd, "senha"), "sem-fim");
    std::istringstream empty("");
    EXPECT_THROW(ReadSecretLine(empty, "senha"), UsageError);
    std::istringstream blank("\r\nsegunda\n");
    EXPECT_THROW(ReadSecretLine(blank, "senha"), UsageError);
}

}  // namespace
}  // namespace lumbra::admin
