// Memory of one large page: what converting it takes at the peak, against the bound the export
// checks before it converts.
//
//   paginor-page-memory-bench [--mib 16,64] [--css-mib 16] [--folder DIR]
//
// For each size, a one-page report of rows of 10 amounts, as HTML and as HTMLCSS, is exported to
// each kind in a process of its own on one thread. (A 64 MiB HTMLCSS page of these rows holds
// more boxes than the engine's box pool and is refused by the engine itself.) A run's growth is its
// peak resident memory less the peak of a run that only loads the report; the growth must stay
// within kMemoryPerPageByte times the page's length (the bound the export checks). Then the same
// export is told that only half of that bound is available: it must refuse with the page's message
// and grow by at most 16 MiB. The exit status is 1 when a target is missed or an export that should
// succeed fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_reports.h"
#include "bench/child_run.h"
#include "convert/conversion_driver.h"
#include "core/report_core.h"

namespace {

using namespace paginor::bench;
namespace fs = std::filesystem;

constexpr const char kHeadMark[] = "<!--9876543210_PageMark_Head-->";
constexpr const char kFootMark[] = "<!--9876543210_PageMark_Foot-->";
constexpr double kMaxRefusalGrowthMiB = 16;

// Writes an HTMLCSS report whose one page holds about pageBytes bytes of positioned amounts.
bool writeOneCssPageReport(const std::string& path, std::int64_t pageBytes) {
    std::ofstream out(path, std::ios::binary);
    out << kCssReportHead << "<div style=\"position:absolute; top:0pt; left:0pt\">" << kHeadMark
        << "</div>\r\n";
    std::int64_t written = 0;
    int top = 20;
    for (int r = 0; written < pageBytes; ++r, top += 13) {
        for (int c = 0; c < kColumns; ++c) {
            const int value = (r * 104729 + c * 1299709) % 100000;
            const std::string span =
                cssSpan("c2", top, 36 + 54 * c, 52,
                        std::to_string(value / 100) + "." + std::to_string(10 + value % 90), true);
            out << span;
            written += static_cast<std::int64_t>(span.size());
        }
    }
    out << "<div style=\"position:absolute; top:" << top + 10 << "pt; left:0pt\">" << kFootMark
        << "</div>\r\n</body>\r\n</html>\r\n";
    return static_cast<bool>(out);
}

// Writes a report whose one page holds about pageBytes bytes; its page length.
std::int64_t writeOnePageReport(const std::string& path, std::int64_t pageBytes) {
    std::ofstream out(path, std::ios::binary);
    out << kHtmlReportHead << kHeadMark;
    std::int64_t written = 0;
    std::string table = "<table border=0 cellspacing=0 cellpadding=2 width=\"800\">\r\n";
    out << table;
    written += static_cast<std::int64_t>(table.size());
    for (int r = 0; written < pageBytes; ++r) {
        std::string row = "<tr>";
        for (int c = 0; c < kColumns; ++c) {
            const int value = (r * 104729 + c * 1299709) % 100000;
            row += "<td width=\"80\" align=right>" + std::to_string(value / 100) + "." +
                   std::to_string(10 + value % 90) + "</td>";
        }
        row += "</tr>\r\n";
        out << row;
        written += static_cast<std::int64_t>(row.size());
    }
    out << "</table>\r\n" << kFootMark << "\r\n</body>\r\n</html>\r\n";
    return out ? written + 10 + 31 + 31 : -1;
}

// Exports the report; false on failure, with the message on standard error. available < 0 lets
// the export use what it needs.
bool convert(const std::string& report, const std::string& output, paginor::ExportFileFormat kind,
             std::int64_t available) {
    paginor::CReportCore core;
    try {
        core.Init(report, nullptr, false, nullptr, nullptr, nullptr);
        paginor::ExcelOutputOptions options;
        options.firstPage = 1;
        options.lastPage = core.GetPageCount();
        options.fileFormat = kind;
        options.outputPath = output;
        options.threads = 1;
        options.availableMemory = [available] { return available; };
        if (kind == paginor::ExportFileFormat::AutoSelect) {
            return true;  // loading only: the runs' common ground
        }
        paginor::OutputToExcelFile(core, options);
    } catch (const paginor::ReportError&) {
        std::fprintf(stderr, "%s\n", core.GetErrorText().c_str());
        return false;
    } catch (const paginor::ConversionError& error) {
        std::fprintf(stderr, "%s\n", error.text().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {16, 64};
    std::vector<int> cssSizes = {16};
    std::string folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mib") {
            sizes = numberList(argv[i + 1]);
        } else if (option == "--css-mib") {
            cssSizes = numberList(argv[i + 1]);
        } else if (option == "--folder") {
            folder = argv[i + 1];
        }
    }
    const bool ownFolder = folder.empty();
    if (ownFolder) {
        char name[] = "/tmp/paginor-page-memory-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = name;
    }
    struct Kind {
        paginor::ExportFileFormat format;
        const char* name;
        const char* file;
    };
    const Kind kinds[] = {
        {paginor::ExportFileFormat::Delimited, "delimited text", "page.txt"},
        {paginor::ExportFileFormat::SpreadsheetMl, "SpreadsheetML", "page.xml"},
        {paginor::ExportFileFormat::NativeExcel, "xlsx", "page.xlsx"},
        {paginor::ExportFileFormat::ExcelCompatible, "web archive", "page.mht"},
    };
    bool missed = false;
    std::printf(
        "| page | kind | time | peak | growth | growth / page | refused, growth |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const bool css : {false, true}) {
        for (const int mib : css ? cssSizes : sizes) {
            const std::string report = folder + "/page-" + std::to_string(mib) + ".htm";
            const bool written = css ? writeOneCssPageReport(report, std::int64_t{mib} << 20)
                                     : writeOnePageReport(report, std::int64_t{mib} << 20) > 0;
            std::int64_t page = -1;
            if (written) {
                paginor::CReportCore core;
                try {
                    core.Init(report, nullptr, false, nullptr, nullptr, nullptr);
                    page = core.GetPageCount() == 1 ? core.pageTable()[0].length : -1;
                } catch (const paginor::ReportError&) {
                    std::fprintf(stderr, "%s\n", core.GetErrorText().c_str());
                }
            }
            if (page < 0) {
                std::fprintf(stderr, "cannot write a one-page report in %s\n", report.c_str());
                return 1;
            }
            const std::string label = std::to_string(mib) + " MiB " + (css ? "HTMLCSS" : "HTML");
            const Run loaded = inChild(
                [&] { return convert(report, "", paginor::ExportFileFormat::AutoSelect, -1); });
            const std::int64_t bound = page * paginor::kMemoryPerPageByte;
            for (const Kind& kind : kinds) {
                const std::string output = folder + "/" + kind.file;
                const Run run = inChild([&] { return convert(report, output, kind.format, -1); });
                const Run refused =
                    inChild([&] { return !convert(report, output, kind.format, bound / 2); });
                const double growth = run.peakMiB - loaded.peakMiB;
                const double ratio = growth * 1048576 / static_cast<double>(page);
                const double refusedGrowth = refused.peakMiB - loaded.peakMiB;
                std::printf("| %s | %s | %.2f s | %.1f MiB | %.1f MiB | %.2f | %s, %.1f MiB |\n",
                            label.c_str(), kind.name, run.seconds, run.peakMiB, growth, ratio,
                            refused.ok ? "yes" : "NO", refusedGrowth);
                if (!run.ok || ratio > static_cast<double>(paginor::kMemoryPerPageByte)) {
                    std::printf("missed: %s takes %.2f times the page (bound %lld)%s\n", kind.name,
                                ratio, static_cast<long long>(paginor::kMemoryPerPageByte),
                                run.ok ? "" : ", and the export failed");
                    missed = true;
                }
                if (!refused.ok || refusedGrowth > kMaxRefusalGrowthMiB) {
                    std::printf("missed: %s with half the memory it needs grew by %.1f MiB%s\n",
                                kind.name, refusedGrowth, refused.ok ? "" : " and was not refused");
                    missed = true;
                }
                fs::remove(output);
            }
            fs::remove(report);
        }
    }
    if (ownFolder) {
        fs::remove_all(folder);
    }
    return missed ? 1 : 0;
}
