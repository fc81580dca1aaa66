// The programs' UTF-8 on a Windows console: WriteConsoleW with the text as UTF-16. Writing the
// bytes would show them in the console's code page ("ServiÃ§o" for "Serviço").

#include "common/platform/Console.h"

#include "common/TextCodec.h"
#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace lumbra {

namespace {

bool EConsole(HANDLE h) {
    DWORD modo = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &modo);
}

bool Valido(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Text kept until a line ends (or the stream is flushed), then written as UTF-16. A character cut
// between two writes waits for its other bytes.
class BufferConsole : public std::streambuf {
public:
    explicit BufferConsole(HANDLE console) : console_(console) {}
    ~BufferConsole() override { Escreve(pendente_.size()); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pendente_.push_back(traits_type::to_char_type(c));
        if (c == '\n') Descarrega();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pendente_.append(s, static_cast<std::size_t>(n));
        if (std::memchr(s, '\n', static_cast<std::size_t>(n)) || pendente_.size() >= 4096) Descarrega();
        return n;
    }
    int sync() override {
        Descarrega();
        return 0;
    }

private:
    void Descarrega() {
        // At most the last three bytes can begin a character still incomplete.
        std::size_t fim = pendente_.size();
        for (std::size_t i = fim; i > 0 && fim - i < 3; --i) {
            const unsigned char b = static_cast<unsigned char>(pendente_[i - 1]);
            if ((b & 0xC0) == 0x80) continue;
            if (b >= 0xC0 && LeUtf8(pendente_, i - 1).incompleto) fim = i - 1;
            break;
        }
        Escreve(fim);
    }
    void Escreve(std::size_t n) {
        if (n == 0) return;
        const std::wstring texto = Largo(std::string_view(pendente_).substr(0, n));
        pendente_.erase(0, n);
        const wchar_t* p = texto.data();
        std::size_t falta = texto.size();
        while (falta > 0) {
            DWORD escritos = 0;
            const DWORD parte = static_cast<DWORD>(falta < 8192 ? falta : 8192);
            if (!::WriteConsoleW(console_, p, parte, &escritos, nullptr) || escritos == 0) return;
            p += escritos;
            falta -= escritos;
        }
    }

    HANDLE console_;
    std::string pendente_;
};

}  // namespace

struct ConsoleDoPrograma::Impl {
    HandleWin doPai;  // the parent's console, opened when the program attached to it
    std::unique_ptr<BufferConsole> saida, erros;
    std::streambuf* saidaOriginal = nullptr;
    std::streambuf* errosOriginal = nullptr;
};

ConsoleDoPrograma::ConsoleDoPrograma(bool consoleDoPai) : impl_(std::make_unique<Impl>()) {
    HANDLE saida = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE erros = ::GetStdHandle(STD_ERROR_HANDLE);
    // A windowed program started from a command prompt has no standard handles unless they were
    // redirected; output redirected to a file stays there.
    if (consoleDoPai && !Valido(saida) && !Valido(erros) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        impl_->doPai.Troca(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
        if (impl_->doPai) {
            saida = impl_->doPai.get();
            erros = impl_->doPai.get();
            // The prompt was already shown when this program started: begin on a line of its own.
            DWORD escritos = 0;
            ::WriteConsoleW(saida, L"\n", 1, &escritos, nullptr);
        }
    }
    if (EConsole(saida)) {
        std::cout.flush();
        impl_->saida = std::make_unique<BufferConsole>(saida);
        impl_->saidaOriginal = std::cout.rdbuf(impl_->saida.get());
    }
    if (EConsole(erros)) {
        std::cerr.flush();
        impl_->erros = std::make_unique<BufferConsole>(erros);
        impl_->errosOriginal = std::cerr.rdbuf(impl_->erros.get());
    }
}

ConsoleDoPrograma::~ConsoleDoPrograma() {
    if (impl_->saida) {
        std::cout.flush();
        std::cout.rdbuf(impl_->saidaOriginal);
        impl_->saida.reset();
    }
    if (impl_->erros) {
        std::cerr.flush();
        std::cerr.rdbuf(impl_->errosOriginal);
        impl_->erros.reset();
    }
    // Detaching gives the console back to the prompt, which waited for nobody.
    if (impl_->doPai) {
        impl_->doPai.Fecha();
        ::FreeConsole();
    }
}

std::string LeSegredoDoConsole(const std::string& pergunta) {
    HANDLE entrada = GetStdHandle(STD_INPUT_HANDLE);
    DWORD modo = 0;
    const bool console = entrada != INVALID_HANDLE_VALUE && GetConsoleMode(entrada, &modo) != 0;
    std::string linha;
    if (console) {
        std::cerr << pergunta << std::flush;
        SetConsoleMode(entrada, (modo & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
        // The console's own call gives the typed text as UTF-16 whatever its code page.
        wchar_t buffer[512];
        DWORD lidos = 0;
        std::wstring texto;
        while (ReadConsoleW(entrada, buffer, 512, &lidos, nullptr) && lidos > 0) {
            texto.append(buffer, lidos);
            if (texto.find(L'\n') != std::wstring::npos) break;
        }
        SetConsoleMode(entrada, modo);
        std::cerr << "\n";
        while (!texto.empty() && (texto.back() == L'\n' || texto.back() == L'\r')) texto.pop_back();
        linha = Estreito(texto);
    } else {
        std::getline(std::cin, linha);
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    }
    return linha;
}

}  // namespace lumbra
