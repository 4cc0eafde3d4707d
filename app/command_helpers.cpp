/*
 * Helpers behind several commands and dialogs. They build a PDF-output servlet address from a
 * report's own address and derive a local file name from a report address. They also split, join,
 * load and save keyword groups, which are stored as edits joined by TAB, and check a Test URL
 * against a group's keywords. Finally they build the Test URL page and the About box lines.
 */
#include "app/command_helpers.h"

#include <algorithm>

#include "core/text_format.h"
#include "core/text_scan.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"

namespace paginor {
namespace {

constexpr const char kCannotParse[] = "Sorry, failed to parse the URL";
// ReadTestKeywords reads a group through a copy of its setting that carries this limit instead of
// the group's own.
constexpr std::size_t kTestKeywordBytes = 300;

PdfOutputUrl refuse(std::string text) {
    return {false, std::move(text)};
}

}  // namespace

std::string ExampleReportUrl() {
    return std::string("http://") + kReportHostName +
           "/reports/rwservlet?report=sample.rdf&desformat=HTML&destype=cache";
}

std::string ReportFileNameFromAddress(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    const std::string_view path = address.substr(scheme + 3);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    const std::string_view coded = path.substr(slash + 1);
    std::string name;
    for (std::size_t i = 0; i < coded.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // A '%' is decoded only when two hex digits follow, so "%zz" and a trailing "%4" stay as
        // written.
        if (coded[i] == '%' && i + 2 < coded.size() && hex(coded[i + 1]) >= 0 &&
            hex(coded[i + 2]) >= 0) {
            name += static_cast<char>(hex(coded[i + 1]) * 16 + hex(coded[i + 2]));
            i += 2;
        } else {
            name += coded[i];
        }
    }
    // A decoded '/' or control character, or a name that is only dots, would lead elsewhere.
    const bool unsafe =
        name.find('/') != std::string::npos || name.find_first_not_of('.') == std::string::npos ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return unsafe || name.size() > 255 ? std::string() : name;
}

PdfOutputUrl GetPdfOutputUrl(std::string_view url, std::string_view supportAddress) {
    if (url.empty()) {
        return refuse("Sorry, can not find the original URL");
    }
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) {
        return refuse("Sorry, can not find Interrogation Mark in the original URL");
    }
    std::string_view query = url.substr(question + 1);
    if (query.empty() || !IsWebAddress(url)) {
        return refuse(kCannotParse);
    }
    std::vector<std::string_view> parameters;
    // The query is split at every '&'. With 64 parameters a further one is refused before it is
    // added, so 64 is the most accepted.
    while (true) {
        const std::size_t amp = query.find('&');
        if (parameters.size() == kMaxPdfParameters) {
            return refuse("Sorry, exceed the ability of Paginor, please contact " +
                          std::string(supportAddress) + "  [i>64]");
        }
        parameters.push_back(query.substr(0, amp));
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    std::string joined;
    for (std::string_view parameter : parameters) {
        if (startsWithNoCase(parameter, "callpaginor=")) {
            continue;
        }
        if (startsWithNoCase(parameter, "paginor")) {
            parameter.remove_prefix(7);
        }
        if (!joined.empty()) {
            joined += '&';
        }
        joined += parameter;
    }
    // A cut query would be a different request.
    if (joined.size() > kMaxPdfParameterBytes) {
        return refuse(kCannotParse);
    }
    // The host part ends at the first '/' after the scheme's "//" (the eighth character on for
    // http, the ninth for https).
    const std::size_t slash = url.find('/', url.find("://") + 3);
    if (slash == std::string_view::npos || slash >= question) {
        return refuse(kCannotParse);
    }
    return {true, std::string(url.substr(0, slash + 1)) + "reports/rwservlet?" + joined};
}

KeywordEdits SplitKeywords(std::string_view value) {
    KeywordEdits edits;
    // At most five pieces are taken, so text after the fifth TAB is dropped. Empty pieces keep
    // their slot: "a\t\tb" gives {"a", "", "b", "", ""}.
    for (std::size_t i = 0; i < kKeywordEdits; ++i) {
        const std::size_t tab = value.find('\t');
        edits[i] = std::string(value.substr(0, tab));
        if (tab == std::string_view::npos) {
            break;
        }
        value.remove_prefix(tab + 1);
    }
    return edits;
}

std::string JoinKeywords(const KeywordEdits& edits) {
    std::string joined;
    for (const std::string& edit : edits) {
        // Skipping empty edits means gaps do not survive a save: {"a", "", "b"} is stored as
        // "a\tb" and reloads as {"a", "b", "", "", ""}.
        if (edit.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '\t';
        }
        joined += edit;
    }
    return joined;
}

const SettingValue* KeywordGroupValue(std::string_view group) {
    for (const SettingValue* value :
         {&kKeywordsValue, &kKeywords2Value, &kKeywords3Value, &kKeywords4Value}) {
        // The group name must match exactly, case included.
        if (group == value->name) {
            return value;
        }
    }
    return nullptr;
}

KeywordEdits LoadKeywords(const SettingsStore& settings, const SettingValue& group,
                          bool& printDirectly) {
    // Missing values read as print-directly off and all edits empty.
    printDirectly = readDwordSetting(settings, kPrintDirectlyValue).value_or(0) != 0;
    return SplitKeywords(readStringSetting(settings, group).value_or(std::string()));
}

bool SaveKeywords(SettingsStore& settings, const SettingValue& group, const KeywordEdits& edits,
                  bool printDirectly, bool printDirectlyWhenOpened, std::string& message) {
    const std::string joined = JoinKeywords(edits);
    // A length of maxBytes or more is refused, so the longest accepted is maxBytes - 1, as the
    // message says.
    if (joined.size() >= group.maxBytes) {
        message = "The keywords are too long: together they may hold at most " +
                  std::to_string(group.maxBytes - 1) + " characters.";
        return false;
    }
    std::string error;
    // The keywords are written before the flag, so a failed flag write leaves the new keywords
    // stored. print_directly is written only when the box changed.
    if (!writeStringSetting(settings, group, joined, error) ||
        (printDirectly != printDirectlyWhenOpened &&
         !writeDwordSetting(settings, kPrintDirectlyValue, printDirectly ? 1u : 0u, error))) {
        message = "The settings cannot be written: " + error;
        return false;
    }
    return true;
}

bool IsWebAddress(std::string_view url) {
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

std::string CheckTestUrl(std::string_view url, std::string_view keywordValue) {
    if (!IsWebAddress(url)) {
        return "The URL should start with prefix 'http://' or 'https://'";
    }
    std::size_t checked = 0;
    // Empty items between TABs are skipped and do not count toward the five. Each keyword must
    // occur in the address, case included, and the first missing one is named. An empty keyword
    // value passes any web address.
    while (checked < kKeywordEdits && !keywordValue.empty()) {
        const std::size_t tab = keywordValue.find('\t');
        const std::string_view keyword = keywordValue.substr(0, tab);
        keywordValue =
            tab == std::string_view::npos ? std::string_view() : keywordValue.substr(tab + 1);
        if (keyword.empty()) {
            continue;
        }
        ++checked;
        if (url.find(keyword) == std::string_view::npos) {
            return "Your URL should include keyword '" + std::string(keyword) + "' ";
        }
    }
    return {};
}

std::string ReadTestKeywords(const SettingsStore& settings, const SettingValue& group) {
    // The copy keeps the group's key, name and type but takes the 300-byte read limit.
    const SettingValue wide{group.key, group.name, group.type, 0, kTestKeywordBytes};
    return readStringSetting(settings, wide).value_or(std::string());
}

std::string TestUrlPage(std::string_view url) {
    // The address goes through EscapeMarkup before being placed inside the quoted href attribute.
    return "<html><body><p><font size=\"5\">Please click <a href=\"" + EscapeMarkup(url) +
           "\"> here</a> to test whether paginor will launch automatically.</font></p> "
           "</body></html>";
}

std::string AboutVersionText() {
    return std::string("Version : ") + kVersionText;
}

std::string AboutReleaseDateText() {
    return std::string("Release date: ") + kReleaseDateText;
}

}  // namespace paginor
