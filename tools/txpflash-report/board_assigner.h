// Which board each operation of a report was done on.
#pragma once

#include "tools/txpflash-report/station_report.h"

namespace txpreport {

// Fills the report's boards, their attempts and their slots from its
// operations, which are in start order.
void AssignBoards(StationReport* report);

}  // namespace txpreport
