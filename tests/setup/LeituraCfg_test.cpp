// The cfg records as the three programs read them, side by side: the service's settings loader,
// the updater's start-up and the wizard's start-up, each on the same LMPub.dat. Where they differ
// on purpose (the keys each reads, the case of a key, a password that cannot be opened, the
// service's defaults), the table says so.

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "service/uLumbra.h"
#include "setup/AssistenteTeste.h"
#include "updater/uLMUpd.h"

#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Valores = std::map<std::string, std::string>;

// What a program holds after reading, per key it reads, and the error its reading reported.
struct Leitura {
    Valores valores;
    std::string erro;
};

Leitura LeServico(const TempDir& dir) {
    TLMSvc::Ambiente ambiente;
    ambiente.programa = dir.path() / "lumbra";
    TLMSvc svc(std::move(ambiente), TLMSvc::Tarefas{});
    svc.pCaminhoEXE = dir.folder();
    svc.CarregaConfigSistema();
    Leitura l{{{"servername", svc.pServerName},
               {"driverbd", svc.pDriverBd},
               {"libbd", svc.pLibBd},
               {"loginuser", svc.pLoginUser},
               {"passuser", svc.pPassUser},
               {"sendtime", svc.pSendTime},
               {"sendfiles", svc.pSendFiles},
               {"idcomput", svc.pIdComput}},
              ""};
    for (const auto& entrada : fs::directory_iterator(dir.path())) {
        if (!entrada.path().filename().string().starts_with("LMSrv")) continue;
        for (const std::string& linha : ReadTextLines(entrada.path())) {
            const std::string texto = linha.substr(11);  // behind the time
            if (texto != "Carregando configuracoes de LMPub.dat") l.erro = texto;
        }
        fs::remove(entrada.path());
    }
    return l;
}

Leitura LeAtualizador(const TempDir& dir) {
    GerenciadorRoteirizado servicos;
    std::vector<std::string> erros;
    TfrmPrincipal::Ambiente ambiente;
    ambiente.programa = dir.path() / "lmupd";
    ambiente.servicos = &servicos;
    ambiente.relataErro = [&erros](const std::string& e) { erros.push_back(e); };
    TfrmPrincipal lmupd(std::move(ambiente));
    lmupd.FormCreate();
    EXPECT_LE(erros.size(), 1u);
    return {{{"servername", lmupd.pServerName},
             {"loginuser", lmupd.pLogin},
             {"passuser", lmupd.pSenha},
             {"idcomput", lmupd.pIdComput}},
            erros.empty() ? "" : erros.front()};
}

Leitura LeAssistente(Assistente& a) {
    const QWidget& f = a.Abre().form;
    auto texto = [&f](const char* nome) { return f.findChild<QLineEdit*>(nome)->text().toStdString(); };
    const bool m4 = f.findChild<QRadioButton*>("rdbmysql4")->isChecked();
    const bool m5 = f.findChild<QRadioButton*>("rdbmysql5")->isChecked();
    Leitura l{{{"servername", texto("edtServidor")},
               {"driverbd", m5 ? "mysql-5" : m4 ? "mysql-4.1" : ""},
               {"loginuser", texto("edtLogin")},
               {"passuser", texto("edtSenha")},
               {"sendtime", texto("edtSendTime")},
               {"sendfiles", texto("edtSendFiles")},
               {"idcomput", texto("edtIdInstal")}},
              ""};
    const std::vector<setup::PedidoDialogo> pedidos = a.dialogos.pedidos;
    EXPECT_LE(pedidos.size(), 1u);
    if (!pedidos.empty()) {
        EXPECT_EQ(setup::TipoDialogo::Erro, pedidos[0].tipo);
        l.erro = pedidos[0].texto.toStdString();
    }
    return l;
}

// One key's value in each program; none where the program does not read the key.
struct Esperado {
    const char* chave;
    std::optional<std::string> servico, atualizador, assistente;
};
const std::nullopt_t nao = std::nullopt;

struct Caso {
    const char* nome;
    std::vector<std::string> linhas;
    std::vector<Esperado> esperados;
    // The error each reading reports ("" none): the service's log line, the updater's report,
    // the wizard's error box.
    std::string erroServico = {}, erroAtualizador = {}, erroAssistente = {};
};

TEST(LeituraCfg, TheThreeProgramsOnOneFile) {
    const std::string protegida = ProtegeSenha("minha senha|\"x\"");
    const std::string alheia = "LMP1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    std::string recusa;
    try {
        AbreSenha(alheia);
    } catch (const Error& e) {
        recusa = std::string("Erro na leitura de LMPub.dat: ") + e.what();
    }
    ASSERT_FALSE(recusa.empty());
    const std::string erroLeitura = "Erro na leitura de LMPub.dat: ";
    const std::string indice3 = "Índice da lista fora dos limites (3)";

    // The wizard's fields before any reading: the setup configuration's server, the design values.
    const std::vector<Caso> casos = {
        {"a key compared without case by the service and the updater, only as written by the wizard",
         {"|cfg|SendTime|90|", "|cfg|ServerName|db1|"},
         {{"sendtime", "90", nao, "60"}, {"servername", "db1", "db1", "127.0.0.1"}}},
        {"the kind compared with case", {"|CFG|sendtime|120|", "|CFG|servername|x|"},
         {{"sendtime", "60", nao, "60"}, {"servername", "", "", "127.0.0.1"}}},
        {"an interval below the minimum", {"|cfg|sendtime|-5|"}, {{"sendtime", "60", nao, "-5"}}},
        {"a zero interval", {"|cfg|sendtime|0|"}, {{"sendtime", "60", nao, "0"}}},
        {"an interval kept", {"|cfg|sendtime|120|"}, {{"sendtime", "120", nao, "120"}}},
        {"an empty interval", {"|cfg|sendtime||"}, {{"sendtime", "60", nao, ""}}},
        {"the default batch", {"|cfg|servername|x|"}, {{"sendfiles", "25", nao, "25"}, {"driverbd", "", nao, ""}}},
        {"a blank splits a value", {"|cfg|idcomput|servidor1 ou computador do fulano|"},
         {{"idcomput", "servidor1", "servidor1", "servidor1"}}},
        {"a quoted value is kept whole", {"|cfg|idcomput|\"servidor1 ou computador do fulano\"|"},
         {{"idcomput", "servidor1 ou computador do fulano", "servidor1 ou computador do fulano",
           "servidor1 ou computador do fulano"}}},
        {"lines that start with a blank or # are comments", {" |cfg|servername|a|", "#|cfg|servername|a|"},
         {{"servername", "", "", "127.0.0.1"}}},
        {"the later line wins", {"|cfg|servername|a|", "|cfg|servername|b|"}, {{"servername", "b", "b", "b"}}},
        {"a trailing bar gives an empty value", {"|cfg|servername|a|", "|cfg|servername|"},
         {{"servername", "", "", ""}}},
        {"an unknown key is skipped, even without its value", {"|cfg|outra|x|", "|cfg|outra", "|cfg|loginuser|u@x.com|"},
         {{"loginuser", "u@x.com", "u@x.com", "u@x.com"}}},
        {"a clear password is taken as written", {"|cfg|passuser|123|"}, {{"passuser", "123", "123", "123"}}},
        {"a protected password is opened", {"|cfg|passuser|" + protegida + "|"},
         {{"passuser", "minha senha|\"x\"", "minha senha|\"x\"", "minha senha|\"x\""}}},
        {"a password this computer cannot open stops the service's and the updater's reading there",
         {"|cfg|servername|a|", "|cfg|passuser|" + alheia + "|", "|cfg|sendtime|75|", "|cfg|idcomput|b|"},
         {{"servername", "a", "a", "a"}, {"passuser", "", "", ""}, {"sendtime", "", nao, "75"}, {"idcomput", "", "", "b"}},
         recusa, recusa, ""},
        {"a read key without its value stops every reading there",
         {"|cfg|sendtime|90|", "|cfg|servername", "|cfg|sendfiles|7|", "|cfg|loginuser|u@x.com|"},
         {{"sendtime", "90", nao, "90"}, {"sendfiles", "", nao, "25"}, {"loginuser", "", "", ""}},
         erroLeitura + indice3, erroLeitura + indice3, indice3},
        {"a key the updater and the wizard do not read may lack its value there", {"|cfg|libbd", "|cfg|servername|a|"},
         {{"servername", "", "a", "a"}}, erroLeitura + indice3, "", ""},
        {"a record without a key", {"|cfg", "|cfg|servername|a|"}, {{"servername", "", "", "127.0.0.1"}},
         erroLeitura + "Índice da lista fora dos limites (2)", erroLeitura + "Índice da lista fora dos limites (2)",
         "Índice da lista fora dos limites (2)"},
        {"an interval that is not a number is kept", {"|cfg|sendtime|sessenta|"},
         {{"sendtime", "sessenta", nao, "sessenta"}, {"sendfiles", "25", nao, "25"}},
         erroLeitura + "'sessenta' não é um valor inteiro válido", "", ""},
        {"the wizard takes either name of a generation", {"|cfg|driverbd|mysql5|", "|cfg|libbd|libmysql55.dll|"},
         {{"driverbd", "mysql5", nao, "mysql-5"}, {"libbd", "libmysql55.dll", nao, nao}}},
        {"a generation the wizard does not know", {"|cfg|driverbd|postgres|"}, {{"driverbd", "postgres", nao, ""}}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Assistente a;
        a.dir.Write("LMPub.dat", EncodeLines(c.linhas, TextEncoding::Cp1252));
        const Leitura servico = LeServico(a.dir);
        const Leitura atualizador = LeAtualizador(a.dir);
        const Leitura assistente = LeAssistente(a);
        for (const Esperado& e : c.esperados) {
            SCOPED_TRACE(e.chave);
            if (e.servico) {
                EXPECT_EQ(*e.servico, servico.valores.at(e.chave)) << "service";
            }
            if (e.atualizador) {
                EXPECT_EQ(*e.atualizador, atualizador.valores.at(e.chave)) << "updater";
            }
            if (e.assistente) {
                EXPECT_EQ(*e.assistente, assistente.valores.at(e.chave)) << "wizard";
            }
        }
        EXPECT_EQ(c.erroServico, servico.erro);
        EXPECT_EQ(c.erroAtualizador, atualizador.erro);
        EXPECT_EQ(c.erroAssistente, assistente.erro);
    }
}

}  // namespace
}  // namespace lumbra::test
