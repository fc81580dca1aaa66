#include "setup/AssistenteTeste.h"

#include "common/TextCodec.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace lumbra::test {

namespace {

class ServicoAberto : public ServiceHandle {
public:
    explicit ServicoAberto(ServicoRoteiro& roteiro) : r_(roteiro) {}
    bool Start() override {
        r_.chamadas.push_back("Start");
        if (!r_.aceitaIniciar || r_.estado == kServicoRodando) return false;
        r_.estado = kServicoRodando;
        return true;
    }
    bool Stop(ServiceStatus& status) override {
        r_.chamadas.push_back("Stop");
        if (r_.estado == kServicoParado) {
            status.dwCurrentState = kServicoParado;
            return false;
        }
        if (!r_.aceitaParar) return false;
        r_.estado = kServicoParado;
        status.dwCurrentState = r_.estado;
        return true;
    }
    bool Query(ServiceStatus& status) override {
        r_.chamadas.push_back("Query");
        status.dwCurrentState = r_.estado;
        status.dwCheckPoint = 0;
        status.dwWaitHint = 0;
        return true;
    }

private:
    ServicoRoteiro& r_;
};

class SessaoRoteiro : public ServiceManagerSession {
public:
    explicit SessaoRoteiro(ServicoRoteiro& roteiro) : r_(roteiro) {}
    std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t) override {
        if (service != "LMSvc") return nullptr;
        return std::make_unique<ServicoAberto>(r_);
    }

private:
    ServicoRoteiro& r_;
};

}  // namespace

std::unique_ptr<ServiceManagerSession> ServicoRoteiro::Open(const std::string& machine) {
    if (!machine.empty()) return nullptr;
    return std::make_unique<SessaoRoteiro>(*this);
}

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
