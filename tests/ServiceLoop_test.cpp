// The service's working loop: start, cycles when the timer is due, requests in order, and a stop
// that never overlaps a running cycle.

#include "service/ServiceLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace lumbra {
namespace {

using namespace std::chrono_literals;

// Stands in for the service: the start, execute, stop, pause, continue, shutdown and cycle
// handlers leave an entry in eventos, so a test can compare the whole order of calls with one
// expected list.
class Gravador : public ServiceHandlers {
public:
    std::mutex mutex;
    std::vector<std::string> eventos;
    std::chrono::milliseconds intervalo{5};
    bool timerLigado = true;
    // Starts as the time of construction, so the first cycle is due 5 ms after the object is made;
    // later ones are due 5 ms after the previous cycle ended.
    std::chrono::steady_clock::time_point fimDoCiclo = std::chrono::steady_clock::now();
    // Called inside ExecutaCiclo with the cycle's number, counted from 1, after the cycle is
    // recorded and before its end time is taken.
    std::function<void(int)> noCiclo;
    int ciclos = 0;

    void Anota(const std::string& e) {
        std::lock_guard lock(mutex);
        eventos.push_back(e);
    }
    // Returns a copy made under the lock, because a test may read the list while the loop's thread
    // is still adding to it.
    std::vector<std::string> Eventos() {
        std::lock_guard lock(mutex);
        return eventos;
    }

    void ServiceBeforeInstall() override {}
    void ServiceAfterInstall() override {}
    void ServiceBeforeUninstall() override {}
    void ServiceAfterUninstall() override {}
    void ServiceStart() override { Anota("start"); }
    void ServiceExecute() override { Anota("execute"); }
    void ServiceStop() override { Anota("stop"); }
    void ServicePause() override { Anota("pause"); }
    void ServiceContinue() override { Anota("continue"); }
    void ServiceShutdown() override { Anota("shutdown"); }
    std::optional<std::chrono::steady_clock::time_point> ProximoCiclo() const override {
        // An empty time says that no cycle is due at all, which leaves the loop with requests
        // only.
        if (!timerLigado) return std::nullopt;
        return fimDoCiclo + intervalo;
    }
    std::function<bool()> paradaPedida;
    void DefineParadaPedida(std::function<bool()> f) override { paradaPedida = std::move(f); }
    // The count goes up before noCiclo runs, so a cycle that throws is still counted; its end time
    // is then not updated and the next cycle is due at once.
    void ExecutaCiclo() override {
        ++ciclos;
        Anota("ciclo" + std::to_string(ciclos));
        if (noCiclo) noCiclo(ciclos);
        fimDoCiclo = std::chrono::steady_clock::now();
    }
};

TEST(ServiceLoop, AStopDuringACycleRunsAfterTheCycleEnds) {
    Gravador g;
    ServiceLoop loop(g);
    std::promise<void> cicloComecou, liberaCiclo;
    auto liberado = liberaCiclo.get_future().share();
    g.noCiclo = [&](int n) {
        // Only the first cycle blocks; a second set_value on the same promise would throw.
        if (n != 1) return;
        cicloComecou.set_value();
        liberado.wait();
        g.Anota("fim do ciclo1");
    };
    std::thread servico([&] { loop.Run([&] { g.Anota("ready"); }, nullptr); });

    cicloComecou.get_future().wait();
    loop.Post(PedidoServico::Parar);
    // Leaves the loop 50 ms to serve the posted stop wrongly; the cycle is still blocked, so
    // "ciclo1" must remain the last entry.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ("ciclo1", g.Eventos().back()) << "the stop must wait for the running cycle";
    // Has to come before the join, since the loop's thread waits for this value inside the cycle.
    liberaCiclo.set_value();
    servico.join();

    EXPECT_EQ(std::vector<std::string>({"start", "ready", "execute", "ciclo1", "fim do ciclo1", "stop"}), g.Eventos());
}

TEST(ServiceLoop, ARunningCycleCanSeeThatAStopOrShutdownWaits) {
    for (PedidoServico pedido : {PedidoServico::Parar, PedidoServico::Desligar}) {
        Gravador g;
        std::vector<bool> vistos;
        {
            // The inner block destroys the loop while g lives on, so that the check after it sees
            // what the destructor left in paradaPedida.
            ServiceLoop loop(g);
            ASSERT_TRUE(g.paradaPedida);
            g.noCiclo = [&](int) {
                vistos.push_back(g.paradaPedida());
                loop.Post(PedidoServico::Pausar);
                vistos.push_back(g.paradaPedida());
                // This request also ends Run, which would otherwise go on with further cycles.
                loop.Post(pedido);
                vistos.push_back(g.paradaPedida());
            };
            loop.Run(nullptr, nullptr);
        }
        EXPECT_EQ((std::vector<bool>{false, false, true}), vistos) << "a pause is no reason to give up";
        EXPECT_FALSE(g.paradaPedida) << "the loop takes its question back when it goes";
    }
}

TEST(ServiceLoop, CyclesRepeatWhileTheTimerRunsAndRequestsAreServedInOrder) {
    Gravador g;
    ServiceLoop loop(g);
    std::promise<void> tresCiclos;
    g.noCiclo = [&](int n) {
        // Run occupies the test's own thread, so the requests are posted from inside a cycle; all
        // three wait together when cycle 3 ends.
        if (n == 3) {
            loop.Post(PedidoServico::Pausar);
            loop.Post(PedidoServico::Continuar);
            loop.Post(PedidoServico::Parar);
        }
    };
    loop.Run(nullptr, nullptr);
    auto e = g.Eventos();
    EXPECT_EQ(std::vector<std::string>({"start", "execute", "ciclo1", "ciclo2", "ciclo3", "pause", "continue", "stop"}), e);
}

TEST(ServiceLoop, NoCycleWhileTheTimerIsOffAndShutdownEndsWithoutStop) {
    Gravador g;
    g.timerLigado = false;
    ServiceLoop loop(g);
    std::thread servico([&] { loop.Run(nullptr, nullptr); });
    // Ten times the 5 ms interval, enough for a cycle to show up if the loop ignored the missing
    // time.
    std::this_thread::sleep_for(50ms);
    loop.Post(PedidoServico::Desligar);
    servico.join();
    EXPECT_EQ(std::vector<std::string>({"start", "execute", "shutdown"}), g.Eventos());
}

TEST(ServiceLoop, AnErrorLeavingACycleGoesToTheSystemLogAndTheLoopGoesOn) {
    Gravador g;
    ServiceLoop loop(g);
    std::vector<std::string> sistema;
    g.noCiclo = [&](int n) {
        // Leaves ExecutaCiclo through the loop, which passes the exception's text to the second
        // function given to Run.
        if (n == 1) throw std::runtime_error("LMPub.log bloqueado");
        loop.Post(PedidoServico::Parar);
    };
    loop.Run(nullptr, [&](const std::string& m) { sistema.push_back(m); });
    EXPECT_EQ(std::vector<std::string>{"LMPub.log bloqueado"}, sistema);
    EXPECT_EQ(2, g.ciclos);
}

}  // namespace
}  // namespace lumbra
