/*
 * Console control events set one event, and the pause is a wait on it with a time limit.
 */
#include "common/platform/EsperaEncerramento.h"

#include <windows.h>

namespace lumbra {

namespace {

HANDLE gPedidoDeFim = nullptr;

BOOL WINAPI AoControleDoConsole(DWORD) {
    SetEvent(gPedidoDeFim);
    return TRUE;
}

}  // namespace

struct EsperaEncerramento::Impl {
    HANDLE evento = nullptr;
};

EsperaEncerramento::EsperaEncerramento() : impl_(std::make_unique<Impl>()) {
    // Manual reset: once set it stays set, so each later Espera returns false at once.
    impl_->evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gPedidoDeFim = impl_->evento;
    SetConsoleCtrlHandler(AoControleDoConsole, TRUE);
}

EsperaEncerramento::~EsperaEncerramento() {
    SetConsoleCtrlHandler(AoControleDoConsole, FALSE);
    gPedidoDeFim = nullptr;
    if (impl_->evento) CloseHandle(impl_->evento);
}

bool EsperaEncerramento::Espera(std::chrono::milliseconds intervalo) {
    // Without the event no request can be noticed, so this is a plain sleep.
    if (!impl_->evento) {
        Sleep(static_cast<DWORD>(intervalo.count()));
        return true;
    }
    return WaitForSingleObject(impl_->evento, static_cast<DWORD>(intervalo.count())) == WAIT_TIMEOUT;
}

}  // namespace lumbra
