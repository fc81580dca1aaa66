#include "common/platform/FileListing.h"

#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include <algorithm>

namespace lumbra {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; the system clock counts from 1970-01-01.
std::chrono::system_clock::time_point Instante(const FILETIME& ft) {
    ULARGE_INTEGER value;
    value.LowPart = ft.dwLowDateTime;
    value.HighPart = ft.dwHighDateTime;
    constexpr unsigned long long kEpochDiff = 116444736000000000ULL;
    auto ticks = static_cast<long long>(value.QuadPart - kEpochDiff);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

}  // namespace

std::vector<ItemPasta> ListaPasta(const std::string& folder) {
    std::vector<ItemPasta> items;
    std::wstring pattern = Largo(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const BuscaWin find(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return items;
    do {
        std::string name = Estreito(data.cFileName);
        if (name == "." || name == "..") continue;
        ItemPasta item;
        item.nome = std::move(name);
        item.pasta = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A folder behind a reparse point is never walked (it could loop). A link or junction
            // is listed as a link, never followed; other reparse points on files (a cloud
            // client's files) are the files themselves.
            if (item.pasta) continue;
            item.link = IsReparseTagNameSurrogate(data.dwReserved0);
        }
        item.oculta = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        item.sistema = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
        item.tamanho = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        item.modificado = Instante(data.ftLastWriteTime);
        items.push_back(std::move(item));
    } while (FindNextFileW(find.get(), &data));
    std::sort(items.begin(), items.end(), [](const ItemPasta& a, const ItemPasta& b) { return a.nome < b.nome; });
    return items;
}

bool ConsultaArquivo(const std::string& path, std::uint64_t& tamanho, std::chrono::system_clock::time_point& modificado) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Largo(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    tamanho = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    modificado = Instante(data.ftLastWriteTime);
    return true;
}

}  // namespace lumbra
