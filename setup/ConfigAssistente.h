#pragma once
// The setup configuration "lumbrasetup.cfg" beside the wizard: an initialisation file whose
// section GERAL names the server, the client generation and the product.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumbra::setup {

inline constexpr const char* kArquivoConfigAssistente = "lumbrasetup.cfg";

// Sections and keys of an initialisation file, both in lower case. Lines "[name]" open a section;
// "key=value" lines set a key of the current one (blanks around key and value dropped, the last
// line of a key wins); lines starting with ";" or "#" and lines without "=" are ignored.
using SecoesIni = std::map<std::string, std::map<std::string, std::string>>;
SecoesIni DivideIni(const std::vector<std::string>& lines);

// The value of `key` in `section`, both matched without case; empty when either is missing.
std::string LeValorIni(const SecoesIni& ini, const std::string& section, const std::string& key);

struct ConfigAssistente {
    std::string servidor;   // Servidor
    std::string driverBD;   // DriverBD
    std::string libBD;      // LibBD
    std::string nmSistema;  // nmSistema
    std::string showDll;    // showdll
};

// Reads the file (any encoding the text codec reads: Windows-1252 or with a byte-order mark).
// Throws Error when it cannot be read.
ConfigAssistente LeConfigAssistente(const std::filesystem::path& file);

}  // namespace lumbra::setup
