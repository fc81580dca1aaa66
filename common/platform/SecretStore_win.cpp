// Windows form of the stored password: DPAPI with machine scope, so the service (local system) and
// the wizard (the signed-in user) open the values each other writes. Links with crypt32.

#include "common/platform/SecretStore.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"

#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include <memory>
#include <string>
#include <vector>

namespace lumbra {
namespace {

// Keeps our values apart from other programs' DPAPI blobs on the same machine.
const char kEntropia[] = "lumbra stored password v1";

struct LiberaLocal {
    void operator()(BYTE* p) const { ::LocalFree(p); }
};
using BlobLocal = std::unique_ptr<BYTE, LiberaLocal>;

[[noreturn]] void ErroWindows(const std::string& operacao) {
    const DWORD codigo = ::GetLastError();  // before anything else can change it
    throw Error(operacao + ": " + TextoErroSistema(codigo));
}

DATA_BLOB Entropia() {
    DATA_BLOB blob;
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropia));
    blob.cbData = static_cast<DWORD>(sizeof kEntropia - 1);
    return blob;
}

std::string ParaBase64(const BYTE* dados, DWORD tamanho) {
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD caracteres = 0;
    if (!::CryptBinaryToStringA(dados, tamanho, flags, nullptr, &caracteres))
        ErroWindows("Não foi possível proteger a senha");
    std::string texto(caracteres, '\0');
    if (!::CryptBinaryToStringA(dados, tamanho, flags, texto.data(), &caracteres))
        ErroWindows("Não foi possível proteger a senha");
    texto.resize(caracteres);  // the second call reports the length without the terminator
    return texto;
}

[[noreturn]] void ValorInvalido() {
    throw Error("Senha protegida inválida: o valor está incompleto ou alterado; informe a senha de novo");
}

std::vector<BYTE> DeBase64(std::string_view texto) {
    if (texto.empty()) ValorInvalido();
    const DWORD flags = CRYPT_STRING_BASE64;
    const DWORD caracteres = static_cast<DWORD>(texto.size());
    DWORD tamanho = 0;
    if (!::CryptStringToBinaryA(texto.data(), caracteres, flags, nullptr, &tamanho, nullptr, nullptr))
        ValorInvalido();
    std::vector<BYTE> dados(tamanho);
    if (!::CryptStringToBinaryA(texto.data(), caracteres, flags, dados.data(), &tamanho, nullptr, nullptr))
        ValorInvalido();
    dados.resize(tamanho);
    return dados;
}

}  // namespace

std::string ProtegeSenha(const std::string& clear) {
    DATA_BLOB entrada;
    entrada.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()));
    entrada.cbData = static_cast<DWORD>(clear.size());
    DATA_BLOB entropia = Entropia();
    DATA_BLOB saida{};
    if (!::CryptProtectData(&entrada, nullptr, &entropia, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &saida))
        ErroWindows("Não foi possível proteger a senha");
    BlobLocal dono(saida.pbData);
    return std::string(kPrefixoSenhaWindows) + ParaBase64(saida.pbData, saida.cbData);
}

std::string AbreSenha(const std::string& stored) {
    if (!SenhaProtegida(stored)) return stored;
    if (stored.starts_with(kPrefixoSenhaLinux))
        throw Error("Senha protegida no Linux não pode ser aberta neste sistema: informe a senha de novo");

    std::vector<BYTE> protegido = DeBase64(std::string_view(stored).substr(kPrefixoSenhaWindows.size()));
    DATA_BLOB entrada;
    entrada.pbData = protegido.data();
    entrada.cbData = static_cast<DWORD>(protegido.size());
    DATA_BLOB entropia = Entropia();
    DATA_BLOB saida{};
    if (!::CryptUnprotectData(&entrada, nullptr, &entropia, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida))
        ErroWindows("Senha protegida não pode ser aberta nesta máquina (valor alterado ou protegido em outra "
                    "máquina): informe a senha de novo");
    BlobLocal dono(saida.pbData);
    std::string clear(reinterpret_cast<const char*>(saida.pbData), saida.cbData);
    ::SecureZeroMemory(saida.pbData, saida.cbData);
    return clear;
}

}  // namespace lumbra
