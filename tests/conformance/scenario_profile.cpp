// Profile (INI) files: reading with trimming, quotes, case and integers,
// enumeration, missing things, long values, and writes into existing files.
#include "conformance.h"

#include <string.h>

using namespace conformance_test;

namespace {

// Builds a string of exactly length letters cycling 'a' to 'z', so 28 gives
// "abcdefghijklmnopqrstuvwxyzab". The 300- and 2000-character values read below come from this, so
// they are longer than some of the buffers that read them.
std::string longValue(size_t length)
{
    std::string value;
    for (size_t i = 0; i < length; ++i)
        value += static_cast<char>('a' + i % 26);
    return value;
}

std::string readFile()
{
    // Every line ends in CR LF, and each key probes one reading rule named in stringCases or
    // intCases: blanks around key and value, quotes that match, mismatch or stand alone, '='
    // inside a value, text after ';', a repeated key, and a section header with blanks around it.
    return "; a comment line\r\n"
           "[Alpha]\r\n"
           "plain=value\r\n"
           "  spaced   =   padded value   \r\n"
           "two words = v\r\n"
           "quoted=\"  in quotes  \"\r\n"
           "single='single'\r\n"
           "mixed=\"left'\r\n"
           "lonequote=\"\r\n"
           "quotedtrail=\"x\"   \r\n"
           "empty=\r\n"
           "noequals\r\n"
           "eq=a=b\r\n"
           "comment=0x10 ; c\r\n"
           "Case=Upper\r\n"
           "dup=first\r\n"
           "dup=second\r\n"
           "int_dec=42\r\n"
           "int_neg=-5\r\n"
           "int_plus=+7\r\n"
           "int_hex=0x10 ; c\r\n"
           "int_hexup=0X1f\r\n"
           "int_neghex=-0x10\r\n"
           "int_junk=  42abc\r\n"
           "int_word=abc\r\n"
           "int_max=4294967295\r\n"
           "int_over=99999999999\r\n"
           "long=" +
           longValue(300) +
           "\r\n"
           "verylong=" +
           longValue(2000) +
           "\r\n"
           "\r\n"
           "  [beta]  \r\n"
           "k=v\r\n";
}

// One GetPrivateProfileStringA call. size is both the nSize passed and the length of the
// 'Z'-filled buffer, so the call can never be told the buffer is larger than it is.
struct StringCase {
    const char *section;
    const char *key;
    const char *defaultValue;
    DWORD size;
};

// Some rows probe buffer limits. "value" has 5 characters, so size 4 cannot hold it with its
// terminator while size 6 is exactly one spare. "longer default" with size 5 asks what happens to
// a default that does not fit. "long" is 300 characters, so it fits 512 but not 256.
const StringCase stringCases[] = {
    {"Alpha", "plain", "def", 64},
    {"ALPHA", "PLAIN", "def", 64},
    {"alpha", "spaced", "def", 64},
    {"alpha", "two words", "def", 64},
    {"alpha", "quoted", "def", 64},
    {"alpha", "single", "def", 64},
    {"alpha", "mixed", "def", 64},
    {"alpha", "lonequote", "def", 64},
    {"alpha", "quotedtrail", "def", 64},
    {"alpha", "empty", "def", 64},
    {"alpha", "noequals", "def", 64},
    {"alpha", "eq", "def", 64},
    {"alpha", "comment", "def", 64},
    {"alpha", "case", "def", 64},
    {"alpha", "dup", "def", 64},
    {"alpha", "missing", "def", 64},
    {"alpha", "missing", "def  ", 64},
    {"alpha", "missing", nullptr, 64},
    {"alpha", "missing", "longer default", 5},
    {"alpha", "plain", "def", 4},
    {"alpha", "plain", "def", 6},
    {"alpha", "long", "def", 512},
    {"alpha", "long", "def", 256},
    {"alpha", "verylong", "def", 4096},
    {"beta", "k", "def", 64},
    {"nosuch", "k", "def", 64},
};

struct IntCase {
    const char *section;
    const char *key;
    // Signed, so a negative default such as -3 can be passed.
    INT defaultValue;
};

// The default is 77 in almost every row, so a printed 77 marks a fallback to the default. The -3
// row shows how a negative default comes back through the UINT result.
const IntCase intCases[] = {
    {"alpha", "int_dec", 77},  {"alpha", "int_neg", 77},   {"alpha", "int_plus", 77},
    {"alpha", "int_hex", 77},  {"alpha", "int_hexup", 77}, {"alpha", "int_neghex", 77},
    {"alpha", "int_junk", 77}, {"alpha", "int_word", 77},  {"alpha", "int_max", 77},
    {"alpha", "int_over", 77}, {"alpha", "empty", 77},     {"ALPHA", "INT_DEC", 77},
    {"alpha", "missing", 77},  {"alpha", "missing", -3},   {"nosuch", "int_dec", 77},
};

const char *shown(const char *text)
{
    // Keeps a null pointer out of a "%s" argument of say.
    return text ? text : "(null)";
}

// The returned characters and their terminator, never past the buffer.
void sayStringResult(DWORD rc, const char *buffer, DWORD size)
{
    // rc + 1 includes the terminator, capped at size. Reading "value" into size 64 gives rc 5, so
    // 6 characters are shown. A result that fills the buffer, as with rc 3 and size 4, shows all 4
    // characters and no more.
    size_t shownLength = rc + 1 < size ? rc + 1 : size;
    say(" -> %lu '%s'\n", static_cast<unsigned long>(rc), escaped(buffer, shownLength).c_str());
}

// A NUL-separated list: the names up to the end of the list. When the
// buffer was too small (rc == size - 2) the last name is cut, and two NULs
// must still end the list inside the buffer so that a reader stops there.
void sayListResult(DWORD rc, const char *buffer, DWORD size)
{
    // The size >= 2 test stops size - 2 from wrapping around as an unsigned value. With size 8, a
    // list counts as cut when rc is 6.
    bool cut = size >= 2 && rc == size - 2;
    std::vector<std::string> names;
    size_t start = 0;
    // Splits at each NUL within the first rc characters. The i < size bound keeps the read inside
    // the buffer even if rc were larger than size.
    for (size_t i = 0; i < rc && i < size; ++i) {
        if (buffer[i] == '\0') {
            names.emplace_back(buffer + start, i - start);
            start = i + 1;
        }
    }
    // Adds a last name that has no NUL before position rc.
    if (start < rc)
        names.emplace_back(buffer + start, rc - start);
    // In a cut list the last name is only partly there, so only whole names are printed.
    if (cut && !names.empty())
        names.pop_back();
    std::string joined;
    for (const std::string &name : names)
        joined += " <" + escaped(name) + ">";
    // A list is properly ended by a NUL at rc that follows another NUL, or by a NUL at position 0
    // when the list is empty. With rc 6, both buffer[5] and buffer[6] must be NUL.
    bool terminated = rc < size && buffer[rc] == '\0' && (rc == 0 || buffer[rc - 1] == '\0');
    // For a cut list, a double NUL anywhere inside the buffer also counts as an end. Stopping at i
    // + 1 < size keeps buffer[i + 1] in range.
    for (size_t i = 0; cut && !terminated && i + 1 < size; ++i)
        terminated = buffer[i] == '\0' && buffer[i + 1] == '\0';
    say(" -> %lu%s%s%s\n", static_cast<unsigned long>(rc), joined.c_str(), cut ? " (cut)" : "",
        terminated ? "" : " (not terminated)");
}

void readCases(const std::string &file)
{
    for (const StringCase &c : stringCases) {
        // The 'Z' fill makes any character the call did not write stand out in the output.
        std::string buffer(c.size, 'Z');
        DWORD rc = GetPrivateProfileStringA(c.section, c.key, c.defaultValue, &buffer[0], c.size,
                                            file.c_str());
        say("string [%s] %s default=%s size=%lu", c.section, c.key, shown(c.defaultValue),
            static_cast<unsigned long>(c.size));
        sayStringResult(rc, buffer.data(), c.size);
    }
    for (const IntCase &c : intCases) {
        UINT value = GetPrivateProfileIntA(c.section, c.key, c.defaultValue, file.c_str());
        // The same UINT is printed unsigned and as a signed int, so negative values such as
        // int_neg can be seen both ways.
        say("int [%s] %s default=%d -> %u (%d)\n", c.section, c.key, c.defaultValue, value,
            static_cast<int>(value));
    }
}

// Null key lists the keys of a section, null section lists the sections;
// a buffer too small cuts the last name and ends with two NULs.
void enumerationCases(const std::string &file)
{
    struct Case {
        const char *section;
        DWORD size;
    };
    // Two rows are too small on purpose. 8 characters cannot hold every section name, and 22 is
    // far below the combined length of Alpha's key names. "ALPHA" also checks that section lookup
    // ignores case when listing, and "nosuch" lists a section that does not exist.
    const Case cases[] = {{nullptr, 256}, {nullptr, 8}, {"beta", 64}, {"ALPHA", 22}, {"nosuch", 64}};
    for (const Case &c : cases) {
        std::string buffer(c.size, 'Z');
        DWORD rc =
            GetPrivateProfileStringA(c.section, nullptr, "def", &buffer[0], c.size, file.c_str());
        say("list [%s] size=%lu", shown(c.section), static_cast<unsigned long>(c.size));
        sayListResult(rc, buffer.data(), c.size);
    }
}

void missingFileCases(const std::string &dir)
{
    // This name is never written by any code here, so the calls below read a file that is absent.
    std::string missing = dir + "no_such_file.ini";
    char buffer[32];
    memset(buffer, 'Z', sizeof buffer);
    DWORD rc = GetPrivateProfileStringA("s", "k", "def", buffer, sizeof buffer, missing.c_str());
    say("missing file: string");
    sayStringResult(rc, buffer, sizeof buffer);
    say("missing file: int -> %u\n", GetPrivateProfileIntA("s", "k", 5, missing.c_str()));
    // The cast gives both elements the type const char *, so the list can be built. The loop
    // covers the key list of a section and the section list of an absent file.
    for (const char *section : {"s", static_cast<const char *>(nullptr)}) {
        memset(buffer, 'Z', sizeof buffer);
        rc = GetPrivateProfileStringA(section, nullptr, "def", buffer, sizeof buffer,
                                      missing.c_str());
        say("missing file: list [%s]", shown(section));
        sayListResult(rc, buffer, sizeof buffer);
    }
}

// The file's lines, with line ends, blank lines and blanks at line ends and
// around "=" left out: how a rewrite lays out the file is not part of the
// contract, keeping every key, comment and section is.
std::string fileLines(const std::string &content)
{
    std::string lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        size_t equals = line.find('=');
        // Comment and section lines are left as they are, even when they contain '='.
        if (equals != std::string::npos && line[0] != ';' && line[0] != '[') {
            // The equals == 0 test keeps the start position equals - 1 from wrapping around as an
            // unsigned value. "Plain = new value" becomes "Plain=new value".
            size_t keyEnd = line.find_last_not_of(' ', equals == 0 ? 0 : equals - 1);
            size_t valueStart = line.find_first_not_of(' ', equals + 1);
            line = line.substr(0, keyEnd == std::string::npos ? 0 : keyEnd + 1) + "=" +
                   (valueStart == std::string::npos ? "" : line.substr(valueStart));
        }
        // Blank lines are dropped, so a rewrite that adds or removes them does not change the
        // compared text.
        if (!line.empty())
            lines += "<" + escaped(line) + ">";
        // Moves past the '\n'. When no '\n' was found, end is content.size(), so this ends the
        // loop.
        start = end + 1;
    }
    return lines;
}

// Prints the result of a write step together with the file as it stands afterwards.
void showFile(const char *step, BOOL ok, const std::string &path)
{
    std::string content;
    bool found = readWholeFile(path, &content);
    say("write %s -> %s\n  %s\n", step, ok ? "TRUE" : "FALSE",
        found ? fileLines(content).c_str() : "(no file)");
}

void writeCases(const std::string &dir)
{
    std::string path = dir + "write.ini";
    // The start file has a comment, a mixed-case key "Plain" and a blank line between sections.
    // The steps below check whether a rewrite keeps all of them.
    writeWholeFile(path, "; keep me\r\n[Alpha]\r\nPlain=old\r\nother=1\r\n\r\n[beta]\r\nk=v\r\n");
    struct Step {
        const char *name;
        const char *section;
        const char *key;
        const char *value;
    };
    // The steps run in order on the same file, and each step sees the file the previous one left.
    // A null value deletes a key, and a null key deletes the whole section, so the last step
    // removes the gamma section the third step added.
    const Step steps[] = {
        {"replace by other case", "ALPHA", "PLAIN", "new value"},
        {"add key", "beta", "added", "x"},
        {"add section", "gamma", "g", "1"},
        {"padded value", "beta", "padded", "  spaced  "},
        {"delete key", "beta", "k", nullptr},
        {"delete section", "gamma", nullptr, nullptr},
    };
    for (const Step &s : steps)
        showFile(s.name, WritePrivateProfileStringA(s.section, s.key, s.value, path.c_str()), path);
    char buffer[32];
    // Reads the value back to see whether the blanks of "  spaced  " survived the write.
    DWORD rc = GetPrivateProfileStringA("beta", "padded", "def", buffer, sizeof buffer, path.c_str());
    say("read back padded");
    sayStringResult(rc, buffer, sizeof buffer);

    std::string lfPath = dir + "lf.ini";
    // This file uses LF-only line ends, to see how a write into it treats them.
    writeWholeFile(lfPath, "[s]\na=1\nb=2\n");
    showFile("into LF file", WritePrivateProfileStringA("s", "a", "9", lfPath.c_str()), lfPath);

    std::string fresh = dir + "fresh.ini";
    // No code here creates fresh.ini beforehand, so this write has to make the file.
    showFile("new file", WritePrivateProfileStringA("new", "key", "value", fresh.c_str()), fresh);

    std::string noDir = dir + "no_such_dir\\x.ini";
    SetLastError(0);
    BOOL ok = WritePrivateProfileStringA("s", "k", "v", noDir.c_str());
    say("write into missing directory -> %s\n", ok ? "TRUE" : "FALSE");
}

// The file as it is now, byte for byte, or "(no file)".
std::string rawFile(const std::string &path)
{
    std::string content;
    if (!readWholeFile(path, &content))
        return "(no file)";
    return "'" + escaped(content) + "'";
}

// A key list leaves out lines without "=", and a CR on its own ends a line
// as CR LF and LF do.
void lineCases(const std::string &dir)
{
    struct File {
        const char *name;
        const char *content;
    };
    // The three files differ in their line ends: CR LF, CR alone, and a mix that includes a "\n\r"
    // pair. Each has lines without '=' as well.
    const File files[] = {
        {"keys_crlf.ini", "[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n"},
        {"keys_cr.ini", "[section1]\rname1=val1\rname2=\"val2\"\rname3\rname4=a\r[section2]\r"},
        {"keys_mixed.ini", "[m]\ra=1\nb=2\r\nc\rd=4\n\r[n]\re=5\r\n[o]\r\nbare\r\n"},
    };
    for (const File &f : files) {
        std::string path = dir + f.name;
        writeWholeFile(path, f.content);
        char buffer[128];
        // Section names from all three files are asked of each file, so most of these lists are
        // for sections that file does not have.
        for (const char *section : {"s", "section1", "section2", "m", "n", "o"}) {
            memset(buffer, 'Z', sizeof buffer);
            DWORD rc = GetPrivateProfileStringA(section, nullptr, "def", buffer, sizeof buffer,
                                                path.c_str());
            say("%s: list [%s]", f.name, section);
            sayListResult(rc, buffer, sizeof buffer);
        }
        memset(buffer, 'Z', sizeof buffer);
        DWORD rc =
            GetPrivateProfileStringA(nullptr, nullptr, "def", buffer, sizeof buffer, path.c_str());
        say("%s: list sections", f.name);
        sayListResult(rc, buffer, sizeof buffer);
        const char *reads[][2] = {{"s", "name3"},
                                  {"s", "name4"},
                                  {"section1", "name1"},
                                  {"section1", "name2"},
                                  {"section1", "name4"},
                                  {"m", "b"},
                                  {"m", "c"},
                                  {"m", "d"},
                                  {"n", "e"}};
        for (const auto &r : reads) {
            memset(buffer, 'Z', sizeof buffer);
            rc = GetPrivateProfileStringA(r[0], r[1], "def", buffer, sizeof buffer, path.c_str());
            say("%s: string [%s] %s", f.name, r[0], r[1]);
            sayStringResult(rc, buffer, sizeof buffer);
        }
    }
    // A write into a CR file keeps its keys readable.
    std::string path = dir + "keys_cr.ini";
    // keys_cr.ini still holds the content the loop wrote. The "" default passed below makes a
    // missing section read as an empty list rather than "def".
    BOOL ok = WritePrivateProfileStringA("section1", "name5", "val5", path.c_str());
    char buffer[128];
    memset(buffer, 'Z', sizeof buffer);
    DWORD rc = GetPrivateProfileStringA("section1", nullptr, "", buffer, sizeof buffer, path.c_str());
    say("keys_cr.ini: write name5 -> %s, list [section1]", ok ? "TRUE" : "FALSE");
    sayListResult(rc, buffer, sizeof buffer);
}

// Refusals with Windows' errors, and deletes from a file that is not there.
void errorCases(const std::string &dir)
{
    std::string existing = dir + "errors.ini";
    writeWholeFile(existing, "[s]\r\nk=v\r\n");
    std::string missing = dir + "errors_missing.ini";
    struct Case {
        const char *what;
        const char *section;
        const char *key;
        const char *value;
        std::string file;
        bool nullFile;
    };
    const Case cases[] = {
        {"null section, missing file", nullptr, "k", "v", missing, false},
        {"null section, existing file", nullptr, "k", "v", existing, false},
        {"empty file name", "s", "k", "v", "", false},
        {"missing directory", "s", "k", "v", dir + "no_such_dir\\x.ini", false},
    };
    for (const Case &c : cases) {
        // A value set before the call, so the printed error shows whether the failing call changed
        // it at all. GetLastError is read straight after the call, before any other call can
        // replace it.
        SetLastError(0xdeadbeef);
        BOOL ok = WritePrivateProfileStringA(c.section, c.key, c.value, c.file.c_str());
        DWORD error = GetLastError();
        say("write error case: %s -> %s", c.what, ok ? "TRUE" : "FALSE");
        if (!ok)
            say(" error %lu", static_cast<unsigned long>(error));
        say("\n");
    }
    // Shows whether the refused writes created or changed either file.
    say("  missing file now: %s\n  existing file now: %s\n", rawFile(missing).c_str(),
        rawFile(existing).c_str());

    struct Delete {
        const char *what;
        const char *file;
        const char *key;
    };
    const Delete deletes[] = {
        {"delete key", "deleted_key.ini", "k"},
        {"delete section", "deleted_section.ini", nullptr},
    };
    for (const Delete &d : deletes) {
        std::string path = dir + d.file;
        // Neither file is written by any code here beforehand. rawFile then shows whether a delete
        // creates a file.
        BOOL ok = WritePrivateProfileStringA("s", d.key, nullptr, path.c_str());
        say("%s of a missing file -> %s, file: %s\n", d.what, ok ? "TRUE" : "FALSE",
            rawFile(path).c_str());
    }
}

// A name without a directory is in the Windows directory, and a null name
// is win.ini there; GetPrivateProfileIntA without a section or key reads
// the list of names as a number, that is its first name.
void windowsDirectoryCases(const std::string &dir)
{
    const std::string windir = windowsDirectory();
    const char bare[] = "za_conformance_bare.ini";
    // The same file named three ways: by its full path in the Windows directory, by its bare name,
    // and through the current directory (".\\").
    const std::string full = windir + "\\" + bare;
    const std::string here = std::string(".\\") + bare;
    // Removes any copy already there, so a value left from a previous run cannot answer the read.
    removeWholeFile(full);
    char buffer[64];
    BOOL ok = WritePrivateProfileStringA("bare", "k", "by the bare name", bare);
    GetPrivateProfileStringA("bare", "k", "(none)", buffer, sizeof buffer, full.c_str());
    say("write by the bare name -> %s; read in the Windows directory: %s\n", ok ? "TRUE" : "FALSE",
        buffer);
    ok = WritePrivateProfileStringA("bare", "k2", "by the full path", full.c_str());
    GetPrivateProfileStringA("bare", "k2", "(none)", buffer, sizeof buffer, bare);
    say("write in the Windows directory -> %s; read by the bare name: %s\n", ok ? "TRUE" : "FALSE",
        buffer);
    // Reads through ".\\", which tells whether the bare name resolved to the current directory
    // instead.
    GetPrivateProfileStringA("bare", "k", "(none)", buffer, sizeof buffer, here.c_str());
    say("read from the current directory: %s\n", buffer);
    // Compares the result for a null file name with the result for an explicit win.ini path in the
    // Windows directory.
    say("GetPrivateProfileIntA(NULL, NULL, 70, NULL) reads win.ini: %s\n",
        GetPrivateProfileIntA(nullptr, nullptr, 70, nullptr) ==
                GetPrivateProfileIntA(nullptr, nullptr, 70, (windir + "\\win.ini").c_str())
            ? "yes"
            : "no");
    removeWholeFile(full);

    const std::string names = dir + "int_names.ini";
    // The section "42x" and the key "7y" begin with digits, so the rows show whether a list of
    // names is read as a number.
    writeWholeFile(names, "[42x]\r\n7y=1\r\n[Test]\r\nProfileInt=5\r\n");
    const std::string missing = dir + "int_missing.ini";
    const struct {
        const char *section, *key;
        INT defaultValue;
        const std::string &file;
    } rows[] = {
        {nullptr, nullptr, -1, names},     {"42x", nullptr, -1, names},
        {"Test", nullptr, -1, names},      {nullptr, "ProfileInt", -1, names},
        {"Test", "ProfileInt", -1, names}, {"none", nullptr, 3, names},
        {nullptr, nullptr, -1, missing},   {"Test", nullptr, 1, missing},
    };
    for (const auto &row : rows)
        say("GetPrivateProfileIntA(%s, %s, %d, %s) -> %u\n", row.section ? row.section : "NULL",
            row.key ? row.key : "NULL", row.defaultValue,
            &row.file == &names ? "int_names.ini" : "a missing file",
            GetPrivateProfileIntA(row.section, row.key, row.defaultValue, row.file.c_str()));
}

int profileMain(const std::vector<std::string> &)
{
    std::string dir = scratchDir();
    std::string file = dir + "read.ini";
    // Every read and list case depends on read.ini, so the scenario stops with 1 if it cannot be
    // written. The other steps each write their own files in dir.
    if (!writeWholeFile(file, readFile())) {
        say("cannot write %s\n", file.c_str());
        return 1;
    }
    readCases(file);
    enumerationCases(file);
    missingFileCases(dir);
    writeCases(dir);
    lineCases(dir);
    errorCases(dir);
    windowsDirectoryCases(dir);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(profile, profileMain, nullptr);
