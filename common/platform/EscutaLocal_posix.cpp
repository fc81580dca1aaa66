/*
 * Opens a loopback listener and serves one connection at a time: Recebe accepts a connection and
 * reads the request, Responde answers on it and closes it. Both work on the single `conexao` kept
 * in Impl, so each Recebe drops a connection still left from the one before. Waiting is done with
 * poll, against a deadline while a request is read.
 */
#include "common/platform/EscutaLocal.h"

#include "common/Error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumbra {
namespace {

class Soquete {
public:
    explicit Soquete(int fd = -1) : fd_(fd) {}
    ~Soquete() { Fecha(); }
    Soquete(const Soquete&) = delete;
    Soquete& operator=(const Soquete&) = delete;
    // Closes the descriptor held so far, then takes the other's and leaves it -1, so that each
    // descriptor has one owner and is closed once.
    Soquete& operator=(Soquete&& outro) noexcept {
        if (this != &outro) {
            Fecha();
            fd_ = outro.fd_;
            outro.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void Fecha() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Whether `fd` has something to read within `ms`.
bool Pronto(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r >= 0) return r > 0;
        if (errno != EINTR) ThrowSystemError("Falha ao aguardar o navegador", "127.0.0.1", errno);
    }
}

// Time left for poll, never below 0: a passed deadline of -3 ms gives 0, a check without waiting,
// where a negative number would make poll wait without end.
int Milissegundos(std::chrono::steady_clock::duration d) {
    return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

struct EscutaLocal::Impl {
    Soquete escuta;
    Soquete conexao;
    int porta = 0;
};

EscutaLocal::EscutaLocal() : impl_(std::make_unique<Impl>()) {
    impl_->escuta = Soquete(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (impl_->escuta.get() < 0) ThrowSystemError("Não foi possível abrir a porta local", "127.0.0.1", errno);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    endereco.sin_port = 0;
    if (::bind(impl_->escuta.get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
        ::listen(impl_->escuta.get(), 8) != 0)
        ThrowSystemError("Não foi possível abrir a porta local", "127.0.0.1", errno);
    socklen_t tamanho = sizeof endereco;
    if (::getsockname(impl_->escuta.get(), reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        ThrowSystemError("Não foi possível abrir a porta local", "127.0.0.1", errno);
    // Port 0 in the bind let the system choose; getsockname filled in the real one, in network
    // byte order.
    impl_->porta = ntohs(endereco.sin_port);
}

EscutaLocal::~EscutaLocal() = default;

int EscutaLocal::Porta() const { return impl_->porta; }

std::optional<std::string> EscutaLocal::Recebe(std::chrono::milliseconds espera) {
    impl_->conexao.Fecha();
    if (!Pronto(impl_->escuta.get(), static_cast<int>(espera.count()))) return std::nullopt;
    // `conexao` is already closed here, so the assignment makes no close call and errno still
    // holds accept4's result below.
    impl_->conexao = Soquete(::accept4(impl_->escuta.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (impl_->conexao.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) return std::nullopt;
        ThrowSystemError("Falha ao receber a conexão do navegador", "127.0.0.1", errno);
    }
    std::string recebido;
    // One deadline for the whole request: a client sending a byte now and then cannot stretch it.
    const auto prazo = std::chrono::steady_clock::now() + kTempoRequisicaoLocal;
    char bloco[2048];
    // The search covers all that was received, so a blank line split between two blocks is found
    // too.
    while (recebido.find("\r\n\r\n") == std::string::npos && recebido.size() < kMaxRequisicaoLocal) {
        if (!Pronto(impl_->conexao.get(), Milissegundos(prazo - std::chrono::steady_clock::now()))) break;
        const ssize_t n = ::recv(impl_->conexao.get(), bloco, sizeof bloco, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        recebido.append(bloco, static_cast<std::size_t>(n));
    }
    return recebido;
}

void EscutaLocal::Responde(std::string_view bytes) {
    const int fd = impl_->conexao.get();
    while (fd >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the browser has closed into an error return
        // instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
    impl_->conexao.Fecha();
}

}  // namespace lumbra
