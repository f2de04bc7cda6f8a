// The structure of a profile (INI) file, as the profile functions see it.
// Lines are read one at a time from the text and name their parts by
// offsets, so that looking at a file takes no memory beyond its text,
// whatever its shape (millions of blank lines included).
#pragma once

#include <stddef.h>

#include <string>

namespace w32kernel {

struct ProfileLine {
    enum Kind { Blank, Comment, Section, Entry };
    Kind kind = Blank;
    size_t begin = 0;      // first byte of the line
    size_t contentEnd = 0; // end of the line without its CR, LF or CR LF
    size_t next = 0;       // first byte of the next line (or the text's end)
    size_t nameBegin = 0;  // section or key name, trimmed
    size_t nameEnd = 0;
    size_t valueBegin = 0; // Entry: the value, trimmed (quotes kept)
    size_t valueEnd = 0;
    bool hasEquals = false; // Entry: "key=value", not a bare word
};

class ProfileText {
public:
    explicit ProfileText(const std::string &text) : text_(text) {}

    // The line that starts at offset at (< size()).
    ProfileLine lineAt(size_t at) const;
    size_t size() const { return text_.size(); }

    std::string name(const ProfileLine &line) const;
    std::string value(const ProfileLine &line) const;
    bool nameIs(const ProfileLine &line, const std::string &wanted) const;

    // The first header of a section called name (ignoring case).
    bool findSection(const std::string &name, ProfileLine &header) const;
    // The first entry called key in the section under header.
    bool findEntry(const ProfileLine &header, const std::string &key, ProfileLine &entry) const;
    // Calls visit(line) for each line after header up to the next section.
    template <typename Visit> void forEachLineOf(const ProfileLine &header, Visit visit) const
    {
        for (size_t at = header.next; at < size();) {
            ProfileLine line = lineAt(at);
            if (line.kind == ProfileLine::Section)
                return;
            visit(line);
            at = line.next;
        }
    }
    // Calls visit(line) for each line of the text.
    template <typename Visit> void forEachLine(Visit visit) const
    {
        for (size_t at = 0; at < size();) {
            ProfileLine line = lineAt(at);
            visit(line);
            at = line.next;
        }
    }
    // What new lines end with: the file's own first line end; Windows
    // writes CR LF.
    std::string lineEnd() const;

private:
    const std::string &text_;
};

// Blanks as the profile functions trim them.
bool isProfileBlank(char c);
std::string trimBlanks(const std::string &text);
bool equalsIgnoringCase(const std::string &a, const std::string &b);

} // namespace w32kernel
