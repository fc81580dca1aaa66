// The file side of TextCodec.h on Windows: whole-file reads, atomic replacement and appends.

#include "common/Error.h"
#include "common/platform/ErroSistema_win.h"
#include "common/TextCodec.h"
#include "common/platform/Handles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lumbra {

namespace {

std::string Utf8(const std::filesystem::path& p) {
    std::u8string text = p.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

[[noreturn]] void Falha(const char* operation, const std::filesystem::path& file, DWORD code) {
    throw Error(std::string(operation) + " " + Utf8(file) + ": " + TextoErroSistema(code));
}

bool WriteAll(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return false;
        data.remove_prefix(written);
    }
    return true;
}

// Reads up to size bytes at offset; the count read, or -1.
long long ReadAt(HANDLE h, char* buffer, DWORD size, long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h, buffer, size, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}


bool EndsWithLineEnd(HANDLE h, long long size, TextEncoding enc) {
    bool utf16 = enc == TextEncoding::Utf16LE || enc == TextEncoding::Utf16BE;
    long long width = utf16 ? 2 : 1;
    if (size < static_cast<long long>(ByteOrderMark(enc).size()) + width) return true;
    char last[2] = {0, 0};
    if (ReadAt(h, last, static_cast<DWORD>(width), size - width) != width) return true;
    char c = last[0];
    if (enc == TextEncoding::Utf16LE) c = last[1] == 0 ? last[0] : 0;
    if (enc == TextEncoding::Utf16BE) c = last[0] == 0 ? last[1] : 0;
    return c == '\n' || c == '\r';
}

// Writers of this codec take this lock around choosing a new file's encoding and appending. It
// lies far beyond any real file size, so it never blocks a writer that does not take it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

std::string ReadFileBytes(const std::filesystem::path& file) {
    HandleWin in(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) Falha("Erro ao abrir o arquivo", file, GetLastError());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) Falha("Erro ao ler o arquivo", file, GetLastError());
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

namespace {

// The handles kept open by AcrescimosAbertos, by path.
std::mutex g_abertosMutex;
int g_sessoes = 0;
std::map<std::wstring, HandleWin> g_abertos;

HANDLE AbreParaAcrescentar(const std::filesystem::path& file) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    return CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Deleted (or replaced by a rename) since it was opened: writes would reach no name.
bool SemNome(HANDLE h) {
    FILE_STANDARD_INFO info{};
    return !GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) || info.DeletePending ||
           info.NumberOfLinks == 0;
}

bool Acrescenta(HANDLE h, const std::vector<std::string>& lines) {
    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = kLockOffsetHigh;
    bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt) != 0;

    std::string data;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (ok && size.QuadPart == 0) {
        data = EncodeLines(lines, ChooseEncoding(lines));
    } else if (ok) {
        char head[3] = {0, 0, 0};
        long long n = ReadAt(h, head, sizeof head, 0);
        ok = n >= 0;
        if (ok) {
            TextEncoding enc = EncodingOfBytes(std::string_view(head, static_cast<std::size_t>(n)));
            data = EncodeLines(lines, enc);
            data.erase(0, ByteOrderMark(enc).size());
            if (!EndsWithLineEnd(h, size.QuadPart, enc)) {
                data.insert(0, EncodeLines({""}, enc).substr(ByteOrderMark(enc).size()));
            }
        }
    }
    ok = ok && WriteAll(h, data);
    if (locked) UnlockFileEx(h, 0, 1, 0, &lockAt);
    return ok;
}

}  // namespace

AcrescimosAbertos::AcrescimosAbertos() {
    std::lock_guard lock(g_abertosMutex);
    ++g_sessoes;
}

AcrescimosAbertos::~AcrescimosAbertos() {
    std::lock_guard lock(g_abertosMutex);
    if (--g_sessoes == 0) g_abertos.clear();
}

bool AppendTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    try {
        if (lines.empty()) return true;
        {
            std::lock_guard lock(g_abertosMutex);
            if (g_sessoes > 0) {
                if (g_abertos.size() > 16 && !g_abertos.count(file.native())) g_abertos.clear();
                HandleWin& kept = g_abertos[file.native()];
                if (kept && SemNome(kept.get())) kept.Fecha();
                if (!kept) {
                    kept.Troca(AbreParaAcrescentar(file));
                    if (!kept) {
                        g_abertos.erase(file.native());
                        return false;
                    }
                }
                return Acrescenta(kept.get(), lines);
            }
        }
        HandleWin h(AbreParaAcrescentar(file));
        if (!h) return false;
        return Acrescenta(h.get(), lines);
    } catch (...) {
        return false;
    }
}

}  // namespace lumbra
