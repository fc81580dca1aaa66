#pragma once
// TfrmPrincipal, the setup wizard's one window: sign in by e-mail, the account and sending rhythm,
// the server, one read folder per company, then save LMPub.dat and start or stop the service.
// Controls carry their names as object names (findChild finds "edtLogin", "btnEntrar" ...).

#include "common/Database.h"
#include "common/InstallSettings.h"
#include "common/ServiceControl.h"
#include "setup/IdentificacaoComputador.h"
#include "setup/TabelaEmpresas.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace lumbra::setup {

class RotuloClicavel;
class PainelClicavel;

class TfrmPrincipal : public QWidget {
public:
    // `pathExe`: the program's folder with a trailing separator, where every file of the wizard
    // lives. The window reads its configuration at once (FormCreate).
    TfrmPrincipal(ServiceManager& servicos, std::string pathExe, IdentificacaoComputador info,
                  QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

    // Program state.
    std::string pPathExe;
    std::string pServidor;
    std::string pDriverBD;
    std::string pLibBD;
    std::string pNmSistema;
    std::string pShowDll;
    std::string pPathEnvio;

    TabelaEmpresas cdsEmpresas;
    Connection DBSped;
    Query qryAux;

    // Handlers (each button's click runs its handler; an error it raises goes to the standard
    // error box and ends only that handler).
    void FormCreate();
    void imgCloseClick();
    void btnEntrarClick();
    void Label5Click();
    void btnProxDadosClick();
    void btnProxSrvClick();
    void btnVoltar3Click();
    void btnVoltar4Click();
    void imgRefreshClick();
    void imgLocFileClick();
    void imgDelClick();
    void btnConfirmaArqClick();
    void btnCancelaArqClick();
    void Panel1Click();
    void Panel2Click();
    void btnSalvarClick();
    void btnStartClick();
    void btnStopClick();

    void CarregaEmpresas();
    void LeDados(const std::string& pTipo);
    void SalvaDadosCfg();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MontaJanela();
    QWidget* MontaPaginaEmail();
    QWidget* MontaPaginaDados();
    QWidget* MontaPaginaServidor();
    QWidget* MontaPaginaPastas();
    void MontaPainelOpcoes(QWidget* pagina);
    void Liga();
    // Runs a handler at the boundary where the toolkit would catch its errors.
    void Executa(const std::function<void()>& handler);

    bool SenhaAceita();
    void PreencheCampos();
    void VaiParaServidorOuPastas();
    void ParaServicoParaReconfigurar();
    void MostraPagina(QWidget* pagina);
    void MarcaPorCodigo(QRadioButton* radio);
    QString IdInstalacao() const;
    void ConfiguraConexao();

    ServiceControl servico_;
    IdentificacaoComputador info_;
    InstallSettings instalacao_;
    QObject* areaGrade_ = nullptr;  // the grid's viewport, whose double-clicks are watched

public:
    // Controls, by the names the tests look them up with.
    QLabel* Label1 = nullptr;
    QToolButton* imgClose = nullptr;
    QStackedWidget* Notebook = nullptr;
    QWidget* pgnEmail = nullptr;
    QWidget* pgnDados = nullptr;
    QWidget* pgnServidor = nullptr;
    QWidget* pgnPastas = nullptr;
    QLabel* imgLogo1 = nullptr;
    QLabel* imgLogo2 = nullptr;
    QLabel* imgLogo3 = nullptr;
    QLabel* imgLogo4 = nullptr;

    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edtLogin = nullptr;
    QPushButton* btnEntrar = nullptr;
    QLabel* Label4 = nullptr;
    RotuloClicavel* Label5 = nullptr;
    QFrame* pnlFim = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QLabel* lblStatusServico = nullptr;

    QLineEdit* edtMail = nullptr;
    QLineEdit* edtSenha = nullptr;
    QLineEdit* edtSendTime = nullptr;
    QLineEdit* edtSendFiles = nullptr;
    QLineEdit* edtIdInstal = nullptr;
    QPushButton* btnProxDados = nullptr;
    QCheckBox* chbEnviaNovos = nullptr;

    QLineEdit* edtServidor = nullptr;
    QPushButton* btnProxSrv = nullptr;
    QPushButton* btnVoltar3 = nullptr;
    QFrame* pnlDadosDll = nullptr;
    QRadioButton* rdbmysql4 = nullptr;
    QRadioButton* rdbmysql5 = nullptr;

    QPushButton* btnSalvar = nullptr;
    QTableView* dbgEmpresas = nullptr;
    QPushButton* btnVoltar4 = nullptr;
    QToolButton* imgRefresh = nullptr;
    QToolButton* imgLocFile = nullptr;
    QToolButton* imgDel = nullptr;
    QLabel* Label14 = nullptr;
    QFrame* pnlOpArq = nullptr;
    QLineEdit* edtLocArq = nullptr;
    QPushButton* btnConfirmaArq = nullptr;
    QPushButton* btnCancelaArq = nullptr;
    PainelClicavel* Panel1 = nullptr;
    QRadioButton* rdbTpArqTodos = nullptr;
    QRadioButton* rdbTpArqXml = nullptr;
    QRadioButton* rdbTpArqTxt = nullptr;
    QRadioButton* rdbTpArqPdf = nullptr;
    QRadioButton* rdbTpArqOutros = nullptr;
    QLineEdit* edtTpExt = nullptr;
    PainelClicavel* Panel2 = nullptr;
    QRadioButton* rdbOpArqApagar = nullptr;
    QRadioButton* rdbOpArqManter = nullptr;
};

}  // namespace lumbra::setup
