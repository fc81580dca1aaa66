#pragma once
// pgnEmail, the first page: the sign-in by e-mail and the port test; below them the final panel
// pnlFim, from which the service is started or stopped once the configuration is saved.

#include "common/ServiceControl.h"
#include "setup/ContaServidor.h"
#include "setup/PaginaAssistente.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumbra::setup {

class RotuloClicavel;

class PaginaEmail : public PaginaAssistente {
public:
    PaginaEmail(QWidget* pai, const QFont& fonte, Assistente& assistente, ContaServidor& conta, ServiceControl& servico);

    // Sign-in: the server must answer and know the address; then the wizard goes on, and a
    // running service is stopped (also when the server did not answer) so that it can be
    // reconfigured.
    void btnEntrarClick();
    // The port test: a whole sign-in with the installation's account and a ping.
    void Label5Click();
    void btnStartClick();
    void btnStopClick();

    // The setup configuration is missing or incomplete: no sign-in.
    void BloqueiaEntrada();
    // The configuration is saved: the thanks and the service buttons.
    void MostraFim();

    void LeCfg(DestinoConfig& destino) override;

    QLabel* imgLogo1 = nullptr;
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

private:
    void ParaServicoParaReconfigurar();

    ContaServidor& conta_;
    ServiceControl& servico_;
};

}  // namespace lumbra::setup
