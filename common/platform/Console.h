#pragma once
// The standard output and error of the command-line programs (lumbra, lmupd, lmadmin) in the
// console's own terms: the programs write UTF-8 text to std::cout and std::cerr, and this makes a
// console show it as written.

#include <memory>
#include <string>

namespace lumbra {

// While it lives, std::cout and std::cerr that go to a console reach it as the console takes text:
// on Windows as UTF-16 through the console's own call, whatever its code page (its code page is
// the office's, 850 or 1252, never UTF-8); on other systems the terminal takes UTF-8 as it stands.
// Output redirected to a file or a pipe stays UTF-8 bytes everywhere.
// `consoleDoPai`: for a program that has no console of its own (the windowed lmupd.exe): when it
// was started from a console and its output is not redirected, it writes to that console.
class ConsoleDoPrograma {
public:
    explicit ConsoleDoPrograma(bool consoleDoPai = false);
    ~ConsoleDoPrograma();
    ConsoleDoPrograma(const ConsoleDoPrograma&) = delete;
    ConsoleDoPrograma& operator=(const ConsoleDoPrograma&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A secret typed by a person: when the standard input is a console, `pergunta` goes to the
// standard error and what is typed is not shown; otherwise (a pipe, a file) the first line of the
// standard input is read. The line's end is dropped. Empty when nothing could be read.
std::string LeSegredoDoConsole(const std::string& pergunta);

}  // namespace lumbra
