#include "common/platform/AtomicFile.h"

#include "common/Error.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace lumbra {

struct AtomicFileWriter::Impl {
    std::filesystem::path file;
    std::filesystem::path temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool committed = false;
};

namespace {

[[noreturn]] void Falha(const char* operation, const std::filesystem::path& file) {
    throw Error(std::string(operation) + " " + file.string() + ": erro do sistema " + std::to_string(GetLastError()));
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    impl_->file = file;
    impl_->temp = file;
    impl_->temp += L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetTickCount64()) + L".tmp";
    impl_->handle = CreateFileW(impl_->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE) Falha("Erro ao criar o arquivo temporário", impl_->temp);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (impl_->handle != INVALID_HANDLE_VALUE) CloseHandle(impl_->handle);
    if (!impl_->committed) DeleteFileW(impl_->temp.c_str());
}

void AtomicFileWriter::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(impl_->handle, bytes.data() + done, chunk, &written, nullptr)) Falha("Erro ao gravar o arquivo", impl_->temp);
        done += written;
    }
}

void AtomicFileWriter::Commit() {
    if (!FlushFileBuffers(impl_->handle)) Falha("Erro ao gravar o arquivo", impl_->temp);
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(impl_->temp.c_str(), impl_->file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Falha("Erro ao substituir o arquivo", impl_->file);
    impl_->committed = true;
}

void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes) {
    AtomicFileWriter writer(file);
    writer.Write(bytes);
    writer.Commit();
}

bool TemporarioAtomico(const std::filesystem::path& file, const std::filesystem::path& nome) {
    // The writer's temporaries: name + "." + process id + "." + tick count + ".tmp".
    const std::wstring prefixo = file.filename().wstring() + L".";
    const std::wstring n = nome.wstring();
    if (!n.starts_with(prefixo) || !n.ends_with(L".tmp")) return false;
    const std::wstring meio = n.substr(prefixo.size(), n.size() - prefixo.size() - 4);
    const std::size_t ponto = meio.find(L'.');
    return ponto != std::wstring::npos && ponto > 0 && ponto + 1 < meio.size() &&
           meio.find_first_not_of(L"0123456789.") == std::wstring::npos && meio.find(L'.', ponto + 1) == std::wstring::npos;
}

}  // namespace lumbra
