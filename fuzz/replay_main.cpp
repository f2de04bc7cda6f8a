// Runs a fuzz target over stored inputs without libFuzzer, so that the seed
// corpus and every reproducer found so far are replayed by the ordinary test
// suite (also under the sanitizers) with any compiler.
// Usage: <program> FILE_OR_DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace fs = std::filesystem;

static bool replay(const fs::path &file)
{
    // Names each input first when asked, to find the one that stops a run.
    static const bool verbose = std::getenv("ZA_REPLAY_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "replay: %s\n", file.c_str());
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A private heap copy of the exact size, so that the sanitizers see any
    // read past the input.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    uint8_t *copy = new uint8_t[data.size() ? data.size() : 1];
    std::copy(data.begin(), data.end(), copy);
    LLVMFuzzerTestOneInput(copy, data.size());
    delete[] copy;
    return true;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> entries;
            for (const auto &e : fs::directory_iterator(arg))
                if (e.is_regular_file())
                    entries.push_back(e.path());
            std::sort(entries.begin(), entries.end());
            for (const auto &e : entries) {
                ok = replay(e) && ok;
                ++files;
            }
        } else {
            ok = replay(arg) && ok;
            ++files;
        }
    }
    std::printf("replayed %d inputs\n", files);
    return ok && files > 0 ? 0 : 1;
}
