#include "support/SystemdSimulado.h"

#include "support/TestServers.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumbra::test {
namespace {

constexpr const char* kDestino = "org.freedesktop.systemd1";
constexpr const char* kCaminho = "/org/freedesktop/systemd1";
constexpr const char* kInterfaceMock = "org.freedesktop.DBus.Mock";

void Verifica(int r, const char* oque, const sd_bus_error* erro = nullptr) {
    if (r >= 0) return;
    std::string texto = std::string("stand-in of systemd: ") + oque + ": ";
    texto += erro && erro->message ? erro->message : std::strerror(-r);
    throw std::runtime_error(texto);
}

struct Chamada {
    sd_bus_message* mensagem = nullptr;
    sd_bus_message* resposta = nullptr;
    sd_bus_error erro = SD_BUS_ERROR_NULL;
    Chamada(sd_bus* bus, const char* metodo) {
        Verifica(sd_bus_message_new_method_call(bus, &mensagem, kDestino, kCaminho, kInterfaceMock, metodo), metodo);
    }
    ~Chamada() {
        sd_bus_message_unref(mensagem);
        sd_bus_message_unref(resposta);
        sd_bus_error_free(&erro);
    }
    void Envia(sd_bus* bus, const char* metodo) {
        Verifica(sd_bus_call(bus, mensagem, 0, &erro, &resposta), metodo, &erro);
    }
};

}  // namespace

const BarramentosDeTeste& TestDBus() {
    static const BarramentosDeTeste barramentos = [] {
        auto get = FixtureEnv("dbus", "DBus");
        return BarramentosDeTeste{get("LUMBRA_TEST_DBUS_ADDRESS"), get("LUMBRA_TEST_DBUS_EMPTY_ADDRESS"),
                                  get("LUMBRA_TEST_DBUS_MISSING_ADDRESS")};
    }();
    return barramentos;
}

SystemdSimulado::SystemdSimulado() {
    Verifica(sd_bus_new(&bus_), "sd_bus_new");
    Verifica(sd_bus_set_address(bus_, TestDBus().comSystemd.c_str()), "sd_bus_set_address");
    Verifica(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    const int r = sd_bus_start(bus_);
    if (r < 0) {
        sd_bus_unref(bus_);
        Verifica(r, "sd_bus_start");
    }
}

SystemdSimulado::~SystemdSimulado() { sd_bus_flush_close_unref(bus_); }

void SystemdSimulado::Limpa() {
    Chamada c(bus_, "Clear");
    c.Envia(bus_, "Clear");
}

void SystemdSimulado::AdicionaUnidade(const std::string& unidade, const std::string& carga, const std::string& ativo) {
    Chamada c(bus_, "AddUnit");
    Verifica(sd_bus_message_append(c.mensagem, "sss", unidade.c_str(), carga.c_str(), ativo.c_str()), "AddUnit");
    c.Envia(bus_, "AddUnit");
}

void SystemdSimulado::DefineEstado(const std::string& unidade, const std::string& ativo, const std::string& job) {
    Chamada c(bus_, "SetState");
    Verifica(sd_bus_message_append(c.mensagem, "sss", unidade.c_str(), ativo.c_str(), job.c_str()), "SetState");
    c.Envia(bus_, "SetState");
}

void SystemdSimulado::DefineRoteiro(const std::string& unidade, const std::string& metodo,
                                   const std::vector<std::pair<std::string, bool>>& passos) {
    Chamada c(bus_, "SetJobScript");
    Verifica(sd_bus_message_append(c.mensagem, "ss", unidade.c_str(), metodo.c_str()), "SetJobScript");
    Verifica(sd_bus_message_open_container(c.mensagem, 'a', "(sb)"), "SetJobScript");
    for (const auto& [ativo, pendente] : passos)
        Verifica(sd_bus_message_append(c.mensagem, "(sb)", ativo.c_str(), static_cast<int>(pendente)), "SetJobScript");
    Verifica(sd_bus_message_close_container(c.mensagem), "SetJobScript");
    c.Envia(bus_, "SetJobScript");
}

void SystemdSimulado::Avanca() {
    Chamada c(bus_, "Advance");
    c.Envia(bus_, "Advance");
}

std::vector<std::string> SystemdSimulado::Pedidos() {
    Chamada c(bus_, "Requests");
    c.Envia(bus_, "Requests");
    char** lista = nullptr;
    Verifica(sd_bus_message_read_strv(c.resposta, &lista), "Requests");
    std::vector<std::string> pedidos;
    for (char** p = lista; p && *p; ++p) {
        pedidos.emplace_back(*p);
        std::free(*p);
    }
    std::free(lista);
    return pedidos;
}

}  // namespace lumbra::test
