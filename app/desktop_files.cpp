// Writes the desktop entry and the report file types that an installation puts below its share
// folder, with the same texts that "--install" writes for one user.
#include <filesystem>
#include <iostream>
#include <string>

#include "app/settings_install.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: paginor-desktop-files SHARE-FOLDER INSTALLED-PROGRAM\n";
        return 2;
    }
    const std::string share = argv[1];
    const std::string program = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(share + "/applications", ec);
    std::filesystem::create_directories(share + "/mime/packages", ec);
    std::string error;
    bool ok = paginor::WriteFileAtomically(share + "/applications/" + paginor::kDesktopFileName,
                                           paginor::DesktopFileText(program), error);
    for (const paginor::FileType* type : {&paginor::kRrphType, &paginor::kPalkType}) {
        ok = ok && paginor::WriteFileAtomically(share + "/mime/packages/" + type->packageFile,
                                                paginor::MimePackageXml(*type), error);
    }
    if (!ok) {
        std::cerr << "paginor-desktop-files: " << error << "\n";
        return 1;
    }
    return 0;
}
