#pragma once
// File names of the product's programs and shared files, in one place: only the
// programs' names differ between platforms.

namespace lumbra {

#ifdef _WIN32
inline constexpr const char* kProgramaServico = "lumbra.exe";
inline constexpr const char* kProgramaAtualizador = "lmupd.exe";
#else
inline constexpr const char* kProgramaServico = "lumbra";
inline constexpr const char* kProgramaAtualizador = "lmupd";
#endif

inline constexpr const char* kArquivoProcessados = "LMPub.log";
// An entry of LMPub.log that matches no file: a list holding only it is not empty, so the files
// present in the folders are not taken again as already dealt with.
inline constexpr const char* kMarcaListaIniciada = "...";
inline constexpr const char* kArquivoVersao = "lumbra.ver";

// The updater's files beside the service program: the downloaded program, the one kept as the
// fall-back, and the version whose start failed (not tried again until another is published).
inline constexpr const char* kProgramaServicoNovo = "lumbra.new";
inline constexpr const char* kProgramaServicoAnterior = "lumbra.old";
inline constexpr const char* kArquivoVersaoRecusada = "lumbra.recusada";
// The replacement under way, from before the service is stopped until it runs again.
inline constexpr const char* kArquivoTrocaEmAndamento = "lumbra.troca";

}  // namespace lumbra
