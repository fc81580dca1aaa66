#include "setup/PaginaDados.h"

#include "common/Error.h"
#include "common/platform/SecretStore.h"
#include "setup/Controles.h"
#include "setup/Dialogos.h"

#include <QCheckBox>

#include <sodium.h>

#include <exception>
#include <utility>

namespace lumbra::setup {

PaginaDados::PaginaDados(QWidget* pai, Assistente& assistente, ContaServidor& conta, IdentificacaoComputador info)
    : PaginaAssistente(pai, "pgnDados", assistente), conta_(conta), info_(std::move(info)) {
    imgLogo2 = logo_ = Logo(this, "imgLogo2", 155, 6, 405, 155, true);

    const int xr = 150, xc = 265;
    Rotulo(this, "Label6", "Email", xr, 178);
    edtMail = Campo(this, "edtMail", xc, 174, 300);
    edtMail->setEnabled(false);
    EmMinusculas(edtMail);
    Rotulo(this, "Label7", "Senha", xr, 208);
    edtSenha = Campo(this, "edtSenha", xc, 204, 160);
    edtSenha->setEchoMode(QLineEdit::Password);
    Rotulo(this, "Label8", "Enviar a cada", xr, 238);
    edtSendTime = Campo(this, "edtSendTime", xc, 234, 60);
    edtSendTime->setText(Q(kSendTimePadrao));
    Rotulo(this, "Label19", "segundos", xc + 68, 238);
    Rotulo(this, "Label9", "Enviar lotes de", xr, 268);
    edtSendFiles = Campo(this, "edtSendFiles", xc, 264, 60);
    edtSendFiles->setText(Q(kSendFilesPadrao));
    Rotulo(this, "Label20", "arquivos por vez", xc + 68, 268);
    Rotulo(this, "Label10", QString::fromUtf8("ID Instalação"), xr, 298);
    edtIdInstal = Campo(this, "edtIdInstal", xc, 294, 300);
    btnProxDados = Botao(this, "btnProxDados", "PROXIMO", 455, 440, 110, 32);
    chbEnviaNovos = new QCheckBox("Enviar apenas os novos arquivos", this);
    chbEnviaNovos->setObjectName("chbEnviaNovos");
    chbEnviaNovos->setGeometry(xr, 336, 415, 22);
    chbEnviaNovos->setChecked(true);
    auto* nota = Rotulo(this, "Label17",
                        QString::fromUtf8("* Se marcar a opção, o sistema não vai enviar os arquivos que já estão na "
                                          "pasta.  Enviará apenas os que forem gerados a partir de agora."),
                        xr, 360, 415, 54);
    nota->setWordWrap(true);
    nota->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Liga(btnProxDados, [this] { btnProxDadosClick(); });
}

void PaginaDados::Montada() {
    // Set once the window's fonts are in place, so that the field takes the "#" echo from its
    // own style when it is built.
    auto* estiloSenha = new EstiloSenha;
    estiloSenha->setParent(this);
    edtSenha->setStyle(estiloSenha);
}

std::vector<QLineEdit*> PaginaDados::SoDigitos() const { return {edtSendTime, edtSendFiles}; }

QWidget* PaginaDados::FocoAoChegar(bool avancando) const { return avancando ? edtSenha : nullptr; }

void PaginaDados::btnProxDadosClick() { Proximo(); }

bool PaginaDados::Verifica() {
    if (edtSenha->text().isEmpty()) {
        Dialogos::Mensagem(window(), "Informe a senha");
        edtSenha->setFocus();
        return false;
    }
    if (!SenhaAceita()) {
        edtSenha->setFocus();
        return false;
    }
    return true;
}

bool PaginaDados::SenhaAceita() {
    CursorEspera ampulheta;
    try {
        conta_.Conecta();
    } catch (const std::exception&) {
        Dialogos::Mensagem(window(), QString::fromUtf8(kServidorNaoResponde));
        return false;
    }
    const SenhaDigitada senha(edtSenha->text());
    try {
        if (conta_.SenhaAceita(S(edtMail->text()), senha.get())) return true;
    } catch (const ErroConexao&) {
        Dialogos::Mensagem(window(), QString::fromUtf8(kServidorNaoResponde));
        return false;
    }
    Dialogos::Mensagem(window(), QString::fromUtf8("Email ou senha não conferem, verifique !!!"));
    return false;
}

QString PaginaDados::IdInstalacao() const { return Q(IdInstalacaoPadrao(info_)); }

void PaginaDados::PreencheCampos() {
    if (edtSendFiles->text().isEmpty()) edtSendFiles->setText(Q(kSendFilesPadrao));
    if (edtSendTime->text().isEmpty()) edtSendTime->setText(Q(kSendTimePadrao));
    if (edtIdInstal->text().isEmpty()) edtIdInstal->setText(IdInstalacao());
}

void PaginaDados::Entrou(const QString& email) {
    edtMail->setText(email);
    if (edtIdInstal->text().isEmpty()) edtIdInstal->setText(IdInstalacao());
}

void PaginaDados::LeCfg(DestinoConfig& destino) {
    auto texto = [](QLineEdit* campo) { return [campo](const std::string& valor) { campo->setText(Q(valor)); }; };
    destino.passuser = [this](const std::string& valor) {
        // A value this computer cannot open (protected elsewhere, key lost) leaves the field
        // empty: the user types the password again, as this page asks anyway.
        try {
            std::string senha = AbreSenha(valor);
            edtSenha->setText(Q(senha));
            sodium_memzero(senha.data(), senha.size());
        } catch (const Error&) {
            edtSenha->clear();
        }
    };
    destino.sendtime = texto(edtSendTime);
    destino.sendfiles = texto(edtSendFiles);
    destino.idcomput = texto(edtIdInstal);
}

void PaginaDados::GravaCfg(ValoresConfig& valores) const {
    valores.loginuser = S(edtMail->text());
    {
        const SenhaDigitada senha(edtSenha->text());
        valores.passuserGravada = ProtegeSenha(senha.get());
    }
    valores.sendtime = S(edtSendTime->text());
    valores.sendfiles = S(edtSendFiles->text());
    valores.idcomput = S(edtIdInstal->text());
}

}  // namespace lumbra::setup
