// The mailbox page against the tests' own OAuth2 server: a Microsoft mailbox authorised by its
// code and a Gmail mailbox in the browser, each saved with its refresh token stored beside the
// programs, and the failures told in Portuguese.

#include "common/CofreTokens.h"
#include "setup/AssistenteTeste.h"
#include "support/TestOAuth.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

std::string Texto(const QString& q) { return q.toStdString(); }

class CaixasOAuth : public ::testing::Test {
protected:
    void SetUp() override { OAuthReset(); }

    Assistente a;
    Janela* f = nullptr;
    QRadioButton *rdbCaixaMicrosoft = nullptr, *rdbCaixaGmail = nullptr;
    QPushButton *btnAutorizar = nullptr, *btnConfirmaCaixa = nullptr;
    QLabel *lblAutorizacao = nullptr, *lblCodigo = nullptr;
    std::string anexos;

    // A window whose installation points at the test server, with a new mailbox in the panel.
    void NovaCaixa(Assistente& assistente, const std::string& email, bool microsoft, const std::string& instalacao = "") {
        assistente.dir.Write("LMInstall.cfg", LinhasInstalacaoOAuth() + "oauth.timeout=2\n" + instalacao);
        anexos = assistente.dir.folder() + "anexos";
        fs::create_directories(anexos);
        f = &assistente.Abre();
        f->Notebook->setCurrentWidget(Controle<QWidget>(f->form, "pgnCaixas"));
        rdbCaixaMicrosoft = Controle<QRadioButton>(f->form, "rdbCaixaMicrosoft");
        rdbCaixaGmail = Controle<QRadioButton>(f->form, "rdbCaixaGmail");
        btnAutorizar = Controle<QPushButton>(f->form, "btnAutorizar");
        btnConfirmaCaixa = Controle<QPushButton>(f->form, "btnConfirmaCaixa");
        lblAutorizacao = Controle<QLabel>(f->form, "lblAutorizacao");
        lblCodigo = Controle<QLabel>(f->form, "lblCodigo");
        Controle<QPushButton>(f->form, "btnIncluiCaixa")->click();
        Controle<QLineEdit>(f->form, "edtCaixaEmail")->setText(QString::fromStdString(email));
        (microsoft ? rdbCaixaMicrosoft : rdbCaixaGmail)->click();
        Controle<QLineEdit>(f->form, "edtCaixaPasta")->setText(QString::fromStdString(anexos));
    }
    // The code the page shows, once the provider gave it.
    std::string Codigo() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !lblCodigo->text().isEmpty(); }, 15000));
        return Texto(lblCodigo->text());
    }
    // The message that ends the authorisation.
    std::vector<std::string> Desfecho(Assistente& assistente) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& pedido : assistente.dialogos.pedidos)
                    if (pedido.tipo == setup::TipoDialogo::Mensagem) return true;
                return false;
            },
            30000));
        std::vector<std::string> textos;
        for (const auto& pedido : assistente.dialogos.pedidos)
            if (pedido.tipo == setup::TipoDialogo::Mensagem) textos.push_back(Texto(pedido.texto));
        assistente.dialogos.pedidos.clear();
        return textos;
    }
    void Salva() {
        f->edtMail->setText("contador@escritorio.com.br");
        f->edtSenha->setText("x");
        f->btnSalvar->click();
        ASSERT_TRUE(a.dialogos.pedidos.empty()) << Texto(a.dialogos.pedidos[0].texto);
    }
    std::string RefreshVivo(const std::string& email) { return OAuthEstado()["refresh"][email].at(0).get<std::string>(); }
};

TEST_F(CaixasOAuth, MicrosoftMailboxAuthorisedByItsCodeAndSaved) {
    const std::string email = "fiscal@empresa.onmicrosoft.com";
    NovaCaixa(a, email, true);
    btnAutorizar->click();
    // The window is free while the provider is asked: the code arrives later, on its own.
    EXPECT_FALSE(btnAutorizar->isEnabled());
    const std::string codigo = Codigo();
    const std::string instrucoes = Texto(lblAutorizacao->text());
    EXPECT_NE(std::string::npos, instrucoes.find("digite o código " + codigo)) << instrucoes;
    EXPECT_NE(std::string::npos, instrucoes.find("<a href=\"https://127.0.0.1:")) << instrucoes;
    EXPECT_TRUE(a.dialogos.pedidos.empty());  // nothing opened on this computer for a code sign-in

    OAuthDispositivo(codigo, email);
    EXPECT_EQ(std::vector<std::string>({"A caixa " + email + " foi autorizada."}), Desfecho(a));
    EXPECT_TRUE(lblCodigo->text().isEmpty());
    EXPECT_TRUE(btnAutorizar->isEnabled());
    btnConfirmaCaixa->click();
    auto* grade = Controle<QTableView>(f->form, "dbgCaixas");
    EXPECT_EQ("Autorizada", Texto(grade->model()->index(0, 3).data().toString()));

    Salva();
    const std::vector<std::string> linhas = a.Instrucoes();
    EXPECT_EQ(std::vector<std::string>({"|imapserver||" + email + "||n|" + anexos + "||oauth2-microsoft|"}),
              std::vector<std::string>(linhas.begin() + 34 + 8, linhas.end()));
    const std::optional<std::string> token = CofreTokens(a.dir.path()).Le(ProvedorOAuth::Microsoft, email);
    ASSERT_TRUE(token);
    EXPECT_EQ(RefreshVivo(email), *token);
    // The token is kept only in the protected form.
    for (const char* arquivo : {"LMPub.dat", "LMImap.tok"})
        EXPECT_EQ(std::string::npos, a.Arquivo(arquivo).find(*token)) << arquivo;
}

TEST_F(CaixasOAuth, GmailMailboxAuthorisedInTheBrowserOfThisComputer) {
    const std::string email = "compras@gmail.com";
    NovaCaixa(a, email, false);
    btnAutorizar->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.dialogos.pedidos.empty(); }, 15000));
    ASSERT_EQ(setup::TipoDialogo::Navegador, a.dialogos.pedidos[0].tipo);
    const std::string endereco = Texto(a.dialogos.pedidos[0].texto);
    a.dialogos.pedidos.clear();
    EXPECT_TRUE(lblCodigo->text().isEmpty());
    // The person signs in: the browser comes back to the page's loopback address.
    long status = 0;
    std::thread navegador([&] { status = NavegaAteRetorno(endereco); });
    const std::vector<std::string> desfecho = Desfecho(a);
    navegador.join();
    EXPECT_EQ(200, status);
    EXPECT_EQ(std::vector<std::string>({"A caixa " + email + " foi autorizada."}), desfecho);
    const std::optional<std::string> token = CofreTokens(a.dir.path()).Le(ProvedorOAuth::Google, email);
    ASSERT_TRUE(token);
    EXPECT_EQ(RefreshVivo(email), *token);
}

TEST_F(CaixasOAuth, FailuresToldInPortugueseAndNothingStored) {
    const std::string email = "fiscal@empresa.onmicrosoft.com";
    struct Caso {
        const char* nome;
        std::string instalacao;
        std::function<void(const std::string& codigo)> pessoa;  // none: no code is ever shown
        std::string motivo;
    };
    const std::vector<Caso> casos = {
        {"sign-in declined", "", [&](const std::string& codigo) { OAuthDispositivo(codigo, email, false); },
         "A autorização de " + email + " foi negada na página de Microsoft 365"},
        {"provider down", "oauth.microsoft.authority=https://127.0.0.1:1\n", nullptr, "Falha na comunicação com 127.0.0.1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        OAuthReset();
        Assistente b;
        NovaCaixa(b, email, true, c.instalacao);
        btnAutorizar->click();
        if (c.pessoa) c.pessoa(Codigo());
        const std::vector<std::string> desfecho = Desfecho(b);
        ASSERT_EQ(1u, desfecho.size());
        const std::string inicio = "Não foi possível autorizar a caixa " + email + ": ";
        EXPECT_TRUE(desfecho[0].starts_with(inicio + c.motivo)) << desfecho[0];
        EXPECT_EQ(desfecho[0], Texto(lblAutorizacao->text()));
        EXPECT_TRUE(btnAutorizar->isEnabled());
        EXPECT_FALSE(CofreTokens(b.dir.path()).Le(ProvedorOAuth::Microsoft, email));
        f = nullptr;
    }
}

}  // namespace
}  // namespace lumbra::test
