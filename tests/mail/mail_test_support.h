/*
 * Helpers for the mail tests: a Python SMTP server process whose port comes from its first output
 * line, a temporary folder removed with everything in it at destruction, whole-file reading, a
 * clock held at one moment, certificates made with the openssl command line, and a way to run a
 * Python snippet and collect its output. The shell-based helpers wrap paths, names and scripts in
 * single quotes, so those texts must not contain a single quote themselves.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mail/mail_clock.h"
#include "tests/support/python_server.h"

namespace paginor {

// tests/support/smtp_server.py in one of its modes; it ends when its stdin closes.
class SmtpTestServer {
public:
    // The script must print "port=N" as its first line; when that line does not parse, start
    // returns false and port() keeps its old value, which is 0 on a new server.
    bool start(std::vector<std::string> arguments) {
        const std::string line = m_process.start(PAGINOR_SMTP_SERVER_SCRIPT, std::move(arguments));
        return std::sscanf(line.c_str(), "port=%d", &m_port) == 1;
    }
    void stop() { m_process.stop(); }
    int port() const { return m_port; }

private:
    PythonServer m_process;
    int m_port = 0;
};

class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/paginor-mail-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() {
        // Removal goes through the shell; a failure is only reported through perror, and the
        // destructor never throws.
        std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
            std::perror("rm");
        }
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name, const std::string& contents) const {
        std::string path = m_path + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete by the time its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tuesday 5 March 2024, 14:03:09 at UTC+01:00.
class FixedClock : public Clock {
public:
    std::tm localNow() const override {
        std::tm time{};
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean 2024 and March; a
        // tm_gmtoff of 3600 seconds gives the +0100 offset.
        time.tm_year = 124;
        time.tm_mon = 2;
        time.tm_mday = 5;
        time.tm_wday = 2;
        time.tm_hour = 14;
        time.tm_min = 3;
        time.tm_sec = 9;
        time.tm_gmtoff = 3600;
        return time;
    }
};

// A certificate authority made for one test, ca.pem, and server.pem / server.key that it signed
// for the subject alternative names given ("IP:127.0.0.1", "DNS:mail.example.org"). True when
// openssl made them all.
inline bool makeTestCertificates(const std::string& folder, const std::string& names) {
    // Both the authority and the server get an unencrypted P-256 key; -nodes leaves the key files
    // without a passphrase.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // ext.cnf carries the subject alternative names and server-only usage for the signing step.
    // Each openssl step runs only when the step before it succeeded, and all of their output is
    // discarded, so the exit status is the only sign of failure.
    const std::string script =
        "cd '" + folder + "' && printf 'subjectAltName=" + names +
        "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
        "openssl req -x509 " +
        key +
        " -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Paginor Test Authority' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        ">/dev/null 2>&1 && openssl req " +
        key +
        " -keyout server.key -out server.csr "
        "-subj /CN=server >/dev/null 2>&1 && openssl x509 -req -in server.csr -CA ca.pem "
        "-CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
}

// Runs /usr/bin/python3 with a script on stdin-free arguments; its standard output.
inline std::string runPython(const std::string& script, const std::string& argument, int& status) {
    // The script and the argument are each wrapped in single quotes, which is why the Python
    // scripts in these tests quote their strings with double quotes only.
    std::string command = "/usr/bin/python3 -c '" + script + "' '" + argument + "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    // The loop reads until fread returns 0 and is skipped entirely when popen failed.
    for (std::size_t got; pipe != nullptr && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    // status is -1 when popen failed and otherwise pclose's wait status, so 0 means the script
    // exited with code 0.
    status = pipe != nullptr ? pclose(pipe) : -1;
    return output;
}

}  // namespace paginor
