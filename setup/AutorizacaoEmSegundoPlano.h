#pragma once
// Authorising a mailbox away from the window's thread: the provider's first answer, then the wait
// for the person's sign-in, which polls the provider's token endpoint (or waits for the browser's
// return) and may take minutes. The window keeps answering meanwhile; what happens is told back
// on the window's thread.

#include "common/OAuth2.h"
#include "common/platform/ClienteHttps.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

class QObject;

namespace lumbra::setup {

class AutorizacaoEmSegundoPlano {
public:
    struct Avisos {
        // The person can sign in: the address to open and the code to type there (empty when the
        // browser brings the answer back by itself), and what to do in a sentence or two.
        std::function<void(const std::string& endereco, const std::string& codigo, const std::string& instrucoes)>
            iniciada;
        // The refresh token is stored; what the person should still know, or empty.
        std::function<void(const std::string& aviso)> concluida;
        // The provider refused, the time ran out or a call failed: the error's message.
        std::function<void(const std::string& erro)> falhou;
    };

    // Starts at once. The notices run on the thread of `contexto`, and never once it is gone.
    AutorizacaoEmSegundoPlano(QObject* contexto, AplicativoOAuth app, std::string login,
                              std::filesystem::path pastaTokens, ConfiguracaoHttps https, Avisos avisos);
    // Gives up and waits for the thread: at most one call to the provider still under way.
    ~AutorizacaoEmSegundoPlano();
    AutorizacaoEmSegundoPlano(const AutorizacaoEmSegundoPlano&) = delete;
    AutorizacaoEmSegundoPlano& operator=(const AutorizacaoEmSegundoPlano&) = delete;

private:
    void Executa(AplicativoOAuth app, std::string login, std::filesystem::path pastaTokens, ConfiguracaoHttps https);
    void Avisa(std::function<void()> aviso);

    QObject* contexto_;
    Avisos avisos_;
    std::atomic<bool> desistiu_{false};
    std::thread linha_;
};

}  // namespace lumbra::setup
