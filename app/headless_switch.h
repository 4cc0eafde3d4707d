#pragma once

#include <ostream>
#include <string>

#include "app/settings_install.h"

namespace paginor {

class SettingsStore;

// "--install", "-install" and "--uninstall" change the settings and the file types and show no
// window: they run before any display is opened, so package scripts may run them headless.
bool IsHeadlessSwitch(const std::string& commandLine);

// Runs one of them and gives the process's exit status: 0, or 1 when the settings could not be
// written, with the reason written to errors.
int RunHeadlessSwitch(const std::string& commandLine, SettingsStore& store,
                      const InstallEnvironment& env, std::ostream& errors);

// What the command line asks of the program before any window: "--help" and "--version", or a
// "--" argument that the start-up does not take. Such an argument that names an existing file
// still opens that file, as every argument the start-up does not know always did.
enum class UsageRequest { None, Help, Version, Unknown };
UsageRequest ClassifyUsageRequest(const std::string& commandLine,
                                  bool (*isFile)(const std::string&) = nullptr);

// The usage on out and 0 for --help, the version on out and 0 for --version, the usage on
// errors and 2 for an unknown argument.
int RunUsageRequest(UsageRequest request, const std::string& commandLine, std::ostream& out,
                    std::ostream& errors);

}  // namespace paginor
