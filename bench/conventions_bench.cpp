// The cost of deciding an export's decimal mark and date order from the cells of every page,
// against the whole conversion.
//
//   paginor-conventions-bench [--pages 2000] [--folder DIR]
//
// For an HTML report and the same pages as HTMLCSS it times, best of three, reading every page of
// the range once more for the decision, and converting the range to an xlsx workbook and to
// SpreadsheetML on one thread (which includes the decision). It prints both and their ratio; the
// exit status is 1 when the decision takes 5 % of a conversion or more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_reports.h"
#include "convert/conversion_driver.h"
#include "convert/export_conventions.h"
#include "core/report_core.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double bestSeconds(Work work) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double decisionSeconds(paginor::CReportCore& core, int pages) {
    return bestSeconds([&] {
        const auto readPage = [&](std::int32_t page, std::string& markup) {
            const paginor::tagPageInfo& info = core.pageTable()[static_cast<std::size_t>(page - 1)];
            markup.resize(static_cast<std::size_t>(info.length));
            return core.ReadFileShared(info.start, markup.data(), info.length) == info.length;
        };
        const paginor::tagCellDetectOptions decided =
            paginor::DecideExportConventions(1, pages, readPage, 0, "C", "C");
        if (decided.numberStyle < 0) {
            std::abort();
        }
    });
}

double conversionSeconds(paginor::CReportCore& core, const std::string& output,
                         paginor::ExportFileFormat format, int pages) {
    return bestSeconds([&] {
        paginor::ExcelOutputOptions options;
        options.fileFormat = format;
        options.firstPage = 1;
        options.lastPage = pages;
        options.outputPath = output;
        options.threads = 1;
        paginor::OutputToExcelFile(core, options);
    });
}

}  // namespace

int main(int argc, char** argv) {
    int pages = 2000;
    std::string folder = "/tmp/paginor-conventions-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pages" && i + 1 < argc) {
            pages = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: paginor-conventions-bench [--pages 2000] [--folder DIR]\n");
            return 2;
        }
    }
    if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", folder.c_str());
        return 2;
    }
    bool met = true;
    for (const bool css : {false, true}) {
        const std::string report = folder + (css ? "/report-css.htm" : "/report.htm");
        if (!(css ? paginor::bench::writeCssReport(report, pages, false)
                  : paginor::bench::writeHtmlReport(report, pages))) {
            std::fprintf(stderr, "cannot write %s\n", report.c_str());
            return 2;
        }
        paginor::CReportCore core;
        core.Init(report, nullptr, false, nullptr, nullptr, nullptr);
        const double decision = decisionSeconds(core, pages);
        for (const auto& [format, name] :
             {std::pair{paginor::ExportFileFormat::NativeExcel, "xlsx"},
              std::pair{paginor::ExportFileFormat::SpreadsheetMl, "SpreadsheetML"}}) {
            const double conversion =
                conversionSeconds(core, folder + "/out." + name, format, pages);
            const double share = decision / conversion * 100;
            std::printf("%-8s %-14s %6d pages: decision %.3f s, conversion %.3f s, %.2f %%\n",
                        css ? "HTMLCSS" : "HTML", name, pages, decision, conversion, share);
            met = met && share < 5;
        }
    }
    if (!met) {
        std::printf("Target missed: the decision under 5 %% of the conversion\n");
    }
    return met ? 0 : 1;
}
