#include "setup/PaginaEmail.h"

#include "setup/Controles.h"
#include "setup/Dialogos.h"

#include <QCoreApplication>
#include <QFrame>

#include <exception>

namespace lumbra::setup {

namespace {

constexpr const char* kTextoFinal = "Obrigado por usar o melhor e mais seguro sistema de envio de arquivos.";

}  // namespace

PaginaEmail::PaginaEmail(QWidget* pai, const QFont& fonte, Assistente& assistente, ContaServidor& conta,
                         ServiceControl& servico)
    : PaginaAssistente(pai, "pgnEmail", assistente), conta_(conta), servico_(servico) {
    imgLogo1 = logo_ = Logo(this, "imgLogo1", 7, 6, 702, 229, false);

    Label2 = Rotulo(this, "Label2",
                    QString::fromUtf8("Envie seus arquivos em segurança para a Contabilidade apenas salvando eles na "
                                      "pasta em que você configurou.  Nada de operar sistemas e apertar botões..."),
                    40, 244, 636, 64);
    Label2->setFont(QFont("Arial", 12));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    Label3 = Rotulo(this, "Label3", "Informe seu e-mail", 178, 370, 250, 18);
    QFont negrito = fonte;
    negrito.setPointSize(9);
    negrito.setBold(true);
    Label3->setFont(negrito);
    edtLogin = Campo(this, "edtLogin", 178, 390, 250, 28);
    EmMinusculas(edtLogin);
    QFont entrada = fonte;
    entrada.setPointSize(10);
    edtLogin->setFont(entrada);
    btnEntrar = Botao(this, "btnEntrar", "ENTRAR", 436, 389, 100, 30);

    Label4 = Rotulo(this, "Label4",
                    QString::fromUtf8("* A Porta 3306 do seu firewall / roteador deve estar aberta para que o sistema "
                                      "possa se comunicar com nossos servidores"),
                    40, 432, 636, 30);
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5 = new RotuloClicavel("Fazer o Teste", this);
    Label5->setObjectName("Label5");
    Label5->setGeometry(298, 464, 120, 18);
    Label5->setAlignment(Qt::AlignCenter);
    QFont link = fonte;
    link.setUnderline(true);
    Label5->setFont(link);
    Label5->setCursor(Qt::PointingHandCursor);

    pnlFim = new QFrame(this);
    pnlFim->setObjectName("pnlFim");
    pnlFim->setGeometry(0, 497 - 140, 716, 140);
    btnStart = Botao(pnlFim, "btnStart", QString::fromUtf8("INICIAR SERVIÇO"), 183, 24, 170, 36);
    btnStop = Botao(pnlFim, "btnStop", QString::fromUtf8("PARAR SERVIÇO"), 363, 24, 170, 36);
    btnStop->setEnabled(false);
    lblStatusServico = Rotulo(pnlFim, "lblStatusServico", "...", 20, 76, 676, 22);
    lblStatusServico->setAlignment(Qt::AlignCenter);
    QFont status = fonte;
    status.setPointSize(10);
    lblStatusServico->setFont(status);
    pnlFim->hide();

    Liga(btnEntrar, [this] { btnEntrarClick(); });
    Liga(btnStart, [this] { btnStartClick(); });
    Liga(btnStop, [this] { btnStopClick(); });
    Label5->aoClicar = [this] { Executa([this] { Label5Click(); }); };
}

void PaginaEmail::LeCfg(DestinoConfig& destino) {
    destino.loginuser = [this](const std::string& valor) { edtLogin->setText(Q(valor)); };
}

void PaginaEmail::BloqueiaEntrada() {
    edtLogin->setEnabled(false);
    btnEntrar->setEnabled(false);
}

void PaginaEmail::MostraFim() {
    Label2->setText(QString::fromUtf8(kTextoFinal));
    pnlFim->show();
    pnlFim->raise();
}

void PaginaEmail::btnEntrarClick() {
    {
        CursorEspera ampulheta;
        bool aberto = false;
        try {
            conta_.Conecta();
            aberto = true;
        } catch (const std::exception&) {
            Dialogos::Mensagem(window(), QString::fromUtf8(kServidorNaoResponde));
        }
        // A server that goes away between the connection and the queries is as unreachable as one
        // that never answered; the sign-in can be tried again.
        if (aberto) {
            try {
                if (!conta_.EmailCadastrado(S(edtLogin->text()))) {
                    Dialogos::Mensagem(window(), QString::fromUtf8("Email informado não foi localizado, verifique !!!"));
                    edtLogin->setFocus();
                    return;
                }
                assistente_.Avanca(*this);
            } catch (const ErroConexao&) {
                Dialogos::Mensagem(window(), QString::fromUtf8(kServidorNaoResponde));
            }
        }
    }
    ParaServicoParaReconfigurar();
}

void PaginaEmail::ParaServicoParaReconfigurar() {
    if (servico_.ServiceGetStatus("", kNomeServicoCaptura) != EstadoServico::Rodando) return;
    pnlFim->show();
    pnlFim->raise();
    lblStatusServico->setText(QString::fromUtf8("Parando o serviço para reconfigurar o sistema, aguarde..."));
    QCoreApplication::processEvents();
    if (!servico_.ServiceStop("", kNomeServicoCaptura)) {
        lblStatusServico->setText(QString::fromUtf8(
            "Não foi possível parar o serviço, ao final pare e inicie para efetivar as alterações..."));
    }
    pnlFim->hide();
}

void PaginaEmail::Label5Click() {
    try {
        conta_.TestaPorta();
    } catch (const std::exception&) {
        Dialogos::Mensagem(window(), QString::fromUtf8("Não foi possível encontrar o servidor.  Verifique se a porta "
                                                       "3306 está aberta em seu firewall/roteador !"));
        return;
    }
    Dialogos::Mensagem(window(), "Servidor encontrado.  Porta 3306 habilitada para uso");
}

void PaginaEmail::btnStartClick() {
    lblStatusServico->setText("Solicitado inicio do Quorvane, aguarde...");
    QCoreApplication::processEvents();
    if (servico_.ServiceStart("", kNomeServicoCaptura)) {
        btnStart->setEnabled(false);
        btnStop->setEnabled(true);
        Dialogos::Mensagem(window(), QString::fromUtf8("Serviço iniciado com sucesso..."));
        // A started service ends the wizard. Under Wine the window's close can be refused without
        // a word; the wizard then hides and ends its loop itself rather than stay open.
        if (!window()->close() || window()->isVisible()) {
            window()->hide();
            QCoreApplication::quit();
        }
    } else {
        lblStatusServico->setText(QString::fromUtf8("Não foi possível iniciar o serviço..."));
    }
}

void PaginaEmail::btnStopClick() {
    lblStatusServico->setText("Solicitado parada do Quorvane, aguarde...");
    QCoreApplication::processEvents();
    if (servico_.ServiceStop("", kNomeServicoCaptura)) {
        btnStart->setEnabled(true);
        btnStop->setEnabled(false);
        lblStatusServico->setText(QString::fromUtf8("Serviço parado com sucesso..."));
    } else {
        lblStatusServico->setText(QString::fromUtf8("Não foi possível parar o serviço..."));
    }
}

}  // namespace lumbra::setup
