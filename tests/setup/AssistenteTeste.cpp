#include "setup/AssistenteTeste.h"

#include "common/RegistroServicos.h"
#include "common/TextCodec.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace lumbra::test {

DialogosGravados* DialogosGravados::atual_ = nullptr;

DialogosGravados::DialogosGravados() : anterior_(atual_) {
    atual_ = this;
    Instala();
}

DialogosGravados::~DialogosGravados() {
    atual_ = anterior_;
    if (anterior_) {
        anterior_->Instala();
    } else {
        setup::Dialogos::SetResponder([](const setup::PedidoDialogo& pedido) {
            ADD_FAILURE() << "dialog outside a recorder: " << pedido.texto.toStdString();
            return setup::RespostaDialogo{};
        });
    }
}

void DialogosGravados::Instala() {
    setup::Dialogos::SetResponder([this](const setup::PedidoDialogo& pedido) {
        pedidos.push_back(pedido);
        if (pedido.tipo == setup::TipoDialogo::Mensagem || pedido.tipo == setup::TipoDialogo::Erro) return setup::RespostaDialogo{};
        if (respostas.empty()) return setup::RespostaDialogo{};
        setup::RespostaDialogo resposta = respostas.front();
        respostas.pop_front();
        return resposta;
    });
}

std::vector<std::string> DialogosGravados::Textos() {
    std::vector<std::string> textos;
    for (const auto& pedido : pedidos) textos.push_back(pedido.texto.toStdString());
    pedidos.clear();
    return textos;
}

Assistente::Assistente(std::optional<std::string> cfg) {
    if (cfg) dir.Write("lumbrasetup.cfg", *cfg);
    servicos.DefineEstado(kNomeServicoCaptura, EstadoServico::Parado);
}

setup::TfrmPrincipal& Assistente::Abre() {
    form = std::make_unique<setup::TfrmPrincipal>(servicos, dir.folder(), info);
    form->show();
    QApplication::setActiveWindow(form.get());
    QCoreApplication::processEvents();
    return *form;
}

std::vector<std::string> Assistente::Instrucoes() const {
    std::string bytes = TempDir::Read(dir.path() / "LMPub.dat");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "LMPub.dat ends without CR LF";
            break;
        }
        lines.push_back(Cp1252ToUtf8(bytes.substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

std::string Assistente::Arquivo(const std::string& name) const { return TempDir::Read(dir.path() / name); }

std::string Foco(const QWidget& janela) {
    QWidget* foco = janela.focusWidget();
    return foco ? foco->objectName().toStdString() : std::string();
}

}  // namespace lumbra::test
