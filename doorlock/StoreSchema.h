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
    // Statements that create the table and its index.
    std::vector<std::string> Create;
};

// T_Room and T_IssueCardRecord. On a server the issue record also names the
// desk that wrote it (Workstation); names are unquoted, so the server folds
// them to lower case.
const std::vector<TTable>& Tables(TBackend backend);

} // namespace storeschema
