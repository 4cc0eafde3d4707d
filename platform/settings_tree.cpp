/*
 * Reads and writes a settings tree as REGEDIT4-style text for one hive. parseHive walks the text
 * line by line through LineSource. Each [key] line opens or creates a key through createKeyPath,
 * and each value line stores its value with putValue, which marks the tree dirty on any change.
 * hiveText walks the tree depth-first and emits the header, then each key's full path, its values
 * and its subkeys. Names compare and sort case-insensitively over ASCII through fold, and must be
 * printable ASCII within byte limits. The writer's quoting, hex lists and line continuations are
 * forms the parser accepts.
 */
#include "platform/detail/settings_tree.h"

#include <algorithm>
#include <utility>

namespace paginor::detail {

namespace {

// Must be the first line that is neither blank nor a ';' comment, and is the first line hiveText
// writes.
constexpr std::string_view kHeader = "REGEDIT4";
// Removed only from the very first line, before trimming, when the text starts with it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The widest a written byte-list line gets, its continuation backslash included.
constexpr std::size_t kLineWidth = 80;
// Leads each continued line of a byte list; the parser's trimming removes it again.
constexpr std::string_view kContinuationIndent = "  ";

// Lowers ASCII A to Z only; every other byte, including those above 0x7F, comes back unchanged.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Lengths must match before folding, so "Key" equals "KEY" but not "Key ".
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

// Both bytes are folded, then compared as unsigned, so bytes above 0x7F sort after all ASCII;
// "apple" sorts before "Banana" because 'a' is below 'b'.
bool nameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
    });
}

// Space through tilde; tab, newline and other control bytes fail, which keeps any checked name or
// quoted text on one line.
bool isPrintable(char c) {
    return c >= 0x20 && c <= 0x7e;
}

bool allPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isPrintable);
}

// Any hive other than CurrentUser maps to the local-machine root.
std::string_view hiveRoot(SettingsHive hive) {
    return hive == SettingsHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// The length limit is checked before the bytes; on failure the message starts with what, e.g. "a
// key name is longer than N bytes".
bool checkName(std::string_view name, std::size_t maxBytes, const char* what, std::string& error) {
    if (name.size() > maxBytes) {
        error = std::string(what) + " is longer than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (!allPrintable(name)) {
        error = std::string(what) + " holds a byte that is not printable ASCII";
        return false;
    }
    return true;
}

// Splits a key path into its key names; the empty path is the hive's root.
bool splitKeyPath(std::string_view path, KeyNames& names, std::string& error) {
    // Cleared first, so after a call names holds only names from this path, up to any bad one.
    names.clear();
    if (path.empty()) {
        return true;
    }
    for (std::size_t start = 0;;) {
        // With no further backslash, end becomes the path's size and the last name runs to the
        // end; the path A\B yields A, then B.
        std::size_t end = std::min(path.find('\\', start), path.size());
        std::string_view name = path.substr(start, end - start);
        // Catches two backslashes in a row and a backslash at the start or end of the path.
        if (name.empty()) {
            error = "a key name is empty";
            return false;
        }
        if (!checkName(name, kMaxSettingsKeyNameBytes, "a key name", error)) {
            return false;
        }
        names.push_back(name);
        if (end == path.size()) {
            return true;
        }
        start = end + 1;
    }
}

// Walks names from the root and inserts each missing key at the slot subkeyPosition gives, keeping
// the existing order. A key whose name differs only in case is reused. created and dirty are set
// only when some key was added.
Key& createKeyPath(SettingsTree& tree, const KeyNames& names, bool& created) {
    created = false;
    Key* key = &tree.root;
    for (std::string_view name : names) {
        auto it = subkeyPosition(*key, name);
        if (it == key->subkeys.end() || !sameName(it->name, name)) {
            it = key->subkeys.insert(it, Key{std::string(name), {}, {}});
            created = true;
            tree.dirty = true;
        }
        // The pointer into subkeys is taken only after the insert, because inserting can move the
        // vector's elements.
        key = &*it;
    }
    return *key;
}

// A new name is appended, so values keep the order of their first appearance; an equal value
// leaves the tree clean, and a different one is replaced in place.
void putValue(SettingsTree& tree, Key& key, std::string_view name, const SettingsValue& value) {
    auto it = findValue(key, name);
    if (it == key.values.end()) {
        key.values.push_back({std::string(name), value});
        tree.dirty = true;
    } else if (it->value != value) {
        it->value = value;
        tree.dirty = true;
    }
}

// Little-endian: 0x12345678 becomes the bytes 78 56 34 12.
std::string dwordBytes(std::uint32_t number) {
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Inverse of dwordBytes; reads bytes[0] to bytes[3], so bytes must hold at least four.
std::uint32_t dwordNumber(std::string_view bytes) {
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        number |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return number;
}

namespace {

// ---- parsing ----

std::string_view trimmed(std::string_view text) {
    // Strips spaces, tabs and the carriage return left by CRLF line ends; an all-blank line
    // becomes empty.
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Hands out the text one line at a time and counts every line, blank and comment lines included,
// so errors can name the line's number in the file.
class LineSource {
public:
    explicit LineSource(std::string_view text) : m_text(text) {}

    // The next line without its line end and surrounding blanks; false at the end.
    bool next(std::string_view& line) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        // The last line may lack a newline; m_pos then passes the end and the next call returns
        // false. A text ending in a newline yields no extra empty line.
        std::size_t end = std::min(m_text.find('\n', m_pos), m_text.size());
        line = m_text.substr(m_pos, end - m_pos);
        if (m_number == 0 && line.starts_with(kByteOrderMark)) {
            line.remove_prefix(kByteOrderMark.size());
        }
        line = trimmed(line);
        m_pos = end + 1;
        ++m_number;
        return true;
    }
    // One-based number of the line most recently returned; 0 before the first call.
    std::size_t number() const { return m_number; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_number = 0;
};

// A quoted text starting at text[pos] == '"'; pos ends after the closing quote. Only \\ and \"
// are escapes; any other backslash stays as written.
bool parseQuoted(std::string_view text, std::size_t& pos, std::string& out) {
    // On success pos is just past the closing quote. The quoted text a\\b\"c gives a\b"c, while
    // C:\dir keeps its backslash. Without a closing quote the result is false with pos at the end.
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
            c = text[++pos];
        }
        out += c;
    }
    return false;
}

// The value 0 to 15 of a hex digit in either case; -1 for any other byte.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = fold(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool parseHexNumber(std::string_view digits, std::uint32_t& number) {
    // At most eight digits, so the shifts below never lose a digit and ffffffff gives 0xFFFFFFFF;
    // an empty string fails.
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    number = 0;
    for (char c : digits) {
        int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// Two-digit hex bytes separated by commas; empty is no bytes.
bool parseByteList(std::string_view list, std::string& bytes) {
    bytes.clear();
    // Each byte takes three characters, two digits and a comma. "01,ab" reads 0x01 at 0 and 0xab
    // at 3; "01," fails on its trailing comma and "1" on its odd length.
    for (std::size_t pos = 0; pos < list.size(); pos += 3) {
        if (pos + 2 > list.size()) {
            return false;
        }
        int high = hexDigit(list[pos]);
        int low = hexDigit(list[pos + 1]);
        bool last = pos + 2 == list.size();
        if (high < 0 || low < 0 || (!last && (list[pos + 2] != ',' || pos + 3 == list.size()))) {
            return false;
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

// The data after "name="; a byte list continued with a trailing backslash takes further lines.
bool parseData(std::string_view data, LineSource& lines, SettingsValue& value,
               std::string& problem) {
    if (data.starts_with('"')) {
        std::size_t pos = 0;
        if (!parseQuoted(data, pos, value.data)) {
            problem = "the text has no closing quote";
            return false;
        }
        // Quoted data must end exactly at its closing quote, so "x"y is refused.
        if (pos != data.size()) {
            problem = "unexpected text after the closing quote";
            return false;
        }
        value.type = SettingsType::String;
        return true;
    }
    if (data.starts_with("dword:")) {
        std::uint32_t number = 0;
        // substr(6) skips "dword:"; the number is stored as four little-endian bytes.
        if (!parseHexNumber(data.substr(6), number)) {
            problem = "dword: needs one to eight hex digits";
            return false;
        }
        value = {SettingsType::Dword, dwordBytes(number)};
        return true;
    }
    if (data.starts_with("hex")) {
        // Plain hex: means Binary; hex(N): takes the type number N, written in hex.
        std::uint32_t type = static_cast<std::uint32_t>(SettingsType::Binary);
        std::string_view rest = data.substr(3);
        if (rest.starts_with('(')) {
            std::size_t close = rest.find(')');
            if (close == std::string_view::npos ||
                !parseHexNumber(rest.substr(1, close - 1), type)) {
                // Clearing rest makes the ':' check below report the malformed hex(N) form.
                rest = {};
            } else {
                rest.remove_prefix(close + 1);
            }
        }
        if (!rest.starts_with(':')) {
            problem = "the type must read hex: or hex(N): with N in hex";
            return false;
        }
        std::string list(rest.substr(1));
        // A trailing backslash continues the list: "01,\" followed by "  02" joins as "01,02",
        // since the next line arrives trimmed. The joined lines still count toward the line
        // numbers.
        while (list.ends_with('\\')) {
            list.pop_back();
            list.erase(list.find_last_not_of(" \t") + 1);
            std::string_view more;
            if (!lines.next(more)) {
                problem = "the byte list goes on past the end of the file";
                return false;
            }
            list += more;
        }
        if (!parseByteList(list, value.data)) {
            problem = "the bytes must be two hex digits each, separated by commas";
            return false;
        }
        value.type = static_cast<SettingsType>(type);
        // A string read from hex loses one trailing NUL, the one appendValue adds when it writes a
        // string as hex(1).
        if (value.type == SettingsType::String && value.data.ends_with('\0')) {
            value.data.pop_back();
        }
        return true;
    }
    if (data.starts_with('-')) {
        problem = "value deletions are not supported";
        return false;
    }
    problem = "the data must be a quoted text, dword:, hex: or hex(N):";
    return false;
}

// The hive root matches case-insensitively and must be followed by a backslash, so
// [HKEY_CURRENT_USERX] is refused for CurrentUser. The root alone selects the tree's root key.
bool parseKeyLine(std::string_view line, SettingsHive hive, SettingsTree& tree, Key*& current,
                  std::string& problem) {
    if (!line.ends_with(']')) {
        problem = "a key line must end with ']'";
        return false;
    }
    std::string_view path = line.substr(1, line.size() - 2);
    if (path.starts_with('-')) {
        problem = "key deletions are not supported";
        return false;
    }
    std::string_view root = hiveRoot(hive);
    if (!sameName(path.substr(0, root.size()), root) ||
        (path.size() > root.size() && path[root.size()] != '\\')) {
        problem = "the key is not under " + std::string(root);
        return false;
    }
    KeyNames names;
    if (path.size() > root.size()) {
        if (!splitKeyPath(path.substr(root.size() + 1), names, problem)) {
            problem = "invalid key path: " + problem;
            return false;
        }
        // A path of just the root and a backslash splits into no names and is refused here.
        if (names.empty()) {
            problem = "invalid key path: a key name is empty";
            return false;
        }
    }
    bool created = false;
    // Repeating a key line reopens the same key, and a key line with no values after it still
    // creates the key.
    current = &createKeyPath(tree, names, created);
    return true;
}

bool parseValueLine(std::string_view line, LineSource& lines, SettingsTree& tree, Key* current,
                    std::string& problem) {
    if (current == nullptr) {
        problem = "a value comes before any key";
        return false;
    }
    std::string name;  // empty for '@', the default value
    // For '@' the '=' must come right after it, at index 1.
    std::size_t pos = 1;
    if (line.front() == '"') {
        pos = 0;
        if (!parseQuoted(line, pos, name)) {
            problem = "the value name has no closing quote";
            return false;
        }
    }
    if (pos >= line.size() || line[pos] != '=') {
        problem = "'=' must follow the value name";
        return false;
    }
    // The name is checked only once the '=' is found, so a missing '=' is reported first.
    if (!checkName(name, kMaxSettingsValueNameBytes, "the value name", problem)) {
        return false;
    }
    SettingsValue value;
    if (!parseData(line.substr(pos + 1), lines, value, problem)) {
        return false;
    }
    putValue(tree, *current, name, value);  // a later line replaces an earlier one
    return true;
}

}  // namespace

// Blank and ';' lines are skipped everywhere, even before the header. A text holding nothing else
// returns true without a header and leaves the tree unchanged. A failure stops at the first bad
// line, and the tree keeps what earlier lines added.
bool parseHive(std::string_view text, SettingsHive hive, SettingsTree& tree, std::string& error) {
    LineSource lines(text);
    bool headerSeen = false;
    Key* current = nullptr;
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty() || line.starts_with(';')) {
            continue;
        }
        // Taken before parsing because a continued byte list advances lines; the error then names
        // the value's first line.
        std::size_t number = lines.number();
        std::string problem;
        bool ok = true;
        if (!headerSeen) {
            // Exact match, case included, after trimming.
            headerSeen = line == kHeader;
            ok = headerSeen;
            problem = "the file does not start with " + std::string(kHeader);
        } else if (line.starts_with('[')) {
            ok = parseKeyLine(line, hive, tree, current, problem);
        } else if (line.starts_with('"') || line.starts_with('@')) {
            ok = parseValueLine(line, lines, tree, current, problem);
        } else {
            ok = false;
            problem = "a line must be a [key], a \"value\"=, @= or a ; comment";
        }
        if (!ok) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    // The tree now matches the text read, so changes made while parsing do not count as unsaved.
    tree.dirty = false;
    return true;
}

namespace {

// ---- writing ----

void appendQuoted(std::string& out, std::string_view text) {
    // Escapes exactly the two characters parseQuoted unescapes, backslash and quote.
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// line holds the start of the value's first line; long lists go on with ",\" and an indent.
void appendByteList(std::string& out, std::string line, std::string_view bytes) {
    // A break comes before a byte once the line exceeds 76 characters, so no line passes 79
    // characters plus its backslash, 80 in all. A break after an earlier byte follows its comma.
    // No bytes writes just the prefix.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (line.size() + 4 > kLineWidth) {  // room for "xx," and the backslash
            out += line + "\\\n";
            line = kContinuationIndent;
        }
        auto byte = static_cast<unsigned char>(bytes[i]);
        line += kHexDigits[byte >> 4];
        line += kHexDigits[byte & 0xF];
        if (i + 1 < bytes.size()) {
            line += ',';
        }
    }
    out += line + "\n";
}

std::string hexNumber(std::uint32_t number, std::size_t minDigits) {
    std::string digits;
    // The do-while emits one digit even for 0; shorter results are left-padded with zeros, so 0x1a
    // with minDigits 8 becomes eight digits, six of them zeros.
    do {
        digits.insert(digits.begin(), kHexDigits[number & 0xF]);
        number >>= 4;
    } while (number != 0);
    return std::string(minDigits > digits.size() ? minDigits - digits.size() : 0, '0') + digits;
}

// Printable strings stay quoted, since they cannot hold a newline. Other strings go out as hex(1)
// with a NUL appended, and a Dword as dword: only when it holds exactly four bytes. Binary goes
// out as hex:. Anything else, including a Dword of another size, goes out as hex(N) with its type
// number.
void appendValue(std::string& out, const SettingsNamedValue& named) {
    std::string line;
    if (named.name.empty()) {
        line = "@";
    } else {
        appendQuoted(line, named.name);
    }
    line += '=';
    const SettingsValue& value = named.value;
    if (value.type == SettingsType::String && allPrintable(value.data)) {
        appendQuoted(line, value.data);
        out += line + "\n";
    } else if (value.type == SettingsType::String) {
        appendByteList(out, line + "hex(1):", value.data + '\0');
    } else if (value.type == SettingsType::Dword && value.data.size() == 4) {
        out += line + "dword:" + hexNumber(dwordNumber(value.data), 8) + "\n";
    } else if (value.type == SettingsType::Binary) {
        appendByteList(out, line + "hex:", value.data);
    } else {
        std::string type = hexNumber(static_cast<std::uint32_t>(value.type), 1);
        appendByteList(out, line + "hex(" + type + "):", value.data);
    }
}

// Depth-first: a blank line and the full path, the key's values, then each subkey with its name
// appended after a backslash. A key without values still gets its line, so it is created again
// when the text is read.
void appendKey(std::string& out, const Key& key, const std::string& path) {
    out += "\n[" + path + "]\n";
    for (const SettingsNamedValue& value : key.values) {
        appendValue(out, value);
    }
    for (const Key& subkey : key.subkeys) {
        appendKey(out, subkey, path + "\\" + subkey.name);
    }
}

}  // namespace

std::string hiveText(const SettingsTree& tree, SettingsHive hive) {
    std::string out = std::string(kHeader) + "\n";
    std::string root(hiveRoot(hive));
    // The root's key line is written only when the root holds values; its subkeys always carry the
    // full path from the root name.
    if (!tree.root.values.empty()) {
        out += "\n[" + root + "]\n";
        for (const SettingsNamedValue& value : tree.root.values) {
            appendValue(out, value);
        }
    }
    for (const Key& key : tree.root.subkeys) {
        appendKey(out, key, root + "\\" + key.name);
    }
    return out;
}

}  // namespace paginor::detail
