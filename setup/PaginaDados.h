#pragma once
// pgnDados: the signed-in address, its password (checked on the server before the wizard goes on),
// the sending rhythm, the installation's identifier, and whether the files already in the folders
// are sent.

#include "setup/ContaServidor.h"
#include "setup/IdentificacaoComputador.h"
#include "setup/PaginaAssistente.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumbra::setup {

class PaginaDados : public PaginaAssistente {
public:
    PaginaDados(QWidget* pai, Assistente& assistente, ContaServidor& conta, IdentificacaoComputador info);

    void btnProxDadosClick();
    // The page's check: a password is typed and the server accepts it with the address.
    bool Verifica() override;
    // On the way to the next pages: an empty interval or batch gets its default, an empty
    // identifier the computer's.
    void PreencheCampos();
    // Signed in with `email`.
    void Entrou(const QString& email);
    // The default installation identifier: domain, computer and user.
    QString IdInstalacao() const;

    QWidget* FocoAoChegar(bool avancando) const override;
    void Montada() override;
    std::vector<QLineEdit*> SoDigitos() const override;
    void LeCfg(DestinoConfig& destino) override;
    void GravaCfg(ValoresConfig& valores) const override;

    QLabel* imgLogo2 = nullptr;
    QLineEdit* edtMail = nullptr;
    QLineEdit* edtSenha = nullptr;
    QLineEdit* edtSendTime = nullptr;
    QLineEdit* edtSendFiles = nullptr;
    QLineEdit* edtIdInstal = nullptr;
    QPushButton* btnProxDados = nullptr;
    QCheckBox* chbEnviaNovos = nullptr;

private:
    bool SenhaAceita();

    ContaServidor& conta_;
    IdentificacaoComputador info_;
};

}  // namespace lumbra::setup
