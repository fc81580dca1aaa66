#pragma once
// What the wizard's tests share: a service manager played from a table and a server played from
// a script, the dialog wrapper's answers given in advance (and every call recorded), and a wizard
// window in a throwaway program folder whose controls the tests find by their names.

#include "setup/Aparencia.h"
#include "setup/ContaServidor.h"
#include "setup/Dialogos.h"
#include "setup/TabelaEmpresas.h"
#include "setup/uLumbraSetup.h"
#include "support/GerenciadorRoteirizado.h"
#include "support/TempDir.h"

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace lumbra::test {

// Answers the dialogs from a queue (a confirmation with no answer queued is "Não", a folder or file
// browser with none is cancelled; the web browser is only recorded) and records every call, so that no test ever waits on a modal window.
class DialogosGravados {
public:
    DialogosGravados();
    ~DialogosGravados();
    DialogosGravados(const DialogosGravados&) = delete;
    DialogosGravados& operator=(const DialogosGravados&) = delete;

    std::deque<setup::RespostaDialogo> respostas;
    std::vector<setup::PedidoDialogo> pedidos;

    void Confirma(bool sim) { respostas.push_back({sim, std::nullopt}); }
    // The folder or the file a browser gives.
    void Pasta(const QString& pasta) { respostas.push_back({false, pasta}); }
    void Cancela() { respostas.push_back({false, std::nullopt}); }
    // The texts of the calls so far, and forgets them.
    std::vector<std::string> Textos();

private:
    void Instala();
    // Recorders nest (a test may open a second wizard): the outer one answers again when the
    // inner one ends. Outside every recorder, a dialog fails the test instead of waiting.
    DialogosGravados* anterior_;
    static DialogosGravados* atual_;
};

// A server played from the test's data: its users with their passwords and the companies they
// see, or out of reach. Every call is recorded.
class ContaRoteiro : public setup::ContaServidor {
public:
    bool alcancavel = true;
    std::map<std::string, std::string> usuarios;  // e-mail -> password
    std::vector<setup::EmpresaDoServidor> empresas;
    std::vector<ConnectionSettings> configuracoes;
    std::vector<std::string> chamadas;  // "Conecta", "EmailCadastrado x", ...

    void Configura(ConnectionSettings settings) override;
    void Conecta() override;
    bool EmailCadastrado(const std::string& email) override;
    bool SenhaAceita(const std::string& email, const std::string& senha) override;
    std::vector<setup::EmpresaDoServidor> Empresas(const std::string& email) override;
    void TestaPorta() override;
};

// The control named `nome` of the window, or a failure of the test when there is none.
template <class T>
T* Controle(const QWidget& janela, const char* nome) {
    T* w = janela.findChild<T*>(nome);
    if (!w) ADD_FAILURE() << "no control " << nome;
    return w;
}

// The window's controls, found by their object names.
struct Janela {
    explicit Janela(setup::TfrmPrincipal& janela);
    setup::TfrmPrincipal& form;

    QLabel* Label1;
    QToolButton* imgClose;
    QStackedWidget* Notebook;
    QWidget *pgnEmail, *pgnDados, *pgnServidor, *pgnPastas;
    QLabel *imgLogo1, *imgLogo2, *imgLogo3, *imgLogo4;

    QLabel *Label2, *Label3, *Label4, *Label5;
    QLineEdit* edtLogin;
    QPushButton* btnEntrar;
    QFrame* pnlFim;
    QPushButton *btnStart, *btnStop;
    QLabel* lblStatusServico;

    QLineEdit *edtMail, *edtSenha, *edtSendTime, *edtSendFiles, *edtIdInstal;
    QPushButton* btnProxDados;
    QCheckBox* chbEnviaNovos;

    QLineEdit* edtServidor;
    QPushButton *btnProxSrv, *btnVoltar3;
    QFrame* pnlDadosDll;
    QRadioButton *rdbmysql4, *rdbmysql5;

    QPushButton *btnSalvar, *btnVoltar4;
    QTableView* dbgEmpresas;
    QToolButton *imgRefresh, *imgLocFile, *imgDel;
    QLabel* Label14;
    QFrame* pnlOpArq;
    QLineEdit* edtLocArq;
    QPushButton *btnConfirmaArq, *btnCancelaArq;
    QFrame* Panel1;
    QRadioButton *rdbTpArqTodos, *rdbTpArqXml, *rdbTpArqTxt, *rdbTpArqPdf, *rdbTpArqOutros;
    QLineEdit* edtTpExt;
    QFrame* Panel2;
    QRadioButton *rdbOpArqApagar, *rdbOpArqManter;

    // The company table the grid shows, and the folder last chosen in the browser.
    setup::TabelaEmpresas& cdsEmpresas;
    const std::string& pPathEnvio;
};

// Which server a window speaks to: the scripted one, or the private MariaDB through the
// installation's account.
enum class ServidorDoTeste { Roteiro, MariaDb };

inline const char* kCfgPadrao = "[GERAL]\r\nServidor=127.0.0.1\r\nDriverBD=mysql-4.1\r\nLibBD=libmysql41.dll\r\n"
                                "nmSistema=Quorvane\r\n";

// A program folder with the wizard's files and a window over it.
class Assistente {
public:
    // `cfg`: the bytes of lumbrasetup.cfg; none = no such file.
    explicit Assistente(std::optional<std::string> cfg = std::string(kCfgPadrao),
                        ServidorDoTeste servidor = ServidorDoTeste::Roteiro);

    TempDir dir;
    // LMSvc, stopped; a start or a stop takes effect at once unless the test's row refuses it.
    GerenciadorRoteirizado servicos;
    ContaRoteiro* conta = nullptr;  // the scripted server, while the window lives
    DialogosGravados dialogos;
    setup::IdentificacaoComputador info{"ESCRITORIO", "PC01", "caixa"};

    // Opens the window (FormCreate runs) and shows it.
    Janela& Abre();
    std::unique_ptr<setup::TfrmPrincipal> form;
    std::unique_ptr<Janela> janela;

    // LMPub.dat as UTF-8 lines; its bytes must be Windows-1252, each line ended by CR LF.
    std::vector<std::string> Instrucoes() const;
    std::string Arquivo(const std::string& name) const;

private:
    ServidorDoTeste servidor_;
    std::unique_ptr<ContaRoteiro> roteiro_;
};

// The focused control's object name ("" for none).
std::string Foco(const QWidget& janela);
std::string Foco(const Janela& janela);
// The name of the page shown.
std::string Pagina(const Janela& janela);

}  // namespace lumbra::test
