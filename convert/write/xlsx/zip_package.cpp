/*
 * Writes a zip archive to a byte sink in one forward pass. Each entry's local header, with its CRC
 * and sizes already known, comes right before its data, and finish appends the central directory
 * and end records built from the entries collected. DeflatePieces compresses pieces that can be
 * laid end to end as one raw deflate stream, and Crc32 and Crc32Combine let a caller build an
 * entry's CRC from parts. Sizes or offsets that reach 0xFFFFFFFF, or a count that reaches 0xFFFF,
 * switch the records concerned to their zip64 forms.
 */
#include "convert/write/xlsx/zip_package.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace paginor {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndOfDirectory = 0x06054B50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
// Header id of the zip64 extended information extra field.
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kVersion = 20;                       // deflate
constexpr std::uint16_t kVersionZip64 = 45;                  // zip64 records
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the earliest
// A 32-bit field holding this value sends a reader to the zip64 extra field or record for the real
// value.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
// The least output room handed to deflate per call.
constexpr std::size_t kOutStep = 64 * 1024;
// A piece larger than usual does not keep its room.
constexpr std::size_t kKeptRoom = 32 * 1024 * 1024;

// These write the low bytes of value little-endian, as zip stores every field; higher bits are
// dropped.
void le16(std::string& out, std::uint64_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void le32(std::string& out, std::uint64_t value) {
    le16(out, value & 0xFFFF);
    le16(out, (value >> 16) & 0xFFFF);
}
void le64(std::string& out, std::uint64_t value) {
    le32(out, value & 0xFFFFFFFF);
    le32(out, value >> 32);
}

}  // namespace

// Carries crc on over data, so a CRC can run across blocks as storePicture does.
std::uint32_t Crc32(std::string_view data, std::uint32_t crc) {
    // zlib takes at most 4 GiB a call.
    constexpr std::size_t kStep = std::numeric_limits<uInt>::max();
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), kStep);
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n)));
        data.remove_prefix(n);
    }
    return crc;
}

// The CRC of a's bytes followed by b's, found from b's CRC and length alone.
std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::uint64_t bLength) {
    return static_cast<std::uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(bLength)));
}

struct DeflatePieces::Stream {
    z_stream z{};
    // Set only once deflateInit2 has succeeded, so the destructor ends only a started stream.
    bool open = false;
    // What the compressor writes into, kept from piece to piece and never cleared: only the bytes
    // a piece yields are copied out, where a fresh room of the piece's size would be cleared and
    // page-faulted in whole.
    std::unique_ptr<char[]> room;
    std::size_t roomSize = 0;
};

DeflatePieces::DeflatePieces() : m_stream(std::make_unique<Stream>()) {}

DeflatePieces::~DeflatePieces() {
    if (m_stream->open) {
        deflateEnd(&m_stream->z);
    }
}

// Appends data's compressed form to out as one piece of a raw deflate stream. A piece with last
// false ends on a sync flush, byte-aligned and with no final block, so pieces can follow one
// another and a last piece closes the stream.
void DeflatePieces::compress(std::string_view data, std::string& out, bool last) {
    z_stream& z = m_stream->z;
    if (!m_stream->open) {
        // Raw deflate: zip keeps its own CRC and sizes.
        if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("the compressor cannot start: out of memory");
        }
        m_stream->open = true;
    } else {
        // Each piece stands alone: nothing in it may point back into another.
        deflateReset(&z);
    }
    // A reset takes the level's own tuning back.
    deflateTune(&z, kDeflateGoodLength, kDeflateLazyMatch, kDeflateNiceLength, kDeflateChain);
    // zlib moves next_in on as it consumes, so it is set once for the whole piece.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    std::size_t remaining = data.size();
    do {
        // zlib counts its input in 32 bits.
        const auto step = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
        z.avail_in = step;
        remaining -= step;
        // Only the last step flushes: a 3 GiB piece goes in as three 1 GiB steps, the first two
        // with no flush.
        const int mode = remaining > 0 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        // Room for the whole piece at once; a call that fills it is called again.
        do {
            // deflateBound of the step's input is usually enough room for one call, never less
            // than kOutStep.
            const std::size_t room = std::max<std::size_t>(kOutStep, deflateBound(&z, z.avail_in));
            if (m_stream->roomSize < room) {
                // The old room is freed before the larger one is taken, so the two are never held
                // at once.
                m_stream->room.reset();
                m_stream->room = std::make_unique_for_overwrite<char[]>(room);
                m_stream->roomSize = room;
            }
            z.next_out = reinterpret_cast<Bytef*>(m_stream->room.get());
            z.avail_out = static_cast<uInt>(room);
            // A call that fills the room may hold more output and is called again; one that leaves
            // room has taken all the step's input.
            const int status = deflate(&z, mode);
            out.append(m_stream->room.get(), room - z.avail_out);
            if (status == Z_STREAM_ERROR) {
                throw std::runtime_error(std::string("compression failed: ") +
                                         (z.msg != nullptr ? z.msg : "stream error"));
            }
        } while (z.avail_out == 0);
    } while (remaining > 0);
    // A piece that needed more than 32 MiB of room gives it back, so one large piece does not hold
    // that memory for the rest of the save.
    if (m_stream->roomSize > kKeptRoom) {
        m_stream->room.reset();
        m_stream->roomSize = 0;
    }
}

ZipWriter::ZipWriter(Sink sink) : m_sink(std::move(sink)) {}

// Every byte goes through here, so m_offset is the position the next local header will have.
void ZipWriter::put(std::string_view data) {
    m_sink(data);
    m_offset += data.size();
}

// Flags are 0, so no data descriptor follows the data: the CRC and both sizes must be final
// beforehand. When either size reaches 0xFFFFFFFF, both 32-bit fields hold that marker and a
// 20-byte zip64 extra field carries the sizes, uncompressed first.
void ZipWriter::header(const Entry& entry) {
    const bool zip64 = entry.compressed >= kMax32 || entry.size >= kMax32;
    std::string out;
    le32(out, kLocalHeader);
    le16(out, zip64 ? kVersionZip64 : kVersion);
    le16(out, 0);
    le16(out, entry.method);
    // Modification time 0, midnight, with the fixed date next.
    le16(out, 0);
    le16(out, kDosDate);
    le32(out, entry.crc);
    le32(out, zip64 ? kMax32 : entry.compressed);
    le32(out, zip64 ? kMax32 : entry.size);
    le16(out, entry.name.size());
    le16(out, zip64 ? 20 : 0);
    out += entry.name;
    if (zip64) {
        le16(out, kZip64Extra);
        le16(out, 16);
        le64(out, entry.size);
        le64(out, entry.compressed);
    }
    put(out);
}

// The whole of data is compressed at once into the reused m_buffer as one finished stream, before
// its header is written.
void ZipWriter::add(std::string_view name, std::string_view data) {
    m_buffer.clear();
    m_deflate.compress(data, m_buffer, true);
    Entry entry{std::string(name), m_offset, m_buffer.size(), data.size(), Crc32(data), kDeflated};
    header(entry);
    put(m_buffer);
    m_entries.push_back(std::move(entry));
}

void ZipWriter::store(std::string_view name, std::string_view data) {
    Entry entry{std::string(name), m_offset, data.size(), data.size(), Crc32(data), kStored};
    header(entry);
    put(data);
    m_entries.push_back(std::move(entry));
}

// The sizes and CRC describe bytes the callback writes through the sink afterwards.
void ZipWriter::addDeflated(std::string_view name, std::uint64_t compressed, std::uint64_t size,
                            std::uint32_t crc, const std::function<void(const Sink&)>& write) {
    addWritten({std::string(name), m_offset, compressed, size, crc, kDeflated}, write);
}

void ZipWriter::storeWritten(std::string_view name, std::uint64_t size, std::uint32_t crc,
                             const std::function<void(const Sink&)>& write) {
    addWritten({std::string(name), m_offset, size, size, crc, kStored}, write);
}

void ZipWriter::addWritten(Entry entry, const std::function<void(const Sink&)>& write) {
    header(entry);
    std::uint64_t written = 0;
    write([this, &written](std::string_view piece) {
        put(piece);
        written += piece.size();
    });
    // The header promised this many bytes: any other count breaks every entry after it.
    if (written != entry.compressed) {
        // By now those bytes have already gone to the sink.
        throw std::runtime_error(entry.name + ": " + std::to_string(written) + " of " +
                                 std::to_string(entry.compressed) + " bytes came");
    }
    m_entries.push_back(std::move(entry));
}

// Writes one central directory record per entry, in the order the entries were added, then the end
// records.
void ZipWriter::finish() {
    const std::uint64_t start = m_offset;
    std::string out;
    for (const Entry& entry : m_entries) {
        // Sizes and offset are judged apart, and each goes into the extra field only when it needs
        // to.
        const bool sizes = entry.compressed >= kMax32 || entry.size >= kMax32;
        const bool offset = entry.offset >= kMax32;
        out.clear();
        le32(out, kCentralHeader);
        le16(out, (3 << 8) | ((sizes || offset) ? kVersionZip64 : kVersion));  // made on Unix
        le16(out, (sizes || offset) ? kVersionZip64 : kVersion);
        le16(out, 0);
        le16(out, entry.method);
        le16(out, 0);
        le16(out, kDosDate);
        le32(out, entry.crc);
        le32(out, sizes ? kMax32 : entry.compressed);
        le32(out, sizes ? kMax32 : entry.size);
        le16(out, entry.name.size());
        // 16 for the two sizes, 8 for the offset, 4 for the field's own id and length: a 5 GiB
        // entry at offset 0 gets 20, a small entry past 4 GiB gets 12, and the rest get 0.
        le16(out, (sizes ? 16 : 0) + (offset ? 8 : 0) + ((sizes || offset) ? 4 : 0));
        // Comment length, disk number and internal attributes, all 0.
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le32(out, 0100644u << 16);  // a plain file, rw-r--r--
        le32(out, offset ? kMax32 : entry.offset);
        out += entry.name;
        if (sizes || offset) {
            le16(out, kZip64Extra);
            le16(out, (sizes ? 16 : 0) + (offset ? 8 : 0));
            if (sizes) {
                le64(out, entry.size);
                le64(out, entry.compressed);
            }
            if (offset) {
                le64(out, entry.offset);
            }
        }
        put(out);
    }
    const std::uint64_t size = m_offset - start;
    const std::uint64_t count = m_entries.size();
    out.clear();
    // The zip64 end record and its locator come first when the count, the directory's size or its
    // start does not fit the classic record.
    if (count >= kMax16 || size >= kMax32 || start >= kMax32) {
        const std::uint64_t record = m_offset;
        le32(out, kZip64EndOfDirectory);
        // Counts the record's bytes after this field: 44 when there is no extensible data.
        le64(out, 44);
        le16(out, (3 << 8) | kVersionZip64);
        le16(out, kVersionZip64);
        le32(out, 0);
        le32(out, 0);
        le64(out, count);
        le64(out, count);
        le64(out, size);
        le64(out, start);
        // The locator points at the zip64 record by its offset, on disk 0 of one disk.
        le32(out, kZip64Locator);
        le32(out, 0);
        le64(out, record);
        le32(out, 1);
    }
    le32(out, kEndOfDirectory);
    le16(out, 0);
    le16(out, 0);
    // Values too large are clamped to the all-ones marker, which sends a reader to the zip64
    // record above.
    le16(out, std::min<std::uint64_t>(count, kMax16));
    le16(out, std::min<std::uint64_t>(count, kMax16));
    le32(out, std::min<std::uint64_t>(size, kMax32));
    le32(out, std::min<std::uint64_t>(start, kMax32));
    le16(out, 0);
    put(out);
}

}  // namespace paginor
