#include "common/ImapMailbox.h"

#include "common/Error.h"
#include "common/OAuth2.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/CadeiaCertificados.h"

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>
#include <vmime/net/imap/IMAPCommand.hpp>
#include <vmime/net/imap/IMAPConnection.hpp>
#include <vmime/net/imap/IMAPParser.hpp>
#include <vmime/net/imap/IMAPStore.hpp>
#include <vmime/net/tls/TLSSession.hpp>
#include <vmime/net/tls/TLSSocket.hpp>
#include <vmime/security/cert/X509Certificate.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <typeinfo>

namespace lumbra {

namespace {

using Parser = vmime::net::imap::IMAPParser;
using Relogio = std::chrono::steady_clock;

// ------------------------------------------------------------------ time-outs

// Every wait of the connection asks this whether to go on. It ends a wait when no byte came for
// `semResposta`, or at the connection's overall deadline, and notes that it did.
class LimiteDeTempo : public vmime::net::timeoutHandler {
public:
    LimiteDeTempo(std::chrono::milliseconds semResposta, Relogio::time_point prazo, std::shared_ptr<bool> expirou)
        : semResposta_(semResposta), prazo_(prazo), expirou_(std::move(expirou)), ultimo_(Relogio::now()) {}

    bool isTimeOut() override {
        const auto agora = Relogio::now();
        return agora - ultimo_ >= semResposta_ || agora >= prazo_;
    }
    void resetTimeOut() override { ultimo_ = Relogio::now(); }
    bool handleTimeOut() override {
        *expirou_ = true;
        return false;  // give up the operation
    }

private:
    std::chrono::milliseconds semResposta_;
    Relogio::time_point prazo_;
    std::shared_ptr<bool> expirou_;
    Relogio::time_point ultimo_;
};

class FabricaLimites : public vmime::net::timeoutHandlerFactory {
public:
    FabricaLimites(std::chrono::milliseconds semResposta, Relogio::time_point prazo, std::shared_ptr<bool> expirou)
        : semResposta_(semResposta), prazo_(prazo), expirou_(std::move(expirou)) {}
    std::shared_ptr<vmime::net::timeoutHandler> create() override {
        return std::make_shared<LimiteDeTempo>(semResposta_, prazo_, expirou_);
    }

private:
    std::chrono::milliseconds semResposta_;
    Relogio::time_point prazo_;
    std::shared_ptr<bool> expirou_;
};

// ------------------------------------------------------------------ sockets

// The TCP socket under the TLS layer, as the platform makes it, with one difference: once the
// session is being closed, nothing it does can fail any more. VMime's TLS layer keeps a copy of
// any error its transport reports during the closing handshake and never frees it; a connection
// that broke would leak that copy every time it is closed. A goodbye that cannot be delivered is
// no loss: the socket is closed all the same.
class SoqueteQueFecha : public vmime::net::socket {
public:
    SoqueteQueFecha(std::shared_ptr<vmime::net::socket> real, std::shared_ptr<bool> fechando)
        : real_(std::move(real)), fechando_(std::move(fechando)) {}

    void connect(const vmime::string& address, const vmime::port_t port) override { real_->connect(address, port); }
    void disconnect() override {
        try {
            real_->disconnect();
        } catch (const std::exception&) {
        }
    }
    bool isConnected() const override { return real_->isConnected(); }
    bool waitForRead(const int msecs) override { return !*fechando_ && real_->waitForRead(msecs); }
    bool waitForWrite(const int msecs) override { return *fechando_ || real_->waitForWrite(msecs); }
    void receive(vmime::string& buffer) override {
        if (*fechando_) {
            buffer.clear();
            return;
        }
        real_->receive(buffer);
    }
    size_t receiveRaw(vmime::byte_t* buffer, const size_t count) override {
        return *fechando_ ? 0 : real_->receiveRaw(buffer, count);
    }
    void send(const vmime::string& buffer) override {
        if (!*fechando_) real_->send(buffer);
    }
    void send(const char* str) override {
        if (!*fechando_) real_->send(str);
    }
    void sendRaw(const vmime::byte_t* buffer, const size_t count) override {
        if (!*fechando_) real_->sendRaw(buffer, count);
    }
    size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override {
        // Taken as sent: the TLS layer does not wait for a peer that will never read it.
        return *fechando_ ? count : real_->sendRawNonBlocking(buffer, count);
    }
    size_t getBlockSize() const override { return real_->getBlockSize(); }
    unsigned int getStatus() const override { return *fechando_ ? 0 : real_->getStatus(); }
    const vmime::string getPeerName() const override { return real_->getPeerName(); }
    const vmime::string getPeerAddress() const override { return real_->getPeerAddress(); }
    std::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override { return real_->getTimeoutHandler(); }
    void setTracer(std::shared_ptr<vmime::net::tracer> tracer) override { real_->setTracer(tracer); }
    std::shared_ptr<vmime::net::tracer> getTracer() override { return real_->getTracer(); }

private:
    std::shared_ptr<vmime::net::socket> real_;
    std::shared_ptr<bool> fechando_;
};

class FabricaSoquetes : public vmime::net::socketFactory {
public:
    explicit FabricaSoquetes(std::shared_ptr<bool> fechando)
        : real_(vmime::platform::getHandler()->getSocketFactory()), fechando_(std::move(fechando)) {}
    std::shared_ptr<vmime::net::socket> create() override {
        return std::make_shared<SoqueteQueFecha>(real_->create(), fechando_);
    }
    std::shared_ptr<vmime::net::socket> create(std::shared_ptr<vmime::net::timeoutHandler> th) override {
        return std::make_shared<SoqueteQueFecha>(real_->create(th), fechando_);
    }

private:
    std::shared_ptr<vmime::net::socketFactory> real_;
    std::shared_ptr<bool> fechando_;
};

// ------------------------------------------------------------------ certificates

// A certificate that did not verify; the text says why, in the user's language.
class CertificadoRecusado : public vmime::security::cert::certificateException {
public:
    explicit CertificadoRecusado(const std::string& what) : certificateException(what) {}
    vmime::exception* clone() const override { return new CertificadoRecusado(*this); }  // VMime's own copy protocol
};

// Verifies the server's chain (ValidadorCadeia: the system's authorities plus the installation's
// CA file) for the host name that the record gives.
class VerificadorCertificado : public vmime::security::cert::certificateVerifier {
public:
    VerificadorCertificado(std::string host, const std::string& arquivoCa)
        : host_(std::move(host)), arquivoCa_(arquivoCa), validador_(arquivoCa) {}

    // VMime passes a name of its own (for a numeric address, one found by reverse lookup); the
    // name that counts is the one the user configured.
    void verify(std::shared_ptr<vmime::security::cert::certificateChain> chain, const vmime::string&) override {
        if (!chain || chain->getCount() == 0)
            throw CertificadoRecusado("O servidor IMAP " + host_ + " não apresentou certificado");
        std::vector<std::string> der;
        for (std::size_t i = 0; i < chain->getCount(); ++i) {
            auto x509 = vmime::dynamicCast<vmime::security::cert::X509Certificate>(chain->getAt(i));
            if (!x509) throw CertificadoRecusado("O servidor IMAP " + host_ + " apresentou um certificado que não é X.509");
            std::ostringstream bytes;
            vmime::utility::outputStreamAdapter adaptador(bytes);
            x509->write(adaptador, vmime::security::cert::X509Certificate::FORMAT_DER);
            der.push_back(bytes.str());
        }
        ResultadoCadeia r = validador_.Verifica(der, host_);
        switch (r.tipo) {
            case ResultadoCadeia::Aceita:
                return;
            case ResultadoCadeia::Ilegivel:
                throw CertificadoRecusado("O certificado do servidor IMAP " + host_ + " não pôde ser lido");
            case ResultadoCadeia::Falhou:
                throw CertificadoRecusado("O certificado do servidor IMAP " + host_ + " não pôde ser verificado: " + r.motivo);
            case ResultadoCadeia::Recusada:
                throw CertificadoRecusado("Certificado do servidor IMAP " + host_ + " recusado: " + r.motivo +
                                          AutoridadesUsadas());
        }
    }

private:
    // Which authorities the refusal went by, and where the installation names another one.
    std::string AutoridadesUsadas() const {
        if (arquivoCa_.empty())
            return " (verificado com as autoridades do sistema; imap.ca em LMInstall.cfg pode indicar o arquivo "
                   "da autoridade do servidor)";
        return " (verificado com as autoridades do sistema e as de " + arquivoCa_ + ", imap.ca em LMInstall.cfg)";
    }

    std::string host_;
    std::string arquivoCa_;
    ValidadorCadeia validador_;
};

// ------------------------------------------------------------------ responses

std::string Detalhe(const std::exception& e) {
    std::string texto = e.what();
    if (auto* v = dynamic_cast<const vmime::exception*>(&e)) {
        for (const vmime::exception* o = v->other(); o; o = o->other()) texto += std::string(" (") + o->what() + ")";
    }
    return texto;
}

bool Ok(const Parser::response& r) {
    return !r.isBad() && r.response_done() && r.response_done()->response_tagged() &&
           r.response_done()->response_tagged()->resp_cond_state() &&
           r.response_done()->response_tagged()->resp_cond_state()->status() == Parser::resp_cond_state::OK;
}

// What the server said about a command that failed.
std::string TextoServidor(const Parser::response& r) {
    const Parser::response_done* done = r.response_done();
    if (done && done->response_tagged() && done->response_tagged()->resp_cond_state() &&
        done->response_tagged()->resp_cond_state()->resp_text())
        return done->response_tagged()->resp_cond_state()->resp_text()->text();
    if (done && done->response_fatal() && done->response_fatal()->resp_cond_bye() &&
        done->response_fatal()->resp_cond_bye()->resp_text())
        return "a conexão foi encerrada pelo servidor (" + done->response_fatal()->resp_cond_bye()->resp_text()->text() + ")";
    return r.getErrorLog().empty() ? "resposta inválida" : r.getErrorLog();
}

// The FETCH answers of a response, each as its list of items.
template <typename F>
void ParaCadaFetch(const Parser::response& r, F&& f) {
    for (const Parser::continue_req_or_response_data* d : r.continue_req_or_response_data()) {
        const Parser::response_data* rd = d ? d->response_data() : nullptr;
        const Parser::message_data* md = rd ? rd->message_data() : nullptr;
        if (md && md->type() == Parser::message_data::FETCH && md->msg_att()) f(md->msg_att()->items());
    }
}

std::uint32_t UidDe(const std::vector<Parser::msg_att_item*>& items) {
    for (const Parser::msg_att_item* item : items)
        if (item && item->type() == Parser::msg_att_item::UID && item->unique_id())
            return static_cast<std::uint32_t>(item->unique_id()->value());
    return 0;
}

std::string ChaveSecao(const Parser::section& secao) {
    std::string chave;
    for (unsigned n : secao.nz_numbers()) chave += (chave.empty() ? "" : ".") + std::to_string(n);
    // "[HEADER]" carries its text first, "[2.MIME]" after the numbers.
    if (const Parser::section_text* t = secao.section_text1() ? secao.section_text1() : secao.section_text2()) {
        if (!chave.empty()) chave += ".";
        chave += t->type() == Parser::section_text::MIME ? "MIME" : t->type() == Parser::section_text::HEADER ? "HEADER" : "?";
    }
    return chave;
}

// ------------------------------------------------------------------ structure

using Parametros = std::vector<std::pair<std::string, std::string>>;  // attribute in lower case, value

Parametros LeParametros(const Parser::body_fld_param* p) {
    Parametros lista;
    if (!p) return lista;
    for (const Parser::body_fld_param_item* item : p->items())
        if (item && item->string1() && item->string2())
            lista.emplace_back(MinusculasAscii(item->string1()->value()), item->string2()->value());
    return lista;
}

// One leaf of the MIME tree as BODYSTRUCTURE describes it.
struct Folha {
    std::string secao;
    std::string codificacao;
    std::uint64_t tamanho = 0;
    Parametros tipo;          // Content-Type parameters
    std::string disposicao;   // Content-Disposition type, lower case
    Parametros disposicaoParams;

    // Whether the part carries a file: a name among its parameters (plain, RFC 2231 or continued),
    // or the "attachment" disposition.
    bool TemArquivo() const {
        auto comeca = [](const Parametros& ps, std::string_view prefixo) {
            return std::any_of(ps.begin(), ps.end(), [&](const auto& p) {
                return p.first == prefixo || p.first.starts_with(std::string(prefixo) + "*");
            });
        };
        return disposicao == "attachment" || comeca(disposicaoParams, "filename") || comeca(tipo, "name");
    }
};

std::string Secao(const std::string& prefixo, int n) {
    return prefixo.empty() ? std::to_string(n) : prefixo + "." + std::to_string(n);
}

// The leaves of the MIME tree under `corpo`. `prefixo` is the section of the message whose body
// this is ("" for the message itself); `encaminhadas`, how many forwarded messages lie around it.
void Folhas(const Parser::body* corpo, const std::string& prefixo, bool corpoDeMensagem, int encaminhadas,
            std::vector<Folha>& saida) {
    if (!corpo) return;
    if (const Parser::body_type_mpart* multi = corpo->body_type_mpart()) {
        int n = 0;
        for (const Parser::body* filho : multi->list()) Folhas(filho, Secao(prefixo, ++n), false, encaminhadas, saida);
        return;
    }
    const Parser::body_type_1part* parte = corpo->body_type_1part();
    if (!parte) return;
    const Parser::body_fields* campos = nullptr;
    if (parte->body_type_basic()) campos = parte->body_type_basic()->body_fields();
    else if (parte->body_type_text()) campos = parte->body_type_text()->body_fields();
    else if (parte->body_type_msg()) campos = parte->body_type_msg()->body_fields();
    Folha f;
    // The body of a message that is one part only is its section 1.
    f.secao = corpoDeMensagem ? Secao(prefixo, 1) : prefixo;
    if (campos) {
        f.tipo = LeParametros(campos->body_fld_param());
        if (campos->body_fld_enc()) f.codificacao = MinusculasAscii(campos->body_fld_enc()->value());
        if (campos->body_fld_octets()) f.tamanho = campos->body_fld_octets()->value();
    }
    if (const Parser::body_ext_1part* ext = parte->body_ext_1part()) {
        if (const Parser::body_fld_dsp* dsp = ext->body_fld_dsp()) {
            if (dsp->str()) f.disposicao = MinusculasAscii(dsp->str()->value());
            f.disposicaoParams = LeParametros(dsp->body_fld_param());
        }
    }
    const std::string secao = f.secao;
    saida.push_back(std::move(f));
    // A forwarded message carries its own parts, numbered under its section.
    if (const Parser::body_type_msg* msg = parte->body_type_msg(); msg && encaminhadas < kImapMaxEncaminhadas)
        Folhas(msg->body(), secao, true, encaminhadas + 1, saida);
}

std::string Convertido(const vmime::word& palavra) {
    // Text that came without a declared charset keeps the charset VMime assumes (ASCII or the
    // local one), under which every 8-bit byte would become U+FFFD.
    const std::string& bytes = palavra.getBuffer();
    const std::string charset = MinusculasAscii(palavra.getCharset().getName());
    const bool oitoBits = std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (oitoBits && (charset == "us-ascii" || charset == MinusculasAscii(vmime::charset::getLocalCharset().getName())))
        return Utf8Valido(bytes) ? bytes : Cp1252ToUtf8(bytes);
    try {
        return palavra.getConvertedText(vmime::charsets::UTF_8);
    } catch (const std::exception&) {
        return palavra.getBuffer();  // an unknown charset: the bytes as they came
    }
}

// The file name of a part from its MIME header, decoded by VMime (RFC 2047 words, RFC 2231
// charset and continuations). A header that declares nothing but carries 8-bit text that is not
// UTF-8 comes from a mail program that wrote its own code page: on the computers that send these
// invoices that is Windows-1252.
std::string NomeDoCabecalho(const std::string& cabecalho) {
    vmime::header h;
    h.parse(cabecalho);
    try {
        if (h.hasField(vmime::fields::CONTENT_DISPOSITION)) {
            auto cd = vmime::dynamicCast<vmime::contentDispositionField>(h.findField(vmime::fields::CONTENT_DISPOSITION));
            if (cd && cd->hasFilename()) return Convertido(cd->getFilename());
        }
    } catch (const vmime::exception&) {
    }
    try {
        if (h.hasField(vmime::fields::CONTENT_TYPE)) {
            auto ct = vmime::dynamicCast<vmime::contentTypeField>(h.findField(vmime::fields::CONTENT_TYPE));
            if (ct && ct->hasParameter("name")) return Convertido(ct->getParameter("name")->getValue());
        }
    } catch (const vmime::exception&) {
    }
    return "";
}

// ------------------------------------------------------------------ part contents

// Receives the literal of the BODY[...] answer into a file instead of memory.
class ParaArquivo : public Parser::literalHandler {
public:
    explicit ParaArquivo(std::ofstream& out) : out_(out) {}

    target* targetFor(const Parser::component& comp, const int data) override {
        if (typeid(comp) == typeid(Parser::msg_att_item) && data == Parser::msg_att_item::BODY_SECTION)
            return new Alvo(out_);  // the parser takes it and deletes it after the literal
        return nullptr;
    }

private:
    class Alvo : public target {
    public:
        explicit Alvo(std::ofstream& out) : target(nullptr), out_(out) {}
        void putData(const vmime::string& chunk) override { out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size())); }

    private:
        std::ofstream& out_;
    };
    std::ofstream& out_;
};

// A temporary file that is removed however the fetch ends.
class ArquivoTemporario {
public:
    ArquivoTemporario() {
        std::random_device rd;
        std::uniform_int_distribution<unsigned long long> dist;
        char nome[64];
        std::snprintf(nome, sizeof nome, "lumbra-imap-%016llx.tmp", dist(rd));
        path_ = std::filesystem::temp_directory_path() / nome;
    }
    ~ArquivoTemporario() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    ArquivoTemporario(const ArquivoTemporario&) = delete;
    ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The decoded bytes go to the caller's function.
class SaidaParaFuncao : public vmime::utility::outputStream {
public:
    explicit SaidaParaFuncao(const std::function<void(std::string_view)>& escreve) : escreve_(escreve) {}
    void flush() override {}

protected:
    void writeImpl(const vmime::byte_t* const data, const size_t count) override {
        escreve_(std::string_view(reinterpret_cast<const char*>(data), count));
    }

private:
    const std::function<void(std::string_view)>& escreve_;
};

}  // namespace

// ------------------------------------------------------------------ session

struct ImapMailbox::Sessao {
    std::string host;
    int port = 0;
    std::shared_ptr<bool> expirou = std::make_shared<bool>(false);
    std::shared_ptr<bool> fechando = std::make_shared<bool>(false);
    std::shared_ptr<vmime::net::session> session;
    std::shared_ptr<vmime::net::store> store;
    std::shared_ptr<vmime::net::imap::IMAPConnection> conn;

    Sessao() = default;
    Sessao(const Sessao&) = delete;
    Sessao& operator=(const Sessao&) = delete;
    ~Sessao() { Fecha(); }

    void Fecha() noexcept {
        // Whatever the connection's state, closing it says goodbye without waiting and without
        // failing; a connection that broke or timed out is simply dropped.
        *fechando = true;
        try {
            if (conn && conn->isConnected()) conn->disconnect();
        } catch (...) {
        }
        conn.reset();
        store.reset();
        session.reset();
    }

    std::string Endereco() const { return host + ":" + std::to_string(port); }

    std::unique_ptr<Parser::response> Executa(const std::string& comando, Parser::literalHandler* destino = nullptr) {
        vmime::net::imap::IMAPCommand::createCommand(comando)->send(conn);
        return std::unique_ptr<Parser::response>(conn->readResponse(destino));
    }
};

ImapMailbox::ImapMailbox(ImapConfiguracao config) : config_(std::move(config)) {}

ImapMailbox::~ImapMailbox() { Disconnect(); }

void ImapMailbox::Falha(const std::string& message) {
    lastError_ = OcultaSegredo(message, segredo_);
    throw Error(lastError_);
}

ImapMailbox::Sessao& ImapMailbox::Aberta(const char* operation) {
    if (!sessao_ || !sessao_->conn) Falha(std::string("Não há conexão IMAP aberta para ") + operation);
    return *sessao_;
}

// A failure while talking to the server, in words that say where it happened.
void ImapMailbox::FalhaDeComunicacao(const char* operation, const std::exception& e) {
    const std::string endereco = sessao_->Endereco();
    const bool expirou = *sessao_->expirou;
    const std::string detalhe = Detalhe(e);
    // A connection that failed is of no further use: the next record, or the next message, must
    // not wait on it again.
    Disconnect();
    if (expirou) Falha("Tempo esgotado aguardando o servidor IMAP " + endereco + " ao " + operation);
    Falha("Falha na comunicação com o servidor IMAP " + endereco + " ao " + operation + ": " + detalhe);
}

void ImapMailbox::Connect(const std::string& host, int port, ImapSeguranca seguranca, const std::string& user,
                          const std::string& password) {
    Conecta(host, port, seguranca, user, password, false);
}

void ImapMailbox::ConnectOAuth2(const std::string& host, int port, ImapSeguranca seguranca, const std::string& user,
                                const std::string& accessToken) {
    Conecta(host, port, seguranca, user, accessToken, true);
}

// The connection is built here from VMime's parts rather than by its store, which signs in by
// itself and knows no XOAUTH2 unless built with GNU SASL (and even then only beside a mechanism
// GNU SASL knows). So every sign-in, by password or by token, is one command of this code's own.
void ImapMailbox::Conecta(const std::string& host, int port, ImapSeguranca seguranca, const std::string& user,
                          const std::string& segredo, bool oauth2) {
    Disconnect();
    segredo_ = segredo;
    if (host.empty()) Falha("Servidor IMAP não informado");
    if (port < 1 || port > 65535) Falha("Porta IMAP inválida: " + std::to_string(port));

    auto s = std::make_unique<Sessao>();
    s->host = host;
    s->port = port;
    std::shared_ptr<VerificadorCertificado> verificador;
    try {
        verificador = std::make_shared<VerificadorCertificado>(host, config_.arquivoCa);
    } catch (const Error& e) {
        Falha(e.what());
    }

    const bool implicito = seguranca == ImapSeguranca::TlsImplicito;
    try {
        s->session = vmime::net::session::create();
        s->store = s->session->getStore(vmime::utility::url(implicito ? "imaps" : "imap", host, static_cast<vmime::port_t>(port)));
        auto imap = vmime::dynamicCast<vmime::net::imap::IMAPStore>(s->store);
        if (!imap) Falha("Não há suporte a IMAP nesta instalação");
        auto limite = FabricaLimites(config_.semResposta, Relogio::now() + config_.limiteTotal, s->expirou).create();
        auto tcp = FabricaSoquetes(s->fechando).create(limite);
        auto tls = vmime::net::tls::TLSSession::create(verificador, s->session->getTLSProperties());
        // The certificate is verified in the handshake, before anything of the sign-in is sent.
        std::shared_ptr<vmime::net::socket> soquete = implicito ? tls->getSocket(tcp) : tcp;
        soquete->connect(host, static_cast<vmime::port_t>(port));

        Parser leitor;
        leitor.setSocket(soquete);
        leitor.setTimeoutHandler(limite);
        std::unique_ptr<Parser::greeting> saudacao(leitor.readGreeting());
        if (saudacao->resp_cond_bye())
            Falha("O servidor IMAP " + s->Endereco() + " recusou a conexão: " +
                  (saudacao->resp_cond_bye()->resp_text() ? saudacao->resp_cond_bye()->resp_text()->text() : ""));
        const bool preautenticado = saudacao->resp_cond_auth() &&
                                    saudacao->resp_cond_auth()->condition() == Parser::resp_cond_auth::PREAUTH;

        s->conn = std::make_shared<vmime::net::imap::IMAPConnection>(imap, s->store->getAuthenticator());
        s->conn->setSocket(soquete);
        if (!implicito) {
            // STARTTLS, and no going on without it.
            if (!Ok(*s->Executa("STARTTLS")))
                Falha("O servidor IMAP " + s->Endereco() + " recusou STARTTLS; sem TLS a conexão não é feita");
            auto seguro = tls->getSocket(tcp);
            seguro->handshake();
            s->conn->setSocket(seguro);
        }
        if (!preautenticado) oauth2 ? EntraComToken(*s, user) : EntraComSenha(*s, user);
        s->conn->setState(vmime::net::imap::IMAPConnection::STATE_AUTHENTICATED);
    } catch (const CertificadoRecusado& e) {
        Falha(e.what());
    } catch (const Error&) {
        throw;  // Falha's own, with its words
    } catch (const std::exception& e) {
        if (*s->expirou) Falha("Tempo esgotado aguardando o servidor IMAP " + s->Endereco() + " ao conectar");
        Falha("Falha ao conectar ao servidor IMAP " + s->Endereco() + ": " + Detalhe(e));
    }
    sessao_ = std::move(s);
}

// One plain LOGIN over the secured connection: a wrong password costs one failed attempt per
// cycle, not one per SASL mechanism, which servers count towards locking the account.
void ImapMailbox::EntraComSenha(Sessao& s, const std::string& user) {
    vmime::net::imap::IMAPCommand::LOGIN(user, segredo_)->send(s.conn);
    std::unique_ptr<Parser::response> r(s.conn->readResponse());
    if (!Ok(*r)) Falha("Falha na autenticação de " + user + " no servidor IMAP " + s.host + ": " + TextoServidor(*r));
}

// SASL XOAUTH2 (what Microsoft's and Google's servers take), or OAUTHBEARER (RFC 7628) from a
// server that offers only that, with the initial response in the command where the server takes
// it (SASL-IR).
void ImapMailbox::EntraComToken(Sessao& s, const std::string& user) {
    std::unique_ptr<Parser::response> r = s.Executa("CAPABILITY");
    if (!Ok(*r)) Falha("O servidor IMAP " + s.Endereco() + " recusou o comando CAPABILITY: " + TextoServidor(*r));
    std::vector<std::string> capacidades;
    for (const Parser::continue_req_or_response_data* d : r->continue_req_or_response_data()) {
        const Parser::response_data* rd = d ? d->response_data() : nullptr;
        if (!rd || !rd->capability_data()) continue;
        for (const Parser::capability* c : rd->capability_data()->capabilities()) {
            if (c && c->auth_type()) capacidades.push_back("AUTH=" + MaiusculasAscii(c->auth_type()->name()));
            else if (c && c->atom()) capacidades.push_back(MaiusculasAscii(c->atom()->value()));
        }
    }
    auto tem = [&](const char* nome) { return std::find(capacidades.begin(), capacidades.end(), nome) != capacidades.end(); };
    std::string mecanismo, resposta;
    if (tem("AUTH=XOAUTH2")) {
        mecanismo = "XOAUTH2";
        resposta = RespostaXOAuth2(user, segredo_);
    } else if (tem("AUTH=OAUTHBEARER")) {
        mecanismo = "OAUTHBEARER";
        resposta = RespostaOAuthBearer(user, s.host, s.port, segredo_);
    } else {
        Falha("O servidor IMAP " + s.Endereco() + " não aceita entrada com OAuth2 (XOAUTH2 ou OAUTHBEARER)");
    }
    const std::string rastro = "AUTHENTICATE " + mecanismo + " {token}";
    auto continuacao = [](const Parser::response& resp) {
        for (const Parser::continue_req_or_response_data* d : resp.continue_req_or_response_data())
            if (d && d->continue_req()) return true;
        return false;
    };
    if (tem("SASL-IR")) {
        vmime::net::imap::IMAPCommand::createCommand("AUTHENTICATE " + mecanismo + " " + resposta, rastro)->send(s.conn);
        r.reset(s.conn->readResponse());
    } else {
        vmime::net::imap::IMAPCommand::createCommand("AUTHENTICATE " + mecanismo, rastro)->send(s.conn);
        r.reset(s.conn->readResponse());
        if (continuacao(*r)) {
            const std::string linha = resposta + "\r\n";
            s.conn->sendRaw(reinterpret_cast<const vmime::byte_t*>(linha.data()), linha.size());
            r.reset(s.conn->readResponse());
        }
    }
    // A refused token comes back as a challenge with the server's reasons; an empty answer ends
    // the exchange and brings the tagged NO.
    if (continuacao(*r)) {
        s.conn->sendRaw(reinterpret_cast<const vmime::byte_t*>("\r\n"), 2);
        r.reset(s.conn->readResponse());
    }
    if (!Ok(*r)) Falha("Falha na autenticação OAuth2 de " + user + " no servidor IMAP " + s.host + ": " + TextoServidor(*r));
}

std::uint32_t ImapMailbox::SelectInbox() {
    Sessao& s = Aberta("selecionar a caixa INBOX");
    std::unique_ptr<Parser::response> r;
    try {
        r = s.Executa("SELECT INBOX");
    } catch (const std::exception& e) {
        FalhaDeComunicacao("selecionar a caixa INBOX", e);
    }
    if (!Ok(*r)) Falha("A caixa INBOX não pôde ser selecionada em " + s.host + ": " + TextoServidor(*r));
    for (const Parser::continue_req_or_response_data* d : r->continue_req_or_response_data()) {
        const Parser::response_data* rd = d ? d->response_data() : nullptr;
        const Parser::resp_cond_state* estado = rd ? rd->resp_cond_state() : nullptr;
        const Parser::resp_text* texto = estado ? estado->resp_text() : nullptr;
        const Parser::resp_text_code* codigo = texto ? texto->resp_text_code() : nullptr;
        if (codigo && codigo->type() == Parser::resp_text_code::UIDVALIDITY && codigo->nz_number())
            return static_cast<std::uint32_t>(codigo->nz_number()->value());
    }
    return 0;
}

std::vector<std::uint32_t> ImapMailbox::SearchUnseen(const std::string& excluidos) {
    Sessao& s = Aberta("procurar mensagens não lidas");
    if (excluidos.find_first_not_of("0123456789:,") != std::string::npos) Falha("Conjunto de UIDs inválido: " + excluidos);
    std::unique_ptr<Parser::response> r;
    try {
        r = s.Executa(excluidos.empty() ? "UID SEARCH UNSEEN" : "UID SEARCH UNSEEN NOT UID " + excluidos);
    } catch (const std::exception& e) {
        FalhaDeComunicacao("procurar mensagens não lidas", e);
    }
    if (!Ok(*r)) Falha("A busca de mensagens não lidas falhou em " + s.host + ": " + TextoServidor(*r));
    std::vector<std::uint32_t> uids;
    for (const Parser::continue_req_or_response_data* d : r->continue_req_or_response_data()) {
        const Parser::response_data* rd = d ? d->response_data() : nullptr;
        const Parser::mailbox_data* md = rd ? rd->mailbox_data() : nullptr;
        if (md && md->type() == Parser::mailbox_data::SEARCH)
            for (const Parser::nz_number* n : md->search_nz_number_list())
                if (n) uids.push_back(static_cast<std::uint32_t>(n->value()));
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

std::vector<ImapMensagem> ImapMailbox::FetchHeaders(const std::vector<std::uint32_t>& uids) {
    Sessao& s = Aberta("ler a estrutura das mensagens");
    const char* operacao = "ler a estrutura das mensagens";
    std::map<std::uint32_t, std::vector<Folha>> estruturas;
    // A few hundred UIDs per command keep the command line short.
    constexpr std::size_t kPorComando = 200;
    for (std::size_t inicio = 0; inicio < uids.size(); inicio += kPorComando) {
        std::string lista;
        for (std::size_t i = inicio; i < std::min(uids.size(), inicio + kPorComando); ++i)
            lista += (lista.empty() ? "" : ",") + std::to_string(uids[i]);
        std::unique_ptr<Parser::response> r;
        try {
            r = s.Executa("UID FETCH " + lista + " (UID BODYSTRUCTURE)");
        } catch (const std::exception& e) {
            FalhaDeComunicacao(operacao, e);
        }
        if (!Ok(*r)) Falha("A leitura da estrutura das mensagens falhou em " + s.host + ": " + TextoServidor(*r));
        ParaCadaFetch(*r, [&](const std::vector<Parser::msg_att_item*>& items) {
            const std::uint32_t uid = UidDe(items);
            for (const Parser::msg_att_item* item : items)
                if (uid && item && item->type() == Parser::msg_att_item::BODY_STRUCTURE) {
                    std::vector<Folha> folhas;
                    Folhas(item->body(), "", true, 0, folhas);
                    estruturas[uid] = std::move(folhas);
                }
        });
    }

    std::vector<ImapMensagem> mensagens;
    for (std::uint32_t uid : uids) {
        auto it = estruturas.find(uid);
        if (it == estruturas.end()) continue;
        ImapMensagem m;
        m.uid = uid;
        std::vector<const Folha*> comArquivo;
        for (const Folha& f : it->second)
            if (f.TemArquivo()) comArquivo.push_back(&f);
        if (!comArquivo.empty()) {
            // The names are taken from the parts' own MIME headers, all in one command, so that
            // VMime decodes them as the sender wrote them.
            const bool unica = it->second.size() == 1 && it->second[0].secao == "1" && comArquivo.size() == 1;
            std::string pedidos;
            for (const Folha* f : comArquivo)
                pedidos += std::string(pedidos.empty() ? "" : " ") + "BODY.PEEK[" + (unica ? "HEADER" : f->secao + ".MIME") + "]";
            std::unique_ptr<Parser::response> r;
            try {
                r = s.Executa("UID FETCH " + std::to_string(uid) + " (UID " + pedidos + ")");
            } catch (const std::exception& e) {
                FalhaDeComunicacao(operacao, e);
            }
            if (!Ok(*r)) Falha("A leitura dos cabeçalhos da mensagem " + std::to_string(uid) + " falhou em " + s.host + ": " + TextoServidor(*r));
            std::map<std::string, std::string> cabecalhos;
            ParaCadaFetch(*r, [&](const std::vector<Parser::msg_att_item*>& items) {
                if (UidDe(items) != uid) return;
                for (const Parser::msg_att_item* item : items)
                    if (item && item->type() == Parser::msg_att_item::BODY_SECTION && item->section() && item->nstring())
                        cabecalhos[ChaveSecao(*item->section())] = item->nstring()->value();
            });
            for (const Folha* f : comArquivo) {
                ImapAnexo a;
                a.secao = f->secao;
                a.codificacao = f->codificacao;
                a.tamanho = f->tamanho;
                auto h = cabecalhos.find(unica ? "HEADER" : f->secao + ".MIME");
                if (h != cabecalhos.end()) a.nome = NomeDoCabecalho(h->second);
                m.anexos.push_back(std::move(a));
            }
        }
        mensagens.push_back(std::move(m));
    }
    return mensagens;
}

bool ImapMailbox::FetchAttachment(std::uint32_t uid, const ImapAnexo& anexo,
                                  const std::function<void(std::string_view)>& escreve) {
    Sessao& s = Aberta("ler o anexo");
    const char* operacao = "ler o anexo";
    if (anexo.secao.empty() || anexo.secao.find_first_not_of("0123456789.") != std::string::npos)
        Falha("Parte inválida da mensagem " + std::to_string(uid) + ": " + anexo.secao);

    // The encoded content goes to a temporary file first, so that a large part never sits in
    // memory; it is decoded from there.
    ArquivoTemporario temporario;
    std::ofstream bruto(temporario.path(), std::ios::binary | std::ios::trunc);
    if (!bruto) Falha("Não foi possível criar o arquivo temporário " + temporario.path().string());
    // The shared temporary folder is no place for others to read the documents.
    std::error_code ec;
    std::filesystem::permissions(temporario.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    ParaArquivo destino(bruto);
    std::unique_ptr<Parser::response> r;
    try {
        r = s.Executa("UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[" + anexo.secao + "])", &destino);
    } catch (const std::exception& e) {
        FalhaDeComunicacao(operacao, e);
    }
    if (!Ok(*r)) Falha("A leitura do anexo da mensagem " + std::to_string(uid) + " falhou em " + s.host + ": " + TextoServidor(*r));
    bool recebido = false;
    ParaCadaFetch(*r, [&](const std::vector<Parser::msg_att_item*>& items) {
        if (UidDe(items) != uid) return;
        for (const Parser::msg_att_item* item : items)
            if (item && item->type() == Parser::msg_att_item::BODY_SECTION && item->nstring() && !item->nstring()->isNIL())
                recebido = true;
    });
    if (!recebido) return false;
    bruto.close();
    if (!bruto) Falha("Não foi possível gravar o arquivo temporário " + temporario.path().string());

    std::ifstream entrada(temporario.path(), std::ios::binary);
    if (!entrada) Falha("Não foi possível ler o arquivo temporário " + temporario.path().string());
    vmime::utility::inputStreamAdapter origem(entrada);
    SaidaParaFuncao saida(escreve);
    const std::string& cod = anexo.codificacao;
    std::shared_ptr<vmime::utility::encoder::encoder> decodificador;
    if (cod == "base64" || cod == "quoted-printable" || cod == "uuencode" || cod == "x-uuencode")
        decodificador = vmime::utility::encoder::encoderFactory::getInstance()->create(cod);
    try {
        if (decodificador) {
            decodificador->decode(origem, saida);
        } else {
            // 7bit, 8bit, binary and anything unknown: the bytes as they are.
            char bloco[65536];
            while (entrada.read(bloco, sizeof bloco) || entrada.gcount() > 0)
                escreve(std::string_view(bloco, static_cast<std::size_t>(entrada.gcount())));
        }
    } catch (const Error& e) {
        lastError_ = OcultaSegredo(e.what(), segredo_);
        throw;
    } catch (const std::exception& e) {
        Falha("Não foi possível decodificar o anexo da mensagem " + std::to_string(uid) + ": " + Detalhe(e));
    }
    return true;
}

void ImapMailbox::MarkSeen(std::uint32_t uid) {
    Sessao& s = Aberta("marcar a mensagem como lida");
    std::unique_ptr<Parser::response> r;
    try {
        r = s.Executa("UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)");
    } catch (const std::exception& e) {
        FalhaDeComunicacao("marcar a mensagem como lida", e);
    }
    if (!Ok(*r)) Falha("A mensagem " + std::to_string(uid) + " não pôde ser marcada como lida em " + s.host + ": " + TextoServidor(*r));
}

void ImapMailbox::Disconnect() {
    if (sessao_) sessao_->Fecha();
    sessao_.reset();
}

}  // namespace lumbra
