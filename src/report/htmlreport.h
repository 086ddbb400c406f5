#pragma once

// A run's or a batch's report as one self-contained page: UTF-8 XHTML that
// any browser opens, its charts inline SVG, with no script and nothing
// fetched from anywhere.

#include "report/runreport.h"

#include <string>

namespace gleaner {

std::string reportHtml(const RunReport& report);

// Writes the page to `path`, replacing any file there as a whole. False,
// with the reason in `error` (UTF-8), when it cannot be written.
bool writeReportHtml(const std::string& path, const RunReport& report, std::string& error);

// The report of a run or a batch (over all its runs) as the store at
// `storePath` holds it, written to `path`, with the positions of the
// domains `watched` names (see readRunReport); false, with the reason, when
// the store cannot be read or the page cannot be written.
bool writeStoreReport(const std::string& storePath, SummaryScope scope, const std::string& path, std::string& error,
                      const Text& watched = {}, const std::vector<SearchPair>& searches = {});

} // namespace gleaner
