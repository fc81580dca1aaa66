// This computer's service manager on Linux: systemd, reached over the system D-Bus with sd-bus
// ($DBUS_SYSTEM_BUS_ADDRESS is honoured). The service "LMSvc" is the unit "LMSvc.service".
//
// systemd keeps no checkpoint nor wait hint; the handle makes them up so that a caller that follows
// them behaves as it does on Windows: while systemd has a job queued or running for the unit, the
// checkpoint rises at every query and the hint is a short fixed pause; with no job both are 0.

#include "common/platform/ServiceManager.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

namespace lumbra {
namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kCaminhoGerenciador = "/org/freedesktop/systemd1";
constexpr const char* kInterfaceGerenciador = "org.freedesktop.systemd1.Manager";
constexpr const char* kInterfaceUnidade = "org.freedesktop.systemd1.Unit";
constexpr const char* kInterfaceJob = "org.freedesktop.systemd1.Job";

// How long the caller is asked to wait before looking again while a job runs.
constexpr std::uint32_t kDicaEsperaMs = 500;

// The service manager's rights, checked here as the Windows one checks them on each request.
constexpr std::uint32_t kPodeConsultar = 0x0004;
constexpr std::uint32_t kPodeIniciar = 0x0010;
constexpr std::uint32_t kPodeParar = 0x0020;

// One connection, shared by the session and the handles opened through it.
using Barramento = std::shared_ptr<sd_bus>;

struct ErroBarramento {
    sd_bus_error erro = SD_BUS_ERROR_NULL;
    ErroBarramento() = default;
    ErroBarramento(const ErroBarramento&) = delete;
    ErroBarramento& operator=(const ErroBarramento&) = delete;
    ~ErroBarramento() { sd_bus_error_free(&erro); }
};

struct LiberaMensagem {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Mensagem = std::unique_ptr<sd_bus_message, LiberaMensagem>;

struct LiberaTexto {
    void operator()(char* p) const { std::free(p); }
};

// A method of systemd's manager; null when the call fails or is refused.
template <typename... Args>
Mensagem ChamaGerenciador(sd_bus* bus, const char* metodo, const char* tipos, Args... args) {
    ErroBarramento erro;
    sd_bus_message* resposta = nullptr;
    if (sd_bus_call_method(bus, kSystemd, kCaminhoGerenciador, kInterfaceGerenciador, metodo, &erro.erro,
                           &resposta, tipos, args...) < 0)
        return nullptr;
    return Mensagem(resposta);
}

std::optional<std::string> PropriedadeTexto(sd_bus* bus, const std::string& caminho, const char* interface,
                                             const char* nome) {
    ErroBarramento erro;
    char* valor = nullptr;
    if (sd_bus_get_property_string(bus, kSystemd, caminho.c_str(), interface, nome, &erro.erro, &valor) < 0)
        return std::nullopt;
    std::unique_ptr<char, LiberaTexto> dono(valor);
    return std::string(valor);
}

// What systemd says of the unit: its active state, whether a job is queued or running for it, and
// the job's kind when it matters ("start", "stop", ...; "" when not read).
struct SituacaoUnidade {
    std::string ativo;
    bool pendente = false;
    std::string job;
};

// The service manager's state code for a unit. A queued job that has not begun to change the unit
// already counts as pending, as the Windows manager reports a start pending as soon as it accepts
// the start: otherwise a caller that has just asked for a start would read "stopped" and give up.
std::optional<std::uint32_t> EstadoDoServico(const SituacaoUnidade& u) {
    if (u.ativo == "activating") return kServicoIniciando;
    if (u.ativo == "deactivating") return kServicoParando;
    if (u.ativo == "active" || u.ativo == "reloading") return u.job == "stop" ? kServicoParando : kServicoRodando;
    if (u.ativo == "inactive" || u.ativo == "failed")
        return u.job == "start" || u.job == "restart" ? kServicoIniciando : kServicoParado;
    return std::nullopt;
}

class UnidadeSystemd : public ServiceHandle {
public:
    UnidadeSystemd(Barramento bus, std::string unidade, std::string caminho, std::uint32_t direitos)
        : bus_(std::move(bus)), unidade_(std::move(unidade)), caminho_(std::move(caminho)), direitos_(direitos) {}

    bool Start() override {
        if (!(direitos_ & kPodeIniciar)) return false;
        const auto estado = Estado();
        // Refused when it already runs, as StartServiceW refuses it.
        if (!estado || *estado == kServicoRodando) return false;
        return ChamaGerenciador(bus_.get(), "StartUnit", "ss", unidade_.c_str(), "replace") != nullptr;
    }

    bool Stop(ServiceStatus& status) override {
        if (!(direitos_ & kPodeParar)) return false;
        const auto estado = Estado();
        if (!estado) return false;
        if (*estado == kServicoParado) {
            // Refused because it does not run; the status still says so, as ControlService fills it.
            status = {kServicoParado, 0, 0};
            return false;
        }
        if (!ChamaGerenciador(bus_.get(), "StopUnit", "ss", unidade_.c_str(), "replace")) return false;
        Query(status);
        return true;
    }

    bool Query(ServiceStatus& status) override {
        if (!(direitos_ & kPodeConsultar)) return false;
        const auto situacao = Le();
        if (!situacao) return false;
        const auto estado = EstadoDoServico(*situacao);
        if (!estado) return false;
        if (!situacao->pendente) {
            checkpoint_ = 0;
            status = {*estado, 0, 0};
        } else {
            status = {*estado, ++checkpoint_, kDicaEsperaMs};
        }
        return true;
    }

private:
    std::optional<std::uint32_t> Estado() {
        const auto situacao = Le();
        return situacao ? EstadoDoServico(*situacao) : std::nullopt;
    }

    // The unit's properties in one call, so that the state and the job belong to the same moment.
    std::optional<SituacaoUnidade> Le() {
        ErroBarramento erro;
        sd_bus_message* bruta = nullptr;
        if (sd_bus_call_method(bus_.get(), kSystemd, caminho_.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                               &erro.erro, &bruta, "s", kInterfaceUnidade) < 0)
            return std::nullopt;
        Mensagem resposta(bruta);
        SituacaoUnidade u;
        bool temEstado = false;
        std::string caminhoJob;
        if (sd_bus_message_enter_container(bruta, 'a', "{sv}") < 0) return std::nullopt;
        for (;;) {
            int r = sd_bus_message_enter_container(bruta, 'e', "sv");
            if (r < 0) return std::nullopt;
            if (r == 0) break;
            const char* nome = nullptr;
            if (sd_bus_message_read(bruta, "s", &nome) < 0) return std::nullopt;
            const std::string_view propriedade(nome);
            if (propriedade == "ActiveState") {
                const char* valor = nullptr;
                if (sd_bus_message_read(bruta, "v", "s", &valor) < 0) return std::nullopt;
                u.ativo = valor;
                temEstado = true;
            } else if (propriedade == "Job") {
                std::uint32_t id = 0;
                const char* caminho = nullptr;
                if (sd_bus_message_read(bruta, "v", "(uo)", &id, &caminho) < 0) return std::nullopt;
                u.pendente = id != 0;
                if (u.pendente) caminhoJob = caminho;
            } else if (sd_bus_message_skip(bruta, "v") < 0) {
                return std::nullopt;
            }
            if (sd_bus_message_exit_container(bruta) < 0) return std::nullopt;
        }
        if (!temEstado) return std::nullopt;
        // Which job matters only while the unit has not yet begun to change; a job that has ended
        // meanwhile leaves no type, and the state alone decides.
        if (u.pendente && u.ativo != "activating" && u.ativo != "deactivating")
            u.job = PropriedadeTexto(bus_.get(), caminhoJob, kInterfaceJob, "JobType").value_or("");
        return u;
    }

    Barramento bus_;
    std::string unidade_;
    std::string caminho_;
    std::uint32_t direitos_;
    std::uint32_t checkpoint_ = 0;
};

class SessaoSystemd : public ServiceManagerSession {
public:
    explicit SessaoSystemd(Barramento bus) : bus_(std::move(bus)) {}

    std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t rights) override {
        const std::string unidade = service + ".service";
        // LoadUnit rather than GetUnit: an installed unit that is not running may not be in memory.
        Mensagem resposta = ChamaGerenciador(bus_.get(), "LoadUnit", "s", unidade.c_str());
        const char* caminho = nullptr;
        if (!resposta || sd_bus_message_read(resposta.get(), "o", &caminho) < 0) return nullptr;
        // Any other load state ("not-found", "masked", "error") is a service that cannot be used.
        auto carga = PropriedadeTexto(bus_.get(), caminho, kInterfaceUnidade, "LoadState");
        if (!carga || *carga != "loaded") return nullptr;
        return std::make_unique<UnidadeSystemd>(bus_, unidade, caminho, rights);
    }

private:
    Barramento bus_;
};

class GerenciadorSystemd : public ServiceManager {
public:
    std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) override {
        // Only this computer's manager is reachable from here.
        if (!machine.empty()) return nullptr;
        sd_bus* bruto = nullptr;
        if (sd_bus_open_system(&bruto) < 0) return nullptr;
        Barramento bus(bruto, sd_bus_flush_close_unref);
        // A bus without systemd on it (a container, a machine started otherwise) is a manager
        // that cannot be opened.
        ErroBarramento erro;
        sd_bus_message* resposta = nullptr;
        const int r = sd_bus_call_method(bus.get(), kSystemd, kCaminhoGerenciador, "org.freedesktop.DBus.Peer",
                                         "Ping", &erro.erro, &resposta, "");
        Mensagem dono(resposta);
        if (r < 0) return nullptr;
        return std::make_unique<SessaoSystemd>(std::move(bus));
    }

    void Sleep(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

}  // namespace

std::unique_ptr<ServiceManager> CriaServiceManagerDoSistema() {
    return std::make_unique<GerenciadorSystemd>();
}

}  // namespace lumbra
