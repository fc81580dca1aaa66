#pragma once
// LMPub.dat as typed records: the settings (cfg), the tasks (publicar, unzip, imapserver) and every
// other line (comments, empty lines, records of kinds no program knows), kept verbatim and in file
// order, so that the file can be written back with nothing lost.
//
// Lines are split by DivideInstrucao. A record's fields are read when they are asked for: a record
// that lacks one is an error of whoever reads it ("Índice da lista fora dos limites (N)"), so a
// short record fails only the task that needs the missing field, at the moment it needs it.

#include "common/SrvReadDat.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumbra {

// A record line: its text as the file holds it and its elements. Element 0 is the empty text in
// front of the first "|", element 1 the kind, the fields follow.
class RegistroInstrucao {
public:
    explicit RegistroInstrucao(std::string linha);

    const std::string& Linha() const { return linha_; }
    const std::vector<std::string>& Elementos() const { return elementos_; }
    // Whether element 1 equals `tipo` exactly (with case); a line without element 1 has no kind.
    bool DoTipo(std::string_view tipo) const;
    bool Tem(std::size_t indice) const { return indice < elementos_.size(); }
    // Throws Error "Índice da lista fora dos limites (N)" when the record lacks element N.
    const std::string& Elemento(std::size_t indice) const;

private:
    std::string linha_;
    std::vector<std::string> elementos_;
};

// |cfg|key|value|: one setting. What the keys mean, and how each program reads them, is the unit
// ConfigSistema's.
class RegistroCfg : public RegistroInstrucao {
public:
    static constexpr std::string_view kTipo = "cfg";
    using RegistroInstrucao::RegistroInstrucao;
    explicit RegistroCfg(RegistroInstrucao r) : RegistroInstrucao(std::move(r)) {}

    const std::string& Chave() const { return Elemento(2); }
    const std::string& Valor() const { return Elemento(3); }
    // The line as the wizard writes it: the value is not quoted (a blank in it splits it on reading).
    static RegistroCfg Monta(std::string_view chave, const std::string& valor);
};

// |publicar|cnpj|"folder and mask"|action|: one company's folder to publish.
class RegistroPublicar : public RegistroInstrucao {
public:
    static constexpr std::string_view kTipo = "publicar";
    static constexpr std::size_t kCnpj = 2, kPasta = 3, kAcao = 4;
    using RegistroInstrucao::RegistroInstrucao;
    explicit RegistroPublicar(RegistroInstrucao r) : RegistroInstrucao(std::move(r)) {}

    const std::string& Cnpj() const { return Elemento(kCnpj); }    // only its digits count
    const std::string& Pasta() const { return Elemento(kPasta); }  // folder with mask, "*.*" for all files
    const std::string& Acao() const { return Elemento(kAcao); }    // "0" keep the file, "1" delete it
    // The line as the wizard writes it: the folder and mask in double quotes, which they must not hold.
    static RegistroPublicar Monta(const std::string& cnpj, const std::string& pasta, const std::string& acao);
};

// |unzip|source|destination|delete archive|: ZIP archives of a folder extracted into another.
class RegistroUnzip : public RegistroInstrucao {
public:
    static constexpr std::string_view kTipo = "unzip";
    using RegistroInstrucao::RegistroInstrucao;
    explicit RegistroUnzip(RegistroInstrucao r) : RegistroInstrucao(std::move(r)) {}

    const std::string& Origem() const { return Elemento(2); }
    const std::string& Destino() const { return Elemento(3); }
    const std::string& ApagaZip() const { return Elemento(4); }  // "s" or "S" deletes the archive
};

// The fields of an imapserver record: one mailbox whose attachments the IMAP task saves.
struct CamposImap {
    std::string host;          // IMAP server
    std::string login;
    std::string senhaGravada;  // the password as stored: the protected form, or clear when written by hand
    std::string apagaMsg;      // "s" or "n"; messages are never deleted
    std::string pasta;         // folder the attachments are saved into
    std::string porta;         // empty: 993 with implicit TLS
    std::string autenticacao;  // the sign-in: "oauth2-microsoft", "oauth2-google"; anything else the password
};

// The fields in their element order, from element 2: reading and writing go by this list alone.
// A field added later goes at the end, not required: a record written before it lacks the element
// and reads it as empty, so every record written so far keeps its meaning.
struct CampoImap {
    std::string CamposImap::*membro;
    bool exigido;  // a record without it is an error of the record
};
inline const auto kCamposImap = std::to_array<CampoImap>({
    {&CamposImap::host, true},
    {&CamposImap::login, true},
    {&CamposImap::senhaGravada, true},
    {&CamposImap::apagaMsg, true},
    {&CamposImap::pasta, true},
    {&CamposImap::porta, true},
    {&CamposImap::autenticacao, false},
});

// |imapserver|server|login|password|delete|"folder"|port|
class RegistroImap : public RegistroInstrucao {
public:
    static constexpr std::string_view kTipo = "imapserver";
    using RegistroInstrucao::RegistroInstrucao;
    explicit RegistroImap(RegistroInstrucao r) : RegistroInstrucao(std::move(r)) {}

    // Sets the fields of `campos` one by one, in order. A required field that the record lacks
    // throws; the fields before it are set by then (an error report can still name the login).
    void Le(CamposImap& campos) const;
    // The line for a mailbox: a field is quoted where a blank, "|" or a leading quote requires it.
    // Throws Error for a field that holds a line break, which no line can carry.
    static RegistroImap Monta(const CamposImap& campos);
};

// A line that is no record: a comment, an empty line, a line that starts with a blank. No reader
// looks at it.
struct ComentarioInstrucao {
    std::string texto;
};

// One line of the file. A record of a kind no program knows stays a plain RegistroInstrucao.
using LinhaInstrucao =
    std::variant<ComentarioInstrucao, RegistroInstrucao, RegistroCfg, RegistroPublicar, RegistroUnzip, RegistroImap>;

// The line's text, as read or as built.
const std::string& TextoDaLinha(const LinhaInstrucao& linha);
// The record of a record line (of any kind); nullptr for a comment.
const RegistroInstrucao* RegistroDaLinha(const LinhaInstrucao& linha);

class ArquivoInstrucoes {
public:
    ArquivoInstrucoes() = default;
    // The lines of a file, each classified by its kind.
    explicit ArquivoInstrucoes(const std::vector<std::string>& linhas);

    // folder + LMPub.dat (the name matched without case; `pasta` ends in a path separator), read
    // and decoded; none when the file does not exist. Throws Error when it cannot be read.
    static std::optional<ArquivoInstrucoes> Le(const std::string& pasta);

    const std::vector<LinhaInstrucao>& Linhas() const { return linhas_; }
    // The records of one kind (RegistroCfg, RegistroPublicar, ...), in file order.
    template <class R>
    std::vector<R> Registros() const {
        std::vector<R> registros;
        for (const LinhaInstrucao& linha : linhas_)
            if (const R* r = std::get_if<R>(&linha)) registros.push_back(*r);
        return registros;
    }

    void Acrescenta(LinhaInstrucao linha) { linhas_.push_back(std::move(linha)); }
    // Every line's text, in order: a line read from a file comes back exactly as it was read.
    std::vector<std::string> Texto() const;
    // The bytes of the file as the programs write it: Windows-1252 when every line fits, else
    // UTF-8 with its byte-order mark; CR LF after every line.
    std::string Codifica() const;

private:
    std::vector<LinhaInstrucao> linhas_;
};

// folder + LMPub.dat, read anew. When the file does not exist, logMissing (if set) gets the line
// "Arquivo <folder>LMPub.dat não foi encontrado, leitura cancelada" and there is none. A failure
// to read the file throws Error.
std::optional<ArquivoInstrucoes> LeArquivoInstrucoes(const std::string& pasta,
                                                     const std::function<void(const std::string&)>& logMissing);
// The records of one kind (RegistroPublicar, ...) of folder + LMPub.dat, read as above; none when
// the file does not exist.
template <class R>
std::vector<R> CarregaInstrucoes(const std::string& pasta, const std::function<void(const std::string&)>& logMissing) {
    const std::optional<ArquivoInstrucoes> arquivo = LeArquivoInstrucoes(pasta, logMissing);
    return arquivo ? arquivo->Registros<R>() : std::vector<R>{};
}

}  // namespace lumbra
