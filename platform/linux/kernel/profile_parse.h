// The structure of a profile (INI) file, as the profile functions see it.
#pragma once

#include <string>
#include <vector>

namespace w32kernel {

struct ProfileLine {
    enum Kind { Blank, Comment, Section, Entry };
    Kind kind;
    size_t begin;      // first byte of the line
    size_t contentEnd; // end of the line without its CR/LF
    size_t next;       // first byte of the next line (or the file's end)
    std::string name;  // section or key name, trimmed
    size_t nameEnd;    // Entry: end of the trimmed key text
    std::string value; // Entry: value, trimmed (quotes kept)
    bool hasEquals;    // Entry: "key=value", not a bare word
    int section;       // index of the Section line this line belongs to, -1 before any
};

struct Profile {
    std::string text;
    std::vector<ProfileLine> lines;
    std::string lineEnd; // what new lines end with: the file's own style

    explicit Profile(std::string content);

    // Index of the first section header called name (ignoring case), or -1.
    int findSection(const std::string &name) const;
    // Indexes of the entries of the section whose header is at index section.
    std::vector<int> entriesOf(int section) const;
    // Index of the first entry called key in that section, or -1.
    int findEntry(int section, const std::string &key) const;
    // Section names in file order.
    std::vector<std::string> sectionNames() const;
};

// Blanks as the profile functions trim them.
bool isProfileBlank(char c);
std::string trimBlanks(const std::string &text);
bool equalsIgnoringCase(const std::string &a, const std::string &b);

} // namespace w32kernel
