#include "common/run_context.h"

#include <cstdio>

namespace {

RunContext outsideRun = StartingRunContext();

}  // namespace

RunContext* CurrentRun = &outsideRun;

AdapterContext StartingAdapterContext(const AdapterRecord& adapter) {
  AdapterContext context{};
  context.adapter = adapter;
  snprintf(context.updateWorkFile, sizeof context.updateWorkFile, "%s", UPDATE_WORK_FILE);
  return context;
}

RunContext StartingRunContext() {
  RunContext context{};
  context.adapter = StartingAdapterContext(AdapterRecord{});
  return context;
}

void ResetRunContext() {
  outsideRun = StartingRunContext();
  CurrentRun = &outsideRun;
}
