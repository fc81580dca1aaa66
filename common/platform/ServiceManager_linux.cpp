// This computer's service manager on Linux: systemd, reached over the system D-Bus with sd-bus
// ($DBUS_SYSTEM_BUS_ADDRESS is honoured). The service "LMSvc" is the unit "LMSvc.service",
// registered as a unit file in /etc/systemd/system.
//
// systemd keeps no progress count nor expected wait; the handle makes them up so that a caller that
// follows them behaves as it does on Windows: while systemd has a job queued or running for the
// unit, the progress rises at every query and the wait is a short fixed pause; with no job both
// are 0.

#include "common/platform/ServiceManager.h"

#include "common/Error.h"
#include "common/SystemdUnit.h"
#include "common/platform/AtomicFile.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// Where the units of the system's administrator are kept.
constexpr const char* kPastaUnidades = "/etc/systemd/system";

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

// The same, for the registration: a refusal throws Error with systemd's reason.
template <typename... Args>
void ExigeGerenciador(sd_bus* bus, const char* metodo, const char* tipos, Args... args) {
    ErroBarramento erro;
    sd_bus_message* resposta = nullptr;
    const int r = sd_bus_call_method(bus, kSystemd, kCaminhoGerenciador, kInterfaceGerenciador, metodo, &erro.erro,
                                     &resposta, tipos, args...);
    Mensagem dono(resposta);
    if (r < 0)
        throw Error(std::string("systemd recusou ") + metodo + ": " +
                    (erro.erro.message ? erro.erro.message : std::strerror(-r)));
}

// The system bus, or nothing when it cannot be reached.
Barramento BarramentoDoSistema() {
    sd_bus* bruto = nullptr;
    if (sd_bus_open_system(&bruto) < 0) return nullptr;
    return Barramento(bruto, sd_bus_flush_close_unref);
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

// The service's state for a unit. A queued job that has not begun to change the unit already
// counts as pending, as the Windows manager reports a start pending as soon as it accepts the
// start: otherwise a caller that has just asked for a start would read "stopped" and give up.
std::optional<EstadoServico> EstadoDoServico(const SituacaoUnidade& u) {
    if (u.ativo == "activating") return EstadoServico::Iniciando;
    if (u.ativo == "deactivating") return EstadoServico::Parando;
    if (u.ativo == "active" || u.ativo == "reloading")
        return u.job == "stop" ? EstadoServico::Parando : EstadoServico::Rodando;
    if (u.ativo == "inactive" || u.ativo == "failed")
        return u.job == "start" || u.job == "restart" ? EstadoServico::Iniciando : EstadoServico::Parado;
    return std::nullopt;
}

class ServicoSystemd : public ServiceHandle {
public:
    ServicoSystemd(Barramento bus, std::string unidade, std::string caminho, std::uint32_t direitos)
        : bus_(std::move(bus)), unidade_(std::move(unidade)), caminho_(std::move(caminho)), direitos_(direitos) {}

    // The rights are checked here as the Windows manager checks them on each request.
    bool Start() override {
        if ((direitos_ & kDireitoIniciar) != kDireitoIniciar) return false;
        const auto estado = Estado();
        // Refused when it already runs, as the Windows manager refuses it.
        if (!estado || *estado == EstadoServico::Rodando) return false;
        return ChamaGerenciador(bus_.get(), "StartUnit", "ss", unidade_.c_str(), "replace") != nullptr;
    }

    bool Stop(SituacaoServico& situacao) override {
        if ((direitos_ & kDireitoParar) != kDireitoParar) return false;
        const auto estado = Estado();
        if (!estado) return false;
        if (*estado == EstadoServico::Parado) {
            // Refused because it does not run; the state still says so, as the Windows manager
            // fills it in.
            situacao = {EstadoServico::Parado, 0, 0};
            return false;
        }
        if (!ChamaGerenciador(bus_.get(), "StopUnit", "ss", unidade_.c_str(), "replace")) return false;
        Query(situacao);
        return true;
    }

    bool Query(SituacaoServico& situacao) override {
        if (!(direitos_ & kDireitoConsulta)) return false;
        const auto unidade = Le();
        if (!unidade) return false;
        const auto estado = EstadoDoServico(*unidade);
        if (!estado) return false;
        if (!unidade->pendente) {
            progresso_ = 0;
            situacao = {*estado, 0, 0};
        } else {
            situacao = {*estado, ++progresso_, kDicaEsperaMs};
        }
        return true;
    }

private:
    std::optional<EstadoServico> Estado() {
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
    std::uint32_t progresso_ = 0;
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
        return std::make_unique<ServicoSystemd>(bus_, unidade, caminho, rights);
    }

private:
    Barramento bus_;
};

class GerenciadorSystemd : public ServiceManager {
public:
    explicit GerenciadorSystemd(std::function<void(std::uint32_t)> pausa) : pausa_(std::move(pausa)) {}

    std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) override {
        // Only this computer's manager is reachable from here.
        if (!machine.empty()) return nullptr;
        Barramento bus = BarramentoDoSistema();
        if (!bus) return nullptr;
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
        if (pausa_) pausa_(milliseconds);
        else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    // The unit is written (and enabled) only where systemd keeps its units.
    std::string Instala(const RegistroServico& registro) override {
        const std::string arquivo = registro.nome + ".service";
        const std::filesystem::path unidade = std::filesystem::path(kPastaUnidades) / arquivo;
        const std::string texto = UnidadeSystemd(registro);  // refuses a program path it cannot hold
        if (!std::filesystem::is_directory(kPastaUnidades))
            return "systemd não encontrado (" + std::string(kPastaUnidades) + " não existe): nenhuma unidade foi gravada.\n";
        // A unit file has a format of its own (UTF-8, LF line ends): written as it stands.
        WriteBytesAtomic(unidade, texto);
        std::string feito = "Unidade gravada em " + unidade.string() + ".\n";
        if (Barramento bus = BarramentoDoSistema()) {
            ExigeGerenciador(bus.get(), "Reload", "");
            ExigeGerenciador(bus.get(), "EnableUnitFiles", "asbb", 1, arquivo.c_str(), 0, 1);
            feito += "Serviço " + registro.nome + " habilitado para iniciar com o sistema.\n";
        } else {
            feito += "systemd não está em execução: o serviço não foi habilitado.\n";
        }
        return feito;
    }

    std::string Remove(const RegistroServico& registro) override {
        const std::string arquivo = registro.nome + ".service";
        const std::filesystem::path unidade = std::filesystem::path(kPastaUnidades) / arquivo;
        std::string feito;
        Barramento bus = BarramentoDoSistema();
        if (bus) {
            // Not running, or not loaded: nothing to stop.
            ChamaGerenciador(bus.get(), "StopUnit", "ss", arquivo.c_str(), "replace");
            ExigeGerenciador(bus.get(), "DisableUnitFiles", "asb", 1, arquivo.c_str(), 0);
            feito += "Serviço " + registro.nome + " desabilitado.\n";
        }
        std::error_code ec;
        if (std::filesystem::remove(unidade, ec)) feito += "Unidade " + unidade.string() + " removida.\n";
        else if (ec) throw Error("Não foi possível remover " + unidade.string() + ": " + ec.message());
        else feito += "Nenhuma unidade instalada em " + unidade.string() + ".\n";
        if (bus) ExigeGerenciador(bus.get(), "Reload", "");
        return feito;
    }

private:
    std::function<void(std::uint32_t)> pausa_;
};

}  // namespace

std::unique_ptr<ServiceManager> CriaServiceManagerDoSistema(std::function<void(std::uint32_t)> pausa) {
    return std::make_unique<GerenciadorSystemd>(std::move(pausa));
}

}  // namespace lumbra
