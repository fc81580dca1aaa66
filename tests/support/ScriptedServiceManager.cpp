#include "support/ScriptedServiceManager.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace lumbra::test {
namespace {

class Servico : public ServiceHandle {
public:
    Servico(ScriptedServiceManager& dono, std::string nome, ScriptedService& roteiro)
        : dono_(dono), nome_(std::move(nome)), roteiro_(roteiro) {
        ++dono_.abertos;
    }
    ~Servico() override {
        dono_.chamadas.push_back("CloseService " + nome_);
        --dono_.abertos;
    }

    bool Start() override {
        dono_.chamadas.push_back("Start");
        return roteiro_.aceitaInicio;
    }
    bool Stop(ServiceStatus& status) override {
        dono_.chamadas.push_back("Stop");
        if (roteiro_.statusDaParada) status = *roteiro_.statusDaParada;
        return roteiro_.aceitaParada;
    }
    bool Query(ServiceStatus& status) override {
        dono_.chamadas.push_back("Query");
        if (roteiro_.consultas.empty()) return false;
        const std::size_t i = std::min(roteiro_.respondidas, roteiro_.consultas.size() - 1);
        ++roteiro_.respondidas;
        const auto& resposta = roteiro_.consultas[i];
        if (!resposta) return false;
        status = *resposta;
        return true;
    }

private:
    ScriptedServiceManager& dono_;
    std::string nome_;
    ScriptedService& roteiro_;
};

class Sessao : public ServiceManagerSession {
public:
    explicit Sessao(ScriptedServiceManager& dono) : dono_(dono) { ++dono_.abertos; }
    ~Sessao() override {
        dono_.chamadas.push_back("Close");
        --dono_.abertos;
    }

    std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t rights) override {
        char direitos[16];
        std::snprintf(direitos, sizeof direitos, "0x%02X", static_cast<unsigned>(rights));
        dono_.chamadas.push_back("OpenService " + service + " " + direitos);
        auto it = dono_.servicos.find(service);
        if (it == dono_.servicos.end()) return nullptr;
        return std::make_unique<Servico>(dono_, service, it->second);
    }

private:
    ScriptedServiceManager& dono_;
};

}  // namespace

std::unique_ptr<ServiceManagerSession> ScriptedServiceManager::Open(const std::string& machine) {
    chamadas.push_back("Open " + machine);
    if (!abre) return nullptr;
    return std::make_unique<Sessao>(*this);
}

void ScriptedServiceManager::Sleep(std::uint32_t milliseconds) {
    chamadas.push_back("Sleep " + std::to_string(milliseconds));
    pausas.push_back(milliseconds);
}

std::uint64_t ScriptedServiceManager::TempoPausado() const {
    return std::accumulate(pausas.begin(), pausas.end(), std::uint64_t{0});
}

}  // namespace lumbra::test
