#pragma once

// The card record store's tables, written once: what clientdb creates and
// checks, and what the tests and the request fuzzer make their stores with.
// The program itself never creates them.

#include <string>
#include <vector>

namespace storeschema {

enum class TBackend { File, Server };

struct TTable {
    std::string Name;
    // The columns the store's statements name, in the order of the table.
    std::vector<std::string> Columns;
    // Statements that create the table and its indexes.
    std::vector<std::string> Create;
    // False for a table that came later: a store made before it lacks it
    // and is still a store (clientdb upgrade adds it).
    bool Required = true;
};

// T_Room, T_IssueCardRecord and T_CardJournal. On a server the issue record
// also names the desk that wrote it (Workstation); names are unquoted, so
// the server folds them to lower case.
const std::vector<TTable>& Tables(TBackend backend);

} // namespace storeschema
