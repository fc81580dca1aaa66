#include "setup/PaginaServidor.h"

#include "setup/Controles.h"
#include "setup/Dialogos.h"

#include <QFrame>

namespace lumbra::setup {

PaginaServidor::PaginaServidor(QWidget* pai, Assistente& assistente) : PaginaAssistente(pai, "pgnServidor", assistente) {
    imgLogo4 = logo_ = Logo(this, "imgLogo4", 155, 6, 405, 155, true);

    Rotulo(this, "Label11", QString::fromUtf8("Endereço IP ou Nome do Servidor"), 150, 182);
    edtServidor = Campo(this, "edtServidor", 150, 200, 415);
    btnProxSrv = Botao(this, "btnProxSrv", "PROXIMO", 455, 440, 110, 32);
    btnVoltar3 = Botao(this, "btnVoltar3", "VOLTAR", 150, 440, 110, 32);

    pnlDadosDll = new QFrame(this);
    pnlDadosDll->setObjectName("pnlDadosDll");
    pnlDadosDll->setGeometry(150, 240, 415, 80);
    Rotulo(pnlDadosDll, "Label13", QString::fromUtf8("Versão BD:"), 0, 12);
    rdbmysql4 = Radio(pnlDadosDll, "rdbmysql4", "mySql 4", 90, 9, 100);
    rdbmysql5 = Radio(pnlDadosDll, "rdbmysql5", "mySql 5", 200, 9, 100);
    Rotulo(pnlDadosDll, "Label12", QString::fromUtf8("* Se você não souber a Versão do BD, mantenha mySql 4"), 0, 46);

    Liga(btnProxSrv, [this] { btnProxSrvClick(); });
    Liga(btnVoltar3, [this] { btnVoltar3Click(); });
}

QWidget* PaginaServidor::FocoAoChegar(bool) const { return edtServidor; }

void PaginaServidor::btnProxSrvClick() { Proximo(); }

void PaginaServidor::btnVoltar3Click() { Anterior(); }

bool PaginaServidor::Verifica() {
    if (!edtServidor->text().isEmpty()) return true;
    Dialogos::Mensagem(window(), "Informe o servidor");
    edtServidor->setFocus();
    return false;
}

void PaginaServidor::DefineServidor(const std::string& servidor) { edtServidor->setText(Q(servidor)); }

void PaginaServidor::DefineGeracao(const std::string& driverBD) {
    DefineMarcado(rdbmysql4, driverBD == kDriverBd4);
    DefineMarcado(rdbmysql5, driverBD == kDriverBd5);
}

void PaginaServidor::LeCfg(DestinoConfig& destino) {
    destino.servername = [this](const std::string& valor) { edtServidor->setText(Q(valor)); };
    destino.driverbd = [this](const std::string& valor) {
        const GeracaoBd geracao = GeracaoDoDriver(valor);
        DefineMarcado(rdbmysql4, geracao == GeracaoBd::Mysql4);
        DefineMarcado(rdbmysql5, geracao == GeracaoBd::Mysql5);
    };
}

void PaginaServidor::GravaCfg(ValoresConfig& valores) const {
    valores.servername = S(edtServidor->text());
    valores.geracao = rdbmysql5->isChecked() ? GeracaoBd::Mysql5 : GeracaoBd::Mysql4;
}

}  // namespace lumbra::setup
