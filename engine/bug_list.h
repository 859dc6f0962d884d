#pragma once
// The order in which an owner sees the server's bug reports.
#include <vector>

#include "proto/records.h"

namespace tovra::lib {

// Reports with status new first, then all others; within each group by id,
// highest first. Stable: equal keys keep the server's order.
void sort_bug_list(std::vector<BugEntry>& reports);

}  // namespace tovra::lib
