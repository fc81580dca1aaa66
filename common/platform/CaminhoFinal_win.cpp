#include "common/platform/CaminhoFinal_win.h"

#include "common/platform/Handles.h"

namespace lumbra {

namespace {

// The path of an open handle as the file system names it, "\\?\C:\..." or "\\?\UNC\...".
std::wstring Final(HANDLE h) {
    constexpr DWORD kForma = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, kForma);
    if (n == 0) return {};
    std::wstring caminho(n, L'\0');
    n = GetFinalPathNameByHandleW(h, caminho.data(), n, kForma);
    if (n == 0 || n >= caminho.size()) return {};
    caminho.resize(n);
    while (caminho.size() > 1 && caminho.back() == L'\\') caminho.pop_back();
    return caminho;
}

// Where the root of an absolute path ends: after "C:\" or after "\\server\share\".
std::size_t FimDaRaiz(const std::wstring& caminho) {
    if (caminho.size() >= 3 && caminho[1] == L':' && caminho[2] == L'\\') return 3;
    if (caminho.rfind(L"\\\\", 0) == 0) {
        const std::size_t servidor = caminho.find(L'\\', 2);
        if (servidor == std::wstring::npos) return caminho.size();
        const std::size_t partilha = caminho.find(L'\\', servidor + 1);
        return partilha == std::wstring::npos ? caminho.size() : partilha + 1;
    }
    return 0;
}

}  // namespace

std::wstring ComPrefixoLongo(const std::wstring& cheio) {
    if (cheio.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + cheio.substr(2);
    return L"\\\\?\\" + cheio;
}

std::wstring SemPrefixoLongo(const std::wstring& caminho) {
    if (caminho.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + caminho.substr(8);
    if (caminho.rfind(L"\\\\?\\", 0) == 0) return caminho.substr(4);
    return caminho;
}

std::wstring CaminhoAbsoluto(const std::wstring& caminho) {
    const std::wstring c = SemPrefixoLongo(caminho);
    DWORD n = GetFullPathNameW(c.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring cheio(n, L'\0');
    n = GetFullPathNameW(c.c_str(), static_cast<DWORD>(cheio.size()), cheio.data(), nullptr);
    if (n == 0 || n >= cheio.size()) return {};
    cheio.resize(n);
    return cheio;
}

bool CaminhoConfere(HANDLE h, const std::wstring& caminho) {
    std::wstring cheio = CaminhoAbsoluto(caminho);
    const std::size_t raiz = FimDaRaiz(cheio);
    if (cheio.empty() || raiz == 0) return false;
    // Short (8.3) names become the long ones the file system gives back.
    DWORD n = GetLongPathNameW(cheio.c_str(), nullptr, 0);
    if (n != 0) {
        std::wstring longo(n, L'\0');
        n = GetLongPathNameW(cheio.c_str(), longo.data(), n);
        if (n != 0 && n < longo.size()) {
            longo.resize(n);
            cheio = longo;
        }
    }
    // The root as the system maps it: a drive letter may stand for a folder (SUBST) or a share.
    const HandleWin r(CreateFileW(cheio.substr(0, raiz).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!r) return false;
    std::wstring esperado = Final(r.get());
    if (esperado.empty()) return false;
    std::wstring resto = cheio.substr(raiz);
    while (!resto.empty() && resto.back() == L'\\') resto.pop_back();
    if (!resto.empty()) esperado += L"\\" + resto;
    const std::wstring final = Final(h);
    return !final.empty() && CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), esperado.c_str(),
                                                  static_cast<int>(esperado.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace lumbra
