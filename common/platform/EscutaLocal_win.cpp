/*
 * Does with Winsock what the listener promises: binds a loopback port, accepts one connection per
 * Recebe, reads its request against a deadline, and lets Responde answer and close it. Impl holds
 * the Winsock start-up together with both sockets, so the library is running whenever a socket
 * exists. Failures of socket calls that cannot be passed over become an Error with the system's
 * text.
 */
#include "common/platform/EscutaLocal.h"

#include "common/Error.h"
#include "common/platform/ErroSistema_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace lumbra {
namespace {

[[noreturn]] void FalhaSoquete(const std::string& operacao) {
    const int codigo = WSAGetLastError();  // before anything else can change it
    throw Error(operacao + " 127.0.0.1: " + TextoErroSistema(static_cast<unsigned long>(codigo)));
}

// Winsock is started for as long as a listener lives.
class Winsock {
public:
    // WSAStartup returns its error code itself. When it fails the constructor throws, so the
    // destructor does not run and no WSACleanup goes unmatched.
    Winsock() {
        WSADATA dados;
        if (WSAStartup(MAKEWORD(2, 2), &dados) != 0) throw Error("Não foi possível iniciar o Winsock");
    }
    ~Winsock() { WSACleanup(); }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
};

class Soquete {
public:
    explicit Soquete(SOCKET s = INVALID_SOCKET) : s_(s) {}
    ~Soquete() { Fecha(); }
    Soquete(const Soquete&) = delete;
    Soquete& operator=(const Soquete&) = delete;
    // The socket held so far is closed before the other's is taken; the other is left
    // INVALID_SOCKET and so closes nothing.
    Soquete& operator=(Soquete&& outro) noexcept {
        if (this != &outro) {
            Fecha();
            s_ = outro.s_;
            outro.s_ = INVALID_SOCKET;
        }
        return *this;
    }
    SOCKET get() const { return s_; }
    void Fecha() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_;
};

// True also when the connection was closed or broke: the recv that follows then reports it and
// ends the reading.
bool Pronto(SOCKET s, int ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    const int r = WSAPoll(&p, 1, ms);
    if (r == SOCKET_ERROR) FalhaSoquete("Falha ao aguardar o navegador em");
    return r > 0;
}

// Whole milliseconds left, at least 0, since WSAPoll takes a negative time as waiting without end.
// 1.9 ms becomes 1.
int Milissegundos(std::chrono::steady_clock::duration d) {
    return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

struct EscutaLocal::Impl {
    // Must stay the first member: members are built in order and destroyed in reverse, so both
    // sockets are closed before WSACleanup runs.
    Winsock winsock;
    Soquete escuta;
    Soquete conexao;
    int porta = 0;
};

EscutaLocal::EscutaLocal() : impl_(std::make_unique<Impl>()) {
    impl_->escuta = Soquete(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (impl_->escuta.get() == INVALID_SOCKET) FalhaSoquete("Não foi possível abrir a porta local em");
    // No other program may take over the port while the sign-in waits on it.
    BOOL exclusivo = TRUE;
    setsockopt(impl_->escuta.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusivo), sizeof exclusivo);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    endereco.sin_port = 0;
    if (::bind(impl_->escuta.get(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
        ::listen(impl_->escuta.get(), 8) != 0)
        FalhaSoquete("Não foi possível abrir a porta local em");
    int tamanho = sizeof endereco;
    if (::getsockname(impl_->escuta.get(), reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        FalhaSoquete("Não foi possível abrir a porta local em");
    impl_->porta = ntohs(endereco.sin_port);
}

EscutaLocal::~EscutaLocal() = default;

int EscutaLocal::Porta() const { return impl_->porta; }

std::optional<std::string> EscutaLocal::Recebe(std::chrono::milliseconds espera) {
    impl_->conexao.Fecha();
    if (!Pronto(impl_->escuta.get(), static_cast<int>(espera.count()))) return std::nullopt;
    impl_->conexao = Soquete(::accept(impl_->escuta.get(), nullptr, nullptr));
    if (impl_->conexao.get() == INVALID_SOCKET) {
        // The browser gave up before its connection was accepted; the caller sees it as no
        // connection, not as a failure.
        if (WSAGetLastError() == WSAECONNRESET) return std::nullopt;
        FalhaSoquete("Falha ao receber a conexão do navegador em");
    }
    std::string recebido;
    // Set once for all the blocks: each wait below gets only what remains of it.
    const auto prazo = std::chrono::steady_clock::now() + kTempoRequisicaoLocal;
    char bloco[2048];
    while (recebido.find("\r\n\r\n") == std::string::npos && recebido.size() < kMaxRequisicaoLocal) {
        if (!Pronto(impl_->conexao.get(), Milissegundos(prazo - std::chrono::steady_clock::now()))) break;
        const int n = ::recv(impl_->conexao.get(), bloco, sizeof bloco, 0);
        // 0 means the other side finished sending, a negative number an error; either way what
        // came so far is returned.
        if (n <= 0) break;
        recebido.append(bloco, static_cast<std::size_t>(n));
    }
    return recebido;
}

void EscutaLocal::Responde(std::string_view bytes) {
    const SOCKET s = impl_->conexao.get();
    while (s != INVALID_SOCKET && !bytes.empty()) {
        // send takes an int length, so large answers go in pieces: 100000 bytes are offered as
        // 65536 first, then, if all were taken, the remaining 34464.
        const int n = ::send(s, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 65536)), 0);
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (s != INVALID_SOCKET) shutdown(s, SD_SEND);
    // Leaves `conexao` invalid, so a second Responde without a new Recebe does nothing.
    impl_->conexao.Fecha();
}

}  // namespace lumbra
