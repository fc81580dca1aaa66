// HTTPS over WinHTTP, Windows' own client: no library to build or ship, and the system's proxy
// settings apply. WinHTTP verifies the certificate against Windows' authorities. With an
// installation CA file, ValidadorCadeia is the judge instead: WinHTTP lets an unknown authority
// and the name through (its name check does not read every form of subject name alike on every
// system), and ValidadorCadeia checks the whole chain, the dates, the purpose and the host name,
// an IP address included, with that file. The request is then sent in two steps, the headers
// (which carry no secret) first and the body only once the certificate was accepted.

#include "common/platform/ClienteHttps.h"
#include "common/platform/ErroSistema_win.h"

#include "common/platform/CadeiaCertificados.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <vector>

namespace lumbra {
namespace {

struct FechaInternet {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, FechaInternet>;

struct LiberaCertificado {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificado = std::unique_ptr<const CERT_CONTEXT, LiberaCertificado>;

std::string MensagemSistema(DWORD codigo) { return TextoErroSistema(codigo, GetModuleHandleW(L"winhttp.dll")); }

[[noreturn]] void FalhaTransporte(const std::string& host) {
    const DWORD codigo = GetLastError();
    switch (codigo) {
        case ERROR_WINHTTP_TIMEOUT:
            throw ErroTransporte("Tempo esgotado aguardando " + host);
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            throw ErroTransporte("Certificado do servidor " + host + " recusado: " + MensagemSistema(codigo));
        default:
            throw ErroTransporte("Falha na comunicação com " + host + ": " + MensagemSistema(codigo));
    }
}

// The server's certificate and the others it sent, its own first.
std::vector<std::string> CadeiaDoServidor(HINTERNET pedido, const std::string& host) {
    PCCERT_CONTEXT bruto = nullptr;
    DWORD tamanho = sizeof bruto;
    if (!WinHttpQueryOption(pedido, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &bruto, &tamanho) || !bruto)
        throw ErroTransporte("O servidor " + host + " não apresentou certificado");
    Certificado servidor(bruto);
    std::vector<std::string> der{std::string(reinterpret_cast<const char*>(servidor->pbCertEncoded), servidor->cbCertEncoded)};
    if (servidor->hCertStore) {
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(servidor->hCertStore, nullptr); c;
             c = CertEnumCertificatesInStore(servidor->hCertStore, c)) {
            std::string bytes(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
            if (bytes != der.front()) der.push_back(std::move(bytes));
        }
    }
    return der;
}

}  // namespace

RespostaHttps PostFormulario(const std::string& url, const std::string& corpo, const ConfiguracaoHttps& config) {
    const std::wstring largo = Largo(url);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwHostNameLength = static_cast<DWORD>(-1);
    partes.dwUrlPathLength = static_cast<DWORD>(-1);
    partes.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(largo.c_str(), static_cast<DWORD>(largo.size()), 0, &partes) || partes.nScheme != INTERNET_SCHEME_HTTPS ||
        partes.dwHostNameLength == 0)
        throw Error("Endereço inválido: '" + url + "' (use um endereço https://)");
    const std::wstring hostLargo(partes.lpszHostName, partes.dwHostNameLength);
    const std::string host = Estreito(hostLargo);
    std::wstring caminho(partes.lpszUrlPath, partes.dwUrlPathLength);
    caminho.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (caminho.empty()) caminho = L"/";

    // Read before anything is sent: a CA file that cannot be used fails the call here.
    std::unique_ptr<ValidadorCadeia> validador;
    if (!config.arquivoCa.empty()) validador = std::make_unique<ValidadorCadeia>(config.arquivoCa);

    Internet sessao(WinHttpOpen(L"Lumbra", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!sessao) FalhaTransporte(host);
    const int limite = static_cast<int>(config.limite.count());
    WinHttpSetTimeouts(sessao.get(), limite, limite, limite, limite);
    Internet conexao(WinHttpConnect(sessao.get(), hostLargo.c_str(), partes.nPort, 0));
    if (!conexao) FalhaTransporte(host);
    Internet pedido(WinHttpOpenRequest(conexao.get(), L"POST", caminho.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!pedido) FalhaTransporte(host);
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(pedido.get(), WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
    if (validador) {
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        if (!WinHttpSetOption(pedido.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) FalhaTransporte(host);
    }

    const wchar_t* cabecalhos = L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";
    const auto inicio = std::chrono::steady_clock::now();
    if (!WinHttpSendRequest(pedido.get(), cabecalhos, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(corpo.size()), 0))
        FalhaTransporte(host);
    if (validador) {
        const ResultadoCadeia r = validador->Verifica(CadeiaDoServidor(pedido.get(), host), host);
        if (r.tipo != ResultadoCadeia::Aceita)
            throw ErroTransporte("Certificado do servidor " + host + " recusado" + (r.motivo.empty() ? "" : ": " + r.motivo));
    }
    DWORD escritos = 0;
    if (!corpo.empty() && !WinHttpWriteData(pedido.get(), corpo.data(), static_cast<DWORD>(corpo.size()), &escritos))
        FalhaTransporte(host);
    if (!WinHttpReceiveResponse(pedido.get(), nullptr)) FalhaTransporte(host);

    DWORD status = 0, tamanho = sizeof status;
    if (!WinHttpQueryHeaders(pedido.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &tamanho, WINHTTP_NO_HEADER_INDEX))
        FalhaTransporte(host);

    RespostaHttps resposta;
    resposta.status = static_cast<int>(status);
    char bloco[8192];
    for (;;) {
        // Each read has its own time-out; a server that drips its answer is held to the whole call's.
        if (std::chrono::steady_clock::now() - inicio > config.limite) throw ErroTransporte("Tempo esgotado aguardando " + host);
        DWORD lidos = 0;
        if (!WinHttpReadData(pedido.get(), bloco, sizeof bloco, &lidos)) FalhaTransporte(host);
        if (lidos == 0) break;
        if (resposta.corpo.size() + lidos > kMaxCorpoHttps) throw Error("A resposta de " + host + " é longa demais");
        resposta.corpo.append(bloco, lidos);
    }
    return resposta;
}

// WinHTTP is given no client certificate here: the requests with a company's certificate belong to
// the HTTPS client over OpenSSL that replaces this file. Until it lands such a request fails as a
// transport failure of its company, told like any other.
RespostaHttps GetComCertificado(const std::string& url, const CertificadoA1&, const ConfiguracaoHttps&) {
    throw ErroTransporte("HTTPS com o certificado da empresa ainda não está disponível no Windows (" + url + ")");
}

}  // namespace lumbra
