/*
 * Tests the print adapters on their own. The named printer lock is tried with different temporary
 * folders. The system print spool runs against a fake printer system whose destinations, jobs,
 * states and failures each test sets. The page-setup access is checked as it passes values through
 * to a PageSetupStore. The spool is asked by printer name, and the tests show that names match
 * whatever their case and that a failing printer system is reported through the error string.
 */
#include "app/print/print_adapters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/core/temp_dir.h"
#include "tests/support/fake_printer_system.h"

namespace paginor {
namespace {

using Titles = std::vector<std::string>;

// Without a runtime folder and with no private temporary folder to be had, the lock fails with
// its reason rather than looking busy; a file where the usual folder should be does not stop it.
TEST(NamedPrinterLock, ALockWithoutAPrivateFolderFailsWithItsReason) {
    TempDir dir;
    // Where the private temporary folder should be, a file stands.
    std::ofstream(dir.path() + "/paginor-" + std::to_string(geteuid())) << "x";
    // Both variables are saved, keeping an unset variable apart from an empty one, and restored at
    // the end so later tests see the environment as it was.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime ? runtime : "";
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp ? tmp : "";
    // With no runtime folder, the lock has only TMPDIR to build its private folder under.
    unsetenv("XDG_RUNTIME_DIR");
    struct Case {
        std::string temporary;
        PrinterLock::Result result;
        std::string error;
    };
    // The first case still acquires, although a file has the usual name. Under /proc no private
    // folder can be made, so the lock fails and gives that reason instead of reporting the lock as
    // held.
    const Case cases[] = {
        {dir.path(), PrinterLock::Result::Acquired, ""},
        {"/proc", PrinterLock::Result::Failed, "No private folder for lock files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temporary);
        setenv("TMPDIR", c.temporary.c_str(), 1);
        NamedPrinterLock lock;
        std::string error;
        EXPECT_EQ(lock.tryAcquire("PAGINOROffice", error), c.result);
        EXPECT_EQ(error, c.error);
    }
    runtime ? setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    tmp ? setenv("TMPDIR", savedTmp.c_str(), 1) : unsetenv("TMPDIR");
}

// Destination names match without regard to case, so "office" finds "Office". Titles come back in
// job order. An unknown name and a failing printer system both give NoPrinter, with the reason in
// error.
TEST(SystemPrintSpool, ListsTheTitlesOfTheDestinationsJobs) {
    FakePrinterSystem printers;
    FakePrinterSystem::Destination office = FakePrinterSystem::standardDestination();
    office.jobs = {{4, "about:blank", "me"}, {5, "file:///tmp/x.html", "me"}};
    printers.addDestination("Office", office);
    printers.addDestination("Lab", FakePrinterSystem::standardDestination());
    SystemPrintSpool spool(printers);
    Titles titles;
    std::string error;
    EXPECT_EQ(spool.activeJobTitles("office", titles, error), PrintSpool::Status::Listed);
    EXPECT_EQ(titles, (Titles{"about:blank", "file:///tmp/x.html"}));
    EXPECT_EQ(spool.activeJobTitles("Lab", titles, error), PrintSpool::Status::Listed);
    // titles is refilled, not appended to: after Office's two titles, the Lab call leaves it
    // empty.
    EXPECT_TRUE(titles.empty());

    EXPECT_EQ(spool.activeJobTitles("Gone", titles, error), PrintSpool::Status::NoPrinter);
    EXPECT_EQ(error, "No printer \"Gone\"");

    printers.failWith("Cannot list the printers: Connection refused");
    EXPECT_EQ(spool.activeJobTitles("Office", titles, error), PrintSpool::Status::NoPrinter);
    EXPECT_EQ(error, "Cannot list the printers: Connection refused");
}

// Jobs are withdrawn by their numbers; one that has ended meanwhile is no failure, one that
// stays is.
TEST(SystemPrintSpool, WithdrawsJobsByTheirNumbers) {
    FakePrinterSystem printers;
    FakePrinterSystem::Destination office = FakePrinterSystem::standardDestination();
    office.jobs = {{4, "a", "me"}, {5, "b", "me"}, {6, "c", "me"}};
    printers.addDestination("Office", office);
    SystemPrintSpool spool(printers);
    std::vector<int> ids;
    std::string error;
    ASSERT_TRUE(spool.activeJobIds("office", ids, error)) << error;
    EXPECT_EQ(ids, (std::vector<int>{4, 5, 6}));
    // Job 7 is not in the queue and counts as already ended, so the call succeeds. The fake
    // records only 4 and 6 as cancelled, and 5 stays.
    EXPECT_TRUE(spool.cancelJobs("OFFICE", {4, 6, 7}, error)) << error;
    EXPECT_EQ(printers.cancelled(), (std::vector<int>{4, 6}));
    ASSERT_TRUE(spool.activeJobIds("Office", ids, error));
    EXPECT_EQ(ids, (std::vector<int>{5}));
    EXPECT_FALSE(spool.activeJobIds("Gone", ids, error));
    EXPECT_EQ(error, "No printer \"Gone\"");
    printers.failWith("Cannot list the printers: Connection refused");
    // Cancelling fails when the printers cannot be listed, and error carries the system's message.
    EXPECT_FALSE(spool.cancelJobs("Office", {5}, error));
    EXPECT_EQ(error, "Cannot list the printers: Connection refused");
}

// PrinterState is given positionally. The expected messages show which reason is used: the third
// field when it is non-empty, otherwise the fourth, otherwise "no reason given". A printer that
// rejects jobs gets its own wording.
TEST(SystemPrintSpool, APrinterThatDoesNotPrintIsNamedWithItsReason) {
    struct Case {
        PrinterState state;
        const char* error;
    };
    const Case cases[] = {
        {{true, true, "Paused", "paused"}, "Printer \"Office\" is stopped: Paused"},
        {{true, true, "", "media-empty-error"}, "Printer \"Office\" is stopped: media-empty-error"},
        {{true, true, "", ""}, "Printer \"Office\" is stopped: no reason given"},
        {{false, false, "Rejecting Jobs", ""},
         "Printer \"Office\" does not accept jobs: Rejecting Jobs"},
    };
    for (const Case& c : cases) {
        FakePrinterSystem printers;
        printers.addDestination("Office", FakePrinterSystem::standardDestination());
        printers.setState("Office", c.state);
        SystemPrintSpool spool(printers);
        Titles titles;
        std::string error;
        EXPECT_EQ(spool.activeJobTitles("office", titles, error), PrintSpool::Status::Stopped);
        EXPECT_EQ(error, c.error);
    }
}

// A new store's current value is 25. Update stores paper, printer and orientation under key 264,
// LookupByKey returns them, and LookupCurrent returns the same printer. SetCurrentValue 37 is read
// back unchanged.
TEST(StorePageSetupAccess, PassesTheChoiceToTheStore) {
    PageSetupStore store;
    StorePageSetupAccess access(store);
    EXPECT_EQ(access.GetCurrentValue(), 25);
    access.Update(264, "A4", "Office", 1);
    std::string paper;
    std::string printer;
    std::int32_t orientation = 0;
    ASSERT_TRUE(access.LookupByKey(264, paper, printer, orientation));
    EXPECT_EQ(paper + "|" + printer + "|" + std::to_string(orientation), "A4|Office|1");
    ASSERT_TRUE(access.LookupCurrent(paper, printer, orientation));
    EXPECT_EQ(printer, "Office");
    access.SetCurrentValue(37);
    EXPECT_EQ(access.GetCurrentValue(), 37);
}

}  // namespace
}  // namespace paginor
