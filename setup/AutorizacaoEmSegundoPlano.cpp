#include "setup/AutorizacaoEmSegundoPlano.h"

#include "common/AutorizacaoOAuth.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <exception>
#include <utility>

namespace lumbra::setup {

namespace {

// How long one step of the wait lasts: how soon giving up takes effect.
constexpr std::chrono::milliseconds kPasso{200};

}  // namespace

AutorizacaoEmSegundoPlano::AutorizacaoEmSegundoPlano(QObject* contexto, AplicativoOAuth app, std::string login,
                                                     std::filesystem::path pastaTokens, ConfiguracaoHttps https,
                                                     Avisos avisos)
    : contexto_(contexto), avisos_(std::move(avisos)) {
    linha_ = std::thread([this, app = std::move(app), login = std::move(login), pasta = std::move(pastaTokens),
                          https = std::move(https)]() mutable {
        Executa(std::move(app), std::move(login), std::move(pasta), std::move(https));
    });
}

AutorizacaoEmSegundoPlano::~AutorizacaoEmSegundoPlano() {
    desistiu_ = true;
    if (linha_.joinable()) linha_.join();
}

void AutorizacaoEmSegundoPlano::Avisa(std::function<void()> aviso) {
    if (desistiu_) return;
    QMetaObject::invokeMethod(contexto_, std::move(aviso), Qt::QueuedConnection);
}

void AutorizacaoEmSegundoPlano::Executa(AplicativoOAuth app, std::string login, std::filesystem::path pastaTokens,
                                        ConfiguracaoHttps https) {
    try {
        auto autorizacao = IniciaAutorizacao(app, login, CofreTokens(std::move(pastaTokens)), https);
        Avisa([aviso = avisos_.iniciada, endereco = autorizacao->Endereco(), codigo = autorizacao->Codigo(),
               instrucoes = autorizacao->Instrucoes()] { aviso(endereco, codigo, instrucoes); });
        while (!desistiu_) {
            if (autorizacao->Avanca(kPasso)) {
                Avisa([aviso = avisos_.concluida, texto = autorizacao->Aviso()] { aviso(texto); });
                return;
            }
        }
    } catch (const std::exception& e) {
        Avisa([aviso = avisos_.falhou, erro = std::string(e.what())] { aviso(erro); });
    }
}

}  // namespace lumbra::setup
