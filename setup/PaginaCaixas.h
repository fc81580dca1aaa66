#pragma once
// pgnCaixas: the mailboxes whose attachments the service saves (the imapserver records), added,
// changed and removed in the panel pnlCaixa: the address, the provider (Microsoft 365 and Gmail
// sign in with OAuth2 and are authorised here; another server takes its host, port and password)
// and the folder the attachments go to.

#include "setup/PaginaAssistente.h"
#include "setup/TabelaCaixas.h"

#include <memory>
#include <set>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace lumbra::setup {

class AutorizacaoEmSegundoPlano;

class PaginaCaixas : public PaginaAssistente {
public:
    // `pastaPrograma`: the program's folder, where LMInstall.cfg and the mailboxes' tokens are.
    PaginaCaixas(QWidget* pai, const QFont& fonte, Assistente& assistente, std::string pastaPrograma);
    ~PaginaCaixas() override;

    void btnIncluiCaixaClick();
    void btnAlteraCaixaClick();
    void btnExcluiCaixaClick();
    void btnProxCaixasClick();
    void btnVoltar5Click();
    void btnConfirmaCaixaClick();
    void btnCancelaCaixaClick();
    void btnLocCaixaClick();
    void btnAutorizarClick();
    void ProvedorClick();

    QWidget* FocoAoChegar(bool avancando) const override;
    void Montada() override;
    std::vector<QLineEdit*> SoDigitos() const override;
    void LeRegistros(const ArquivoInstrucoes& arquivo) override;
    // The mailboxes in their order: a record not changed here as it stands, unless its password
    // is in clear, which is written protected.
    bool GravaRegistros(ArquivoInstrucoes& arquivo) const override;
    bool EscreveRegistro(const LinhaInstrucao& linha) const override;

    TabelaCaixas cdsCaixas;

    QLabel* imgLogo5 = nullptr;
    QTableView* dbgCaixas = nullptr;
    QPushButton* btnIncluiCaixa = nullptr;
    QPushButton* btnAlteraCaixa = nullptr;
    QPushButton* btnExcluiCaixa = nullptr;
    QPushButton* btnProxCaixas = nullptr;
    QPushButton* btnVoltar5 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label22 = nullptr;
    QFrame* pnlCaixa = nullptr;
    QLineEdit* edtCaixaEmail = nullptr;
    QPushButton* btnConfirmaCaixa = nullptr;
    QPushButton* btnCancelaCaixa = nullptr;
    QRadioButton* rdbCaixaMicrosoft = nullptr;
    QRadioButton* rdbCaixaGmail = nullptr;
    QRadioButton* rdbCaixaOutro = nullptr;
    QLineEdit* edtCaixaServidor = nullptr;
    QLineEdit* edtCaixaPorta = nullptr;
    QLineEdit* edtCaixaSenha = nullptr;
    QLineEdit* edtCaixaPasta = nullptr;
    QPushButton* btnLocCaixa = nullptr;
    QPushButton* btnAutorizar = nullptr;
    QLabel* lblAutorizacao = nullptr;
    QLabel* lblCodigo = nullptr;

private:
    void MontaPainel(const QFont& fonte);
    void AbrePainel(int linha);
    void FechaPainel();
    int LinhaSelecionada() const;
    // The provider checked in the panel: its sign-in field ("" = another server's password), or
    // none when no provider is checked.
    std::optional<std::string> CampoAutenticacao() const;
    // Whether the mailbox can sign in, as the grid says it.
    QString Situacao(const CamposImap& campos) const;
    void PararAutorizacao();
    void Autorizada(const std::string& login, const std::string& aviso);
    void NaoAutorizada(const std::string& login, const std::string& erro);

    std::string pastaPrograma_;
    std::multiset<std::string> lidas_;  // the records read from LMPub.dat, which this page writes
    int editando_ = -1;                  // the row changed in the panel; -1 = a new mailbox
    std::unique_ptr<AutorizacaoEmSegundoPlano> autorizacao_;
    int serieAutorizacao_ = 0;           // which authorisation the notices that arrive belong to
};

}  // namespace lumbra::setup
