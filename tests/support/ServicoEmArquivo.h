#pragma once
// A service manager for tests that kill the updater: the one service's state lives in a file, so
// that what a killed process did to the service is what the next process finds. A start succeeds
// unless the program in place holds the bytes given as failing; each request is appended to a
// second file. Every request passes through a hook first and afterwards, where a test may end the
// process.

#include "common/platform/ServiceManager.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumbra::test {

class ServicoEmArquivo : public ServiceManager {
public:
    // `programa`: the service's program file; `pasta`: where the state and the requests are kept.
    ServicoEmArquivo(std::filesystem::path programa, std::filesystem::path pasta, std::string programaQueFalha)
        : programa_(std::move(programa)), pasta_(std::move(pasta)), falha_(std::move(programaQueFalha)) {}

    // Called with "parar" or "iniciar" and false before the request takes effect, true after.
    std::function<void(const std::string& pedido, bool depois)> gancho = [](const std::string&, bool) {};

    void DefineEstado(std::uint32_t estado) const {
        std::ofstream(pasta_ / "servico.estado", std::ios::trunc) << estado;
    }
    std::uint32_t Estado() const {
        std::error_code ec;
        if (!std::filesystem::exists(pasta_ / "servico.estado", ec)) return kServicoParado;
        return static_cast<std::uint32_t>(std::stoul(TempDir::Read(pasta_ / "servico.estado")));
    }
    // "parar", "iniciar", in order, over every process.
    std::vector<std::string> Pedidos() const {
        std::vector<std::string> pedidos;
        std::ifstream in(pasta_ / "servico.pedidos");
        for (std::string linha; std::getline(in, linha);) pedidos.push_back(linha);
        return pedidos;
    }

    std::unique_ptr<ServiceManagerSession> Open(const std::string&) override { return std::make_unique<Sessao>(*this); }
    void Sleep(std::uint32_t) override {}

private:
    void Anota(const std::string& pedido) const {
        std::ofstream(pasta_ / "servico.pedidos", std::ios::app) << pedido << "\n";
    }

    struct Servico : ServiceHandle {
        explicit Servico(const ServicoEmArquivo& dono) : m(dono) {}
        const ServicoEmArquivo& m;

        bool Start() override {
            if (m.Estado() != kServicoParado) return false;
            m.gancho("iniciar", false);
            m.Anota("iniciar");
            std::error_code ec;
            const bool inicia = std::filesystem::exists(m.programa_, ec) && TempDir::Read(m.programa_) != m.falha_;
            // A program that does not start has stopped again by the first query.
            m.DefineEstado(inicia ? kServicoRodando : kServicoParado);
            m.gancho("iniciar", true);
            return true;
        }
        bool Stop(ServiceStatus& status) override {
            if (m.Estado() == kServicoParado) {
                status = {kServicoParado, 0, 0};
                return false;
            }
            m.gancho("parar", false);
            m.Anota("parar");
            m.DefineEstado(kServicoParado);
            status = {kServicoParado, 0, 0};
            m.gancho("parar", true);
            return true;
        }
        bool Query(ServiceStatus& status) override {
            status = {m.Estado(), 0, 0};
            return true;
        }
    };
    struct Sessao : ServiceManagerSession {
        explicit Sessao(const ServicoEmArquivo& dono) : m(dono) {}
        const ServicoEmArquivo& m;
        std::unique_ptr<ServiceHandle> OpenService(const std::string& nome, std::uint32_t) override {
            return nome == "LMSvc" ? std::make_unique<Servico>(m) : nullptr;
        }
    };

    std::filesystem::path programa_, pasta_;
    std::string falha_;
};

}  // namespace lumbra::test
