#include "common/platform/AtomicFile.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace lumbra {

struct AtomicFileWriter::Impl {
    std::filesystem::path file;
    std::filesystem::path temp;
    HandleWin handle;
    bool committed = false;
};

namespace {

[[noreturn]] void Falha(const char* operation, const std::filesystem::path& file) {
    const DWORD codigo = GetLastError();  // before anything else can change it
    throw Error(std::string(operation) + " " + file.string() + ": " + TextoErroSistema(codigo));
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    impl_->file = file;
    impl_->temp = file;
    impl_->temp += L"." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(GetTickCount64()) + L".tmp";
    impl_->handle.Troca(CreateFileW(impl_->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!impl_->handle) Falha("Erro ao criar o arquivo temporário", impl_->temp);
}

AtomicFileWriter::~AtomicFileWriter() {
    impl_->handle.Fecha();
    if (!impl_->committed) DeleteFileW(impl_->temp.c_str());
}

void AtomicFileWriter::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(impl_->handle.get(), bytes.data() + done, chunk, &written, nullptr)) Falha("Erro ao gravar o arquivo", impl_->temp);
        done += written;
    }
}

void AtomicFileWriter::SetExecutable() {}

void AtomicFileWriter::Commit() {
    if (!FlushFileBuffers(impl_->handle.get())) Falha("Erro ao gravar o arquivo", impl_->temp);
    impl_->handle.Fecha();
    if (!MoveFileExW(impl_->temp.c_str(), impl_->file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Falha("Erro ao substituir o arquivo", impl_->file);
    impl_->committed = true;
}

int RemoveLeftoverTemporaries(const std::filesystem::path& file) {
    // The writer's temporaries are name + "." + process id + "." + tick count + ".tmp".
    const std::wstring prefixo = file.filename().wstring() + L".";
    const std::wstring sufixo = L".tmp";
    std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(L".") : file.parent_path();
    int removidos = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::wstring nome = it->path().filename().wstring();
        if (nome.size() <= prefixo.size() + sufixo.size() || nome.compare(0, prefixo.size(), prefixo) != 0 ||
            nome.compare(nome.size() - sufixo.size(), sufixo.size(), sufixo) != 0)
            continue;
        const std::wstring meio = nome.substr(prefixo.size(), nome.size() - prefixo.size() - sufixo.size());
        if (meio.find_first_not_of(L"0123456789.") != std::wstring::npos) continue;
        std::error_code erro;
        if (it->is_regular_file(erro) && std::filesystem::remove(it->path(), erro)) ++removidos;
    }
    return removidos;
}

void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Falha("Erro ao substituir o arquivo", to);
}

void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes) {
    AtomicFileWriter writer(file);
    writer.Write(bytes);
    writer.Commit();
}

}  // namespace lumbra
