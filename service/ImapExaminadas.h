#pragma once
// What the IMAP task remembers between cycles, and across restarts: per mailbox and UIDVALIDITY,
// the UIDs of unread messages that it examined and found nothing to save in (a PDF only, no
// attachment at all). Such a message stays unread, and without this memory its structure would be
// fetched, and its event reported, at every cycle for as long as nobody reads it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumbra {

// The memory's file, in the program's folder: one line per mailbox,
// "<mailbox>|<UIDVALIDITY>|<UIDs as ranges: 1-5000,5002>".
inline constexpr const char* kArquivoImapExaminadas = "LMImap.uid";

// The name under which a mailbox is remembered: host and login in lower case, and the port.
std::string ChaveCaixa(const std::string& host, int porta, const std::string& login);

class ImapExaminadas {
public:
    // Replaces the memory with the file's. A missing file is an empty memory; lines that do not
    // read are dropped (the messages are examined once more). Throws Error when the file exists
    // but cannot be read.
    void Carrega(const std::filesystem::path& arquivo);
    // Writes the file at once or not at all, and only when something changed since it was loaded
    // or saved. Throws Error when it cannot be written.
    void Salva(const std::filesystem::path& arquivo);

    // Keeps, of the mailbox's UIDs, those still unread; forgets them all when the UIDVALIDITY is
    // not the remembered one. A UIDVALIDITY of 0 (the server gave none) remembers nothing.
    void Mantem(const std::string& caixa, std::uint32_t uidValidity, const std::vector<std::uint32_t>& naoLidas);
    bool Examinada(const std::string& caixa, std::uint32_t uidValidity, std::uint32_t uid) const;
    void Anota(const std::string& caixa, std::uint32_t uidValidity, std::uint32_t uid);

    // The mailbox's remembered UIDs as an IMAP UID set ("1:5000,5002"), for the server to leave
    // them out of its search; empty when nothing is remembered under this UIDVALIDITY.
    std::string ConjuntoImap(const std::string& caixa, std::uint32_t uidValidity) const;

    bool Alterada() const { return alterada_; }

    // "1-3,5,9-10" for {1,2,3,5,9,10}, and back; Le throws Error on anything else.
    static std::string Faixas(const std::vector<std::uint32_t>& uidsOrdenados);
    static std::vector<std::uint32_t> LeFaixas(const std::string& texto);

private:
    struct Caixa {
        std::uint32_t uidValidity = 0;
        std::vector<std::uint32_t> uids;  // ascending
    };
    std::map<std::string, Caixa> caixas_;
    bool alterada_ = false;
};

}  // namespace lumbra
