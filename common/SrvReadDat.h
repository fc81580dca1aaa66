#pragma once
// The instruction file "LMPub.dat": its line splitter and the reader of its record lines. The
// file as typed records, and its writing, is ArquivoInstrucoes.
//
// A record line starts with "|" in its first character; every other line (comments, empty lines,
// lines that start with a blank) is ignored. Element 0 of a split record is the empty text in
// front of the first "|", element 1 the record kind ("cfg", "publicar", "unzip", "imapserver"),
// elements 2 and up its fields.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

inline constexpr const char* kArquivoInstrucoes = "LMPub.dat";

// Cuts a line into elements at "|". A blank is any character with code 1 to 32; blanks also
// separate elements outside double quotes and are dropped around a "|". An element that starts
// with a double quote runs to the next quote not doubled ("" stands for one quote inside it), or
// to the end of the line when none closes it; elsewhere a quote is an ordinary character. A
// trailing "|" adds one empty element. An empty line gives no elements; "|" gives two empty ones.
std::vector<std::string> DivideInstrucao(std::string_view line);

// The record lines of folder + "LMPub.dat" (name matched without case; `folder` ends in a path
// separator) whose element 1 equals `kind` exactly, unchanged and in file order. The file is read
// anew at every call. When it does not exist, logMissing (if set) gets the line
// "Arquivo <folder>LMPub.dat não foi encontrado, leitura cancelada" and the result is empty. A
// failure to read the file throws Error. The same records typed: CarregaInstrucoes<R>
// (ArquivoInstrucoes.h).
std::vector<std::string> CarregaInstrucoes(const std::string& folder, std::string_view kind,
                                           const std::function<void(const std::string&)>& logMissing);

}  // namespace lumbra
