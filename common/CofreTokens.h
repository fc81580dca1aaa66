#pragma once
// Where the refresh tokens of the mailboxes that sign in with OAuth2 are kept: a file of their own
// in the program's folder, written by whoever authorises a mailbox (the wizard, the console
// command) and by the service when a provider hands out a new refresh token in place of the old.
// LMPub.dat stays the wizard's alone.
//
// One line per mailbox, "<provider field>|<token in the protected form of SecretStore.h>|<login in
// lower case>"; lines that start with "#" and lines that do not read are kept as they are. The
// file is replaced whole at every change (never seen half-written), and no token is ever in it
// in clear.

#include "common/OAuth2.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumbra {

inline constexpr const char* kArquivoTokensImap = "LMImap.tok";

class CofreTokens {
public:
    // The file kArquivoTokensImap in `pasta` (name matched without case).
    explicit CofreTokens(std::filesystem::path pasta);

    // The mailbox's refresh token, opened; nullopt when none is stored. The login is matched
    // without regard to ASCII case. Throws Error when the file cannot be read or the stored value
    // cannot be opened (messages hold no token).
    std::optional<std::string> Le(ProvedorOAuth provedor, const std::string& login) const;

    // Stores the mailbox's refresh token, replacing the one before, under a lock that programs
    // storing at the same moment take in turn. Throws Error when it cannot be protected or
    // written, or the lock is not free within 10 s; the file is then as it was.
    void Grava(ProvedorOAuth provedor, const std::string& login, const std::string& refreshToken);

private:
    std::filesystem::path Arquivo() const;
    std::filesystem::path pasta_;
};

}  // namespace lumbra
