#pragma once
// ImapMailbox: the few IMAP operations that the attachment task needs, on one connection.
//
// Transport: implicit TLS, or STARTTLS, and never a connection without TLS: a server that refuses
// STARTTLS is an error before any password is sent. The server's
// certificate chain is verified by GnuTLS against the system's certificate authorities plus an
// optional CA file, for the host name as configured (never a name found by reverse lookup).
//
// Sign-in: one LOGIN with the password, or one AUTHENTICATE XOAUTH2 (OAUTHBEARER where only that
// is offered) with an OAuth2 access token.
//
// Time-outs: each wait for the server (name lookup, connection, TLS handshake, every reply) ends
// after `semResposta` without a byte arriving, and nothing is waited for once the connection has
// been in use for `limiteTotal`. A silent server therefore costs at most `semResposta`.
//
// Errors: every operation throws Error with a Portuguese message that names the host; the same
// text stays in LastErrorText(). No message ever holds the password or the token.
//
// Reading never marks a message seen: structure and part headers and contents are read with
// BODY.PEEK; MarkSeen is the only operation that changes a flag.

#include "common/OcultaSegredo.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// A part of a message that carries a file.
struct ImapAnexo {
    std::string secao;        // IMAP body section of the part: "2", "1.3"; for a message that is
                              // one part only, "1"
    std::string nome;         // the file name the sender gave (Content-Disposition filename, else
                              // Content-Type name), decoded from RFC 2047 / RFC 2231 to UTF-8 (raw
                              // 8-bit text that is not UTF-8 is taken as Windows-1252), as given:
                              // it may be empty, hold a path or anything else
    std::string codificacao;  // Content-Transfer-Encoding in lower case ("base64", "7bit", ...)
    std::uint64_t tamanho = 0;  // size of the encoded content on the server, in bytes
};

// One message as its structure shows it, without its contents.
struct ImapMensagem {
    std::uint32_t uid = 0;
    std::vector<ImapAnexo> anexos;  // in the order of the MIME structure, those of forwarded
                                    // messages (message/rfc822 parts) included, down to
                                    // kImapMaxEncaminhadas levels
};

// How deep forwarded messages inside forwarded messages are looked into.
inline constexpr int kImapMaxEncaminhadas = 5;

enum class ImapSeguranca {
    TlsImplicito,  // TLS from the first byte (imaps)
    StartTls,      // plain IMAP upgraded with STARTTLS, which may not be skipped
};

struct ImapConfiguracao {
    std::string arquivoCa;  // PEM file of further trusted certificates; empty: the system's only
    std::chrono::milliseconds semResposta{std::chrono::seconds(30)};
    std::chrono::milliseconds limiteTotal{std::chrono::minutes(10)};
};

class ImapMailbox {
public:
    explicit ImapMailbox(ImapConfiguracao config = {});
    ~ImapMailbox();  // closes the connection; never throws
    ImapMailbox(const ImapMailbox&) = delete;
    ImapMailbox& operator=(const ImapMailbox&) = delete;

    // Opens the connection to host:port, secures it, verifies the certificate and signs in with
    // the password (LOGIN). A second call first closes the open connection.
    void Connect(const std::string& host, int port, ImapSeguranca seguranca, const std::string& user,
                 const std::string& password);
    // The same, signing in with an OAuth2 access token: SASL XOAUTH2, or OAUTHBEARER when the
    // server offers only that. No message holds the token.
    void ConnectOAuth2(const std::string& host, int port, ImapSeguranca seguranca, const std::string& user,
                       const std::string& accessToken);
    // Selects "INBOX" for reading and writing, and returns its UIDVALIDITY (0 when the server gave
    // none): while it stays the same, a UID names the same message.
    std::uint32_t SelectInbox();
    // UIDs of the inbox's messages without the \Seen flag (UID SEARCH UNSEEN), in ascending order;
    // with `excluidos`, an IMAP UID set ("1:500,502"), those among them are left out by the server.
    std::vector<std::uint32_t> SearchUnseen(const std::string& excluidos = "");
    // Structure and file names of the messages with these UIDs, in the order of `uids`; a UID that
    // no longer exists is left out. No content is read.
    std::vector<ImapMensagem> FetchHeaders(const std::vector<std::uint32_t>& uids);
    // Reads one part and hands its decoded content to `escreve`, in pieces, in order; `escreve`
    // may throw to stop, and its exception comes out unchanged. The message's flags do not
    // change. False, with nothing handed over, when the message no longer exists.
    bool FetchAttachment(std::uint32_t uid, const ImapAnexo& anexo,
                         const std::function<void(std::string_view)>& escreve);
    // Sets \Seen on the message.
    void MarkSeen(std::uint32_t uid);
    // Signs out and closes the connection; never throws. Nothing happens when none is open.
    void Disconnect();

    // Whether a connection is open and has not failed: after a failure of the connection itself
    // (the server hung up, went silent, the reply made no sense) it is closed at once.
    bool Conectado() const { return sessao_ != nullptr; }

    // The message of the last failed operation ("" before any failure).
    const std::string& LastErrorText() const { return lastError_; }

private:
    struct Sessao;
    void Conecta(const std::string& host, int port, ImapSeguranca seguranca, const std::string& user,
                 const std::string& segredo, bool oauth2);
    void EntraComSenha(Sessao& s, const std::string& user);
    void EntraComToken(Sessao& s, const std::string& user);
    [[noreturn]] void Falha(const std::string& message);
    [[noreturn]] void FalhaDeComunicacao(const char* operation, const std::exception& e);
    Sessao& Aberta(const char* operation);

    ImapConfiguracao config_;
    std::unique_ptr<Sessao> sessao_;
    std::string segredo_;  // the password or token of the last Connect: kept out of every message
    std::string lastError_;
};

}  // namespace lumbra
