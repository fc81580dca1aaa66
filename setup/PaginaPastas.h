#pragma once
// pgnPastas: the user's companies and, for each, the folder read and what becomes of a file after
// it is sent, chosen in the folder-options panel pnlOpArq; "SALVAR" writes the configuration.

#include "setup/ContaServidor.h"
#include "setup/PaginaAssistente.h"
#include "setup/TabelaEmpresas.h"

#include <QHash>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QToolButton;

namespace lumbra::setup {

class PainelClicavel;

class PaginaPastas : public PaginaAssistente {
public:
    PaginaPastas(QWidget* pai, const QFont& fonte, Assistente& assistente, ContaServidor& conta);
    ~PaginaPastas() override;

    void btnSalvarClick();
    void btnVoltar4Click();
    void imgRefreshClick();
    void imgLocFileClick();
    void imgDelClick();
    void btnConfirmaArqClick();
    void btnCancelaArqClick();
    void Panel1Click();
    void Panel2Click();

    // The signed-in user's companies from the server, with the folders LMPub.dat gives them.
    void CarregaEmpresas();
    // The publicar records laid over the companies: the first row of a company gets the folder
    // (in capitals) and the action of its last record.
    void LePublicar(const ArquivoInstrucoes& arquivo);

    QWidget* FocoAoChegar(bool avancando) const override;
    // One publicar record per company with a folder: under its real spelling when it exists now;
    // the folders that do not are named to the user, who may still save them (as LMPub.dat spelt
    // them) or go back.
    bool GravaRegistros(ArquivoInstrucoes& arquivo) const override;
    bool EscreveRegistro(const LinhaInstrucao& linha) const override;

    TabelaEmpresas cdsEmpresas;
    std::string pPathEnvio;  // the folder last chosen in the browser during this run

    QLabel* imgLogo3 = nullptr;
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

private:
    void MontaPainelOpcoes(const QFont& fonte);
    // Checks a radio button from code; its group's handler runs as after a click.
    void MarcaPorCodigo(QRadioButton* radio);
    int LinhaSelecionada() const;

    ContaServidor& conta_;
    // The folders as LMPub.dat spells them, by cnpj + "|" + the folder shown (in capitals).
    QHash<QString, std::string> grafiaLida_;
};

}  // namespace lumbra::setup
