// The mailbox page without a provider: the imapserver records listed, added, changed and removed,
// written back to LMPub.dat beside the records the page does not edit, passwords protected, and
// the panel's checks.

#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "setup/AssistenteTeste.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

std::string Texto(const QString& q) { return q.toStdString(); }

// The page's controls, found by their names.
struct Pagina {
    explicit Pagina(const QWidget& j)
        : pgnCaixas(Controle<QWidget>(j, "pgnCaixas")),
          dbgCaixas(Controle<QTableView>(j, "dbgCaixas")),
          btnIncluiCaixa(Controle<QPushButton>(j, "btnIncluiCaixa")),
          btnAlteraCaixa(Controle<QPushButton>(j, "btnAlteraCaixa")),
          btnExcluiCaixa(Controle<QPushButton>(j, "btnExcluiCaixa")),
          pnlCaixa(Controle<QWidget>(j, "pnlCaixa")),
          edtCaixaEmail(Controle<QLineEdit>(j, "edtCaixaEmail")),
          btnConfirmaCaixa(Controle<QPushButton>(j, "btnConfirmaCaixa")),
          btnCancelaCaixa(Controle<QPushButton>(j, "btnCancelaCaixa")),
          rdbCaixaMicrosoft(Controle<QRadioButton>(j, "rdbCaixaMicrosoft")),
          rdbCaixaGmail(Controle<QRadioButton>(j, "rdbCaixaGmail")),
          rdbCaixaOutro(Controle<QRadioButton>(j, "rdbCaixaOutro")),
          edtCaixaServidor(Controle<QLineEdit>(j, "edtCaixaServidor")),
          edtCaixaPorta(Controle<QLineEdit>(j, "edtCaixaPorta")),
          edtCaixaSenha(Controle<QLineEdit>(j, "edtCaixaSenha")),
          edtCaixaPasta(Controle<QLineEdit>(j, "edtCaixaPasta")),
          btnLocCaixa(Controle<QPushButton>(j, "btnLocCaixa")),
          btnAutorizar(Controle<QPushButton>(j, "btnAutorizar")),
          lblAutorizacao(Controle<QLabel>(j, "lblAutorizacao")) {}

    QWidget* pgnCaixas;
    QTableView* dbgCaixas;
    QPushButton *btnIncluiCaixa, *btnAlteraCaixa, *btnExcluiCaixa;
    QWidget* pnlCaixa;
    QLineEdit* edtCaixaEmail;
    QPushButton *btnConfirmaCaixa, *btnCancelaCaixa;
    QRadioButton *rdbCaixaMicrosoft, *rdbCaixaGmail, *rdbCaixaOutro;
    QLineEdit *edtCaixaServidor, *edtCaixaPorta, *edtCaixaSenha, *edtCaixaPasta;
    QPushButton *btnLocCaixa, *btnAutorizar;
    QLabel* lblAutorizacao;

    // The grid's rows, their columns joined by " | ".
    std::vector<std::string> Grade() const {
        std::vector<std::string> linhas;
        const QAbstractItemModel& m = *dbgCaixas->model();
        for (int r = 0; r < m.rowCount(); ++r) {
            std::string linha;
            for (int c = 0; c < m.columnCount(); ++c)
                linha += (c ? " | " : "") + Texto(m.data(m.index(r, c)).toString());
            linhas.push_back(linha);
        }
        return linhas;
    }
};

class Caixas : public ::testing::Test {
protected:
    Assistente a;
    Janela* f = nullptr;
    std::unique_ptr<Pagina> p;

    void Dat(const std::vector<std::string>& linhas) { a.dir.Write("LMPub.dat", EncodeLines(linhas, TextEncoding::Cp1252)); }
    void Abre(Assistente& assistente) {
        f = &assistente.Abre();
        p = std::make_unique<Pagina>(f->form);
        f->Notebook->setCurrentWidget(p->pgnCaixas);
    }
    void Salva(Assistente& assistente) {
        f->edtMail->setText("contador@escritorio.com.br");
        f->edtSenha->setText("x");
        f->btnSalvar->click();
        ASSERT_TRUE(assistente.dialogos.pedidos.empty()) << Texto(assistente.dialogos.pedidos[0].texto);
    }
    // The records after the header and the eight settings.
    static std::vector<std::string> Tarefas(const Assistente& assistente) {
        const std::vector<std::string> linhas = assistente.Instrucoes();
        return std::vector<std::string>(linhas.begin() + 34 + 8, linhas.end());
    }
};

TEST_F(Caixas, AddChangeRemoveAndTheRoundTripThroughLMPubDat) {
    const std::string dirA = a.dir.folder() + "anexos";
    const std::string dirB = a.dir.folder() + "fiscal";
    const std::string dirC = a.dir.folder() + "anexos de compras";
    for (const std::string& d : {dirA, dirB, dirC}) fs::create_directories(d);
    const std::string protegida = ProtegeSenha("segredo");
    const std::string curto = "|imapserver|curto|";
    Dat({"# feito à mão", "|unzip|\"c:\\zips\"|\"c:\\contabilidade\"|n|",
         "|imapserver|imap.escritorio.com.br|notas@escritorio.com.br|" + protegida + "|n|" + dirA + "|993|",
         "|outra|coisa|", "|imapserver||fiscal@empresa.onmicrosoft.com||n|" + dirB + "||oauth2-microsoft|", curto});
    Abre(a);
    // The short record, which the mail task cannot read either, is not listed.
    EXPECT_EQ(std::vector<std::string>({"notas@escritorio.com.br | Outro: imap.escritorio.com.br | " + dirA + " | Senha gravada",
                                        "fiscal@empresa.onmicrosoft.com | Microsoft 365 | " + dirB + " | Falta autorizar"}),
              p->Grade());

    // A Gmail mailbox: the address in lower case, the folder from the browser.
    p->btnIncluiCaixa->click();
    ASSERT_TRUE(p->pnlCaixa->isVisible());
    EXPECT_EQ("edtCaixaEmail", Foco(*f));
    QTest::keyClicks(p->edtCaixaEmail, "Compras@Gmail.com");
    p->rdbCaixaGmail->click();
    EXPECT_TRUE(p->btnAutorizar->isEnabled());
    EXPECT_FALSE(p->edtCaixaServidor->isEnabled());
    EXPECT_FALSE(p->edtCaixaSenha->isEnabled());
    a.dialogos.Pasta(QString::fromStdString(dirC));
    p->btnLocCaixa->click();
    ASSERT_EQ(1u, a.dialogos.pedidos.size());
    EXPECT_EQ(setup::TipoDialogo::Pasta, a.dialogos.pedidos[0].tipo);
    a.dialogos.pedidos.clear();
    EXPECT_EQ(dirC, Texto(p->edtCaixaPasta->text()));
    p->btnConfirmaCaixa->click();
    EXPECT_FALSE(p->pnlCaixa->isVisible());

    // The password mailbox, changed from the keyboard: Enter on its row opens it with its fields.
    p->dbgCaixas->setFocus();
    p->dbgCaixas->selectRow(0);
    QTest::keyClick(p->dbgCaixas, Qt::Key_Return);
    ASSERT_TRUE(p->pnlCaixa->isVisible());
    EXPECT_TRUE(p->rdbCaixaOutro->isChecked());
    EXPECT_FALSE(p->btnAutorizar->isEnabled());
    EXPECT_EQ("imap.escritorio.com.br", Texto(p->edtCaixaServidor->text()));
    EXPECT_EQ("993", Texto(p->edtCaixaPorta->text()));
    EXPECT_EQ("segredo", Texto(p->edtCaixaSenha->text()));
    EXPECT_EQ("#######", Texto(p->edtCaixaSenha->displayText()));
    p->edtCaixaPasta->setText(QString::fromStdString(dirC));
    p->btnConfirmaCaixa->click();

    // The Microsoft mailbox goes, after the confirmation.
    p->dbgCaixas->selectRow(1);
    a.dialogos.Confirma(false);
    p->btnExcluiCaixa->click();
    EXPECT_EQ(3u, p->Grade().size());
    a.dialogos.Confirma(true);
    p->btnExcluiCaixa->click();
    EXPECT_EQ(std::vector<std::string>({"Deseja excluir a caixa de e-mail selecionada ?",
                                        "Deseja excluir a caixa de e-mail selecionada ?"}),
              a.dialogos.Textos());
    EXPECT_EQ(std::vector<std::string>({"notas@escritorio.com.br | Outro: imap.escritorio.com.br | " + dirC + " | Senha gravada",
                                        "compras@gmail.com | Gmail | " + dirC + " | Falta autorizar"}),
              p->Grade());

    Salva(a);
    // The mailboxes after the companies (none here); the records the page does not edit follow as
    // they stood, in their order; the comment gives way to the header.
    const std::vector<std::string> esperadas = {
        "|imapserver|imap.escritorio.com.br|notas@escritorio.com.br|" + protegida + "|n|\"" + dirC + "\"|993||",
        "|imapserver||compras@gmail.com||n|\"" + dirC + "\"||oauth2-google|",
        "|unzip|\"c:\\zips\"|\"c:\\contabilidade\"|n|",
        "|outra|coisa|",
        curto,
    };
    EXPECT_EQ(esperadas, Tarefas(a));

    // Read back by a new window, and saved again unchanged: every line as it was.
    Assistente b;
    fs::copy_file(a.dir.path() / "LMPub.dat", b.dir.path() / "LMPub.dat");
    Abre(b);
    EXPECT_EQ(std::vector<std::string>({"notas@escritorio.com.br | Outro: imap.escritorio.com.br | " + dirC + " | Senha gravada",
                                        "compras@gmail.com | Gmail | " + dirC + " | Falta autorizar"}),
              p->Grade());
    // A mailbox opened and confirmed without a change keeps its line too.
    p->dbgCaixas->selectRow(0);
    p->btnAlteraCaixa->click();
    p->btnConfirmaCaixa->click();
    Salva(b);
    EXPECT_EQ(esperadas, Tarefas(b));
}

TEST_F(Caixas, PasswordWrittenByHandInClearIsSavedProtected) {
    fs::create_directories(a.dir.path() / "anexos");
    Dat({"|imapserver|imap.x.com.br|caixa@x.com.br|\"minha senha|1\"|s|" + a.dir.folder() + "anexos||"});
    Abre(a);
    Salva(a);
    const std::vector<std::string> tarefas = Tarefas(a);
    ASSERT_EQ(1u, tarefas.size());
    EXPECT_EQ(std::string::npos, tarefas[0].find("minha"));
    const std::string inicio = "|imapserver|imap.x.com.br|caixa@x.com.br|";
    ASSERT_TRUE(tarefas[0].starts_with(inicio + std::string(kPrefixoSenhaLinux))) << tarefas[0];
    const std::size_t fim = tarefas[0].find('|', inicio.size());
    EXPECT_EQ("minha senha|1", AbreSenha(tarefas[0].substr(inicio.size(), fim - inicio.size())));
    EXPECT_EQ("|s|" + a.dir.folder() + "anexos|||", tarefas[0].substr(fim));
}

TEST_F(Caixas, PanelChecksAndAuthorisingWithoutTheFirmsRegistration) {
    Abre(a);
    for (QPushButton* b : {p->btnAlteraCaixa, p->btnExcluiCaixa}) {
        b->click();
        EXPECT_EQ(std::vector<std::string>({"Nenhuma caixa de e-mail selecionada"}), a.dialogos.Textos());
        EXPECT_FALSE(p->pnlCaixa->isVisible());
    }
    struct Caso {
        std::string email;
        QRadioButton* provedor;
        std::string servidor, pasta, mensagem, foco;
    };
    const std::vector<Caso> casos = {
        {"", p->rdbCaixaMicrosoft, "", a.dir.folder(), "Informe o endereço de e-mail da caixa", "edtCaixaEmail"},
        {"a@b.com", nullptr, "", a.dir.folder(), "Selecione o provedor da caixa", "rdbCaixaMicrosoft"},
        {"a@b.com", p->rdbCaixaOutro, " ", a.dir.folder(), "Informe o servidor IMAP da caixa", "edtCaixaServidor"},
        {"a@b.com", p->rdbCaixaGmail, "", "", "Informe a pasta onde os anexos serão salvos", "edtCaixaPasta"},
        {"a@b.com", p->rdbCaixaMicrosoft, "", "/nao/existe", "A pasta informada não existe: /nao/existe", "edtCaixaPasta"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        p->btnIncluiCaixa->click();
        p->edtCaixaEmail->setText(QString::fromStdString(c.email));
        if (c.provedor) c.provedor->click();
        p->edtCaixaServidor->setText(QString::fromStdString(c.servidor));
        p->edtCaixaPasta->setText(QString::fromStdString(c.pasta));
        p->btnConfirmaCaixa->click();
        EXPECT_EQ(std::vector<std::string>({c.mensagem}), a.dialogos.Textos());
        EXPECT_TRUE(p->pnlCaixa->isVisible());
        EXPECT_EQ(c.foco, Foco(*f));
        p->btnCancelaCaixa->click();
        EXPECT_FALSE(p->pnlCaixa->isVisible());
        EXPECT_TRUE(p->Grade().empty());
    }

    // Another server: its fields are open, the port takes digits only, and no authorisation.
    p->btnIncluiCaixa->click();
    p->rdbCaixaOutro->click();
    EXPECT_TRUE(p->edtCaixaServidor->isEnabled());
    EXPECT_FALSE(p->btnAutorizar->isEnabled());
    QTest::keyClicks(p->edtCaixaPorta, "9a93");
    EXPECT_EQ("993", Texto(p->edtCaixaPorta->text()));

    // An installation without the firm's registration at the provider says which setting is missing.
    p->edtCaixaEmail->setText("a@b.com");
    p->rdbCaixaMicrosoft->click();
    p->btnAutorizar->click();
    const std::string texto = "Não foi possível autorizar a caixa a@b.com: O aplicativo Microsoft da empresa não está "
                              "configurado: falta oauth.microsoft.client_id em LMInstall.cfg";
    EXPECT_EQ(std::vector<std::string>({texto}), a.dialogos.Textos());
    EXPECT_EQ(texto, Texto(p->lblAutorizacao->text()));
    EXPECT_TRUE(p->btnAutorizar->isEnabled());
}

}  // namespace
}  // namespace lumbra::test
