// Conversion speed and memory against LibreOffice.
//
//   paginor-convert-bench [--pages 200,2000] [--thread-pages 2000,20000] [--folder DIR]
//   paginor-convert-bench --write-report html|css|ruled|irregular PAGES PATH
//   paginor-convert-bench --convert REPORT OUTPUT txt|xml|xlsx|mht THREADS
//
// For every page count it writes an HTML report (50 rows of 10 columns per page, a repeated page
// header and footer) and the same pages as HTMLCSS (every text a positioned span), and measures,
// each in a process of its own: Paginor converting the whole range to an xlsx workbook, to
// SpreadsheetML, to a web archive and to delimited text, and LibreOffice headless importing the
// HTML file into Calc and writing a workbook. It also converts small HTMLCSS pages of irregular
// layout (scattered texts) to SpreadsheetML and delimited text, and HTMLCSS pages whose table is
// ruled (a bordered box per cell) to SpreadsheetML. It prints wall time, pages per second, peak
// memory and the ratio to LibreOffice, then checks the targets; the exit status is 1 when one is
// missed. The rows above convert on one thread; for the thread page counts it then converts the
// HTML and HTMLCSS reports to every output kind on one thread and on every core (at most 8),
// with the share of the cores' time that the host of a virtual machine took meanwhile, and runs
// as many one-thread conversions side by side, to show what the machine takes from all cores.
// --write-report and --convert do one step alone, for timing a conversion from outside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_reports.h"
#include "bench/child_run.h"
#include "convert/conversion_driver.h"
#include "core/report_core.h"

extern char** environ;

namespace {

using namespace paginor::bench;

// A small HTMLCSS page of irregular layout: a dozen texts at scattered lefts, as forms and
// letters put them, so that a batch holds many candidate columns with few texts each.
std::string irregularPageText(int page) {
    constexpr int kPitch = 260;
    constexpr int kTexts = 12;
    const int top = (page - 1) * kPitch;
    std::string text = "<div style=\"position:absolute; top:" + std::to_string(top) +
                       "pt; left:0pt\"><!--9876543210_PageMark_Head--></div>\r\n";
    unsigned seed = 2654435761u * static_cast<unsigned>(page);
    for (int i = 0; i < kTexts; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int left = 20 + static_cast<int>((seed >> 8) % 480);
        const bool amount = (seed >> 20) % 3 == 0;
        const std::string shown =
            amount ? std::to_string((seed >> 4) % 100000) + "." +
                         std::to_string(10 + (seed >> 12) % 90)
                   : "Entry " + std::to_string(page) + "-" + std::to_string(i + 1);
        text += cssSpan(i == 0 ? "c1" : "c2", top + 20 + 17 * i, left, 90, shown, amount);
    }
    text += "<div style=\"position:absolute; top:" + std::to_string(top + kPitch - 10) +
            "pt; left:0pt\"><!--9876543210_PageMark_Foot--></div>\r\n";
    return text;
}

bool writeIrregularReport(const std::string& path, int pages) {
    std::ofstream out(path, std::ios::binary);
    out << kCssReportHead;
    for (int page = 1; page <= pages; ++page) {
        out << irregularPageText(page);
    }
    out << "</body>\r\n</html>\r\n";
    return static_cast<bool>(out);
}

// pages 0: every page of the report.
bool convert(const std::string& report, const std::string& output, paginor::ExportFileFormat kind,
             int pages, int threads = 1) {
    paginor::CReportCore core;
    try {
        core.Init(report, nullptr, false, nullptr, nullptr, nullptr);
        paginor::ExcelOutputOptions options;
        options.firstPage = 1;
        options.lastPage = pages > 0 ? pages : static_cast<int>(core.pageTable().size());
        options.fileFormat = kind;
        options.outputPath = output;
        options.headerFooterRemoval = true;
        options.threads = threads;
        if (kind == paginor::ExportFileFormat::NativeExcel) {
            options.textFormatDetection = true;
            options.font = true;
            options.mergeSpannedCells = true;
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

bool libreOffice(const std::string& folder, const std::string& report) {
    const std::string home = "HOME=" + folder + "/lo-home";
    std::vector<std::string> arguments = {"/usr/bin/soffice",
                                          "--headless",
                                          "--norestore",
                                          "--infilter=HTML (StarCalc)",
                                          "--convert-to",
                                          "xlsx",
                                          "--outdir",
                                          folder + "/lo-out",
                                          report};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp = {const_cast<char*>(home.c_str())};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("HOME=", 0) != 0) {
            envp.push_back(*e);
        }
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void print(const char* what, int pages, const Run& run, double libreOfficeSeconds) {
    std::printf("%-22s %5d pages  %8.2f s  %9.1f pages/s  peak %7.1f MiB", what, pages, run.seconds,
                pages / run.seconds, run.peakMiB);
    if (libreOfficeSeconds > 0) {
        std::printf("  %6.1fx faster than LibreOffice", libreOfficeSeconds / run.seconds);
    }
    std::printf("%s\n", run.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

}  // namespace

// A comma list of page counts; false when a piece is not a positive number. "" gives none.
bool readPageCounts(const char* list, std::vector<int>& counts) {
    counts.clear();
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        const long count = std::strtol(p, &end, 10);
        if (end == p || count <= 0) {
            return false;
        }
        counts.push_back(static_cast<int>(count));
        p = *end == ',' ? end + 1 : end;
    }
    return true;
}

// The xlsx targets of the 2000-page HTML report, against SpreadsheetML and LibreOffice in the
// same run.
bool checkXlsx(const Run& one, const Run& all, const Run& spreadsheetOne, const Run& spreadsheetAll,
               const Run& office) {
    bool met = true;
    auto missed = [&met](const char* target) {
        std::printf("Target missed: xlsx %s\n", target);
        met = false;
    };
    if (spreadsheetAll.ok && all.seconds > 1.5 * spreadsheetAll.seconds) {
        missed("on all cores within 1.5 times SpreadsheetML's time on all cores");
    }
    if (spreadsheetOne.ok && one.seconds > 1.6 * spreadsheetOne.seconds) {
        missed("on one thread within 1.6 times SpreadsheetML's time on one thread");
    }
    if (office.ok && office.seconds < 30 * all.seconds) {
        missed("on all cores at least 30 times faster than LibreOffice");
    }
    if (office.ok && office.seconds < 10 * one.seconds) {
        missed("on one thread at least 10 times faster than LibreOffice");
    }
    std::printf(
        "xlsx on 2000 pages: %.2f times SpreadsheetML's time on all cores, %.2f on one "
        "thread; %.1f and %.1f times faster than LibreOffice\n",
        all.seconds / spreadsheetAll.seconds, one.seconds / spreadsheetOne.seconds,
        office.ok ? office.seconds / all.seconds : 0.0,
        office.ok ? office.seconds / one.seconds : 0.0);
    return met;
}

// Whether two outputs of one conversion hold the same: byte for byte but for the time of
// writing (SpreadsheetML's Created element, an xlsx workbook's core properties).
bool sameOutput(const std::string& a, const std::string& b, const std::string& extension) {
    if (extension == "xlsx") {
        const std::string command = "bash -c 'cmp -s <(unzip -p \"" + a +
                                    "\" -x docProps/core.xml) <(unzip -p \"" + b +
                                    "\" -x docProps/core.xml)'";
        return std::system(command.c_str()) == 0;
    }
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t start = text.find("<Created>");
        const std::size_t end = text.find("</Created>");
        if (start != std::string::npos && end != std::string::npos && end > start) {
            text.erase(start, end - start);
        }
        return text;
    };
    const std::string first = read(a);
    return !first.empty() && first == read(b);
}

// As many one-thread conversions of the report at once as there are threads, each into a file of
// its own, against one alone: what the machine itself takes from work on all its cores (shared
// caches, the host's steal, fresh memory), which no sharing between threads adds to. The medians
// of three rounds, each one alone and then all side by side, as the machine's speed drifts.
void sideBySide(const std::string& report, const std::string& folder, int pages, int cores) {
    const auto output = [&](int i) { return folder + "/side-" + std::to_string(i) + ".txt"; };
    const auto convertOne = [&](int i) {
        return convert(report, output(i), paginor::ExportFileFormat::Delimited, pages, 1);
    };
    std::vector<double> cpu;
    std::vector<double> wall;
    bool ok = true;
    for (int round = 0; round < 3 && ok; ++round) {
        const Run alone = inChild([&] { return convertOne(0); });
        const Run side = inChildrenAtOnce(cores, convertOne);
        ok = alone.ok && side.ok && alone.seconds > 0 && alone.cpuSeconds > 0;
        cpu.push_back(side.cpuSeconds / alone.cpuSeconds);
        wall.push_back(side.seconds / alone.seconds);
    }
    for (int i = 0; i < cores; ++i) {
        std::remove(output(i).c_str());
    }
    if (!ok) {
        std::printf("%-22s %5d pages  %d one-thread conversions side by side failed\n",
                    "HTML delimited", pages, cores);
        return;
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::printf(
        "%-22s %5d pages  %d one-thread conversions side by side: each took %.2f times the CPU "
        "time and %.2f times the time of one alone\n",
        "HTML delimited", pages, cores, cpu[1], wall[1]);
}

// Every output kind on one thread and on every core. Targets on the HTML report: all cores at
// least 5 times faster than one thread on the most pages and 4 times on 2000, in every kind; on
// both reports the CPU time on all cores within 1.15 times one thread's and the same output at
// every thread count; HTMLCSS on one thread within 3 times HTML's time for the same pages. The
// peak memory of xlsx on all cores on the most pages within 1.5 times its 2000 pages'. On 2000
// pages of the HTML report: SpreadsheetML on all cores at least 30 times faster than
// LibreOffice; xlsx on all cores within 1.5 times SpreadsheetML's time on all cores and at least
// 30 times faster than LibreOffice, on one thread within 1.6 times SpreadsheetML's on one thread
// and at least 10 times faster than LibreOffice.
bool benchThreads(const std::string& folder, const std::vector<int>& pageCounts) {
    struct Kind {
        const char* name;
        paginor::ExportFileFormat format;
        const char* extension;
    };
    const Kind kinds[] = {{"delimited", paginor::ExportFileFormat::Delimited, "txt"},
                          {"SpreadsheetML", paginor::ExportFileFormat::SpreadsheetMl, "xml"},
                          {"xlsx", paginor::ExportFileFormat::NativeExcel, "xlsx"},
                          {"web archive", paginor::ExportFileFormat::ExcelCompatible, "mht"}};
    const int cores = paginor::ConversionThreads(0, nullptr, std::thread::hardware_concurrency());
    bool met = true;
    std::vector<std::pair<int, double>> xlsxPeaks;  // pages, peak on all cores (HTML)
    for (const int pages : pageCounts) {
        const std::string html = folder + "/threads-" + std::to_string(pages) + ".htm";
        const std::string css = folder + "/threads-css-" + std::to_string(pages) + ".htm";
        if (!writeHtmlReport(html, pages) || !writeCssReport(css, pages, false)) {
            std::fprintf(stderr, "cannot write the reports into %s\n", folder.c_str());
            return false;
        }
        Run office;
        if (pages == 2000) {
            office = inChild([&] { return libreOffice(folder, html); });
            print("LibreOffice (xlsx)", pages, office, 0);
            met = met && office.ok;
        }
        Run spreadsheetOne;
        Run spreadsheetAll;
        std::vector<Run> htmlOne;  // on one thread, by kind
        for (const auto& [report, label] : {std::pair{html, "HTML"}, std::pair{css, "HTMLCSS"}}) {
            const bool isHtml = std::string(label) == "HTML";
            for (std::size_t k = 0; k < std::size(kinds); ++k) {
                const Kind& kind = kinds[k];
                const std::string output = folder + "/threads-out." + kind.extension;
                const std::string outputAll = folder + "/threads-out-all." + kind.extension;
                std::remove(output.c_str());
                std::remove(outputAll.c_str());
                const Run one =
                    inChild([&] { return convert(report, output, kind.format, pages, 1); });
                const Run all =
                    inChild([&] { return convert(report, outputAll, kind.format, pages, cores); });
                const bool same = sameOutput(output, outputAll, kind.extension);
                std::remove(output.c_str());
                std::remove(outputAll.c_str());
                const std::string name = std::string(label) + " " + kind.name;
                print((name + ", 1 thread").c_str(), pages, one, 0);
                print((name + ", " + std::to_string(cores) + " threads").c_str(), pages, all,
                      office.ok && isHtml ? office.seconds : 0);
                const double speedUp = one.seconds / all.seconds;
                const double cpu = all.cpuSeconds / one.cpuSeconds;
                std::printf(
                    "%-22s %5d pages  %.2f times faster on %d threads; CPU %.2f s and %.2f s, "
                    "%.2f times; outputs %s; the host took %.0f %% of the cores' time\n",
                    name.c_str(), pages, speedUp, cores, one.cpuSeconds, all.cpuSeconds, cpu,
                    same ? "the same" : "DIFFER",
                    100 * all.stolenSeconds / (all.seconds * std::thread::hardware_concurrency()));
                met = met && one.ok && all.ok;
                const double target = pages == pageCounts.back() && pages > 2000 ? 5 : 4;
                if (isHtml && speedUp < target) {
                    std::printf("Target missed: %s at least %.0f times faster on all cores\n",
                                name.c_str(), target);
                    met = false;
                }
                if (cpu > 1.15) {
                    std::printf(
                        "Target missed: %s CPU time on all cores within 1.15 times one "
                        "thread's\n",
                        name.c_str());
                    met = false;
                }
                if (!same) {
                    std::printf("Target missed: %s the same output on 1 and %d threads\n",
                                name.c_str(), cores);
                    met = false;
                }
                if (isHtml && kind.format == paginor::ExportFileFormat::Delimited &&
                    pages == pageCounts.front()) {
                    sideBySide(report, folder, pages, cores);
                }
                if (isHtml) {
                    htmlOne.push_back(one);
                } else {
                    const double perPage = one.seconds / htmlOne[k].seconds;
                    std::printf(
                        "%-22s %5d pages  %.2f times HTML's time on one thread, %.2f times its "
                        "CPU time\n",
                        name.c_str(), pages, perPage, one.cpuSeconds / htmlOne[k].cpuSeconds);
                    if (perPage > 3) {
                        std::printf("Target missed: %s on one thread within 3 times HTML's time\n",
                                    name.c_str());
                        met = false;
                    }
                }
                if (pages == 2000 && office.ok && isHtml &&
                    kind.format == paginor::ExportFileFormat::SpreadsheetMl &&
                    office.seconds < 30 * all.seconds) {
                    std::printf(
                        "Target missed: SpreadsheetML on all cores at least 30 times faster "
                        "than LibreOffice\n");
                    met = false;
                }
                if (isHtml && kind.format == paginor::ExportFileFormat::SpreadsheetMl) {
                    spreadsheetOne = one;
                    spreadsheetAll = all;
                }
                if (isHtml && kind.format == paginor::ExportFileFormat::NativeExcel) {
                    xlsxPeaks.push_back({pages, all.peakMiB});
                    if (pages == 2000) {
                        met = checkXlsx(one, all, spreadsheetOne, spreadsheetAll, office) && met;
                    }
                }
            }
        }
        std::remove(html.c_str());
        std::remove(css.c_str());
    }
    // The batches in flight hold the memory, not the report.
    const auto fewest = std::find_if(xlsxPeaks.begin(), xlsxPeaks.end(),
                                     [](const auto& peak) { return peak.first == 2000; });
    if (fewest != xlsxPeaks.end() && xlsxPeaks.back().first > 2000 &&
        xlsxPeaks.back().second > 1.5 * fewest->second) {
        std::printf(
            "Target missed: peak memory of xlsx on all cores on %d pages within 1.5 times its "
            "2000 pages'\n",
            xlsxPeaks.back().first);
        met = false;
    }
    return met;
}

// One step alone: writing a report, or converting every page of one.
int runStep(int argc, char** argv) {
    const std::string step = argv[1];
    if (step == "--write-report" && argc == 5) {
        const int pages = std::atoi(argv[3]);
        const std::string kind = argv[2];
        const bool written =
            pages > 0 && (kind == "html"        ? writeHtmlReport(argv[4], pages)
                          : kind == "css"       ? writeCssReport(argv[4], pages, false)
                          : kind == "ruled"     ? writeCssReport(argv[4], pages, true)
                          : kind == "irregular" ? writeIrregularReport(argv[4], pages)
                                                : false);
        return written ? 0 : 2;
    }
    if (step == "--convert" && argc == 6) {
        const std::string kind = argv[4];
        const auto format = kind == "txt"    ? paginor::ExportFileFormat::Delimited
                            : kind == "xml"  ? paginor::ExportFileFormat::SpreadsheetMl
                            : kind == "xlsx" ? paginor::ExportFileFormat::NativeExcel
                                             : paginor::ExportFileFormat::ExcelCompatible;
        return convert(argv[2], argv[3], format, 0, std::atoi(argv[5])) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: paginor-convert-bench --write-report html|css|ruled|irregular PAGES PATH, "
                 "or --convert "
                 "REPORT OUTPUT txt|xml|xlsx|mht THREADS\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc > 1 &&
        (std::string(argv[1]) == "--write-report" || std::string(argv[1]) == "--convert")) {
        return runStep(argc, argv);
    }
    std::vector<int> pageCounts = {200, 2000};
    std::vector<int> threadPageCounts = {2000, 20000};
    std::string folder = "/tmp/paginor-convert-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pages" && i + 1 < argc) {
            if (!readPageCounts(argv[++i], pageCounts)) {
                std::fprintf(stderr, "--pages takes page counts such as 200,2000\n");
                return 2;
            }
        } else if (argument == "--thread-pages" && i + 1 < argc) {
            if (!readPageCounts(argv[++i], threadPageCounts)) {
                std::fprintf(stderr, "--thread-pages takes page counts such as 2000,20000\n");
                return 2;
            }
        } else if (argument == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: paginor-convert-bench [--pages 200,2000] [--thread-pages "
                         "2000,20000] [--folder DIR]\n");
            return 2;
        }
    }
    if (std::system(("mkdir -p '" + folder + "/lo-home' '" + folder + "/lo-out'").c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", folder.c_str());
        return 2;
    }
    bool met = true;
    std::vector<double> peaks;
    std::vector<double> cssPeaks;
    std::vector<double> archivePeaks;
    std::vector<double> ruledPeaks;
    std::vector<double> xlsxPeaks;
    std::vector<double> cssXlsxPeaks;
    std::vector<std::pair<int, double>> irregular;  // pages, the slower format's seconds
    for (int pages : pageCounts) {
        const std::string report = folder + "/report-" + std::to_string(pages) + ".htm";
        const std::string cssReport = folder + "/report-css-" + std::to_string(pages) + ".htm";
        const std::string ruledReport = folder + "/report-ruled-" + std::to_string(pages) + ".htm";
        const std::string irregularReport =
            folder + "/report-irregular-" + std::to_string(pages) + ".htm";
        if (!writeHtmlReport(report, pages) || !writeCssReport(cssReport, pages, false) ||
            !writeCssReport(ruledReport, pages, true) ||
            !writeIrregularReport(irregularReport, pages)) {
            std::fprintf(stderr, "cannot write the reports into %s\n", folder.c_str());
            return 2;
        }
        const Run office = inChild([&] { return libreOffice(folder, report); });
        const Run xlsx = inChild([&] {
            return convert(report, folder + "/out.xlsx", paginor::ExportFileFormat::NativeExcel,
                           pages);
        });
        const Run xml = inChild([&] {
            return convert(report, folder + "/out.xml", paginor::ExportFileFormat::SpreadsheetMl,
                           pages);
        });
        const Run text = inChild([&] {
            return convert(report, folder + "/out.txt", paginor::ExportFileFormat::Delimited,
                           pages);
        });
        print("LibreOffice (xlsx)", pages, office, 0);
        print("Paginor xlsx", pages, xlsx, office.ok ? office.seconds : 0);
        print("Paginor SpreadsheetML", pages, xml, office.ok ? office.seconds : 0);
        print("Paginor delimited", pages, text, office.ok ? office.seconds : 0);
        met = met && xlsx.ok && xml.ok && text.ok && office.ok;
        if (pages == pageCounts.back() && office.ok && office.seconds / xlsx.seconds < 10) {
            std::printf("Target missed: xlsx at least 10 times faster than LibreOffice\n");
            met = false;
        }
        xlsxPeaks.push_back(xlsx.peakMiB);
        const Run archive = inChild([&] {
            return convert(report, folder + "/out.mht", paginor::ExportFileFormat::ExcelCompatible,
                           pages);
        });
        print("Paginor web archive", pages, archive, office.ok ? office.seconds : 0);
        met = met && archive.ok;
        if (pages == pageCounts.back() && archive.seconds > 1.5 * xml.seconds) {
            std::printf("Target missed: web archive within 1.5 times SpreadsheetML's time\n");
            met = false;
        }
        archivePeaks.push_back(archive.peakMiB);
        if (pages == pageCounts.back() && office.ok && office.seconds / xml.seconds < 10) {
            std::printf("Target missed: SpreadsheetML at least 10 times faster than LibreOffice\n");
            met = false;
        }
        peaks.push_back(std::max(xml.peakMiB, text.peakMiB));

        const Run cssXlsx = inChild([&] {
            return convert(cssReport, folder + "/out-css.xlsx",
                           paginor::ExportFileFormat::NativeExcel, pages);
        });
        const Run cssXml = inChild([&] {
            return convert(cssReport, folder + "/out-css.xml",
                           paginor::ExportFileFormat::SpreadsheetMl, pages);
        });
        const Run cssText = inChild([&] {
            return convert(cssReport, folder + "/out-css.txt", paginor::ExportFileFormat::Delimited,
                           pages);
        });
        print("HTMLCSS xlsx", pages, cssXlsx, office.ok ? office.seconds : 0);
        print("HTMLCSS SpreadsheetML", pages, cssXml, office.ok ? office.seconds : 0);
        print("HTMLCSS delimited", pages, cssText, office.ok ? office.seconds : 0);
        met = met && cssXlsx.ok && cssXml.ok && cssText.ok;
        cssXlsxPeaks.push_back(cssXlsx.peakMiB);
        cssPeaks.push_back(std::max(cssXml.peakMiB, cssText.peakMiB));

        const Run ruledXml = inChild([&] {
            return convert(ruledReport, folder + "/out-ruled.xml",
                           paginor::ExportFileFormat::SpreadsheetMl, pages);
        });
        print("Ruled SpreadsheetML", pages, ruledXml, office.ok ? office.seconds : 0);
        met = met && ruledXml.ok;
        if (pages == pageCounts.back() && ruledXml.seconds > 2 * cssXml.seconds) {
            std::printf("Target missed: ruled pages within twice the HTMLCSS grid road's time\n");
            met = false;
        }
        ruledPeaks.push_back(ruledXml.peakMiB);
        const Run irregularXml = inChild([&] {
            return convert(irregularReport, folder + "/out-irregular.xml",
                           paginor::ExportFileFormat::SpreadsheetMl, pages);
        });
        const Run irregularText = inChild([&] {
            return convert(irregularReport, folder + "/out-irregular.txt",
                           paginor::ExportFileFormat::Delimited, pages);
        });
        print("Irregular SpreadsheetML", pages, irregularXml, 0);
        print("Irregular delimited", pages, irregularText, 0);
        met = met && irregularXml.ok && irregularText.ok;
        irregular.push_back({pages, std::max(irregularXml.seconds, irregularText.seconds)});
    }
    // Choosing the columns of scattered texts stays linear in the batch: ten times the pages
    // within twelve times the time.
    if (irregular.size() >= 2) {
        const auto& [fewest, fewestSeconds] = irregular.front();
        const auto& [most, mostSeconds] = irregular.back();
        if (mostSeconds > 1.2 * (static_cast<double>(most) / fewest) * fewestSeconds) {
            std::printf(
                "Target missed: irregular HTMLCSS pages in time proportional to their count "
                "(within 1.2 times)\n");
            met = false;
        }
    }
    for (const auto* series :
         {&peaks, &cssPeaks, &xlsxPeaks, &cssXlsxPeaks, &archivePeaks, &ruledPeaks}) {
        if (series->size() >= 2 && series->back() > 1.5 * series->front()) {
            std::printf(
                "Target missed: peak memory of the longest report within 1.5 times the "
                "shortest's\n");
            met = false;
        }
    }
    met = benchThreads(folder, threadPageCounts) && met;
    std::printf(met ? "All targets met.\n" : "Some targets were missed.\n");
    return met ? 0 : 1;
}
