#pragma once
// The detail of the event that opens a batch: the entries of the files waiting to be sent, one per
// line. A folder may hold a hundred thousand of them, more than the server keeps in one event row,
// so the list is cut at whole lines and ends with how many were left out. Nothing is lost by the
// cut: every file sent has its own record on the server and its "Enviando arquivo" line in the
// day's log, and a file still waiting is listed again by a later batch's event.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Well under the server's own bound on an event row (4 MiB by default).
inline constexpr std::size_t kDetalheEnvioMaximo = std::size_t{1} << 20;  // 1 MiB

// Each entry followed by CR LF while the text stays within `limite` bytes; when some do not fit,
// the text ends with a line saying how many were left out (and stays within `limite`).
std::string DetalheDoEnvio(const std::vector<std::string_view>& entradas, std::size_t limite = kDetalheEnvioMaximo);

}  // namespace lumbra
