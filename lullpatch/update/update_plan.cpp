// The stages of an update pass after the check.
#include "lullpatch/core/browser_report.h"
#include "lullpatch/update/update_check.h"

void RunUpdateFilePlan(UpdatePass&) {}

void EndUpdatePass(UpdatePass& pass) {
  if (pass.updateReportPending) PostBrowserReport(ReportText(CurrentUpdateReport().document));
}
