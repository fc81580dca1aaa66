#pragma once
// The IMAP attachment task: for every imapserver record, the .xml and .zip attachments of the
// inbox's unread messages are saved into the record's folder, and a message is marked seen once
// all of them are safely on disk.

#include "common/ImapMailbox.h"
#include "common/TokensAcesso.h"

#include <cstdint>
#include <string>

namespace lumbra {

struct ContextoTarefa;

// Runs every imapserver record of LMPub.dat, each in its own error scope. Only an error in reading
// the instruction file leaves it. A record whose element 8 names an OAuth2 provider
// ("oauth2-microsoft", "oauth2-google") signs in with an access token from `tokens`, which keeps
// them from one cycle to the next; its host may then be empty (the provider's own).
void ProcessaImapServer(const ContextoTarefa& svc, TokensAcesso& tokens);
// The same with no token kept beyond this run.
void ProcessaImapServer(const ContextoTarefa& svc);
// Stores the refresh tokens that `tokens` still holds because the store could not be written (the
// service's stop), with a line in the log for each that fails again.
void GuardaTokensPendentes(const ContextoTarefa& svc, TokensAcesso& tokens);

// Where a record's port field (element 7) leads: empty, without digits, or 993: implicit TLS on
// port 993; any other port: STARTTLS on it. Throws Error when the field holds digits and anything
// else besides, or a number that is not a port.
struct EnderecoImap {
    int porta = 993;
    ImapSeguranca seguranca = ImapSeguranca::TlsImplicito;
};
EnderecoImap PortaImap(const std::string& campo);

// The name under which an attachment is saved: a plain file name that stays inside the folder on
// Linux and Windows alike.
//  - invalid UTF-8 bytes become "_"; control characters (C0, DEL, C1) and the bidirectional
//    controls that can disguise an extension are dropped;
//  - any path is cut away: only what follows the last "/" or "\" is kept;
//  - characters Windows refuses in names (< > : " | ? *) become "_";
//  - blanks and dots are dropped at both ends of the name part, and trailing ones at the end;
//  - a name part that is empty (also "." and "..") becomes "anexo-<uid>"; a Windows device name
//    (CON, NUL, COM1 ...) gets a "_" in front;
//  - a name longer than 120 bytes is shortened, keeping its extension (up to 16 bytes, from the
//    last dot) and whole UTF-8 characters.
std::string NomeSeguroAnexo(const std::string& nome, std::uint32_t uid);

// Whether the task saves a file of this name: one that ends in ".xml" or ".zip", in any case.
bool AnexoDesejado(const std::string& nome);

}  // namespace lumbra
