#include "common/platform/EsperaEncerramento.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace lumbra {

struct EsperaEncerramento::Impl {
    sigset_t sinais;
    bool encerrar = false;
};

EsperaEncerramento::EsperaEncerramento() : impl_(std::make_unique<Impl>()) {
    // A program started in the background inherits SIGINT ignored, and an ignored signal is never
    // delivered to sigtimedwait: the dispositions are set back first.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    sigemptyset(&impl_->sinais);
    sigaddset(&impl_->sinais, SIGTERM);
    sigaddset(&impl_->sinais, SIGINT);
    pthread_sigmask(SIG_BLOCK, &impl_->sinais, nullptr);
}

EsperaEncerramento::~EsperaEncerramento() = default;

bool EsperaEncerramento::Espera(std::chrono::milliseconds intervalo) {
    using Relogio = std::chrono::steady_clock;
    const auto fim = Relogio::now() + intervalo;
    while (!impl_->encerrar) {
        const auto falta = std::chrono::duration_cast<std::chrono::nanoseconds>(fim - Relogio::now());
        if (falta.count() <= 0) return true;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(falta.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(falta.count() % 1000000000);
        if (sigtimedwait(&impl_->sinais, nullptr, &ts) >= 0) impl_->encerrar = true;
        else if (errno != EAGAIN && errno != EINTR) return true;
    }
    return false;
}

}  // namespace lumbra
