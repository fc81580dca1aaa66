#pragma once
// lmadmin's command line and the checks on what the operator types. Pure logic: nothing here
// touches the server, so every input is judged before anything is changed.

#include <istream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::admin {

// A mistake in the command line or in a value: the program explains it and changes nothing.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::string command;  // empty when only --help was asked

    // The administrator's connection.
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user = "root";
    std::string socket;
    std::string passwordFile;

    // Command values, as typed.
    std::string conta = "lmsrv";
    std::string contaHost = "%";
    std::string email;
    std::string cpf;
    std::string status = "A";
    std::string cnpj;
    std::string nome;
    std::string senhaArquivo;
    std::vector<std::string> regs;    // every --reg, in the order typed
    std::vector<std::string> emails;  // every --email, in the order typed
    std::string arquivo;
    std::string versao;
    std::string programa;
    std::string chaveSecreta;
    bool manterSenha = false;
    bool help = false;
    // Account limits (conta-servico, conta-escritorio) and the server's bounds (limites), when given.
    std::optional<unsigned long long> maxConexoes, tempoMax, conteudoMax, eventoMax;

    std::set<std::string> given;  // the options that were typed, without the leading "--"
};

// Reads "comando --opcao valor --opcao=valor ..."; options may come before or after the command.
// Raises UsageError for an unknown command or option, a missing value, an option that the
// command does not take, or a required option left out. --reg may be repeated, and so may --email
// for conta-escritorio.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string HelpText();

// The digits of a CNPJ typed with or without its punctuation (. / - and blanks); exactly 14.
std::string NormalizeCnpj(std::string_view typed);
// The digits of a user's CPF (11) or CNPJ (14), typed with or without punctuation.
std::string NormalizeCpfUser(std::string_view typed);
// The address without surrounding blanks and in lower case, checked to look like name@domain.tld.
std::string NormalizeEmail(std::string_view typed);
// One letter, in upper case ("A" is an active account).
std::string NormalizeStatus(std::string_view typed);
// A company name without surrounding blanks: 1 to 255 characters of valid UTF-8, no control
// characters.
std::string NormalizeCompanyName(std::string_view typed);
// A record code of a published file: 30 digits and capital letters. Surrounding blanks are
// dropped and small letters raised, as the server compares codes without regard to case anyway.
std::string NormalizeRecordCode(std::string_view typed);
// A file's name as the service stores it, without its folder: 1 to 255 characters of valid UTF-8,
// no control characters and no / or \. Taken exactly as typed, blanks included.
std::string CheckFileName(std::string_view typed);
// A published version: 1 to 20 ASCII digits, the form the updater compares.
std::string CheckVersion(std::string_view typed);
// A database account name: 1 to 32 of A-Z a-z 0-9 _ .
std::string CheckAccountName(std::string_view typed);
// The host part of a database account: 1 to 255 of A-Z a-z 0-9 . _ % : / - .
std::string CheckAccountHost(std::string_view typed);

// The first line of a stream, without its line end; an empty line is refused. `what` names the
// secret in the message.
std::string ReadSecretLine(std::istream& in, const std::string& what);

}  // namespace lumbra::admin
