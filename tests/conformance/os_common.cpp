// File helpers of the scenario programs that stdio serves alike on every
// system; binary mode keeps transcripts and fixtures byte for byte.
#include "conformance.h"

#include <stdio.h>

namespace conformance_test {

bool readWholeFile(const std::string &path, std::string *content)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    content->clear();
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        content->append(buffer, got);
    fclose(file);
    return true;
}

bool writeWholeFile(const std::string &path, const std::string &content)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
    return fclose(file) == 0 && ok;
}

bool removeWholeFile(const std::string &path)
{
    return remove(path.c_str()) == 0;
}

} // namespace conformance_test
