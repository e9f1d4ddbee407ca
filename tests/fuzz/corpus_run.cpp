// Runs a fuzz target's entry over files, without libFuzzer: the seed corpus
// and every kept crash input, in the ordinary (and the 32-bit) test build.
//   corpus_run <file or directory>...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

void run_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int files = 0;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path arg(argv[i]);
        if (!std::filesystem::is_directory(arg)) {
            run_file(arg);
            files++;
            continue;
        }
        for (const auto &entry : std::filesystem::directory_iterator(arg)) {
            if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
            run_file(entry.path());
            files++;
        }
    }
    std::fprintf(stderr, "corpus_run: %d inputs\n", files);
    return files > 0 ? 0 : 1;
}
