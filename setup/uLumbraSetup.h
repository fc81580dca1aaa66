#pragma once
// TfrmPrincipal, the setup wizard's one window: a heading, a close button and the notebook of its
// pages (sign in by e-mail, the account and sending rhythm, the server, the mailboxes whose
// attachments are saved, the companies' certificates, one read folder per company). The window reads its configuration at start-up, moves between the pages by its
// navigation table, and reads and writes LMPub.dat through the pages. Controls carry their names
// as object names (findChild finds "edtLogin", "btnEntrar" ...).

#include "common/InstallSettings.h"
#include "common/ServiceControl.h"
#include "setup/ContaServidor.h"
#include "setup/IdentificacaoComputador.h"
#include "setup/Navegacao.h"
#include "setup/PaginaAssistente.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace lumbra::setup {

class PaginaCaixas;
class PaginaCertificados;
class PaginaDados;
class PaginaEmail;
class PaginaPastas;
class PaginaServidor;
class TeclasDosCampos;

class TfrmPrincipal : public QWidget, public Assistente {
public:
    // `pathExe`: the program's folder with a trailing separator, where every file of the wizard
    // lives. `conta`: the server; none is the firm's MySQL server. The window reads its
    // configuration at once (FormCreate).
    TfrmPrincipal(ServiceManager& servicos, std::string pathExe, IdentificacaoComputador info,
                  std::unique_ptr<ContaServidor> conta = nullptr, QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    // Program state.
    std::string pPathExe;
    std::string pServidor;
    std::string pDriverBD;
    std::string pLibBD;
    std::string pNmSistema;
    std::string pShowDll;

    // Start-up: the setup configuration, LMPub.dat's settings, the server's address, the logo.
    void FormCreate();
    void imgCloseClick();

    void LeDados(const std::string& pTipo) override;
    void SalvaDadosCfg() override;
    void Avanca(PaginaAssistente& de) override;
    void Volta(PaginaAssistente& de) override;
    std::string EmailDoUsuario() const override;

    ContaServidor& Conta() { return *conta_; }

    QLabel* Label1 = nullptr;
    QToolButton* imgClose = nullptr;
    QStackedWidget* Notebook = nullptr;
    // The pages, in their order of use.
    PaginaEmail* pgnEmail = nullptr;
    PaginaDados* pgnDados = nullptr;
    PaginaServidor* pgnServidor = nullptr;
    PaginaPastas* pgnPastas = nullptr;
    PaginaCaixas* pgnCaixas = nullptr;  // the mailboxes, shown before pgnPastas
    PaginaCertificados* pgnCertificados = nullptr;  // shown between pgnCaixas and pgnPastas

private:
    void MontaJanela();
    // After the sign-in: the user's companies, the address on the data page.
    void Entrou();
    void Chega(PaginaAssistente* pagina, bool avancando);
    void MostraPagina(QWidget* pagina);
    void ConfiguraConexao();

    std::unique_ptr<ContaServidor> conta_;
    ServiceControl servico_;
    IdentificacaoComputador info_;
    InstallSettings instalacao_;
    std::vector<PaginaAssistente*> paginas_;
    Navegacao navegacao_;
    TeclasDosCampos* teclas_ = nullptr;
};

}  // namespace lumbra::setup
