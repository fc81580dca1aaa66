#pragma once
// pgnServidor: the database server's address and generation. The setup configuration may leave
// this page out (showdll=0); its values are written all the same.

#include "setup/PaginaAssistente.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace lumbra::setup {

class PaginaServidor : public PaginaAssistente {
public:
    PaginaServidor(QWidget* pai, Assistente& assistente);

    void btnProxSrvClick();
    void btnVoltar3Click();
    // The page's check: a server is named.
    bool Verifica() override;

    // The setup configuration's server, shown until LMPub.dat names another.
    void DefineServidor(const std::string& servidor);
    // Without LMPub.dat, the generation the setup configuration names (exactly "mysql-4.1" or
    // "mysql-5"; anything else checks neither).
    void DefineGeracao(const std::string& driverBD);

    QWidget* FocoAoChegar(bool avancando) const override;
    void LeCfg(DestinoConfig& destino) override;
    void GravaCfg(ValoresConfig& valores) const override;

    QLabel* imgLogo4 = nullptr;
    QLineEdit* edtServidor = nullptr;
    QPushButton* btnProxSrv = nullptr;
    QPushButton* btnVoltar3 = nullptr;
    QFrame* pnlDadosDll = nullptr;
    QRadioButton* rdbmysql4 = nullptr;
    QRadioButton* rdbmysql5 = nullptr;
};

}  // namespace lumbra::setup
