#pragma once
// Stored-password protection: the reversible form in which the programs keep a password in their
// files (passuser of LMPub.dat, the password of imapserver records, db.password of LMInstall.cfg).
//
// A protected value is a short prefix followed by base64 (standard alphabet, with padding), so it
// holds no blank, "|" or quote and survives the instruction-line splitter untouched:
//
//   "LMP1:" + base64(nonce[24] || secretbox(password))   Linux: libsodium crypto_secretbox_easy
//                                                        under the machine key (see below).
//   "LMPW:" + base64(DPAPI blob)                         Windows: CryptProtectData, machine
//                                                        scope, so the service (local system) and
//                                                        the wizard (the user) open each other's.
//
// Both prefixes are recognised on both systems, so a value protected elsewhere is reported as an
// error instead of being sent to a server as if it were the password. Any value without one of the
// prefixes is the clear password, as written by hand or by an earlier installation.
//
// Linux machine key: 32 random bytes in a file readable by root only, created on the first
// protection: /etc/lumbra/machine.key, or the file named by the environment variable
// LUMBRA_MACHINE_KEY. Every program of one installation must therefore see the same key file.
//
// Error messages never contain the stored value nor the password.

#include <string>
#include <string_view>

namespace lumbra {

inline constexpr std::string_view kPrefixoSenhaLinux = "LMP1:";
inline constexpr std::string_view kPrefixoSenhaWindows = "LMPW:";

// Default location of the Linux machine key and the variable that moves it.
inline constexpr const char* kChaveMaquinaPadrao = "/etc/lumbra/machine.key";
inline constexpr const char* kVariavelChaveMaquina = "LUMBRA_MACHINE_KEY";

// True when the value is in a protected form (of this or the other system).
inline bool SenhaProtegida(std::string_view stored) {
    return stored.starts_with(kPrefixoSenhaLinux) || stored.starts_with(kPrefixoSenhaWindows);
}

// Protects a clear password (any bytes, the empty one included) in this system's form. Each call
// gives a different value. Linux: creates the machine key when it does not exist yet.
// Throws Error when the key cannot be read or created.
std::string ProtegeSenha(const std::string& clear);

// Turns a protected value back into the password; any other value is returned unchanged.
// Throws Error when a protected value cannot be opened: altered or cut, protected under another
// machine key or on another system, or the key is missing or unreadable. Never creates a key.
std::string AbreSenha(const std::string& stored);

}  // namespace lumbra
