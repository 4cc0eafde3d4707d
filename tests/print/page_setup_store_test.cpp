/*
 * Tests PageSetupStore, which keeps paper and printer choices in one block of bytes that is loaded
 * from a file and saved back to it. The tests read the block through bytes() and read saved files
 * with readFile. They decode its little-endian 32-bit words with wordAt: a header of counts,
 * capacities and table offsets, then a record table, a paper table, a printer table and a heap of
 * NUL-terminated names. Each store that saves is first given its path by Load; Save reports
 * failure through its string argument, and loadProblem reports what Load found. Other tests damage
 * files with putWord or put a folder or pipe at the path, to check which files are set aside as
 * .bad and which are left in place.
 */
#include "app/print/page_setup_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace paginor {
namespace {

// Reads the whole file as raw bytes, so the NULs in the heap and in the padding are kept.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the word from the highest byte down, which reads it as little-endian: bytes 120, 0, 0, 0
// give 120, and four 0xFF bytes give -1 after the signed cast.
std::int32_t wordAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return static_cast<std::int32_t>(value);
}

// Writes value as four little-endian bytes in place; the string must already hold offset + 4
// bytes.
void putWord(std::string& bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// True for any kind of file, folders and pipes included, because stat only looks the path up and
// never opens it.
bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

TEST(PageSetupStoreTest, FirstSaveWithoutFileWritesTheNewLayout) {
    TempDir dir;
    const std::string path = dir.path() + "/pagesetup.dat";
    PageSetupStore store;
    // Loading a path where no file exists is not a problem: the store starts empty, and the first
    // Save creates the file.
    store.Load(path);
    EXPECT_EQ(store.loadProblem(), "");
    std::string error;
    ASSERT_TRUE(store.Save(error)) << error;

    const std::string bytes = readFile(path);
    // The size of an empty store: a 120-byte header, 8 records of 40 bytes (120 to 440), 8 papers
    // of 32 bytes (440 to 696), 4 printers of 32 bytes (696 to 824), then name bytes up to 1464.
    ASSERT_EQ(bytes.size(), 1464u);
    // In the order the damage cases below check them: header size, version, then the offset, count
    // and capacity of the record, paper and printer tables, then 824 where names start, current
    // printer, current paper (-1 for none) and orientation.
    const std::int32_t header[] = {120, 1, 120, 0, 8, 440, 0, 8, 696, 0, 4, 824, -1, -1, 0};
    for (std::size_t i = 0; i < std::size(header); ++i)
        EXPECT_EQ(wordAt(bytes, i * 4), header[i]) << "word " << i;
    // Every byte from 60 on is zero: the rest of the header, the empty tables and the unused heap.
    EXPECT_EQ(bytes.find_first_not_of('\0', 60), std::string::npos);
    // A successful Save clears changed().
    EXPECT_FALSE(store.changed());
}

TEST(PageSetupStoreTest, ChoicesComeBackFromTheFile) {
    TempDir dir;
    const std::string path = dir.path() + "/pagesetup.dat";
    {
        PageSetupStore store;
        store.Load(path);
        // Update files a choice under a number key; SetCurrent sets the current paper, printer and
        // orientation.
        store.Update(1056, "A4", "Office", 1);
        store.Update(792, "Letter", "Hall", 0);
        store.SetCurrent("Legal", "Office", 0);
        store.SetCurrentValue(40);
        std::string error;
        ASSERT_TRUE(store.Save(error)) << error;
    }
    PageSetupStore store;
    store.Load(path);
    // A file the store wrote itself loads with no problem and leaves the store unchanged.
    ASSERT_EQ(store.loadProblem(), "");
    EXPECT_FALSE(store.changed());
    std::string paper, printer;
    int orientation = -1;
    ASSERT_TRUE(store.LookupByKey(1056, paper, printer, orientation));
    EXPECT_EQ(paper + "|" + printer + "|" + std::to_string(orientation), "A4|Office|1");
    ASSERT_TRUE(store.LookupByKey(792, paper, printer, orientation));
    EXPECT_EQ(paper + "|" + printer + "|" + std::to_string(orientation), "Letter|Hall|0");
    // A key with no record returns false and clears paper and printer, so no value is left over
    // from the previous lookup.
    EXPECT_FALSE(store.LookupByKey(500, paper, printer, orientation));
    EXPECT_EQ(paper + printer, "");
    // The paper name alone finds the printer that Update paired with A4.
    ASSERT_TRUE(store.LookupByPaper("A4", printer, orientation));
    EXPECT_EQ(printer, "Office");
    ASSERT_TRUE(store.LookupCurrent(paper, printer, orientation));
    EXPECT_EQ(paper + "|" + printer + "|" + std::to_string(orientation), "Legal|Office|0");
    // The value set after SetCurrent comes back from the file.
    EXPECT_EQ(store.GetCurrentValue(), 40);
    // A file read back and saved unchanged keeps its bytes.
    EXPECT_EQ(store.bytes(), readFile(path));
}

TEST(PageSetupStoreTest, SpeedIsDefaultUntilAPrinterIsCurrent) {
    PageSetupStore store;
    // With no current printer the store answers 25 and ignores SetCurrentValue.
    EXPECT_EQ(store.GetCurrentValue(), 25);
    store.SetCurrentValue(30);
    EXPECT_EQ(store.GetCurrentValue(), 25);
    store.SetCurrent("A4", "Office", 0);
    // Once a printer is current, the value starts at 0, and SetCurrentValue then takes effect.
    EXPECT_EQ(store.GetCurrentValue(), 0);
    store.SetCurrentValue(30);
    EXPECT_EQ(store.GetCurrentValue(), 30);
}

TEST(PageSetupStoreTest, NamesDifferingInCaseAreTwoPapers) {
    PageSetupStore store;
    store.SetCurrent("A4", "Office", 0);
    store.SetCurrent("a4", "Office", 0);
    const std::string bytes = store.bytes();
    // Names are compared with case, so A4 and a4 give a paper count of 2 while Office stays one
    // printer.
    EXPECT_EQ(wordAt(bytes, 24), 2);
    EXPECT_EQ(wordAt(bytes, 36), 1);
}

TEST(PageSetupStoreTest, NinthPaperMovesPrintersAndNamesUp) {
    PageSetupStore store;
    for (int i = 0; i < 8; ++i)
        store.SetCurrent("Paper" + std::to_string(i), "Office", 0);
    std::string before = store.bytes();
    // Eight papers fill the paper table's capacity of 8, and the printer table still starts at
    // 696.
    ASSERT_EQ(wordAt(before, 28), 8);
    ASSERT_EQ(wordAt(before, 32), 696);

    store.SetCurrent("Paper8", "Office", 0);
    const std::string after = store.bytes();
    // The ninth paper doubles the capacity to 16, so 8 more 32-byte entries are needed and the
    // printer table moves from 696 to 952.
    EXPECT_EQ(wordAt(after, 24), 9);
    EXPECT_EQ(wordAt(after, 28), 16);
    EXPECT_EQ(wordAt(after, 32), 696 + 256);
    // The printer table and the heap moved up by 256 bytes; the new name went into the free
    // part of the heap.
    const std::string oldNames = before.substr(824, before.find_last_not_of('\0') + 1 - 824);
    EXPECT_EQ(after.substr(824 + 256, oldNames.size()), oldNames);
    // The block grew by just the 256 moved bytes, so the name Paper8 took no extra room.
    EXPECT_EQ(after.size(), before.size() + 256);
    std::string printer;
    int orientation;
    for (int i = 0; i < 9; ++i) {
        // All nine papers, the moved ones and the new one, must still resolve to Office.
        ASSERT_TRUE(store.LookupByPaper("Paper" + std::to_string(i), printer, orientation)) << i;
        EXPECT_EQ(printer, "Office");
    }
}

TEST(PageSetupStoreTest, NameFillingTheBlockExactlyGrowsIt) {
    TempDir dir;
    const std::string path = dir.path() + "/pagesetup.dat";
    PageSetupStore store;
    store.Load(path);
    store.SetCurrent("A4", "Office", 0);
    // A name whose characters end exactly at the block's end still needs a byte for its NUL.
    const std::size_t used = store.bytes().size();
    const std::string name(65536 - used, 'x');
    store.SetCurrent(name, "Office", 1);
    // The NUL needs one byte past 65536, so the size is 65537.
    EXPECT_EQ(store.bytes().size(), 65536u + 1);
    std::string error;
    ASSERT_TRUE(store.Save(error)) << error;

    PageSetupStore again;
    again.Load(path);
    ASSERT_EQ(again.loadProblem(), "");
    std::string paper, printer;
    int orientation;
    ASSERT_TRUE(again.LookupCurrent(paper, printer, orientation));
    EXPECT_EQ(paper, name);
    EXPECT_EQ(printer, "Office");
    // Changing the current choice after the reload must not lose the long paper's pairing.
    again.SetCurrent("Letter", "Hall", 0);
    ASSERT_TRUE(again.LookupByPaper(name, printer, orientation));
    EXPECT_EQ(printer, "Office");
}

// Makes the used part of the store exactly target bytes long with one long paper name.
void fillTo(PageSetupStore& store, std::size_t target, const std::string& printer) {
    // A new paper name of target - used - 1 characters plus its NUL adds target - used bytes; with
    // used 1464 and target 2000 that is 535 characters. The size assertion checks that nothing
    // else grew.
    const std::size_t used = store.bytes().size();
    // Leaves room for at least one character besides the NUL.
    ASSERT_GT(target, used + 1);
    store.SetCurrent(std::string(target - used - 1, 'x'), printer, 0);
    ASSERT_EQ(store.bytes().size(), target);
}

// A full table whose entries, moved up, end exactly at the block's end: the block holds them
// without growing, and the next entry still goes in.
TEST(PageSetupStoreTest, TablesThatGrowToTheBlocksEndExactly) {
    struct Case {
        const char* table;
        std::size_t moved;  // bytes that move up when the table grows
        // Header offset of the table's count word.
        std::size_t countAt;
        std::int32_t count;  // after the addition
    };
    // moved is the room the doubled table needs: 8 more 40-byte records (320), 8 more 32-byte
    // papers (256) or 4 more 32-byte printers (128).
    const Case cases[] = {
        {"records", 320, 12, 9},
        {"papers", 256, 24, 9},
        {"printers", 128, 36, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        PageSetupStore store;
        const std::string table = c.table;
        // Fill the table to its capacity; the long name is the eighth paper.
        if (table == "records") {
            for (int key = 1; key <= 8; ++key)
                store.Update(key, "A4", "Office", 0);
        } else if (table == "papers") {
            for (int i = 0; i < 7; ++i)
                store.SetCurrent("Paper" + std::to_string(i), "Office", 0);
        } else {
            for (int i = 0; i < 4; ++i)
                store.SetCurrent("A4", "Printer" + std::to_string(i), 0);
        }
        // fillTo leaves exactly moved bytes below 65536, so growing the table brings the size to
        // 65536 with nothing to spare. In the printer case the long name goes with Printer0, so no
        // fifth printer is made yet.
        fillTo(store, 65536 - c.moved, table == "printers" ? "Printer0" : "Office");
        if (table == "records")
            store.Update(9, "A4", "Office", 1);
        else if (table == "papers")
            store.SetCurrent("Paper7", "Office", 1);
        else
            store.SetCurrent("A4", "Printer4", 1);
        const std::string bytes = store.bytes();
        // The size stays 65536, so any name the addition brought took no bytes beyond those
        // already used.
        EXPECT_EQ(bytes.size(), 65536u);
        EXPECT_EQ(wordAt(bytes, c.countAt), c.count);
        std::string paper, printer;
        int orientation = 0;
        // Orientation 1, given only with the addition, shows that it became current.
        ASSERT_TRUE(store.LookupCurrent(paper, printer, orientation));
        EXPECT_EQ(orientation, 1);
        // One entry more does not fit in place: the block grows.
        if (table == "records")
            store.Update(10, "Letter", "Office", 0);
        else if (table == "papers")
            store.SetCurrent("Paper8", "Office", 0);
        else
            store.SetCurrent("A4", "Printer5", 0);
        // Orientation 0 shows that the entry which had to grow the block went in as well.
        ASSERT_TRUE(store.LookupCurrent(paper, printer, orientation));
        EXPECT_EQ(orientation, 0);
    }
}

TEST(PageSetupStoreTest, ALoadedFileThatGrowsToTheBlocksEndExactly) {
    TempDir dir;
    const std::string path = dir.path() + "/pagesetup.dat";
    std::string error;
    {
        PageSetupStore store;
        store.Load(path);
        for (int i = 0; i < 4; ++i)
            store.SetCurrent("A4", "Printer" + std::to_string(i), 0);
        // 65408 is 65536 less the 128 bytes that a fifth printer moves up.
        fillTo(store, 65408, "Printer0");
        ASSERT_TRUE(store.Save(error)) << error;
    }
    // The saved file holds exactly the used bytes.
    ASSERT_EQ(readFile(path).size(), 65408u);
    PageSetupStore store;
    store.Load(path);
    ASSERT_EQ(store.loadProblem(), "");
    // A fifth printer on the loaded store doubles the printer table's capacity from 4 to 8 and
    // moves the heap up by 128 bytes.
    store.SetCurrent("Letter", "Printer4", 1);
    ASSERT_TRUE(store.Save(error)) << error;
    // The new names fit in the heap's free bytes.
    EXPECT_EQ(readFile(path).size(), 65536u);

    PageSetupStore again;
    again.Load(path);
    ASSERT_EQ(again.loadProblem(), "");
    std::string paper, printer;
    int orientation = 0;
    ASSERT_TRUE(again.LookupCurrent(paper, printer, orientation));
    EXPECT_EQ(paper + "|" + printer + "|" + std::to_string(orientation), "Letter|Printer4|1");
    // A4 was last set with Printer3, and that is the printer it gives, not Printer0, which the
    // long name uses.
    ASSERT_TRUE(again.LookupByPaper("A4", printer, orientation));
    EXPECT_EQ(printer, "Printer3");
}

TEST(PageSetupStoreTest, KnownKeyTakesANewPaperEvenWhenCurrentIsUnchanged) {
    TempDir dir;
    const std::string path = dir.path() + "/pagesetup.dat";
    std::string error;
    {
        PageSetupStore store;
        store.Load(path);
        store.Update(1056, "A4", "Office", 0);
        store.SetCurrent("Letter", "Office", 0);
        ASSERT_TRUE(store.Save(error)) << error;
    }
    PageSetupStore store;
    store.Load(path);
    // Letter, Office and orientation 0 are already current, so only the record for key 1056
    // differs; changed() must be set anyway.
    store.Update(1056, "Letter", "Office", 0);
    EXPECT_TRUE(store.changed());
    ASSERT_TRUE(store.Save(error)) << error;

    PageSetupStore again;
    again.Load(path);
    std::string paper, printer;
    int orientation;
    ASSERT_TRUE(again.LookupByKey(1056, paper, printer, orientation));
    EXPECT_EQ(paper, "Letter");
}

TEST(PageSetupStoreTest, FailedSaveIsReportedAndKeepsTheChange) {
    TempDir dir;
    PageSetupStore store;
    // A folder that does not exist does not stop Load; the failure shows only at Save.
    store.Load(dir.path() + "/missing/pagesetup.dat");
    store.SetCurrent("A4", "Office", 0);
    std::string error;
    EXPECT_FALSE(store.Save(error));
    // rfind from position 0 matches only at the start, so this checks that the message begins with
    // the code and the path.
    EXPECT_EQ(error.rfind("Error (2): " + dir.path() + "/missing/pagesetup.dat: ", 0), 0u) << error;
    // After a failed save the store still counts as changed, so a later Save writes it again.
    EXPECT_TRUE(store.changed());
}

// A store with one record, two papers and one printer, saved.
std::string goodFile() {
    PageSetupStore store;
    store.Update(1056, "A4", "Office", 1);
    store.SetCurrent("Letter", "Office", 0);
    return store.bytes();
}

TEST(PageSetupStoreTest, DamagedFilesAreKeptAsideAndANewStoreStarts) {
    struct Case {
        const char* what;
        std::size_t offset;  // a word to change; SIZE_MAX: cut the file to value bytes
        std::int32_t value;
        const char* problem;
    };
    const std::size_t cut = SIZE_MAX;
    // These offsets hold because goodFile's tables stay within their first capacities.
    const std::size_t paper0 = 440, printer0 = 696, record0 = 120;
    // Each case breaks one rule the loader checks. 100 bytes is less than the 120-byte header; at
    // 600 bytes the paper table (440 to 696) runs past the end. Record count 9 exceeds capacity 8
    // and printer count 5 exceeds capacity 4. Index 1 is past the single printer, -1 in a record
    // names no paper, and paper index 2 is past the two papers.
    const Case cases[] = {
        {"short file", cut, 100, "shorter than its header"},
        {"tables past the end", cut, 600, "paper table past the end"},
        {"header size", 0, 121, "header size 121"},
        {"version", 4, 2, "version 2"},
        {"record table offset", 8, 0, "record table offset 0"},
        {"record count above capacity", 12, 9, "record count 9"},
        {"negative record count", 12, -1, "record count -1"},
        {"record capacity", 16, 0, "record capacity 0"},
        {"paper table offset", 20, 441, "paper table offset 441"},
        {"paper capacity not a step", 28, 7, "paper capacity 7"},
        {"paper count", 24, 100, "paper count 100"},
        {"printer capacity past the end", 40, 400000, "printer table past the end"},
        {"printer count", 36, 5, "printer count 5"},
        {"current printer", 48, 1, "current printer 1"},
        {"current paper", 52, -2, "current paper -2"},
        {"orientation", 56, 7, "orientation 7"},
        {"record printer", record0 + 8, 3, "record 0 names no paper or printer"},
        {"record paper", record0 + 12, -1, "record 0 names no paper or printer"},
        {"paper name offset past the end", paper0, 5000, "name of paper 0 outside the file"},
        {"printer name offset negative", printer0, -1, "name of printer 0 outside the file"},
        {"paper's printer", paper0 + 8, 4, "paper 0 names no printer"},
        {"printer's paper", printer0 + 8, 2, "printer 0 names no paper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string bytes = goodFile();
        if (c.offset == cut)
            bytes.resize(static_cast<std::size_t>(c.value));
        else
            putWord(bytes, c.offset, c.value);
        const std::string path = dir.write("pagesetup.dat", bytes);

        PageSetupStore store;
        store.Load(path);
        EXPECT_EQ(store.loadProblem(), path + " is damaged (" + c.problem + "); it was kept as " +
                                           path + ".bad and a new one is started");
        // The damaged bytes are kept unchanged under .bad, and nothing is left at the old name.
        EXPECT_EQ(readFile(path + ".bad"), bytes);
        EXPECT_FALSE(exists(path));
        // After damage the store equals a new one, and its Save writes the 1464-byte empty layout.
        EXPECT_EQ(store.bytes(), PageSetupStore().bytes());
        std::string error;
        ASSERT_TRUE(store.Save(error)) << error;
        EXPECT_EQ(readFile(path).size(), 1464u);
    }
}

// A store that cannot be read is never replaced, and is named for what it is: the user is told
// at the load and at the first save, and nothing is set aside or written.
TEST(PageSetupStoreTest, AStoreThatCannotBeReadIsKept) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string problem;  // after the path
    };
    // A folder or a pipe at the path is a file the store cannot read as a page set-up.
    const Case cases[] = {
        {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         " is a folder, not a page set-up file"},
        {"a named pipe",
         [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/pagesetup.dat";
        c.make(path);
        PageSetupStore store;
        store.Load(path);
        EXPECT_EQ(store.loadProblem(),
                  path + c.problem + "; it is kept as it is, and the page set-up is not saved");
        store.SetCurrent("A4", "Office", 0);
        std::string error;
        // The first Save after such a load fails and names the path; the second returns true
        // without writing, so the user is told only once.
        EXPECT_FALSE(store.Save(error));
        EXPECT_NE(error.find(path + " could not be read and is kept as it is"), std::string::npos)
            << error;
        EXPECT_TRUE(store.Save(error));
        struct stat status {};
        // lstat checks the path itself, which must still be the folder or pipe and not a regular
        // file written over it.
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_FALSE(S_ISREG(status.st_mode));
        EXPECT_FALSE(exists(path + ".bad"));
    }
}

// The store of a run under another identity, this user's no longer: another user reads it as
// the program does, and it keeps every record.
TEST(PageSetupStoreTest, AStoreWithoutReadPermissionIsKept) {
    // Only root can make a file that another user cannot read and then switch to that user.
    ASSERT_EQ(::geteuid(), 0u) << "the test reads the store as another user";
    TempDir dir;
    const uid_t other = 65534;
    // The other user owns the folder, so it may rename or replace entries there; only the file
    // itself is closed to it.
    ASSERT_EQ(::chown(dir.path().c_str(), other, other), 0);
    const std::string path = dir.write("pagesetup.dat", goodFile());
    // Root owns the file with mode 0600, so the other user is refused when it reads it.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child runs the store as the other user and sends its load problem and save result back
    // through the pipe.
    if (child == 0) {
        ::close(pipe[0]);
        std::string said = "cannot become the other user";
        // The group is changed before the user, because once the user id is no longer root the
        // group could not be changed.
        if (::setresgid(other, other, other) == 0 && ::setresuid(other, other, other) == 0) {
            PageSetupStore store;
            store.Load(path);
            store.SetCurrent("A4", "Office", 0);
            std::string error;
            const bool saved = store.Save(error);
            said = store.loadProblem() + "\n" + (saved ? "saved" : error);
        }
        const bool sent =
            ::write(pipe[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    // Reads until end of file, which comes when the child exits, since the parent has closed its
    // own write end.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said, "Cannot read " + path +
                        ": Permission denied; it is kept as it is, and the page set-up is not "
                        "saved\nError (13): " +
                        path +
                        " could not be read and is kept as it is: the page set-up is not "
                        "saved");
    // The file keeps its bytes, and nothing is set aside.
    EXPECT_EQ(readFile(path), goodFile());
    EXPECT_FALSE(exists(path + ".bad"));
}

TEST(PageSetupStoreTest, UnterminatedLastNameIsDamage) {
    TempDir dir;
    PageSetupStore store;
    store.SetCurrent("A4", "Office", 0);
    std::string bytes = store.bytes();
    // Cut the heap right after the last name's characters.
    bytes.resize(bytes.rfind("A4") + 2);
    const std::string path = dir.write("pagesetup.dat", bytes);
    PageSetupStore loaded;
    loaded.Load(path);
    // A name whose NUL is missing counts as lying outside the file, so it is damage and the file
    // is set aside.
    EXPECT_NE(loaded.loadProblem().find("outside the file"), std::string::npos)
        << loaded.loadProblem();
    EXPECT_TRUE(exists(path + ".bad"));
}

}  // namespace
}  // namespace paginor
