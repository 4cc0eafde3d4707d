#pragma once

// The classes of the workbook application, shared by the files that make it up: the sheets
// (workbook.cpp) and the packager that saves them (workbook_package.cpp).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/write/excel_automation.h"
#include "convert/write/spill_file.h"
#include "convert/write/xlsx/drawing_part.h"
#include "convert/write/xlsx/entry.h"
#include "convert/write/xlsx/model.h"
#include "convert/write/xlsx/pack.h"
#include "convert/write/xlsx/row_map.h"
#include "convert/write/xlsx/sheet_part.h"
#include "convert/write/xlsx/zip_package.h"

namespace paginor::xlsx {

class XlsxApplication;

// Ends a save whose copy is no longer to be kept.
struct SaveDropped {};

class XlsxSheet : public ExcelWorksheet, public RangeHost {
public:
    explicit XlsxSheet(XlsxApplication& application) : m_application(application) {}

    std::unique_ptr<ExcelRange> Range(std::string_view cell1, std::string_view cell2) override {
        return MakeRange(*this, cell1, cell2);
    }
    void CellsItem(std::int32_t row, std::int32_t column, std::string_view text) override {
        if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) {
            throw AutomationError("cell out of the sheet");
        }
        work().rows.enter(row - 1, column - 1, text);
    }
    void Protect(std::string_view password) override { m_password = std::string(password); }
    void Activate() override { m_active = true; }
    void HPageBreaksAdd(std::string_view before) override {
        std::int32_t row = 0;
        std::int32_t column = 0;
        if (!parseCell(before, row, column)) {
            throw AutomationError("not a cell reference");
        }
        // The rows of a finished sheet are written: it takes no break either.
        work();
        m_breaks.push_back(row);
    }
    void HyperlinksAdd(std::string_view anchor, std::string_view address,
                       std::string_view text) override {
        std::int32_t row = 0;
        std::int32_t column = 0;
        if (!parseCell(anchor, row, column)) {
            throw AutomationError("not a cell reference");
        }
        work().rows.addLink({row, column, std::string(address), std::string(text)});
    }
    void SetDisplayRightToLeft(bool on) override { m_rightToLeft = on; }
    void PicturesInsert(std::string_view path, double height, double width) override {
        double w = 0;
        double h = 0;
        std::string head;
        if (!readPictureHead(std::string(path), head) || !imageSize(head, w, h)) {
            throw AutomationError("not a picture: " + std::string(path));
        }
        work().rows.addPicture(std::string(path), height, width);
    }
    bool WritesSettledRows() const override { return true; }
    void RowsSettled(std::int32_t row, const std::vector<ExcelRowBlock>& deleted) override;
    void PlaceMadeRows(const std::shared_ptr<ExcelWorksheet>& made, std::int32_t first,
                       std::int32_t count, std::int32_t at, const ExcelFontFill& fill) override;

    SheetRows& rows() override { return work().rows; }
    void autoFitColumn(std::int32_t column) override;
    void deleteRows(std::int32_t first, std::int32_t count) override;
    double columnWidth(std::int32_t column) const override {
        const auto it = m_widths.find(column);
        return it == m_widths.end() ? kDefaultColumnWidth : it->second;
    }
    void setColumnWidth(std::int32_t, std::int32_t column, double width) override {
        m_widths[column] = width;
    }

    // Settles what is left with the deletions recorded, packs every piece and keeps only what
    // the package needs of the sheet, so that memory does not grow with the sheets finished;
    // the sheet takes no more rows after.
    void finish();
    SheetSettings settings(bool selected) const;
    bool active() const { return m_active; }
    const std::vector<SheetPicture>& pictures() const { return m_pictures; }
    const std::map<std::int32_t, double>& heights() const { return m_heights; }
    std::uint64_t compressedSize() const { return m_compressedSize; }
    std::uint64_t length() const { return m_length; }
    std::uint32_t crc() const { return m_crc; }
    const SpilledPieces& pieces() const { return m_pieces; }
    std::int64_t linksLeftOut() const { return m_linksLeftOut; }

private:
    struct Placed {
        std::shared_ptr<XlsxBatchSheet> made;
        std::int32_t first;  // 0-based rows of the batch sheet
        std::int32_t count;
        std::int32_t at;  // 0-based, before deletions
        ExcelFontFill fill;
    };

    void settleTo(std::int32_t limit, const RowMap& map);
    void settlePlaced(const Placed& placed, const RowMap& map);
    void settleOwnRows(std::int32_t limit, const RowMap& map);
    void place(const Rect& rect, std::int32_t offset, const RowMap& map);
    void placePicture(const Picture& picture, std::int32_t final, const SheetRows& rows);
    std::optional<std::string> acceptLink(const std::string& address);
    // The look of a link's cell, which stands for the cell's own.
    std::string linkStyle();
    // The workbook's number of a style of the batch sheet being placed (past its styles, those
    // of the fill's columns), numbered at its first use.
    std::uint32_t numberMade(std::uint32_t id);
    void submitPending();
    void submit(std::shared_ptr<PackJob> job);
    void drain(bool all);

    // What the sheet works with until it is finished.
    struct Work {
        StyleTable ownStyles;
        SheetRows rows{ownStyles};              // rows written here that are not settled yet
        std::vector<std::uint32_t> ownNumbers;  // ownStyles' styles as the workbook numbers them
        std::vector<Fit> ownFits;
        std::int32_t settled = 0;  // rows before it are settled
        std::map<std::int32_t, std::int32_t> settledDeletions;
        RowMap settledMap;                             // of settledDeletions
        std::map<std::int32_t, std::int32_t> deleted;  // first original row -> count
        std::int64_t deletedCount = 0;                 // rows of deleted
        std::deque<Placed> placed;                     // not settled yet

        // The batch sheet whose pages are being placed, and the piece they gather in.
        std::shared_ptr<XlsxBatchSheet> made;
        ExcelFontFill madeFill;
        std::vector<std::uint32_t> madeNumbers;
        std::vector<std::size_t> madeLinks;  // its links by row
        std::shared_ptr<PackJob> pending;

        std::deque<std::shared_ptr<PackJob>> jobs;  // in row order
        std::vector<Fit> madeFits;
    };
    // A finished sheet takes no more rows.
    Work& work() {
        if (!m_work) {
            throw AutomationError("the sheet is finished: a sheet was added after it");
        }
        return *m_work;
    }

    XlsxApplication& m_application;
    std::unique_ptr<Work> m_work = std::make_unique<Work>();
    // What the package needs of the sheet, kept once it is finished.
    SpilledPieces m_pieces;
    std::uint32_t m_crc = 0;
    std::uint64_t m_length = 0;
    std::uint64_t m_compressedSize = 0;
    std::int32_t m_firstRow = INT32_MAX;
    std::int32_t m_lastRow = -1;
    std::int32_t m_firstColumn = INT32_MAX;
    std::int32_t m_lastColumn = -1;

    std::map<std::int32_t, double> m_widths;
    std::map<std::int32_t, double> m_heights;  // of rows with pictures, after deletions
    std::vector<Rect> m_merges;                // after deletions
    std::vector<SheetLink> m_links;
    std::int64_t m_linksLeftOut = 0;  // past the links a sheet holds
    std::vector<SheetPicture> m_pictures;
    std::vector<std::int32_t> m_breaks;  // rows before deletions
    std::optional<std::string> m_password;
    bool m_rightToLeft = false;
    bool m_active = false;
};

struct BatchSheetPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<XlsxBatchSheet>> spare;
};

class XlsxApplication : public ExcelApplication, public ExcelWorkbook {
public:
    ~XlsxApplication() override { discard(); }

    std::string Version() override { return "16.0"; }
    ExcelWorkbook& WorkbooksAdd() override;
    // No dialogue ever asks anything here.
    void SetDisplayAlerts(bool) override {}
    void Quit() override { discard(); }
    std::shared_ptr<ExcelWorksheet> NewBatchSheet() override;
    void SetWorkerThreads(std::int32_t threads) override { m_threads = std::max(threads, 1); }

    std::int32_t WorksheetsCount() override { return static_cast<std::int32_t>(m_sheets.size()); }
    ExcelWorksheet& WorksheetsItem(std::int32_t index) override {
        if (index < 1 || index > WorksheetsCount()) {
            throw AutomationError("no sheet " + std::to_string(index));
        }
        return *m_sheets[static_cast<std::size_t>(index - 1)];
    }
    void WorksheetsAddAfterLast() override;
    // A workbook file keeps no sharing password of its own.
    void ProtectSharing(std::string_view) override {}
    bool SaveCopyAs(const std::string& path, const std::function<bool()>& keep) override;
    void Close() override { discard(); }
    std::int64_t LinksLeftOut() const override { return m_linksLeftOut; }

    StyleTable& styles() { return m_styles; }
    // Packs the piece on a worker, or here when there is none.
    void pack(const std::shared_ptr<PackJob>& job) {
        if (m_pool) {
            m_pool->submit(job);
            return;
        }
        runPack(*job, m_scratch);
        job->done.store(true, std::memory_order_release);
    }
    // Packs the piece on the calling thread.
    void packHere(PackJob& job) {
        runPack(job, m_scratch);
        job.done.store(true, std::memory_order_release);
    }
    void wait(const PackJob& job) {
        if (!job.done.load(std::memory_order_acquire)) {
            m_pool->wait(job);
        }
    }
    std::size_t piecesInFlight() const { return 2 * static_cast<std::size_t>(m_threads); }
    SpillFile& spill() { return *m_spill; }

private:
    // Drops the workbook unsaved.
    void discard() {
        // The workers finish the pieces they hold before the sheets go.
        m_pool.reset();
        m_sheets.clear();
        m_styles.clear();
        m_spill.reset();
        m_keep = nullptr;
        m_open = false;
    }
    void writePackage(ZipWriter& zip);
    void storePicture(ZipWriter& zip, const std::string& path, const std::string& part);
    // Throws SaveDropped once the save being written is no longer to be kept.
    void checkKept() const;

    bool m_open = false;
    std::vector<std::unique_ptr<XlsxSheet>> m_sheets;
    StyleTable m_styles{kMaxCellFormats};
    std::unique_ptr<SpillFile> m_spill;
    std::int32_t m_threads = 1;
    std::function<bool()> m_keep;     // while a copy is saved
    std::int64_t m_linksLeftOut = 0;  // by the last copy saved
    std::unique_ptr<PackPool> m_pool;
    PackScratch m_scratch;
    std::shared_ptr<BatchSheetPool> m_batchSheets = std::make_shared<BatchSheetPool>();
};

}  // namespace paginor::xlsx
