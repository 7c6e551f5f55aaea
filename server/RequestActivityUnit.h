#pragma once

#include <optional>
#include <string>

#include "settings/ActivityUnit.h"

// Fills in a finished request's operation, room, result and card number from
// the request text and the answer sent for it (without its NUL byte; nothing
// when no answer went out). An error text noted before is kept; a failed
// answer without one gets its ResultMessage. Texts that cannot be read leave
// the fields empty: the line is shown all the same.
void DescribeRequest(TRequestActivity& activity, const std::string& requestText,
                     const std::optional<std::string>& answer);
