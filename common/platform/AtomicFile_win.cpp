#include "common/platform/AtomicFile.h"

#include "common/Error.h"

#include <windows.h>

#include <memory>
#include <string>

namespace lumbra {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

[[noreturn]] void Falha(const char* operation, const std::filesystem::path& file, DWORD code) {
    throw Error(std::string(operation) + " " + file.string() + ": erro do sistema " + std::to_string(code));
}

}  // namespace

void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path temp = file;
    temp += L".tmp";
    {
        Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (out.get() == INVALID_HANDLE_VALUE) Falha("Não foi possível criar", temp, GetLastError());
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(out.get(), bytes.data() + done, chunk, &written, nullptr)) {
                DWORD code = GetLastError();
                out.reset();
                DeleteFileW(temp.c_str());
                Falha("Não foi possível gravar", file, code);
            }
            done += written;
        }
        if (!FlushFileBuffers(out.get())) {
            DWORD code = GetLastError();
            out.reset();
            DeleteFileW(temp.c_str());
            Falha("Não foi possível gravar", file, code);
        }
    }
    if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        Falha("Não foi possível substituir", file, code);
    }
}

}  // namespace lumbra
