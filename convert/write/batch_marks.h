#pragma once

// A batch made ahead of its turn cannot know the numbers that depend on the batches before it
// (sheet rows, style identifiers). Its text leaves them out and lists beside it where each one
// goes, so that no byte of a report's text can ever be taken for one of them.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace paginor {

inline constexpr char kRowMark = 'R';
inline constexpr char kStyleMark = 'S';

struct MarkedText {
    struct Mark {
        std::size_t at;  // the text's length when the number was asked for
        std::int32_t number;
        char kind;
    };

    std::string text;
    std::vector<Mark> marks;  // in text order

    // Asks for the number resolve(kind, number) gives, at the end of the text so far.
    void appendMark(char kind, std::int32_t number) {
        marks.push_back(Mark{text.size(), number, kind});
    }
};

// Room for the text with its numbers resolved: a row number or style identifier takes at most
// eleven characters.
inline std::size_t resolvedRoom(const MarkedText& marked) {
    return marked.text.size() + 11 * marked.marks.size();
}

// Appends the text to out with the numbers its marks ask for in their places.
template <typename Resolve>
void resolveMarks(std::string& out, const MarkedText& marked, const Resolve& resolve) {
    std::size_t at = 0;
    for (const MarkedText::Mark& mark : marked.marks) {
        out.append(marked.text, at, mark.at - at);
        char digits[24];
        const std::int64_t resolved = resolve(mark.kind, mark.number);
        out.append(digits, std::to_chars(digits, digits + sizeof digits, resolved).ptr);
        at = mark.at;
    }
    out.append(marked.text, at);
}

// Made batches handed back once placed, for later batches to be made into: their page texts keep
// their room, where fresh megabytes would cost a page fault every 4 KiB. Keeps at most limit
// batches and no page text far larger than the batch's usual one. Safe on several threads.
template <typename Batch, MarkedText Batch::Page::*Text>
class BatchRecycler {
public:
    void setLimit(std::size_t limit) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_limit = limit;
        m_batches.reserve(limit);
    }
    // Called where nothing may throw: a batch that cannot be kept is freed.
    void giveBack(Batch&& batch) noexcept {
        std::size_t usual = 0;
        for (const auto& page : batch.pages) {
            usual += (page.*Text).text.size();
        }
        usual = batch.pages.empty() ? 0 : usual / batch.pages.size();
        for (auto& page : batch.pages) {
            MarkedText& marked = page.*Text;
            if (marked.text.capacity() > kLargerThanUsual * usual + kSmallText) {
                std::string().swap(marked.text);
                std::vector<MarkedText::Mark>().swap(marked.marks);
            }
        }
        try {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_batches.size() < m_limit) {
                m_batches.push_back(std::move(batch));
            }
        } catch (...) {
        }
    }
    // An empty batch when none was handed back.
    Batch take() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_batches.empty()) {
            return {};
        }
        Batch batch = std::move(m_batches.back());
        m_batches.pop_back();
        return batch;
    }

private:
    static constexpr std::size_t kLargerThanUsual = 4;
    static constexpr std::size_t kSmallText = 65536;
    std::mutex m_mutex;
    std::size_t m_limit = 1;
    std::vector<Batch> m_batches;
};

// The page to make next into the batch's pages: the one made there before, emptied, or a new one.
template <typename Page>
Page& reusedPage(std::vector<Page>& pages, std::size_t& used, MarkedText Page::*text) {
    if (used == pages.size()) {
        pages.emplace_back();
    }
    Page& page = pages[used++];
    MarkedText kept = std::move(page.*text);
    kept.text.clear();
    kept.marks.clear();
    page = Page{};
    page.*text = std::move(kept);
    return page;
}

}  // namespace paginor
