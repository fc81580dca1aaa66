#pragma once
// Whether this run of the wizard may do what saving needs: write the instruction file into the
// program folder and protect the password. Checked at start, so that a user without the rights
// hears it at once instead of after filling every page.

#include <optional>
#include <string>

namespace lumbra::setup {

// None when both work; otherwise the text that tells the user, in Portuguese, that the wizard needs
// administrator rights, with the system's reason. Leaves nothing behind in the folder.
std::optional<std::string> FaltaDireitoParaConfigurar(const std::string& pastaPrograma);

}  // namespace lumbra::setup
