#pragma once
// The scripted service manager for tests that kill the updater: the one service's state and the
// requests that took effect live in files, so that what a killed process did to the service is
// what the next process finds. A start succeeds unless the program in place holds the bytes given
// as failing. Every request that takes effect ("parar", "iniciar") passes through a hook before
// and after it, where a test may end the process.

#include "common/RegistroServicos.h"
#include "support/GerenciadorRoteirizado.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumbra::test {

class ServicoEmArquivo {
public:
    // `programa`: the service's program file; `pasta`: where the state and the requests are kept.
    ServicoEmArquivo(std::filesystem::path programa, std::filesystem::path pasta, std::string programaQueFalha)
        : programa_(std::move(programa)), pasta_(std::move(pasta)), falha_(std::move(programaQueFalha)) {
        gerenciador_.DefineEstado(kNomeServicoCaptura, Estado());
        gerenciador_.antesDoPedido = [this](const std::string& pedido, ServicoRoteirizado& s) {
            // Whatever another process left.
            s.repouso = Sit(Estado());
            const bool parado = Estado() == EstadoServico::Parado;
            efeito_ = pedido == "Start" ? (parado ? "iniciar" : "") : (parado ? "" : "parar");
            // Refused as the system's manager refuses it, with no trace.
            s.aoIniciar.reset();
            if (efeito_.empty()) return;
            gancho(efeito_, false);
            std::ofstream(pasta_ / "servico.pedidos", std::ios::app) << efeito_ << "\n";
            // A program that does not start has stopped again by the first query.
            std::error_code ec;
            const bool inicia = std::filesystem::exists(programa_, ec) && TempDir::Read(programa_) != falha_;
            s.aoIniciar = Reacao{true, std::nullopt, {}, Sit(inicia ? EstadoServico::Rodando : EstadoServico::Parado)};
        };
        gerenciador_.depoisDoPedido = [this](const std::string&, bool aceito, const ServicoRoteirizado& s) {
            if (efeito_.empty() || !aceito) return;
            DefineEstado(s.repouso->estado);
            gancho(efeito_, true);
        };
    }
    ServicoEmArquivo(const ServicoEmArquivo&) = delete;
    ServicoEmArquivo& operator=(const ServicoEmArquivo&) = delete;

    // Called with "parar" or "iniciar" and false before the request takes effect, true after.
    std::function<void(const std::string& pedido, bool depois)> gancho = [](const std::string&, bool) {};

    ServiceManager& Gerenciador() { return gerenciador_; }

    void DefineEstado(EstadoServico estado) const {
        std::ofstream(pasta_ / "servico.estado", std::ios::trunc) << static_cast<std::uint32_t>(estado);
    }
    EstadoServico Estado() const {
        std::error_code ec;
        if (!std::filesystem::exists(pasta_ / "servico.estado", ec)) return EstadoServico::Parado;
        return static_cast<EstadoServico>(std::stoul(TempDir::Read(pasta_ / "servico.estado")));
    }
    // "parar", "iniciar", in order, over every process.
    std::vector<std::string> Pedidos() const {
        std::vector<std::string> pedidos;
        std::ifstream in(pasta_ / "servico.pedidos");
        for (std::string linha; std::getline(in, linha);) pedidos.push_back(linha);
        return pedidos;
    }

private:
    std::filesystem::path programa_, pasta_;
    std::string falha_;
    GerenciadorRoteirizado gerenciador_;
    std::string efeito_;  // what the request being answered does, "" when it is refused
};

}  // namespace lumbra::test
