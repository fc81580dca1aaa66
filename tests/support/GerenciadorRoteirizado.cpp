/*
 * Plays a service manager in memory: calls are logged as text in chamadas and answered from the
 * script kept for each service. Open gives a session, whose OpenService gives a handle tied to one
 * script; both refer back to the manager, so it must outlive them. An accepted Start or Stop loads
 * the steps that later Query calls consume one by one, before settling on repouso.
 */
#include "support/GerenciadorRoteirizado.h"

#include <cstdio>
#include <numeric>

namespace lumbra::test {
namespace {

// Only an exact match gets a word; a combination of rights falls through to hex.
std::string Direitos(std::uint32_t direitos) {
    switch (direitos) {
        case kDireitoConsulta: return "consulta";
        case kDireitoIniciar: return "iniciar";
        case kDireitoParar: return "parar";
        default: {
            char texto[16];
            std::snprintf(texto, sizeof texto, "0x%02X", static_cast<unsigned>(direitos));
            return texto;
        }
    }
}

// An empty reply, which makes a query fail, doesn't count as stopped.
bool Parado(const Resposta& r) { return r && r->estado == EstadoServico::Parado; }

class Servico : public ServiceHandle {
public:
    Servico(GerenciadorRoteirizado& dono, std::string nome, ServicoRoteirizado& roteiro)
        : dono_(dono), nome_(std::move(nome)), roteiro_(roteiro) {
        // Sessions and handles share this count, so it drops back only once both kinds are
        // destroyed.
        ++dono_.abertos;
    }
    ~Servico() override {
        dono_.chamadas.push_back("CloseService " + nome_);
        --dono_.abertos;
    }

    bool Start() override {
        dono_.chamadas.push_back("Start");
        // Runs before the reaction is chosen, so a script change made here affects this same
        // request.
        if (dono_.antesDoPedido) dono_.antesDoPedido("Start", roteiro_);
        // Without a scripted reaction, Start is accepted only from a stopped repouso, then rests
        // at Rodando.
        Reacao r = roteiro_.aoIniciar.value_or(
            Reacao{Parado(roteiro_.repouso), std::nullopt, {}, Sit(EstadoServico::Rodando)});
        return Aplica("Start", r, nullptr);
    }
    bool Stop(SituacaoServico& situacao) override {
        dono_.chamadas.push_back("Stop");
        if (dono_.antesDoPedido) dono_.antesDoPedido("Stop", roteiro_);
        Reacao r;
        if (roteiro_.aoParar) {
            r = *roteiro_.aoParar;
        } else if (Parado(roteiro_.repouso)) {
            // Stopping a stopped service is refused, yet still reports Parado to the caller.
            r = Reacao{false, Sit(EstadoServico::Parado), {}, roteiro_.repouso};
        } else {
            r = Reacao{true, Sit(EstadoServico::Parado), {}, Sit(EstadoServico::Parado)};
        }
        return Aplica("Stop", r, &situacao);
    }
    bool Query(SituacaoServico& situacao) override {
        dono_.chamadas.push_back("Query");
        Resposta resposta = roteiro_.repouso;
        if (!roteiro_.passos.empty()) {
            resposta = roteiro_.passos.front();
            roteiro_.passos.pop_front();
        }
        // An empty step fails this query and is still used up; situacao keeps its old value.
        if (!resposta) return false;
        situacao = *resposta;
        return true;
    }

private:
    // The status is reported even on refusal, but only acceptance replaces the script. With passos
    // A, B and repouso C, later queries give A, B, C, C.
    bool Aplica(const std::string& pedido, const Reacao& r, SituacaoServico* situacao) {
        if (situacao && r.informa) *situacao = *r.informa;
        if (r.aceita) {
            roteiro_.passos.assign(r.passos.begin(), r.passos.end());
            roteiro_.repouso = r.repouso;
        }
        if (dono_.depoisDoPedido) dono_.depoisDoPedido(pedido, r.aceita, roteiro_);
        return r.aceita;
    }

    GerenciadorRoteirizado& dono_;
    std::string nome_;
    ServicoRoteirizado& roteiro_;
};

class Sessao : public ServiceManagerSession {
public:
    explicit Sessao(GerenciadorRoteirizado& dono) : dono_(dono) { ++dono_.abertos; }
    ~Sessao() override {
        dono_.chamadas.push_back("Close");
        --dono_.abertos;
    }

    std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t rights) override {
        dono_.chamadas.push_back("OpenService " + service + " " + Direitos(rights));
        auto it = dono_.servicos.find(service);
        // The attempt is already logged here, so an unknown service leaves an OpenService entry
        // without a CloseService.
        if (it == dono_.servicos.end()) return nullptr;
        return std::make_unique<Servico>(dono_, service, it->second);
    }

private:
    GerenciadorRoteirizado& dono_;
};

}  // namespace

// Looks at repouso alone, so steps still waiting for Query don't show.
EstadoServico GerenciadorRoteirizado::Estado(const std::string& nome) const {
    auto it = servicos.find(nome);
    if (it == servicos.end() || !it->second.repouso) return EstadoServico::Desconhecido;
    return it->second.repouso->estado;
}

void GerenciadorRoteirizado::DefineEstado(const std::string& nome, EstadoServico estado) {
    // Creates the service if absent; steps already queued stay and are answered first.
    servicos[nome].repouso = Sit(estado);
}

std::uint64_t GerenciadorRoteirizado::TempoPausado() const {
    // The 64-bit start value sets the width of the sum: two pauses of 3000000000 give 6000000000
    // without wrapping.
    return std::accumulate(pausas.begin(), pausas.end(), std::uint64_t{0});
}

std::vector<std::string> GerenciadorRoteirizado::Pedidos() const {
    std::vector<std::string> pedidos;
    for (const std::string& c : chamadas)
        if (c == "Start" || c == "Stop" || c.rfind("Sleep ", 0) == 0) pedidos.push_back(c);
    return pedidos;
}

std::unique_ptr<ServiceManagerSession> GerenciadorRoteirizado::Open(const std::string& machine) {
    chamadas.push_back("Open " + machine);
    // Only this computer's manager is ever asked for.
    if (!abre || !machine.empty()) return nullptr;
    return std::make_unique<Sessao>(*this);
}

void GerenciadorRoteirizado::Sleep(std::uint32_t milliseconds) {
    chamadas.push_back("Sleep " + std::to_string(milliseconds));
    // No time really passes; the pause is just recorded for TempoPausado.
    pausas.push_back(milliseconds);
}

std::string GerenciadorRoteirizado::Instala(const RegistroServico& registro) {
    chamadas.push_back("Instala " + registro.nome);
    // Installing a name again keeps its existing script.
    servicos.try_emplace(registro.nome);
    return "Serviço " + registro.nome + " instalado.\n";
}

std::string GerenciadorRoteirizado::Remove(const RegistroServico& registro) {
    chamadas.push_back("Remove " + registro.nome);
    // Open handles refer to this entry, so they must make no further requests once it is erased.
    servicos.erase(registro.nome);
    return "Serviço " + registro.nome + " removido.\n";
}

}  // namespace lumbra::test
