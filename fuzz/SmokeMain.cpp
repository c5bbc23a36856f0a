// Smoke driver for the fuzz targets outside a libFuzzer build: feeds every seed
// file of the given folders, then a bounded number of deterministic mutations
// of them, to LLVMFuzzerTestOneInput.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Reads every entry of dir whose name does not start with '.' as a whole binary file; a folder
// that cannot be opened adds nothing.
void readSeeds(const std::string& dir, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    closedir(d);
}

void run(const std::string& s)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i)
        readSeeds(argv[i], seeds);
    // An empty input and "{}" are always among the seeds, so seeds is never empty when the modulo
    // below runs.
    seeds.emplace_back();
    seeds.emplace_back("{}");
    for (const auto& s : seeds)
        run(s);

    // A fixed seed makes every run produce the same inputs, so a failure repeats.
    std::mt19937 rng(20261212);
    const int kRuns = 3000;
    for (int i = 0; i < kRuns; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        const int edits = 1 + rng() % 8;
        for (int k = 0; k < edits; ++k) {
            // Each edit inserts, deletes or overwrites one byte, or appends the first 64 bytes
            // again. A delete or overwrite whose position is at the end falls through to the
            // append.
            const unsigned op = rng() % 4;
            const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            static const char kAlphabet[] = "{}[]\":,\\0123456789aeflnrstu -.\x80\xff";
            const char c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
            if (op == 0 || s.empty())
                s.insert(s.begin() + pos, c);
            else if (op == 1 && pos < s.size())
                s.erase(pos, 1);
            else if (op == 2 && pos < s.size())
                s[pos] = static_cast<char>(rng());
            else
                s += s.substr(0, std::min<size_t>(s.size(), 64));
        }
        run(s);
    }
    // Reached only after every call has returned.
    std::printf("%zu seeds, %d generated inputs: ok\n", seeds.size(), kRuns);
    return 0;
}
