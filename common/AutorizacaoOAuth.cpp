#include "common/AutorizacaoOAuth.h"

#include "common/Rotinas.h"
#include "common/platform/EscutaLocal.h"

#include <optional>
#include <thread>

namespace lumbra {
namespace {

using Relogio = std::chrono::steady_clock;


std::string Nome(const AplicativoOAuth& app) { return std::string(NomeProvedor(app.provedor)); }

// The account the person signed in with, when the provider names it and it is not the mailbox's.
std::optional<std::string> OutraConta(const RespostaToken& t, const std::string& login) {
    if (t.contaEntrada.empty()) return std::nullopt;
    for (const std::string& conta : t.contaEntrada)
        if (MinusculasAscii(conta) == MinusculasAscii(login)) return std::nullopt;
    return t.contaEntrada.front();
}

// Stores the refresh token; returns what the person should still know (Aviso), or empty.
std::string GuardaRenovacao(CofreTokens& cofre, const AplicativoOAuth& app, const std::string& login, const RespostaToken& t) {
    if (t.refreshToken.empty())
        throw Error(Nome(app) + " não devolveu um token de renovação para " + login +
                    ": confira se o aplicativo da empresa tem acesso offline (" + app.escopo + ")");
    const std::optional<std::string> outra = OutraConta(t, login);
    // Gmail's IMAP server takes a token only for its own account's mailbox: every cycle would fail.
    if (outra && app.provedor == ProvedorOAuth::Google)
        throw Error("A entrada no Google foi feita com a conta " + *outra + ", e não com a da caixa " + login +
                    ": autorize de novo entrando com a conta " + login);
    cofre.Grava(app.provedor, login, t.refreshToken);
    if (!outra) return "";
    return "Atenção: a entrada no " + Nome(app) + " foi feita com a conta " + *outra + ", e não com a da caixa " + login +
           ". Se a caixa não for compartilhada com essa conta, o servidor de e-mail vai recusar o acesso: autorize de novo "
           "entrando com a conta " + login + ".";
}

// ------------------------------------------------------------------ device authorization grant

class PorDispositivo : public AutorizacaoCaixa {
public:
    PorDispositivo(AplicativoOAuth app, std::string login, CofreTokens cofre, ConfiguracaoHttps https)
        : app_(std::move(app)), login_(std::move(login)), cofre_(std::move(cofre)), https_(std::move(https)) {
        const std::string origem = HostDoEndereco(app_.enderecoDispositivo);
        dispositivo_ = LeCodigoDispositivo(PostFormulario(app_.enderecoDispositivo, FormularioDispositivo(app_), https_), origem);
        endereco_ = dispositivo_.endereco;
        codigo_ = dispositivo_.userCode;
        const auto agora = Relogio::now();
        proxima_ = agora + dispositivo_.intervalo;
        expira_ = agora + dispositivo_.validade;
    }

    bool Avanca(std::chrono::milliseconds espera) override {
        auto agora = Relogio::now();
        if (agora < proxima_) {
            std::this_thread::sleep_for(std::min<Relogio::duration>(espera, proxima_ - agora));
            agora = Relogio::now();
            if (agora < proxima_) return false;
        }
        if (agora >= expira_)
            throw Error("O código " + codigo_ + " expirou antes da autorização: comece de novo" +
                        (ultimaFalha_.empty() ? "" : " (última falha de comunicação: " + ultimaFalha_ + ")"));
        try {
            const RespostaToken t = LeRespostaToken(
                PostFormulario(app_.enderecoToken, FormularioSondagem(app_, dispositivo_.deviceCode), https_), HostDoEndereco(app_.enderecoToken));
            aviso_ = GuardaRenovacao(cofre_, app_, login_, t);
            return true;
        } catch (const ErroTransporte& e) {
            // RFC 8628: a poll without an answer is no refusal; the waits grow as for "slow_down"
            // and the polling goes on while the code is good.
            ultimaFalha_ = e.what();
            dispositivo_.intervalo += std::chrono::seconds(5);
            proxima_ = Relogio::now() + dispositivo_.intervalo;
            return false;
        } catch (const ErroOAuth& e) {
            if (e.codigo() == "authorization_pending" || e.codigo() == "slow_down") {
                // RFC 8628: a "slow_down" adds five seconds to every later wait.
                if (e.codigo() == "slow_down") dispositivo_.intervalo += std::chrono::seconds(5);
                proxima_ = Relogio::now() + dispositivo_.intervalo;
                return false;
            }
            if (e.codigo() == "authorization_declined" || e.codigo() == "access_denied")
                throw Error("A autorização de " + login_ + " foi negada na página de " + Nome(app_));
            if (e.codigo() == "expired_token") throw Error("O código " + codigo_ + " expirou antes da autorização: comece de novo");
            throw;
        }
    }

private:
    AplicativoOAuth app_;
    std::string login_;
    CofreTokens cofre_;
    ConfiguracaoHttps https_;
    CodigoDispositivo dispositivo_;
    Relogio::time_point proxima_, expira_;
    std::string ultimaFalha_;  // the last poll that got no answer, to say why the code ran out
};

// ------------------------------------------------------------------ browser and loopback redirect

std::string Html(const std::string& texto) {
    std::string saida;
    for (char c : texto) {
        if (c == '<') saida += "&lt;";
        else if (c == '>') saida += "&gt;";
        else if (c == '&') saida += "&amp;";
        else if (c == '"') saida += "&quot;";
        else saida += c;
    }
    return saida;
}

std::string Pagina(int status, const std::string& titulo, const std::string& texto) {
    const std::string html = "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>" + titulo +
                             "</title></head><body><h1>" + titulo + "</h1><p>" + texto + "</p></body></html>";
    const char* motivo = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    return "HTTP/1.1 " + std::to_string(status) + " " + motivo +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
           std::to_string(html.size()) + "\r\n\r\n" + html;
}

class PeloNavegador : public AutorizacaoCaixa {
public:
    PeloNavegador(AplicativoOAuth app, std::string login, CofreTokens cofre, ConfiguracaoHttps https)
        : app_(std::move(app)), login_(std::move(login)), cofre_(std::move(cofre)), https_(std::move(https)),
          verificador_(TextoAleatorio()), estado_(TextoAleatorio()),
          redirecionamento_("http://127.0.0.1:" + std::to_string(escuta_.Porta()) + "/"), expira_(Relogio::now() + kPrazoNavegador) {
        endereco_ = EnderecoNavegador(app_, DesafioPkce(verificador_), estado_, redirecionamento_, login_);
    }

    bool Avanca(std::chrono::milliseconds espera) override {
        const auto prazo = Relogio::now() + espera;
        for (;;) {
            const auto agora = Relogio::now();
            if (agora >= expira_) throw Error("Tempo esgotado aguardando a autorização de " + login_ + " no navegador: comece de novo");
            const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(prazo, agora) - agora);
            const std::optional<std::string> pedido = escuta_.Recebe(resta);
            if (!pedido) return false;
            const std::optional<RetornoNavegador> retorno = LeRetornoNavegador(*pedido);
            // Anything else a browser asks for (an icon), or a request that did not come from this
            // sign-in, is turned away and the waiting goes on.
            if (!retorno) {
                escuta_.Responde(Pagina(404, "Página não encontrada", "Esta página só recebe a autorização do Lumbra."));
            } else if (retorno->estado != estado_) {
                escuta_.Responde(Pagina(400, "Pedido não reconhecido", "Esta resposta não pertence à autorização em andamento."));
            } else {
                return Conclui(*retorno);
            }
            if (Relogio::now() >= prazo) return false;
        }
    }

private:
    bool Conclui(const RetornoNavegador& retorno) {
        if (!retorno.erro.empty()) {
            escuta_.Responde(Pagina(200, "Autorização não concedida", "O Lumbra não recebeu acesso à caixa " + Html(login_) + "."));
            throw Error("A autorização de " + login_ + " não foi concedida no navegador: " + retorno.erro);
        }
        try {
            const RespostaToken t = LeRespostaToken(
                PostFormulario(app_.enderecoToken, FormularioTrocaCodigo(app_, retorno.codigo, verificador_, redirecionamento_), https_),
                HostDoEndereco(app_.enderecoToken));
            aviso_ = GuardaRenovacao(cofre_, app_, login_, t);
        } catch (const Error&) {
            escuta_.Responde(Pagina(200, "Falha na autorização", "O Lumbra não conseguiu concluir a autorização. Veja a mensagem no programa."));
            throw;
        }
        escuta_.Responde(Pagina(200, "Autorização concluída", "A caixa " + Html(login_) + " foi autorizada. Pode fechar esta janela."));
        return true;
    }

    AplicativoOAuth app_;
    std::string login_;
    CofreTokens cofre_;
    ConfiguracaoHttps https_;
    EscutaLocal escuta_;
    std::string verificador_, estado_, redirecionamento_;
    Relogio::time_point expira_;
};

}  // namespace

std::string AutorizacaoCaixa::Instrucoes() const {
    if (codigo_.empty()) return "Abra este endereço no navegador deste computador e entre com a conta da caixa:\n" + endereco_;
    return "Abra " + endereco_ + " em qualquer navegador, digite o código " + codigo_ + " e entre com a conta da caixa.";
}

std::unique_ptr<AutorizacaoCaixa> IniciaAutorizacao(const AplicativoOAuth& app, const std::string& login, CofreTokens cofre,
                                                    const ConfiguracaoHttps& https) {
    if (app.provedor == ProvedorOAuth::Microsoft) return std::make_unique<PorDispositivo>(app, login, std::move(cofre), https);
    return std::make_unique<PeloNavegador>(app, login, std::move(cofre), https);
}

}  // namespace lumbra
