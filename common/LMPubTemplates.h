#pragma once
// The comment header that starts every "LMPub.dat": the service writes its template when it is
// installed and no file exists; the wizard writes its variant in front of the records it saves.
// Texts are UTF-8 here; the file codec encodes them when they are written.

#include <string>
#include <vector>

namespace lumbra {

// The service's template: 33 lines.
std::vector<std::string> TemplateServico();

// The wizard's template: the service's with the driverbd and libbd lines naming their choices,
// and an empty 34th line that separates it from the records.
std::vector<std::string> TemplateAssistente();

}  // namespace lumbra
