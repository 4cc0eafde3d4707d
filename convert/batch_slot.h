#pragma once

// A batch of pages on its way through a conversion, and what one batch passes on to the next.

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "convert/conversion_driver.h"
#include "convert/convert_engine.h"
#include "convert/worker_making.h"

namespace paginor {

// Leaves the bytes it makes as they come: a batch's text buffer is written over at once, and
// clearing megabytes first only costs the thread that gathers the batches.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    explicit UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

using BatchText = std::vector<char, UnclearedAllocator<char>>;

// One batch on its way through a conversion: its pages gathered, converted on an engine of its
// own (by a worker thread when several batches are converted at once), then handed to the
// writer. The records point into the engine and the gathered text until the writer took them.
struct BatchSlot {
    BatchSlot() = default;
    BatchSlot(const BatchSlot&) = delete;
    BatchSlot& operator=(const BatchSlot&) = delete;
    ~BatchSlot() { wait(); }
    void wait() {
        if (worker.joinable()) {
            worker.join();
        }
    }

    CConvertEngine engine;
    bool engineReady = false;
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::int32_t ordinal = 0;  // of the batches converted at once, 0 the first
    FirstRowLayout layout;     // the batch's first page, as the batch was cut
    // The state the batch was gathered and converted from, and what the engine left of it.
    std::uint8_t useFirstPage = 0;
    bool frameEngineAllowed = true;
    std::uint8_t driverFlag = 0;
    BatchText buffer;
    std::int64_t batchLength = 0;
    std::vector<std::int64_t> pageOffsets;
    std::vector<std::int32_t> pageList;
    bool firstPrepended = false;
    bool lastAppended = false;
    // Page 1's text as the driver keeps it, for a worker that gathers a batch holding page 1.
    const std::string* firstPageText = nullptr;
    // Longer than a batch: its memory was counted before the conversion began.
    bool large = false;
    // The worker could not gather the batch by offset: it is gathered and converted again in its
    // turn, where any failure is met as one batch after the other meets it.
    bool regather = false;
    std::vector<tagOutputPageInfo> outputPages;
    tagOutputBatchInfo batchInfo;
    std::string steps;  // the engine's steps when a worker converted the batch
    // What a worker made of the batch for the writer.
    MadeOutput made;
    const void* output = nullptr;
    std::int64_t textLength = 0;
    std::int32_t columns = 0;
    std::int32_t records = 0;
    std::exception_ptr failure;
    bool cancelled = false;
    bool converted = false;  // the worker is done with the batch; under the driver's end lock
    std::thread worker;
};

// What a batch passes on to the next one.
struct CarriedState {
    std::uint8_t useFirstPage = 0;
    bool frameEngineAllowed = true;
};

}  // namespace paginor
