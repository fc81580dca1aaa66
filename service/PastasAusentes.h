#pragma once
// A folder that a task record names and that does not exist is told once in the day's log: at the
// first cycle that finds it missing after a start, after its record changed, or after it was there
// again in between. Told at every cycle it would bury the log; never told, a folder misspelt in
// LMPub.dat would mean files silently never sent.

#include <string>
#include <unordered_set>

namespace lumbra {

class PastasAusentes {
public:
    // Whether to tell now that the folder of the record `registro` (its whole line) is missing.
    // A folder found there again is forgotten, so that losing it again is told again.
    bool Avisa(const std::string& registro, bool existe);

private:
    std::unordered_set<std::string> avisadas_;
};

// Whether `pasta` is a folder now (links along the path followed: the path is the user's choice).
// One that cannot be looked at counts as there: only a missing one is news. An empty path is
// never told.
bool PastaExiste(const std::string& pasta);

}  // namespace lumbra
